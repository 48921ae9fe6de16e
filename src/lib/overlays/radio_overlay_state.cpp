/*
 * Reads, sanitizes and writes the radio record through one field table, and computes the window
 * height from its message and font size. Reading checks presence and types only; the limits take
 * effect when the record is passed to `sanitize_radio_overlay_state`. The height is computed from
 * the record as given, sanitized or not.
 */
#include "lib/overlays/radio_overlay_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/overlays/record_fields.h"

namespace harrowdeck::overlays {
namespace {

constexpr std::string_view kRadioStates[] = {"ready", "receive", "transmit", "emergency", "muted"};
constexpr std::string_view kDefaultChannelColor = "#dff8ff";
// Shared by the field table and `clamp_radio_message_font_size`, so both give the same answer: 12
// becomes 13 and 30 becomes 22.
constexpr record_fields::Clamp<std::uint8_t> kMessageFontSizes{13, 22};

bool is_colour_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '#' ||
           c == '%' || c == '(' || c == ')' || c == ',' || c == '.';
}

// One refused character discards the whole colour: "rgb(1, 2, 3)" stays, while "red;" becomes the
// default. Only characters are tested, not whether the text names a colour. The empty fallback
// lets an empty text reach the default too.
std::string sanitize_channel_color(std::string color) {
    std::string kept = sanitize_text(std::move(color), 32, "");
    if (kept.empty() || !std::all_of(kept.begin(), kept.end(), is_colour_character)) {
        return std::string(kDefaultChannelColor);
    }
    return kept;
}

}  // namespace

namespace record_fields {

template <>
struct Description<RadioOverlayState> {
    using R = RadioOverlayState;
    static constexpr std::string_view name = "RadioOverlayState";
    // The order here fixes both the positions in an array payload and the key order of the written
    // JSON. An array of 7 values is accepted because the one optional field comes last.
    static constexpr auto fields = std::tuple{
        field("state", &R::state, Presence::Required, OneOf{kRadioStates, "ready"}),
        field("stateLabel", &R::stateLabel, Presence::Required, Text{24, "BEREIT"}),
        field("operation", &R::operation, Presence::Required, Text{100, "KOELVERBUND / BEREITSCHAFT"}),
        field("channel", &R::channel, Presence::Required, Text{100, "KEIN AKTIVES FUNKNETZ"}),
        field("channelColor", &R::channelColor, Presence::Required, Custom<std::string>{sanitize_channel_color}),
        field("messageLabel", &R::messageLabel, Presence::Required, Text{48, "CLIENT / BEREIT"}),
        field("message", &R::message, Presence::Required, Text{500, "Noch nicht mit dem Funkleitstand verbunden."}),
        field("messageFontSize", &R::messageFontSize, Presence::Optional, kMessageFontSizes),
    };
};

}  // namespace record_fields

// The defaults are the fallbacks: every text of the empty record takes its fallback, and
// the font size starts at 16.
RadioOverlayState default_radio_overlay_state() { return sanitize_radio_overlay_state(RadioOverlayState{}); }

Result<RadioOverlayState> read_radio_overlay_state(const nlohmann::json& value) {
    // A payload without `messageFontSize` stands for 16.
    return reading::catching([&] { return record_fields::read_record(value, RadioOverlayState{}); });
}

std::uint8_t clamp_radio_message_font_size(std::uint8_t size) {
    return record_fields::sanitized(kMessageFontSizes, size);
}

RadioOverlayState sanitize_radio_overlay_state(RadioOverlayState record) {
    return record_fields::sanitize_fields(std::move(record));
}

double radio_overlay_height(const RadioOverlayState& record) {
    const double size = record.messageFontSize;
    // Characters per line: 754 / size rounded half away from zero, saturated into the
    // unsigned range, at least 34.
    const double rounded = std::round(754.0 / size);
    std::uint64_t per_line;
    // A size of 0 makes the quotient infinite, and casting a double of 2^64 or more to the integer
    // type is undefined, so the range is tested before the cast.
    if (!(rounded > 0)) {
        per_line = 0;
    } else if (rounded >= 18446744073709551616.0) {
        per_line = std::numeric_limits<std::uint64_t>::max();
    } else {
        per_line = static_cast<std::uint64_t>(rounded);
    }
    // Size 16 gives 754 / 16 = 47.125, so 47 characters; size 255 gives 3, raised to 34.
    per_line = std::max<std::uint64_t>(per_line, 34);
    const std::uint64_t lines = std::min<std::uint64_t>(wrapped_line_count(record.message, per_line), 10);
    // Evaluated in this order, without contraction (the library is built with
    // -ffp-contract=off), so the result is the same double on every build.
    const double line_height = size * 1.42;
    // The subtraction is unsigned and relies on a line count of at least 1.
    const double extra = line_height * static_cast<double>(lines - 1);
    double height = extra + 122;
    // At size 16, one line gives 122, raised to 138, and three give 2 * 22.72 + 122 = 167.44. Ten
    // lines at size 22 reach about 403, so the upper bound matters only for sizes above the clamp.
    if (height < 138) height = 138;
    if (height > 420) height = 420;
    return height;
}

std::string to_json(const RadioOverlayState& record) { return record_fields::write_record(record); }

}  // namespace harrowdeck::overlays
