// WHATWG URL Standard: basic URL parser (no base URL), host parsing (IDNA by UTS #46,
// IPv4, IPv6, opaque hosts), serializer, origin, and application/x-www-form-urlencoded parsing.
// The state machine follows the standard's states and steps; validation errors are not
// reported since nothing here consumes them.

#include "framework/url/url.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "framework/text/percent_decoding.h"
#include "framework/text/utf8.h"
#include "framework/url/unicode_support.h"
#include "framework/url/url_internal.h"

namespace harrowdeck::url {

namespace {

// Marks the end of input. It lies above the last Unicode code point, 0x10FFFF, and fails all the
// ASCII class tests below, so the parsers can test it like an ordinary character.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked the character with is_ascii_hex_digit; for other input the result
// is meaningless.
unsigned hex_value(char32_t c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// ---------------------------------------------------------------------------------------------
// Percent-encode sets

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

// Most of the sets are nested, so the function walks from the smallest to the largest, returning
// true when a character belongs to the current layer and false once the requested set is complete.
// For example '?' passes the query layer, is encoded for Path and the sets after it, but stays
// literal for Query. Fragment and SpecialQuery branch off with their own extra characters. '%' is
// added only in the last layer, so existing escapes in a path or query are kept and not encoded
// twice.
bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // C0 control percent-encode set
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        default:
            break;
    }
    // query percent-encode set
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
    if (set == EncodeSet::Query) return false;
    if (set == EncodeSet::SpecialQuery) return c == '\'';
    // path percent-encode set
    if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
    if (set == EncodeSet::Path) return false;
    // userinfo percent-encode set
    if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
        c == '|')
        return true;
    if (set == EncodeSet::Userinfo) return false;
    // component percent-encode set
    return (c >= '$' && c <= '&') || c == '+' || c == ',';
}

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// UTF-8 percent-encode one code point using `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
    // A character outside the set is between 0x20 and 0x7E, because in_encode_set claims
    // everything else first. The cast to char therefore loses nothing.
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    // Each UTF-8 byte gets its own escape: U+00E9 becomes the bytes C3 A9 and is written as
    // "%C3%A9".
    std::string bytes;
    fw::append_utf8(bytes, c);
    for (unsigned char b : bytes) append_percent_encoded_byte(out, b);
}

