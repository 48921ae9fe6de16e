#include "framework/qt/opener_qt.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "framework/win32/utf16.h"
#else
#include "framework/core/process_launch.h"
#endif

namespace harrowdeck::fw {

Outcome<void> open_with_default_handler(const std::string& url) {
#ifdef _WIN32
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", win32::wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return Failure{FailureKind::NotOpened};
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
