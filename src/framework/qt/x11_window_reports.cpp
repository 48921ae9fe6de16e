/*
 * Turns X events that Qt receives into calls on the WindowVisibility of the window they concern.
 * Each event goes through read_map_report, then through the caller's lookup; a miss at either step
 * drops it.
 */
#include "framework/qt/window_reports.h"

#include <utility>

#include "framework/qt/x11_window_state.h"

namespace harrowdeck::fw {
namespace {

// Hands the X server's reports about the client's windows (mapped, unmapped, given a state
// by the window manager) to their visibility.
class MapReportFilter final : public QAbstractNativeEventFilter {
public:
    explicit MapReportFilter(VisibilityLookup lookup) : lookup_(std::move(lookup)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto report = x11::read_map_report(message);
        if (!report) return false;
        WindowVisibility* visibility = lookup_(report->window);
        if (!visibility) return false;
        if (report->kind == x11::MapReport::Kind::ManagerState) visibility->report_manager_state();
        else visibility->report_mapped(report->kind == x11::MapReport::Kind::Mapped);
        // False lets Qt go on handling the event; true would swallow it.
        return false;
    }

private:
    VisibilityLookup lookup_;
};

}  // namespace

std::unique_ptr<QAbstractNativeEventFilter> watch_window_reports(QCoreApplication& application,
                                                                 VisibilityLookup lookup) {
    auto filter = std::make_unique<MapReportFilter>(std::move(lookup));
    // The application does not take ownership: the caller must keep the returned pointer while
    // reports are wanted, since destroying the filter also removes it.
    application.installNativeEventFilter(filter.get());
    return filter;
}

}  // namespace harrowdeck::fw
