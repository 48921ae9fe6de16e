// Fuzzes the URL parser: any accepted input must serialize to an href that parses again to
// the same href (parse and serialize are idempotent). The same bytes also go through the
// form decoder and the URL-pattern compiler, which must neither crash nor hang.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/url/url.h"
#include "framework/url/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto url = harrowdeck::url::parse(input);
    if (url) {
        const std::string href = url->href();
        const auto again = harrowdeck::url::parse(href);
        if (!again || again->href() != href) {
            std::fprintf(stderr, "href does not round-trip: \"%s\" -> %s\n", href.c_str(),
                         again ? again->href().c_str() : "failure");
            std::abort();
        }
        (void)url->origin();
    }

    (void)harrowdeck::url::parse_form_urlencoded(input);

    const auto pattern = harrowdeck::url::UrlPattern::compile(input);
    if (pattern.ok() && url) (void)pattern->test(*url);
    return 0;
}
