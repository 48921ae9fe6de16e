// The framework facilities on the headless backend: text of system bytes, the hand-over
// message of a second start, deep-link arguments, global hotkey edges, single instance.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "eventually.h"
#include "framework/core/call_text.h"
#include "framework/core/deep_link.h"
#include "framework/core/global_shortcut.h"
#include "framework/core/process_identity.h"
#include "framework/core/single_instance.h"
#include "framework/headless/headless_backend.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {
namespace {

using namespace std::chrono_literals;

using testing_support::eventually;

// A lead byte and the continuation bytes that could still follow it collapse into one replacement
// character; a byte that fits nowhere gets its own. E2 82 is the start of a valid sequence, so it
// gives one. C0 can start nothing, so C0 AF gives two. ED may not be followed by A0, so ED A0 80
// gives three.
TEST(Utf8, IllFormedSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"hollbrack://auth", "hollbrack://auth"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC0\xAF", r + r},                        // overlong lead bytes are never valid
        {"\xE2\x82", r},                            // truncated at the end: one maximal subpart
        {"\xE2\x82" "A", r + "A"},
        {"\xED\xA0\x80", r + r + r},                // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},        // above U+10FFFF
        {"\x80\x80", r + r},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out) << in;
}

// The limit counts characters after ill-formed bytes have been replaced, and the mark comes on top
// of it: 65 letters give 64 plus the mark, while exactly 64 stay unmarked.
TEST(Utf8, AnExcerptKeepsTheFirst64CharactersAndMarksTheCut) {
    const std::string cut = "\xE2\x80\xA6";
    const std::string ae = "\xC3\xA4", smile = "\xF0\x9F\x98\x80", r = "\xEF\xBF\xBD";
    auto times = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The cases sit on both sides of the limit. In the mixed one, 63 letters and a four-byte
    // character make 64, so that character stays whole and only the "b" after it is dropped.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"toggle_radio_overlay", "toggle_radio_overlay"},
        {std::string(64, 'z'), std::string(64, 'z')},
        {std::string(65, 'z'), std::string(64, 'z') + cut},
        {std::string(16 << 20, 'z'), std::string(64, 'z') + cut},
        // Characters, not bytes.
        {times(ae, 64), times(ae, 64)},
        {times(ae, 100), times(ae, 64) + cut},
        {times(smile, 65), times(smile, 64) + cut},
        {std::string(63, 'a') + smile + "b", std::string(63, 'a') + smile + cut},
        // Ill-formed bytes are replaced, one character each.
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {std::string(300, '\x80'), times(r, 64) + cut},
    };
    // One input is 16 MiB long, so a failure prints only its first 80 bytes.
    for (const auto& [in, out] : cases) EXPECT_EQ(excerpt(in), out) << in.substr(0, 80);
}

// The conversion to UTF-16 must break ill-formed input at the same places as to_valid_utf8, or the
// two text forms of one path would differ in length and content.
TEST(Utf8, ToUtf16ReplacesTheSameSequences) {
    struct Case {
        std::string in;
        std::u16string expected;
    };
    // U+1F50A lies above U+FFFF, so one four-byte sequence becomes two code units, D83D DD0A. E0
    // needs a second byte from A0 up, so in E0 80 AF each of the three bytes is replaced
    // separately.
    const std::vector<Case> cases{
        {"/opt/harrowdeck/bin", u"/opt/harrowdeck/bin"},
        {"/home/j\xC3\xBCrgen/\xE2\x82\xAC", u"/home/j\u00FCrgen/\u20AC"},
        {"\xF0\x9F\x94\x8A", u"\U0001F50A"},
        {"a\x80z", u"a\uFFFDz"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong in three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"x\xE2\x82", u"x\uFFFD"},                          // cut at the end
        {"\xE2\x82x", u"\uFFFDx"},                          // cut in the middle
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.in), c.expected) << c.in;
}

// Builds the eight bytes that precede a message body: the four-letter tag, then the body length
// with the highest byte first. A length of 300 is written as 00 00 01 2C. The length is taken as
// given, so a test can announce one that does not match the body.
std::string header(std::uint32_t n) {
    std::string h = "TQHS";
    // The shift has to be signed: it runs 24, 16, 8, 0 and the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) h.push_back(char((n >> shift) & 0xFF));
    return h;
}

