// The five overlay state records: reading (both forms, which error wins), sanitizing,
// defaults, window heights and the written JSON.

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lib/overlays/overlay_records.h"

namespace harrowdeck::overlays {
namespace {

using nlohmann::json;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// Turns a test payload into JSON through parse_json_text. A payload that doesn't parse is a
// mistake in the test, so it is reported with its text. ADD_FAILURE is used because googletest's
// fatal ASSERT macros can't stand in a function that returns a value.
json parse(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed.ok()) {
        ADD_FAILURE() << "unparsable test payload: " << text << ": " << parsed.error();
        // The test runs on with JSON null, so a reader refusal that follows this failure may be
        // only its consequence.
        return json();
    }
    return std::move(parsed).value();
}

// The common shape of the five readers: parsed JSON in, a record or an error text out. It lets
// read_ok and expect_refusals serve each record type.
template <class Record>
using Reader = Result<Record> (*)(const json&);

// Reads a payload that must be accepted and hands back the record itself, so tests can compare it
// directly. A refusal is recorded with payload and error text, not thrown.
template <class Record>
Record read_ok(Reader<Record> read, std::string_view text) {
    auto result = read(parse(text));
    if (!result.ok()) {
        ADD_FAILURE() << text << " was refused: " << result.error();
        // A value-initialized record keeps the caller going after the failure is recorded; the
        // comparisons that follow will probably fail as well.
        return Record{};
    }
    return std::move(result).value();
}

// One refused input: payload is JSON text and message is the complete error expected for it,
// compared word for word and not as a fragment.
struct Refusal {
    std::string payload;
    std::string message;
};

// Runs each payload through parse and then the reader. Payloads must therefore be valid JSON that
// is wrong only for the record; a syntax error would be reported by parse before the reader is
// judged.
template <class Record>
void expect_refusals(Reader<Record> read, std::initializer_list<Refusal> cases) {
    for (const auto& c : cases) {
        auto result = read(parse(c.payload));
        // An accepted payload has no error to compare, so this branch reports it and the loop goes
        // on to the remaining cases.
        if (result.ok()) {
            ADD_FAILURE() << c.payload << " was accepted";
        } else {
            EXPECT_EQ(result.error(), c.message) << c.payload;
        }
    }
}

// ---------------------------------------------------------------------------- radio

constexpr const char* kRadioPayload =
    R"({"state":"receive","stateLabel":"EMPFANG","operation":"OP","channel":"NETZ 1",)"
    R"("channelColor":"#FF4056","messageLabel":"LEITSTAND","message":"Hallo","messageFontSize":18})";

TEST(RadioOverlayState, DefaultAndItsJson) {
    const RadioOverlayState d = default_radio_overlay_state();
    // Comparing the whole text fixes the key order as well as the values. The order is that of the
    // record's fields, starting with state, whereas a default nlohmann::json object would sort its
    // keys and start with channel.
    EXPECT_EQ(to_json(d),
              R"({"state":"ready","stateLabel":"BEREIT","operation":"KOELVERBUND / BEREITSCHAFT",)"
              R"("channel":"KEIN AKTIVES FUNKNETZ","channelColor":"#dff8ff","messageLabel":"CLIENT / BEREIT",)"
              R"("message":"Noch nicht mit dem Funkleitstand verbunden.","messageFontSize":16})");
    // The default has to be a fixed point of sanitizing: its texts must stay within the length
    // limits and its colour and font size must pass the checks. Keep this in mind when changing
    // either side.
    EXPECT_EQ(sanitize_radio_overlay_state(d), d);
    // The default message has 43 characters and fits the 47 of one line at size 16, so the height
    // stays at the minimum of 138.
    EXPECT_EQ(radio_overlay_height(d), 138);
}

TEST(RadioOverlayState, ReadsObjectAndArrayForms) {
    const RadioOverlayState full = read_ok<RadioOverlayState>(read_radio_overlay_state, kRadioPayload);
    EXPECT_EQ(full, (RadioOverlayState{"receive", "EMPFANG", "OP", "NETZ 1", "#FF4056", "LEITSTAND", "Hallo", 18}));

    // Extra keys, also a declared name in other letter case, are passed over unseen.
    json extra = parse(kRadioPayload);
    extra["StateLabel"] = 5;
    extra["messagefontsize"] = nullptr;
    // A nested value holding a null shows that an unknown key's content is not checked at any
    // depth.
    extra["zzz"] = json::array({1, {{"x", nullptr}}});
    EXPECT_EQ(*read_radio_overlay_state(extra), full);

    // The font size may be left out and then reads as 16. The array form below agrees: seven
    // elements are enough, and the missing eighth becomes 16.
    json without_size = parse(kRadioPayload);
    without_size.erase("messageFontSize");
    EXPECT_EQ(read_radio_overlay_state(without_size)->messageFontSize, 16);

    EXPECT_EQ(read_ok<RadioOverlayState>(read_radio_overlay_state, R"(["a","b","c","d","e","f","g"])"),
              (RadioOverlayState{"a", "b", "c", "d", "e", "f", "g", 16}));
    EXPECT_EQ(read_ok<RadioOverlayState>(read_radio_overlay_state, R"(["a","b","c","d","e","f","g",0])")
                  .messageFontSize,
              0);  // clamped later, by sanitizing
}

TEST(RadioOverlayState, Refusals) {
    const std::string p = kRadioPayload;
    // Replaces one key of the valid payload. The value is itself JSON text, so "5" means the
    // number and "\"16\"" a string. It is dumped again before the reader sees it, which turns
    // 1.6e1 into 16.0, the spelling the expected message shows.
    auto with = [&](const char* key, const char* value) {
        json j = parse(p);
        j[key] = parse(value);
        return j.dump();
    };
    // Removes keys from the valid payload. With both message and stateLabel gone, stateLabel is
    // the one reported: missing fields are looked for in declaration order, although message sorts
    // first among the keys.
    auto without = [&](std::initializer_list<const char*> keys) {
        json j = parse(p);
        for (const char* key : keys) j.erase(key);
        return j.dump();
    };
    // The cases settle which error wins when a payload has several. Wrong values come first, in
    // sorted key order: message is reported before messageFontSize because a prefix sorts first.
    // Missing fields come next. In arrays the elements are read left to right, so a 2 in second
    // place is reported even when a ninth element is too many. A short array's message names all 8
    // elements, though 7 are enough.
    expect_refusals<RadioOverlayState>(
        read_radio_overlay_state,
        {
            {R"("abc")", "invalid type: string \"abc\", expected struct RadioOverlayState"},
            {"null", "invalid type: null, expected struct RadioOverlayState"},
            {"5", "invalid type: integer `5`, expected struct RadioOverlayState"},
            {"-2.5", "invalid type: floating point `-2.5`, expected struct RadioOverlayState"},
            {"true", "invalid type: boolean `true`, expected struct RadioOverlayState"},
            {"{}", "missing field `state`"},
            {without({"message", "stateLabel"}), "missing field `stateLabel`"},
            {with("channel", "5"), "invalid type: integer `5`, expected a string"},
            {with("state", "null"), "invalid type: null, expected a string"},
            {with("messageFontSize", "256"), "invalid value: integer `256`, expected u8"},
            {with("messageFontSize", "-1"), "invalid value: integer `-1`, expected u8"},
            {with("messageFontSize", "16.5"), "invalid type: floating point `16.5`, expected u8"},
            {with("messageFontSize", "16.0"), "invalid type: floating point `16.0`, expected u8"},
            {with("messageFontSize", "1.6e1"), "invalid type: floating point `16.0`, expected u8"},
            {with("messageFontSize", "null"), "invalid type: null, expected u8"},
            {with("messageFontSize", "\"16\""), "invalid type: string \"16\", expected u8"},
            // A wrong key is reported before a missing one.
            {R"({"channelColor":7})", "invalid type: integer `7`, expected a string"},
            // Several wrong keys: the first in ascending byte order, not declaration order.
            {R"({"stateLabel":1,"operation":2,"state":3})", "invalid type: integer `2`, expected a string"},
            {R"({"messageFontSize":300,"message":7})", "invalid type: integer `7`, expected a string"},
            {R"({"channelColor":1,"channel":2})", "invalid type: integer `2`, expected a string"},
            {"[]", "invalid length 0, expected struct RadioOverlayState with 8 elements"},
            {R"(["a","b","c","d","e","f"])", "invalid length 6, expected struct RadioOverlayState with 8 elements"},
            {R"(["a","b","c","d","e","f","g",16,null])", "invalid length 9, expected fewer elements in array"},
            // Elements are read before the length is judged.
            {R"(["a",2,"c","d","e","f","g",16,null])", "invalid type: integer `2`, expected a string"},
            {R"(["a","b","c","d","e",6])", "invalid type: integer `6`, expected a string"},
            {R"(["a","b","c","d","e","f","g",999])", "invalid value: integer `999`, expected u8"},
        });
}

TEST(RadioOverlayState, Sanitizing) {
    // One sanitizing rule: change spoils a default record and check inspects the result. Both are
    // plain function pointers, so the lambdas in the table can't capture anything.
    struct Case {
        const char* name;
        void (*change)(RadioOverlayState&);
        void (*check)(const RadioOverlayState&);
    };
    const Case cases[] = {
        {"state other case", [](RadioOverlayState& r) { r.state = "Emergency"; },
         [](const RadioOverlayState& r) { EXPECT_EQ(r.state, "ready"); }},
        {"state not trimmed", [](RadioOverlayState& r) { r.state = " muted"; },
         [](const RadioOverlayState& r) { EXPECT_EQ(r.state, "ready"); }},
        {"state kept", [](RadioOverlayState& r) { r.state = "emergency"; },
         [](const RadioOverlayState& r) { EXPECT_EQ(r.state, "emergency"); }},
        {"label cut", [](RadioOverlayState& r) { r.stateLabel = std::string(30, 'L'); },
         [](const RadioOverlayState& r) { EXPECT_EQ(r.stateLabel, std::string(24, 'L')); }},
        {"blank label", [](RadioOverlayState& r) { r.stateLabel = "   "; },
         [](const RadioOverlayState& r) { EXPECT_EQ(r.stateLabel, "BEREIT"); }},
        {"blank texts", [](RadioOverlayState& r) { r.operation = r.channel = r.messageLabel = r.message = "\t"; },
         [](const RadioOverlayState& r) {
             // Each blank text falls back to its own default, so four different texts have to come
             // back from the same tab character.
             EXPECT_EQ(r.operation, "KOELVERBUND / BEREITSCHAFT");
             EXPECT_EQ(r.channel, "KEIN AKTIVES FUNKNETZ");
             EXPECT_EQ(r.messageLabel, "CLIENT / BEREIT");
             EXPECT_EQ(r.message, "Noch nicht mit dem Funkleitstand verbunden.");
         }},
        {"limits", [](RadioOverlayState& r) {
             // These inputs are one character over their limits. The umlaut and the sharp s take
             // two bytes each in UTF-8, so a limit applied to bytes would keep only half of the
             // expected characters.
             r.operation = r.channel = repeat("\u00FC", 101);
             r.messageLabel = std::string(49, 'm');
             r.message = repeat("\u00DF", 501);
         },
         [](const RadioOverlayState& r) {
             EXPECT_EQ(r.operation, repeat("\u00FC", 100));
             EXPECT_EQ(r.channel, repeat("\u00FC", 100));
             EXPECT_EQ(r.messageLabel, std::string(48, 'm'));
             EXPECT_EQ(r.message, repeat("\u00DF", 500));
         }},
        {"font size low", [](RadioOverlayState& r) { r.messageFontSize = 0; },
         [](const RadioOverlayState& r) { EXPECT_EQ(r.messageFontSize, 13); }},
        {"font size high", [](RadioOverlayState& r) { r.messageFontSize = 255; },
         [](const RadioOverlayState& r) { EXPECT_EQ(r.messageFontSize, 22); }},
        {"font size inside", [](RadioOverlayState& r) { r.messageFontSize = 13; },
         [](const RadioOverlayState& r) { EXPECT_EQ(r.messageFontSize, 13); }},
    };
    for (const auto& c : cases) {
        // A fresh default for each case means that a check sees the effect of its own change and
        // nothing left over from the case before.
        RadioOverlayState r = default_radio_overlay_state();
        c.change(r);
        // The expectations run inside the lambdas, where a failure would not say which case it
        // belongs to; the trace adds the name.
        SCOPED_TRACE(c.name);
        c.check(sanitize_radio_overlay_state(r));
    }
}

TEST(RadioOverlayState, ChannelColor) {
    // The expected values follow from the order of steps: trim, cut to 32 characters, then test
    // the characters, falling back to the default colour. In the last case 31 letters, a space and
    // a semicolon make 33 characters; the cut removes the semicolon, the rest passes, and the
    // space stays because trimming is already over. A space inside the value is allowed, a tab is
    // not.
    const std::pair<std::string, std::string> cases[] = {
        {"rgba(255, 64, 86, .5)", "rgba(255, 64, 86, .5)"},
        {"#FF4056", "#FF4056"},
        {"teal", "teal"},
        {"hsl(10%, 5%, 1.5%)", "hsl(10%, 5%, 1.5%)"},
        {"  #abc\u3000", "#abc"},
        {"var(--accent)", "#dff8ff"},
        {"red;", "#dff8ff"},
        {"r\u00F6d", "#dff8ff"},
        {"\"red\"", "#dff8ff"},
        {"a/b", "#dff8ff"},
        {"a\tb", "#dff8ff"},
        {"", "#dff8ff"},
        {"   ", "#dff8ff"},
        {std::string(40, 'a'), std::string(32, 'a')},
        {std::string(32, 'b') + ";;", std::string(32, 'b')},  // tested after the cut
        {std::string(31, 'c') + " ;", std::string(31, 'c') + " "},
    };
    for (const auto& [input, expected] : cases) {
        RadioOverlayState r = default_radio_overlay_state();
        r.channelColor = input;
        EXPECT_EQ(sanitize_radio_overlay_state(r).channelColor, expected) << input;
    }
}

TEST(RadioOverlayState, HeightBySizeAndLines) {
    // Expected layout for one font size: per_line is the longest message that still takes one
    // display line, the other two are heights in the same unit as the 138 minimum.
    struct Row {
        std::uint8_t size;
        std::size_t per_line;
        double two_lines;
        double ten_lines;
    };
    // The numbers fit per_line = 760 / size rounded down and height = 122 + (lines - 1) * 1.42 *
    // size, at least 138. For size 16: 760 / 16 = 47.5 gives 47, and two lines give 122 + 22.72 =
    // 144.72. EXPECT_EQ compares doubles exactly, so endings such as 300.91999999999996 depend on
    // the order of the arithmetic; regrouping the height formula can break rows without changing
    // its mathematics.
    const Row rows[] = {
        {13, 58, 140.46, 288.14},
        {14, 54, 141.88, 300.91999999999996},
        {15, 50, 143.3, 313.7},
        {16, 47, 144.72, 326.48},
        {17, 44, 146.14, 339.26},
        {18, 42, 147.56, 352.03999999999996},
        {19, 40, 148.98, 364.81999999999994},
        {20, 38, 150.4, 377.6},
        {21, 36, 151.82, 390.38},
        {22, 34, 153.24, 403.15999999999997},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.size));
        RadioOverlayState r = default_radio_overlay_state();
        r.messageFontSize = row.size;
        // Exactly per_line characters must still count as one line. The single character added
        // afterwards forces the second, so the pair pins the wrap boundary from both sides.
        r.message = std::string(row.per_line, 'x');
        EXPECT_EQ(radio_overlay_height(r), 138);
        r.message += 'x';
        EXPECT_EQ(radio_overlay_height(r), row.two_lines);
        r.message = repeat("zeile\n", 10);
        EXPECT_EQ(radio_overlay_height(r), row.ten_lines);
        // Twelve line breaks and a last x make thirteen lines, yet the height equals that of ten:
        // further lines no longer add to it.
        r.message = repeat("zeile\n", 12) + "x";
        EXPECT_EQ(radio_overlay_height(r), row.ten_lines);
    }
    RadioOverlayState r = default_radio_overlay_state();
    r.message = "eins\nzwei\ndrei";
    // Three short lines at the default size 16: 122 + 2 * 22.72 = 167.44. Explicit line breaks
    // count as lines even though the text would fit into one.
    EXPECT_EQ(radio_overlay_height(r), 167.44);
    // Outside 13..22 the floor of 34 characters and the ceiling of 420 apply.
    r.messageFontSize = 255;
    // By the division alone, size 255 would leave 2 characters per line. The floor of 34 keeps
    // this message on one line and the height at the minimum.
    r.message = std::string(34, 'y');
    EXPECT_EQ(radio_overlay_height(r), 138);
    // Empty lines count too. At size 255 each further line would add about 362, far beyond the
    // ceiling, so the result is exactly 420.
    r.message = repeat("\n", 10);
    EXPECT_EQ(radio_overlay_height(r), 420);
    // The message still holds the ten line breaks, but at size 0 further lines add no height, so
    // the minimum applies. The size must also not end up as a divisor without a guard.
    r.messageFontSize = 0;
    EXPECT_EQ(radio_overlay_height(r), 138);  // every line fits one display line
}

