#pragma once
// The client's compiled-in configuration: identity, windows, security and facility settings.

#include <string>
#include <vector>

#include "build_settings.h"
#include "framework/core/context.h"

namespace harrowdeck::config {

inline constexpr const char* kProductName = "Torvane Harrowdeck";
inline constexpr const char* kVersion = build::kVersion;  // the project version in CMakeLists.txt
inline constexpr const char* kDeepLinkScheme = "hollbrack";

// Handed to the embedded browser of every window.
inline constexpr const char* kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required "
    "--disable-background-timer-throttling --disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

// The policy of the local pages, before the framework adds the script hashes.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'";

struct HostSettings {
    std::string web_host;
    std::string www_host;
    std::string service_host;
    // The main window's start page; empty: the service's start page on the web host.
    std::string start_page;
};

// The values fixed when the build was configured.
HostSettings build_host_settings();

// The main window's start page: `hosts.start_page` when set, otherwise "https://<web host>/".
std::string start_page_url(const HostSettings& hosts);

// The seven windows in creation order.
std::vector<fw::WindowDefinition> window_definitions(const HostSettings& hosts);

fw::Icon default_window_icon();

// The whole context from constants and `hosts`. Throws when a compiled-in address, version or
// pattern does not parse; start-up treats that as a failed configuration build.
fw::AppContext make_app_context(fw::EmbeddedPageTable pages, const HostSettings& hosts);

// The same with the values fixed when the build was configured.
fw::AppContext make_app_context(fw::EmbeddedPageTable pages);

}  // namespace harrowdeck::config
