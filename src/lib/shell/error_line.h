#pragma once
// The one line a handler without a caller writes to standard error: a fixed German text,
// the error's display text and a line feed. Without standard error the line is dropped.

#include <string>
#include <string_view>

#include "framework/core/standard_error.h"

namespace harrowdeck::shell {

inline void write_error_line(std::string_view fixed_text, std::string_view error) {
    std::string line;
    line.reserve(fixed_text.size() + error.size());
    line.append(fixed_text).append(error);
    fw::write_standard_error_line(line);
}

// The fixed texts of a failed overlay toggle (tray and hotkeys).
inline constexpr char kRadioToggleFailed[] = "Funk-Overlay konnte nicht umgeschaltet werden: ";
inline constexpr char kRoleToggleFailed[] = "Aufgaben-Overlay konnte nicht umgeschaltet werden: ";
inline constexpr char kRouteToggleFailed[] = "Routen-Overlay konnte nicht umgeschaltet werden: ";
inline constexpr char kSearchToggleFailed[] = "Such-Overlay konnte nicht umgeschaltet werden: ";
inline constexpr char kSimulatorToggleFailed[] = "Simulator-Overlay konnte nicht umgeschaltet werden: ";

}  // namespace harrowdeck::shell