// ----------------------------------------------------------------------------- role

constexpr const char* kRolePayload =
    R"({"active":true,"stateLabel":"AKTIV","ship":"Schiff","mode":"Einsatz","role":"Pilot",)"
    R"("tasks":[{"priority":5,"text":"Landen"}]})";

TEST(RoleOverlayState, DefaultAndItsJson) {
    const RoleOverlayState d = default_role_overlay_state();
    // The role text here belongs to the default record only. A blank role in a received record is
    // replaced by a different text, which the sanitizing test below checks.
    EXPECT_EQ(serialize_role_overlay_state(d),
              R"({"active":false,"stateLabel":"BEREITSCHAFT","ship":"KEINE ROLLENLAGE","mode":"Bereitschaft",)"
              R"("role":"Noch nicht mit VODUVIZ verbunden","tasks":[]})");
    EXPECT_EQ(role_overlay_height(d), 150);
}

TEST(RoleOverlayState, ReadsObjectArrayAndMixedForms) {
    // The one record that the three spellings must produce: all keys, all arrays, and an array
    // whose task is an object with swapped keys and an extra one. The form is chosen anew at each
    // nesting level.
    const RoleOverlayState expected{true, "AKTIV", "Schiff", "Einsatz", "Pilot", {{5, "Landen"}}};
    EXPECT_EQ(read_ok<RoleOverlayState>(read_role_overlay_state, kRolePayload), expected);
    EXPECT_EQ(read_ok<RoleOverlayState>(read_role_overlay_state,
                                        R"([true,"AKTIV","Schiff","Einsatz","Pilot",[[5,"Landen"]]])"),
              expected);
    EXPECT_EQ(read_ok<RoleOverlayState>(read_role_overlay_state,
                                        R"([true,"AKTIV","Schiff","Einsatz","Pilot",[{"text":"Landen","priority":5,"x":1}]])"),
              expected);
    json extra = parse(kRolePayload);
    extra["Tasks"] = nullptr;
    extra["other"] = "x";
    EXPECT_EQ(*read_role_overlay_state(extra), expected);
}

