#pragma once
// One atomic flag per overlay: true while the overlay is meant to be shown.

#include <atomic>

namespace harrowdeck::overlays {

struct RadioOverlayVisibility { std::atomic<bool> value{false}; };
struct RoleOverlayVisibility { std::atomic<bool> value{false}; };
struct RouteOverlayVisibility { std::atomic<bool> value{false}; };
struct SearchOverlayVisibility { std::atomic<bool> value{false}; };
struct SimulatorOverlayVisibility { std::atomic<bool> value{false}; };

}  // namespace harrowdeck::overlays
