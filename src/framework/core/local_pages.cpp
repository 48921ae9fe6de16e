/*
 * Turns a request path into a finished local response: table lookup, MIME type and, for HTML, a
 * policy built for that one response. serve_local_page drives the work: lookup_page picks the
 * entry, content_security_policy merges hashes and fresh nonces into the configured policy while
 * rewriting the page text, and insert_policy_meta then writes the result into that same text.
 * Policy and body belong together, since the nonces in one match only the other. The URL helpers
 * stand apart from this path and sort addresses into local and remote.
 */
#include "framework/core/local_pages.h"
#include "framework/core/crypto.h"
#include "framework/url/url.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace harrowdeck::fw {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits at ';' and then at spaces; the first word of each part is the name, the rest are sources.
// "script-src 'self';; img-src *" gives two directives, because a part that is empty after
// trimming is dropped. Names keep their case, so later comparisons are exact.
std::vector<Directive> split_policy(std::string_view policy) {
    std::vector<Directive> out;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view d = trim(policy.substr(start, end - start));
        if (!d.empty()) {
            Directive dir;
            std::size_t pos = 0;
            bool first = true;
            while (pos < d.size()) {
                std::size_t sp = d.find(' ', pos);
                if (sp == std::string_view::npos) sp = d.size();
                std::string_view word = d.substr(pos, sp - pos);
                if (!word.empty()) {
                    if (first) dir.name = std::string(word);
                    else dir.sources.emplace_back(word);
                    first = false;
                }
                pos = sp + 1;
            }
            out.push_back(std::move(dir));
        }
        // At the last part end equals policy.size(), so start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return out;
}

// 16 random bytes in URL-safe base64 without padding: 22 characters.
std::string fresh_nonce() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::uint8_t bytes[16];
    crypto::random_bytes(bytes);
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint8_t b : bytes) {
        // Older bits run off the top of the 32-bit register without harm: at most 12 of the low
        // bits are still unread at any time.
        bits = (bits << 8) | b;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 0x3F]);
        }
    }
    // 128 bits fill 21 characters of 6 bits, which leaves 2 bits; they are shifted left by 4 to
    // make the 22nd character.
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    return out;
}

std::string attribute_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Position just after the opening tag `name` (case-insensitive), or npos.
std::size_t after_open_tag(const std::string& html, std::string_view name) {
    std::string lower(html.size(), '\0');
    std::transform(html.begin(), html.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string needle = "<" + std::string(name);
    std::size_t pos = 0;
    while ((pos = lower.find(needle, pos)) != std::string::npos) {
        char next = pos + needle.size() < lower.size() ? lower[pos + needle.size()] : '\0';
        // The name must end here, otherwise "<header>" would be taken for "<head>".
        if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
            std::size_t close = lower.find('>', pos);
            return close == std::string::npos ? std::string::npos : close + 1;
        }
        pos += needle.size();
    }
    return std::string::npos;
}

}  // namespace

PageOrigin page_origin(std::string_view url) {
    if (url.substr(0, kLocalOrigin.size()) == kLocalOrigin) {
        std::string_view rest = url.substr(kLocalOrigin.size());
        if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return {true, std::string(url)};
    }
    return {false, std::string(url)};
}

std::string web_origin(std::string_view url) {
    if (page_origin(url).local) return std::string(kLocalOrigin);
    auto parsed = url::parse(url);
    return parsed ? parsed->origin() : std::string("null");
}

std::string web_origin(const PageOrigin& origin) {
    return origin.local ? std::string(kLocalOrigin) : web_origin(origin.url);
}

// Leading slashes are stripped first, so "overlay.html" and "/overlay.html" give the same URL.
std::string local_page_url(std::string_view page_path) {
    while (!page_path.empty() && page_path.front() == '/') page_path.remove_prefix(1);
    return std::string(kLocalOrigin) + "/" + std::string(page_path);
}

std::string content_security_policy(std::string_view configured, const std::vector<CspHash>& hashes,
                                    std::string& page_text) {
    std::vector<Directive> directives = split_policy(configured);
    for (const auto& target : {std::pair{"script-src", HashKind::Script}, std::pair{"style-src", HashKind::Style}}) {
        const std::string name = target.first;
        const HashKind kind = target.second;
        auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
        // A directive the configured policy lacks is not created, so its hashes are left out.
        if (it == directives.end()) continue;
        std::vector<std::string> nonces;
        std::size_t pos;
        // Each occurrence gets a nonce of its own. The nonce goes into the page bare and into the
        // policy in the quoted 'nonce-...' form.
        while ((pos = page_text.find(kNoncePlaceholder)) != std::string::npos) {
            std::string nonce = fresh_nonce();
            page_text.replace(pos, kNoncePlaceholder.size(), nonce);
            nonces.push_back("'nonce-" + nonce + "'");
        }
        std::vector<std::string> added = nonces;
        for (const auto& h : hashes)
            if (h.kind == kind) added.push_back(h.value);
        // With nothing to add, the configured sources stay exactly as they were, without an extra
        // 'self'.
        if (added.empty()) continue;
        if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
            it->sources.push_back("'self'");
        it->sources.insert(it->sources.end(), added.begin(), added.end());
    }
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

// Looks for a place in falling order of preference: after <head>, after <html>, after the doctype,
// at the very start. The policy is escaped because it sits inside a double-quoted attribute.
std::string insert_policy_meta(std::string html, std::string_view policy) {
    std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute_escape(policy) + "\">";
    std::size_t at = after_open_tag(html, "head");
    if (at == std::string::npos) {
        // No head element: the parser opens one for a meta that precedes any body content.
        at = after_open_tag(html, "html");
        if (at == std::string::npos) {
            at = 0;
            // The meta must follow the doctype, since a doctype that is not first is ignored and
            // the page falls into quirks mode. If the doctype is never closed, find gives npos and
            // npos + 1 wraps to 0.
            if (html.size() >= 9 && std::equal(html.begin(), html.begin() + 9, "<!doctype",
                                               [](char a, char b) { return std::tolower(a) == b; }))
                at = html.find('>') + 1;
        }
    }
    html.insert(at, meta);
    return html;
}

// Compares suffixes with exact case; an unknown or missing extension gives the generic binary
// type.
std::string mime_type_for(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".json")) return "application/json";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".png")) return "image/png";
    if (ends_with(path, ".ico")) return "image/x-icon";
    if (ends_with(path, ".woff2")) return "font/woff2";
    return "application/octet-stream";
}

Result<LocalResponse> serve_local_page(const EmbeddedPageTable& table, const std::optional<std::string>& policy,
                                       std::string_view request_path) {
    auto found = lookup_page(table, request_path);
    if (!found) return make_error("local page not found: " + std::string(request_path));
    // The type follows the key that answered, not the request: "/settings" answered by
    // "/settings.html" is served as HTML. Only the body is moved out, so found->key remains usable
    // below.
    LocalResponse response{found->key, mime_type_for(found->key), std::move(found->body), std::nullopt};
    if (found->html && policy) {
        std::vector<CspHash> hashes = table.script_hashes();
        if (const auto* own = table.page_hashes(found->key)) hashes.insert(hashes.end(), own->begin(), own->end());
        // Must run before the meta is inserted: it replaces the placeholders in the body and
        // returns the policy that names those nonces. Without a configured policy this block is
        // skipped and placeholders stay in the text.
        response.policy = content_security_policy(*policy, hashes, response.body);
        response.body = insert_policy_meta(std::move(response.body), *response.policy);
    }
    return response;
}

}  // namespace harrowdeck::fw
