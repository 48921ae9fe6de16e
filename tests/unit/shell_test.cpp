// The shell's handlers on the headless backend: radio actions, hotkeys, the setup step,
// the tray and second starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "config/page_table.h"
#include "framework/core/deep_link.h"
#include "framework/core/global_shortcut.h"
#include "framework/headless/headless_backend.h"
#include "lib/overlays/visibility_flags.h"
#include "lib/shell/hotkeys.h"
#include "lib/shell/second_start.h"
#include "lib/shell/startup.h"
#include "lib/shell/tray.h"
#include "eventually.h"

namespace harrowdeck::shell {
namespace {

using fw::HeadlessBackend;
using fw::HeadlessFacilities;
using fw::HotkeyKey;
using fw::global_shortcut::ShortcutState;

// Starts the client on a headless backend and checks the shell from outside: start() runs the
// startup and returns a Started, whose facilities press hotkeys, pick tray entries and deliver
// second starts, and whose record shows what the backend was told to do. Threads write to that
// record as well, so the accessors lock its mutex. Tests usually start, clear the record, act, and
// compare windows, emitted events, log lines or standard error. Radio action numbers go on
// counting across applications in one process, so tests compare against a number read first.
constexpr const char* kProgram = "/opt/torvane/torvane-harrowdeck";
constexpr std::uint32_t kCtrlShift = fw::modifiers::kControl | fw::modifiers::kShift;
const fw::Shortcut kF6 = fw::global_shortcut::make_shortcut(kCtrlShift, HotkeyKey::F6);
const fw::Shortcut kF7 = fw::global_shortcut::make_shortcut(kCtrlShift, HotkeyKey::F7);
const fw::Shortcut kF8 = fw::global_shortcut::make_shortcut(kCtrlShift, HotkeyKey::F8);
const fw::Shortcut kF9 = fw::global_shortcut::make_shortcut(kCtrlShift, HotkeyKey::F9);

using testing_support::eventually;

// Ends the application when the test is done with it: the exit clean-up stops and waits for
// the threads it started (the input thread, hotkey release watchers), so none of them runs on
// into a later test or the end of the process.
struct EndsApplication {
    // Empty when the start failed or this object was moved from; the destructor then does nothing.
    std::optional<fw::AppHandle> app;
    std::shared_ptr<HeadlessBackend::Record> record;

    EndsApplication() = default;
    // exchange empties the source's app. A plain move of the optional would leave it set, and the
    // clean-up would run once more for the moved-from object.
    EndsApplication(EndsApplication&& other) noexcept
        : app(std::exchange(other.app, std::nullopt)), record(std::move(other.record)) {}
    // Assigning over a live object would drop its application without ending it.
    EndsApplication& operator=(EndsApplication&&) = delete;
    ~EndsApplication() {
        if (app && record && record->events) record->events->on_exit();
    }
};

// The client started on the headless backend with `arguments`.
struct Started {
    StartupOutcome outcome;
    std::shared_ptr<HeadlessBackend::Record> record;
    std::shared_ptr<HeadlessFacilities> facilities;
    std::string stderr_text;
    // Declared last, so it is destroyed first: the clean-up runs while the outcome, the record and
    // the facilities are still held.
    EndsApplication end;

