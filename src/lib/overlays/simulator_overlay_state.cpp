#include "lib/overlays/simulator_overlay_state.h"

#include <algorithm>

#include "lib/overlays/record_reading.h"
#include "lib/overlays/text.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays {
namespace {

using reading::Field;
using reading::Json;
using reading::Presence;

constexpr Presence kOpt = Presence::Optional;
constexpr std::size_t kMaxPanels = 3;
constexpr std::size_t kMaxMetrics = 8;

bool is_mode(std::string_view mode) { return mode == "radar" || mode == "protection" || mode == "torpedoes"; }

bool is_tone(std::string_view tone) {
    return tone == "ok" || tone == "muted" || tone == "danger" || tone == "warning";
}

constexpr std::array<Field<SimulatorMetric>, 3> kMetricFields{{
    {"label", kOpt, [](const Json& v, SimulatorMetric& m) { m.label = reading::read_string(v); }},
    {"value", kOpt, [](const Json& v, SimulatorMetric& m) { m.value = reading::read_string(v); }},
    {"tone", kOpt, [](const Json& v, SimulatorMetric& m) { m.tone = reading::read_string(v); }},
}};

SimulatorMetric read_metric(const Json& value) {
    return reading::read_record(value, kMetricFields, {"struct SimulatorMetric", ""}, SimulatorMetric{});
}

using P = SimulatorPanelState;
constexpr std::array<Field<P>, 5> kPanelFields{{
    {"id", kOpt, [](const Json& v, P& p) { p.id = reading::read_string(v); }},
    {"label", kOpt, [](const Json& v, P& p) { p.label = reading::read_string(v); }},
    {"headline", kOpt, [](const Json& v, P& p) { p.headline = reading::read_string(v); }},
    {"status", kOpt, [](const Json& v, P& p) { p.status = reading::read_string(v); }},
    {"metrics", kOpt, [](const Json& v, P& p) { p.metrics = reading::read_list(v, read_metric); }},
}};

SimulatorPanelState read_panel(const Json& value) {
    return reading::read_record(value, kPanelFields, {"struct SimulatorPanelState", ""}, SimulatorPanelState{});
}

using S = SimulatorOverlayState;
constexpr std::array<Field<S>, 6> kFields{{
    {"active", kOpt, [](const Json& v, S& s) { s.active = reading::read_bool(v); }},
    {"selectedMode", kOpt, [](const Json& v, S& s) { s.selectedMode = reading::read_string(v); }},
    {"ship", kOpt, [](const Json& v, S& s) { s.ship = reading::read_string(v); }},
    {"target", kOpt, [](const Json& v, S& s) { s.target = reading::read_string(v); }},
    {"url", kOpt, [](const Json& v, S& s) { s.url = reading::read_string(v); }},
    {"panels", kOpt, [](const Json& v, S& s) { s.panels = reading::read_list(v, read_panel); }},
}};

}  // namespace

SimulatorOverlayState default_simulator_overlay_state() {
    return SimulatorOverlayState{false, "radar", "KEIN SCHIFF GELADEN", "Kein Gegnerprofil", "", {}};
}

Result<SimulatorOverlayState> read_simulator_overlay_state(const nlohmann::json& value) {
    return reading::catching([&] {
        return reading::read_record(value, kFields, {"struct SimulatorOverlayState", ""},
                                    default_simulator_overlay_state());
    });
}

std::optional<SimulatorMetric> sanitize_simulator_metric(SimulatorMetric metric) {
    SimulatorMetric out;
    out.label = sanitize_text(std::move(metric.label), 52, "");
    out.value = sanitize_text(std::move(metric.value), 100, "");
    if (out.label.empty() || out.value.empty()) return std::nullopt;
    if (is_tone(metric.tone)) out.tone = std::move(metric.tone);
    return out;
}

std::optional<SimulatorPanelState> sanitize_simulator_panel(SimulatorPanelState panel) {
    if (!is_mode(panel.id)) return std::nullopt;
    SimulatorPanelState out;
    out.id = std::move(panel.id);
    out.label = sanitize_text(std::move(panel.label), 32, "SIMULATOR");
    out.headline = sanitize_text(std::move(panel.headline), 180, "Keine Analyse geladen");
    out.status = sanitize_text(std::move(panel.status), 180, "Bereitschaft");
    const std::size_t considered = std::min(panel.metrics.size(), kMaxMetrics);
    for (std::size_t i = 0; i < considered; ++i) {
        if (auto metric = sanitize_simulator_metric(std::move(panel.metrics[i]))) out.metrics.push_back(std::move(*metric));
    }
    return out;
}

SimulatorOverlayState sanitize_simulator_overlay_state(SimulatorOverlayState record) {
    SimulatorOverlayState out;
    out.active = record.active;
    out.selectedMode = is_mode(record.selectedMode) ? std::move(record.selectedMode) : std::string("radar");
    out.ship = sanitize_text(std::move(record.ship), 140, "KEIN SCHIFF GELADEN");
    out.target = sanitize_text(std::move(record.target), 140, "Kein Gegnerprofil");
    out.url = sanitize_text(std::move(record.url), 2048, "");
    const std::size_t considered = std::min(record.panels.size(), kMaxPanels);
    for (std::size_t i = 0; i < considered; ++i) {
        if (auto panel = sanitize_simulator_panel(std::move(record.panels[i]))) out.panels.push_back(std::move(*panel));
    }
    return out;
}

std::string to_json(const SimulatorOverlayState& record) {
    shared::JsonWriter w;
    w.begin_object();
    w.key("active");
    w.boolean(record.active);
    w.key("selectedMode");
    w.string(record.selectedMode);
    w.key("ship");
    w.string(record.ship);
    w.key("target");
    w.string(record.target);
    w.key("url");
    w.string(record.url);
    w.key("panels");
    w.begin_array();
    for (const SimulatorPanelState& panel : record.panels) {
        w.begin_object();
        w.key("id");
        w.string(panel.id);
        w.key("label");
        w.string(panel.label);
        w.key("headline");
        w.string(panel.headline);
        w.key("status");
        w.string(panel.status);
        w.key("metrics");
        w.begin_array();
        for (const SimulatorMetric& metric : panel.metrics) {
            w.begin_object();
            w.key("label");
            w.string(metric.label);
            w.key("value");
            w.string(metric.value);
            w.key("tone");
            w.string(metric.tone);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace harrowdeck::overlays
