// Windows: a show counts at once (window_visibility.h); no report is watched.

#include "framework/qt/window_reports.h"

namespace harrowdeck::fw {

std::unique_ptr<QAbstractNativeEventFilter> watch_window_reports(QCoreApplication&, VisibilityLookup) {
    return nullptr;
}

}  // namespace harrowdeck::fw