    // Valid only when the start gave an application. flag() goes through it too, so tests of
    // failing starts must call neither.
    const fw::AppHandle& app() const { return *outcome.app; }
    // Returns a copy taken under the lock, since other threads may add lines meanwhile. Lines
    // starting with "url " are left out, and so count() does not see them either.
    std::vector<std::string> log() const {
        std::lock_guard guard(record->mutex);
        std::vector<std::string> out;
        for (const auto& line : record->log)
            if (line.rfind("url ", 0) != 0) out.push_back(line);
        return out;
    }
    // Compares whole lines: "show search-overlay" does not match a longer line that contains it.
    std::size_t count(const std::string& line) const {
        auto l = log();
        return std::size_t(std::count(l.begin(), l.end(), line));
    }
    // Empties what the tests count but leaves visibility, focus and the shell's flags as they are,
    // so it can follow hide_main without undoing it.
    void clear() {
        std::lock_guard guard(record->mutex);
        record->log.clear();
        record->emits.clear();
        for (auto& [label, w] : record->windows) w.scripts.clear();
    }
    std::vector<fw::HeadlessEmit> emits() const {
        std::lock_guard guard(record->mutex);
        return record->emits;
    }
    // Throws for a label without a window, as window() does, so a start without that window must
    // not be asked for it.
    std::vector<std::string> scripts(const std::string& label) const {
        std::lock_guard guard(record->mutex);
        return record->windows.at(label).scripts;
    }
    fw::HeadlessWindow window(const std::string& label) const {
        std::lock_guard guard(record->mutex);
        return record->windows.at(label);
    }
    // Changes the record directly instead of asking the client, so it writes no log line, and a
    // later "set_focus main" is the shell's doing.
    void hide_main() {
        std::lock_guard guard(record->mutex);
        record->windows.at("main").visible = false;
        record->windows.at("main").focused = false;
    }
    template <class Flag>
    bool flag() const {
        return app().state<Flag>().value.load();
    }
};

// The background input thread runs on its own and reports on standard error that it found
// no devices on the headless backend, at a moment of its own; that line is not the setup's.
std::string without_input_service_line(const std::string& text) {
    // A line is dropped only when this text stands at its very start. From three lines, the second
    // of them the input thread's, the first and third remain with their line ends.
    static const std::string kPrefix = "Nativer Eingabedienst konnte nicht gestartet werden: ";
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // Moves end behind the line end, so that it is copied along. The last line may have none:
        // npos + 1 would wrap to 0 and the loop would start over without end.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(pos, kPrefix.size(), kPrefix) != 0) out.append(text, pos, end - pos);
        pos = end;
    }
    return out;
}

// Runs one complete start. `prepare` can plant failures before the setup sees the backend, and
// `without` names windows that are taken out of the configuration, so the shell has to cope
// without them. make_backend refers to locals of this function, which works because run() calls it
// before returning.
Started start(std::vector<std::string> arguments = {kProgram},
              std::function<void(HeadlessBackend&, HeadlessFacilities&)> prepare = {},
              std::set<std::string> without = {}) {
    Started s;
    StartupParts parts;
    parts.make_backend = [&] {
        auto backend = std::make_unique<HeadlessBackend>();
        backend->keep_running_when_idle();
        // The record and the facilities are taken before the backend is handed over, as the tests
        // have no other way to them afterwards.
        s.record = backend->record();
        s.facilities = backend->headless_facilities();
        s.facilities->set_arguments(arguments);
        if (prepare) prepare(*backend, *s.facilities);
        return backend;
    };
    parts.page_table = pages::compiled_page_table;
    parts.build_context = [without](fw::EmbeddedPageTable table) {
        fw::AppContext context = build_app_context(std::move(table));
        // The context is first built in full and then trimmed; labels are matched whole.
        std::erase_if(context.config.windows, [&](const auto& d) { return without.count(d.label) > 0; });
        return context;
    };
    // GoogleTest allows one capture of standard error at a time, so start() must not be called
    // inside stderr_of().
    testing::internal::CaptureStderr();
    s.outcome = run(parts);
    s.stderr_text = without_input_service_line(testing::internal::GetCapturedStderr());
    s.end.app = s.outcome.app;
    s.end.record = s.record;
    return s;
}

// Runs `body` and answers what it wrote to standard error (the input thread's line aside: it
// may arrive while the body runs).
template <class F>
std::string stderr_of(F body) {
    testing::internal::CaptureStderr();
    body();
    return without_input_service_line(testing::internal::GetCapturedStderr());
}

// Id and phase go in unescaped, so they must be plain text. action("lastPtt", "up", 5) gives
// {"actionId":"lastPtt","phase":"up","sequence":5}.
std::string action(const std::string& id, const std::string& phase, std::uint64_t sequence) {
    return R"({"actionId":")" + id + R"(","phase":")" + phase + R"(","sequence":)" + std::to_string(sequence) + "}";
}

// The number an action's push carries.
std::uint64_t sequence_of(const fw::HeadlessEmit& emit) { return emit.payload.at("sequence").get<std::uint64_t>(); }

// The count belongs to the process, so other tests may have used 1 already. The threadsafe style
// runs the binary anew for the child, which reaches the statement without running them. It exits
// with 0 only if the press gave a single event carrying number 1.
TEST(RadioActions, TheFirstActionOfTheProcessIsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing numbered yet
    EXPECT_EXIT(
        {
            bool first = false;
            {
                auto s = start();
                s.clear();
                s.facilities->fake_hotkeys().press(kF8.id);
                const auto emits = s.emits();
                first = emits.size() == 1 && emits[0].text == action("priorityPtt", "down", 1);
            }  // the application and its threads end before the process does
            std::exit(first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RadioActions, NumberedAcrossBothKeysAndApplicationsAndPushedIntoTheMainPage) {
    auto s = start();
    ASSERT_TRUE(s.outcome.app);
    s.clear();
    auto& keys = s.facilities->fake_hotkeys();

    // The headless backend runs loop work on the calling thread, so the release watcher's push
    // is waited for in full (event and script) before the next key goes down.
    keys.press(kF8.id);
    ASSERT_EQ(s.emits().size(), 1u);
    const std::uint64_t first = sequence_of(s.emits()[0]);  // earlier tests of the process took some
    keys.set_down(kF8.id, false);
    ASSERT_TRUE(eventually([&] { return s.emits().size() == 2 && s.scripts("main").size() == 2; }));
    keys.press(kF9.id);
    ASSERT_TRUE(eventually([&] { return s.emits().size() == 3 && s.scripts("main").size() == 3; }));
    keys.set_down(kF9.id, false);
    // The framework event goes out first, the page's DOM event script right after it.
    ASSERT_TRUE(eventually([&] { return s.emits().size() == 4 && s.scripts("main").size() == 4; }));

    // Both keys draw from one counter, and a release takes a number of its own.
    const std::vector<std::string> expected{action("priorityPtt", "down", first),
                                            action("priorityPtt", "up", first + 1),
                                            action("lastPtt", "down", first + 2), action("lastPtt", "up", first + 3)};
    auto emits = s.emits();
    auto scripts = s.scripts("main");
    ASSERT_EQ(scripts.size(), 4u);
    // Event and script with the same index belong to one push and must carry the same JSON text.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(emits[i].label, "main");
        EXPECT_EQ(emits[i].event, "tqh://radio-action");
        EXPECT_EQ(emits[i].text, expected[i]);
        EXPECT_NE(scripts[i].find("'tqh-desktop-radio-action'"), std::string::npos) << scripts[i];
        EXPECT_NE(scripts[i].find("detail: " + expected[i] + " "), std::string::npos) << scripts[i];
    }

    // Without a main window nothing arrives anywhere, but the number is taken all the same.
    // The press is numbered on the calling thread; the application then ends, and with it
    // the hold, so no release of it is numbered later.
    auto lonely = start({kProgram}, {}, {"main"});
    ASSERT_TRUE(lonely.outcome.app);
    ASSERT_FALSE(lonely.app().window("main"));
    lonely.facilities->fake_hotkeys().press(kF8.id);
    // EndsApplication calls on_exit again at the end of the test, so the clean-up has to bear a
    // second call.
    lonely.record->events->on_exit();
    EXPECT_TRUE(lonely.emits().empty());
    s.clear();
    keys.press(kF9.id);
    ASSERT_EQ(s.emits().size(), 1u);
    // Numbers first to first + 3 went to the four pushes above and first + 4 to the press without
    // a main window, so this one gets first + 5.
    EXPECT_EQ(s.emits()[0].text, action("lastPtt", "down", first + 5));
    keys.set_down(kF9.id, false);
    ASSERT_TRUE(eventually([&] { return s.emits().size() == 2; }));
    EXPECT_EQ(s.emits()[1].text, action("lastPtt", "up", first + 6));
}

TEST(RadioActions, JsonFormHasItsThreeKeysInOrderWithoutWhiteSpace) {
    // The number is 2^64 - 1, the largest an unsigned 64-bit value can hold; going through a
    // signed number or a double would change the digits.
    EXPECT_EQ(to_json(RadioActionEvent{"priorityPtt", "down", 18446744073709551615ull}),
              R"({"actionId":"priorityPtt","phase":"down","sequence":18446744073709551615})");
    EXPECT_EQ(to_json(RadioActionEvent{"lastPtt", "up", 0}), R"({"actionId":"lastPtt","phase":"up","sequence":0})");
}

TEST(Hotkeys, TheSetupStepRegistersTheFourInOrderWithControlAndShift) {
    auto s = start();
    ASSERT_TRUE(s.outcome.app);
    // The order counts as well as the set: F8 and F9 come before F7 and F6.
    EXPECT_EQ(s.facilities->fake_hotkeys().grabs(), (std::vector<fw::Shortcut>{kF8, kF9, kF7, kF6}));
    for (const auto& shortcut : s.facilities->fake_hotkeys().grabs())
        EXPECT_EQ(shortcut.modifiers, fw::modifiers::kControl | fw::modifiers::kShift);
}

TEST(Hotkeys, AShortcutCountsOnlyWithItsIdExactModifiersAndKey) {
    auto s = start();
    ASSERT_TRUE(s.outcome.app);
    // Keeps the id of `base`, so a case can join one shortcut's id to another's key or modifiers
    // and check that the id alone is not enough.
    auto with = [](fw::Shortcut base, std::uint32_t mods, HotkeyKey key) {
        base.modifiers = mods;
        base.key = key;
        return base;
    };
    using namespace fw::modifiers;
    struct Case {
        const char* what;
        fw::Shortcut shortcut;
        ShortcutState state;
        bool radio_shown;
        bool search_shown;
        std::size_t actions;
    };
    // F6 and F7 act on the press alone, while F8 and F9 send an action for the release too, which
    // is why "F8 released" and "F9 released" expect 1.
    const std::vector<Case> cases{
        {"F7 pressed", kF7, ShortcutState::Pressed, true, false, 0},
        {"F7 released", kF7, ShortcutState::Released, false, false, 0},
        {"F7 with Alt as well", with(kF7, kCtrlShift | kAlt, HotkeyKey::F7), ShortcutState::Pressed, false, false, 0},
        {"F7 without Shift", with(kF7, kControl, HotkeyKey::F7), ShortcutState::Pressed, false, false, 0},
        {"F7's id with F8", with(kF7, kCtrlShift, HotkeyKey::F8), ShortcutState::Pressed, false, false, 0},
        {"F6 pressed", kF6, ShortcutState::Pressed, false, true, 0},
        {"F6 released", kF6, ShortcutState::Released, false, false, 0},
        {"F6's id with Super", with(kF6, kCtrlShift | kSuper, HotkeyKey::F6), ShortcutState::Pressed, false, false, 0},
        {"F8 pressed", kF8, ShortcutState::Pressed, false, false, 1},
        {"F8 released", kF8, ShortcutState::Released, false, false, 1},
        {"F8's id with F9", with(kF8, kCtrlShift, HotkeyKey::F9), ShortcutState::Pressed, false, false, 0},
        {"F9 released", kF9, ShortcutState::Released, false, false, 1},
        {"F9 with Shift only", with(kF9, kShift, HotkeyKey::F9), ShortcutState::Pressed, false, false, 0},
        {"Ctrl+Shift+F10", fw::global_shortcut::make_shortcut(kCtrlShift, HotkeyKey::F10), ShortcutState::Pressed,
         false, false, 0},
        {"F9's key under F6's id", with(kF6, kCtrlShift, HotkeyKey::F9), ShortcutState::Pressed, false, false, 0},
    };
    for (const auto& c : cases) {
        // A toggle flips the flag, so each case begins with both at false; true afterwards then
        // means that this case toggled it.
        s.app().state<overlays::RadioOverlayVisibility>().value.store(false);
        s.app().state<overlays::SearchOverlayVisibility>().value.store(false);
        s.clear();
        on_global_shortcut(s.app(), c.shortcut, fw::global_shortcut::ShortcutEvent{c.state});
        EXPECT_EQ(s.flag<overlays::RadioOverlayVisibility>(), c.radio_shown) << c.what;
        EXPECT_EQ(s.flag<overlays::SearchOverlayVisibility>(), c.search_shown) << c.what;
        std::size_t actions = 0;
        // Adds 1 for a radio action and 0 for another event, so unrelated events do not matter.
        for (const auto& e : s.emits()) actions += e.event == "tqh://radio-action";
        EXPECT_EQ(actions, c.actions) << c.what;
    }
}

TEST(Hotkeys, EachHoldOfF7TogglesTheRadioOverlayOnce) {
    auto s = start();
    auto& keys = s.facilities->fake_hotkeys();
    keys.press(kF7.id);
    EXPECT_TRUE(s.flag<overlays::RadioOverlayVisibility>());
    EXPECT_TRUE(s.window("overlay").visible);
    // With the first press this makes four. If each one toggled, the flag would go true, false,
    // true, false and the check below would fail.
    for (int i = 0; i < 3; ++i) keys.press(kF7.id);  // the system repeats the held key
    EXPECT_TRUE(s.flag<overlays::RadioOverlayVisibility>());
    keys.set_down(kF7.id, false);
    // Once the release has been seen, the next press is a new hold and hides the overlay.
    ASSERT_TRUE(eventually([&] {
        // Until the release has been seen, a press counts as a repeat and changes nothing, so it
        // can be tried again. The first press that counts hides the overlay and ends the polling,
        // so it is not toggled back.
        keys.press(kF7.id, false);
        return !s.flag<overlays::RadioOverlayVisibility>();
    }));
    EXPECT_FALSE(s.flag<overlays::RadioOverlayVisibility>());
    EXPECT_FALSE(s.window("overlay").visible);
}

TEST(Hotkeys, AToggleWithoutItsWindowWritesOneLineAndGoesOn) {
    auto s = start({kProgram}, {}, {"overlay", "search-overlay"});
    ASSERT_TRUE(s.outcome.app);
    // Comparing the whole text shows that the first failure does not stop the second toggle and
    // that nothing else is written. Each line is the shell's own opening followed by the message
    // of the overlay concerned.
    std::string err = stderr_of([&] {
        on_global_shortcut(s.app(), kF7, {ShortcutState::Pressed});
        on_global_shortcut(s.app(), kF6, {ShortcutState::Pressed});
    });
    EXPECT_EQ(err,
              "Funk-Overlay konnte nicht umgeschaltet werden: Das VODUVIZ-Overlay ist nicht verfügbar.\n"
              "Such-Overlay konnte nicht umgeschaltet werden: Das vorbereitete Such-Overlay ist nicht verfügbar.\n");
}

TEST(Setup, ANormalStartRunsEveryStepAndWritesNothing) {
    auto s = start();
    ASSERT_TRUE(s.outcome.app);
    EXPECT_EQ(s.outcome.exit_code, 0);
    EXPECT_EQ(s.stderr_text, "");
    EXPECT_FALSE(s.window("search-overlay").visible);
    // Setup asks for the handle once; failing to get it only writes a line, as the failure table
    // below shows.
    EXPECT_EQ(s.count("native_handle main"), 1u);
    auto icons = s.facilities->tray_icons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_FALSE(icons[0].removed);
}

TEST(Setup, TheSearchOverlayFlagIsMatchedAsAWholeTextAndShowsOnce) {
    struct Case {
        std::vector<std::string> arguments;
        bool shown;
    };
    const std::vector<Case> cases{
        {{kProgram, "--search-overlay"}, true},
        {{kProgram, "--search-overlay", "--search-overlay"}, true},
        {{kProgram, "hollbrack://auth/callback?token=x", "--search-overlay"}, true},
        {{"--search-overlay"}, true},  // the program path is looked at as well
        {{kProgram}, false},
        {{kProgram, "--Search-Overlay"}, false},
        {{kProgram, "--search-overlay=1"}, false},
        {{kProgram, " --search-overlay"}, false},
        {{kProgram, "-search-overlay"}, false},
    };
    for (const auto& c : cases) {
        // The arguments are read during setup, so each case needs a start of its own; the previous
        // application ends with its round of the loop.
        auto s = start(c.arguments);
        ASSERT_TRUE(s.outcome.app) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(s.window("search-overlay").visible, c.shown) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(s.window("search-overlay").focused, c.shown) << ::testing::PrintToString(c.arguments);
        // Counts the shows, not just the visibility: the flag given twice must still show the
        // window a single time.
        EXPECT_EQ(s.count("show search-overlay"), c.shown ? 1u : 0u) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(s.flag<overlays::SearchOverlayVisibility>(), c.shown);
    }
}

TEST(Setup, FailuresEndTheStartOrOnlyWriteTheirLine) {
    using Prepare = std::function<void(HeadlessBackend&, HeadlessFacilities&)>;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        Prepare prepare;
        std::set<std::string> without;
        int exit_code;
        std::string stderr_text;
        std::vector<fw::Shortcut> grabs;
        bool tray;
    };
    const std::vector<fw::Shortcut> all{kF8, kF9, kF7, kF6};
    // This is the line for one shortcut. Four failed registrations write it four times, since a
    // failure does not stop the remaining ones.
    const std::string no_hotkeys =
        "Globaler Harrowdeck-Hotkey konnte nicht registriert werden: this platform has no global hotkeys\n";
    // The expected grabs and tray tell how far a start got. The search overlay comes first, so its
    // failure leaves no shortcut and no tray icon. A failing menu or tray comes after the
    // shortcuts, so all four are held by then. A failed shortcut or a missing window handle only
    // writes its line, and the start still ends with code 0.
    const std::vector<Case> cases{
        {"the search overlay cannot be shown",
         {kProgram, "--search-overlay"},
         {},
         {"search-overlay"},
         kFatalExitCode,
         "Das vorbereitete Such-Overlay ist nicht verfügbar.\n",
         {},
         false},
        {"the search overlay's show fails",
         {kProgram, "--search-overlay"},
         [](HeadlessBackend& b, HeadlessFacilities&) { b.fail("show", "search-overlay", "no surface"); },
         {},
         kFatalExitCode,
         "no surface\n",
         {},
         false},
        {"another program holds Ctrl+Shift+F8",
         {kProgram},
         [](HeadlessBackend&, HeadlessFacilities& f) { f.fake_hotkeys().fail_grab(kF8.id, "Ctrl+Shift+F8 is taken"); },
         {},
         0,
         "Globaler Harrowdeck-Hotkey konnte nicht registriert werden: Ctrl+Shift+F8 is taken\n",
         {kF9, kF7, kF6},
         true},
        {"no global hotkeys on this platform",
         {kProgram},
         [](HeadlessBackend&, HeadlessFacilities& f) { f.without_hotkeys(); },
         {},
         0,
         no_hotkeys + no_hotkeys + no_hotkeys + no_hotkeys,
         {},
         true},
        {"the main window has no native handle",
         {kProgram},
         [](HeadlessBackend& b, HeadlessFacilities&) { b.fail("native_handle", "main", "no native window"); },
         {},
         0,
         "Fensterhandle für Hintergrundtasten fehlt: no native window\n",
         all,
         true},
        {"no main window", {kProgram}, {}, {"main"}, 0, "", all, true},
        {"a menu item cannot be made",
         {kProgram},
         [](HeadlessBackend&, HeadlessFacilities& f) { f.fail("menu_item toggle-route-overlay", "menu item failed"); },
         {},
         kFatalExitCode,
         "menu item failed\n",
         all,
         false},
        {"the separator cannot be made",
         {kProgram},
         [](HeadlessBackend&, HeadlessFacilities& f) { f.fail("separator", "separator failed"); },
         {},
         kFatalExitCode,
         "separator failed\n",
         all,
         false},
        {"the menu cannot be made",
         {kProgram},
         [](HeadlessBackend&, HeadlessFacilities& f) { f.fail("menu", "menu failed"); },
         {},
         kFatalExitCode,
         "menu failed\n",
         all,
         false},
        {"the tray icon cannot be built",
         {kProgram},
         [](HeadlessBackend&, HeadlessFacilities& f) { f.fail("tray", "no tray"); },
         {},
         kFatalExitCode,
         "no tray\n",
         all,
         false},
    };
    for (const auto& c : cases) {
        auto s = start(c.arguments, c.prepare, c.without);
        EXPECT_EQ(s.outcome.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(s.stderr_text, c.stderr_text) << c.what;
        EXPECT_EQ(s.facilities->fake_hotkeys().grabs(), c.grabs) << c.what;
        auto icons = s.facilities->tray_icons();
        EXPECT_EQ(icons.size(), c.tray ? 1u : 0u) << c.what;
        // A fatal start has to report its code in two places, the outcome of run() and the
        // backend's record.
        if (c.exit_code == kFatalExitCode) {
            EXPECT_EQ(s.record->exit_code, kFatalExitCode) << c.what;
        }
    }
}

TEST(Setup, TheTrayMenuHoldsTheTenEntriesInOrder) {
    auto s = start();
    auto icons = s.facilities->tray_icons();
    ASSERT_EQ(icons.size(), 1u);
    const auto& spec = icons[0].spec;
    EXPECT_EQ(spec.tooltip, std::optional<std::string>("Torvane Harrowdeck"));
    EXPECT_EQ(spec.title, std::nullopt);
    // A left click brings up the main window instead, as the TrayIcon test checks, so it must not
    // open the menu as well.
    EXPECT_FALSE(spec.menu_on_left_click);
    ASSERT_TRUE(spec.icon);
    EXPECT_EQ(spec.icon->rgba, s.app().context().default_window_icon.rgba);
    EXPECT_EQ(spec.icon->width, 16u);
    ASSERT_TRUE(spec.menu);
    // The pair of empty texts stands for the separator, whose id and label are not compared.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"open-main", "Torvane Harrowdeck öffnen"},
        {"toggle-overlay", "VODUVIZ-Overlay ein/aus"},
        {"toggle-role-overlay", "Aufgaben-Overlay ein/aus"},
        {"toggle-route-overlay", "Routen-Overlay ein/aus"},
        {"toggle-search-overlay", "Command-Suche öffnen/schließen"},
        {"toggle-simulator-overlay", "Simulator-Overlay ein/aus"},
        {"check-updates", "Nach Updates suchen"},
        {"download-client", "Aktuellen Installer öffnen"},
        {"", ""},
        {"quit", "Beenden"},
    };
    // Ends the test on a different size, because the loop below indexes the menu by the length of
    // the expected list.
    ASSERT_EQ(spec.menu->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = (*spec.menu)[i];
        const bool separator = expected[i].first.empty();
        EXPECT_EQ(entry.kind == fw::TrayMenuEntry::Kind::Separator, separator) << i;
        if (separator) continue;
        EXPECT_EQ(entry.id, expected[i].first);
        EXPECT_EQ(entry.label, expected[i].second);
        EXPECT_TRUE(entry.enabled);
        EXPECT_EQ(entry.accelerator, std::nullopt);
    }
}

TEST(TrayMenu, EachIdRunsItsActionAndOnlyAnExactId) {
    auto s = start();
    struct Case {
        std::string id;
        const char* shown;  // the overlay window shown by the pick, or none
    };
    // After the five real ids come near misses: other case, a space in front or behind, an
    // underscore, the empty text. The exact "quit" is left to a test of its own because it ends
    // the client.
    const std::vector<Case> cases{
        {"toggle-overlay", "overlay"},
        {"toggle-role-overlay", "role-overlay"},
        {"toggle-route-overlay", "route-overlay"},
        {"toggle-search-overlay", "search-overlay"},
        {"toggle-simulator-overlay", "simulator-overlay"},
        {"Toggle-Overlay", nullptr},
        {"toggle-overlay ", nullptr},
        {"toggle_overlay", nullptr},
        {" toggle-role-overlay", nullptr},
        {"TOGGLE-SEARCH-OVERLAY", nullptr},
        {"", nullptr},
        {"Quit", nullptr},
        {"quit ", nullptr},
    };
    const std::vector<std::string> overlays{"overlay", "role-overlay", "route-overlay", "search-overlay",
                                            "simulator-overlay"};
    for (const auto& c : cases) {
        s.facilities->click_menu(c.id);
        // The null check comes first, because comparing a string with a null pointer is undefined.
        // For a look-alike, each overlay must therefore stay hidden.
        for (const auto& label : overlays) EXPECT_EQ(s.window(label).visible, c.shown && label == c.shown) << c.id;
        // Picking it again hides it.
        s.facilities->click_menu(c.id);
        for (const auto& label : overlays) EXPECT_FALSE(s.window(label).visible) << c.id;
    }
    EXPECT_EQ(s.record->exit_code, std::nullopt) << "no look-alike of quit ended the client";
}

TEST(TrayMenu, OpenMainBringsTheHiddenMainWindowBack) {
    auto s = start();
    s.hide_main();
    // Cleared after hiding, so the count below holds only what the click caused.
    s.clear();
    s.facilities->click_menu("open-main");
    EXPECT_TRUE(s.window("main").visible);
    EXPECT_TRUE(s.window("main").focused);
    EXPECT_EQ(s.count("set_focus main"), 1u);
}

TEST(TrayMenu, AToggleWithoutItsWindowWritesExactlyItsLine) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"toggle-overlay", "overlay",
         "Funk-Overlay konnte nicht umgeschaltet werden: Das VODUVIZ-Overlay ist nicht verfügbar.\n"},
        {"toggle-role-overlay", "role-overlay",
         "Aufgaben-Overlay konnte nicht umgeschaltet werden: Das Rollen-Overlay ist nicht verfügbar.\n"},
        {"toggle-route-overlay", "route-overlay",
         "Routen-Overlay konnte nicht umgeschaltet werden: Das Routen-Overlay ist nicht verfuegbar.\n"},
        {"toggle-search-overlay", "search-overlay",
         "Such-Overlay konnte nicht umgeschaltet werden: Das vorbereitete Such-Overlay ist nicht verfügbar.\n"},
        {"toggle-simulator-overlay", "simulator-overlay",
         "Simulator-Overlay konnte nicht umgeschaltet werden: Das Simulator-Overlay ist nicht verfuegbar.\n"},
    };
    for (const auto& [id, window, line] : cases) {
        // A missing overlay window does not hinder the start; it is noticed only when its entry is
        // picked.
        auto s = start({kProgram}, {}, {window});
        ASSERT_TRUE(s.outcome.app) << id;
        EXPECT_EQ(stderr_of([&] { s.facilities->click_menu(id); }), line);
        EXPECT_EQ(s.record->exit_code, std::nullopt);
    }
}

