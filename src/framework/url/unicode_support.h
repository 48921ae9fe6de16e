#pragma once
// The Unicode services the URL parsers need: UTS #46 ToASCII for hosts and the identifier
// properties of pattern group names. Each platform provides them (ICU on Linux, the ICU that
// Windows ships on Windows). Thread-safe. Private to src/framework/url.

#include <optional>
#include <string>

namespace harrowdeck::url::detail {

// UTS #46 ToASCII with the URL Standard's non-strict options: CheckBidi and CheckJoiners on,
// nontransitional; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. Nothing when the
// domain fails, or when the platform has no UTS #46 mapping.
std::optional<std::string> uts46_to_ascii(const std::string& utf8);

// The Unicode properties ID_Start and ID_Continue.
bool is_id_start(char32_t c);
bool is_id_continue(char32_t c);

}  // namespace harrowdeck::url::detail
