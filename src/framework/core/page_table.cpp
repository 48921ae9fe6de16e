#include "framework/core/page_table.h"

namespace harrowdeck::fw {

EmbeddedPageTable::EmbeddedPageTable(std::vector<StoredPage> entries, std::vector<CspHash> script_hashes,
                                     std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes)
    : script_hashes_(std::move(script_hashes)), page_hashes_(std::move(page_hashes)) {
    for (const auto& e : entries) entries_.emplace(std::string(e.path), e.stored);
}

std::optional<std::string> EmbeddedPageTable::get(std::string_view path) const {
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return brotli_decompress(it->second);
}

bool EmbeddedPageTable::contains(std::string_view path) const { return entries_.find(path) != entries_.end(); }

const std::vector<CspHash>* EmbeddedPageTable::page_hashes(std::string_view path) const {
    auto it = page_hashes_.find(path);
    return it == page_hashes_.end() ? nullptr : &it->second;
}

std::vector<std::string> EmbeddedPageTable::paths() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : entries_) out.push_back(k);
    return out;
}

std::size_t EmbeddedPageTable::stored_bytes() const {
    std::size_t n = 0;
    for (const auto& [k, v] : entries_) n += v.size();
    return n;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Replaces every maximal invalid UTF-8 subsequence by U+FFFD.
std::string utf8_lossy(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            if (j >= s.size()) break;
            unsigned char b = byte(j);
            unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        if (j - i == need + 1) {
            out.append(s.substr(i, need + 1));
        } else {
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

}  // namespace

std::string page_key(std::string_view request_path) {
    std::string_view p = request_path;
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string path = utf8_lossy(percent_decode(p));
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        std::string_view component(path.data() + start, end - start);
        if (!component.empty() && component != ".") {
            key += '/';
            key += component;
        }
        start = end + 1;
    }
    if (key.empty()) key = "/";
    return key;
}

std::optional<PageLookup> lookup_page(const EmbeddedPageTable& table, std::string_view request_path) {
    std::string key = page_key(request_path);
    std::string base = key == "/" ? std::string() : key;
    for (std::string candidate : {key, base + ".html", base + "/index.html", std::string("/index.html")}) {
        if (auto body = table.get(candidate)) {
            bool html = candidate.size() >= 5 && candidate.compare(candidate.size() - 5, 5, ".html") == 0;
            return PageLookup{candidate, std::move(*body), html};
        }
    }
    return std::nullopt;
}

}  // namespace harrowdeck::fw