// The reader must not depend on how a stream is cut up. Pieces of 1, 3 and 7 bytes split the tag,
// the length and multi-byte characters, and the 200000-byte argument makes the message span many
// pieces even at 4096.
TEST(SecondStartMessage, RoundTripsInAnyPieces) {
    SecondStart start{{"/usr/bin/torvane-harrowdeck", "--search-overlay", "a\xFFz", std::string(200000, 'x')},
                      "/home/nutzer/Übungen"};
    const std::string bytes = single_instance::encode_message(start);
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(4096), bytes.size()}) {
        single_instance::MessageReader reader;
        auto state = single_instance::MessageReader::State::NeedMore;
        for (std::size_t i = 0; i < bytes.size(); i += piece) {
            // Checked before each feed, so a reader that reports Done or Invalid before the last
            // piece fails here, not just at the end.
            ASSERT_EQ(state, single_instance::MessageReader::State::NeedMore) << piece;
            // substr shortens the last piece when fewer bytes are left than asked for.
            state = reader.feed(std::string_view(bytes).substr(i, piece));
        }
        ASSERT_EQ(state, single_instance::MessageReader::State::Done) << piece;
        std::vector<std::string> expected = start.arguments;
        // Arguments travel as text, so the byte FF does not survive the trip; the receiver sees
        // the replacement character in its place.
        expected[2] = "a\xEF\xBF\xBDz";  // the text form of the ill-formed argument
        EXPECT_EQ(reader.message().arguments, expected);
        EXPECT_EQ(reader.message().working_directory, start.working_directory);
    }
}

// NeedMore is right only while the bytes so far could still grow into a valid message. Everything
// else has to be Invalid at once, because a reader that kept asking for more would wait for a
// sender that has nothing left to say.
TEST(SecondStartMessage, RefusesWhatIsNotAStartMessage) {
    using State = single_instance::MessageReader::State;
    const std::string body = R"({"args":["p"],"cwd":"/"})";
    // A start message with a member nested one level deeper than any outside JSON is read.
    const std::string nested = R"({"args":["p"],"cwd":"/","x":)" + std::string(kCallNestingLimit, '[') +
                               std::string(kCallNestingLimit, ']') + "}";
    // The literal lengths match their bodies: "not json!" has 9 bytes and the body without "cwd"
    // has 14. Those cases are therefore refused for their content, not for a wrong length. The two
    // oversized lengths are refused from the header alone, with no body byte delivered.
    const std::vector<std::pair<std::string, State>> cases{
        {"GET / HTTP/1.1\r\n", State::Invalid},
        {"TQ", State::NeedMore},
        {header(std::uint32_t(body.size())) + body.substr(0, 5), State::NeedMore},
        {header(std::uint32_t(body.size())) + body + "x", State::Invalid},
        {header(single_instance::kMaxMessageBody + 1), State::Invalid},
        {header(0xFFFFFFFFu), State::Invalid},
        {header(2) + "[]", State::Invalid},
        {header(9) + "not json!", State::Invalid},
        {header(22) + R"({"args":[1],"cwd":"/"})", State::Invalid},
        {header(14) + R"({"args":["p"]})", State::Invalid},
        {header(std::uint32_t(nested.size())) + nested, State::Invalid},
        {header(std::uint32_t(body.size())) + body, State::Done},
    };
    // Each case gets a fresh reader, since a reader carries its state from one feed to the next.
    for (const auto& [bytes, expected] : cases) {
        single_instance::MessageReader reader;
        EXPECT_EQ(reader.feed(bytes), expected) << bytes;
    }
}

