/*
 * Builds menu items, menus and tray icons, having the platform facilities check the menu parts
 * before they are returned. Each public function first asks platform for the facilities and fails
 * if there are none. platform_entry translates entries into the platform's form for both checking
 * and showing. build also uses the TrayState kept in the application's registry, for generated ids
 * and a single exit hook.
 */
#include "framework/core/tray.h"

#include <atomic>
#include <mutex>
#include <set>

#include "framework/core/app_core.h"

namespace harrowdeck::fw::tray {
namespace {

// The tray facility's bookkeeping: icons shown, removed once in the exit clean-up.
struct TrayState {
    std::mutex mutex;
    bool exit_hook = false;
    // Atomic because build advances it without taking mutex.
    std::atomic<std::uint64_t> next_id{1};
};

Result<PlatformFacilities*> platform(const AppHandle& app) {
    auto* facilities = detail::FacilityAccess::core(app).backend->facilities();
    if (!facilities) return make_error("this platform has no tray");
    return facilities;
}

TrayState& state(const AppHandle& app) {
    auto& registry = detail::FacilityAccess::core(app).facility_state;
    // Created on first use. If two threads get here together, the registry refuses the second
    // value; that result is ignored and the lookup below gives both the same state.
    if (auto* s = registry.try_get<TrayState>()) return *s;
    (void)registry.manage(std::make_shared<TrayState>());
    return *registry.try_get<TrayState>();
}

TrayMenuEntry platform_entry(const MenuEntry& entry) {
    if (std::holds_alternative<Separator>(entry)) return TrayMenuEntry{TrayMenuEntry::Kind::Separator, {}, {}, true, {}};
    const auto& item = std::get<MenuItem>(entry);
    return TrayMenuEntry{TrayMenuEntry::Kind::Item, item.id, item.label, item.enabled, item.accelerator};
}

}  // namespace

Result<MenuItem> make_menu_item(const AppHandle& app, std::string id, std::string label, bool enabled,
                                std::optional<std::string> accelerator) {
    auto facilities = platform(app);
    if (!facilities) return make_error(facilities.error());
    if (id.empty()) return make_error("a menu item needs an id");
    MenuItem item{std::move(id), std::move(label), enabled, std::move(accelerator)};
    if (Status s = (*facilities)->check_menu_entry(platform_entry(item)); !s) return make_error(s.error());
    return item;
}

Result<Separator> make_separator(const AppHandle& app) {
    auto facilities = platform(app);
    if (!facilities) return make_error(facilities.error());
    if (Status s = (*facilities)->check_menu_entry(platform_entry(Separator{})); !s) return make_error(s.error());
    return Separator{};
}

Result<Menu> make_menu(const AppHandle& app, std::vector<MenuEntry> entries) {
    auto facilities = platform(app);
    if (!facilities) return make_error(facilities.error());
    std::set<std::string> ids;
    std::vector<TrayMenuEntry> checked;
    for (const auto& entry : entries) {
        // Only items have ids, so separators may repeat. insert reports false for an id already
        // seen: items "open", "quit", "open" fail at the third.
        if (const auto* item = std::get_if<MenuItem>(&entry); item && !ids.insert(item->id).second)
            return make_error("the menu item id `" + item->id + "` is used twice");
        checked.push_back(platform_entry(entry));
    }
    if (Status s = (*facilities)->check_menu(checked); !s) return make_error(s.error());
    return Menu{std::move(entries)};
}

Result<TrayIcon> build(const AppHandle& app, TrayIconSettings settings) {
    auto facilities = platform(app);
    if (!facilities) return make_error(facilities.error());
    auto& tray = state(app);
    TrayIconSpec spec;
    // The argument of value_or is evaluated even when an id is given, so the counter moves on
    // regardless: after a first icon with id "main", an unnamed one becomes "tray-2".
    spec.id = settings.id.value_or("tray-" + std::to_string(tray.next_id++));
    spec.tooltip = settings.tooltip;
    spec.title = settings.title;
    spec.icon = settings.icon;
    spec.menu_on_left_click = settings.menu_on_left_click;
    if (settings.menu) {
        // Keeps a menu without entries distinct from no menu at all.
        spec.menu.emplace();
        for (const auto& entry : settings.menu->entries) spec.menu->push_back(platform_entry(entry));
    }
    TrayCallbacks callbacks;
    // Without a handler the callback stays unset instead of wrapping an empty function, which
    // would throw when called.
    if (settings.on_menu_event)
        callbacks.menu = [app, handler = settings.on_menu_event](const std::string& id) { handler(app, id); };
    if (settings.on_icon_event)
        callbacks.icon = [app, handler = settings.on_icon_event](const TrayIconEvent& e) { handler(app, e); };
    if (Status s = (*facilities)->show_tray_icon(spec, std::move(callbacks)); !s) return make_error(s.error());
    {
        std::lock_guard guard(tray.mutex);
        // Reached only after an icon was shown. The flag, tested and set under the lock, registers
        // one clean-up however many icons follow.
        if (!tray.exit_hook) {
            tray.exit_hook = true;
            // Copies the pointer out, since the hook runs after the local facilities result is
            // gone.
            PlatformFacilities* p = *facilities;
            app.on_exit([p] { p->remove_tray_icons(); });
        }
    }
    return TrayIcon{spec.id};
}

}  // namespace harrowdeck::fw::tray
