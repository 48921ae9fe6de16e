/*
 * Each function walks the overlay rows in window order and hands the builder one thing per row: a
 * lock around the initial record, a visibility flag, or the name of an event to keep. The row's
 * own types decide what is registered.
 */
#include "lib/overlays/managed_state.h"

#include <memory>
#include <type_traits>

#include "lib/overlays/overlay_table.h"

namespace harrowdeck::overlays {
namespace {

// Runs `each` for every row; answers the first failure.
template <class Each>
Status for_each_row_status(Each each) {
    Status outcome;
    detail::for_each_row([&](const auto& row) {
        Status s = each(row);
        // A failure does not stop the walk: later rows are still registered, and their failures no
        // longer replace the first.
        if (outcome && !s) outcome = std::move(s);
    });
    return outcome;
}

// `decltype(row)` is a const reference, so it must be decayed before its nested types can be
// named.
template <class Row>
using RowOf = std::decay_t<Row>;

}  // namespace

Status manage_overlay_records(fw::AppBuilder& builder) {
    return for_each_row_status([&](const auto& row) {
        using Record = typename RowOf<decltype(row)>::RecordType;
        return builder.manage(std::make_shared<RecordLock<Record>>(row.initial()));
    });
}

Status manage_overlay_flags(fw::AppBuilder& builder) {
    return for_each_row_status([&](const auto& row) {
        return builder.manage(std::make_shared<typename RowOf<decltype(row)>::FlagType>());
    });
}

void keep_latest_overlay_states(fw::AppBuilder& builder) {
    detail::for_each_row([&](const auto& row) { builder.keep_latest(std::string(row.state_event)); });
}

}  // namespace harrowdeck::overlays
