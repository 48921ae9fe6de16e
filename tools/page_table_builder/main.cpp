// Builds the embedded page table from the page folder: tags the files of assets/ with an
// eight-character content tag and rewrites the references to them, compresses every file
// with Brotli (22-bit window), computes the script hashes in path order and writes a C++
// source file with the table.
//
// usage: page_table_builder <page folder> <output .cpp> [--list <output manifest>]

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string path;  // "/assets/overlay.js"
    std::string content;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "page_table_builder: " << message << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha256(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string base64(const std::string& bytes, int variant) {
    std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), variant));
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    return out.data();
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_text(const std::string& path) {
    return ends_with(path, ".html") || ends_with(path, ".js") || ends_with(path, ".css");
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Replaces references to `from` (a file name, preceded by "/") with `to`.
std::string rewrite(std::string text, const std::string& from, const std::string& to) {
    std::string needle = "/" + from;
    std::size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        std::size_t end = pos + needle.size();
        char next = end < text.size() ? text[end] : '\0';
        bool boundary = next == '"' || next == '\'' || next == ')' || next == '?' || next == '#' || next == '`' ||
                        next == '\0' || next == ' ';
        if (boundary) {
            text.replace(pos + 1, from.size(), to);
            pos += 1 + to.size();
        } else {
            pos = end;
        }
    }
    return text;
}

bool references(const std::string& text, const std::string& name) {
    return rewrite(text, name, name + "\x01") != text;
}

// The lower-case HTML text has an inline script or style: the policy would refuse it.
void check_no_inline_code(const File& f) {
    std::string lower = f.content;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t pos = 0;
    while ((pos = lower.find("<script", pos)) != std::string::npos) {
        std::size_t close = lower.find('>', pos);
        std::size_t end = lower.find("</script>", close);
        std::string tag = lower.substr(pos, close - pos);
        if (tag.find(" src=") == std::string::npos) fail(f.path + ": inline script");
        if (end != std::string::npos && lower.find_first_not_of(" \t\r\n", close + 1) != end)
            fail(f.path + ": script element with content");
        pos = close;
    }
    if (lower.find("<style") != std::string::npos) fail(f.path + ": inline style element");
    if (lower.find(" style=") != std::string::npos) fail(f.path + ": inline style attribute");
    for (const char* handler : {" onclick=", " onload=", " onerror=", " oninput=", " onchange=", " onsubmit="})
        if (lower.find(handler) != std::string::npos) fail(f.path + ": inline event handler");
}

std::string compress(const std::string& data) {
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()))
        fail("brotli compression failed");
    return std::string(reinterpret_cast<char*>(out.data()), size);
}

std::string c_string_literal(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The page folder's files, each under its path from the folder ("/assets/overlay.js").
std::vector<File> read_page_folder(const fs::path& root) {
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = fs::relative(entry.path(), root).generic_string();
        files.push_back({"/" + rel, read_file(entry.path())});
    }
    return files;
}

bool is_asset(const File& f) { return f.path.rfind("/assets/", 0) == 0; }

// Whether `f` refers to another asset that is still waiting for its tag.
bool waits_for_others(const File& f, const std::set<std::string>& pending) {
    if (!is_text(f.path)) return false;
    for (const auto& other : pending)
        if (other != f.path && references(f.content, file_name(other))) return true;
    return false;
}

// Rewrites the references of `f` to tagged assets, then tags `f` itself by its content:
// "name-<tag>.ext" under /assets/.
void tag_asset(File& f, std::map<std::string, std::string>& renamed) {
    if (is_text(f.path))
        for (const auto& [from, to] : renamed) f.content = rewrite(f.content, from, to);
    std::string name = file_name(f.path);
    std::size_t dot = name.rfind('.');
    std::string tag = base64(sha256(f.content), sodium_base64_VARIANT_URLSAFE_NO_PADDING).substr(0, 8);
    std::string tagged = name.substr(0, dot) + "-" + tag + name.substr(dot);
    renamed[name] = tagged;
    f.path = "/assets/" + tagged;
}

