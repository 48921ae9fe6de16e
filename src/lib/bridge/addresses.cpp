#include "lib/bridge/addresses.h"

#include <cstddef>

#include "shared/text.h"

namespace harrowdeck::bridge {
namespace {

bool loopback_name(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

}  // namespace

std::optional<url::Url> read_address(std::string_view text) {
    const std::string trimmed = shared::sanitize_text(std::string(text), static_cast<std::size_t>(-1), "");
    return url::parse(trimmed);
}

bool main_resource_allowed(const url::Url& address, const config::HostSettings& hosts) {
    if (!address.host()) return false;
    const std::string& host = *address.host();
    if (address.scheme() == "https") return host == hosts.web_host || host == hosts.www_host || host == hosts.service_host;
    if (address.scheme() == "http") return loopback_name(host);
    return false;
}

bool external_url_allowed(const url::Url& address) {
    if (!address.host()) return false;
    if (!address.username().empty() || !address.password().empty()) return false;
    if (address.scheme() == "https") return true;
    return address.scheme() == "http" && loopback_name(*address.host());
}

}  // namespace harrowdeck::bridge
