#include "lib/overlays/route_overlay_state.h"

#include <algorithm>
#include <cmath>

#include "lib/overlays/record_reading.h"
#include "lib/overlays/text.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays {
namespace {

using reading::Field;
using reading::Json;
using reading::Presence;

constexpr std::size_t kMaxLegs = 80;

std::optional<double> read_number(const Json& v) { return reading::read_nullable(v, reading::read_f64); }
std::optional<std::string> read_optional_text(const Json& v) {
    return reading::read_nullable(v, reading::read_string);
}

// The optional-text rule: absent stays absent; a text is trimmed and cut, and absent
// when nothing is left.
std::optional<std::string> sanitize_optional_text(std::optional<std::string> text, std::size_t limit) {
    if (!text) return std::nullopt;
    std::string kept = sanitize_text(std::move(*text), limit, "");
    if (kept.empty()) return std::nullopt;
    return kept;
}

constexpr std::array<Field<RouteOverlayLeg>, 10> kLegFields{{
    {"key", Presence::Required, [](const Json& v, RouteOverlayLeg& l) { l.key = reading::read_string(v); }},
    {"label", Presence::Required, [](const Json& v, RouteOverlayLeg& l) { l.label = reading::read_string(v); }},
    {"from", Presence::Required, [](const Json& v, RouteOverlayLeg& l) { l.from = reading::read_string(v); }},
    {"to", Presence::Required, [](const Json& v, RouteOverlayLeg& l) { l.to = reading::read_string(v); }},
    {"distanceMeters", Presence::OptionalKey, [](const Json& v, RouteOverlayLeg& l) { l.distanceMeters = read_number(v); }},
    {"durationSeconds", Presence::OptionalKey,
     [](const Json& v, RouteOverlayLeg& l) { l.durationSeconds = read_number(v); }},
    {"fuelUsed", Presence::OptionalKey, [](const Json& v, RouteOverlayLeg& l) { l.fuelUsed = read_number(v); }},
    {"completed", Presence::Required, [](const Json& v, RouteOverlayLeg& l) { l.completed = reading::read_bool(v); }},
    {"current", Presence::Required, [](const Json& v, RouteOverlayLeg& l) { l.current = reading::read_bool(v); }},
    {"refuelsAtEnd", Presence::Required,
     [](const Json& v, RouteOverlayLeg& l) { l.refuelsAtEnd = reading::read_bool(v); }},
}};

RouteOverlayLeg read_leg(const Json& value) {
    return reading::read_record(value, kLegFields, {"struct RouteOverlayLeg", "struct RouteOverlayLeg with 10 elements"},
                                RouteOverlayLeg{});
}

using R = RouteOverlayState;
constexpr Presence kOpt = Presence::Optional;

constexpr std::array<Field<R>, 19> kFields{{
    {"active", kOpt, [](const Json& v, R& r) { r.active = reading::read_bool(v); }},
    {"routeId", kOpt, [](const Json& v, R& r) { r.routeId = reading::read_nullable(v, reading::read_u64); }},
    {"name", kOpt, [](const Json& v, R& r) { r.name = reading::read_string(v); }},
    {"owner", kOpt, [](const Json& v, R& r) { r.owner = reading::read_string(v); }},
    {"shared", kOpt, [](const Json& v, R& r) { r.shared = reading::read_bool(v); }},
    {"title", kOpt, [](const Json& v, R& r) { r.title = reading::read_string(v); }},
    {"start", kOpt, [](const Json& v, R& r) { r.start = reading::read_string(v); }},
    {"end", kOpt, [](const Json& v, R& r) { r.end = reading::read_string(v); }},
    {"vehicle", kOpt, [](const Json& v, R& r) { r.vehicle = reading::read_string(v); }},
    {"cycleSeconds", kOpt, [](const Json& v, R& r) { r.cycleSeconds = read_number(v); }},
    {"totalSeconds", kOpt, [](const Json& v, R& r) { r.totalSeconds = read_number(v); }},
    {"fuelUsed", kOpt, [](const Json& v, R& r) { r.fuelUsed = read_number(v); }},
    {"remainingFuel", kOpt, [](const Json& v, R& r) { r.remainingFuel = read_number(v); }},
    {"tankSufficient", kOpt, [](const Json& v, R& r) { r.tankSufficient = reading::read_nullable(v, reading::read_bool); }},
    {"departureAt", kOpt, [](const Json& v, R& r) { r.departureAt = read_optional_text(v); }},
    {"arrivalAt", kOpt, [](const Json& v, R& r) { r.arrivalAt = read_optional_text(v); }},
    {"progressKey", kOpt, [](const Json& v, R& r) { r.progressKey = read_optional_text(v); }},
    {"legs", kOpt, [](const Json& v, R& r) { r.legs = reading::read_list(v, read_leg); }},
    {"updatedAt", kOpt, [](const Json& v, R& r) { r.updatedAt = read_optional_text(v); }},
}};

void write_leg(shared::JsonWriter& w, const RouteOverlayLeg& leg) {
    w.begin_object();
    w.key("key");
    w.string(leg.key);
    w.key("label");
    w.string(leg.label);
    w.key("from");
    w.string(leg.from);
    w.key("to");
    w.string(leg.to);
    w.key("distanceMeters");
    w.optional_number(leg.distanceMeters);
    w.key("durationSeconds");
    w.optional_number(leg.durationSeconds);
    w.key("fuelUsed");
    w.optional_number(leg.fuelUsed);
    w.key("completed");
    w.boolean(leg.completed);
    w.key("current");
    w.boolean(leg.current);
    w.key("refuelsAtEnd");
    w.boolean(leg.refuelsAtEnd);
    w.end_object();
}

}  // namespace

