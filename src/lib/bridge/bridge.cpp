#include "lib/bridge/bridge.h"

namespace harrowdeck::bridge {

void focus_main_window(const fw::AppHandle& app) {
    auto main = app.window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

void handle_login_callback(const fw::AppHandle&, const std::vector<std::string>&) {}

void request_manual_update_check(const fw::AppHandle&) {}

Status open_desktop_download(const fw::AppHandle&) { return make_error("Der Download ist noch nicht verfügbar."); }

}  // namespace harrowdeck::bridge
