/*
 * Reads, sanitizes and writes the simulator overlay's record: a selected mode plus panels, each
 * with its metrics. Field tables describe the three levels, and the list rules link them by
 * calling the panel and metric sanitizers, which may drop an element. Reading starts from the
 * sanitized default record and leaves the values it finds unsanitized.
 */
#include "lib/overlays/simulator_overlay_state.h"

#include "lib/overlays/record_fields.h"

namespace harrowdeck::overlays {
namespace {

// Serves both the selected mode and the panel ids. A new mode also calls for a look at the panel
// list's limit of 3, which equals the number of modes here.
constexpr std::string_view kModes[] = {"radar", "protection", "torpedoes"};
constexpr std::string_view kTones[] = {"ok", "muted", "danger", "warning"};

}  // namespace

namespace record_fields {

template <>
struct Description<SimulatorMetric> {
    using M = SimulatorMetric;
    static constexpr std::string_view name = "SimulatorMetric";
    // An unknown tone becomes empty and the metric stays; only an empty label or value costs the
    // metric its place.
    static constexpr auto fields = std::tuple{
        field("label", &M::label, Presence::Optional, Text{52, ""}),
        field("value", &M::value, Presence::Optional, Text{100, ""}),
        field("tone", &M::tone, Presence::Optional, OneOf{kTones, ""}),
    };
};

// A panel's id must be one of the modes (the panel is dropped otherwise).
template <>
struct Description<SimulatorPanelState> {
    using P = SimulatorPanelState;
    using M = SimulatorMetric;
    static constexpr std::string_view name = "SimulatorPanelState";
    // The id has no rule here because no fallback would fit: a panel with an unknown id is dropped
    // before this table is applied to it.
    static constexpr auto fields = std::tuple{
        field("id", &P::id, Presence::Optional),
        field("label", &P::label, Presence::Optional, Text{32, "SIMULATOR"}),
        field("headline", &P::headline, Presence::Optional, Text{180, "Keine Analyse geladen"}),
        field("status", &P::status, Presence::Optional, Text{180, "Bereitschaft"}),
        field("metrics", &P::metrics, Presence::Optional, List<M, std::optional<M>>{8, sanitize_simulator_metric}),
    };
};

// Every key may be left out and then takes the default record's value.
template <>
struct Description<SimulatorOverlayState> {
    using S = SimulatorOverlayState;
    using P = SimulatorPanelState;
    static constexpr Presence kOpt = Presence::Optional;
    static constexpr std::string_view name = "SimulatorOverlayState";
    // An unknown selected mode falls back to "radar", while an unknown panel id removes the panel.
    // Nothing here ties the two together, so the selected mode may have no panel in the list.
    static constexpr auto fields = std::tuple{
        field("active", &S::active, kOpt),
        field("selectedMode", &S::selectedMode, kOpt, OneOf{kModes, "radar"}),
        field("ship", &S::ship, kOpt, Text{140, "KEIN SCHIFF GELADEN"}),
        field("target", &S::target, kOpt, Text{140, "Kein Gegnerprofil"}),
        field("url", &S::url, kOpt, Text{2048, ""}),
        field("panels", &S::panels, kOpt, List<P, std::optional<P>>{3, sanitize_simulator_panel}),
    };
};

}  // namespace record_fields

// The defaults are the fallbacks.
SimulatorOverlayState default_simulator_overlay_state() {
    return sanitize_simulator_overlay_state(SimulatorOverlayState{});
}

Result<SimulatorOverlayState> read_simulator_overlay_state(const nlohmann::json& value) {
    // A payload that leaves out the selected mode reads as "radar", the default record's value,
    // and not as empty text.
    return reading::catching([&] { return record_fields::read_record(value, default_simulator_overlay_state()); });
}

std::optional<SimulatorMetric> sanitize_simulator_metric(SimulatorMetric metric) {
    SimulatorMetric kept = record_fields::sanitize_fields(std::move(metric));
    // Checked after sanitizing, so a label or value of blanks alone counts as empty.
    if (kept.label.empty() || kept.value.empty()) return std::nullopt;
    return kept;
}

std::optional<SimulatorPanelState> sanitize_simulator_panel(SimulatorPanelState panel) {
    // The id is tested first, so a dropped panel's metrics are never sanitized. Each panel is
    // judged alone; a repeated id is not noticed here.
    if (!record_fields::is_one_of(kModes, panel.id)) return std::nullopt;
    return record_fields::sanitize_fields(std::move(panel));
}

SimulatorOverlayState sanitize_simulator_overlay_state(SimulatorOverlayState record) {
    return record_fields::sanitize_fields(std::move(record));
}

std::string to_json(const SimulatorOverlayState& record) { return record_fields::write_record(record); }

}  // namespace harrowdeck::overlays
