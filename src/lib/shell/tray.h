#pragma once
// The tray menu and the handlers of the tray icon.

#include <array>
#include <string>
#include <string_view>

#include "framework/core/app.h"
#include "framework/core/tray.h"

namespace harrowdeck::shell {

struct TrayMenuRow {
    std::string_view id;  // empty for the separator
    std::string_view label;
    void (*pick)(const fw::AppHandle& app);  // what picking the entry does
};

// The ten entries of the tray menu in their order, the separator above "Beenden".
extern const std::array<TrayMenuRow, 10> kTrayMenu;

inline constexpr const char* kTrayTooltip = "Torvane Harrowdeck";

// Event-loop thread. Creates the menu entries and the menu, then the tray icon with the
// application's default window icon. The first failure is answered.
Status build_tray(const fw::AppHandle& app);

// Runs the action of the row whose id is `item_id` as a whole text; an unknown id does
// nothing. A failing toggle or download writes its one line to standard error.
void on_tray_menu_event(const fw::AppHandle& app, const std::string& item_id);

// Focuses the main window when the left button is released over the icon; every other
// event is ignored.
void on_tray_icon_event(const fw::AppHandle& app, const fw::TrayIconEvent& event);

}  // namespace harrowdeck::shell
