// Arbitrary bytes through the argument parse, every overlay record reader, sanitizer
// and writer. Checks: no crash, the written text parses as JSON and reads back as the
// same record, and every sanitized text and list keeps its limit.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/overlays/overlay_records.h"

namespace {

using namespace harrowdeck::overlays;
using namespace harrowdeck::shared;

// Calls abort() instead of assert(), so a broken rule ends the run in builds with NDEBUG too, and
// libFuzzer records the input as a crash.
void check(bool condition) {
    if (!condition) std::abort();
}

// The limit is compared with character_count, not with text.size(), so text of multi-byte
// characters may take more bytes than the limit. Passing false for may_be_empty marks a field that
// must hold text after sanitizing, whatever the input was.
void check_text(const std::string& text, std::size_t limit, bool may_be_empty = true) {
    check(character_count(text) <= limit);
    check(may_be_empty || !text.empty());
}

// The record must already be sanitized: the text is read back without a second sanitizing and
// compared as it is. A field the writer drops or the reader alters therefore shows up as an
// inequality. Read has to be the reader of the same record type.
template <class Record, class Read>
void check_written(const Record& record, Read read) {
    const std::string text = to_json(record);
    auto parsed = parse_json_text(text);
    check(parsed.ok());
    auto back = read(*parsed);
    check(back.ok());
    check(*back == record);
}

// A value the reader refuses is no finding and ends the check early. Only accepted values go on to
// the sanitizer, which then has to bring every field within its limit.
void radio(const nlohmann::json& value) {
    auto read = read_radio_overlay_state(value);
    if (!read.ok()) return;
    const RadioOverlayState r = sanitize_radio_overlay_state(std::move(read).value());
    check_text(r.stateLabel, 24, false);
    check_text(r.operation, 100, false);
    check_text(r.channel, 100, false);
    check_text(r.channelColor, 32, false);
    check_text(r.messageLabel, 48, false);
    check_text(r.message, 500, false);
    check(r.messageFontSize >= 13 && r.messageFontSize <= 22);
    const double h = radio_overlay_height(r);
    // The height comes from the sanitized record, so the range must hold for the longest allowed
    // message of 500 characters as well. A NaN fails both comparisons and aborts.
    check(h >= 138 && h <= 420);
    check_written(r, read_radio_overlay_state);
}

void role(const nlohmann::json& value) {
    auto read = read_role_overlay_state(value);
    if (!read.ok()) return;
    const RoleOverlayState r = sanitize_role_overlay_state(std::move(read).value());
    check_text(r.stateLabel, 24, false);
    check_text(r.ship, 180, false);
    check_text(r.mode, 120, false);
    check_text(r.role, 120, false);
    check(r.tasks.size() <= 8);
    for (const auto& task : r.tasks) {
        check_text(task.text, 600, false);
        // Both ends are allowed: a priority of 0 or 100 in the input must have been changed by the
        // time the record gets here.
        check(task.priority >= 1 && task.priority <= 99);
    }
    const double h = role_overlay_height(r);
    check(h >= 150 && h <= 360);
    check_written(r, read_role_overlay_state);
}

void route(const nlohmann::json& value) {
    auto read = read_route_overlay_state(value);
    if (!read.ok()) return;
    const RouteOverlayState r = sanitize_route_overlay_state(std::move(read).value());
    check_text(r.name, 100, false);
    // Owner, start, end and vehicle may stay empty, while name and title may not.
    check_text(r.owner, 100);
    check_text(r.title, 320, false);
    check_text(r.start, 120);
    check_text(r.end, 120);
    check_text(r.vehicle, 180);
    // The loop runs over pointers to optionals: *text is the optional and **text its string. An
    // absent time is fine, but a present one must not be empty.
    for (const auto* text : {&r.departureAt, &r.arrivalAt, &r.updatedAt}) {
        if (*text) check_text(**text, 64, false);
    }
    if (r.progressKey) check_text(*r.progressKey, 180, false);
    // isfinite is needed beside the sign test, because NaN < 0 is false and a NaN would pass the
    // second half alone. Zero is allowed.
    for (const auto* number : {&r.cycleSeconds, &r.totalSeconds, &r.fuelUsed, &r.remainingFuel}) {
        if (*number) check(std::isfinite(**number) && !(**number < 0));
    }
    check(r.legs.size() <= 80);
    for (const auto& leg : r.legs) {
        check_text(leg.key, 180);
        check_text(leg.label, 32, false);
        check_text(leg.from, 120);
        check_text(leg.to, 120);
    }
    const double h = route_overlay_height(r);
    // The upper bound holds for 80 legs as well as for none, so the height must stop growing with
    // the list.
    check(h >= 200 && h <= 381);
    check_written(r, read_route_overlay_state);
}

void search(const nlohmann::json& value) {
    auto read = read_search_overlay_state(value);
    if (!read.ok()) return;
    const SearchOverlayState r = sanitize_search_overlay_state(std::move(read).value());
    check_text(r.query, 80);
    check_text(r.error, 240);
    check(r.results.size() <= 30);
    for (const auto& result : r.results) {
        check_text(result.id, 160);
        check_text(result.type, 40, false);
        check_text(result.typeLabel, 60, false);
        check_text(result.name, 180, false);
        check_text(result.subtitle, 240);
        if (result.description) check_text(*result.description, 1600, false);
        check(result.badges.size() <= 8);
        for (const auto& badge : result.badges) check_text(badge, 80, false);
        // These limits hold for each result, so a full record may carry 30 * 24 = 720 facts and 30
        // * 8 = 240 offers.
        check(result.facts.size() <= 24 && result.offers.size() <= 8);
        for (const auto& fact : result.facts) {
            check_text(fact.label, 80, false);
            check_text(fact.value, 500, false);
        }
        for (const auto& offer : result.offers) {
            check_text(offer.label, 160, false);
            check_text(offer.value, 80, false);
        }
        check_text(result.url, 2048);
    }
    check_written(r, read_search_overlay_state);
}

void simulator(const nlohmann::json& value) {
    auto read = read_simulator_overlay_state(value);
    if (!read.ok()) return;
    const SimulatorOverlayState r = sanitize_simulator_overlay_state(std::move(read).value());
    // The mode has to be one of the three names even if the input held another text or an empty
    // one.
    check(r.selectedMode == "radar" || r.selectedMode == "protection" || r.selectedMode == "torpedoes");
    check_text(r.ship, 140, false);
    check_text(r.target, 140, false);
    check_text(r.url, 2048);
    check(r.panels.size() <= 3);
    for (const auto& panel : r.panels) {
        check(panel.id == "radar" || panel.id == "protection" || panel.id == "torpedoes");
        check_text(panel.label, 32, false);
        check_text(panel.headline, 180, false);
        check_text(panel.status, 180, false);
        check(panel.metrics.size() <= 8);
        for (const auto& metric : panel.metrics) {
            check_text(metric.label, 52, false);
            check_text(metric.value, 100, false);
            // Unlike the panel id, the tone may be empty; any other text must be one of the four
            // names.
            check(metric.tone.empty() || metric.tone == "ok" || metric.tone == "muted" || metric.tone == "danger" ||
                  metric.tone == "warning");
        }
    }
    check_written(r, read_simulator_overlay_state);
}

// The text rules on raw bytes, malformed UTF-8 included.
void text_rules(std::string_view bytes) {
    // The first byte doubles as the limit, so the fuzzer can steer it from 0 to 255: input "Abc"
    // gives 65. Without the cast to unsigned char, a byte above 127 could turn negative and become
    // a huge size_t.
    const std::size_t limit = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    const std::string kept = sanitize_text(std::string(bytes), limit, "F");
    // The fallback passes whatever the limit is: with limit 0 the one character of "F" would
    // otherwise break the rule.
    check(kept == "F" || character_count(kept) <= limit);
    // Holds for empty input and for a limit of 0 too.
    check(wrapped_line_count(bytes, limit) >= 1);
    std::string quoted;
    append_json_string(quoted, bytes);
    // accept() refuses malformed UTF-8 as well as bad syntax, so the writer must have dealt with
    // both in the raw bytes.
    check(nlohmann::json::accept(quoted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Runs before the parse, so that bytes which are not JSON still exercise the text rules.
    text_rules(bytes);
    auto parsed = parse_json_text(bytes);
    if (!parsed.ok()) return 0;
    const nlohmann::json& value = *parsed;
    radio(value);
    role(value);
    route(value);
    search(value);
    simulator(value);
    return 0;
}
