/*
 * Reacts to finished page loads and close requests, choosing the window by its label. A loaded
 * overlay page gets its stored record again and is brought into line with its visibility flag; the
 * search overlay may also take the focus. A close request becomes a hide, so the window survives,
 * and an overlay's flag is cleared along with it.
 */
#include "lib/overlays/window_events.h"

#include <atomic>

#include "lib/overlays/command_search.h"
#include "lib/overlays/overlay_table.h"
#include "lib/overlays/visibility.h"

namespace harrowdeck::overlays {
namespace {

using detail::Audience;

// Null means that no overlay row has this label; on_close_requested relies on that to tell
// overlays from other windows.
std::atomic<bool>* overlay_flag(const fw::AppHandle& app, const std::string& label) {
    std::atomic<bool>* flag = nullptr;
    detail::for_each_row([&](const auto& row) {
        if (row.label == label) flag = &detail::flag_of(app, row);
    });
    return flag;
}

// Push the stored record to every page, then hide the overlay when its flag (read first)
// is false.
template <class Row>
void reload_overlay(const fw::AppHandle& app, const Row& row) {
    const bool shown = detail::flag_of(app, row).load();
    detail::push_stored_state(app, row, Audience::AllPages);
    if (!shown) (void)row.set_visible(app, false);
}

void reload_search_overlay(const fw::AppHandle& app) {
    const bool shown = detail::flag_of(app, detail::kSearchRow).load();
    detail::push_stored_state(app, detail::kSearchRow, Audience::AllPages);
    if (!shown) {
        (void)set_search_overlay_visible(app, false);
        return;
    }
    // A true flag does not guarantee a window, so a failed lookup ends the reload quietly.
    if (auto window = app.window(detail::kSearchRow.label)) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
    }
}

void reload_update_page(const fw::AppHandle& app) {
    auto window = app.window("update");
    if (!window) return;
    Result<bool> visible = window->is_visible();
    // A failed visibility query counts as hidden, so nothing is emitted.
    if (visible && *visible) (void)app.emit_all("tqh://check-for-updates", nlohmann::json(nullptr));
}

}  // namespace

void on_page_loaded(const fw::AppHandle& app, const std::string& label, fw::PageLoadPhase phase,
                    const std::string&) {
    if (phase != fw::PageLoadPhase::Finished) return;
    if (label == "update") return reload_update_page(app);
    detail::for_each_row([&](const auto& row) {
        if (row.label != label) return;
        // The search overlay also comes forward when it is meant to be shown.
        if (row.label == detail::kSearchRow.label)
            reload_search_overlay(app);
        else
            reload_overlay(app, row);
    });
}

void on_close_requested(const fw::AppHandle& app, const std::string& label, bool& refuse) {
    std::atomic<bool>* flag = overlay_flag(app, label);
    // For an unknown label `refuse` keeps the value the caller gave it.
    if (!flag && label != "main" && label != "update") return;
    // Set before the lookup, so the close stays refused even when no window is found.
    refuse = true;
    if (auto window = app.window(label)) (void)window->hide();
    // `main` and `update` have no flag to clear and stop here.
    if (!flag) return;
    flag->store(false);
    // The main page would otherwise keep showing the overlay as open.
    tell_main_page_overlay_visibility(app, label, false);
}

}  // namespace harrowdeck::overlays
