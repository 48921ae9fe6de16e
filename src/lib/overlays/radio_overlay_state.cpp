#include "lib/overlays/radio_overlay_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/overlays/record_reading.h"
#include "lib/overlays/text.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays {
namespace {

constexpr std::string_view kDefaultState = "ready";
constexpr std::string_view kDefaultStateLabel = "BEREIT";
constexpr std::string_view kDefaultOperation = "KOELVERBUND / BEREITSCHAFT";
constexpr std::string_view kDefaultChannel = "KEIN AKTIVES FUNKNETZ";
constexpr std::string_view kDefaultChannelColor = "#dff8ff";
constexpr std::string_view kDefaultMessageLabel = "CLIENT / BEREIT";
constexpr std::string_view kDefaultMessage = "Noch nicht mit dem Funkleitstand verbunden.";

bool is_radio_state(std::string_view state) {
    return state == "ready" || state == "receive" || state == "transmit" || state == "emergency" ||
           state == "muted";
}

bool is_colour_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '#' ||
           c == '%' || c == '(' || c == ')' || c == ',' || c == '.';
}

std::string sanitize_channel_color(std::string color) {
    std::string kept = sanitize_text(std::move(color), 32, "");
    if (kept.empty() || !std::all_of(kept.begin(), kept.end(), is_colour_character)) {
        return std::string(kDefaultChannelColor);
    }
    return kept;
}

using reading::Field;
using reading::Json;
using reading::Presence;

constexpr std::array<Field<RadioOverlayState>, 8> kFields{{
    {"state", Presence::Required, [](const Json& v, RadioOverlayState& r) { r.state = reading::read_string(v); }},
    {"stateLabel", Presence::Required,
     [](const Json& v, RadioOverlayState& r) { r.stateLabel = reading::read_string(v); }},
    {"operation", Presence::Required,
     [](const Json& v, RadioOverlayState& r) { r.operation = reading::read_string(v); }},
    {"channel", Presence::Required, [](const Json& v, RadioOverlayState& r) { r.channel = reading::read_string(v); }},
    {"channelColor", Presence::Required,
     [](const Json& v, RadioOverlayState& r) { r.channelColor = reading::read_string(v); }},
    {"messageLabel", Presence::Required,
     [](const Json& v, RadioOverlayState& r) { r.messageLabel = reading::read_string(v); }},
    {"message", Presence::Required, [](const Json& v, RadioOverlayState& r) { r.message = reading::read_string(v); }},
    {"messageFontSize", Presence::Optional,
     [](const Json& v, RadioOverlayState& r) { r.messageFontSize = reading::read_u8(v); }},
}};

}  // namespace

RadioOverlayState default_radio_overlay_state() {
    return RadioOverlayState{
        std::string(kDefaultState),        std::string(kDefaultStateLabel),   std::string(kDefaultOperation),
        std::string(kDefaultChannel),      std::string(kDefaultChannelColor), std::string(kDefaultMessageLabel),
        std::string(kDefaultMessage),      16,
    };
}

Result<RadioOverlayState> read_radio_overlay_state(const nlohmann::json& value) {
    return reading::catching([&] {
        RadioOverlayState start;
        start.messageFontSize = 16;
        return reading::read_record(value, kFields,
                                    {"struct RadioOverlayState", "struct RadioOverlayState with 8 elements"}, start);
    });
}

std::uint8_t clamp_radio_message_font_size(std::uint8_t size) {
    return std::clamp<std::uint8_t>(size, 13, 22);
}

RadioOverlayState sanitize_radio_overlay_state(RadioOverlayState record) {
    RadioOverlayState out;
    out.state = is_radio_state(record.state) ? std::move(record.state) : std::string(kDefaultState);
    out.stateLabel = sanitize_text(std::move(record.stateLabel), 24, kDefaultStateLabel);
    out.operation = sanitize_text(std::move(record.operation), 100, kDefaultOperation);
    out.channel = sanitize_text(std::move(record.channel), 100, kDefaultChannel);
    out.channelColor = sanitize_channel_color(std::move(record.channelColor));
    out.messageLabel = sanitize_text(std::move(record.messageLabel), 48, kDefaultMessageLabel);
    out.message = sanitize_text(std::move(record.message), 500, kDefaultMessage);
    out.messageFontSize = clamp_radio_message_font_size(record.messageFontSize);
    return out;
}

double radio_overlay_height(const RadioOverlayState& record) {
    const double size = record.messageFontSize;
    // Characters per line: 754 / size rounded half away from zero, saturated into the
    // unsigned range, at least 34.
    const double rounded = std::round(754.0 / size);
    std::uint64_t per_line;
    if (!(rounded > 0)) {
        per_line = 0;
    } else if (rounded >= 18446744073709551616.0) {
        per_line = std::numeric_limits<std::uint64_t>::max();
    } else {
        per_line = static_cast<std::uint64_t>(rounded);
    }
    per_line = std::max<std::uint64_t>(per_line, 34);
    const std::uint64_t lines = std::min<std::uint64_t>(wrapped_line_count(record.message, per_line), 10);
    // Evaluated in this order, without contraction (the library is built with
    // -ffp-contract=off), so the result is the same double on every build.
    const double line_height = size * 1.42;
    const double extra = line_height * static_cast<double>(lines - 1);
    double height = extra + 122;
    if (height < 138) height = 138;
    if (height > 420) height = 420;
    return height;
}

std::string to_json(const RadioOverlayState& record) {
    shared::JsonWriter w;
    w.begin_object();
    w.key("state");
    w.string(record.state);
    w.key("stateLabel");
    w.string(record.stateLabel);
    w.key("operation");
    w.string(record.operation);
    w.key("channel");
    w.string(record.channel);
    w.key("channelColor");
    w.string(record.channelColor);
    w.key("messageLabel");
    w.string(record.messageLabel);
    w.key("message");
    w.string(record.message);
    w.key("messageFontSize");
    w.unsigned_integer(record.messageFontSize);
    w.end_object();
    return w.take();
}

}  // namespace harrowdeck::overlays
