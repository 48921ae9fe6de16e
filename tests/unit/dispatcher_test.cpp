// The command dispatcher on the started client: names, argument kinds, reply forms,
// rejections, and the two commands that answer from a task.

#include <gtest/gtest.h>

#include "build_settings.h"
#include "client_harness.h"
#include "lib/shell/command_table.h"

namespace harrowdeck::testing_client {
namespace {

using namespace overlays;

// The frame that every refusal of a named argument shares. With `visible`,
// `set_route_overlay_visible` and a reason it gives "invalid args `visible` for command
// `set_route_overlay_visible`: " followed by the reason.
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// The command appears twice in the result, once in the outer frame and once in the reason. The
// tests expect this text when the key is absent, when the arguments are an array instead of an
// object, and when the argument text is empty.
std::string missing(const std::string& key, const std::string& command) {
    return invalid(key, command, "command " + command + " missing required key " + key);
}

// What the JSON reader says about `text`, without its "[json.exception.<kind>] " tag: the
// client's refusals carry it after their own words.
std::string reader_message(const std::string& text) {
    // Lets the reader fail on purpose and returns its words, so the tests do not pin the wording
    // of the JSON library. If the text can be read after all, the test itself is mistaken: that is
    // recorded as a failure and an empty text comes back.
    try {
        const Json read = Json::parse(text);
        ADD_FAILURE() << "the JSON reader takes " << read.dump();
        return {};
    } catch (const Json::exception& error) {
        std::string message = error.what();
        // The library starts each message with its tag, so the first "] " is the end of it:
        // "[json.exception.parse_error.101] parse error ..." becomes "parse error ...".
        return message.erase(0, message.find("] ") + 2);
    }
}

// Seven of the record's eight fields; the font size is left out. The update is still accepted, as
// is an array of seven values, while an array of six is refused for its length.
const std::string kRadioPayload =
    R"({"state":"transmit","stateLabel":"SENDEN","operation":"OP","channel":"KANAL 1","channelColor":"#ff4056",)"
    R"("messageLabel":"FUNK","message":"Hallo"})";

// One row of the table below. The name becomes part of the test's name, so it must be unique in
// the table and consist of letters and digits only.
struct ArgumentCase {
    const char* name;
    std::string command;
    std::string arguments;
    bool ok;
    Json value;  // the reply, or the rejection text
};

class ArgumentReading : public ::testing::TestWithParam<ArgumentCase> {};

// Each case starts its own client, so a flag or record changed by one case cannot influence
// another.
TEST_P(ArgumentReading, AcceptsOnlyItsOwnKindAndAnswersTheBodysReply) {
    const ArgumentCase& c = GetParam();
    Client client;
    const auto radio_before = client.stored<RadioOverlayState>();
    Call call = client.call(c.command, c.arguments);
    // Handled means that the command name was found, not that the call succeeded; refused calls
    // are handled too.
    EXPECT_TRUE(call.handled);
    Answer answer = call.get();
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
    // Only refusals of the arguments start with these words. An error from the body, such as the
    // one for an empty external address, has its own text and is left out of the two checks below.
    // The type is tested first because reading a null or boolean reply as a string would throw.
    if (!c.ok && c.value.is_string() && c.value.get<std::string>().rfind("invalid args", 0) == 0) {
        // Refused before the body: nothing stored, no window touched, nothing sent.
        EXPECT_EQ(client.stored<RadioOverlayState>(), radio_before);
        EXPECT_EQ(client.log(), std::vector<std::string>{});
    }
}

// The cases for this command show two separate limits. A number that fits 8 bits reaches the body,
// which keeps it within 13 to 22: 0 answers 13, 255 answers 22 and 16 answers 16. A number that
// does not fit, such as 300 or -1, is refused and not clamped. The spelling matters too: 16.0 and
// 1.6e1 are whole numbers but read as floating point, so both are refused.
const std::string kFont = "set_radio_overlay_message_font_size";
// The reply repeats the flag that was set, so `true` answers true and `false` answers false.
// Members other than `visible` are ignored, and nothing is converted: the text "true" and the
// number 1 are refused.
const std::string kRoute = "set_route_overlay_visible";

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgumentReading,
    ::testing::Values(
        // Unsigned 8-bit: a JSON integer 0..255 only.
        ArgumentCase{"FontZero", kFont, R"({"messageFontSize":0})", true, 13},
        ArgumentCase{"FontMax", kFont, R"({"messageFontSize":255})", true, 22},
        ArgumentCase{"FontPlain", kFont, R"({"messageFontSize":16})", true, 16},
        ArgumentCase{"FontTooLarge", kFont, R"({"messageFontSize":300})", false,
                     invalid("messageFontSize", kFont, "invalid value: integer `300`, expected u8")},
        ArgumentCase{"FontNegative", kFont, R"({"messageFontSize":-1})", false,
                     invalid("messageFontSize", kFont, "invalid value: integer `-1`, expected u8")},
        ArgumentCase{"FontNegativeZero", kFont, R"({"messageFontSize":-0})", false,
                     invalid("messageFontSize", kFont, "invalid type: floating point `-0.0`, expected u8")},
        ArgumentCase{"FontFraction", kFont, R"({"messageFontSize":16.5})", false,
                     invalid("messageFontSize", kFont, "invalid type: floating point `16.5`, expected u8")},
        ArgumentCase{"FontWholeFraction", kFont, R"({"messageFontSize":16.0})", false,
                     invalid("messageFontSize", kFont, "invalid type: floating point `16.0`, expected u8")},
        ArgumentCase{"FontExponent", kFont, R"({"messageFontSize":1.6e1})", false,
                     invalid("messageFontSize", kFont, "invalid type: floating point `16.0`, expected u8")},
        ArgumentCase{"FontString", kFont, R"({"messageFontSize":"16"})", false,
                     invalid("messageFontSize", kFont, R"(invalid type: string "16", expected u8)")},
        ArgumentCase{"FontNull", kFont, R"({"messageFontSize":null})", false,
                     invalid("messageFontSize", kFont, "invalid type: null, expected u8")},
        ArgumentCase{"FontOtherCase", kFont, R"({"messagefontsize":16})", false, missing("messageFontSize", kFont)},
        // Boolean: true or false only.
        ArgumentCase{"VisibleTrue", kRoute, R"({"visible":true})", true, true},
        ArgumentCase{"VisibleExtraMember", kRoute, R"({"visible":false,"other":[1,2]})", true, false},
        ArgumentCase{"VisibleString", kRoute, R"({"visible":"true"})", false,
                     invalid("visible", kRoute, R"(invalid type: string "true", expected a boolean)")},
        ArgumentCase{"VisibleNumber", kRoute, R"({"visible":1})", false,
                     invalid("visible", kRoute, "invalid type: integer `1`, expected a boolean")},
        ArgumentCase{"VisibleNull", kRoute, R"({"visible":null})", false,
                     invalid("visible", kRoute, "invalid type: null, expected a boolean")},
        ArgumentCase{"VisibleMissing", kRoute, R"({})", false, missing("visible", kRoute)},
        ArgumentCase{"ArgumentsNotAnObject", kRoute, R"([true])", false, missing("visible", kRoute)},
        ArgumentCase{"ArgumentsEmpty", kRoute, "", false, missing("visible", kRoute)},
        // String: a JSON string only; an empty one reaches the body.
        ArgumentCase{"QueryNumber", "request_command_search", R"({"query":5})", false,
                     invalid("query", "request_command_search", "invalid type: integer `5`, expected a string")},
        ArgumentCase{"QueryNull", "request_command_search", R"({"query":null})", false,
                     invalid("query", "request_command_search", "invalid type: null, expected a string")},
        ArgumentCase{"QueryString", "request_command_search", R"({"query":"ab"})", true, nullptr},
        ArgumentCase{"UrlNumber", "open_external_url", R"({"url":42})", false,
                     invalid("url", "open_external_url", "invalid type: integer `42`, expected a string")},
        ArgumentCase{"UrlEmptyReachesTheBody", "open_external_url", R"({"url":""})", false,
                     "Ungueltige externe Zieladresse."},
        ArgumentCase{"MainResourceMissing", "open_main_resource", R"({"href":"x"})", false,
                     missing("url", "open_main_resource")},
        // Records: object or array, read by the record's reader.
        ArgumentCase{"PayloadObject", "update_radio_state", R"({"payload":)" + kRadioPayload + "}", true, nullptr},
        ArgumentCase{"PayloadArrayOfSeven", "update_radio_state",
                     R"({"payload":["ready","A","B","C","red","D","E"]})", true, nullptr},
        ArgumentCase{"ArgumentsAsArray", "update_radio_state", "[" + kRadioPayload + "]", false,
                     missing("payload", "update_radio_state")},
        ArgumentCase{"PayloadString", "update_radio_state", R"({"payload":"x"})", false,
                     invalid("payload", "update_radio_state",
                             R"(invalid type: string "x", expected struct RadioOverlayState)")},
        ArgumentCase{"PayloadNull", "update_radio_state", R"({"payload":null})", false,
                     invalid("payload", "update_radio_state", "invalid type: null, expected struct RadioOverlayState")},
        ArgumentCase{"PayloadShortArray", "update_radio_state", R"({"payload":["ready","A","B","C","red","D"]})",
                     false,
                     invalid("payload", "update_radio_state",
                             "invalid length 6, expected struct RadioOverlayState with 8 elements")},
        ArgumentCase{"PayloadLongArray", "update_radio_state",
                     R"({"payload":["ready","A","B","C","red","D","E",16,1]})", false,
                     invalid("payload", "update_radio_state", "invalid length 9, expected fewer elements in array")},
        // Of several wrong keys the first in byte order is named; a missing field only
        // when every given key read well.
        ArgumentCase{"FirstWrongKeyWins", "update_radio_state", R"({"payload":{"stateLabel":1,"channel":2}})", false,
                     invalid("payload", "update_radio_state", "invalid type: integer `2`, expected a string")},
        ArgumentCase{"MissingFieldAfterGoodKeys", "update_radio_state", R"({"payload":{"state":"ready"}})", false,
                     invalid("payload", "update_radio_state", "missing field `stateLabel`")},
        ArgumentCase{"RoleTasksNotAList", "update_role_state",
                     R"({"payload":{"active":true,"stateLabel":"A","ship":"B","mode":"C","role":"D","tasks":{}}})",
                     false, invalid("payload", "update_role_state", "invalid type: map, expected a sequence")},
        // Commands without an argument read none, but refuse text that is no JSON.
        ArgumentCase{"ToggleWithArray", "toggle_radio_overlay", "[1,2]", true, true},
        ArgumentCase{"ToggleWithGarbage", "toggle_role_overlay", "not json", false,
                     "invalid args for command `toggle_role_overlay`: " + reader_message("not json")}),
    [](const auto& info) { return std::string(info.param.name); });

// Every command refuses argument text it cannot read before its body runs: nothing stored,
// no flag changed, no window touched, nothing sent.
TEST(Dispatcher, UnreadableArgumentsAreRefusedByEveryCommand) {
    // The commands and the key each reads ("" for none).
    const std::vector<std::pair<std::string, std::string>> commands{
        {"update_radio_state", "payload"},
        {"update_role_state", "payload"},
        {"update_route_state", "payload"},
        {"update_search_state", "payload"},
        {"update_simulator_state", "payload"},
        {"set_radio_overlay_message_font_size", "messageFontSize"},
        {"request_command_search", "query"},
        {"set_radio_overlay_visible", "visible"},
        {"set_role_overlay_visible", "visible"},
        {"set_route_overlay_visible", "visible"},
        {"set_simulator_overlay_visible", "visible"},
        {"set_search_overlay_visible", "visible"},
        {"toggle_radio_overlay", ""},
        {"toggle_role_overlay", ""},
        {"toggle_route_overlay", ""},
        {"toggle_simulator_overlay", ""},
        {"toggle_search_overlay", ""},
        {"begin_desktop_login", ""},
        {"get_desktop_bridge_status", ""},
        {"open_desktop_download", ""},
        {"open_external_url", "url"},
        {"open_main_resource", "url"},
    };
    // The list above is written by hand. Comparing its size with the table makes this test fail
    // when a command is added, until the new command gets its entry here.
    ASSERT_EQ(commands.size(), shell::command_table().size());
    // Text that is no JSON at all, an object that is cut off, and a complete object with something
    // after it. The last would switch an overlay on if the reader stopped at the end of the
    // object.
    const std::vector<std::string> texts{"not json", "{", R"({"visible":true} x)"};
    // One client takes all the calls, 22 commands with 3 texts each, so the checks after the loop
    // cover the side effects of every one of them.
    Client client;
    for (const auto& [command, key] : commands) {
        for (const auto& text : texts) {
            const std::string reason = reader_message(text);
            Answer answer = client.call(command, text).get();
            EXPECT_FALSE(answer.ok) << command << " " << text;
            // A command without an argument has no key to name, so its refusal has the shorter
            // form.
            const std::string expected =
                key.empty() ? "invalid args for command `" + command + "`: " + reason : invalid(key, command, reason);
            EXPECT_EQ(answer.value, expected) << text;
        }
    }
    EXPECT_EQ(client.log(), std::vector<std::string>{});
    // The flags start out false. They are checked apart from the log because a flag is state of
    // its own, which could change without a window being touched.
    EXPECT_FALSE(client.state<RadioOverlayVisibility>().value.load());
    EXPECT_FALSE(client.state<RoleOverlayVisibility>().value.load());
    EXPECT_FALSE(client.state<RouteOverlayVisibility>().value.load());
    EXPECT_FALSE(client.state<SearchOverlayVisibility>().value.load());
    EXPECT_FALSE(client.state<SimulatorOverlayVisibility>().value.load());
    EXPECT_EQ(client.stored<RadioOverlayState>(), default_radio_overlay_state());
}

// A refusal repeats no more than the first 64 characters of a name or a value it refuses.
TEST(Dispatcher, RefusalsRepeatAtMostTheFirst64Characters) {
    // The 64 repeated characters are followed by the three UTF-8 bytes of an ellipsis, which marks
    // the cut.
    const std::string shown = std::string(64, 'z') + "\xE2\x80\xA6";
    // 1 << 20 is 1,048,576 characters. Repeated in full, such a value would make the refusal
    // itself about a mebibyte long.
    const std::string long_text(1 << 20, 'z');
    Client client;
    struct Row {
        std::string command, arguments, rejection;  // "": the reader's own words, cut
    };
    // Each row brings the long text in by another way: as an unknown command name, as a value of
    // the wrong type, and twice inside a string that is never closed. In the last two the JSON
    // reader refuses the text and quotes what it had read so far, so its message must be cut as
    // well.
    const std::vector<Row> rows{
        {long_text, "{}", "command " + shown + " not found"},
        {"set_role_overlay_visible", R"({"visible":")" + long_text + R"("})",
         invalid("visible", "set_role_overlay_visible", "invalid type: string \"" + shown + "\", expected a boolean")},
        {"set_radio_overlay_message_font_size", R"({"messageFontSize":")" + long_text + "}", ""},
        {"toggle_radio_overlay", "\"" + long_text, ""},
    };
    for (const Row& row : rows) {
        Answer answer = client.call(row.command, row.arguments).get();
        EXPECT_FALSE(answer.ok);
        ASSERT_TRUE(answer.value.is_string());
        const std::string text = answer.value.get<std::string>();
        // Rows without a fixed text are judged only by the three checks below, which hold for all
        // of them.
        if (!row.rejection.empty()) {
            EXPECT_EQ(text, row.rejection);
        }
        // The first check shows that the value was shortened and not dropped, the second that no
        // run of 65 characters remains, and the third limits the whole text, with the words around
        // the value included. Failure output is cut to 300 characters too, since the text under
        // test could be very long.
        EXPECT_NE(text.find("z\xE2\x80\xA6"), std::string::npos) << text.substr(0, 300);
        EXPECT_EQ(text.find(std::string(65, 'z')), std::string::npos) << text.substr(0, 300);
        EXPECT_LT(text.size(), 300u);
    }
}

