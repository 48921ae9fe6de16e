// The facilities' page bindings (facilities.h), compiled in from page-api/.

#include "framework/core/facilities.h"

namespace harrowdeck::fw {
namespace page_api {
extern const std::string_view kOpenerBinding;
extern const std::string_view kProcessBinding;
extern const std::string_view kUpdaterBinding;
}  // namespace page_api

std::vector<std::string> facility_page_bindings() {
    return {std::string(page_api::kOpenerBinding), std::string(page_api::kProcessBinding),
            std::string(page_api::kUpdaterBinding)};
}

}  // namespace harrowdeck::fw
