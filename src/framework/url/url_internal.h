#pragma once
// Pieces of the URL parser that the URL-pattern compiler needs: UTF-8 conversion, special
// schemes, and the component canonicalizers that run the parser with a state override on a
// dummy URL. Private to src/framework/url.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/text/utf8.h"

namespace harrowdeck::url::detail {

// UTF-8 decode with U+FFFD replacement of invalid sequences (a leading BOM is kept).
using fw::decode_utf8;
using fw::encode_utf8;

bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme; nullopt for "file" and non-special schemes.
std::optional<uint16_t> default_port(std::string_view scheme);

// Component canonicalizers of the URL pattern compiler. Empty input yields "". nullopt means
// the value cannot be part of such a component.
std::optional<std::string> canonicalize_protocol(std::u32string_view value);
std::string canonicalize_username(std::u32string_view value);
std::string canonicalize_password(std::u32string_view value);
std::optional<std::string> canonicalize_hostname(std::u32string_view value);
std::optional<std::string> canonicalize_ipv6_hostname(std::u32string_view value);
std::optional<std::string> canonicalize_port(std::u32string_view value);
std::string canonicalize_pathname(std::u32string_view value);
std::optional<std::string> canonicalize_opaque_pathname(std::u32string_view value);
std::string canonicalize_search(std::u32string_view value);
std::string canonicalize_hash(std::u32string_view value);

}  // namespace harrowdeck::url::detail
