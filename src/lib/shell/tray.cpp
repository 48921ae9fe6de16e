#include "lib/shell/tray.h"

#include "lib/bridge/bridge.h"
#include "lib/overlays/command_search.h"
#include "lib/overlays/visibility.h"
#include "lib/shell/error_line.h"

namespace harrowdeck::shell {

const std::array<TrayMenuRow, 10> kTrayMenu{{
    {"open-main", "Torvane Harrowdeck öffnen"},
    {"toggle-overlay", "VODUVIZ-Overlay ein/aus"},
    {"toggle-role-overlay", "Aufgaben-Overlay ein/aus"},
    {"toggle-route-overlay", "Routen-Overlay ein/aus"},
    {"toggle-search-overlay", "Command-Suche öffnen/schließen"},
    {"toggle-simulator-overlay", "Simulator-Overlay ein/aus"},
    {"check-updates", "Nach Updates suchen"},
    {"download-client", "Aktuellen Installer öffnen"},
    {"", ""},
    {"quit", "Beenden"},
}};

namespace {

void report_toggle(const Result<bool>& toggled, std::string_view fixed_text) {
    if (!toggled) write_error_line(fixed_text, toggled.error());
}

}  // namespace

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
    settings.menu_on_left_click = false;
    settings.on_menu_event = on_tray_menu_event;
    settings.on_icon_event = on_tray_icon_event;
    if (const auto& icon = app.context().default_window_icon; icon.width > 0 && !icon.rgba.empty())
        settings.icon = icon;
    auto tray = fw::tray::build(app, std::move(settings));
    if (!tray) return make_error(tray.error());
    return {};
}

void on_tray_menu_event(const fw::AppHandle& app, const std::string& item_id) {
    if (item_id == "open-main") {
        bridge::focus_main_window(app);
    } else if (item_id == "toggle-overlay") {
        report_toggle(overlays::toggle_radio_overlay(app), "Funk-Overlay konnte nicht umgeschaltet werden: ");
    } else if (item_id == "toggle-role-overlay") {
        report_toggle(overlays::toggle_role_overlay(app), "Aufgaben-Overlay konnte nicht umgeschaltet werden: ");
    } else if (item_id == "toggle-route-overlay") {
        report_toggle(overlays::toggle_route_overlay(app), "Routen-Overlay konnte nicht umgeschaltet werden: ");
    } else if (item_id == "toggle-search-overlay") {
        report_toggle(overlays::toggle_search_overlay(app), "Such-Overlay konnte nicht umgeschaltet werden: ");
    } else if (item_id == "toggle-simulator-overlay") {
        report_toggle(overlays::toggle_simulator_overlay(app),
                      "Simulator-Overlay konnte nicht umgeschaltet werden: ");
    } else if (item_id == "check-updates") {
        bridge::request_manual_update_check(app);
    } else if (item_id == "download-client") {
        if (Status s = bridge::open_desktop_download(app); !s)
            write_error_line("Client-Download konnte nicht geöffnet werden: ", s.error());
    } else if (item_id == "quit") {
        app.exit(0);
    }
}

void on_tray_icon_event(const fw::AppHandle& app, const fw::TrayIconEvent& event) {
    if (event.kind == fw::TrayIconEventKind::Click && event.button == fw::TrayMouseButton::Left &&
        event.state == fw::TrayButtonState::Up)
        bridge::focus_main_window(app);
}

}  // namespace harrowdeck::shell
