#include "lib/overlays/role_overlay_state.h"

#include <algorithm>
#include <limits>

#include "lib/overlays/record_reading.h"
#include "lib/overlays/text.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays {
namespace {

using reading::Field;
using reading::Json;
using reading::Presence;

constexpr std::size_t kMaxTasks = 8;

constexpr std::array<Field<RoleOverlayTask>, 2> kTaskFields{{
    {"priority", Presence::Required, [](const Json& v, RoleOverlayTask& t) { t.priority = reading::read_u8(v); }},
    {"text", Presence::Required, [](const Json& v, RoleOverlayTask& t) { t.text = reading::read_string(v); }},
}};

RoleOverlayTask read_task(const Json& value) {
    return reading::read_record(value, kTaskFields, {"struct RoleOverlayTask", "struct RoleOverlayTask with 2 elements"},
                                RoleOverlayTask{});
}

constexpr std::array<Field<RoleOverlayState>, 6> kFields{{
    {"active", Presence::Required, [](const Json& v, RoleOverlayState& r) { r.active = reading::read_bool(v); }},
    {"stateLabel", Presence::Required,
     [](const Json& v, RoleOverlayState& r) { r.stateLabel = reading::read_string(v); }},
    {"ship", Presence::Required, [](const Json& v, RoleOverlayState& r) { r.ship = reading::read_string(v); }},
    {"mode", Presence::Required, [](const Json& v, RoleOverlayState& r) { r.mode = reading::read_string(v); }},
    {"role", Presence::Required, [](const Json& v, RoleOverlayState& r) { r.role = reading::read_string(v); }},
    {"tasks", Presence::Required,
     [](const Json& v, RoleOverlayState& r) { r.tasks = reading::read_list(v, read_task); }},
}};

}  // namespace

RoleOverlayState default_role_overlay_state() {
    return RoleOverlayState{false, "BEREITSCHAFT", "KEINE ROLLENLAGE", "Bereitschaft",
                            "Noch nicht mit VODUVIZ verbunden", {}};
}

Result<RoleOverlayState> read_role_overlay_state(const nlohmann::json& value) {
    return reading::catching([&] {
        return reading::read_record(value, kFields,
                                    {"struct RoleOverlayState", "struct RoleOverlayState with 6 elements"},
                                    RoleOverlayState{});
    });
}

std::optional<RoleOverlayTask> sanitize_role_task(RoleOverlayTask task) {
    std::string text = sanitize_text(std::move(task.text), 600, "");
    if (text.empty()) return std::nullopt;
    return RoleOverlayTask{std::clamp<std::uint8_t>(task.priority, 1, 99), std::move(text)};
}

RoleOverlayState sanitize_role_overlay_state(RoleOverlayState record) {
    RoleOverlayState out;
    out.active = record.active;
    out.stateLabel = sanitize_text(std::move(record.stateLabel), 24, "BEREITSCHAFT");
    out.ship = sanitize_text(std::move(record.ship), 180, "KEINE ROLLENLAGE");
    out.mode = sanitize_text(std::move(record.mode), 120, "Bereitschaft");
    out.role = sanitize_text(std::move(record.role), 120, "Keine Rolle zugewiesen");
    const std::size_t considered = std::min(record.tasks.size(), kMaxTasks);
    for (std::size_t i = 0; i < considered; ++i) {
        if (auto task = sanitize_role_task(std::move(record.tasks[i]))) out.tasks.push_back(std::move(*task));
    }
    return out;
}

double role_overlay_height(const RoleOverlayState& record) {
    const std::uint64_t n = record.tasks.size();
    std::uint64_t base = 142;
    if (n > 0) {
        std::uint64_t lines = 0;
        for (const RoleOverlayTask& task : record.tasks) {
            lines += wrapped_line_count(task.text, 48);
            if (lines >= 12) {
                lines = 12;
                break;
            }
        }
        // Only 7 × n can grow without bound; anything above the ceiling ends there.
        const std::uint64_t n_capped = std::min<std::uint64_t>(n, 1000);
        base = 7 * n_capped + 18 * lines + 116;
    }
    return static_cast<double>(std::clamp<std::uint64_t>(base, 150, 360));
}

std::string to_json(const RoleOverlayState& record) {
    shared::JsonWriter w;
    w.begin_object();
    w.key("active");
    w.boolean(record.active);
    w.key("stateLabel");
    w.string(record.stateLabel);
    w.key("ship");
    w.string(record.ship);
    w.key("mode");
    w.string(record.mode);
    w.key("role");
    w.string(record.role);
    w.key("tasks");
    w.begin_array();
    for (const RoleOverlayTask& task : record.tasks) {
        w.begin_object();
        w.key("priority");
        w.unsigned_integer(task.priority);
        w.key("text");
        w.string(task.text);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace harrowdeck::overlays