// A link counts only as the single argument after the program path. An extra argument, even a
// harmless option, turns the whole command line into an ordinary start.
TEST(DeepLinkArgument, OnlyALoneUrlOfAConfiguredScheme) {
    const std::vector<std::string> schemes{"hollbrack"};
    const std::string program = "/usr/bin/torvane-harrowdeck";
    using Args = std::vector<std::string>;
    // The scheme is compared without regard to case and comes back in lower case; blanks around
    // the URL are dropped. The whole scheme has to match up to the colon, so "hollbrackx:" fails
    // although it begins with the configured name, and so does the bare name without a colon.
    const std::vector<std::pair<Args, std::optional<std::string>>> cases{
        {{program, "hollbrack://auth/callback?token=abc"}, "hollbrack://auth/callback?token=abc"},
        {{program, "HOLLBRACK://auth/callback"}, "hollbrack://auth/callback"},
        {{program, "  hollbrack:x  "}, "hollbrack:x"},
        {{program}, std::nullopt},
        {{}, std::nullopt},
        {{program, "hollbrack://auth", "--search-overlay"}, std::nullopt},
        {{program, "https://harrowdeck.example/"}, std::nullopt},
        {{program, "hollbrack"}, std::nullopt},
        {{program, "hollbrackx://auth"}, std::nullopt},
        {{program, "--search-overlay"}, std::nullopt},
        {{"hollbrack://auth"}, std::nullopt},  // the program path is never a link
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(deep_link::deep_link_argument(schemes, arguments), expected) << ::testing::PrintToString(arguments);
}

// An application on the headless backend with the facilities under test.
struct HeadlessApp {
    std::unique_ptr<AppBuilder> builder;
    std::shared_ptr<HeadlessBackend::Record> record;
    std::shared_ptr<HeadlessFacilities> facilities;
    // Borrowed: the builder receives the backend itself at the end of the constructor, so this
    // must not be deleted or used after the builder is gone.
    HeadlessBackend* raw = nullptr;

    // The optional function sets up the fakes before the builder exists, so grab failures, channel
    // answers and process arguments are in place before anything can ask for them.
    explicit HeadlessApp(std::function<void(HeadlessFacilities&)> prepare = {}) {
        auto backend = std::make_unique<HeadlessBackend>();
        // The record and the facilities are fetched before the backend is moved away. Both are
        // shared, so a test can change them before the run and read them after it.
        record = backend->record();
        facilities = backend->headless_facilities();
        backend->keep_running_when_idle();
        raw = backend.get();
        if (prepare) prepare(*facilities);
        builder = std::make_unique<AppBuilder>(std::move(backend));
    }
    // Every test runs with the same identifier and link scheme. The single-instance test derives
    // its expected channel name from this identifier, so the two have to change together.
    Result<int> run(std::vector<WindowDefinition> windows = {}) {
        AppContext context;
        context.config.identifier = "example.test.app";
        context.config.windows = std::move(windows);
        // The nested braces build the object {"desktop":{"schemes":["hollbrack"]}}.
        context.config.plugins["deep-link"] = nlohmann::json{{"desktop", {{"schemes", {"hollbrack"}}}}};
        return builder->run(std::move(context));
    }
    // Dereferences the builder's handle without a check, so the tests call it only after run has
    // returned.
    AppHandle app() const { return *builder->handle(); }
};

struct Edge {
    std::uint32_t id;
    global_shortcut::ShortcutState state;
    // Tells presses, which arrive on the event-loop thread, from releases, which the watcher's
    // thread reports. Tests that don't look at it store an empty id.
    std::thread::id thread;
};

// Presses and releases are written from different threads, hence the mutex. The tests hold the log
// by shared pointer and the handler keeps its own copy, so it stays alive as long as the handler
// does.
struct EdgeLog {
    std::mutex mutex;
    std::vector<Edge> edges;
    // Returns a copy made under the lock, so a test can examine it while a watcher goes on
    // appending.
    std::vector<Edge> get() {
        std::lock_guard guard(mutex);
        return edges;
    }
};

// The run returns without an exit, and the test then drives the fake keys itself. Seven raw
// presses of two keys must come out as two edges, followed by one release for each key.
TEST(GlobalShortcut, OnePressAndOneReleasePerHold) {
    auto log = std::make_shared<EdgeLog>();
    HeadlessApp h;
    h.builder->plugin(global_shortcut::plugin([log](const AppHandle&, const Shortcut& s, const global_shortcut::ShortcutEvent& e) {
        std::lock_guard guard(log->mutex);
        log->edges.push_back({s.id, e.state, std::this_thread::get_id()});
    }));
    ASSERT_TRUE(h.run());
    const Shortcut f8 = global_shortcut::make_shortcut(modifiers::kControl | modifiers::kShift, HotkeyKey::F8);
    const Shortcut f9 = global_shortcut::make_shortcut(modifiers::kControl | modifiers::kShift, HotkeyKey::F9);
    ASSERT_TRUE(global_shortcut::register_shortcut(h.app(), f8));
    ASSERT_TRUE(global_shortcut::register_shortcut(h.app(), f9));
    auto& keys = h.facilities->fake_hotkeys();

    // The system repeats a held key; the facility reports one press.
    for (int i = 0; i < 5; ++i) keys.press(f8.id);
    keys.press(f9.id);
    keys.press(f9.id);
    // The watchers look at the held keys several times.
    ASSERT_TRUE(eventually([&] { return keys.queries(f8.id) >= 3 && keys.queries(f9.id) >= 3; }));
    // Three looks at each held key have passed by now, so a watcher that reported a release too
    // early, or a repeat that counted as a press, would already show in the log.
    auto edges = log->get();
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].id, f8.id);
    EXPECT_EQ(edges[0].state, global_shortcut::ShortcutState::Pressed);
    EXPECT_EQ(edges[0].thread, std::this_thread::get_id());  // the event-loop thread here
    EXPECT_EQ(edges[1].id, f9.id);

    // The key pressed last goes up first: each hold is tracked separately, so F9's release must
    // leave F8 held.
    keys.set_down(f9.id, false);
    ASSERT_TRUE(eventually([&] { return log->get().size() == 3; }));
    edges = log->get();
    EXPECT_EQ(edges[2].id, f9.id);
    EXPECT_EQ(edges[2].state, global_shortcut::ShortcutState::Released);
    EXPECT_NE(edges[2].thread, std::this_thread::get_id());  // the release watcher's own thread

    keys.set_down(f8.id, false);
    ASSERT_TRUE(eventually([&] { return log->get().size() == 4; }));
    EXPECT_EQ(log->get()[3].id, f8.id);

    // A new hold after the release is a new press.
    keys.press(f8.id);
    // The key may be up again before a watcher has looked at it even once; the press must still be
    // followed by its release.
    keys.set_down(f8.id, false);
    // Waits for exactly six edges, two from this short hold on top of the four before it.
    ASSERT_TRUE(eventually([&] { return log->get().size() == 6; }));
    EXPECT_EQ(log->get()[4].state, global_shortcut::ShortcutState::Pressed);
    EXPECT_EQ(log->get()[5].state, global_shortcut::ShortcutState::Released);
}