// Text the JSON reader refuses is refused with the reader's own message, not as a missing
// key; the reader's "[json.exception.<kind>] " tag is left out.
TEST(Dispatcher, ArgumentsTheJsonReaderRefusesCarryItsMessage) {
    struct Case {
        std::string command;
        std::string key;
        std::string arguments;
    };
    // The reader fails for different reasons here: a literal that breaks off, words and notations
    // JSON does not have, a number beyond the range of a double (about 1.8e308), and lone halves
    // of a surrogate pair. The number raises another kind of exception than the others, which is
    // why reader_message catches the common base class.
    const std::vector<Case> cases{
        {kRoute, "visible", R"({"visible":tru)"},
        {kRoute, "visible", R"({"visible":NaN})"},
        {kFont, "messageFontSize", R"({"messageFontSize":0x10})"},
        {kFont, "messageFontSize", R"({"messageFontSize":1e400})"},
        // A message cut inside a character leaves half a surrogate pair, as JSON.stringify writes it.
        {"update_radio_state", "payload", R"({"payload":{"state":"ready","message":"Hallo \ud83d"}})"},
        {"request_command_search", "query", R"({"query":"\udc00x"})"},
    };
    for (const auto& c : cases) {
        // The expected words come from the same reader and the same text. An empty result would
        // mean that the text was readable, and the comparison below would then prove nothing.
        const std::string reader_words = reader_message(c.arguments);
        ASSERT_FALSE(reader_words.empty()) << c.arguments;

        Client client;
        Answer answer = client.call(c.command, c.arguments).get();
        EXPECT_FALSE(answer.ok) << c.arguments;
        // The key is named although the text could not be read at all: the refusal arises while
        // that argument is being fetched.
        EXPECT_EQ(answer.value, invalid(c.key, c.command, reader_words)) << c.arguments;
        EXPECT_EQ(client.log(), std::vector<std::string>{}) << c.arguments;
    }
}

