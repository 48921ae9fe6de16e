#pragma once
// The tray icon with its menu. Menu entries are values checked once on creation; the icon
// is built from them on the event-loop thread and stays until the exit clean-up removes it.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw::tray {

struct MenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator;
};
struct Separator {};
using MenuEntry = std::variant<MenuItem, Separator>;

struct Menu {
    std::vector<MenuEntry> entries;
};

// Event-loop thread. Each fails with the platform's text when it cannot show the entry,
// and on an empty or repeated item id.
Result<MenuItem> make_menu_item(const AppHandle& app, std::string id, std::string label, bool enabled,
                                std::optional<std::string> accelerator);
Result<Separator> make_separator(const AppHandle& app);
Result<Menu> make_menu(const AppHandle& app, std::vector<MenuEntry> entries);

using MenuEventHandler = std::function<void(const AppHandle&, const std::string& item_id)>;
using IconEventHandler = std::function<void(const AppHandle&, const TrayIconEvent&)>;

struct TrayIconSettings {
    std::optional<std::string> id;  // none: a generated one
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<Icon> icon;
    std::optional<Menu> menu;
    bool menu_on_left_click = true;
    MenuEventHandler on_menu_event;
    IconEventHandler on_icon_event;
};

// What the builder hands back; releasing it leaves the icon in the framework's keeping.
struct TrayIcon {
    std::string id;
};

// Event-loop thread. Shows the icon; the handlers are called on the event-loop thread.
Result<TrayIcon> build(const AppHandle& app, TrayIconSettings settings);

}  // namespace harrowdeck::fw::tray
