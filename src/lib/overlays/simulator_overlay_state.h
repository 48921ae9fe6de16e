#pragma once
// The simulator overlay's state record (window `simulator-overlay`): reading,
// sanitizing and JSON text. The page sizes its own window. Pure functions, safe on any
// thread.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/result.h"

namespace harrowdeck::overlays {

struct SimulatorMetric {
    std::string label;
    std::string value;
    std::string tone;

    bool operator==(const SimulatorMetric&) const = default;
};

struct SimulatorPanelState {
    std::string id;
    std::string label;
    std::string headline;
    std::string status;
    std::vector<SimulatorMetric> metrics;

    bool operator==(const SimulatorPanelState&) const = default;
};

struct SimulatorOverlayState {
    bool active = false;
    std::string selectedMode;
    std::string ship;
    std::string target;
    std::string url;
    std::vector<SimulatorPanelState> panels;

    bool operator==(const SimulatorOverlayState&) const = default;
};

SimulatorOverlayState default_simulator_overlay_state();

// Reads a payload tree (see json_reading.h): objects or arrays at every level, every
// key may be left out (the default record's value; an empty text or list in a panel or
// metric); every panel and metric is read, also those sanitizing ignores.
Result<SimulatorOverlayState> read_simulator_overlay_state(const nlohmann::json& value);

// Nothing when the label or the value is empty after sanitizing.
std::optional<SimulatorMetric> sanitize_simulator_metric(SimulatorMetric metric);
// Nothing when the id is not one of the three modes.
std::optional<SimulatorPanelState> sanitize_simulator_panel(SimulatorPanelState panel);

// Field limits, fallbacks and sets; of the panels only the first 3 inputs are considered.
SimulatorOverlayState sanitize_simulator_overlay_state(SimulatorOverlayState record);

// Compact JSON object with every key in declaration order.
std::string to_json(const SimulatorOverlayState& record);

}  // namespace harrowdeck::overlays
