#pragma once
// The windows that show the client's local pages: label, page, title and sizes. The
// overlays' rows in src/lib are checked against `kOverlayWindows` when they compile.

#include <string_view>

namespace harrowdeck::config {

struct LocalWindow {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    double width;
    double height;
    double min_width;
    double min_height;
};

// The overlay windows in creation order. The simulator window's collapsed view is 76 x 76:
// its minimum matches the search window's so that view fits.
inline constexpr LocalWindow kOverlayWindows[] = {
    {"overlay", "overlay.html", "TQH VODUVIZ", 460, 132, 460, 132},
    {"role-overlay", "role-overlay.html", "TQH Rollenlage", 430, 200, 430, 150},
    {"route-overlay", "route-overlay.html", "TQH Navigation", 470, 280, 470, 200},
    {"search-overlay", "search-overlay.html", "TQH Command-Suche", 76, 76, 64, 64},
    {"simulator-overlay", "simulator-overlay.html", "TQH Simulatoren", 500, 390, 64, 64},
};

// Created after the overlays.
inline constexpr LocalWindow kUpdateWindow{"update", "update.html", "Torvane Harrowdeck Update", 560, 410, 560, 410};

}  // namespace harrowdeck::config
