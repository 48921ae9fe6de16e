#pragma once
// The page bindings of the framework facilities, injected after the page API script.

#include <string_view>

namespace harrowdeck::fw::page_api {

extern const std::string_view kDeepLinkBinding;
extern const std::string_view kGlobalShortcutBinding;

}  // namespace harrowdeck::fw::page_api
