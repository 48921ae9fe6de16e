#pragma once
// Text rules shared by the features that store or read texts from pages. Texts are UTF-8;
// every count is in characters as shared/characters.h counts them. Pure functions, safe on
// any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace harrowdeck::shared {

// Trims the Unicode White_Space characters at both ends (not U+200B or U+FEFF), keeps
// the first `limit` characters of the rest and answers a copy of `fallback` when
// nothing is left. The kept text is not trimmed again; the fallback is used unchanged.
std::string sanitize_text(std::string text, std::size_t limit, std::string_view fallback);

}  // namespace harrowdeck::shared
