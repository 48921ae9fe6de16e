#pragma once
// The role overlay's state record (window `role-overlay`): reading, sanitizing, JSON
// text and the window height. Pure functions, safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/result.h"

namespace harrowdeck::overlays {

struct RoleOverlayTask {
    std::uint8_t priority = 0;
    std::string text;

    bool operator==(const RoleOverlayTask&) const = default;
};

struct RoleOverlayState {
    bool active = false;
    std::string stateLabel;
    std::string ship;
    std::string mode;
    std::string role;
    std::vector<RoleOverlayTask> tasks;

    bool operator==(const RoleOverlayState&) const = default;
};

inline constexpr double kRoleOverlayWidth = 430;

RoleOverlayState default_role_overlay_state();

// Reads a payload tree (see json_reading.h): every key required, arrays of exactly 6
// (record) and 2 (task) values; every task is read, also those sanitizing ignores.
Result<RoleOverlayState> read_role_overlay_state(const nlohmann::json& value);

// The trimmed text cut to 600 characters and the priority clamped to 1..99; nothing
// when the text is empty.
std::optional<RoleOverlayTask> sanitize_role_task(RoleOverlayTask task);

// Field limits and fallbacks; of the tasks only the first 8 inputs are considered.
RoleOverlayState sanitize_role_overlay_state(RoleOverlayState record);

// Window height in logical pixels: 150..360 by the tasks' wrapped lines.
double role_overlay_height(const RoleOverlayState& record);

// Compact JSON object with all six keys in declaration order.
std::string to_json(const RoleOverlayState& record);
inline std::string serialize_role_overlay_state(const RoleOverlayState& record) { return to_json(record); }

}  // namespace harrowdeck::overlays
