// The input service's core on a scripted device system: edges, the foreground rule, lost
// devices, controller scans, the order of pushes, the events' JSON, and the thread's start
// and end on the headless framework.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <set>

#include "framework/headless/headless_backend.h"
#include "input_service/device_names.h"
#include "input_service/input_loop.h"
#include "input_service/input_thread.h"
#include "input_service/radio_input_event.h"
#include "input_service/scripted_devices.h"
#include "client_harness.h"
#include "eventually.h"

namespace harrowdeck::input_service {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------
// Button edges and the edge filter

struct ChangesCase {
    const char* name;
    // Two successive reads of the same device, one byte per key or button and equally long.
    std::vector<std::uint8_t> previous, current;
    std::vector<ButtonChange> expected;
};

// Compares two states byte by byte and reports an index only when bit 7 differs, with true for a
// press. The order is by index, whatever was pressed first, because a state holds no times.
TEST(ButtonStateChanges, BitSevenOnlyInAscendingOrder) {
    // In the fourth case all three bytes change, but bit 7 stays clear, set and clear, so nothing
    // is reported. In the fifth, 0x00 to 0x81 is a press and 0xFF to 0x7F a release, although most
    // other bits stay set.
    const std::vector<ChangesCase> cases{
        {"nothing changed", {0, 0x80, 0}, {0, 0x80, 0}, {}},
        {"one press", {0, 0, 0}, {0, 0x80, 0}, {{1, true}}},
        {"one release", {0x80, 0, 0}, {0, 0, 0}, {{0, false}}},
        {"other bits carry no meaning", {0x7F, 0x80, 0x01}, {0x00, 0xFF, 0x7E}, {}},
        {"bit 7 with other bits", {0x00, 0xFF}, {0x81, 0x7F}, {{0, true}, {1, false}}},
        {"several, ascending", {0x80, 0, 0, 0x80}, {0, 0x80, 0x80, 0}, {{0, false}, {1, true}, {2, true}, {3, false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(button_state_changes(c.previous, c.current), c.expected) << c.name;
}

// One call of the filter: the flags before it, the edges going in, and the edges and flags that
// must come out. The sets name the indices whose flag is true.
struct FilterCase {
    const char* name;
    std::set<std::size_t> reported_before;
    std::vector<ButtonChange> changes;
    bool presses_allowed;
    std::vector<ButtonChange> passing;
    std::set<std::size_t> reported_after;
};

// A flag per key remembers that its press was passed on. A press needs permission and sets the
// flag. A release needs the flag, not permission, and clears it, so a receiver never sees a
// release without its press, nor a key left hanging.
TEST(EdgeFilter, PressesOnlyWhenAllowedReleasesOnlyAfterTheirPress) {
    // The last case traced: 2 goes down and is flagged, 5 was flagged and is let go, 7 is released
    // without a flag and vanishes, 9 goes down. Flags 2 and 9 remain. The third case shows that a
    // refused press does not clear a flag that is already set.
    const std::vector<FilterCase> cases{
        {"press allowed", {}, {{30, true}}, true, {{30, true}}, {30}},
        {"press not allowed leaves the flag", {}, {{30, true}}, false, {}, {}},
        {"press not allowed keeps a set flag", {30}, {{30, true}}, false, {}, {30}},
        {"release after a reported press", {30}, {{30, false}}, false, {{30, false}}, {}},
        {"release without a reported press", {}, {{30, false}}, true, {}, {}},
        {"order kept", {5}, {{2, true}, {5, false}, {7, false}, {9, true}}, true, {{2, true}, {5, false}, {9, true}}, {2, 9}},
    };
    for (const auto& c : cases) {
        // The filter changes this array in place, so the flags may be looked at only after the
        // call.
        std::array<bool, kKeyboardStateSize> reported{};
        for (auto i : c.reported_before) reported[i] = true;
        EXPECT_EQ(filter_key_edges(c.changes, reported, c.presses_allowed), c.passing) << c.name;
        std::set<std::size_t> after;
        for (std::size_t i = 0; i < reported.size(); ++i)
            if (reported[i]) after.insert(i);
        EXPECT_EQ(after, c.reported_after) << c.name;
    }
    // The mouse's member of the family keeps its own eight flags by the same rule.
    std::array<bool, kMouseStateSize> mouse{};
    // The four calls below build on each other through the same flags. The refused press sets
    // none, so the release after it is dropped although presses are allowed. The accepted press
    // sets one, so its release passes although presses are not.
    const std::vector<ButtonChange> press{{1, true}}, release{{1, false}};
    EXPECT_EQ(filter_mouse_edges(press, mouse, false), std::vector<ButtonChange>{});
    EXPECT_EQ(filter_mouse_edges(release, mouse, true), std::vector<ButtonChange>{});
    EXPECT_EQ(filter_mouse_edges(press, mouse, true), press);
    EXPECT_EQ(filter_mouse_edges(release, mouse, false), release);
}

// ---------------------------------------------------------------------------------------
// Key table, mouse buttons, labels, JSON

struct KeyRow {
    // The position in the keyboard state array, which is also what the key table is looked up by.
    int scan_code;
    const char* code;
    const char* label;
};

// Written out in full, independently of the table under test. 1 to 83 are contiguous, then come 87
// and 88 and fourteen codes from 156 on, 99 in all. The codes name positions on the keyboard,
// while many labels are German texts meant for reading.
const KeyRow kExpectedKeys[] = {
    {1, "Escape", "Esc"},
    {2, "Digit1", "1"},
    {3, "Digit2", "2"},
    {4, "Digit3", "3"},
    {5, "Digit4", "4"},
    {6, "Digit5", "5"},
    {7, "Digit6", "6"},
    {8, "Digit7", "7"},
    {9, "Digit8", "8"},
    {10, "Digit9", "9"},
    {11, "Digit0", "0"},
    {12, "Minus", "-"},
    {13, "Equal", "="},
    {14, "Backspace", "Backspace"},
    {15, "Tab", "Tab"},
    {16, "KeyQ", "Q"},
    {17, "KeyW", "W"},
    {18, "KeyE", "E"},
    {19, "KeyR", "R"},
    {20, "KeyT", "T"},
    {21, "KeyY", "Y"},
    {22, "KeyU", "U"},
    {23, "KeyI", "I"},
    {24, "KeyO", "O"},
    {25, "KeyP", "P"},
    {26, "BracketLeft", "["},
    {27, "BracketRight", "]"},
    {28, "Enter", "Enter"},
    {29, "ControlLeft", "Strg links"},
    {30, "KeyA", "A"},
    {31, "KeyS", "S"},
    {32, "KeyD", "D"},
    {33, "KeyF", "F"},
    {34, "KeyG", "G"},
    {35, "KeyH", "H"},
    {36, "KeyJ", "J"},
    {37, "KeyK", "K"},
    {38, "KeyL", "L"},
    {39, "Semicolon", ";"},
    {40, "Quote", "'"},
    {41, "Backquote", "^"},
    {42, "ShiftLeft", "Umschalt links"},
    {43, "Backslash", "\\"},
    {44, "KeyZ", "Z"},
    {45, "KeyX", "X"},
    {46, "KeyC", "C"},
    {47, "KeyV", "V"},
    {48, "KeyB", "B"},
    {49, "KeyN", "N"},
    {50, "KeyM", "M"},
    {51, "Comma", ","},
    {52, "Period", "."},
    {53, "Slash", "/"},
    {54, "ShiftRight", "Umschalt rechts"},
    {55, "NumpadMultiply", "Num *"},
    {56, "AltLeft", "Alt links"},
    {57, "Space", "Leertaste"},
    {58, "CapsLock", "CapsLock"},
    {59, "F1", "F1"},
    {60, "F2", "F2"},
    {61, "F3", "F3"},
    {62, "F4", "F4"},
    {63, "F5", "F5"},
    {64, "F6", "F6"},
    {65, "F7", "F7"},
    {66, "F8", "F8"},
    {67, "F9", "F9"},
    {68, "F10", "F10"},
    {69, "NumLock", "NumLock"},
    {70, "ScrollLock", "Rollen"},
    {71, "Numpad7", "Num 7"},
    {72, "Numpad8", "Num 8"},
    {73, "Numpad9", "Num 9"},
    {74, "NumpadSubtract", "Num -"},
    {75, "Numpad4", "Num 4"},
    {76, "Numpad5", "Num 5"},
    {77, "Numpad6", "Num 6"},
    {78, "NumpadAdd", "Num +"},
    {79, "Numpad1", "Num 1"},
    {80, "Numpad2", "Num 2"},
    {81, "Numpad3", "Num 3"},
    {82, "Numpad0", "Num 0"},
    {83, "NumpadDecimal", "Num ,"},
    {87, "F11", "F11"},
    {88, "F12", "F12"},
    {156, "NumpadEnter", "Num Enter"},
    {157, "ControlRight", "Strg rechts"},
    {181, "NumpadDivide", "Num /"},
    {184, "AltRight", "Alt Gr"},
    {199, "Home", "Pos 1"},
    {200, "ArrowUp", "Pfeil hoch"},
    {201, "PageUp", "Bild hoch"},
    {203, "ArrowLeft", "Pfeil links"},
    {205, "ArrowRight", "Pfeil rechts"},
    {207, "End", "Ende"},
    {208, "ArrowDown", "Pfeil runter"},
    {209, "PageDown", "Bild runter"},
    {210, "Insert", "Einfg"},
    {211, "Delete", "Entf"},
};

TEST(KeyTable, NinetyNineEntriesWithTheirCodesAndLabels) {
    // Keyed by scan code, so a number entered twice above would collapse into one entry and the
    // count below would fall short of 99.
    std::map<int, const KeyRow*> expected;
    for (const auto& row : kExpectedKeys) expected[row.scan_code] = &row;
    ASSERT_EQ(expected.size(), 99u);
    // Goes through every index of the state array rather than only the expected rows, so a
    // superfluous entry fails as surely as a missing one.
    for (int scan = 0; scan < 256; ++scan) {
        auto key = key_for_scan_code(scan);
        auto it = expected.find(scan);
        if (it == expected.end()) {
            EXPECT_FALSE(key) << "scan code " << scan << " has no entry";
            continue;
        }
        ASSERT_TRUE(key) << "scan code " << scan;
        EXPECT_EQ(key->code, it->second->code) << scan;
        EXPECT_EQ(key->label, it->second->label) << scan;
    }
    // One past the last index must be answered with nothing, not looked up.
    EXPECT_FALSE(key_for_scan_code(256));
    EXPECT_EQ(key_for_scan_code(43)->label, "\\");
}

// Without an entry there is neither a code nor a label to send, so building the event gives
// nothing. Some numbers are direct neighbours of real entries, such as 155 and 158 around the
// keypad Enter and the right Ctrl key, to catch a range drawn too wide.
TEST(KeyTable, KeysWithoutAnEntryBuildNoEvent) {
    // The ISO key next to left Shift, Print Screen, Pause, the Windows and application keys.
    for (int scan : {0, 84, 85, 86, 89, 155, 158, 180, 182, 183, 185, 197, 198, 202, 204, 206, 212, 219, 220, 221, 255})
        EXPECT_FALSE(keyboard_event(scan, true)) << scan;
}

TEST(MouseButtons, BrowserNumberingAndLabels) {
    struct Row {
        std::size_t index;
        // None means that this state index never becomes an event.
        std::optional<std::uint16_t> button;
        const char* label;
    };
    // The state holds right at 1 and middle at 2, browsers number them 2 and 1, so the two swap.
    // Labels count from one: index 1 becomes button 2 and reads "Maus 3". The left button at index
    // 0 is left out on purpose of the table, as are 5 to 7.
    const Row rows[] = {{0, std::nullopt, ""}, {1, 2, "Maus 3"}, {2, 1, "Maus 2"}, {3, 3, "Maus 4"},
                        {4, 4, "Maus 5"},      {5, std::nullopt, ""}, {6, std::nullopt, ""}, {7, std::nullopt, ""}};
    for (const auto& row : rows) {
        auto event = mouse_event(row.index, true);
        ASSERT_EQ(event.has_value(), row.button.has_value()) << row.index;
        if (!event) continue;
        EXPECT_EQ(event->button, row.button) << row.index;
        EXPECT_EQ(event->label, row.label) << row.index;
        // The fields of the other kinds stay unset, which is what keeps them out of the JSON.
        EXPECT_FALSE(event->code);
        EXPECT_FALSE(event->device_id);
        EXPECT_FALSE(event->device_name);
    }
}

// A slot with a name and an id only, which is all the event builder needs here.
ControllerSlot slot_named(std::string name, std::string id = "a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e01") {
    ControllerSlot slot;
    slot.controller_name = std::move(name);
    slot.controller_id = std::move(id);
    return slot;
}

TEST(RadioInputEventJson, CompactWithAbsentFieldsLeftOutAndTextsEscaped) {
    struct Row {
        const char* name;
        RadioInputEvent event;
        const char* json;
    };
    auto keyboard = *keyboard_event(30, true);
    // Overwrites the number the builder assigned. That one depends on how many events this process
    // has built before, so the expected text could not be fixed.
    keyboard.sequence = 1;
    auto mouse = *mouse_event(1, false);
    mouse.sequence = 2;
    auto controller = controller_event(slot_named("Pad"), 0, true);
    controller.sequence = 3;
    auto escaped = controller_event(slot_named("A \"Pad\" \\ x\n\x01\t", "id"), 127, false);
    // The largest 64-bit value. It has to appear digit for digit, which a detour through a
    // floating-point number would not manage.
    escaped.sequence = 18446744073709551615ULL;
    auto umlaut = controller_event(slot_named("Gerät ☃"), 9, true);
    umlaut.sequence = 4;
    const Row rows[] = {
        {"keyboard", keyboard, R"({"kind":"keyboard","phase":"down","sequence":1,"code":"KeyA","label":"A"})"},
        {"mouse", mouse, R"({"kind":"mouse","phase":"up","sequence":2,"button":2,"label":"Maus 3"})"},
        {"controller", controller,
         R"({"kind":"controller","phase":"down","sequence":3,"button":0,"deviceId":"a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e01","deviceName":"Pad","label":"Pad / Taste 1"})"},
        {"escaped name", escaped,
         R"({"kind":"controller","phase":"up","sequence":18446744073709551615,"button":127,"deviceId":"id","deviceName":"A \"Pad\" \\ x\n\u0001\t","label":"A \"Pad\" \\ x\n\u0001\t / Taste 128"})"},
        {"non-ASCII name", umlaut,
         R"({"kind":"controller","phase":"down","sequence":4,"button":9,"deviceId":"a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e01","deviceName":"Gerät ☃","label":"Gerät ☃ / Taste 10"})"},
    };
    for (const auto& row : rows) EXPECT_EQ(radio_input_event_json(row.event), row.json) << row.name;
}

TEST(RadioInputSequence, FirstEventOfTheProcessIsOne) {
    // In this style the child starts the test program anew instead of continuing from a copy of
    // the current process, whose counter may already have moved on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing counted yet
    EXPECT_EXIT(
        {
            const auto first = mouse_event(3, true)->sequence;
            const auto second = keyboard_event(30, false)->sequence;
            std::exit(first == 1 && second == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RadioInputSequence, NumbersAreTakenOnlyForBuiltEvents) {
    // The counter is shared by the whole process, so the checks are relative to a number taken
    // here.
    const auto before = keyboard_event(30, true)->sequence;
    // Neither this key nor the left mouse button below builds an event. If either took a number
    // all the same, the controller event would be before + 2 or more, and a receiver would see a
    // gap.
    EXPECT_FALSE(keyboard_event(183, true));
    EXPECT_FALSE(mouse_event(0, true));
    EXPECT_EQ(controller_event(slot_named("Pad"), 0, true).sequence, before + 1);
    EXPECT_EQ(mouse_event(2, true)->sequence, before + 2);
}

// ---------------------------------------------------------------------------------------
// Controller names and ids

NameField field(std::u16string text, bool terminated = true) {
    // Starts zeroed, so a text shorter than the field is terminated without further work.
    NameField f{};
    for (std::size_t i = 0; i < text.size() && i < f.size(); ++i) f[i] = text[i];
    // Fills everything behind the text, which leaves no NUL in the whole field.
    if (!terminated) std::fill(f.begin() + std::min(text.size(), f.size()), f.end(), u'x');
    return f;
}

// Decoding stops at the first NUL, trims the ends and gives nothing for a blank or unterminated
// field. The second table then shows how a controller's name chooses between two such fields.
TEST(DeviceNames, FieldsDecodeTrimAndFallBack) {
    struct Row {
        const char* name;
        NameField field;
        std::optional<std::string> expected;
    };
    // Trimming covers spaces beyond ASCII, such as U+3000 and U+00A0. Half of a surrogate pair
    // becomes U+FFFD and the text around it survives. The embedded NUL needs the explicit length 9
    // (3 + 1 + 5), since the string would otherwise end at it.
    const Row rows[] = {
        {"plain", field(u"Pad"), "Pad"},
        {"trimmed", field(u" \t Pad 2\u3000 "), "Pad 2"},
        {"blank", field(u"  \u00A0 "), std::nullopt},
        {"empty", field(u""), std::nullopt},
        {"no NUL in 260 units", field(u"Pad", false), std::nullopt},
        {"text after the first NUL is ignored", field(std::u16string(u"Pad\0Other", 9)), "Pad"},
        {"surrogate pair", field(u"Pad \U0001F3AE"), "Pad \xF0\x9F\x8E\xAE"},
        {"unpaired high surrogate", field(std::u16string(u"a") + char16_t(0xD83C) + u"b"), "a\xEF\xBF\xBD" "b"},
        {"unpaired low surrogate", field(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD"},
        {"umlaut", field(u"Gerät"), "Gerät"},
    };
    for (const auto& row : rows) EXPECT_EQ(device_name_from_wide(row.field), row.expected) << row.name;

    struct NameRow {
        const char* name;
        NameField product, instance;
        const char* expected;
    };
    // Product name first, then instance name, then a fixed word. An unterminated product counts as
    // missing, so the last row takes the instance name instead of a text padded with x.
    const NameRow names[] = {
        {"product first", field(u"Product"), field(u"Instance"), "Product"},
        {"blank product, instance trimmed", field(u"   "), field(u"  Pad 2  "), "Pad 2"},
        {"both blank", field(u" "), field(u""), "Steuergeraet"},
        {"product without NUL", field(u"P", false), field(u"Instance"), "Instance"},
    };
    for (const auto& row : names) {
        DeviceInstance instance;
        instance.product_name = row.product;
        instance.instance_name = row.instance;
        EXPECT_EQ(controller_name(instance), row.expected) << row.name;
    }
}

TEST(DeviceNames, ControllerIdIsLowerCaseWithoutBraces) {
    // The first three parts are numbers and print from their highest digit. The eight bytes print
    // in their stored order, the first two of them as a group of their own.
    const InstanceGuid guid{0x6F1D2B61u, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
    EXPECT_EQ(controller_id(guid), "6f1d2b61-d5a0-11cf-bfc7-444553540000");
    EXPECT_EQ(controller_id(InstanceGuid{}), "00000000-0000-0000-0000-000000000000");
    // Small values keep their leading zeros: 0x0001 gives "0001", the bytes 0 and 1 give "0001"
    // and 0xA gives "0a". Without the padding different ids could print alike.
    const InstanceGuid high{0xFFFFFFFFu, 0xABCD, 0x0001, {0, 1, 2, 3, 0xA, 0xB, 0xC, 0xD}};
    EXPECT_EQ(controller_id(high), "ffffffff-abcd-0001-0001-02030a0b0c0d");
}

// ---------------------------------------------------------------------------------------
// The polling loop on scripted devices

class Rig {
public:
    // Shared with the service, so a test can go on pressing keys and detaching controllers after
    // the open and read the call log at any time.
    std::shared_ptr<ScriptedInput> script = std::make_shared<ScriptedInput>();
    std::vector<RadioInputEvent> events;
    Lines lines;
    // Time is a plain value that moves only in pass(), so waits of seconds cost nothing and
    // intervals are exact to the millisecond.
    Clock::time_point now = Clock::time_point{} + 1000s;
    // Filled by open(), which leaves a test room to set up the script first.
    std::optional<InputService> service;

    // Opens the service on the script. The callbacks hold this object's address, so a Rig must
    // stay where it is once opened.
    void open() {
        service.emplace(InputService::open(
            make_scripted_system(script),
            [this](const RadioInputEvent& event) {
                // Recorded twice: as a whole event, and as a line in the script's own log. The log
                // thus shows the pushes interleaved with the device calls, which is what the tests
                // on order compare.
                events.push_back(event);
                script->log.push_back("push " + summary(event));
            },
            [this](const std::string& line) { lines.push_back(line); }, now));
    }
    // One pass, `after` the previous one.
    void pass(Clock::duration after = kPollInterval) {
        // The clock moves before the pass, so a scan that falls due exactly after this step takes
        // place in this pass.
        now += after;
        run_input_pass(*service, now);
    }
    static std::string summary(const RadioInputEvent& e) { return e.kind + " " + e.phase + " " + e.label; }
    // The events since the last call, as "kind phase label".
    Lines take() {
        // Hands over the events and forgets them, so a test that leaves out a call finds the
        // earlier events in its next one.
        Lines out;
        for (const auto& e : events) out.push_back(summary(e));
        events.clear();
        return out;
    }
    // Likewise empties the log, so what follows can be compared from its start.
    Lines take_log() { return std::exchange(script->log, {}); }
};

// Steps of one device: the keys down during a pass and whether a client window is in front.
struct Step {
    // The complete set held during the pass, not a change to the previous step.
    std::set<std::size_t> down;
    bool client_in_front = false;
};

struct KeyboardCase {
    const char* name;
    std::vector<Step> steps;  // after a first, silent pass with nothing down
    Lines expected;
};

// A press counts only while no client window is in front, and a release counts whenever its press
// did. Every case runs on a fresh rig, so no flag carries over from one to the next.
TEST(InputLoop, KeyboardEdgesUnderTheForegroundRule) {
    // In the second case the refused press of A sets no flag, so its release stays silent even
    // though the client has left. In the last one A was reported and S pressed with the client in
    // front, so letting both go gives only A's release. Keys without a table entry produce nothing
    // at all.
    const std::vector<KeyboardCase> cases{
        {"press and release with another window in front", {{{30}}, {{}}}, {"keyboard down A", "keyboard up A"}},
        {"press with the client in front, release after it left", {{{30}, true}, {{30}, false}, {{}, false}}, {}},
        {"press elsewhere, release with the client in front",
         {{{30}, false}, {{30}, true}, {{}, true}},
         {"keyboard down A", "keyboard up A"}},
        {"held over many passes: one press, one release",
         {{{30}}, {{30}}, {{30}}, {{30}}, {{}}},
         {"keyboard down A", "keyboard up A"}},
        {"several keys in one pass go in ascending order",
         {{{200, 31, 30, 57}}, {{}}},
         {"keyboard down A", "keyboard down S", "keyboard down Leertaste", "keyboard down Pfeil hoch", "keyboard up A",
          "keyboard up S", "keyboard up Leertaste", "keyboard up Pfeil hoch"}},
        {"keys without an entry", {{{183, 197, 219, 86}}, {{}}}, {}},
        {"a second key pressed with the client in front",
         {{{30}}, {{30, 31}, true}, {{}, true}},
         {"keyboard down A", "keyboard up A"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.open();
        // The first read only sets the baseline to compare with. Without this pass, the keys of
        // the first step would be taken for keys held all along.
        rig.pass();
        for (const auto& step : c.steps) {
            // Cleared first, so keys of the step before that are not named again are released.
            rig.script->keyboard.state.assign(kKeyboardStateSize, 0);
            for (auto key : step.down) rig.script->keyboard.press(key);
            rig.script->client_window_in_front = step.client_in_front;
            rig.pass();
        }
        EXPECT_EQ(rig.take(), c.expected) << c.name;
    }
}

// The same rule for the mouse, combined with the buttons that never build an event.
TEST(InputLoop, MouseButtonsUnderTheForegroundRule) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Lines expected;
    };
    // Edges go out by state index, not by label: right (1) is "Maus 3" and middle (2) is "Maus 2".
    // Back and forward pressed in one pass therefore arrive as 4 and then 5.
    const std::vector<Case> cases{
        {"left button never", {{{0}}, {{}}, {{0}, true}, {{}}}, {}},
        {"right, middle, back, forward",
         {{{1}}, {{}}, {{2}}, {{}}, {{3, 4}}, {{}}},
         {"mouse down Maus 3", "mouse up Maus 3", "mouse down Maus 2", "mouse up Maus 2", "mouse down Maus 4",
          "mouse down Maus 5", "mouse up Maus 4", "mouse up Maus 5"}},
        {"further buttons never", {{{5, 6, 7}}, {{}}}, {}},
        {"right button pressed with the client in front", {{{1}, true}, {{}, false}}, {}},
        {"right button released with the client in front", {{{1}}, {{}, true}}, {"mouse down Maus 3", "mouse up Maus 3"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.open();
        rig.pass();
        for (const auto& step : c.steps) {
            rig.script->mouse.state.assign(kMouseStateSize, 0);
            for (auto b : step.down) rig.script->mouse.press(b);
            rig.script->client_window_in_front = step.client_in_front;
            rig.pass();
        }
        EXPECT_EQ(rig.take(), c.expected) << c.name;
    }
}

// A first read cannot tell a fresh press from a key held for long, so it reports nothing and sets
// no flags. A device that was lost starts over in the same way.
TEST(InputLoop, FirstReadIsSilentAlsoAfterALostRead) {
    Rig rig;
    rig.script->keyboard.press(30);
    rig.script->mouse.press(1);
    rig.open();
    rig.pass();  // first read: A and the right button are already down
    rig.script->keyboard.release(30);
    rig.script->mouse.release(1);
    rig.pass();
    EXPECT_EQ(rig.take(), Lines{}) << "a key held through the first read has no release";

    rig.script->keyboard.press(31);
    rig.pass();
    rig.script->keyboard.always_failing = true;
    // This pass produces the release of S although the key is still down in the script. Its state
    // can no longer be followed, and the receiver must not be left with a key that never comes up.
    rig.pass();  // lost: S is released
    rig.script->keyboard.always_failing = false;
    rig.script->keyboard.press(30);
    rig.pass();  // first read after the loss: A and S down, silent
    // Letting go of both now must stay silent: S had its release at the loss, and the press of A
    // was never reported.
    rig.script->keyboard.release(30);
    rig.script->keyboard.release(31);
    rig.pass();
    EXPECT_EQ(rig.take(), (Lines{"keyboard down S", "keyboard up S"}));
}

TEST(InputLoop, LostKeyboardReleasesReportedKeysInAscendingOrder) {
    Rig rig;
    rig.open();
    rig.pass();
    // Pressed out of order, with 183 among them, which has no entry and must show up neither now
    // nor at the loss.
    for (std::size_t key : {200, 183, 31, 30}) rig.script->keyboard.press(key);
    rig.pass();
    EXPECT_EQ(rig.take(), (Lines{"keyboard down A", "keyboard down S", "keyboard down Pfeil hoch"}));
    rig.take_log();

    // Two failures use up the read and its one retry within a single pass, and only then does the
    // keyboard count as lost.
    rig.script->keyboard.failing_reads = 2;
    rig.pass();
    EXPECT_EQ(rig.take(), (Lines{"keyboard up A", "keyboard up S", "keyboard up Pfeil hoch"}));
    const Lines log = rig.take_log();
    // The first seven entries are the keyboard's section: the foreground, two failed reads with an
    // acquire between them, and three releases. What the other sections log afterwards is not
    // compared.
    const Lines keyboard_part(log.begin(), log.begin() + 7);
    EXPECT_EQ(keyboard_part, (Lines{"foreground", "read keyboard failed", "acquire keyboard", "read keyboard failed",
                                    "push keyboard up A", "push keyboard up S", "push keyboard up Pfeil hoch"}));
    // Goes through the flags of all keys, so one without a table entry must not keep its flag
    // either.
    for (bool flag : rig.service->keyboard->reported) EXPECT_FALSE(flag);
    // Makes the next successful read a first read again, so the keys still held are taken as the
    // baseline.
    EXPECT_FALSE(rig.service->keyboard->initialised);

    rig.pass();  // still held: the first read after the loss is silent
    for (std::size_t key : {200, 183, 31, 30}) rig.script->keyboard.release(key);
    rig.pass();
    EXPECT_EQ(rig.take(), Lines{});
}

TEST(InputLoop, OneFailedReadIsRetriedAfterAcquiring) {
    Rig rig;
    rig.open();
    rig.pass();
    rig.script->keyboard.press(30);
    rig.pass();
    rig.take_log();
    // A single failure is made good within the pass by acquiring the device and reading again. The
    // keyboard is not treated as lost, so its flags and previous state stay in use.
    rig.script->keyboard.failing_reads = 1;
    rig.script->keyboard.release(30);
    rig.pass();
    // The release comes from comparing the retried read with the state before the failure. The
    // press is listed too, because the events of the earlier pass were not taken yet.
    EXPECT_EQ(rig.take(), (Lines{"keyboard down A", "keyboard up A"}));
    const Lines log = rig.take_log();
    EXPECT_EQ(Lines(log.begin(), log.begin() + 5),
              (Lines{"foreground", "read keyboard failed", "acquire keyboard", "read keyboard", "push keyboard up A"}));
}

TEST(InputLoop, LostMouseReleasesButtonsOneToFourInOrder) {
    Rig rig;
    rig.open();
    rig.pass();
    // Includes 0 and 5, which pass the filter and get a flag although no event is built for them.
    for (std::size_t b : {4, 3, 2, 1, 0, 5}) rig.script->mouse.press(b);
    rig.pass();
    rig.take();
    rig.script->mouse.always_failing = true;
    rig.pass();
    // The order follows the state indices 1 to 4, which read as Maus 3, 2, 4 and 5.
    EXPECT_EQ(rig.take(), (Lines{"mouse up Maus 3", "mouse up Maus 2", "mouse up Maus 4", "mouse up Maus 5"}));
    for (bool flag : rig.service->mouse->reported) EXPECT_FALSE(flag) << "buttons 0 and 5 are cleared too";
    // The mouse still fails here, but the flags were cleared at the loss, so there is nothing left
    // to release.
    rig.pass();
    EXPECT_EQ(rig.take(), Lines{}) << "nothing twice";
}

TEST(InputLoop, AbsentKeyboardOrMouseWritesItsLineAndTheRestWorks) {
    Rig rig;
    rig.script->keyboard_open_error = "Zugriff verweigert (0x80070005)";
    rig.script->mouse_open_error = "Nicht gefunden (0x80070002)";
    rig.script->add_controller("Pad", 1);
    rig.open();
    // Each missing device costs one line and nothing else: the open goes on and still announces
    // the controller.
    EXPECT_EQ(rig.lines, (Lines{"Hintergrund-Tastatur konnte nicht geöffnet werden: Zugriff verweigert (0x80070005)",
                                "Hintergrund-Maus konnte nicht geöffnet werden: Nicht gefunden (0x80070002)",
                                "Hintergrund-Controller erkannt: Pad (a0b1c2d4-e4f5-0617-2839-4a5b6c7d8e01)"}));
    EXPECT_FALSE(rig.service->keyboard);
    EXPECT_FALSE(rig.service->mouse);
    rig.pass();
    rig.script->keyboard.press(30);
    rig.script->mouse.press(1);
    rig.script->controllers[0].device.press(0);
    rig.pass();
    EXPECT_EQ(rig.take(), Lines{"controller down Pad / Taste 1"});
    const Lines log = rig.take_log();
    // Two passes with a keyboard and a mouse section each. The foreground is asked for even where
    // the device is absent.
    EXPECT_EQ(std::count(log.begin(), log.end(), "foreground"), 4) << "the foreground is read in every section";
}

TEST(InputLoop, ControllersReportEveryEdgeWhateverIsInFront) {
    Rig rig;
    rig.script->add_controller("Pad", 1);
    // Held before the service opens, so its press falls into the silent first read.
    rig.script->controllers[0].device.press(5);
    rig.script->client_window_in_front = true;
    rig.open();
    rig.pass();  // first read: button 5 is held, silent
    auto& pad = rig.script->controllers[0].device;
    pad.press(0);
    pad.press(127);
    rig.pass();
    pad.release(0);
    pad.release(5);
    rig.pass();
    // Button 5 gets a release although its press was never reported, because controllers pass
    // every edge without the flags that hold back a key. That the client is in front changes
    // nothing.
    EXPECT_EQ(rig.take(), (Lines{"controller down Pad / Taste 1", "controller down Pad / Taste 128",
                                 "controller up Pad / Taste 1", "controller up Pad / Taste 6"}));
    const auto& event = rig.service->controllers[0];
    EXPECT_EQ(event.controller_id, "a0b1c2d4-e4f5-0617-2839-4a5b6c7d8e01");
}

TEST(InputLoop, UnpluggedControllerReleasesItsButtonsOnce) {
    // An unplugged pad can be noticed in two ways, by a failed read between scans or by a scan
    // that no longer lists it. Both must release the held buttons, and together they must do so
    // once.
    for (bool read_fails_first : {true, false}) {
        SCOPED_TRACE(read_fails_first ? "the read of the next pass fails first" : "the scan notices first");
        Rig rig;
        rig.script->add_controller("Pad", 1);
        rig.script->add_controller("Stick", 2);
        rig.open();
        rig.pass();
        rig.script->controllers[0].device.press(3);
        rig.script->controllers[0].device.press(1);
        rig.pass();
        EXPECT_EQ(rig.take(), (Lines{"controller down Pad / Taste 2", "controller down Pad / Taste 4"}));

        rig.script->controllers[0].attached = false;
        if (read_fails_first) {
            // One poll interval is shorter than the scan interval, so this pass does not scan and
            // meets the failing read first.
            rig.pass();
            EXPECT_EQ(rig.take(), (Lines{"controller up Pad / Taste 2", "controller up Pad / Taste 4"}));
            EXPECT_FALSE(rig.script->controllers[0].device.released) << "a failed read keeps the controller";
            // Now the scan drops the slot. Its buttons were let go at the failed read, so nothing
            // is pushed again.
            rig.pass(kControllerScanInterval);
            EXPECT_EQ(rig.take(), Lines{});
        } else {
            // The scan comes first within a pass, so the slot is gone before its read could fail.
            rig.pass(kControllerScanInterval);
            EXPECT_EQ(rig.take(), (Lines{"controller up Pad / Taste 2", "controller up Pad / Taste 4"}));
        }
        EXPECT_TRUE(rig.script->controllers[0].device.released);
        ASSERT_EQ(rig.service->controllers.size(), 1u);
        EXPECT_EQ(rig.service->controllers[0].controller_name, "Stick");

        // Plugged in again: announced again, and its first read is silent.
        rig.lines.clear();
        rig.script->controllers[0].attached = true;
        rig.pass(kControllerScanInterval);
        EXPECT_EQ(rig.lines, Lines{"Hintergrund-Controller erkannt: Pad (a0b1c2d4-e4f5-0617-2839-4a5b6c7d8e01)"});
        EXPECT_EQ(rig.take(), Lines{});
        // Buttons 1 and 3 are still down in the script from before the unplugging, so this is a
        // release whose press was taken in silently.
        rig.script->controllers[0].device.release(1);
        rig.pass();
        EXPECT_EQ(rig.take(), Lines{"controller up Pad / Taste 2"}) << "a controller has no filter: every later edge";
        ASSERT_EQ(rig.service->controllers.size(), 2u);
        // The slot was removed and added anew, so Pad now stands behind Stick although the script
        // lists it first.
        EXPECT_EQ(rig.service->controllers[1].controller_name, "Pad") << "in order of discovery";
    }
}

TEST(InputLoop, ControllerScansEveryThreeSeconds) {
    Rig rig;
    rig.open();
    // The open itself scans, so the interval counts from here.
    const auto opened = rig.now;
    rig.take_log();
    auto scans = [&] {
        const Lines log = rig.take_log();
        return std::count(log.begin(), log.end(), "enumerate");
    };
    // One millisecond short of the interval, so there is no scan. The next pass completes the 3000
    // ms, which shows that the limit itself counts as due.
    rig.pass(2999ms);
    EXPECT_EQ(scans(), 0);
    rig.pass(1ms);
    EXPECT_EQ(scans(), 1) << "3 s after the scan of the open";
    // The time of the scan is the time of its pass, and the next interval starts there.
    EXPECT_EQ(rig.service->last_scan, opened + 3s);
    rig.pass(2s);
    EXPECT_EQ(scans(), 0);
    rig.pass(1s);
    EXPECT_EQ(scans(), 1);
}

TEST(InputLoop, ControllerThatCannotBeOpenedIsTriedAtEveryScan) {
    Rig rig;
    rig.script->add_controller("Pad", 1).open_error = "Geraet belegt (0x8007000A)";
    rig.open();
    rig.pass(kControllerScanInterval);
    // A failed open is repeated at every scan, and a line each time would add one every three
    // seconds.
    EXPECT_EQ(rig.lines, Lines{}) << "no line for a controller that failed to open";
    EXPECT_TRUE(rig.service->controllers.empty());
    rig.script->controllers[0].open_error.reset();
    rig.pass(kControllerScanInterval);
    EXPECT_EQ(rig.lines, Lines{"Hintergrund-Controller erkannt: Pad (a0b1c2d4-e4f5-0617-2839-4a5b6c7d8e01)"});
    // Counts successful opens only: the tries before the error was taken away left it at 0.
    EXPECT_EQ(rig.script->controllers[0].opened, 1);
    rig.pass(kControllerScanInterval);
    EXPECT_EQ(rig.script->controllers[0].opened, 1) << "a known controller is not opened again";
}

TEST(InputLoop, FailedEnumerationDropsEveryControllerWithItsReleases) {
    Rig rig;
    rig.script->add_controller("Pad", 1);
    rig.script->add_controller("Stick", 2);
    rig.open();
    rig.pass();
    rig.script->controllers[1].device.press(2);
    rig.pass();
    rig.take();
    // Makes the listing itself fail, as opposed to listing no controllers. The service treats both
    // alike, so slots are dropped rather than kept on old knowledge.
    rig.script->enumeration_fails = true;
    rig.pass(kControllerScanInterval);
    // Pad had nothing held and leaves without an event.
    EXPECT_EQ(rig.take(), Lines{"controller up Stick / Taste 3"});
    EXPECT_TRUE(rig.service->controllers.empty());
    rig.script->enumeration_fails = false;
    rig.lines.clear();
    rig.pass(kControllerScanInterval);
    EXPECT_EQ(rig.lines.size(), 2u) << "both announced again";
}

TEST(InputLoop, TheSameInstanceListedTwiceIsOpenedOnce) {
    Rig rig;
    rig.script->add_controller("Pad", 1);
    // A copy with the same instance id. The id decides whether a controller is known already, so
    // the second listing must neither open nor announce it again.
    rig.script->controllers.push_back(rig.script->controllers[0]);
    rig.open();
    EXPECT_EQ(rig.service->controllers.size(), 1u);
    EXPECT_EQ(rig.lines.size(), 1u);
}

TEST(InputLoop, ControllerNamesFallBack) {
    Rig rig;
    // This reference is used only before the next controller is added, since the list may move its
    // elements when it grows.
    auto& blank = rig.script->add_controller("   ", 1);
    const std::u16string instance = u"  Pad 2  ";
    std::copy(instance.begin(), instance.end(), blank.instance.instance_name.begin());
    rig.script->add_controller("", 2);
    rig.open();
    // The first name is the instance name with its blanks trimmed, as the product name is blank.
    // The second has neither and gets the fixed word.
    EXPECT_EQ(rig.lines, (Lines{"Hintergrund-Controller erkannt: Pad 2 (a0b1c2d4-e4f5-0617-2839-4a5b6c7d8e01)",
                                "Hintergrund-Controller erkannt: Steuergeraet (a0b1c2d5-e4f5-0617-2839-4a5b6c7d8e02)"}));
}

TEST(InputLoop, SectionsPushInOrderWithSharedSequenceNumbers) {
    Rig rig;
    rig.script->add_controller("Pad", 1);
    rig.script->add_controller("Stick", 2);
    rig.script->add_controller("Wheel", 3);
    rig.open();
    rig.pass();
    // Only a controller with something held shows by its release where in the pass the scan
    // pushes.
    rig.script->controllers[2].device.press(0);  // released by the scan below
    rig.pass();
    rig.take();
    rig.take_log();

    rig.script->controllers[2].attached = false;
    rig.script->keyboard.press(30);
    rig.script->mouse.press(1);
    rig.script->controllers[1].device.press(0);
    rig.script->controllers[0].device.press(1);
    rig.pass(kControllerScanInterval);
    // The order within a pass is scan, keyboard, mouse, controllers. The foreground is asked for
    // anew before each of the two middle reads. All controllers are read before the first of their
    // events goes out. Wheel is released by the scan and no longer polled.
    EXPECT_EQ(rig.take_log(),
              (Lines{"enumerate", "release Wheel", "push controller up Wheel / Taste 1",  //
                     "foreground", "read keyboard", "push keyboard down A",                //
                     "foreground", "read mouse", "push mouse down Maus 3",                 //
                     "poll Pad", "read Pad", "poll Stick", "read Stick",                   //
                     "push controller down Pad / Taste 2", "push controller down Stick / Taste 1"}));
    ASSERT_EQ(rig.events.size(), 5u);
    // The kinds share one counter that moves when an event is built, so gapless numbers show that
    // every event built was pushed, and in that order.
    for (std::size_t i = 1; i < rig.events.size(); ++i)
        EXPECT_EQ(rig.events[i].sequence, rig.events[i - 1].sequence + 1) << "no gaps, in the order of pushing";
}

TEST(InputLoop, ControllerReadRetryPollsAndAcquires) {
    Rig rig;
    rig.script->add_controller("Pad", 1);
    rig.open();
    rig.pass();
    rig.take_log();
    rig.script->controllers[0].device.failing_reads = 1;
    rig.pass();
    const Lines log = rig.take_log();
    // Acquiring alone is not enough for a controller: the retry polls once more before it reads.
    // These are the last five entries, since the controllers come at the end of a pass.
    EXPECT_EQ(Lines(log.end() - 5, log.end()), (Lines{"poll Pad", "read Pad failed", "acquire Pad", "poll Pad", "read Pad"}));
}

// The answer decides whether the loop may sleep until something happens. It must be false while
// anything needs regular reads, or a release would go unnoticed.
TEST(InputLoop, IdleOnlyWhileNothingIsHeldAndNoControllerIsAttached) {
    Rig rig;
    rig.open();
    rig.pass();
    EXPECT_TRUE(nothing_held(*rig.service)) << "nothing down";
    rig.script->keyboard.press(30);
    rig.pass();
    EXPECT_FALSE(nothing_held(*rig.service)) << "a reported key is down";
    rig.script->keyboard.release(30);
    rig.pass();
    EXPECT_TRUE(nothing_held(*rig.service)) << "the key was released";
    // The left button never builds an event but still sets its flag, so it keeps the loop polling
    // like any other.
    rig.script->mouse.press(0);
    rig.pass();
    EXPECT_FALSE(nothing_held(*rig.service)) << "a reported mouse button is down";
    rig.script->mouse.release(0);
    rig.pass();
    EXPECT_TRUE(nothing_held(*rig.service));
    rig.script->add_controller("Pad", 1);
    // Takes a whole scan interval, since the controller is found only by a scan.
    rig.pass(kControllerScanInterval);
    EXPECT_FALSE(nothing_held(*rig.service)) << "a controller is read every pass";
}

// While the screen is blanked no key or button is read: what was held is released, and the
// loop waits for the screen's return instead of polling. Controllers keep being polled.
TEST(InputLoop, ABlankedScreenReadsNothingAndWaitsForItsEnd) {
    struct Step {
        const char* what;
        bool blanked;
        std::set<std::size_t> keys, buttons;
        bool controller = false;  // a controller is attached (found at this pass's scan)
        Lines events;
        // What the loop should do after the step: keep polling, sleep until input arrives, or wait
        // for the end of the blanking.
        NextPass next;
    };
    // Blanking acts like a lost device: flagged keys are released and the next read is a first
    // one. That is why the fourth step is Idle with two keys and two buttons held, as none of them
    // was reported. In the fifth, D is a real press, while A and the right button go up silently
    // for lack of a flag. An attached controller turns Blanked into Poll.
    const std::vector<Step> steps{
        {"A and the right button go down",
         false,
         {30},
         {1},
         false,
         {"keyboard down A", "mouse down Maus 3"},
         NextPass::Poll},
        {"the screen is blanked: both are let go",
         true,
         {30},
         {1},
         false,
         {"keyboard up A", "mouse up Maus 3"},
         NextPass::Blanked},
        {"presses while blanked", true, {30, 31}, {1, 2}, false, {}, NextPass::Blanked},
        {"the first read after the blank is silent", false, {30, 31}, {1, 2}, false, {}, NextPass::Idle},
        {"a new press counts again", false, {31, 32}, {2}, false, {"keyboard down D"}, NextPass::Poll},
        {"blanked again", true, {}, {}, false, {"keyboard up D"}, NextPass::Blanked},
        {"a controller is polled while blanked", true, {}, {}, true, {}, NextPass::Poll},
    };
    Rig rig;
    rig.open();
    rig.pass();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        rig.script->screen_blanked = step.blanked;
        rig.script->keyboard.state.assign(kKeyboardStateSize, 0);
        for (auto key : step.keys) rig.script->keyboard.press(key);
        rig.script->mouse.state.assign(kMouseStateSize, 0);
        for (auto button : step.buttons) rig.script->mouse.press(button);
        if (step.controller) rig.script->add_controller("Pad", 1);
        // Emptied so that the search below sees the reads of this pass alone.
        rig.take_log();
        rig.pass(step.controller ? kControllerScanInterval : kPollInterval);
        EXPECT_EQ(rig.take(), step.events);
        EXPECT_EQ(next_pass(*rig.service), step.next);
        const Lines log = rig.take_log();
        const bool read = std::any_of(log.begin(), log.end(), [](const std::string& entry) {
            // Compares the beginning only, so a failed read counts as a read too.
            return entry.rfind("read keyboard", 0) == 0 || entry.rfind("read mouse", 0) == 0;
        });
        EXPECT_EQ(read, !step.blanked) << "keys and buttons are read only while the screen is not blanked";
    }
    auto& pad = rig.script->controllers.at(0).device;
    // The screen is still blanked from the last step.
    pad.press(2);
    rig.pass();
    pad.release(2);
    rig.pass();
    EXPECT_EQ(rig.take(), (Lines{"controller down Pad / Taste 3", "controller up Pad / Taste 3"}))
        << "controllers keep their rule while the screen is blanked";
}

TEST(InputLoop, StopEndsTheLoop) {
    Rig rig;
    rig.open();
    StopSignal stop;
    int passes = 0;
    rig.script->on_foreground = [&] {
        // The foreground is asked for twice per pass, so the sixth call belongs to the mouse
        // section of the third pass. The total of 6 after the loop returns shows that no further
        // pass began.
        if (++passes == 6) stop.request_stop();  // during the third pass
    };
    run_input_loop(*rig.service, stop);
    EXPECT_EQ(passes, 6);
}

// ---------------------------------------------------------------------------------------
// Delivery to the main page and the thread on the framework

using testing_client::Client;

TEST(DispatchRadioInput, FrameworkEventThenDomEventOnlyForAnAdmittedPage) {
    RadioInputEvent event;
    event.kind = "controller";
    event.phase = "down";
    event.sequence = 7;
    event.button = 0;
    event.device_id = "id";
    // Quotes, a parenthesis and a comment sign test that the name stays within its JSON string
    // when the payload is placed into a script.
    event.device_name = "A \"Pad\"');alert(1);//";
    event.label = "A \"Pad\"');alert(1);// / Taste 1";
    const std::string json = radio_input_event_json(event);
    // The script tests the page's origin before it touches the payload.
    auto script_for = [&json](const std::string& origin) {
        return "if (window.location.origin === \"" + origin +
               "\") window.dispatchEvent(new CustomEvent('tqh-desktop-radio-input', { detail: " + json + " }));";
    };
    const std::string script = script_for("https://harrowdeck.example");
    struct Row {
        const char* name;
        std::set<std::string> without;
        std::string main_url;  // empty: as started
        Lines emits;
        Lines scripts;
    };
    // The framework event goes out whenever the window main exists, whatever page it shows, while
    // the script runs only for an admitted origin. That origin is the scheme, host and port of the
    // page's address, so "/x.html" does not appear in the script.
    const std::vector<Row> rows{
        {"admitted main page", {}, "", {"main tqh://radio-input " + json}, {script}},
        {"local fixture origin on port 8000", {}, "http://127.0.0.1:8000/x.html", {"main tqh://radio-input " + json},
         {script_for("http://127.0.0.1:8000")}},
        {"foreign page in main", {}, "https://elsewhere.example/", {"main tqh://radio-input " + json}, {}},
        {"no window main", {"main"}, "", {}, {}},
    };
    for (const auto& row : rows) {
        Client client(row.without);
        if (!row.main_url.empty()) {
            std::lock_guard guard(client.record().mutex);
            client.record().windows.at("main").url = row.main_url;
        }
        // Drops what starting the client recorded, leaving only what the dispatch does.
        client.clear();
        dispatch_radio_input(client.app(), event);
        EXPECT_EQ(client.emit_lines(), row.emits) << row.name;
        // Without the window there is no script list to look up.
        if (!row.without.count("main")) {
            EXPECT_EQ(client.scripts("main"), row.scripts) << row.name;
        }
    }
}

TEST(InputThread, FailedOpenWritesItsLineAndEnds) {
    Client client;
    Lines lines;
    StopSignal stop;
    bool opened = false;
    // Called directly on the test's own thread, so it has returned before the checks and plain
    // local variables are enough.
    input_thread_main(
        client.app(),
        [&](const LineWriter&) -> Result<std::unique_ptr<DeviceSystem>> {
            opened = true;
            return make_error("Klasse nicht registriert (0x80040154)");
        },
        stop, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(opened);
    // The only line: with no device system, nothing is said about a keyboard, a mouse or
    // controllers.
    EXPECT_EQ(lines, Lines{"Nativer Eingabedienst konnte nicht gestartet werden: Klasse nicht registriert (0x80040154)"});
}

// Runs a headless application whose setup step starts the input thread on `script` and
// then waits for `ready`; the loop then has nothing to do and runs its exit clean-up.
void run_app_with_input_thread(std::shared_ptr<ScriptedInput> script, std::shared_future<void> ready) {
    fw::AppBuilder builder(std::make_unique<fw::HeadlessBackend>());
    builder.setup([script, ready](const fw::AppHandle& app) -> Status {
        spawn_input_thread_with(
            app, [script](const LineWriter&) -> Result<std::unique_ptr<DeviceSystem>> { return make_scripted_system(script); },
            [](const std::string&) {});
        // Holds up the setup step until the input thread has reached the point the test wants. The
        // exit clean-up therefore always meets it there and not before its first pass.
        ready.wait();
        return {};
    });
    ASSERT_TRUE(builder.run(fw::AppContext{}));
}

TEST(InputThread, ExitCleanUpStopsTheThreadAndWaitsForIt) {
    auto script = std::make_shared<ScriptedInput>();
    auto polling = std::make_shared<std::promise<void>>();
    auto passes = std::make_shared<std::atomic<int>>(0);
    script->on_foreground = [polling, passes] {
        // Exactly the fourth call, as a promise may be fulfilled only once and a second attempt
        // would throw. With two calls per pass that is the end of the second pass.
        if (++*passes == 4) polling->set_value();
        std::this_thread::sleep_for(5ms);  // the thread is busy when the exit comes
    };
    run_app_with_input_thread(script, polling->get_future().share());
    // Checked without waiting: the flags must already be set when the application returns, or the
    // clean-up did not wait for the thread.
    EXPECT_TRUE(script->system_released) << "the thread ended before the exit clean-up finished";
    EXPECT_TRUE(script->keyboard.released);
    EXPECT_TRUE(script->mouse.released);
}

// On a system told of input as it arrives, the idle loop wakes only for the next controller
// scan, and the exit ends that wait at once instead of waiting for the scan.
TEST(InputThread, IdleWaitsLastUntilTheNextScanAndTheExitEndsThem) {
    auto script = std::make_shared<ScriptedInput>();
    script->waits_for_input = true;
    auto waiting = std::make_shared<std::promise<void>>();
    auto passes = std::make_shared<std::atomic<int>>(0);
    script->on_foreground = [waiting, passes] {
        // The second call is the mouse section of the first pass. With nothing held and no
        // controller attached, the loop goes to its idle wait right after it.
        if (++*passes == 2) waiting->set_value();  // the first pass: its wait comes next
    };
    const auto start = std::chrono::steady_clock::now();
    run_app_with_input_thread(script, waiting->get_future().share());
    // Covers the whole run, so a thread that slept on until the clean-up gave up waiting for it
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kInputThreadExitWait);
    EXPECT_TRUE(script->system_released) << "the exit ended the wait and the thread";
    ASSERT_FALSE(script->idle_waits.empty());
    // Each wait is what remains until the next scan: just under three seconds after the scan of
    // the open, and never longer than the interval. A loop that went on polling would show short
    // waits here.
    for (auto longest : script->idle_waits) {
        EXPECT_GT(longest, 2s) << "an idle wait ends only for the scan three seconds after the last";
        EXPECT_LE(longest, kControllerScanInterval);
    }
}

TEST(InputThread, ExitCleanUpDoesNotWaitForeverForAStuckThread) {
    // Held by shared pointers, and so are the promises, because the thread may still use them
    // after the application has returned.
    auto script = std::make_shared<ScriptedInput>();
    auto stuck = std::make_shared<std::promise<void>>();
    auto unblock = std::make_shared<std::promise<void>>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    script->on_foreground = [stuck, unblocked = unblock->get_future().share(), first] {
        // True for the first call alone, so later passes run freely once the thread is released.
        if (first->exchange(false)) {
            stuck->set_value();
            unblocked.wait();  // e.g. a device call that hangs
        }
    };
    run_app_with_input_thread(script, stuck->get_future().share());  // returns while the thread is stuck
    // The application has ended, yet the thread still holds its devices: the clean-up gave up
    // after its limit.
    EXPECT_FALSE(script->system_released);
    unblock->set_value();
    // Nobody joins the thread any more, so its end can only be observed by looking repeatedly.
    // Waiting for it here also keeps it from running on into the tests that follow.
    EXPECT_TRUE(testing_support::eventually([&] { return script->system_released.load(); }))
        << "once free, the thread sees the stop and ends";
}

}  // namespace
}  // namespace harrowdeck::input_service
