#pragma once
// The route overlay's state record (window `route-overlay`): reading, sanitizing, JSON
// text and the window height. Pure functions, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/result.h"

namespace harrowdeck::overlays {

struct RouteOverlayLeg {
    std::string key;
    std::string label;
    std::string from;
    std::string to;
    std::optional<double> distanceMeters;
    std::optional<double> durationSeconds;
    std::optional<double> fuelUsed;
    bool completed = false;
    bool current = false;
    bool refuelsAtEnd = false;

    bool operator==(const RouteOverlayLeg&) const = default;
};

struct RouteOverlayState {
    bool active = false;
    std::optional<std::uint64_t> routeId;
    std::string name;
    std::string owner;
    bool shared = false;
    std::string title;
    std::string start;
    std::string end;
    std::string vehicle;
    std::optional<double> cycleSeconds;
    std::optional<double> totalSeconds;
    std::optional<double> fuelUsed;
    std::optional<double> remainingFuel;
    std::optional<bool> tankSufficient;
    std::optional<std::string> departureAt;
    std::optional<std::string> arrivalAt;
    std::optional<std::string> progressKey;
    std::vector<RouteOverlayLeg> legs;
    std::optional<std::string> updatedAt;

    bool operator==(const RouteOverlayState&) const = default;
};

inline constexpr double kRouteOverlayWidth = 470;

RouteOverlayState default_route_overlay_state();

// Reads a payload tree (see json_reading.h): every record key may be left out and then
// takes the default record's value (never the stored one); a record array holds at
// most 19 values. A leg needs all keys but its three numbers, and as an array exactly
// 10 values. Every leg is read, also those sanitizing ignores.
Result<RouteOverlayState> read_route_overlay_state(const nlohmann::json& value);

// A number stays only when finite and not below zero (-0 stays); otherwise absent.
std::optional<double> sanitize_route_number(std::optional<double> value);

RouteOverlayLeg sanitize_route_leg(RouteOverlayLeg leg);

// Field limits, fallbacks and the number rule; the first 80 legs are kept.
RouteOverlayState sanitize_route_overlay_state(RouteOverlayState record);

// Window height in logical pixels: 200, or 166 + 43 per leg not completed (up to 5).
double route_overlay_height(const RouteOverlayState& record);

// Compact JSON object with all 19 keys in declaration order; absent values as null.
std::string to_json(const RouteOverlayState& record);

}  // namespace harrowdeck::overlays