TEST(Dispatcher, ABytesBodyIsRefusedByCommandsWithAnArgumentOnly) {
    Client client;
    for (const auto& [command, key] : std::vector<std::pair<std::string, std::string>>{
             {"update_radio_state", "payload"},
             {"set_radio_overlay_message_font_size", "messageFontSize"},
             {"set_role_overlay_visible", "visible"},
             {"request_command_search", "query"},
             {"open_main_resource", "url"}}) {
        // The last argument marks the call as carrying bytes. For `set_role_overlay_visible` and
        // `request_command_search` the same text would be accepted as JSON, so there the refusal
        // can only come from the kind of body.
        Answer answer = client.call(command, R"({"payload":{},"visible":true,"query":"ab"})", true).get();
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.value, invalid(key, command,
                                        "command " + command + " expected JSON arguments but the call carried a bytes body"));
    }
    EXPECT_EQ(client.log(), std::vector<std::string>{});
    EXPECT_FALSE(client.state<RoleOverlayVisibility>().value.load());

    // This command reads no argument, so the bytes are not looked at, although they are no JSON.
    // The same command with unreadable text in place of bytes is refused. The reply is true
    // because the overlay was hidden before.
    Answer toggled = client.call("toggle_radio_overlay", "\x01\x02", true).get();
    EXPECT_TRUE(toggled.ok);
    EXPECT_EQ(toggled.value, true);
}