TEST(TrayMenu, BeendenEndsTheClientWithZero) {
    auto s = start();
    s.facilities->click_menu("quit");
    EXPECT_EQ(s.record->exit_code, 0);
}

TEST(TrayIcon, OnlyReleasingTheLeftButtonFocusesMain) {
    using fw::TrayButtonState;
    using fw::TrayIconEventKind;
    using fw::TrayMouseButton;
    struct Case {
        TrayIconEventKind kind;
        TrayMouseButton button;
        TrayButtonState state;
        bool focuses;
    };
    // The first row is the only match. The others change the kind, the button or the state, so a
    // handler that ignored one of the three would fail.
    const std::vector<Case> cases{
        {TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up, true},
        {TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Down, false},
        {TrayIconEventKind::Click, TrayMouseButton::Right, TrayButtonState::Up, false},
        {TrayIconEventKind::Click, TrayMouseButton::Right, TrayButtonState::Down, false},
        {TrayIconEventKind::Click, TrayMouseButton::Middle, TrayButtonState::Up, false},
        {TrayIconEventKind::DoubleClick, TrayMouseButton::Left, TrayButtonState::Up, false},
        {TrayIconEventKind::Enter, TrayMouseButton::Left, TrayButtonState::Up, false},
        {TrayIconEventKind::Move, TrayMouseButton::Left, TrayButtonState::Up, false},
        {TrayIconEventKind::Leave, TrayMouseButton::Left, TrayButtonState::Up, false},
    };
    auto s = start();
    for (const auto& c : cases) {
        // A case that focuses leaves the window visible, so it is hidden again before each event.
        s.hide_main();
        s.clear();
        fw::TrayIconEvent event;
        event.kind = c.kind;
        event.button = c.button;
        event.state = c.state;
        s.facilities->icon_event(event);
        EXPECT_EQ(s.window("main").visible, c.focuses) << int(c.kind) << int(c.button) << int(c.state);
        EXPECT_EQ(s.count("set_focus main"), c.focuses ? 1u : 0u);
    }
}

