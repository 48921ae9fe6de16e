/*
 * Parses version text into a SemVer, formats it back and ranks two versions. parse_semver peels
 * the text from its tail: build metadata first, then the pre-release, and what is left must be
 * three dotted numbers. compare splits pre-releases with the same split_dots and parse_number, so
 * both sides agree on what counts as a number.
 */
#include "framework/core/semver.h"

#include <charconv>
#include <vector>

#include "framework/text/utf8.h"

namespace harrowdeck::fw {
namespace {

// Takes plain digits without a leading zero: "0" passes, "01" and "" fail. A number beyond 64 bits
// fails too, because from_chars then reports an error.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_rules) {
    if (s.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        bool all_digits = true;
        for (char c : id) {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum) return false;
            if (c < '0' || c > '9') all_digits = false;
        }
        // Applies to pre-releases only: "rc.01" is refused, while "rc.0" and "rc.0a" pass. Build
        // metadata may hold "01".
        if (numeric_rules && all_digits && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

int SemVer::compare(const SemVer& o) const {
    if (major != o.major) return major < o.major ? -1 : 1;
    if (minor != o.minor) return minor < o.minor ? -1 : 1;
    if (patch != o.patch) return patch < o.patch ? -1 : 1;
    // With equal numbers, a version without a pre-release ranks higher: 1.0.0 comes after
    // 1.0.0-rc.1. Two without one are equal.
    if (pre.empty() || o.pre.empty()) return pre.empty() == o.pre.empty() ? 0 : (pre.empty() ? 1 : -1);
    auto a = split_dots(pre), b = split_dots(o.pre);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        std::uint64_t na = 0, nb = 0;
        bool da = parse_number(a[i], na), db = parse_number(b[i], nb);
        if (da && db) {
            if (na != nb) return na < nb ? -1 : 1;
        } else if (da != db) {
            // A numeric identifier ranks below a textual one, so 1.0.0-1 comes before 1.0.0-alpha.
            return da ? -1 : 1;
        } else if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    // All shared identifiers matched, so the longer list wins: alpha comes before alpha.1.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The '+' must be cut off before looking for '-', since build metadata may contain hyphens:
    // "1.0.0+a-b" has build "a-b" and no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false))
            return make_error("invalid build metadata in version \"" + excerpt(text) + "\"");
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true))
            return make_error("invalid pre-release in version \"" + excerpt(text) + "\"");
        core = core.substr(0, dash);
    }
    // Empty pieces are kept, so "1..2" yields three parts and fails in parse_number, while "1.2"
    // fails on the count.
    auto parts = split_dots(core);
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    if (parts.size() != 3) return make_error("invalid version \"" + excerpt(text) + "\"");
    for (int i = 0; i < 3; ++i) {
        if (!parse_number(parts[i], *fields[i])) return make_error("invalid version \"" + excerpt(text) + "\"");
    }
    return v;
}

}  // namespace harrowdeck::fw
