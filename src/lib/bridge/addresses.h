#pragma once
// Addresses that pages pass to the desktop bridge: read after trimming, by the URL
// Standard without a base, and checked against the host rules of the two commands. The
// rules compare the parsed, normalised host as exact text. Pure functions, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "framework/url/url.h"

namespace harrowdeck::bridge {

// The longest address the opener hands to the browser, in bytes of its serialisation.
inline constexpr std::size_t kMaxExternalAddressLength = 32 * 1024;

// The text trimmed of Unicode White_Space at both ends and parsed as an absolute URL.
std::optional<url::Url> read_address(std::string_view text);

// https on one of the service's three hosts, or http on "127.0.0.1" or "localhost".
bool main_resource_allowed(const url::Url& address, const config::HostSettings& hosts);

// A host and no user information; https with any host, or http on "127.0.0.1" or
// "localhost".
bool external_url_allowed(const url::Url& address);

}  // namespace harrowdeck::bridge
