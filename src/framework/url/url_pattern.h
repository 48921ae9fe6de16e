#pragma once
// URL patterns after the WHATWG URL Pattern Standard, compiled from a constructor string
// without a base URL and with the default options (case-sensitive), plus the permission
// table's defaults:
//   - a search or hash that the text leaves absent or empty matches anything ("*");
//   - a pathname that is absent, empty or exactly "/" matches anything ("*");
//   - a host named without a port matches only the scheme's default port (a URL whose port
//     is null); components the text does not name match anything.
// Named groups (":name"), wildcards ("*"), groups ("{...}") and the modifiers "?", "*", "+"
// are supported. Regular-expression groups other than the two that equal ":name" and "*"
// are refused at compile time.
//
// Compile once, then test as often as needed: test() compiles nothing, allocates only small
// per-call buffers, and may run on any thread concurrently.

#include <memory>
#include <string>
#include <string_view>

#include "framework/core/result.h"
#include "framework/url/url.h"

namespace harrowdeck::url {

class UrlPattern {
public:
    // Compiles `text` (e.g. "https://host.example/*"). The error text says why a pattern is
    // refused: malformed pattern syntax, a relative pattern, an unsupported regular
    // expression, or a component that no URL could hold.
    static harrowdeck::Result<UrlPattern> compile(std::string_view text);

    // True when every component of `url` matches the corresponding component.
    bool test(const Url& url) const;

    // The text the pattern was compiled from.
    const std::string& text() const { return text_; }

    struct Compiled;

private:
    UrlPattern() = default;

    std::string text_;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace harrowdeck::url
