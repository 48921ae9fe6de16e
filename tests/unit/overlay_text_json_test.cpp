// Text rules, number and string writing, the argument parse and single-value reading
// shared by the overlay records.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lib/overlays/json_reading.h"
#include "lib/overlays/text.h"
#include "shared/characters.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays {
namespace {

using shared::append_json_string;
using shared::character_count;
using shared::format_json_number;
using shared::JsonWriter;

// Reserves the full size once, so the megabyte inputs below are built without regrowing the
// buffer. Zero times yields an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// The limit is in characters, while std::string sizes are in bytes. The name is printed when a
// case fails, since many inputs are invisible white space.
struct SanitizeCase {
    const char* name;
    std::string input;
    std::size_t limit;
    std::string fallback;
    std::string expected;
};

TEST(SanitizeText, TrimsCutsAndFallsBack) {
    // The order is trim, then cut, then fall back if nothing is left. For "  Alpha  Bravo  " with
    // limit 7, trimming gives "Alpha  Bravo" and the first seven characters are "Alpha  ". The
    // result is not trimmed again, so it may end in blanks.
    const SanitizeCase cases[] = {
        {"blank kept inside the cut", "  Alpha  Bravo  ", 7, "X", "Alpha  "},
        {"limit 0 yields the fallback", "  Alpha  Bravo  ", 0, "X", "X"},
        {"fallback is not trimmed or cut", "", 1, "  long fallback ", "  long fallback "},
        {"empty fallback", " \t ", 5, "", ""},
        {"ascii white space", " \t\n\v\f\r", 10, "F", "F"},
        {"every non-ascii White_Space character",
         "\u0085\u00A0\u1680\u2000\u2001\u2005\u200A\u2028\u2029\u202F\u205F\u3000", 10, "F", "F"},
        {"zero-width space is not white space", "\u200B", 10, "F", "\u200B"},
        {"byte-order mark is not white space", " \uFEFF ", 10, "F", "\uFEFF"},
        {"neighbours of white space are kept",
         "\u00A1\u1681\u200B\u2010\u2027\u202A\u2030\u205E\u2060\u3001\u180E", 20, "F",
         "\u00A1\u1681\u200B\u2010\u2027\u202A\u2030\u205E\u2060\u3001\u180E"},
        {"counts characters, not bytes", "\u00C4\u00F6\u00FC", 2, "F", "\u00C4\u00F6"},
        {"four-byte characters", "\U0001F600\U0001F600\U0001F600", 2, "F", "\U0001F600\U0001F600"},
        {"trim happens before the cut", "\u3000\u3000abc\u3000", 3, "F", "abc"},
        {"mixed white space at both ends", "\u2029 \u00A0x y\u205F\n", 10, "F", "x y"},
        {"shorter than the limit", "abc", 100, "F", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_text(c.input, c.limit, c.fallback), c.expected) << c.name;
    }
}

TEST(SanitizeText, MalformedBytesCountAsOneCharacterEach) {
    // A lone continuation byte and a truncated sequence: never split further.
    EXPECT_EQ(sanitize_text("\x80\xE2\x82z", 2, "F"), "\x80\xE2");
    // The four are 0x80, 0xE2, 0x82 and "z": the truncated sequence counts as two characters, not
    // one. The limit of 2 above therefore ends between its bytes.
    EXPECT_EQ(character_count("\x80\xE2\x82z"), 4u);
    EXPECT_EQ(character_count("\xED\xA0\x80"), 3u);  // an encoded surrogate is not a character
    EXPECT_EQ(character_count("\xF4\x90\x80\x80"), 4u);  // beyond U+10FFFF
    // The well-formed counterpart, U+1F600: four bytes, one character.
    EXPECT_EQ(character_count("\xF0\x9F\x98\x80"), 1u);
}

TEST(SanitizeText, MegabyteTextsStayLinear) {
    // Each piece is two characters in four bytes, so this is 4 MiB of pure white space. No time is
    // measured; work that grew with the square of the length would show as a test that hardly
    // ends.
    const std::string blanks = repeat("\u3000 ", 1 << 20);
    EXPECT_EQ(sanitize_text(blanks, 500, "F"), "F");
    const std::string text = blanks + repeat("\u00E4", 1 << 20) + blanks;
    EXPECT_EQ(sanitize_text(text, 3, "F"), "\u00E4\u00E4\u00E4");
    // The largest possible limit must mean "no cut" and must not overflow in any arithmetic on it.
    // size() counts bytes: 1 << 20 characters of two bytes each make 2u << 20.
    EXPECT_EQ(sanitize_text(text, std::numeric_limits<std::size_t>::max(), "F").size(), 2u << 20);
    EXPECT_EQ(wrapped_line_count(repeat("\n", 1 << 20), 34), 1u << 20);
    // The text fills exactly 1 << 16 lines of 34, and the exact fit must not add an empty one.
    EXPECT_EQ(wrapped_line_count(repeat("a", 34u << 16), 34), 1u << 16);
}

struct LineCase {
    std::string text;
    std::uint64_t per_line;
    std::uint64_t expected;
};

TEST(WrappedLineCount, CountsDisplayLines) {
    // A line feed ends a line, and one at the very end opens no further line. Each line takes its
    // character count divided by per_line, rounded up, but at least 1. So 69 characters at 34 give
    // 3, and "a\r\r\nb" at 1 gives 2 for "a\r" plus 1 for "b".
    const LineCase cases[] = {
        {"", 34, 1},
        {"\n", 34, 1},
        {"\n\n", 34, 2},
        {"a\n", 34, 1},
        {"a\n\na", 34, 3},
        {"a\r\na", 34, 2},
        {"a\ra", 1, 3},        // a lone carriage return is a character
        {"ab\r", 1, 3},        // also at the very end
        {"a\r\r\nb", 1, 3},    // only the one right before the line feed belongs to the break
        {"\r\n", 34, 1},
        {"\r\n\r\n", 34, 2},
        {std::string(34, 'x'), 34, 1},
        {std::string(35, 'x'), 34, 2},
        {std::string(69, 'x'), 34, 3},
        {repeat("\u00E4", 35), 34, 2},
        {repeat("\u00E4", 34), 34, 1},
        {"abc", 0, 3},  // 0 per line is taken as 1
    };
    for (const auto& c : cases) {
        // PrintToString escapes control characters, so a failing "\r\n" can be read in the output.
        EXPECT_EQ(wrapped_line_count(c.text, c.per_line), c.expected) << testing::PrintToString(c.text);
    }
}

TEST(JsonNumber, ShortestRoundTripText) {
    // The literal 9007199254740993 is 2^53 + 1, which a double can't hold, so it is already ...992
    // before formatting. The exponent form appears where it is shorter: "1e+20" against 21 digits.
    // JSON has no infinity or NaN, hence null.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},
        {0.1, "0.1"},
        {-0.0, "-0"},
        {1e21, "1e+21"},
        {1e20, "1e+20"},
        {123456789.0, "123456789"},
        {9007199254740993.0, "9007199254740992"},
        {0.30000000000000004, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_json_number(value), text) << value;
    for (double value : {352.03999999999996, 1.0 / 3.0, 2.5e-8, 18446744073709551615.0, -123.456}) {
        const std::string text = format_json_number(value);
        const double back = std::strtod(text.c_str(), nullptr);
        // Comparing the bytes is stricter than ==, which would accept 0.0 for -0.0. One differing
        // last bit fails.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

TEST(JsonString, StandardEscaping) {
    std::string out;
    // The explicit length 16 is needed because the literal holds a NUL; without it the string
    // would stop there and lose the "z".
    append_json_string(out, std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\0z", 16));
    // 0x7f and "/" are expected unescaped. The 0x7f sits in an ordinary literal because a raw one
    // would hold the four characters of "\x7f" instead of the byte.
    EXPECT_EQ(out, R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)" "\x7f" R"(\u0000z")");
    // The function appends, so the earlier result must be cleared first.
    out.clear();
    append_json_string(out, "\u00E4\u2028\U0001F600");
    EXPECT_EQ(out, "\"\u00E4\u2028\U0001F600\"");
    out.clear();
    // 0xC3 announces a second byte, but "(" can't be one. Only 0xC3 is replaced and "(" survives.
    append_json_string(out, "a\xC3(\xFF");  // malformed bytes become U+FFFD
    EXPECT_EQ(out, "\"a\uFFFD(\uFFFD\"");
}

TEST(JsonWriter, CommasAcrossNesting) {
    JsonWriter w;
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so it must be written
    // from the unsigned value. It also needs a comma after a container that has just closed.
    w.unsigned_integer(18446744073709551615u);
    w.end_array();
    w.key("b");
    // An absent value still writes its key, with null. Below, a present false must stay distinct
    // from that.
    w.optional_number(std::nullopt);
    w.key("c");
    w.optional_boolean(false);
    w.end_object();
    EXPECT_EQ(w.take(), R"({"a":[{},[],18446744073709551615],"b":null,"c":false})");
}

TEST(ParseJsonText, KeepsHowNumbersWereWritten) {
    auto parsed = parse_json_text(R"({"a":-0,"b":[0,-0,-5,1.0,1e2,18446744073709551616],"b":7, "z" : "x"})");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const auto& v = *parsed;
    // An integer can't hold a negative zero, so -0 is kept as floating point to save its sign.
    EXPECT_TRUE(v["a"].is_number_float());
    EXPECT_TRUE(std::signbit(v["a"].get<double>()));
    // The 7 replaces the whole earlier array, which is why the array is parsed again on its own
    // below.
    EXPECT_EQ(v["b"], 7);  // a repeated key keeps its last value
    auto array = parse_json_text("[0,-0,-5,1.0,1e2,18446744073709551616]");
    ASSERT_TRUE(array.ok());
    EXPECT_TRUE((*array)[0].is_number_unsigned());
    EXPECT_TRUE((*array)[1].is_number_float());
    // is_number_integer() is also true for unsigned values, so the second check is what proves -5
    // is stored as signed.
    EXPECT_TRUE((*array)[2].is_number_integer() && !(*array)[2].is_number_unsigned());
    EXPECT_TRUE((*array)[3].is_number_float());
    EXPECT_TRUE((*array)[4].is_number_float());
    // 18446744073709551616 is 2^64, one above the unsigned range, so it becomes floating point
    // instead of wrapping or failing.
    EXPECT_TRUE((*array)[5].is_number_float());
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "1e400", "\"\\ud800\"", "\"\xff\"", "nul"}) {
        EXPECT_FALSE(parse_json_text(bad).ok()) << bad;
    }
}

TEST(ParseJsonText, ManyNestedValuesAndDeepNesting) {
    // Each closed container must not make the parse look at its siblings again.
    std::string many = "[" + repeat("{\"a\":[-0]},", 200000) + "{}]";
    auto parsed = parse_json_text(many);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // 200000 repeated objects plus the closing "{}", which is there because JSON allows no comma
    // before the bracket.
    EXPECT_EQ(parsed->size(), 200001u);
    EXPECT_TRUE(std::signbit((*parsed)[199999]["a"][0].get<double>()));
    // A parser that called itself once per bracket could run out of stack at this depth.
    auto deep = parse_json_text(repeat("[", 100000) + repeat("]", 100000));
    ASSERT_TRUE(deep.ok()) << deep.error();
}

TEST(ReadJsonU8, IntegersFrom0To255Only) {
    struct Case {
        const char* text;
        std::optional<int> value;
        const char* error;
    };
    // Messages show the parsed value, not its spelling: 1.6e1 is reported as `16.0`. A
    // whole-numbered float is still refused, and -0 counts as one because the parse keeps it
    // floating.
    const Case cases[] = {
        {"0", 0, ""},
        {"255", 255, ""},
        {"16", 16, ""},
        {"256", std::nullopt, "invalid value: integer `256`, expected u8"},
        {"-1", std::nullopt, "invalid value: integer `-1`, expected u8"},
        {"-0", std::nullopt, "invalid type: floating point `-0.0`, expected u8"},
        {"16.5", std::nullopt, "invalid type: floating point `16.5`, expected u8"},
        {"16.0", std::nullopt, "invalid type: floating point `16.0`, expected u8"},
        {"1.6e1", std::nullopt, "invalid type: floating point `16.0`, expected u8"},
        {"\"16\"", std::nullopt, "invalid type: string \"16\", expected u8"},
        {"null", std::nullopt, "invalid type: null, expected u8"},
        {"true", std::nullopt, "invalid type: boolean `true`, expected u8"},
        {"[16]", std::nullopt, "invalid type: sequence, expected u8"},
        {"{}", std::nullopt, "invalid type: map, expected u8"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_text(c.text);
        // Each text is valid JSON, so a refusal must come from read_json_u8 and not from the
        // parse.
        ASSERT_TRUE(parsed.ok()) << c.text;
        auto read = read_json_u8(*parsed);
        // Tests whether a value is present, so the expected 0 of the first case also takes this
        // branch.
        if (c.value) {
            ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
            EXPECT_EQ(*read, *c.value);
        } else {
            ASSERT_FALSE(read.ok()) << c.text;
            EXPECT_EQ(read.error(), c.error);
        }
    }
    // Trees built in code hold small literals as signed integers.
    EXPECT_EQ(*read_json_u8(nlohmann::json(16)), 16);
    // A negative signed integer must be refused, not wrapped into 0 to 255.
    EXPECT_FALSE(read_json_u8(nlohmann::json(-3)).ok());
}

TEST(ReadJsonValues, BooleanAndString) {
    EXPECT_TRUE(*read_json_bool(nlohmann::json(true)));
    // Nothing is converted: neither 1 nor "true" passes as a boolean, and 42 is no string.
    EXPECT_EQ(read_json_bool(nlohmann::json(1)).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_json_bool(nlohmann::json("true")).error(), "invalid type: string \"true\", expected a boolean");
    // An empty string is a valid value, unlike null.
    EXPECT_EQ(*read_json_string(nlohmann::json("")), "");
    EXPECT_EQ(read_json_string(nlohmann::json(nullptr)).error(), "invalid type: null, expected a string");
    EXPECT_EQ(read_json_string(nlohmann::json(42)).error(), "invalid type: integer `42`, expected a string");
}

}  // namespace
}  // namespace harrowdeck::overlays
