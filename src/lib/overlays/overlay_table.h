#pragma once
// What the commands and hooks of this folder know about each overlay window (internal to
// this folder).

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "config/window_table.h"
#include "framework/core/app.h"
#include "framework/core/record_lock.h"
#include "framework/core/result.h"
#include "lib/bridge/commands.h"
#include "lib/overlays/command_search.h"
#include "lib/overlays/commands.h"
#include "lib/overlays/overlay_records.h"
#include "lib/overlays/visibility.h"
#include "lib/overlays/visibility_flags.h"
#include "shared/main_page.h"

namespace harrowdeck::overlays::detail {

template <class Record, class Flag>
struct OverlayRow {
    using RecordType = Record;
    using FlagType = Flag;

    std::string_view label;
    std::string_view state_event;
    std::string_view visibility_event;      // to window `main`
    std::string_view visibility_dom_event;  // in the main page
    std::string_view missing_text;          // the set-visible body's answer without the window
    double width;                           // with `height`: the fixed width
    double (*height)(const Record&);        // nullptr: the page sizes its own window
    Record (*initial)();                    // the record held from start-up on
    Result<bool> (*set_visible)(const fw::AppHandle&, bool);  // the set-visible body
    bool bridge::OverlayFlags::*status_flag;                  // its member in the bridge's status
};

inline constexpr OverlayRow<RadioOverlayState, RadioOverlayVisibility> kRadioRow{
    "overlay",
    "tqh://radio-state",
    "tqh://radio-overlay-visibility",
    "tqh-desktop-overlay-visibility",
    "Das VODUVIZ-Overlay ist nicht verfügbar.",
    kRadioOverlayWidth,
    radio_overlay_height,
    default_radio_overlay_state,
    set_radio_overlay_visible,
    &bridge::OverlayFlags::radio,
};

inline constexpr OverlayRow<RoleOverlayState, RoleOverlayVisibility> kRoleRow{
    "role-overlay",
    "tqh://role-state",
    "tqh://role-overlay-visibility",
    "tqh-desktop-role-overlay-visibility",
    "Das Rollen-Overlay ist nicht verfügbar.",
    kRoleOverlayWidth,
    role_overlay_height,
    default_role_overlay_state,
    set_role_overlay_visible,
    &bridge::OverlayFlags::role,
};

inline constexpr OverlayRow<RouteOverlayState, RouteOverlayVisibility> kRouteRow{
    "route-overlay",
    "tqh://route-state",
    "tqh://route-overlay-visibility",
    "tqh-desktop-route-overlay-visibility",
    "Das Routen-Overlay ist nicht verfuegbar.",
    kRouteOverlayWidth,
    route_overlay_height,
    default_route_overlay_state,
    set_route_overlay_visible,
    &bridge::OverlayFlags::route,
};

inline constexpr OverlayRow<SearchOverlayState, SearchOverlayVisibility> kSearchRow{
    "search-overlay",
    "tqh://search-state",
    "tqh://search-overlay-visibility",
    "tqh-desktop-search-overlay-visibility",
    "Das vorbereitete Such-Overlay ist nicht verfügbar.",
    0,
    nullptr,
    [] { return SearchOverlayState{}; },
    set_search_overlay_visible,
    &bridge::OverlayFlags::search,
};

inline constexpr OverlayRow<SimulatorOverlayState, SimulatorOverlayVisibility> kSimulatorRow{
    "simulator-overlay",
    "tqh://simulator-state",
    "tqh://simulator-overlay-visibility",
    "tqh-desktop-simulator-overlay-visibility",
    "Das Simulator-Overlay ist nicht verfuegbar.",
    0,
    nullptr,
    default_simulator_overlay_state,
    set_simulator_overlay_visible,
    &bridge::OverlayFlags::simulator,
};

// The overlays in the order of their windows.
inline constexpr std::tuple kRows{kRadioRow, kRoleRow, kRouteRow, kSearchRow, kSimulatorRow};

// One row per overlay window of the configuration, in the same order.
static_assert(std::apply(
                  [](const auto&... row) {
                      const std::array<std::string_view, sizeof...(row)> labels{row.label...};
                      return std::ranges::equal(labels, config::kOverlayWindows, {}, {}, &config::LocalWindow::label);
                  },
                  kRows),
              "the overlay rows must match the configuration's overlay windows");

// Calls `f(row)` for each row, in order.
template <class F>
void for_each_row(F&& f) {
    std::apply([&](const auto&... row) { (f(row), ...); }, kRows);
}

template <class Row>
std::atomic<bool>& flag_of(const fw::AppHandle& app, const Row&) {
    return app.state<typename Row::FlagType>().value;
}

template <class Row>
void tell_main_page_visibility(const fw::AppHandle& app, const Row& row, bool visible) {
    (void)shared::push_to_main_page(app, std::string(row.visibility_event), row.visibility_dom_event,
                                    serialize_overlay_visibility({visible}));
}

enum class Audience { OverlayWindow, AllPages };

// Sizes the overlay window to its stored record (where the overlay has a height rule)
// and emits the record, holding the record's lock from the resize to the end of the
// emit. Runs on the event-loop thread, where every other holder of the lock runs too, so
// the window operations inside never wait for a thread that waits for the lock. A
// poisoned lock skips both; errors are dropped.
template <class Row>
void push_stored_state(const fw::AppHandle& app, const Row& row, Audience audience) {
    auto& lock = app.state<RecordLock<typename Row::RecordType>>();
    app.run_on_loop([&] {
        lock.with([&](const typename Row::RecordType& record) {
            const std::string label(row.label);
            if (row.height) resize_overlay_window(app, label, row.width, row.height(record));
            fw::JsonText text{to_json(record)};
            const std::string event(row.state_event);
            (void)(audience == Audience::AllPages ? app.emit_all(event, std::move(text))
                                                  : app.emit_to(label, event, std::move(text)));
        });
    });
}

}  // namespace harrowdeck::overlays::detail