TEST(RoleOverlayState, Refusals) {
    auto with = [](const char* key, const char* value) {
        json j = parse(kRolePayload);
        j[key] = parse(value);
        return j.dump();
    };
    // Builds a payload with eight valid tasks followed by the one under test. Reading checks the
    // whole list before sanitizing shortens it, so an error in a task that would be discarded
    // still refuses the record.
    auto task = [](const char* value) {
        json j = parse(kRolePayload);
        // Starts the list afresh, because the base payload already carries one task and the bad
        // one has to be the ninth.
        j["tasks"] = json::array();
        for (int i = 0; i < 8; ++i) j["tasks"].push_back({{"priority", 1}, {"text", "ok"}});
        j["tasks"].push_back(parse(value));  // a ninth task, ignored by sanitizing
        return j.dump();
    };
    // This record has no optional fields: a five-element array lacks only tasks and is refused,
    // and so is a task without text. With just active present, the next field in declaration
    // order, stateLabel, is the one reported missing.
    expect_refusals<RoleOverlayState>(
        read_role_overlay_state,
        {
            {R"("x")", "invalid type: string \"x\", expected struct RoleOverlayState"},
            {R"({"active":true})", "missing field `stateLabel`"},
            {R"({"tasks":[],"role":"","mode":"","ship":"","stateLabel":""})", "missing field `active`"},
            {with("tasks", "null"), "invalid type: null, expected a sequence"},
            {with("active", "\"true\""), "invalid type: string \"true\", expected a boolean"},
            {with("role", "null"), "invalid type: null, expected a string"},
            {task(R"({"priority":256,"text":"x"})"), "invalid value: integer `256`, expected u8"},
            {task(R"({"priority":-1,"text":"x"})"), "invalid value: integer `-1`, expected u8"},
            {task(R"({"priority":2.5,"text":"x"})"), "invalid type: floating point `2.5`, expected u8"},
            {task(R"({"priority":null,"text":"x"})"), "invalid type: null, expected u8"},
            {task(R"({"priority":1,"text":5})"), "invalid type: integer `5`, expected a string"},
            {task(R"({"priority":1})"), "missing field `text`"},
            {task(R"("Landen")"), "invalid type: string \"Landen\", expected struct RoleOverlayTask"},
            {task("[1]"), "invalid length 1, expected struct RoleOverlayTask with 2 elements"},
            {task(R"([1,"a",true])"), "invalid length 3, expected fewer elements in array"},
            {R"([true,"a","b","c","d"])", "invalid length 5, expected struct RoleOverlayState with 6 elements"},
            {R"([true,"a","b","c","d",[],1])", "invalid length 7, expected fewer elements in array"},
        });
}

