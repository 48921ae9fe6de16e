#pragma once
// The command search: the search overlay hands a query to the main page, which answers
// with `update_search_state`; and the search overlay's visibility, which (unlike the other
// overlays) takes the focus when shown and rolls its flag back when the window fails.

#include <string>

#include "framework/core/app.h"
#include "framework/core/record_lock.h"
#include "framework/core/result.h"
#include "lib/overlays/search_overlay_state.h"

namespace harrowdeck::overlays {

// The request sent to the main page.
struct CommandSearchRequest {
    std::string query;
};

// {"query":"..."}
std::string to_json(const CommandSearchRequest& request);

// Event-loop thread. Trims the query and keeps its first 80 characters; resets the stored
// search record to that query (`loading` when it has at least 2 characters) and sends it
// to the search overlay; for 2 characters or more asks the main page to search. Answers
// nothing, "Suchanfrage konnte nicht vorbereitet werden." when the lock is poisoned
// (nothing stored or sent), or the display text of a failed request to the main page.
Status request_command_search(const fw::AppHandle& app, RecordLock<SearchOverlayState>& state, std::string query);

// Any thread; runs on the event loop. Exchanges the flag first; shows (with focus) or hides window
// `search-overlay`. On failure the flag gets its previous value back, the main page is
// told that value and the error is answered; on success the main page is told `visible`
// and, when shown, the stored search record is sent to the overlay.
Result<bool> set_search_overlay_visible(const fw::AppHandle& app, bool visible);

// Any thread. The body above with the negation of the flag (one atomic load).
Result<bool> toggle_search_overlay(const fw::AppHandle& app);

// Tells the main page the search overlay's visibility; never fails.
void emit_search_overlay_visibility(const fw::AppHandle& app, bool visible);

}  // namespace harrowdeck::overlays