// Tags the assets in dependency order: a file's tag is taken after its own references were
// rewritten, so a changed import changes the importer's tag too. Answers old name -> tagged
// name.
std::map<std::string, std::string> tag_assets(std::vector<File>& files) {
    std::map<std::string, std::string> renamed;
    std::set<std::string> pending;
    for (const auto& f : files)
        if (is_asset(f)) pending.insert(f.path);
    while (!pending.empty()) {
        bool progress = false;
        for (auto it = pending.begin(); it != pending.end();) {
            File& f = *std::find_if(files.begin(), files.end(), [&](const File& x) { return x.path == *it; });
            if (waits_for_others(f, pending)) {
                ++it;
                continue;
            }
            tag_asset(f, renamed);
            it = pending.erase(it);
            progress = true;
        }
        if (!progress) fail("assets reference each other in a cycle");
    }
    return renamed;
}

// The other files refer to the tagged names; their HTML holds no inline code.
void rewrite_pages(std::vector<File>& files, const std::map<std::string, std::string>& renamed) {
    for (auto& f : files) {
        if (is_asset(f)) continue;
        for (const auto& [from, to] : renamed) f.content = rewrite(f.content, from, to);
        if (ends_with(f.path, ".html")) check_no_inline_code(f);
    }
}

// The generated source and the manifest (path, stored bytes, plain bytes a line) of `files`,
// sorted by path.
struct Table {
    std::string source;
    std::string list;
};

// The compressed entries as byte arrays kEntry<i>; adds each file to the manifest.
void write_entries(std::ostringstream& out, std::ostringstream& list, const std::vector<File>& files,
                   std::size_t& stored_total, std::size_t& plain_total) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string stored = compress(files[i].content);
        stored_total += stored.size();
        plain_total += files[i].content.size();
        list << files[i].path << "\t" << stored.size() << "\t" << files[i].content.size() << "\n";
        out << "const std::uint8_t kEntry" << i << "[] = {";
        for (std::size_t k = 0; k < stored.size(); ++k) {
            if (k % 24 == 0) out << "\n    ";
            out << static_cast<unsigned>(static_cast<unsigned char>(stored[k])) << ",";
        }
        out << "\n};\n";
    }
}

// The function that builds the table: entries, the scripts' hashes in path order, the pages.
void write_table_function(std::ostringstream& out, const std::vector<File>& files) {
    out << "fw::EmbeddedPageTable compiled_page_table() {\n"
        << "    std::vector<fw::StoredPage> entries{\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << "        {" << c_string_literal(files[i].path) << ", kEntry" << i << "},\n";
    out << "    };\n    std::vector<fw::CspHash> script_hashes{\n";
    for (const auto& f : files)
        if (ends_with(f.path, ".js"))
            out << "        {fw::HashKind::Script, \"'sha256-"
                << base64(sha256(f.content), sodium_base64_VARIANT_ORIGINAL) << "'\"},\n";
    out << "    };\n    std::map<std::string, std::vector<fw::CspHash>, std::less<>> page_hashes{\n";
    for (const auto& f : files)
        if (ends_with(f.path, ".html")) out << "        {" << c_string_literal(f.path) << ", {}},\n";
    out << "    };\n"
        << "    return fw::EmbeddedPageTable(std::move(entries), std::move(script_hashes), std::move(page_hashes));\n"
        << "}\n";
}

Table table_of(std::vector<File> files) {
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    std::ostringstream out;
    out << "// Generated by page_table_builder from the page folder. Do not edit.\n"
        << "#include \"config/page_table.h\"\n\n"
        << "namespace harrowdeck::pages {\nnamespace {\n";
    std::size_t stored_total = 0, plain_total = 0;
    std::ostringstream list;
    write_entries(out, list, files, stored_total, plain_total);
    out << "}  // namespace\n\n"
        << "// " << files.size() << " entries, " << stored_total << " stored bytes for " << plain_total
        << " bytes of content.\n";
    write_table_function(out, files);
    out << "\n}  // namespace harrowdeck::pages\n";
    return Table{out.str(), list.str()};
}

// Leaves an unchanged output alone so the build does not recompile it.
void write_if_changed(const fs::path& path, const std::string& text) {
    if (fs::exists(path) && read_file(path) == text) return;
    std::ofstream o(path, std::ios::binary);
    o << text;
    if (!o) fail("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--list"))
        fail("usage: page_table_builder <page folder> <output .cpp> [--list <manifest>]");
    if (sodium_init() < 0) fail("libsodium could not be initialised");

    std::vector<File> files = read_page_folder(argv[1]);
    const auto renamed = tag_assets(files);
    rewrite_pages(files, renamed);
    const Table table = table_of(std::move(files));

    write_if_changed(argv[2], table.source);
    if (argc == 5) {
        std::ofstream o(argv[4], std::ios::binary);
        o << table.list;
    }
    return 0;
}