TEST(Dispatcher, OnlyTheExactNamesAreCommands) {
    Client client;
    // Differences in case, spaces, a character too few or too many, hyphens, the empty name and a
    // non-ASCII letter. The framework's own `plugin:event|listen` is in the list as well: the
    // dispatcher does not know it, although the harness calls it through the framework when it
    // starts.
    for (const std::string name : {"Update_radio_state", "UPDATE_RADIO_STATE", "update_radio_state ",
                                   " toggle_radio_overlay", "toggle_simulator_overla", "toggle_radio_overlayy",
                                   "update-radio-state", "", "plugin:event|listen", "update_radio_stat\xC3\xA9"}) {
        // The arguments would suit both the radio update and the visibility commands. A name
        // matched too loosely would therefore run a body and show up in the log or in the stored
        // record.
        Call call = client.call(name, R"({"payload":)" + kRadioPayload + R"(,"visible":true})");
        // An unknown name is reported as not handled, yet the page still gets an answer; without
        // one, its call would stay open.
        EXPECT_FALSE(call.handled) << name;
        Answer answer = call.get();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "command " + name + " not found");
    }
    EXPECT_EQ(client.log(), std::vector<std::string>{});
    EXPECT_EQ(client.stored<RadioOverlayState>(), default_radio_overlay_state());
}