TEST(RoleOverlayState, Sanitizing) {
    RoleOverlayState input{true, "", "  ", "", "", {}};
    // Ten tasks, the first two blank. The list is limited to eight before blanks are dropped, so
    // 10 become 8 and then 6. In the opposite order tasks 9 and 10 would move up and eight would
    // remain.
    for (int i = 1; i <= 10; ++i) {
        input.tasks.push_back({static_cast<std::uint8_t>(i), i <= 2 ? " \n " : "Aufgabe " + std::to_string(i)});
    }
    const RoleOverlayState out = sanitize_role_overlay_state(input);
    EXPECT_TRUE(out.active);
    EXPECT_EQ(out.stateLabel, "BEREITSCHAFT");
    EXPECT_EQ(out.ship, "KEINE ROLLENLAGE");
    EXPECT_EQ(out.mode, "Bereitschaft");
    EXPECT_EQ(out.role, "Keine Rolle zugewiesen");
    ASSERT_EQ(out.tasks.size(), 6u);  // inputs 3 to 8; 9 and 10 are never considered
    EXPECT_EQ(out.tasks.front().text, "Aufgabe 3");
    EXPECT_EQ(out.tasks.back().text, "Aufgabe 8");

    // Priorities are clamped to 1 through 99: 0 is raised to 1, while 150 and 255 come down to 99.
    // The pairs hold int so that a failure message prints numbers and not characters.
    const std::pair<int, int> priorities[] = {{0, 1}, {1, 1}, {98, 98}, {99, 99}, {150, 99}, {255, 99}};
    for (const auto& [in, expected] : priorities) {
        EXPECT_EQ(sanitize_role_task({static_cast<std::uint8_t>(in), "x"})->priority, expected) << in;
    }
    EXPECT_EQ(sanitize_role_task({5, std::string(700, 't')})->text, std::string(600, 't'));
    // The no-break space and the ideographic space count as blank, like ASCII spaces. A task
    // without visible text gives nullopt, the signal to leave it out of the list.
    EXPECT_EQ(sanitize_role_task({5, " \u00A0 \u3000"}), std::nullopt);
    EXPECT_EQ(sanitize_role_task({5, "  a  "})->text, "a");
}

TEST(RoleOverlayState, Height) {
    struct Case {
        std::vector<std::string> texts;
        double height;
    };
    const std::string one = "kurz";
    const std::string two = std::string(49, 'z');
    const std::string three = repeat("a\nb\nc", 1);
    // The heights fit 116 plus 7 + 18 * lines for each task, held between 150 and 360. One short
    // task gives 116 + 25 = 141 and is raised to 150; two give 166. 49 characters need two lines,
    // so 116 + 43 = 159, and 100 need three, so 177. Four tasks of three lines reach 360 exactly,
    // while eight of two lines would come to 460 and are capped. The last case shows that a single
    // task counts at most 12 lines.
    const Case cases[] = {
        {{}, 150},
        {{one}, 150},
        {{two}, 159},
        {{one, one}, 166},
        {{one, one, one}, 191},
        {{std::string(100, 'h')}, 177},
        {std::vector<std::string>(8, one), 316},
        {std::vector<std::string>(4, three), 360},
        {std::vector<std::string>(8, two), 360},
        {{repeat("\n", 100000)}, 7 + 18 * 12 + 116},
    };
    for (const auto& c : cases) {
        RoleOverlayState r = default_role_overlay_state();
        for (const auto& text : c.texts) r.tasks.push_back({1, text});
        EXPECT_EQ(role_overlay_height(r), c.height) << c.texts.size();
    }
}

// ---------------------------------------------------------------------------- route

constexpr const char* kLeg =
    R"({"key":"k","label":"L","from":"A","to":"B","completed":false,"current":true,"refuelsAtEnd":false})";

TEST(RouteOverlayState, DefaultAndItsJson) {
    const RouteOverlayState d = default_route_overlay_state();
    // Optional values without content are written as null and not left out, so a consumer finds
    // the same keys in each state.
    EXPECT_EQ(to_json(d),
              R"({"active":false,"routeId":null,"name":"KEINE AKTIVE ROUTE","owner":"","shared":false,)"
              R"("title":"Route in den Navigationskarten auswaehlen","start":"","end":"","vehicle":"",)"
              R"("cycleSeconds":null,"totalSeconds":null,"fuelUsed":null,"remainingFuel":null,)"
              R"("tankSufficient":null,"departureAt":null,"arrivalAt":null,"progressKey":null,"legs":[],)"
              R"("updatedAt":null})");
    EXPECT_EQ(route_overlay_height(d), 200);
    // No field of the route record is required. An empty object and an empty array both give the
    // complete default, including its name and title texts.
    EXPECT_EQ(read_ok<RouteOverlayState>(read_route_overlay_state, "{}"), d);
    EXPECT_EQ(read_ok<RouteOverlayState>(read_route_overlay_state, "[]"), d);
    EXPECT_EQ(sanitize_route_overlay_state(d), d);
}

