#pragma once
// Starting another program: the client's relaunch, the update installer and the desktop's
// address handler. No shell is involved; the arguments reach the program as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/failure.h"

namespace harrowdeck::fw {

// Names this process to its successor, which waits for it to end before its own
// single-instance check.
inline constexpr const char* kWaitForPidVariable = "HARROWDECK_WAIT_FOR_PID";

// Keeps the environment this program was started with (less `HARROWDECK_WAIT_FOR_PID`,
// which was meant for this start alone). Every program the client starts gets that copy, so
// nothing the client later sets for itself and the engine (the engine's flags, the sound
// streams' branding) reaches them, and a relaunch starts like the first start. main() calls
// it first thing, before anything changes the environment and while no other thread exists.
void keep_start_environment();

// Sets the variable `name` in this process's own environment to its value at start (the
// user's own, unchanged; on Windows read as UTF-16), a blank and `value`; to `value` alone
// when it was unset or empty. Programs the client starts still get the start environment.
// Main thread, before the engine starts and while no other thread reads the environment.
void extend_own_variable(const char* name, const std::string& value);

struct LaunchRequest {
    std::string program;            // an absolute path
    std::vector<std::string> args;  // after the program name
    // Set (or replaced) in the child's environment; the rest is the environment this program
    // was started with (see `keep_start_environment`).
    std::vector<std::pair<std::string, std::string>> environment;
    // Standard output and error to the null device instead of this process's.
    bool discard_output = false;
    // The native window the start belongs to (Windows: the owner of the shell's prompts, such
    // as the administrator prompt of an installer, so they open in front of it); 0 for none.
    std::uintptr_t owner_window = 0;
};

// Starts the program detached from this process (a session of its own, standard input
// from the null device); answers once it runs, or why it could not be started. Any thread.
// On Windows `discard_output` changes nothing: a detached program has no console there.
Outcome<void> launch_detached(const LaunchRequest& request);

// Starts an installer: on Windows through the shell, so that a program whose manifest asks
// for administrator rights raises the elevation prompt (a refused prompt answers an error);
// elsewhere as `launch_detached`. Answers once it runs. Any thread.
Outcome<void> launch_installer(const LaunchRequest& request);

#ifdef _WIN32
// Hands `target` (an address) to the shell, which opens it with its handler (ShellExecuteW,
// "open"), while this process's environment is the start environment; answers whether the
// shell took it. Any thread.
Outcome<void> open_with_shell(const std::string& target);
#else
// A started program and this process's end of the socket connected to its standard input
// and output. The caller owns both: it closes the socket and collects the program.
struct ConnectedChild {
    int pid;
    int socket;
};

// Starts the program as a child of this process with one end of a connected socket pair as
// its standard input and output and its standard error to the null device. Any thread.
Outcome<ConnectedChild> launch_connected(const LaunchRequest& request);

// The first executable file `name` in the directories of `PATH` as this program was started
// with it; nothing when there is none. Any thread.
std::optional<std::string> program_on_path(std::string_view name);
#endif

// The path of this process's own executable.
Outcome<std::string> own_executable();

// This process's id, as the platform writes it.
std::string current_process_id();

// The request that starts this program again with `args`, naming this process in
// `HARROWDECK_WAIT_FOR_PID`.
Outcome<LaunchRequest> relaunch_request(std::vector<std::string> args);

}  // namespace harrowdeck::fw
