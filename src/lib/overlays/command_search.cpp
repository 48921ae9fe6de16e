#include "lib/overlays/command_search.h"

#include <optional>

#include "lib/overlays/overlay_table.h"

namespace harrowdeck::overlays {
namespace {

using detail::kSearchRow;

constexpr std::size_t kQueryLimit = 80;
constexpr std::size_t kSearchMinimum = 2;

// Show with focus (unminimizing in between, its failure ignored), or hide.
Status apply_search_visibility(const fw::AppHandle& app, bool visible) {
    auto window = app.window(kSearchRow.label);
    if (!window) return make_error(std::string(kSearchRow.missing_text));
    if (!visible) return window->hide();
    if (Status s = window->show(); !s) return s;
    (void)window->unminimize();
    return window->set_focus();
}

}  // namespace

std::string to_json(const CommandSearchRequest& request) {
    shared::JsonWriter writer;
    writer.begin_object();
    writer.key("query");
    writer.string(request.query);
    writer.end_object();
    return writer.take();
}

Status request_command_search(const fw::AppHandle& app, RecordLock<SearchOverlayState>& state, std::string query) {
    std::string prepared = sanitize_text(std::move(query), kQueryLimit, "");
    const bool searching = shared::character_count(prepared) >= kSearchMinimum;

    SearchOverlayState reset;
    reset.query = prepared;
    reset.loading = searching;
    if (!state.replace(reset)) return make_error("Suchanfrage konnte nicht vorbereitet werden.");
    (void)app.emit_to(std::string(kSearchRow.label), std::string(kSearchRow.state_event), fw::JsonText{to_json(reset)});
    if (!searching) return {};

    const std::string request = to_json(CommandSearchRequest{std::move(prepared)});
    Status emitted = app.emit_to("main", "tqh://command-search-request", fw::JsonText{request});
    if (!emitted) return emitted;
    shared::dispatch_main_page_event(app, "tqh-desktop-command-search-request", request);
    return {};
}

namespace {

// The body proper; event-loop thread.
Result<bool> apply_search_overlay_visible(const fw::AppHandle& app, bool visible) {
    auto& flag = detail::flag_of(app, kSearchRow);
    const bool previous = flag.exchange(visible);
    if (Status s = apply_search_visibility(app, visible); !s) {
        flag.store(previous);
        emit_search_overlay_visibility(app, previous);
        return make_error(s.error());
    }
    emit_search_overlay_visibility(app, visible);
    if (visible) detail::push_stored_state(app, kSearchRow, detail::Audience::OverlayWindow);
    return visible;
}

}  // namespace

Result<bool> set_search_overlay_visible(const fw::AppHandle& app, bool visible) {
    // The whole body runs in one turn of the event loop: bodies called from the runtime's
    // workers never interleave, so the notices leave in the order their states were applied
    // and the last one the main page hears is the final state.
    std::optional<Result<bool>> outcome;
    app.run_on_loop([&] { outcome = apply_search_overlay_visible(app, visible); });
    if (!outcome) return make_error(std::string(kSearchRow.missing_text));
    return std::move(*outcome);
}

Result<bool> toggle_search_overlay(const fw::AppHandle& app) {
    return set_search_overlay_visible(app, !detail::flag_of(app, kSearchRow).load());
}

void emit_search_overlay_visibility(const fw::AppHandle& app, bool visible) {
    detail::tell_main_page_visibility(app, kSearchRow, visible);
}

}  // namespace harrowdeck::overlays
