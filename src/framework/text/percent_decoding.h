#pragma once
// Percent-decoding of address text (the URL standard's "percent-decode" of a byte sequence).
// Pure function, safe on any thread.

#include <string>
#include <string_view>

namespace harrowdeck::fw {

// `bytes` with every "%" followed by two hexadecimal digits replaced by the byte they name;
// any other "%" stays as it is. The result may be ill-formed UTF-8 (utf8.h).
std::string percent_decode(std::string_view bytes);

}  // namespace harrowdeck::fw
