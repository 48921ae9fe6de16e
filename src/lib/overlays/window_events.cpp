#include "lib/overlays/window_events.h"

#include <atomic>

#include "lib/overlays/command_search.h"
#include "lib/overlays/overlay_table.h"
#include "lib/overlays/visibility.h"

namespace harrowdeck::overlays {
namespace {

using detail::Audience;

std::atomic<bool>* overlay_flag(const fw::AppHandle& app, const std::string& label) {
    if (label == detail::kRadioRow.label) return &detail::flag_of(app, detail::kRadioRow);
    if (label == detail::kRoleRow.label) return &detail::flag_of(app, detail::kRoleRow);
    if (label == detail::kRouteRow.label) return &detail::flag_of(app, detail::kRouteRow);
    if (label == detail::kSearchRow.label) return &detail::flag_of(app, detail::kSearchRow);
    if (label == detail::kSimulatorRow.label) return &detail::flag_of(app, detail::kSimulatorRow);
    return nullptr;
}

// Push the stored record to every page, then hide the overlay when its flag (read first)
// is false.
template <class Row>
void reload_overlay(const fw::AppHandle& app, const Row& row, Result<bool> (*set_visible)(const fw::AppHandle&, bool)) {
    const bool shown = detail::flag_of(app, row).load();
    detail::push_stored_state(app, row, Audience::AllPages);
    if (!shown) (void)set_visible(app, false);
}

void reload_search_overlay(const fw::AppHandle& app) {
    const bool shown = detail::flag_of(app, detail::kSearchRow).load();
    detail::push_stored_state(app, detail::kSearchRow, Audience::AllPages);
    if (!shown) {
        (void)set_search_overlay_visible(app, false);
        return;
    }
    if (auto window = app.window(detail::kSearchRow.label)) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
    }
}

void reload_update_page(const fw::AppHandle& app) {
    auto window = app.window("update");
    if (!window) return;
    Result<bool> visible = window->is_visible();
    if (visible && *visible) (void)app.emit_all("tqh://check-for-updates", nlohmann::json(nullptr));
}

}  // namespace

void on_page_loaded(const fw::AppHandle& app, const std::string& label, fw::PageLoadPhase phase,
                    const std::string&) {
    if (phase != fw::PageLoadPhase::Finished) return;
    if (label == detail::kRadioRow.label) reload_overlay(app, detail::kRadioRow, set_radio_overlay_visible);
    else if (label == detail::kRoleRow.label) reload_overlay(app, detail::kRoleRow, set_role_overlay_visible);
    else if (label == detail::kRouteRow.label) reload_overlay(app, detail::kRouteRow, set_route_overlay_visible);
    else if (label == detail::kSearchRow.label) reload_search_overlay(app);
    else if (label == detail::kSimulatorRow.label)
        reload_overlay(app, detail::kSimulatorRow, set_simulator_overlay_visible);
    else if (label == "update") reload_update_page(app);
}

void on_close_requested(const fw::AppHandle& app, const std::string& label, bool& refuse) {
    std::atomic<bool>* flag = overlay_flag(app, label);
    if (!flag && label != "main" && label != "update") return;
    refuse = true;
    if (auto window = app.window(label)) (void)window->hide();
    if (!flag) return;
    flag->store(false);
    // The main page would otherwise keep showing the overlay as open.
    tell_main_page_overlay_visibility(app, label, false);
}

}  // namespace harrowdeck::overlays
