#pragma once
// The compiled-in table of local pages: Brotli-compressed entries keyed by path, the
// script hashes of the policy, and per-page hash lists. Read-only; safe to share
// between threads (every request decompresses into its own buffer).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harrowdeck::fw {

enum class HashKind { Script, Style };

struct CspHash {
    HashKind kind;
    std::string value;  // e.g. 'sha256-...'
};

// One entry as the page build writes it.
struct StoredPage {
    std::string_view path;
    std::span<const std::uint8_t> stored;  // Brotli stream
};

class EmbeddedPageTable {
public:
    EmbeddedPageTable() = default;
    EmbeddedPageTable(std::vector<StoredPage> entries, std::vector<CspHash> script_hashes,
                      std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes);

    // The uncompressed bytes of the entry with exactly this path; nothing when the path is
    // unknown or its stored bytes do not decompress.
    std::optional<std::string> get(std::string_view path) const;
    bool contains(std::string_view path) const;
    const std::vector<CspHash>& script_hashes() const { return script_hashes_; }
    // The hashes of one HTML page: nothing for a path that is not an HTML entry.
    const std::vector<CspHash>* page_hashes(std::string_view path) const;
    std::vector<std::string> paths() const;
    std::size_t stored_bytes() const;

private:
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> entries_;
    std::vector<CspHash> script_hashes_;
    std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes_;
};

// Brotli decompression in blocks of 4,096 bytes into a buffer that starts at the stored
// size; nothing when the stream is corrupt or truncated.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored);

// The table key a request path resolves to, trying the fallbacks in order; nothing only
// when even "/index.html" is missing.
struct PageLookup {
    std::string key;
    std::string body;
    bool html = false;
};
std::optional<PageLookup> lookup_page(const EmbeddedPageTable& table, std::string_view request_path);

// Steps 1-4 of the lookup: the normalised table key for a request path.
std::string page_key(std::string_view request_path);

}  // namespace harrowdeck::fw