// A registration can fail in three ways here: the system refuses the grab, the shortcut is already
// registered, or its id does not fit its key. None of them may leave anything behind that reacts
// to a press.
TEST(GlobalShortcut, RegistrationAnswersTheSystemAndIgnoresStrangers) {
    auto log = std::make_shared<EdgeLog>();
    const Shortcut f8 = global_shortcut::make_shortcut(modifiers::kControl | modifiers::kShift, HotkeyKey::F8);
    const Shortcut f7 = global_shortcut::make_shortcut(modifiers::kControl | modifiers::kShift, HotkeyKey::F7);
    // Has to be arranged before the run, and the message must reach the caller unchanged.
    HeadlessApp h([&](HeadlessFacilities& f) { f.fake_hotkeys().fail_grab(f8.id, "Ctrl+Shift+F8 is already taken"); });
    h.builder->plugin(global_shortcut::plugin([log](const AppHandle&, const Shortcut& s, const global_shortcut::ShortcutEvent& e) {
        std::lock_guard guard(log->mutex);
        log->edges.push_back({s.id, e.state, {}});
    }));
    ASSERT_TRUE(h.run());
    Status taken = global_shortcut::register_shortcut(h.app(), f8);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Ctrl+Shift+F8 is already taken");
    ASSERT_TRUE(global_shortcut::register_shortcut(h.app(), f7));
    Status twice = global_shortcut::register_shortcut(h.app(), f7);
    EXPECT_FALSE(twice);
    // Carries the id made for F7 but names F8. Accepting it would let one id stand for two
    // different keys.
    Shortcut forged = f7;
    forged.key = HotkeyKey::F8;
    EXPECT_FALSE(global_shortcut::register_shortcut(h.app(), forged));
    // Just one grab is recorded: the repeated and the forged registration added none.
    EXPECT_EQ(h.facilities->fake_hotkeys().grabs(), (std::vector<Shortcut>{f7}));

    h.facilities->fake_hotkeys().press(f8.id, false);  // not registered
    h.facilities->fake_hotkeys().press(12345, false);
    // Presses are reported on the calling thread before press returns, so no wait is needed to
    // know that nothing arrived.
    EXPECT_TRUE(log->get().empty());
}

