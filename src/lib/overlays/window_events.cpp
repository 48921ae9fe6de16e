#include "lib/overlays/window_events.h"

#include <atomic>

#include "lib/overlays/visibility_flags.h"

namespace harrowdeck::overlays {
namespace {

std::atomic<bool>* overlay_flag(const fw::AppHandle& app, const std::string& label) {
    if (label == "overlay") return &app.state<RadioOverlayVisibility>().value;
    if (label == "role-overlay") return &app.state<RoleOverlayVisibility>().value;
    if (label == "route-overlay") return &app.state<RouteOverlayVisibility>().value;
    if (label == "search-overlay") return &app.state<SearchOverlayVisibility>().value;
    if (label == "simulator-overlay") return &app.state<SimulatorOverlayVisibility>().value;
    return nullptr;
}

}  // namespace

void on_page_loaded(const fw::AppHandle&, const std::string&, fw::PageLoadPhase, const std::string&) {}

void on_close_requested(const fw::AppHandle& app, const std::string& label, bool& refuse) {
    bool ours = label == "main" || label == "update" || overlay_flag(app, label);
    if (!ours) return;
    refuse = true;
    if (auto window = app.window(label)) (void)window->hide();
    if (auto* flag = overlay_flag(app, label)) flag->store(false);
}

}  // namespace harrowdeck::overlays
