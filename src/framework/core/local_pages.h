#pragma once
// Serving the local origin from the page table: lookup, MIME type and the
// content-security policy of HTML pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/context.h"
#include "framework/core/page_table.h"
#include "framework/core/result.h"

namespace harrowdeck::fw {

// The local origin: a custom scheme with host syntax.
inline constexpr std::string_view kLocalScheme = "harrowdeck";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "harrowdeck://localhost";
// Replaced by a fresh nonce in every served HTML page that contains it.
inline constexpr std::string_view kNoncePlaceholder = "__HARROWDECK_CSP_NONCE__";

// Local when the URL lies on the local origin; remote with the full URL otherwise.
PageOrigin page_origin(std::string_view url);

// The origin of a page URL as the page's scripts see it (`location.origin`): the local
// origin, "scheme://host[:port]" for http(s) and the other special schemes, else "null".
std::string web_origin(std::string_view url);
std::string web_origin(const PageOrigin& origin);

// The page URL of a local page path ("overlay.html" -> "harrowdeck://localhost/overlay.html").
std::string local_page_url(std::string_view page_path);

struct LocalResponse {
    std::string key;   // the table key that answered
    std::string mime;  // with charset for text types
    std::string body;
    std::optional<std::string> policy;  // set for HTML pages when a policy is configured
};

// The policy of one HTML page: the configured directives with the framework's additions to
// script-src and style-src (nonces for placeholders found in `page_text`, which are replaced,
// then the hashes). Directives are joined by "; ".
std::string content_security_policy(std::string_view configured, const std::vector<CspHash>& hashes,
                                    std::string& page_text);

// Inserts the policy as the first child of <head>.
std::string insert_policy_meta(std::string html, std::string_view policy);

std::string mime_type_for(std::string_view path);

// Answers one request of the local origin. Fails only when not even the fallback page exists.
Result<LocalResponse> serve_local_page(const EmbeddedPageTable& table, const std::optional<std::string>& policy,
                                       std::string_view request_path);

}  // namespace harrowdeck::fw
