/*
 * Turns a role overlay payload into a record, bounds its fields, sizes the window for it and
 * writes it back as JSON. The two field tables drive reading, sanitizing and writing alike, so a
 * field's limit, fallback and key are set in one place. Reading only checks and converts; limits
 * and fallbacks apply when the record goes through the sanitizer.
 */
#include "lib/overlays/role_overlay_state.h"

#include <algorithm>

#include "lib/overlays/record_fields.h"

namespace harrowdeck::overlays {

namespace record_fields {

template <>
struct Description<RoleOverlayTask> {
    using T = RoleOverlayTask;
    static constexpr std::string_view name = "RoleOverlayTask";
    // Keep the fields in the struct's order, since the JSON text promises its keys in that order.
    static constexpr auto fields = std::tuple{
        field("priority", &T::priority, Presence::Required, Clamp<std::uint8_t>{1, 99}),
        field("text", &T::text, Presence::Required, Text{600, ""}),
    };
};

template <>
struct Description<RoleOverlayState> {
    using R = RoleOverlayState;
    using T = RoleOverlayTask;
    static constexpr std::string_view name = "RoleOverlayState";
    static constexpr auto fields = std::tuple{
        field("active", &R::active, Presence::Required),
        field("stateLabel", &R::stateLabel, Presence::Required, Text{24, "BEREITSCHAFT"}),
        field("ship", &R::ship, Presence::Required, Text{180, "KEINE ROLLENLAGE"}),
        field("mode", &R::mode, Presence::Required, Text{120, "Bereitschaft"}),
        field("role", &R::role, Presence::Required, Text{120, "Keine Rolle zugewiesen"}),
        field("tasks", &R::tasks, Presence::Required, List<T, std::optional<T>>{8, sanitize_role_task}),
    };
};

}  // namespace record_fields

// The defaults are the fallbacks, but for the role.
RoleOverlayState default_role_overlay_state() {
    RoleOverlayState record = sanitize_role_overlay_state(RoleOverlayState{});
    // Set after sanitizing, because the sanitizer would have put the table's fallback for an empty
    // role here.
    record.role = "Noch nicht mit VODUVIZ verbunden";
    return record;
}

Result<RoleOverlayState> read_role_overlay_state(const nlohmann::json& value) {
    return reading::catching([&] { return record_fields::read_record(value, RoleOverlayState{}); });
}

std::optional<RoleOverlayTask> sanitize_role_task(RoleOverlayTask task) {
    RoleOverlayTask kept = record_fields::sanitize_fields(std::move(task));
    // Tested on the sanitized text, so a task of blanks alone is dropped too. It still uses up one
    // of the list's 8 inputs: with 3 such tasks among the first 8, 5 remain and a ninth is not
    // pulled in.
    if (kept.text.empty()) return std::nullopt;
    return kept;
}

RoleOverlayState sanitize_role_overlay_state(RoleOverlayState record) {
    return record_fields::sanitize_fields(std::move(record));
}

double role_overlay_height(const RoleOverlayState& record) {
    const std::uint64_t n = record.tasks.size();
    std::uint64_t base = 142;
    if (n > 0) {
        std::uint64_t lines = 0;
        for (const RoleOverlayTask& task : record.tasks) {
            lines += wrapped_line_count(task.text, 48);
            // Each task adds at least one line, so the loop ends after 12 tasks at the latest,
            // however long the list is.
            if (lines >= 12) {
                lines = 12;
                break;
            }
        }
        // Only 7 × n can grow without bound; anything above the ceiling ends there.
        const std::uint64_t n_capped = std::min<std::uint64_t>(n, 1000);
        base = 7 * n_capped + 18 * lines + 116;
    }
    // Two one-line tasks give 14 + 36 + 116 = 166. One such task gives 141 and is raised to 150,
    // as is the 142 of an empty list; 8 tasks with 12 lines give 388 and are cut to 360.
    return static_cast<double>(std::clamp<std::uint64_t>(base, 150, 360));
}

std::string to_json(const RoleOverlayState& record) { return record_fields::write_record(record); }

}  // namespace harrowdeck::overlays