TEST(RouteOverlayState, Reading) {
    // The numbers sit at the edges of their types: routeId is the largest unsigned 64-bit value,
    // totalSeconds is an integer where a floating value is stored, and the two fuels are negative
    // zero in both spellings.
    const auto r = read_ok<RouteOverlayState>(
        read_route_overlay_state,
        R"({"active":true,"routeId":18446744073709551615,"owner":"O","totalSeconds":120,"fuelUsed":-0.0,)"
        R"("remainingFuel":-0,"tankSufficient":null,"departureAt":"t","legs":[)" + std::string(kLeg) + "]}");
    EXPECT_TRUE(r.active);
    EXPECT_EQ(r.routeId, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r.name, "KEINE AKTIVE ROUTE");  // left out: the default record's value
    EXPECT_EQ(r.owner, "O");
    EXPECT_EQ(r.totalSeconds, 120.0);
    // The assertion stops the test before the dereferences below if either value is absent.
    ASSERT_TRUE(r.fuelUsed && r.remainingFuel);
    // Negative zero compares equal to zero, so only signbit can show that the sign survived. The
    // second check is the harder one: -0 is written as an integer, and an integer type can't hold
    // that sign.
    EXPECT_TRUE(std::signbit(*r.fuelUsed));
    EXPECT_TRUE(std::signbit(*r.remainingFuel));
    EXPECT_EQ(r.tankSufficient, std::nullopt);
    EXPECT_EQ(r.departureAt, "t");
    ASSERT_EQ(r.legs.size(), 1u);
    EXPECT_EQ(r.legs[0], (RouteOverlayLeg{"k", "L", "A", "B", std::nullopt, std::nullopt, std::nullopt, false, true, false}));

    // Null in second place is a valid routeId and moves nothing: the third element is still the
    // name. The elements missing after it keep the default record's values, as the title shows.
    const auto positional = read_ok<RouteOverlayState>(read_route_overlay_state, R"([true,null,"N"])");
    EXPECT_TRUE(positional.active);
    EXPECT_EQ(positional.name, "N");
    EXPECT_EQ(positional.title, "Route in den Navigationskarten auswaehlen");

    // A leg in array form. Null is accepted for the optional duration, and the integer 1 becomes
    // the distance 1.0.
    const auto leg_array = read_ok<RouteOverlayState>(
        read_route_overlay_state, R"({"legs":[["k","L","A","B",1,null,2.5,true,false,true]]})");
    EXPECT_EQ(leg_array.legs.at(0), (RouteOverlayLeg{"k", "L", "A", "B", 1.0, std::nullopt, 2.5, true, false, true}));
}

TEST(RouteOverlayState, Refusals) {
    // Wraps a single leg, with one key taken out, in an otherwise empty route. All remaining route
    // fields take their defaults, so only the leg can decide the outcome.
    auto leg_without = [](const char* key) {
        json leg = parse(kLeg);
        leg.erase(key);
        return json{{"legs", json::array({leg})}}.dump();
    };
    // Integer fields accept no floating spelling, not even 3.0. One above the 64-bit maximum can't
    // be held as an integer, so it arrives as a floating point number and is refused for its type,
    // not its range. Twenty nulls fail on the first element, before their number matters. A leg
    // array needs all 10 elements, although the object form may leave out the three numbers.
    expect_refusals<RouteOverlayState>(
        read_route_overlay_state,
        {
            {"1", "invalid type: integer `1`, expected struct RouteOverlayState"},
            {R"({"name":null})", "invalid type: null, expected a string"},
            {R"({"active":null})", "invalid type: null, expected a boolean"},
            {R"({"legs":null})", "invalid type: null, expected a sequence"},
            {R"({"routeId":-1})", "invalid value: integer `-1`, expected u64"},
            {R"({"routeId":3.0})", "invalid type: floating point `3.0`, expected u64"},
            {R"({"routeId":1e2})", "invalid type: floating point `100.0`, expected u64"},
            {R"({"routeId":18446744073709551616})",
             "invalid type: floating point `18446744073709551616.0`, expected u64"},
            {R"({"totalSeconds":"5"})", "invalid type: string \"5\", expected f64"},
            {R"({"tankSufficient":0})", "invalid type: integer `0`, expected a boolean"},
            {R"({"updatedAt":1})", "invalid type: integer `1`, expected a string"},
            {leg_without("completed"), "missing field `completed`"},
            {R"({"legs":[1]})", "invalid type: integer `1`, expected struct RouteOverlayLeg"},
            {R"({"legs":[["k","L","A","B",1,null,2.5,true,false]]})",
             "invalid length 9, expected struct RouteOverlayLeg with 10 elements"},
            {R"({"legs":[["k","L","A","B"]]})", "invalid length 4, expected struct RouteOverlayLeg with 10 elements"},
            {R"({"legs":[["k","L","A","B",1,null,2.5,true,false,true,0]]})",
             "invalid length 11, expected fewer elements in array"},
            {"[" + repeat("null,", 19) + "null]", "invalid type: null, expected a boolean"},
            {R"([false,null,"","",false,"","","","",null,null,null,null,null,null,null,null,[],null,1])",
             "invalid length 20, expected fewer elements in array"},
        });
    // Leaving out a leg's numbers means null.
    const auto r = read_ok<RouteOverlayState>(read_route_overlay_state, leg_without("fuelUsed"));
    EXPECT_EQ(r.legs.at(0).fuelUsed, std::nullopt);
}

TEST(RouteOverlayState, Sanitizing) {
    RouteOverlayState in = default_route_overlay_state();
    in.name = "   ";
    in.owner = "  Eigner  ";
    in.title = std::string(400, 't');
    in.vehicle = repeat("\u00E9", 180);
    // Negative and infinite amounts become null. Zero is kept, and so is negative zero, because it
    // is not less than zero; its sign must come through unchanged.
    in.cycleSeconds = -1;
    in.totalSeconds = std::numeric_limits<double>::infinity();
    in.fuelUsed = 0.0;
    in.remainingFuel = -0.0;
    // Blank optional texts turn into nullopt, whereas a blank name falls back to the default text.
    // Optional texts with content are trimmed, so " 12:00 " loses its spaces.
    in.departureAt = "  ";
    in.arrivalAt = " 12:00 ";
    in.progressKey = "";
    in.updatedAt = std::string(70, 'u');
    // One leg more than the 80 that are kept, and only that last one is not completed. This makes
    // the cut visible in the height as well as in the list size. NaN and the negative duration are
    // there to become null in each kept leg.
    for (int i = 0; i < 81; ++i) {
        in.legs.push_back({"", "", "", "", std::numeric_limits<double>::quiet_NaN(), -5.0, 1.5, i < 80, false, false});
    }
    const RouteOverlayState out = sanitize_route_overlay_state(in);
    EXPECT_EQ(out.name, "KEINE AKTIVE ROUTE");
    EXPECT_EQ(out.owner, "Eigner");
    EXPECT_EQ(out.title, std::string(320, 't'));
    EXPECT_EQ(out.vehicle, repeat("\u00E9", 180));
    EXPECT_EQ(out.cycleSeconds, std::nullopt);
    EXPECT_EQ(out.totalSeconds, std::nullopt);
    EXPECT_EQ(out.fuelUsed, 0.0);
    ASSERT_TRUE(out.remainingFuel);
    EXPECT_TRUE(std::signbit(*out.remainingFuel));
    EXPECT_EQ(out.departureAt, std::nullopt);
    EXPECT_EQ(out.arrivalAt, "12:00");
    EXPECT_EQ(out.progressKey, std::nullopt);
    EXPECT_EQ(out.updatedAt, std::string(64, 'u'));
    ASSERT_EQ(out.legs.size(), 80u);
    EXPECT_EQ(out.legs[0].label, "ETAPPE");
    EXPECT_EQ(out.legs[0].distanceMeters, std::nullopt);
    EXPECT_EQ(out.legs[0].durationSeconds, std::nullopt);
    EXPECT_EQ(out.legs[0].fuelUsed, 1.5);
    EXPECT_EQ(route_overlay_height(out), 200);  // the 81st leg, not completed, is gone
    // The height works on the record as given and doesn't sanitize it: the unsanitized input still
    // has its open 81st leg and is 9 higher. Callers who want the height of what is displayed must
    // sanitize first.
    EXPECT_EQ(route_overlay_height(in), 209);

    RouteOverlayLeg leg{std::string(200, 'k'), std::string(40, 'l'), " A ", " B ", 1.0, 2.0, 3.0, true, true, true};
    const RouteOverlayLeg cleaned = sanitize_route_leg(leg);
    EXPECT_EQ(cleaned.key, std::string(180, 'k'));
    EXPECT_EQ(cleaned.label, std::string(32, 'l'));
    EXPECT_EQ(cleaned.from, "A");
    EXPECT_EQ(cleaned.to, "B");
}