TEST(SecondStart, SearchOverlayFlagOrElseTheMainWindow) {
    struct Case {
        std::vector<std::string> arguments;
        bool search;
    };
    // The flag is matched whole, as at a first start, so changed case or "=true" leads to the main
    // window, and so does an empty argument list.
    const std::vector<Case> cases{
        {{kProgram}, false},
        {{}, false},
        {{kProgram, "--search-overlay"}, true},
        {{kProgram, "--verbose", "--search-overlay"}, true},
        {{"--search-overlay"}, true},
        {{kProgram, "--SEARCH-OVERLAY"}, false},
        {{kProgram, "--search-overlay=true"}, false},
        {{kProgram, "hollbrack://auth/callback?token=x", "--other"}, false},
    };
    for (const auto& c : cases) {
        auto s = start();
        s.hide_main();
        s.clear();
        s.facilities->fake_channel().deliver({c.arguments, "/tmp"});
        const auto what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(s.window("search-overlay").visible, c.search) << what;
        EXPECT_EQ(s.flag<overlays::SearchOverlayVisibility>(), c.search) << what;
        // Just one of the two windows comes up: with the flag, the main window must stay hidden
        // and unfocused.
        EXPECT_EQ(s.window("main").visible, !c.search) << what;
        EXPECT_EQ(s.count("set_focus main"), c.search ? 0u : 1u) << what;
    }
}

