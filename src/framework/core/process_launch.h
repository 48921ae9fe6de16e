#pragma once
// Starting another program: the client's relaunch and the update installer. No shell is
// involved; the arguments reach the program as they are.

#include <string>
#include <utility>
#include <vector>

#include "framework/core/result.h"

namespace harrowdeck::fw {

// Names this process to its successor, which waits for it to end before its own
// single-instance check.
inline constexpr const char* kWaitForPidVariable = "HARROWDECK_WAIT_FOR_PID";

struct LaunchRequest {
    std::string program;            // an absolute path
    std::vector<std::string> args;  // after the program name
    // Set (or replaced) in the child's environment; the rest is inherited.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Starts the program detached from this process (a session of its own, standard input
// from the null device); answers once it runs, or why it could not be started. Any thread.
Status launch_detached(const LaunchRequest& request);

// Starts an installer: on Windows through the shell, so that a program whose manifest asks
// for administrator rights raises the elevation prompt (a refused prompt answers an error);
// elsewhere as `launch_detached`. Answers once it runs. Any thread.
Status launch_installer(const LaunchRequest& request);

// The path of this process's own executable.
Result<std::string> own_executable();

// This process's id, as the platform writes it.
std::string current_process_id();

// The request that starts this program again with `args`, naming this process in
// `HARROWDECK_WAIT_FOR_PID`.
Result<LaunchRequest> relaunch_request(std::vector<std::string> args);

}  // namespace harrowdeck::fw
