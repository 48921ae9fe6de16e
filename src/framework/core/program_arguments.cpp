/*
 * Passes each argument the platform facilities report through to_valid_utf8, keeping their order;
 * a backend without facilities gives an empty list, not an error.
 */
#include "framework/core/program_arguments.h"

#include "framework/core/app_core.h"
#include "framework/core/platform_facilities.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {

std::vector<std::string> program_arguments(const AppHandle& app) {
    std::vector<std::string> out;
    if (auto* facilities = detail::FacilityAccess::core(app).backend->facilities())
        for (const auto& a : facilities->arguments()) out.push_back(to_valid_utf8(a));
    return out;
}

}  // namespace harrowdeck::fw