TEST(SecondStart, TheSearchOverlayShowsAndTakesFocusWhateverItsFlag) {
    auto s = start();
    // The flag now says shown while the window is hidden. A toggle would flip it and hide the
    // window, so this case tells showing from toggling.
    s.app().state<overlays::SearchOverlayVisibility>().value.store(true);
    s.clear();
    s.facilities->fake_channel().deliver({{kProgram, "--search-overlay"}, "/"});
    EXPECT_EQ(s.count("show search-overlay"), 1u);
    EXPECT_TRUE(s.window("search-overlay").focused);
}

TEST(SecondStart, AFailingSearchOverlayWritesItsLineAndDoesNotFocusMain) {
    auto s = start({kProgram}, {}, {"search-overlay"});
    ASSERT_TRUE(s.outcome.app);
    s.hide_main();
    s.clear();
    std::string err = stderr_of([&] { s.facilities->fake_channel().deliver({{kProgram, "--search-overlay"}, "/"}); });
    EXPECT_EQ(err, "Such-Overlay konnte nicht geoeffnet werden: Das vorbereitete Such-Overlay ist nicht verfügbar.\n");
    // The failure is not made up for by the main window, which stays as hide_main left it.
    EXPECT_EQ(s.count("set_focus main"), 0u);
    EXPECT_FALSE(s.window("main").visible);
}

