#pragma once
// Single instance: the first start on a profile listens under a name made of the
// application identifier, the user and the profile's directory; a later start of the same
// user on the same profile hands its arguments and working directory to it and ends with
// exit code 0 while the application is built, before anything needs a display. Starts that
// arrive before the setup step has finished are kept and handed on, in order, right after it.
//
// A start whose environment holds HARROWDECK_WAIT_FOR_PID=<pid> (a relaunch) first waits,
// at most kRelaunchWaitSeconds, for that process to end, and removes the variable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw::single_instance {

inline constexpr const char* kWaitForPidVariable = "HARROWDECK_WAIT_FOR_PID";
inline constexpr int kRelaunchWaitSeconds = 10;

// Event-loop thread: the arguments (program path first) and working directory of a
// second start.
using Callback = std::function<void(const AppHandle&, std::vector<std::string> arguments, std::string working_directory)>;

Plugin plugin(Callback callback);

// The name the starts on one profile meet under: "<identifier>-<user key>-<profile key>",
// the user key from process_identity.h, the profile key 16 hexadecimal digits of the
// SHA-256 digest of the profile's directory.
std::string instance_name(std::string_view identifier, std::string_view profile_directory);

// --- the hand-over message -----------------------------------------------------------------
// "TQHS", the length of the body (4 bytes, big-endian), then the body: the JSON object
// {"args":[...],"cwd":"..."}. The running client answers one byte, kAccepted, once it
// has taken the start.

inline constexpr std::size_t kMaxMessageBody = 8u * 1024 * 1024;
inline constexpr char kAccepted = 'A';

std::string encode_message(const SecondStart& start);

class MessageReader {
public:
    enum class State { NeedMore, Done, Invalid };
    // Takes the next bytes; after Done or Invalid it takes nothing more.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    const SecondStart& message() const { return message_; }
    const std::string& error() const { return error_; }

private:
    State fail(std::string text);
    State state_ = State::NeedMore;
    std::string buffer_;
    SecondStart message_;
    std::string error_;
};

}  // namespace harrowdeck::fw::single_instance
