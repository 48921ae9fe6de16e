#include "lib/shell/setup.h"

#include "framework/core/deep_link.h"
#include "framework/core/global_shortcut.h"
#include "framework/core/platform_facilities.h"
#include "framework/core/program_arguments.h"
#include "input_service/input_service.h"
#include "lib/bridge/bridge.h"
#include "lib/overlays/command_search.h"
#include "lib/shell/error_line.h"
#include "lib/shell/hotkeys.h"
#include "lib/shell/second_start.h"
#include "lib/shell/tray.h"

namespace harrowdeck::shell {
namespace {

// The platform's own top-level window handle: the background input reads its devices for
// windows of this kind.
#ifdef _WIN32
constexpr auto kNativeWindowKind = fw::NativeHandle::Kind::Win32;
#else
constexpr auto kNativeWindowKind = fw::NativeHandle::Kind::X11;
#endif

void start_input_service(const fw::AppHandle& app) {
    auto main = app.window("main");
    if (!main) return;
    auto handle = main->native_handle();
    if (!handle) {
        write_error_line("Fensterhandle für Hintergrundtasten fehlt: ", handle.error());
        return;
    }
    if (handle->kind != kNativeWindowKind) {
        write_error_line("Fensterhandle für Hintergrundtasten fehlt: ",
                         "the main window has no native top-level window handle");
        return;
    }
    input_service::spawn_input_thread(app, *handle);
}

}  // namespace

Status setup_app(const fw::AppHandle& app) {
    // 1. The program's arguments.
    const std::vector<std::string> arguments = fw::program_arguments(app);

    // 2. Deep links of the start reach the login callback.
    auto links = fw::deep_link::current(app);
    if (!links) return make_error(links.error());
    if (!links->empty()) bridge::handle_login_callback(app, *links);

    // 3. "--search-overlay" shows the search overlay once.
    if (has_search_overlay_flag(arguments)) {
        auto shown = overlays::set_search_overlay_visible(app, true);
        if (!shown) return make_error(shown.error());
    }

    // 4. Deep links while running.
    if (Status s = fw::deep_link::on_open_url(app, [app](const std::string& payload) { on_deep_link_event(app, payload); });
        !s)
        return s;

    // 5. The four hotkeys; a hotkey that cannot be taken is reported and left out.
    for (const auto& shortcut : client_hotkeys()) {
        if (Status s = fw::global_shortcut::register_shortcut(app, shortcut); !s)
            write_error_line("Globaler Harrowdeck-Hotkey konnte nicht registriert werden: ", s.error());
    }

    // 6. The background input service on the main window.
    start_input_service(app);

    // 7-8. The tray menu and icon.
    return build_tray(app);
}

}  // namespace harrowdeck::shell
