#pragma once
// URL parsing and serialization after the WHATWG URL Standard (basic URL parser without a
// base URL), and application/x-www-form-urlencoded parsing.
//
// A Url is an immutable value once parsed; it can be copied and read from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harrowdeck::url {

namespace detail {
class Parser;
}

struct Url {
public:
    // The serialization of the whole URL (the "href").
    std::string href() const;

    // Scheme without the trailing ":", lower case (e.g. "https", "hollbrack").
    const std::string& scheme() const { return scheme_; }
    // Percent-encoded user name and password; empty when absent.
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // Serialized host: a lower-case ASCII domain, a dotted IPv4 address, "[...]" for IPv6,
    // an opaque host of a non-special URL, or "" (empty host). Null when the URL has no host.
    const std::optional<std::string>& host() const { return host_; }
    // The host, or "" when it is null.
    std::string hostname() const { return host_.value_or(std::string()); }
    // Null when absent or equal to the scheme's default port.
    std::optional<uint16_t> port() const { return port_; }
    // Serialized path: "/a/b" for hierarchical paths, the opaque path as is otherwise.
    std::string pathname() const;
    // Query without "?", fragment without "#"; null when absent, possibly empty.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // Serialized origin: "scheme://host[:port]" for http, https, ws, wss and ftp URLs (and
    // blob URLs wrapping one of http/https), "null" for every other URL.
    std::string origin() const;

    // True for ftp, file, http, https, ws and wss.
    bool is_special() const;
    // True when the path is a single opaque string (e.g. "mailto:a@b").
    bool has_opaque_path() const { return opaque_path_; }

private:
    friend class detail::Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<uint16_t> port_;
    bool opaque_path_ = false;
    std::string opaque_;             // the path when opaque_path_
    std::vector<std::string> path_;  // the path segments otherwise
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses `input` as an absolute URL. Arbitrary bytes are accepted: invalid UTF-8 is decoded
// with U+FFFD replacement. Relative references (there is no base URL) and malformed input
// yield nullopt. Thread-safe.
std::optional<Url> parse(std::string_view input);

// Parses an application/x-www-form-urlencoded byte sequence into name-value pairs, in order:
// "+" becomes a space, percent-escapes are decoded, and the results are UTF-8 with invalid
// sequences replaced by U+FFFD. Thread-safe.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace harrowdeck::url