RouteOverlayState default_route_overlay_state() {
    RouteOverlayState record;
    record.name = "KEINE AKTIVE ROUTE";
    record.title = "Route in den Navigationskarten auswaehlen";
    return record;
}

Result<RouteOverlayState> read_route_overlay_state(const nlohmann::json& value) {
    return reading::catching([&] {
        return reading::read_record(value, kFields, {"struct RouteOverlayState", ""}, default_route_overlay_state());
    });
}

std::optional<double> sanitize_route_number(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return value;
}

RouteOverlayLeg sanitize_route_leg(RouteOverlayLeg leg) {
    RouteOverlayLeg out;
    out.key = sanitize_text(std::move(leg.key), 180, "");
    out.label = sanitize_text(std::move(leg.label), 32, "ETAPPE");
    out.from = sanitize_text(std::move(leg.from), 120, "");
    out.to = sanitize_text(std::move(leg.to), 120, "");
    out.distanceMeters = sanitize_route_number(leg.distanceMeters);
    out.durationSeconds = sanitize_route_number(leg.durationSeconds);
    out.fuelUsed = sanitize_route_number(leg.fuelUsed);
    out.completed = leg.completed;
    out.current = leg.current;
    out.refuelsAtEnd = leg.refuelsAtEnd;
    return out;
}

RouteOverlayState sanitize_route_overlay_state(RouteOverlayState record) {
    RouteOverlayState out;
    out.active = record.active;
    out.routeId = record.routeId;
    out.name = sanitize_text(std::move(record.name), 100, "KEINE AKTIVE ROUTE");
    out.owner = sanitize_text(std::move(record.owner), 100, "");
    out.shared = record.shared;
    out.title = sanitize_text(std::move(record.title), 320, "Route in den Navigationskarten auswaehlen");
    out.start = sanitize_text(std::move(record.start), 120, "");
    out.end = sanitize_text(std::move(record.end), 120, "");
    out.vehicle = sanitize_text(std::move(record.vehicle), 180, "");
    out.cycleSeconds = sanitize_route_number(record.cycleSeconds);
    out.totalSeconds = sanitize_route_number(record.totalSeconds);
    out.fuelUsed = sanitize_route_number(record.fuelUsed);
    out.remainingFuel = sanitize_route_number(record.remainingFuel);
    out.tankSufficient = record.tankSufficient;
    out.departureAt = sanitize_optional_text(std::move(record.departureAt), 64);
    out.arrivalAt = sanitize_optional_text(std::move(record.arrivalAt), 64);
    out.progressKey = sanitize_optional_text(std::move(record.progressKey), 180);
    const std::size_t kept = std::min(record.legs.size(), kMaxLegs);
    out.legs.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) out.legs.push_back(sanitize_route_leg(std::move(record.legs[i])));
    out.updatedAt = sanitize_optional_text(std::move(record.updatedAt), 64);
    return out;
}

double route_overlay_height(const RouteOverlayState& record) {
    int open = 0;
    for (const RouteOverlayLeg& leg : record.legs) {
        if (!leg.completed && ++open == 5) break;
    }
    return open == 0 ? 200.0 : 166.0 + 43.0 * open;
}

std::string to_json(const RouteOverlayState& record) {
    shared::JsonWriter w;
    w.begin_object();
    w.key("active");
    w.boolean(record.active);
    w.key("routeId");
    w.optional_unsigned_integer(record.routeId);
    w.key("name");
    w.string(record.name);
    w.key("owner");
    w.string(record.owner);
    w.key("shared");
    w.boolean(record.shared);
    w.key("title");
    w.string(record.title);
    w.key("start");
    w.string(record.start);
    w.key("end");
    w.string(record.end);
    w.key("vehicle");
    w.string(record.vehicle);
    w.key("cycleSeconds");
    w.optional_number(record.cycleSeconds);
    w.key("totalSeconds");
    w.optional_number(record.totalSeconds);
    w.key("fuelUsed");
    w.optional_number(record.fuelUsed);
    w.key("remainingFuel");
    w.optional_number(record.remainingFuel);
    w.key("tankSufficient");
    w.optional_boolean(record.tankSufficient);
    w.key("departureAt");
    w.optional_string(record.departureAt);
    w.key("arrivalAt");
    w.optional_string(record.arrivalAt);
    w.key("progressKey");
    w.optional_string(record.progressKey);
    w.key("legs");
    w.begin_array();
    for (const RouteOverlayLeg& leg : record.legs) write_leg(w, leg);
    w.end_array();
    w.key("updatedAt");
    w.optional_string(record.updatedAt);
    w.end_object();
    return w.take();
}

}  // namespace harrowdeck::overlays