// The id must depend on nothing but the modifiers and the key, and must differ between
// combinations, since key events are matched by id alone.
TEST(GlobalShortcut, ShortcutIdsFollowModifiersAndKey) {
    using namespace modifiers;
    std::set<std::uint32_t> ids;
    for (std::uint32_t m : {0u, kShift, kControl, kControl | kShift, kAlt | kShift, kSuper | kControl | kShift})
        for (auto key : {HotkeyKey::F6, HotkeyKey::F7, HotkeyKey::F8, HotkeyKey::F9}) {
            Shortcut s = global_shortcut::make_shortcut(m, key);
            EXPECT_EQ(s.modifiers, m);
            EXPECT_EQ(s.key, key);
            EXPECT_EQ(s.id, global_shortcut::make_shortcut(m, key).id);
            ids.insert(s.id);
        }
    // Six modifier sets times four keys make 24. The set drops duplicates, so two combinations
    // sharing an id would leave fewer.
    EXPECT_EQ(ids.size(), 24u);
}

TEST(GlobalShortcut, TheExitEndsHeldKeysWatchersAndLetsGoOfTheGrabs) {
    auto log = std::make_shared<EdgeLog>();
    HeadlessApp h;
    h.builder->plugin(global_shortcut::plugin([log](const AppHandle& app, const Shortcut& s, const global_shortcut::ShortcutEvent& e) {
        std::lock_guard guard(log->mutex);
        log->edges.push_back({s.id, e.state, {}});
    }));
    const Shortcut f9 = global_shortcut::make_shortcut(modifiers::kControl | modifiers::kShift, HotkeyKey::F9);
    h.builder->setup([&](const AppHandle& app) -> Status {
        if (Status s = global_shortcut::register_shortcut(app, f9); !s) return s;
        // Pressed from within the setup step, so a watcher is already at work when the exit
        // begins.
        h.facilities->fake_hotkeys().press(f9.id);  // held through the exit
        app.exit(0);
        return {};
    });
    auto code = h.run();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(h.facilities->fake_hotkeys().stopped());
    // The exit has joined the watcher: nothing looks at the key any more, nothing reports its
    // release. (A window of several polls, for a watcher that would wrongly live on.)
    const std::size_t looked = h.facilities->fake_hotkeys().queries(f9.id);
    // The key goes up only after the run has ended; a surviving watcher would notice it and add a
    // second edge.
    h.facilities->fake_hotkeys().set_down(f9.id, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * global_shortcut::kReleasePollMilliseconds));
    EXPECT_EQ(h.facilities->fake_hotkeys().queries(f9.id), looked);
    EXPECT_EQ(log->get().size(), 1u);  // the press; no release after the exit
}

struct SecondStarts {
    std::mutex mutex;
    std::vector<std::vector<std::string>> arguments;
    std::vector<std::vector<std::string>> get() {
        std::lock_guard guard(mutex);
        return arguments;
    }
};

// Starts 1 and 2 arrive while setup is still running and have to be held back, then handed on
// ahead of start 3, which arrives once the loop runs.
TEST(SingleInstance, StartsArrivingBeforeTheSetupStepEndsAreKeptInOrder) {
    auto starts = std::make_shared<SecondStarts>();
    HeadlessApp h;
    h.builder->plugin(single_instance::plugin([starts](const AppHandle&, std::vector<std::string> args, std::string) {
        std::lock_guard guard(starts->mutex);
        starts->arguments.push_back(std::move(args));
    }));
    h.builder->setup([&](const AppHandle& app) -> Status {
        h.facilities->fake_channel().deliver({{"p", "1"}, "/"});
        h.facilities->fake_channel().deliver({{"p", "2"}, "/"});
        EXPECT_TRUE(starts->get().empty()) << "nothing is handed on while the setup step runs";
        // After the setup step: a later start, then the end of the run.
        h.raw->post([&, app] {
            // This task runs after the setup step has returned, so it holds its own copy of the
            // handle. The other captures are locals of the test, which outlive the run.
            h.facilities->fake_channel().deliver({{"p", "3"}, "/"});
            EXPECT_FALSE(h.facilities->fake_channel().closed());
            app.exit(0);
        });
        return {};
    });
    ASSERT_TRUE(h.run());
    using Args = std::vector<std::string>;
    EXPECT_EQ(starts->get(), (std::vector<Args>{{"p", "1"}, {"p", "2"}, {"p", "3"}}));
    // The name comes from the identifier and the data directory together, so both take part in
    // deciding which starts belong to the same instance.
    EXPECT_EQ(h.facilities->fake_channel().claimed_name(),
              single_instance::instance_name("example.test.app", "/headless/data"));
    EXPECT_EQ(h.facilities->fake_channel().claimed_directory(), "/headless/run");
    EXPECT_TRUE(h.facilities->fake_channel().closed()) << "the exit clean-up closes the listener";
}

