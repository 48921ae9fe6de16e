#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]).

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/result.h"

namespace harrowdeck::fw {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;

    std::string to_string() const;
    // Precedence as semantic versioning defines it (build metadata ignored): <0, 0, >0.
    int compare(const SemVer& other) const;
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace harrowdeck::fw