std::string percent_encode_string(std::u32string_view input, EncodeSet set) {
    std::string out;
    out.reserve(input.size());
    for (char32_t c : input) append_percent_encoded(out, c, set);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Hosts

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains are stricter than opaque hosts: the remaining C0 controls, '%' and DEL are refused too.
// A '%' here is one that survived percent-decoding.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

using Ipv6 = std::array<uint16_t, 8>;

// Takes the text between the brackets. The pieces are written from the left as they are read, and
// compress remembers the index just after "::". Once the input ends, the pieces read after that
// index are moved to the right end. Without "::" exactly eight pieces are required.
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
    Ipv6 address{};
    int piece_index = 0;
    int compress = -1;
    size_t pointer = 0;
    const size_t len = input.size();
    auto c = [&]() -> char32_t { return pointer < len ? input[pointer] : kEof; };

    // A leading colon is valid only as part of "::". It counts as one zero piece, so compress
    // becomes 1.
    if (c() == ':') {
        if (pointer + 1 >= len || input[pointer + 1] != ':') return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (c() != kEof) {
        // All eight pieces are filled but input remains. The check also keeps the writes to
        // address in bounds.
        if (piece_index == 8) return std::nullopt;
        if (c() == ':') {
            // A second "::" would make the number of omitted zeros ambiguous.
            if (compress != -1) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // At most four hex digits are read, so value fits in 16 bits. A fifth digit is neither ':'
        // nor the end and fails below.
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + hex_value(c());
            ++pointer;
            ++length;
        }
        // The digits just read turn out to be the first part of a dotted IPv4 tail, so the pointer
        // goes back and they are read again as decimal.
        if (c() == '.') {
            if (length == 0) return std::nullopt;
            pointer -= length;
            // The IPv4 tail fills two pieces, so it can start at index 6 at the latest.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c() != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(c())) return std::nullopt;
                while (is_ascii_digit(c())) {
                    const int number = static_cast<int>(c() - '0');
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A leading zero is refused here: "01" fails when the second digit
                        // arrives, while a lone "0" is fine.
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (c() == ':') {
            ++pointer;
            // A single colon at the end, as in "1:", promises a piece that does not follow.
            if (c() == kEof) return std::nullopt;
        } else if (c() != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For "1::2"
    // the loop above leaves 1, 0, 2 with compress 2 and piece_index 3, so one swap exchanges index
    // 7 with index 2 and gives 1, 0, 0, 0, 0, 0, 0, 2.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of more than one zero piece is compressed.
    int longest_index = -1;
    // Starting at 1 means that a single zero piece is never compressed. The comparisons with this
    // value are strict, so the first of two equally long runs wins.
    int longest_size = 1;
    int found_index = -1;
    int found_size = 0;
    for (int i = 0; i < 8; ++i) {
        if (address[i] != 0) {
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index = -1;
            found_size = 0;
        } else {
            if (found_index == -1) found_index = i;
            ++found_size;
        }
    }
    // A run that reaches the last piece has not been closed by a non-zero piece, so it is compared
    // here.
    const int compress = found_size > longest_size ? found_index : longest_index;

    static constexpr char kHex[] = "0123456789abcdef";
    std::string output = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // The piece before the run has already written its own colon, so one more completes
            // "::". At index 0 there is no such piece and both are needed. For example 1, 0, 0, 2,
            // 0, 0, 0, 3 becomes "[1:0:0:2::3]".
            output += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (v >> shift) & 0xF;
            // Skips leading zeros but always writes the last digit, so a zero piece outside the
            // compressed run appears as "0".
            if (digit != 0 || started || shift == 0) {
                output += kHex[digit];
                started = true;
            }
        }
        if (i != 7) output += ':';
    }
    output += ']';
    return output;
}

// IPv4 number parser: nullopt for failure. Values above 2^32 saturate (they fail later anyway).
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // The prefix selects the radix: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too
    // short for either prefix and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only the prefix was there, so "0x" counts as zero. An input that was empty from the start
    // has already failed above.
    if (input.empty()) return 0;
    uint64_t value = 0;
    constexpr uint64_t kSaturated = uint64_t{1} << 40;
    for (char ch : input) {
        const char32_t c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16) {
            if (!is_ascii_hex_digit(c)) return std::nullopt;
            digit = hex_value(c);
        } else {
            if (!is_ascii_digit(c)) return std::nullopt;
            digit = c - '0';
            if (digit >= radix) return std::nullopt;
        }
        // Digits are still validated after the value stops growing, so "99999999999999999999z" is
        // a failure and not a large number. The last step starts below 2^40 and multiplies by at
        // most 16, which cannot overflow 64 bits.
        if (value < kSaturated) value = value * radix + digit;
    }
    return value;
}

// Always returns at least one element, so callers may use back() directly. Empty parts are kept:
// "a..b" gives "a", "" and "b", and a trailing dot gives an empty last part. The views point into
// the input, which must outlive them.
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored. The test for
// digits alone comes first because "09" is not a valid octal number, yet a host ending in it must
// be sent to parse_ipv4 and refused instead of being kept as a name.
bool ends_in_a_number(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty()) parts.pop_back();
    if (parts.empty()) return false;
    const std::string_view last = parts.back();
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char ch) { return is_ascii_digit(ch); }))
        return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last part fills all the bytes that the earlier ones leave.
// "192.168.257" has three parts, so the last may use two bytes: 257 becomes 1.1 and the address is
// 192.168.1.1.
std::optional<uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last stands for exactly one byte.
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With n parts the last one has 5 - n bytes: one part must be below 2^32, four parts leave a
    // limit of 256. The sum below therefore fits in 32 bits.
    const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// Only the first argument is lower-cased, so the second must already be in lower case.
bool equals_ascii_ci(std::u32string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != static_cast<unsigned char>(b[i])) return false;
    return true;
}

// Whether some label starts with "xn--", in any case: its Punycode must be checked.
bool has_ace_label(std::u32string_view domain) {
    for (size_t start = 0; start <= domain.size();) {
        // When no dot is left, find returns npos and min turns it into the end of the domain. The
        // start then moves past the size and ends the loop.
        const size_t dot = std::min(domain.find('.', start), domain.size());
        if (dot - start >= 4 && equals_ascii_ci(domain.substr(start, 4), "xn--")) return true;
        start = dot + 1;
    }
    return false;
}