// Handing over is a success, not an error: run returns 0 and skips the rest of the build. The
// flags and the configured window show that later plugins, the setup step and window creation are
// all left out.
TEST(SingleInstance, AStartThatHandsOverEndsWithZeroBeforeAnyWindow) {
    HeadlessApp h([](HeadlessFacilities& f) {
        f.fake_channel().answer(InstanceRole::HandedOver);
        f.set_arguments({"/usr/bin/torvane-harrowdeck", "--search-overlay"});
    });
    bool setup_ran = false, later_plugin_ran = false;
    // No handler is given, as this process passes its own start on and receives none.
    h.builder->plugin(single_instance::plugin(nullptr));
    h.builder->plugin(Plugin{"later", [&](const AppHandle&) -> Status {
                                 later_plugin_ran = true;
                                 return {};
                             }});
    h.builder->setup([&](const AppHandle&) -> Status {
        setup_ran = true;
        return {};
    });
    WindowDefinition main;
    main.label = "main";
    auto code = h.run({main});
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(setup_ran);
    EXPECT_FALSE(later_plugin_ran);
    EXPECT_TRUE(h.record->window_order.empty());
    ASSERT_TRUE(h.facilities->fake_channel().handed_over());
    // The running instance must get the complete command line, program path included, because link
    // detection counts the arguments from there.
    EXPECT_EQ(h.facilities->fake_channel().handed_over()->arguments,
              (std::vector<std::string>{"/usr/bin/torvane-harrowdeck", "--search-overlay"}));
}

