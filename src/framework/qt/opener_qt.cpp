#include "framework/qt/opener_qt.h"

#include "framework/core/process_launch.h"

namespace harrowdeck::fw {

Outcome<void> open_with_default_handler(const std::string& url) {
#ifdef _WIN32
    // The shell starts the handler with the environment the client was started with.
    return open_with_shell(url);
#else
    // Started by the client itself, with the environment the client was started with. The
    // handler and the browser it starts may repeat the address in their messages.
    const std::optional<std::string> program = program_on_path("xdg-open");
    if (!program) return Failure{FailureKind::NotOpened};
    LaunchRequest launch{*program, {url}, {}};
    launch.discard_output = true;
    if (!launch_detached(launch)) return Failure{FailureKind::NotOpened};
#endif
    return {};
}

}  // namespace harrowdeck::fw
