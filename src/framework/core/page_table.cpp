/*
 * Looks up compressed pages by a normalised path and unpacks them on request. lookup_page has
 * page_key bring the request into the table's key form, then tries a fixed row of candidates
 * through get until one yields a body. The table is filled once by its constructor and is only
 * read afterwards.
 */
#include "framework/core/page_table.h"

#include "framework/text/percent_decoding.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {

EmbeddedPageTable::EmbeddedPageTable(std::vector<StoredPage> entries, std::vector<CspHash> script_hashes,
                                     std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes)
    : script_hashes_(std::move(script_hashes)), page_hashes_(std::move(page_hashes)) {
    // Paths are copied but the stored bytes are not: the spans must stay valid as long as the
    // table. Of two entries with the same path the first wins.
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

// "/docs//./a%20b/" becomes "/docs/a b", and an empty path or "/" becomes "/index.html". Decoding
// comes before the split, so an encoded slash separates components too. ".." is kept as an
// ordinary component.
std::string page_key(std::string_view request_path) {
    std::string_view p = request_path;
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string path = to_valid_utf8(percent_decode(p));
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
    // Reached when only separators or dots remain, as for "//" or "/.".
    if (key.empty()) key = "/";
    return key;
}

std::optional<PageLookup> lookup_page(const EmbeddedPageTable& table, std::string_view request_path) {
    std::string key = page_key(request_path);
    std::string base = key == "/" ? std::string() : key;
    // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and at last "/index.html". An entry
    // that does not decompress is passed over like a missing one.
    for (std::string candidate : {key, base + ".html", base + "/index.html", std::string("/index.html")}) {
        if (auto body = table.get(candidate)) {
            bool html = candidate.size() >= 5 && candidate.compare(candidate.size() - 5, 5, ".html") == 0;
            return PageLookup{candidate, std::move(*body), html};
        }
    }
    return std::nullopt;
}

}  // namespace harrowdeck::fw
