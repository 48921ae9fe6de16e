/*
 * Reads, sanitizes and writes the route overlay's record and works out the window height from its
 * legs. Two field tables hold the keys, limits and fallbacks, and the public functions hand their
 * record to the shared field code that walks those tables. The state's table reaches into the
 * leg's through the list rule, which runs each leg through the leg sanitizer. Sanitizing an empty
 * record yields the defaults, and reading starts from those.
 */
#include "lib/overlays/route_overlay_state.h"

#include "lib/overlays/record_fields.h"

namespace harrowdeck::overlays {

namespace record_fields {

template <>
struct Description<RouteOverlayLeg> {
    using L = RouteOverlayLeg;
    static constexpr std::string_view name = "RouteOverlayLeg";
    // The three numbers may lack their key, as they are optional in the struct; the texts and
    // flags may not. The flags carry no rule because both of their values are valid.
    static constexpr auto fields = std::tuple{
        field("key", &L::key, Presence::Required, Text{180, ""}),
        field("label", &L::label, Presence::Required, Text{32, "ETAPPE"}),
        field("from", &L::from, Presence::Required, Text{120, ""}),
        field("to", &L::to, Presence::Required, Text{120, ""}),
        field("distanceMeters", &L::distanceMeters, Presence::OptionalKey, NonNegative{}),
        field("durationSeconds", &L::durationSeconds, Presence::OptionalKey, NonNegative{}),
        field("fuelUsed", &L::fuelUsed, Presence::OptionalKey, NonNegative{}),
        field("completed", &L::completed, Presence::Required),
        field("current", &L::current, Presence::Required),
        field("refuelsAtEnd", &L::refuelsAtEnd, Presence::Required),
    };
};

// Every key may be left out and then takes the default record's value.
template <>
struct Description<RouteOverlayState> {
    using R = RouteOverlayState;
    using L = RouteOverlayLeg;
    static constexpr Presence kOpt = Presence::Optional;
    static constexpr std::string_view name = "RouteOverlayState";
    // The list rule for legs names the leg type twice, input and result: its sanitizer always
    // returns a leg, so one with empty texts stays in the list, unlike the role overlay's tasks.
    static constexpr auto fields = std::tuple{
        field("active", &R::active, kOpt),
        field("routeId", &R::routeId, kOpt),
        field("name", &R::name, kOpt, Text{100, "KEINE AKTIVE ROUTE"}),
        field("owner", &R::owner, kOpt, Text{100, ""}),
        field("shared", &R::shared, kOpt),
        field("title", &R::title, kOpt, Text{320, "Route in den Navigationskarten auswaehlen"}),
        field("start", &R::start, kOpt, Text{120, ""}),
        field("end", &R::end, kOpt, Text{120, ""}),
        field("vehicle", &R::vehicle, kOpt, Text{180, ""}),
        field("cycleSeconds", &R::cycleSeconds, kOpt, NonNegative{}),
        field("totalSeconds", &R::totalSeconds, kOpt, NonNegative{}),
        field("fuelUsed", &R::fuelUsed, kOpt, NonNegative{}),
        field("remainingFuel", &R::remainingFuel, kOpt, NonNegative{}),
        field("tankSufficient", &R::tankSufficient, kOpt),
        field("departureAt", &R::departureAt, kOpt, OptionalText{64}),
        field("arrivalAt", &R::arrivalAt, kOpt, OptionalText{64}),
        field("progressKey", &R::progressKey, kOpt, OptionalText{180}),
        field("legs", &R::legs, kOpt, List<L, L>{80, sanitize_route_leg}),
        field("updatedAt", &R::updatedAt, kOpt, OptionalText{64}),
    };
};

}  // namespace record_fields

// The defaults are the fallbacks.
RouteOverlayState default_route_overlay_state() { return sanitize_route_overlay_state(RouteOverlayState{}); }

Result<RouteOverlayState> read_route_overlay_state(const nlohmann::json& value) {
    // The base is the sanitized default record, so a payload without a name gets the fallback
    // title text and not an empty string. Values that are present come back as sent, without
    // limits applied; the caller has to sanitize them.
    return reading::catching([&] { return record_fields::read_record(value, default_route_overlay_state()); });
}

std::optional<double> sanitize_route_number(std::optional<double> value) {
    // Uses the same rule object type as the tables' number fields, so a single number and one
    // inside a record are judged alike.
    return record_fields::sanitized(record_fields::NonNegative{}, value);
}

RouteOverlayLeg sanitize_route_leg(RouteOverlayLeg leg) { return record_fields::sanitize_fields(std::move(leg)); }

RouteOverlayState sanitize_route_overlay_state(RouteOverlayState record) {
    return record_fields::sanitize_fields(std::move(record));
}

double route_overlay_height(const RouteOverlayState& record) {
    int open = 0;
    for (const RouteOverlayLeg& leg : record.legs) {
        // The counter rises only for a leg that is not completed, as the left side is tested
        // first. Stopping at 5 caps the height and spares the rest of the list.
        if (!leg.completed && ++open == 5) break;
    }
    // One open leg gives 166 + 43 = 209, five or more give 381. A route whose legs are all
    // completed gets the same 200 as one without legs.
    return open == 0 ? 200.0 : 166.0 + 43.0 * open;
}

std::string to_json(const RouteOverlayState& record) { return record_fields::write_record(record); }

}  // namespace harrowdeck::overlays
