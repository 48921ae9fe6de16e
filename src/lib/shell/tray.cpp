/*
 * Builds the tray icon and its menu from one table and answers the picks through the same table.
 * build_tray turns each row of kTrayMenu into an entry that carries the row's id, and
 * on_tray_menu_event later finds the row by that id and calls its function. Clicks on the icon
 * itself take a separate path that only focuses the main window.
 */
#include "lib/shell/tray.h"

#include "lib/bridge/bridge.h"
#include "lib/overlays/command_search.h"
#include "lib/overlays/visibility.h"
#include "lib/shell/error_line.h"

namespace harrowdeck::shell {

namespace {

// Toggles an overlay; a failure writes `Line` followed by the error.
template <Result<bool> (*Toggle)(const fw::AppHandle&), const char* Line>
void toggle(const fw::AppHandle& app) {
    // Toggle and Line are template arguments, so each instantiation is a plain function that fits
    // TrayMenuRow::pick. The bool of a successful toggle is not used.
    if (auto toggled = Toggle(app); !toggled) write_error_line(Line, toggled.error());
}

void open_download(const fw::AppHandle& app) {
    if (Status s = bridge::open_desktop_download(app); !s)
        write_error_line("Client-Download konnte nicht geöffnet werden: ", s.error());
}

void quit(const fw::AppHandle& app) { app.exit(0); }

}  // namespace

// Ids must be unique, because the first matching row wins. The row with the empty id becomes the
// separator and has no function to call.
const std::array<TrayMenuRow, 10> kTrayMenu{{
    {"open-main", "Torvane Harrowdeck öffnen", bridge::focus_main_window},
    {"toggle-overlay", "VODUVIZ-Overlay ein/aus", toggle<overlays::toggle_radio_overlay, kRadioToggleFailed>},
    {"toggle-role-overlay", "Aufgaben-Overlay ein/aus", toggle<overlays::toggle_role_overlay, kRoleToggleFailed>},
    {"toggle-route-overlay", "Routen-Overlay ein/aus", toggle<overlays::toggle_route_overlay, kRouteToggleFailed>},
    {"toggle-search-overlay", "Command-Suche öffnen/schließen",
     toggle<overlays::toggle_search_overlay, kSearchToggleFailed>},
    {"toggle-simulator-overlay", "Simulator-Overlay ein/aus",
     toggle<overlays::toggle_simulator_overlay, kSimulatorToggleFailed>},
    {"check-updates", "Nach Updates suchen", bridge::request_manual_update_check},
    {"download-client", "Aktuellen Installer öffnen", open_download},
    {"", "", nullptr},
    {"quit", "Beenden", quit},
}};

Status build_tray(const fw::AppHandle& app) {
    std::vector<fw::tray::MenuEntry> entries;
    for (const auto& row : kTrayMenu) {
        if (row.id.empty()) {
            auto separator = fw::tray::make_separator(app);
            if (!separator) return make_error(separator.error());
            entries.emplace_back(*separator);
            continue;
        }
        auto item = fw::tray::make_menu_item(app, std::string(row.id), std::string(row.label), true, std::nullopt);
        if (!item) return make_error(item.error());
        entries.emplace_back(std::move(*item));
    }
    auto menu = fw::tray::make_menu(app, std::move(entries));
    if (!menu) return make_error(menu.error());

    fw::tray::TrayIconSettings settings;
    settings.tooltip = kTrayTooltip;
    settings.menu = std::move(*menu);
    // Leaves the left click to on_tray_icon_event, which focuses the main window instead of
    // opening the menu.
    settings.menu_on_left_click = false;
    settings.on_menu_event = on_tray_menu_event;
    settings.on_icon_event = on_tray_icon_event;
    // Without usable pixels the icon setting keeps its default and the tray is still built.
    if (const auto& icon = app.context().default_window_icon; icon.width > 0 && !icon.rgba.empty())
        settings.icon = icon;
    auto tray = fw::tray::build(app, std::move(settings));
    if (!tray) return make_error(tray.error());
    return {};
}

void on_tray_menu_event(const fw::AppHandle& app, const std::string& item_id) {
    for (const auto& row : kTrayMenu) {
        // The test of pick matters for an empty item_id, which would match the separator row and
        // call a null pointer.
        if (row.pick && row.id == item_id) return row.pick(app);
    }
}

void on_tray_icon_event(const fw::AppHandle& app, const fw::TrayIconEvent& event) {
    // Press and release differ in state, so accepting only Up focuses once per click.
    if (event.kind == fw::TrayIconEventKind::Click && event.button == fw::TrayMouseButton::Left &&
        event.state == fw::TrayButtonState::Up)
        bridge::focus_main_window(app);
}

}  // namespace harrowdeck::shell