TEST(RouteOverlayState, Height) {
    struct Case {
        std::vector<bool> completed;
        double height;
    };
    // Only legs that are not completed count, wherever they stand in the list. The heights fit 166
    // + 43 * open legs, at least 200: one gives 209, two 252, four 338. With seven or 500 open
    // legs the height stays at 381, which is the value for five.
    const Case cases[] = {
        {{}, 200},
        {{true, true, true}, 200},
        {{false}, 209},
        {{true, true, false, false}, 252},
        {{false, true, false, false}, 295},
        {{false, false, false, false}, 338},
        {std::vector<bool>(7, false), 381},
        {std::vector<bool>(500, false), 381},
    };
    for (const auto& c : cases) {
        RouteOverlayState r = default_route_overlay_state();
        for (bool done : c.completed) r.legs.push_back({"", "", "", "", {}, {}, {}, done, false, false});
        EXPECT_EQ(route_overlay_height(r), c.height) << c.completed.size();
    }
}

TEST(RouteOverlayState, NumbersInJson) {
    RouteOverlayState r = default_route_overlay_state();
    r.routeId = 18446744073709551615u;
    r.cycleSeconds = 1.0;
    r.totalSeconds = 119.6;
    r.fuelUsed = 1e21;
    r.remainingFuel = -0.0;
    r.tankSufficient = true;
    // The record goes to the writer unsanitized, so NaN reaches it. JSON has no spelling for NaN,
    // and it has to come out as null, just like the missing fuel value next to it.
    r.legs.push_back({"k", "L", "", "", 0.1, std::numeric_limits<double>::quiet_NaN(), std::nullopt, true, false, true});
    const std::string text = to_json(r);
    // The identifier must be written from its integer type. A double can't represent this value
    // and would round it up by one.
    EXPECT_NE(text.find(R"("routeId":18446744073709551615,)"), std::string::npos) << text;
    // Whole doubles are written without a fraction, large ones with a signed exponent, and
    // negative zero keeps its sign. These spellings are part of the expected output, so a
    // different number formatter would fail here even with equal values.
    EXPECT_NE(text.find(R"("cycleSeconds":1,"totalSeconds":119.6,"fuelUsed":1e+21,"remainingFuel":-0,)"
                        R"("tankSufficient":true,)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"({"key":"k","label":"L","from":"","to":"","distanceMeters":0.1,"durationSeconds":null,)"
                        R"("fuelUsed":null,"completed":true,"current":false,"refuelsAtEnd":true})"),
              std::string::npos)
        << text;
}

// --------------------------------------------------------------------------- search

TEST(SearchOverlayState, DefaultAndItsJson) {
    EXPECT_EQ(to_json(SearchOverlayState{}), R"({"query":"","loading":false,"error":"","results":[]})");
    EXPECT_EQ(read_ok<SearchOverlayState>(read_search_overlay_state, "{}"), SearchOverlayState{});
    EXPECT_EQ(read_ok<SearchOverlayState>(read_search_overlay_state, "[]"), SearchOverlayState{});
    const auto positional = read_ok<SearchOverlayState>(read_search_overlay_state, R"(["text",true])");
    EXPECT_EQ(positional, (SearchOverlayState{"text", true, "", {}}));
}

TEST(SearchOverlayState, EmptyResultTakesItsFallbacks) {
    // An object without keys and an array without elements both stand for an empty result. The
    // fallback texts are checked after sanitizing, and both spellings must end as the same JSON.
    const auto read = read_ok<SearchOverlayState>(read_search_overlay_state, R"({"results":[{},[]]})");
    const SearchOverlayState out = sanitize_search_overlay_state(read);
    const std::string empty_result =
        R"({"id":"","type":"entry","typeLabel":"Eintrag","name":"Unbenannter Eintrag","subtitle":"",)"
        R"("description":null,"badges":[],"facts":[],"offers":[],"url":""})";
    EXPECT_EQ(to_json(out),
              R"({"query":"","loading":false,"error":"","results":[)" + empty_result + "," + empty_result + "]}");
}

TEST(SearchOverlayState, Refusals) {
    // Puts the wrong badge into the fortieth result, beyond the 30 that sanitizing keeps. The
    // reader must still refuse the payload, because it checks the list in full.
    std::string late_badge = R"({"results":[)" + repeat("{},", 39) + R"({"badges":["a",5]}]})";
    // Offers are read as the same two-field type as facts, so three elements are too many. A
    // result has ten fields, and an eleventh element is refused.
    expect_refusals<SearchOverlayState>(
        read_search_overlay_state,
        {
            {"false", "invalid type: boolean `false`, expected struct SearchOverlayState"},
            {R"(["a",true,"",[],1])", "invalid length 5, expected fewer elements in array"},
            {R"({"query":null})", "invalid type: null, expected a string"},
            {R"({"loading":"yes"})", "invalid type: string \"yes\", expected a boolean"},
            {R"({"results":null})", "invalid type: null, expected a sequence"},
            {R"({"results":[{"id":null}]})", "invalid type: null, expected a string"},
            {late_badge, "invalid type: integer `5`, expected a string"},
            {R"({"results":["x"]})", "invalid type: string \"x\", expected struct SearchResult"},
            {R"({"results":[{"facts":[1]}]})", "invalid type: integer `1`, expected struct SearchFact"},
            {R"({"results":[{"offers":[["a","b","c"]]}]})", "invalid length 3, expected fewer elements in array"},
            {R"({"results":[{"description":5}]})", "invalid type: integer `5`, expected a string"},
            {R"({"results":[["","","","","",null,[],[],[],"",""]]})", "invalid length 11, expected fewer elements in array"},
        });
    // Null is valid for description because it is optional. The same null for id or query is
    // refused above.
    const auto with_null_description =
        read_ok<SearchOverlayState>(read_search_overlay_state, R"({"results":[{"description":null}]})");
    EXPECT_EQ(with_null_description.results.at(0).description, std::nullopt);
}

TEST(SearchOverlayState, Sanitizing) {
    SearchOverlayState in;
    // Trimming comes before the cut. Cutting to 80 characters first would use up two places on the
    // leading spaces and leave 78 letters.
    in.query = "  " + std::string(100, 'q') + " ";
    in.error = repeat("\u00E4", 300);
    for (int i = 0; i < 45; ++i) {
        in.results.emplace_back();
        in.results.back().id = "r" + std::to_string(i);
    }
    const SearchOverlayState out = sanitize_search_overlay_state(in);
    EXPECT_EQ(out.query, std::string(80, 'q'));
    EXPECT_EQ(out.error, repeat("\u00E4", 240));
    ASSERT_EQ(out.results.size(), 30u);
    EXPECT_EQ(out.results.back().id, "r29");

    SearchOverlayState umlauts;
    umlauts.query = repeat("\u00E4", 81);
    // 81 two-byte characters are cut to 80, which is 160 bytes: the limit counts characters and
    // never splits one.
    EXPECT_EQ(sanitize_search_overlay_state(umlauts).query.size(), 160u);

    SearchResult r;
    r.id = "   ";
    r.type = std::string(50, 'T');
    r.typeLabel = std::string(70, 'L');
    r.name = " \t ";
    r.subtitle = std::string(250, 's');
    r.description = std::string(2000, 'd');
    // Of ten badges, two are blank and disappear, while g and h lie beyond the limit; a to f
    // remain in their order.
    r.badges = {"a", "", "b", " ", "c", "d", "e", "f", "g", "h"};
    // Empty facts and offers are not dropped, unlike blank badges. They are filled with a label
    // and a dash, so the counts afterwards are the limits themselves, 24 and 8.
    r.facts.assign(30, SearchFact{});
    r.offers.assign(12, SearchFact{" ", ""});
    r.url = std::string(3000, 'u');
    const SearchResult s = sanitize_search_result(r);
    // A blank id stays empty, whereas a blank name gets a fallback text: there is no replacement
    // value for an id.
    EXPECT_EQ(s.id, "");
    EXPECT_EQ(s.type, std::string(40, 'T'));
    EXPECT_EQ(s.typeLabel, std::string(60, 'L'));
    EXPECT_EQ(s.name, "Unbenannter Eintrag");
    EXPECT_EQ(s.subtitle, std::string(240, 's'));
    EXPECT_EQ(s.description, std::string(1600, 'd'));
    EXPECT_EQ(s.badges, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    ASSERT_EQ(s.facts.size(), 24u);
    EXPECT_EQ(s.facts[0], (SearchFact{"Info", "-"}));
    ASSERT_EQ(s.offers.size(), 8u);
    EXPECT_EQ(s.offers[0], (SearchFact{"Kaufort", "-"}));
    EXPECT_EQ(s.url, std::string(2048, 'u'));

    r.description = "  ";
    EXPECT_EQ(sanitize_search_result(r).description, std::nullopt);
    // Facts and offers share a type but not their limits. A fact allows 80 characters of label and
    // 500 of value, an offer 160 and 80, so the two sanitizers can't be swapped.
    EXPECT_EQ(sanitize_search_fact({std::string(90, 'l'), std::string(600, 'v')}),
              (SearchFact{std::string(80, 'l'), std::string(500, 'v')}));
    EXPECT_EQ(sanitize_search_offer({std::string(170, 'l'), std::string(90, 'v')}),
              (SearchFact{std::string(160, 'l'), std::string(80, 'v')}));
    EXPECT_EQ(sanitize_search_badges({" x ", std::string(90, 'b')}),
              (std::vector<std::string>{"x", std::string(80, 'b')}));
}

// ------------------------------------------------------------------------ simulator

TEST(SimulatorOverlayState, DefaultAndItsJson) {
    const SimulatorOverlayState d = default_simulator_overlay_state();
    EXPECT_EQ(to_json(d),
              R"({"active":false,"selectedMode":"radar","ship":"KEIN SCHIFF GELADEN","target":"Kein Gegnerprofil",)"
              R"("url":"","panels":[]})");
    EXPECT_EQ(read_ok<SimulatorOverlayState>(read_simulator_overlay_state, "{}"), d);
    EXPECT_EQ(sanitize_simulator_overlay_state(d), d);
    SimulatorOverlayState active = d;
    active.active = true;
    EXPECT_EQ(read_ok<SimulatorOverlayState>(read_simulator_overlay_state, R"({"active":true})"), active);
    EXPECT_EQ(read_ok<SimulatorOverlayState>(read_simulator_overlay_state, "[true]"), active);
    // Keys are matched by exact case. SelectedMode is therefore an unknown key, and the default
    // mode remains although torpedoes would be a valid one.
    EXPECT_EQ(read_ok<SimulatorOverlayState>(read_simulator_overlay_state, R"({"SelectedMode":"torpedoes"})"), d);
}

TEST(SimulatorOverlayState, Refusals) {
    // Two cases place the error late in a list, in the fourth panel and in the ninth metric, past
    // what sanitizing keeps. Reading checks them all the same.
    expect_refusals<SimulatorOverlayState>(
        read_simulator_overlay_state,
        {
            {R"("radar")", "invalid type: string \"radar\", expected struct SimulatorOverlayState"},
            {R"({"ship":null})", "invalid type: null, expected a string"},
            {R"({"active":"true"})", "invalid type: string \"true\", expected a boolean"},
            {R"({"panels":[{},{},{},1]})", "invalid type: integer `1`, expected struct SimulatorPanelState"},
            {R"({"panels":[{"metrics":[true]}]})", "invalid type: boolean `true`, expected struct SimulatorMetric"},
            {R"({"panels":[{"metrics":null}]})", "invalid type: null, expected a sequence"},
            {R"({"panels":[{"id":"radar","metrics":[{},{},{},{},{},{},{},{},{"tone":7}]}]})",
             "invalid type: integer `7`, expected a string"},
            {R"([false,"radar","s","t","u",[],7])", "invalid length 7, expected fewer elements in array"},
            {R"({"panels":[["radar","l","h","s",[],1]]})", "invalid length 6, expected fewer elements in array"},
        });
    // Forms are mixed inside one list: a short array panel next to an object panel whose metric is
    // an array. The array panel's missing texts read as empty strings; fallback texts come only
    // with sanitizing.
    const auto positional = read_ok<SimulatorOverlayState>(
        read_simulator_overlay_state, R"({"panels":[["radar","l"],{"id":"protection","metrics":[["a","b","ok"]]}]})");
    ASSERT_EQ(positional.panels.size(), 2u);
    EXPECT_EQ(positional.panels[0], (SimulatorPanelState{"radar", "l", "", "", {}}));
    EXPECT_EQ(positional.panels[1].metrics.at(0), (SimulatorMetric{"a", "b", "ok"}));
}

TEST(SimulatorOverlayState, Sanitizing) {
    const std::pair<std::string, std::string> modes[] = {
        {"Radar", "radar"}, {" radar", "radar"}, {"", "radar"}, {"protection", "protection"}, {"torpedoes", "torpedoes"}};
    // Valid modes are kept, and a value that is not one of them ends as radar instead of being
    // refused.
    for (const auto& [in, expected] : modes) {
        SimulatorOverlayState s = default_simulator_overlay_state();
        s.selectedMode = in;
        EXPECT_EQ(sanitize_simulator_overlay_state(s).selectedMode, expected) << in;
    }

    SimulatorOverlayState in{true, "radar", "   ", std::string(200, 't'), std::string(3000, 'u'), {}};
    // Panel ids are treated more strictly than the mode: "Radar" matches no id, and its panel is
    // dropped and not corrected. The torpedoes panel lies beyond the limit, so two of the four
    // remain, and the first of them shows the fallback texts for empty fields.
    in.panels.assign(4, SimulatorPanelState{});
    in.panels[0].id = "Radar";
    in.panels[1].id = "radar";
    in.panels[2].id = "protection";
    in.panels[3].id = "torpedoes";
    SimulatorOverlayState out = sanitize_simulator_overlay_state(in);
    EXPECT_EQ(out.ship, "KEIN SCHIFF GELADEN");
    EXPECT_EQ(out.target, std::string(140, 't'));
    EXPECT_EQ(out.url, std::string(2048, 'u'));
    ASSERT_EQ(out.panels.size(), 2u);
    EXPECT_EQ(out.panels[0], (SimulatorPanelState{"radar", "SIMULATOR", "Keine Analyse geladen", "Bereitschaft", {}}));
    EXPECT_EQ(out.panels[1].id, "protection");

    in.url = " \t ";
    // Two panels may share an id. Sanitizing neither merges them nor removes the second, and their
    // order is kept.
    in.panels = {{"radar", "eins", "", "", {}}, {"radar", "zwei", "", "", {}}};
    out = sanitize_simulator_overlay_state(in);
    EXPECT_EQ(out.url, "");
    ASSERT_EQ(out.panels.size(), 2u);
    EXPECT_EQ(out.panels[1].label, "zwei");

    SimulatorPanelState panel{"torpedoes", std::string(40, 'l'), std::string(200, 'h'), std::string(200, 's'), {}};
    for (int i = 0; i < 10; ++i) {
        // Metric 1 has a blank value and must go. Only metric 2 has its tone in the accepted lower
        // case; the others get "WARNING", which is cleared to an empty tone while the metric
        // itself stays.
        panel.metrics.push_back({"m" + std::to_string(i), i == 1 ? "" : "v", i == 2 ? "warning" : "WARNING"});
    }
    const auto p = sanitize_simulator_panel(panel);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->label, std::string(32, 'l'));
    EXPECT_EQ(p->headline, std::string(180, 'h'));
    EXPECT_EQ(p->status, std::string(180, 's'));
    // Ten metrics become seven: m1 is dropped for its blank value, and m8 and m9 lie beyond the
    // limit. The last one kept is therefore m7.
    ASSERT_EQ(p->metrics.size(), 7u);
    EXPECT_EQ(p->metrics[0].label, "m0");
    EXPECT_EQ(p->metrics[1], (SimulatorMetric{"m2", "v", "warning"}));
    EXPECT_EQ(p->metrics[2].tone, "");
    EXPECT_EQ(p->metrics[6].label, "m7");

    EXPECT_EQ(sanitize_simulator_metric({"  ", "v", "ok"}), std::nullopt);
    // A tone is compared untrimmed, so " ok" is not accepted and becomes empty. Label and value
    // are cut to 52 and 100 characters.
    EXPECT_EQ(sanitize_simulator_metric({std::string(60, 'l'), std::string(120, 'v'), " ok"}),
              (SimulatorMetric{std::string(52, 'l'), std::string(100, 'v'), ""}));
}

// ------------------------------------------------------------------- all records

// What the writer produces, the argument parse and the reader take back unchanged.
TEST(OverlayRecords, WrittenJsonReadsBack) {
    // The texts need different treatment from the writer: quotes and a backslash, line break and
    // tab, a character outside the 16-bit range, and control characters that JSON allows only in
    // escaped form.
    RadioOverlayState radio = sanitize_radio_overlay_state(
        {"transmit", "\"quoted\"\\", "line\nbreak\ttab", "\u00E4\U0001F600", "#abc", "\x01\x1f", "m", 20});
    EXPECT_EQ(*read_radio_overlay_state(parse(to_json(radio))), radio);

    RoleOverlayState role{true, "a", "b", "c", "d", {{1, "x"}, {99, "y\r\nz"}}};
    EXPECT_EQ(*read_role_overlay_state(parse(to_json(role))), role);

    RouteOverlayState route = default_route_overlay_state();
    route.routeId = 7;
    // Equality is exact, so the writer has to give enough digits for the same double to come back.
    // 0.1, 1e-7 and 1e300 cover an inexact fraction and exponents in both directions.
    route.totalSeconds = 0.1;
    route.remainingFuel = 1e-7;
    route.tankSufficient = false;
    route.updatedAt = "2024";
    // Distances and durations must be finite here, because NaN would be written as null and come
    // back as nullopt. The duration 2.0 is written without a fraction and returns through the
    // reader's acceptance of integers for floating fields.
    route.legs.push_back({"k", "l", "f", "t", 1e300, 2.0, std::nullopt, true, false, true});
    EXPECT_EQ(*read_route_overlay_state(parse(to_json(route))), route);

    // Each nested list has an entry and the optional description is set, so a field forgotten by
    // either the writer or the reader would show up as a difference.
    SearchOverlayState search{"q", true, "e", {SearchResult{"i", "t", "tl", "n", "s", "d", {"b"}, {{"l", "v"}}, {{"o", "p"}}, "u"}}};
    EXPECT_EQ(*read_search_overlay_state(parse(to_json(search))), search);

    SimulatorOverlayState simulator{true, "torpedoes", "s", "t", "u", {{"radar", "l", "h", "s", {{"a", "b", "ok"}}}}};
    EXPECT_EQ(*read_simulator_overlay_state(parse(to_json(simulator))), simulator);
}

}  // namespace
}  // namespace harrowdeck::overlays