// The domain parser with beStrict false. ToASCII reduces to ASCII lower-casing only for an
// ASCII domain without a "xn--" label.
std::optional<std::string> parse_domain(std::u32string_view domain) {
    std::string result;
    const bool ascii =
        std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; });
    // The short path avoids the Unicode service, so plain ASCII hosts also parse on a platform
    // without a UTS #46 mapping.
    if (ascii && !has_ace_label(domain)) {
        result.reserve(domain.size());
        for (char32_t c : domain) result += static_cast<char>(ascii_lower(c));
    } else {
        auto converted = detail::uts46_to_ascii(detail::encode_utf8(domain));
        if (!converted) return std::nullopt;
        result = std::move(*converted);
    }
    if (result.empty()) return std::nullopt;
    // Checked on the result, not on the input, because the mapping may itself produce forbidden
    // characters. It also catches those that were percent-encoded: "a%2Fb" arrives here as "a/b"
    // and is refused.
    for (char ch : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
    return result;
}

// Used for schemes that are not special. The host is neither percent-decoded nor lower-cased nor
// read as IPv4; it is only checked and then escaped where it holds controls or non-ASCII
// characters. An empty input gives an empty host.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input)
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    return percent_encode_string(input, EncodeSet::C0Control);
}

// The host parser; returns the serialized host.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    // Brackets always mean IPv6, for opaque hosts too, so this test comes before the is_opaque
    // branch.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return std::nullopt;
    // Decoding comes before the domain parser so that an escaped spelling gives the same host:
    // "ex%61mple.com" becomes "example.com".
    const std::u32string domain =
        detail::decode_utf8(fw::percent_decode(detail::encode_utf8(input)));
    auto ascii_domain = parse_domain(domain);
    if (!ascii_domain) return std::nullopt;
    // Tested on the ASCII form, so digits that only become ASCII through the mapping are
    // recognized as well. Once the last label is numeric, a failed IPv4 parse fails the whole
    // host.
    if (ends_in_a_number(*ascii_domain)) {
        const auto ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4) return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

// ---------------------------------------------------------------------------------------------
// Path helpers

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The path state keeps percent escapes as written, so the escaped dot has to be recognized here,
// in either case.
bool is_single_dot_segment(std::u32string_view s) {
    return equals_ascii_ci(s, ".") || equals_ascii_ci(s, "%2e");
}
bool is_double_dot_segment(std::u32string_view s) {
    return equals_ascii_ci(s, "..") || equals_ascii_ci(s, ".%2e") ||
           equals_ascii_ci(s, "%2e.") || equals_ascii_ci(s, "%2e%2e");
}

// Narrows without conversion, so the input must be ASCII. The parser's buffers satisfy this: the
// scheme state admits only ASCII characters, and the path state stores text that is already
// percent-encoded.
std::string to_ascii_string(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out += static_cast<char>(c);
    return out;
}

}  // namespace

namespace detail {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

// A port equal to the scheme's default is not stored in the URL. There is no value for "file" or
// for schemes that are not special, so their explicit ports are kept.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The basic URL parser

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Holds the state machine and the small setters that prepare a Url for it. A fresh parse starts at
// SchemeStart and fills the Url while walking the input. The canonicalizers below instead take a
// dummy URL, clear or set one component through a setter, and call run with a state override so
// that only this component is parsed. On failure the Url may already be partly filled, so callers
// must discard it.
class Parser {
public:
    // Runs the basic URL parser on `input` with `url`. `url_given` is false for a fresh parse
    // (leading and trailing C0 controls and spaces are stripped then). Returns false for
    // failure; a state override's early return counts as success.
    static bool run(std::u32string input, Url& url, bool url_given,
                    std::optional<State> state_override);

    // Removes the last segment for "..", but keeps the drive letter of a file URL: with the path
    // "C:" alone, ".." changes nothing. An empty path stays empty.
    static void shorten_path(Url& url) {
        if (url.scheme_ == "file" && url.path_.size() == 1 &&
            is_normalized_windows_drive_letter(url.path_[0]))
            return;
        if (!url.path_.empty()) url.path_.pop_back();
    }