// Every command is known and answers in its reply form.
TEST(Dispatcher, KnowsAllTwentyTwoCommands) {
    struct Row {
        std::string command;
        std::string arguments;
        bool ok;
        Json value;
    };
    // The flags after the rows above: radio, role and simulator shown then toggled off,
    // route hidden then toggled on, search shown then toggled off.
    const Json status{{"ready", true},
                      {"nativeInput", true},
                      {"overlayVisible", false},
                      {"roleOverlayVisible", false},
                      {"routeOverlayVisible", true},
                      {"searchOverlayVisible", false},
                      {"simulatorOverlayVisible", false},
                      {"searchOverlayAvailable", true},
                      {"searchOverlayNativeVisible", false},
                      {"version", build::kVersion}};
    // The order matters, because the rows share one client. Route, for example, is set to false,
    // so its toggle answers true, and the status row then reports true. A row that changes a flag
    // must stay above the status row or be reflected in it. The last row shows a command that is
    // known and handled but refused by its own body, since example.org does not belong to the
    // service.
    const std::vector<Row> rows{
        {"update_radio_state", R"({"payload":)" + kRadioPayload + "}", true, nullptr},
        {"update_role_state", R"({"payload":[true,"A","B","C","D",[]]})", true, nullptr},
        {"update_route_state", R"({"payload":{}})", true, nullptr},
        {"update_search_state", R"({"payload":{}})", true, nullptr},
        {"update_simulator_state", R"({"payload":[]})", true, nullptr},
        {"set_radio_overlay_message_font_size", R"({"messageFontSize":18})", true, 18},
        {"request_command_search", R"({"query":"x"})", true, nullptr},
        {"set_radio_overlay_visible", R"({"visible":true})", true, true},
        {"set_role_overlay_visible", R"({"visible":true})", true, true},
        {"set_route_overlay_visible", R"({"visible":false})", true, false},
        {"set_simulator_overlay_visible", R"({"visible":true})", true, true},
        {"set_search_overlay_visible", R"({"visible":true})", true, true},
        {"toggle_radio_overlay", "{}", true, false},
        {"toggle_role_overlay", "{}", true, false},
        {"toggle_route_overlay", "{}", true, true},
        {"toggle_simulator_overlay", "{}", true, false},
        {"toggle_search_overlay", "{}", true, false},
        {"begin_desktop_login", "{}", true, nullptr},
        {"get_desktop_bridge_status", "{}", true, status},
        {"open_desktop_download", "{}", true, nullptr},
        {"open_external_url", R"({"url":"https://example.org/"})", true, nullptr},
        {"open_main_resource", R"({"url":"https://example.org/"})", false,
         "Die Zieladresse gehoert nicht zum Torvane Harrowdeck."},
    };
    Client client;
    for (const Row& row : rows) {
        Call call = client.call(row.command, row.arguments);
        EXPECT_TRUE(call.handled) << row.command;
        // Waits before the next row starts. The search visibility commands answer from a task, so
        // without this wait the toggle could overtake the setting, or the status could be read too
        // early.
        Answer answer = call.get();
        EXPECT_EQ(answer.ok, row.ok) << row.command;
        EXPECT_EQ(answer.value, row.value) << row.command;
    }
}

TEST(Dispatcher, TheSearchVisibilityCommandsAnswerFromATask) {
    Client client;
    // The harness records the thread on which each answer is given. Comparing it with this one
    // tells whether a command answered directly or from a task.
    const auto caller = std::this_thread::get_id();

    // Even a refusal for an absent argument comes from the task, so the page gets its answer the
    // same way whether the call succeeds or not.
    Call refused = client.call("set_search_overlay_visible", "{}");
    EXPECT_TRUE(refused.handled);
    Answer rejection = refused.get();
    EXPECT_FALSE(rejection.ok);
    EXPECT_EQ(rejection.value, missing("visible", "set_search_overlay_visible"));
    EXPECT_NE(rejection.thread, caller);

    Answer shown = client.call("set_search_overlay_visible", R"({"visible":true})").get();
    EXPECT_TRUE(shown.ok);
    EXPECT_EQ(shown.value, true);
    EXPECT_NE(shown.thread, caller);
    // Reads the window of the headless backend, not the flag: by the time the answer arrives, the
    // window itself has been shown.
    EXPECT_TRUE(client.window("search-overlay").visible);

    // The command reads no argument, so an array is accepted as readable JSON. The overlay was
    // shown just above, so the toggle answers false.
    Answer toggled = client.call("toggle_search_overlay", "[]").get();
    EXPECT_EQ(toggled.value, false);
    EXPECT_NE(toggled.thread, caller);
    EXPECT_FALSE(client.window("search-overlay").visible);

    // The other commands have answered by the time the dispatcher returns.
    Call sync = client.call("toggle_radio_overlay", "{}");
    // This must be asked before get(), which takes the value out of the future; the future cannot
    // be queried after that.
    EXPECT_TRUE(sync.answered_already());
    EXPECT_EQ(sync.get().thread, caller);
}

TEST(Dispatcher, ABodysErrorTextReachesThePageUnchanged) {
    Client client;
    // Makes the record's lock unusable, so that the body fails when it tries to store. The payload
    // below reads well, which leaves the body as the only source of the error.
    client.lock<RoleOverlayState>().poison_for_test();
    Answer answer = client.call("update_role_state", R"({"payload":[true,"A","B","C","D",[[3,"x"]]]})").get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Rollenlage konnte nicht gespeichert werden.");
    // An argument error still wins over the poisoned lock: the body never runs.
    Answer bad = client.call("update_role_state", R"({"payload":"x"})").get();
    EXPECT_EQ(bad.value,
              invalid("payload", "update_role_state", R"(invalid type: string "x", expected struct RoleOverlayState)"));
    // Covers both calls: the body that could not store its record did not go on to touch a window
    // or send anything either.
    EXPECT_EQ(client.log(), std::vector<std::string>{});
}

// `invoke` goes through the framework, where the access check comes first, while `call` in the
// other tests hands the command straight to the dispatcher. Only this way can a window be refused
// for being the wrong caller.
TEST(Dispatcher, TheFrameworkRoutesAdmittedCallsOnly) {
    Client client;
    // Window `main` may toggle the radio overlay; the overlay page may not update its state.
    Answer toggled = client.invoke("main", "toggle_radio_overlay", "{}").get();
    EXPECT_TRUE(toggled.ok);
    EXPECT_EQ(toggled.value, true);

    // The payload is the one accepted elsewhere, so the arguments are not the cause of the
    // refusal. The unchanged record shows that the body did not run.
    Answer refused = client.invoke("overlay", "update_radio_state", R"({"payload":)" + kRadioPayload + "}").get();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(client.stored<RadioOverlayState>(), default_radio_overlay_state());

    // The counterpart: an overlay page is admitted to a command that its window may call. The
    // stored query proves that the call reached the body.
    Answer search = client.invoke("search-overlay", "request_command_search", R"({"query":"ab"})").get();
    EXPECT_TRUE(search.ok);
    EXPECT_EQ(client.stored<SearchOverlayState>().query, "ab");
}

}  // namespace
}  // namespace harrowdeck::testing_client