TEST(SingleInstance, TheHandOverComesBeforeTheDisplayAndEveryOtherPlugin) {
    // A table of starts: handing over needs no display; a first start opens it after the
    // channel, before the other plugins; a display or profile that fails ends the build.
    struct Case {
        const char* what;
        InstanceRole role;
        // The first two are planted in the backend's record; build_error is what run must then
        // return.
        std::optional<std::string> profile_error, display_error;
        std::optional<std::string> build_error;
        bool claimed, display_opened, later_plugin_ran;
    };
    // The rows fix the order: profile directory, channel, display, other plugins. A profile
    // failure leaves the channel unclaimed, while a display failure comes after the claim, and a
    // second start never gets as far as the display.
    const Case cases[] = {
        {"second start", InstanceRole::HandedOver, {}, {}, {}, true, false, false},
        {"first start", InstanceRole::First, {}, {}, {}, true, true, true},
        {"no display", InstanceRole::First, {}, "no X display: DISPLAY is not set",
         "no X display: DISPLAY is not set", true, false, false},
        {"unusable profile", InstanceRole::First, "the profile directory /p cannot be created: Not a directory", {},
         "the profile directory /p cannot be created: Not a directory", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessApp h([&](HeadlessFacilities& f) { f.fake_channel().answer(c.role); });
        // The record is shared with the backend, which has not run yet, so errors set here still
        // take effect.
        h.record->profile_error = c.profile_error;
        h.record->display_error = c.display_error;
        std::vector<std::string> order;
        h.builder->plugin(single_instance::plugin(nullptr));
        h.builder->plugin(Plugin{"later", [&, record = h.record](const AppHandle& app) -> Status {
                                     // Notes whether the display was already open when this plugin
                                     // started, which the flag read after the run could not tell.
                                     order.push_back(record->display_opened ? "later after display" : "later");
                                     app.exit(0);
                                     return {};
                                 }});
        auto code = h.run();
        if (c.build_error) {
            ASSERT_FALSE(code);
            EXPECT_EQ(code.error(), *c.build_error);
        } else {
            ASSERT_TRUE(code) << code.error();
            EXPECT_EQ(*code, 0);
        }
        EXPECT_EQ(h.facilities->fake_channel().claimed_name().has_value(), c.claimed);
        EXPECT_EQ(h.record->display_opened, c.display_opened);
        EXPECT_EQ(order, c.later_plugin_ran ? std::vector<std::string>{"later after display"}
                                            : std::vector<std::string>{});
    }
}

TEST(SingleInstance, AChannelThatFailsStopsTheBuild) {
    HeadlessApp h([](HeadlessFacilities& f) { f.fake_channel().answer(make_error("held by another user")); });
    h.builder->plugin(single_instance::plugin(nullptr));
    auto code = h.run();
    ASSERT_FALSE(code);
    // An error from the channel surfaces through the plugin and carries its name as a prefix,
    // unlike the profile and display errors in the table above, which come back bare.
    EXPECT_EQ(code.error(), "failed to initialize plugin `single-instance`: held by another user");
}

TEST(SingleInstance, ARelaunchedStartWaitsForItsPredecessorAndForgetsIt) {
    // A process that has ended, and this process's parent, which runs on: the wait ends
    // at once for the first and times out for the second.
    pid_t child = fork();
    // Leaves without running the exit handlers or flushing the buffers that the child copied from
    // the test process.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(wait_for_process_end(std::uint64_t(child), 5));  // a zombie has ended
    // Collects the child, so that its process id no longer exists for the next check.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(wait_for_process_end(std::uint64_t(child), 5));  // gone
    EXPECT_FALSE(wait_for_process_end(std::uint64_t(getppid()), 0));

    // Names a process that is already gone, so the start finds nothing to wait for and the run
    // goes straight on.
    setenv(single_instance::kWaitForPidVariable, std::to_string(child).c_str(), 1);
    HeadlessApp h;
    h.builder->plugin(single_instance::plugin(nullptr));
    ASSERT_TRUE(h.run());
    // The variable is removed once it has been read; otherwise programs started from here would
    // inherit it and wait for a process that has nothing to do with them.
    EXPECT_EQ(std::getenv(single_instance::kWaitForPidVariable), nullptr);
}

// The link from the process's own arguments is available through current, while later command
// lines go to listeners. The listener added after the start does not get the first link again.
TEST(DeepLink, CurrentLinksAndPublicationsReachTheNativeListeners) {
    HeadlessApp h([](HeadlessFacilities& f) { f.set_arguments({"/p", "hollbrack://auth/callback?token=t"}); });
    h.builder->plugin(deep_link::plugin());
    ASSERT_TRUE(h.run());
    auto current = deep_link::current(h.app());
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, (std::vector<std::string>{"hollbrack://auth/callback?token=t"}));

    std::vector<std::string> payloads;
    // The listener runs before handle_cli_arguments returns, so the payloads can be compared
    // without waiting.
    ASSERT_TRUE(deep_link::on_open_url(h.app(), [&](const std::string& p) { payloads.push_back(p); }));
    deep_link::handle_cli_arguments(h.app(), {"/p", "hollbrack://auth/callback?token=u"});
    deep_link::handle_cli_arguments(h.app(), {"/p", "hollbrack://auth/callback?token=v", "x"});
    deep_link::handle_cli_arguments(h.app(), {"/p", "https://harrowdeck.example/"});
    // Of the three command lines only the first qualifies: the second has an extra argument and
    // the third a scheme that is not configured. The payload is the text of a JSON array, even for
    // a single link.
    EXPECT_EQ(payloads, (std::vector<std::string>{R"(["hollbrack://auth/callback?token=u"])"}));
    EXPECT_TRUE(h.record->emits.empty()) << "no page receives a deep link";
}

// The configuration still names the scheme, but the plugin was not added. Both calls must then
// report an error instead of an empty list or a listener that would never be called.
TEST(DeepLink, WithoutTheFacilityTheLinksAreAnError) {
    HeadlessApp h;
    ASSERT_TRUE(h.run());
    EXPECT_FALSE(deep_link::current(h.app()));
    EXPECT_FALSE(deep_link::on_open_url(h.app(), [](const std::string&) {}));
}

}  // namespace
}  // namespace harrowdeck::fw