    // The flag decides which member holds the path: opaque_ when it is set, path_ otherwise. Both
    // are cleared so that no text of the former path remains.
    static Url& set_opaque_path(Url& url) {
        url.opaque_path_ = true;
        url.opaque_.clear();
        url.path_.clear();
        return url;
    }
    static void empty_path(Url& url) {
        url.opaque_path_ = false;
        url.opaque_.clear();
        url.path_.clear();
    }
    static void set_scheme(Url& url, std::string scheme) { url.scheme_ = std::move(scheme); }
    static void set_query(Url& url, std::optional<std::string> q) { url.query_ = std::move(q); }
    static void set_fragment(Url& url, std::optional<std::string> f) {
        url.fragment_ = std::move(f);
    }
    static void set_username(Url& url, std::u32string_view value) {
        url.username_ = percent_encode_string(value, EncodeSet::Userinfo);
    }
    static void set_password(Url& url, std::u32string_view value) {
        url.password_ = percent_encode_string(value, EncodeSet::Userinfo);
    }
};

bool Parser::run(std::u32string input, Url& url, bool url_given,
                 std::optional<State> state_override) {
    if (!url_given) {
        size_t begin = 0;
        size_t end = input.size();
        while (begin < end && input[begin] <= 0x20) ++begin;
        while (end > begin && input[end - 1] <= 0x20) --end;
        input = input.substr(begin, end - begin);
    }
    // Tabs and line breaks are dropped anywhere in the input, also under a state override. The
    // states below therefore never see them.
    input.erase(std::remove_if(input.begin(), input.end(),
                               [](char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }),
                input.end());

    const bool has_override = state_override.has_value();
    State state = has_override ? *state_override : State::SchemeStart;
    // Collects the current component and is shared by all states. A state that finishes its
    // component clears it, except where the drive letter of a file URL is handed on to the path
    // state.
    std::u32string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const ptrdiff_t length = static_cast<ptrdiff_t>(input.size());
    // Signed because states step back with --pointer to have the same character read again by the
    // next state. At the first character this gives -1, which the increment at the end of the loop
    // turns back into 0.
    ptrdiff_t pointer = 0;

    auto remaining_starts_with = [&](char32_t c) {
        return pointer + 1 < length && input[static_cast<size_t>(pointer + 1)] == c;
    };
    auto is_special = [&] { return is_special_scheme(url.scheme_); };
    auto includes_credentials = [&] { return !url.username_.empty() || !url.password_.empty(); };

    for (;;) {
        const char32_t c = pointer < length ? input[static_cast<size_t>(pointer)] : kEof;
        switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer += ascii_lower(c);
                    state = State::Scheme;
                } else if (!has_override) {
                    state = State::NoScheme;
                    --pointer;
                } else {
                    return false;
                }
                break;

            case State::Scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer += ascii_lower(c);
                } else if (c == ':') {
                    const std::string candidate = to_ascii_string(buffer);
                    if (has_override) {
                        // Under an override the scheme cannot change between special and not
                        // special, since hosts and paths are stored differently for the two. The
                        // early returns report success and leave the URL as it was.
                        if (is_special() && !is_special_scheme(candidate)) return true;
                        if (!is_special() && is_special_scheme(candidate)) return true;
                        // A file URL carries neither credentials nor a port, so a URL that has
                        // them keeps its old scheme.
                        if ((includes_credentials() || url.port_) && candidate == "file")
                            return true;
                        if (url.scheme_ == "file" && url.host_ && url.host_->empty())
                            return true;
                    }
                    url.scheme_ = candidate;
                    if (has_override) {
                        // A port that was explicit under the old scheme may be the default of the
                        // new one: with port 443, a change from http to https drops it.
                        if (url.port_ && url.port_ == default_port(url.scheme_))
                            url.port_.reset();
                        return true;
                    }
                    buffer.clear();
                    if (url.scheme_ == "file") {
                        state = State::File;
                    } else if (is_special()) {
                        // Without a base URL the special-relative state is never entered.
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        set_opaque_path(url);
                        state = State::OpaquePath;
                    }
                } else if (!has_override) {
                    buffer.clear();
                    state = State::NoScheme;
                    // No scheme was found, so reading restarts at the first character; the
                    // increment turns -1 into 0.
                    pointer = -1;
                } else {
                    return false;
                }
                break;