TEST(SecondStart, ALoneLoginCallbackIsPublishedBeforeTheWindowIsFocused) {
    auto s = start();
    std::vector<std::string> seen;  // "link <payload>" / the focus, in order
    // The payload is the JSON text of an array of links. The handler looks at the log while it
    // runs, so " after focus" is added if the window was focused before the link was published.
    ASSERT_TRUE(fw::deep_link::on_open_url(s.app(), [&](const std::string& payload) {
        seen.push_back("link " + payload + (s.count("set_focus main") ? " after focus" : ""));
    }));
    s.clear();
    s.facilities->fake_channel().deliver({{kProgram, "hollbrack://auth/callback?token=abc"}, "/"});
    // A further argument means that the link is not alone, and the next start brings an https
    // address. Neither is published, but both still focus the main window, which makes three
    // focuses with the first.
    s.facilities->fake_channel().deliver({{kProgram, "hollbrack://auth/callback?token=def", "--x"}, "/"});
    s.facilities->fake_channel().deliver({{kProgram, "https://harrowdeck.example/"}, "/"});
    EXPECT_EQ(seen, (std::vector<std::string>{R"(link ["hollbrack://auth/callback?token=abc"])"}));
    EXPECT_EQ(s.count("set_focus main"), 3u);
}

TEST(DeepLinks, OnlyArraysOfAbsoluteUrlsReachTheLoginCallback) {
    using Urls = std::vector<std::string>;
    // One bad element rejects the whole array, here a relative path or a number. An empty array is
    // valid and gives an empty list, whereas empty or broken text gives no list at all. The byte
    // \xFF occurs in no valid UTF-8 text.
    const std::vector<std::pair<std::string, std::optional<Urls>>> cases{
        {R"(["hollbrack://auth/callback?token=abc"])", Urls{"hollbrack://auth/callback?token=abc"}},
        {R"(["hollbrack://a","https://harrowdeck.example/x"])", Urls{"hollbrack://a", "https://harrowdeck.example/x"}},
        {"[]", Urls{}},
        {R"(["not a url"])", std::nullopt},
        {R"(["hollbrack://a","/relative"])", std::nullopt},
        {R"(["hollbrack://a",42])", std::nullopt},
        {R"("hollbrack://a")", std::nullopt},
        {R"({"url":"hollbrack://a"})", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"[\"hollbrack://\xFF\"]", std::nullopt},
        {R"(["hollbrack://a")", std::nullopt},
    };
    for (const auto& [payload, expected] : cases) EXPECT_EQ(deep_link_urls(payload), expected) << payload;
}

TEST(DeepLinks, AStartWithALoginCallbackHandsItOverAtSetup) {
    auto s = start({kProgram, "hollbrack://auth/callback?token=abc"});
    // The link came with the first start's own arguments, so it can be read here without a handler
    // having been registered.
    auto current = fw::deep_link::current(s.app());
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, (std::vector<std::string>{"hollbrack://auth/callback?token=abc"}));
    auto other = start({kProgram, "hollbrack://auth/callback?token=abc", "--search-overlay"});
    // The link is not alone here, so it is not taken up: current still answers, but with an empty
    // list, and the search overlay is shown as usual.
    EXPECT_TRUE(fw::deep_link::current(other.app())->empty());
    EXPECT_TRUE(other.window("search-overlay").visible);
}

}  // namespace
}  // namespace harrowdeck::shell