            case State::NoScheme:
                // There is no base URL: a relative reference cannot be resolved.
                return false;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts_with('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    // The slash before this character is already consumed, so "foo:/bar" enters
                    // the path state at 'b' and gets the single segment "bar".
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // An earlier '@' turned out to belong to the credentials, so it is put back in
                    // escaped form. In "user:pa@ss@host" the first '@' stores "user" and "pa", and
                    // the second appends "%40ss" to the password. The '%' stays as it is because
                    // the userinfo set does not contain it.
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t code_point : buffer) {
                        // Only the first colon separates the user name from the password; later
                        // ones are encoded as part of the password. The flag lives outside the
                        // loop since the credentials may arrive in several pieces.
                        if (code_point == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_percent_encoded(
                            password_token_seen ? url.password_ : url.username_, code_point,
                            EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (is_special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return false;
                    // The text after the last '@' was the host, so the pointer returns to its
                    // start. For "host" at the end of input it goes back 5, and the increment then
                    // lands on 'h'.
                    pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += c;
                }
                break;

            case State::Host:
            case State::Hostname:
                if (has_override && url.scheme_ == "file") {
                    --pointer;
                    state = State::FileHost;
                } else if (c == ':' && !inside_brackets) {
                    // A port needs a host in front of it, also for schemes that are not special.
                    if (buffer.empty()) return false;
                    if (has_override && *state_override == State::Hostname) return false;
                    auto host = parse_host(buffer, !is_special());
                    if (!host) return false;
                    url.host_ = std::move(host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (is_special() && c == '\\')) {
                    --pointer;
                    if (is_special() && buffer.empty()) return false;
                    // Under an override the host cannot be emptied while the URL still has
                    // credentials or a port.
                    if (has_override && buffer.empty() &&
                        (includes_credentials() || url.port_))
                        return false;
                    auto host = parse_host(buffer, !is_special());
                    if (!host) return false;
                    url.host_ = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                    if (has_override) return true;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer += c;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (is_special() && c == '\\') || has_override) {
                    if (!buffer.empty()) {
                        uint32_t port = 0;
                        for (char32_t d : buffer) {
                            port = port * 10 + (d - '0');
                            // Checked after each digit, so port stays small enough for 32 bits
                            // however many digits follow. Leading zeros are harmless: "0080" is
                            // 80.
                            if (port > 65535) return false;
                        }
                        if (default_port(url.scheme_) == static_cast<uint16_t>(port)) {
                            url.port_.reset();
                        } else {
                            url.port_ = static_cast<uint16_t>(port);
                        }
                        buffer.clear();
                        if (has_override) return true;
                    }
                    // With an override the state must have read at least one digit; otherwise
                    // there is no port to set.
                    if (has_override) return false;
                    state = State::PathStart;
                    --pointer;
                } else {
                    return false;
                }
                break;

            case State::File:
                url.scheme_ = "file";
                // A file URL has an empty host instead of none, which is why it is written with
                // "//" even when the input was "file:/x".
                url.host_ = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (!has_override && is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer for the path state.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host_ = std::string();
                        if (has_override) return true;
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, !is_special());
                        if (!host) return false;
                        // For files "localhost" means the same as no host name, so both spellings
                        // give the same URL.
                        if (*host == "localhost") host->clear();
                        url.host_ = std::move(host);
                        if (has_override) return true;
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::PathStart:
                if (is_special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (!has_override && c == '?') {
                    url.query_ = std::string();
                    state = State::Query;
                } else if (!has_override && c == '#') {
                    url.fragment_ = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                } else if (has_override && !url.host_) {
                    url.path_.emplace_back();
                }
                break;

            case State::Path:
                if (c == kEof || c == '/' || (is_special() && c == '\\') ||
                    (!has_override && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (is_special() && c == '\\');
                    // A segment is complete. If ".." or "." ends the path without a slash, an
                    // empty segment is added to keep the trailing slash: "/a/b/.." removes "b" and
                    // yields "/a/", whereas "/a/b/../c" yields "/a/c".
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path_.emplace_back();
                    } else if (is_single_dot_segment(buffer) && !slash) {
                        url.path_.emplace_back();
                    } else if (!is_single_dot_segment(buffer)) {
                        // Only the first segment of a file path can be a drive letter, and it is
                        // stored with ':' so that shorten_path recognizes it.
                        if (url.scheme_ == "file" && url.path_.empty() &&
                            is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path_.push_back(to_ascii_string(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query_ = std::string();
                        state = State::Query;
                    }
                    if (c == '#') {
                        url.fragment_ = std::string();
                        state = State::Fragment;
                    }
                } else {
                    std::string encoded;
                    // Encoding before buffering keeps the segment ASCII. The dot tests then see
                    // "%2e" as it was written, and '?' or '#' under an override are escaped
                    // instead of ending the path.
                    append_percent_encoded(encoded, c, EncodeSet::Path);
                    for (char ch : encoded) buffer += static_cast<char32_t>(ch);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url.query_ = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment_ = std::string();
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A space directly before the query or fragment is escaped, because it would
                    // become a trailing space that a later parse strips if those parts were
                    // removed. Other spaces stay literal: "data:a b #c" has the path "a b%20".
                    if (remaining_starts_with('?') || remaining_starts_with('#')) {
                        url.opaque_ += "%20";
                    } else {
                        url.opaque_ += ' ';
                    }
                } else if (c != kEof) {
                    append_percent_encoded(url.opaque_, c, EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if ((!has_override && c == '#') || c == kEof) {
                    // The special set also escapes the apostrophe. The whole query is collected
                    // first and encoded here in one pass.
                    const EncodeSet set = is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
                    std::string& query = *(url.query_ ? &*url.query_ : &url.query_.emplace());
                    // Percent-encode after encoding with UTF-8.
                    for (char32_t code_point : buffer) append_percent_encoded(query, code_point, set);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment_ = std::string();
                        state = State::Fragment;
                    }
                } else if (c != kEof) {
                    buffer += c;
                }
                break;

            case State::Fragment:
                if (c != kEof) {
                    std::string& fragment =
                        *(url.fragment_ ? &*url.fragment_ : &url.fragment_.emplace());
                    append_percent_encoded(fragment, c, EncodeSet::Fragment);
                }
                break;
        }
        // The end of input is handled by one more pass with kEof, so every state can finish its
        // component. A state that stepped back at the end leaves pointer below length and
        // therefore gets kEof again in the next state.
        if (pointer >= length) break;
        ++pointer;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Canonicalizers of the URL pattern compiler (each on a dummy URL)

namespace {

Url dummy_url() {
    Url url;
    Parser::run(U"https://dummy.invalid/", url, false, std::nullopt);
    return url;
}

}  // namespace

// Runs a complete parse with the value in scheme position, so invalid characters fail and letters
// are lower-cased: "HTTP" gives "http". An empty value stays empty, as in the other
// canonicalizers, and does not reach the parser.
std::optional<std::string> canonicalize_protocol(std::u32string_view value) {
    if (value.empty()) return std::string();
    Url url;
    std::u32string input(value);
    input += U"://dummy.invalid/";
    if (!Parser::run(std::move(input), url, false, std::nullopt)) return std::nullopt;
    return url.scheme();
}

std::string canonicalize_username(std::u32string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    Parser::set_username(url, value);
    return url.username();
}

std::string canonicalize_password(std::u32string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    Parser::set_password(url, value);
    return url.password();
}

// The dummy URL has a special scheme, so the value goes through the domain parser and not the
// opaque host parser. The Hostname override also refuses a port after the host.
std::optional<std::string> canonicalize_hostname(std::u32string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    if (!Parser::run(std::u32string(value), url, true, State::Hostname)) return std::nullopt;
    return url.hostname();
}

// Checks only the characters and lower-cases them; the text need not be a complete address, so
// "[::" passes. The result is not compressed or reordered as serialize_ipv6 would do.
std::optional<std::string> canonicalize_ipv6_hostname(std::u32string_view value) {
    std::string result;
    for (char32_t c : value) {
        if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') return std::nullopt;
        result += static_cast<char>(ascii_lower(c));
    }
    return result;
}

std::optional<std::string> canonicalize_port(std::u32string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    // Without a scheme there is no default port, so "443" is returned as "443" and not dropped
    // because the dummy URL uses https.
    Parser::set_scheme(url, std::string());
    if (!Parser::run(std::u32string(value), url, true, State::Port)) return std::nullopt;
    return url.port() ? std::to_string(*url.port()) : std::string();
}

std::string canonicalize_pathname(std::u32string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    // The "-" joins the first segment so that it is not taken for a dot segment: "./a" is parsed
    // as "/-./a", and removing two characters gives "./a" again.
    std::u32string modified = leading_slash ? U"" : U"/-";
    modified += value;
    Url url = dummy_url();
    Parser::empty_path(url);
    Parser::run(std::move(modified), url, true, State::PathStart);
    std::string result = url.pathname();
    if (!leading_slash) result.erase(0, std::min<size_t>(2, result.size()));
    return result;
}

std::optional<std::string> canonicalize_opaque_pathname(std::u32string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    Parser::set_opaque_path(url);
    if (!Parser::run(std::u32string(value), url, true, State::OpaquePath)) return std::nullopt;
    return url.pathname();
}

std::string canonicalize_search(std::u32string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    // The query must exist and be empty before the run, since the parser appends to whatever is
    // stored. With the override a '#' is part of the query and is encoded as "%23".
    Parser::set_query(url, std::string());
    Parser::run(std::u32string(value), url, true, State::Query);
    return url.query().value_or(std::string());
}

std::string canonicalize_hash(std::u32string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    Parser::set_fragment(url, std::string());
    Parser::run(std::u32string(value), url, true, State::Fragment);
    return url.fragment().value_or(std::string());
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Url

bool Url::is_special() const { return detail::is_special_scheme(scheme_); }

// Each segment is preceded by a slash, so a path with one empty segment gives "/" and a path
// without segments gives an empty string. An opaque path is returned as stored.
std::string Url::pathname() const {
    if (opaque_path_) return opaque_;
    std::string output;
    for (const std::string& segment : path_) {
        output += '/';
        output += segment;
    }
    return output;
}

std::string Url::href() const {
    std::string output = scheme_;
    output += ':';
    if (host_) {
        output += "//";
        // The '@' appears if either part is set, and the colon only with a password: an empty user
        // name with the password "x" is written as ":x@".
        if (!username_.empty() || !password_.empty()) {
            output += username_;
            if (!password_.empty()) {
                output += ':';
                output += password_;
            }
            output += '@';
        }
        output += *host_;
        if (port_) {
            output += ':';
            output += std::to_string(*port_);
        }
    }
    // Without a host, a path whose first segment is empty would start with "//" and be parsed as
    // an authority. The "/." prevents this: the segments "", "p" are written as "/.//p", which
    // parses back to the same path.
    if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty()) output += "/.";
    output += pathname();
    if (query_) {
        output += '?';
        output += *query_;
    }
    if (fragment_) {
        output += '#';
        output += *fragment_;
    }
    return output;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        const auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
        return "null";
    }
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
        scheme_ == "wss") {
        std::string output = scheme_ + "://" + host_.value_or(std::string());
        if (port_) output += ':' + std::to_string(*port_);
        return output;
    }
    return "null";
}

std::optional<Url> parse(std::string_view input) {
    Url url;
    // The parser works on code points, so the UTF-8 input is decoded first. A partly filled Url is
    // discarded on failure.
    if (!detail::Parser::run(detail::decode_utf8(input), url, false, std::nullopt))
        return std::nullopt;
    return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> output;
    // '+' is replaced before percent-decoding, so an escaped plus survives: "a+b%2Bc" becomes "a
    // b+c". UTF-8 is repaired last, because decoding can produce invalid byte sequences.
    auto decode = [](std::string_view bytes) {
        std::string plus_replaced(bytes);
        std::replace(plus_replaced.begin(), plus_replaced.end(), '+', ' ');
        return fw::to_valid_utf8(fw::percent_decode(plus_replaced));
    };
    size_t start = 0;
    // The bound is inclusive, but an empty rest is skipped below. After the last piece start is
    // size + 1, which ends the loop. Order and duplicate names are kept.
    while (start <= input.size()) {
        size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view bytes = input.substr(start, end - start);
        start = end + 1;
        if (bytes.empty()) continue;
        // Only the first '=' separates: "a=b=c" gives "a" and "b=c". A piece without one becomes a
        // name with an empty value.
        const size_t equals = bytes.find('=');
        if (equals == std::string_view::npos) {
            output.emplace_back(decode(bytes), std::string());
        } else {
            output.emplace_back(decode(bytes.substr(0, equals)), decode(bytes.substr(equals + 1)));
        }
    }
    return output;
}

}  // namespace harrowdeck::url
