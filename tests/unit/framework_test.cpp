// The application core on the headless backend: state, windows, events, IPC entry.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "framework/core/app.h"
#include "framework/core/call_text.h"
#include "framework/core/record_lock.h"
#include "framework/core/semver.h"
#include "framework/core/task_runtime.h"
#include "framework/core/local_pages.h"
#include "framework/headless/headless_backend.h"
#include "eventually.h"

namespace harrowdeck::fw {
namespace {

AppContext two_windows() {
    AppContext ctx;
    WindowDefinition a;
    a.label = "main";
    a.url = "https://service.example/";
    WindowDefinition b;
    b.label = "overlay";
    b.url = "overlay.html";
    b.visible = false;
    ctx.config.windows = {a, b};
    return ctx;
}

// What a test keeps after run_app returns. The builder keeps the app alive, so handles are taken
// while this object exists; the record is shared with the backend, which itself has been moved
// into the builder. app() dereferences the builder's handle without checking it, so it is meant
// for after run().
struct Running {
    std::unique_ptr<AppBuilder> builder;
    std::shared_ptr<HeadlessBackend::Record> record;
    AppHandle app() const { return *builder->handle(); }
};

// Builds an app on a headless backend and runs it through. The record and a plain reference are
// taken first because the backend is then moved into the builder; moving the unique_ptr leaves the
// object where it is, so the reference stays good for prepare. Handlers, plugins and scripted
// failures go in through prepare, ahead of run(). On this backend run() returns, and tests go on
// using the app afterwards.
Running run_app(std::function<void(AppBuilder&, HeadlessBackend&)> prepare = {}, AppContext ctx = two_windows()) {
    auto backend = std::make_unique<HeadlessBackend>();
    auto record = backend->record();
    HeadlessBackend& b = *backend;
    auto builder = std::make_unique<AppBuilder>(std::move(backend));
    if (prepare) prepare(*builder, b);
    auto code = builder->run(std::move(ctx));
    // Checks that run() produced an exit code, not which one. A test that cares about the code
    // drives the builder itself, as ASetupErrorEndsTheLoopWith101 does.
    EXPECT_TRUE(code);
    return {std::move(builder), record};
}

// The type is the key: a second int is refused with an error naming the type, and the first value,
// 3, stays in place. Looking up a type that was not registered gives a null pointer.
TEST(ManagedState, OneValuePerTypeFoundByType) {
    StateRegistry registry;
    EXPECT_TRUE(registry.manage(std::make_shared<int>(3)));
    EXPECT_TRUE(registry.manage(std::make_shared<std::string>("x")));
    Status again = registry.manage(std::make_shared<int>(4));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "state for type 'int' is already being managed");
    EXPECT_EQ(*registry.try_get<int>(), 3);
    EXPECT_EQ(registry.try_get<double>(), nullptr);
    // The refused second int leaves no trace in the order. The string's name is the demangled
    // spelling that libstdc++ gives it, so this expectation depends on that standard library.
    EXPECT_EQ(registry.registration_order(),
              (std::vector<std::string>{"int", "std::__cxx11::basic_string<char, std::char_traits<char>, "
                                               "std::allocator<char> >"}));
}

// An exception inside with() does two things: it reaches the caller unchanged, and it marks the
// lock as poisoned. From then on replace, snapshot and with all report failure.
TEST(RecordLockTest, AnExceptionInAHolderPoisonsForever) {
    RecordLock<int> lock(1);
    EXPECT_TRUE(lock.replace(2));
    EXPECT_THROW(lock.with([](int& v) {
        // The write before the throw stands for an update cut off halfway. The 99 may break the
        // record's rules, which is why later reads are refused as well as later writes.
        v = 99;
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);
    EXPECT_TRUE(lock.poisoned());
    EXPECT_FALSE(lock.replace(3));
    EXPECT_FALSE(lock.snapshot());
    bool ran = false;
    // A poisoned lock refuses before it calls the function, so no code gets to see the
    // half-written value.
    EXPECT_FALSE(lock.with([&](int&) { ran = true; }));
    EXPECT_FALSE(ran);
}

// Labels are compared byte for byte: no case folding, no trimming, and no window for an empty
// label.
TEST(Windows, LookupByExactLabel) {
    auto r = run_app();
    auto app = r.app();
    EXPECT_TRUE(app.window("main"));
    EXPECT_TRUE(app.window("overlay"));
    // Near misses of the two real labels by case, by leading or trailing space and by a newline,
    // then the empty label and a label that two_windows does not define.
    for (const char* wrong : {"Main", "MAIN", " main", "main ", "overlay\n", "", "update"})
        EXPECT_FALSE(app.window(wrong)) << wrong;
}

// Setup runs inside run_app, so seen is filled by the time run_app returns. The callback may
// therefore look up the configured windows without waiting.
TEST(Windows, SetupRunsAfterEveryWindowExists) {
    std::vector<std::string> seen;
    auto r = run_app([&](AppBuilder& b, HeadlessBackend&) {
        b.setup([&](const AppHandle& app) {
            seen = app.window_labels();
            return Status{};
        });
    });
    // The labels come in the order of the configuration, main before overlay.
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "overlay"}));
}

// A failing setup is not an error of run() itself: run() still returns a value, the exit code 101,
// and the message goes to stderr followed by a newline. The test builds its own builder because
// run_app drops the exit code.
TEST(Windows, ASetupErrorEndsTheLoopWith101) {
    auto backend = std::make_unique<HeadlessBackend>();
    auto record = backend->record();
    AppBuilder builder(std::move(backend));
    builder.setup([](const AppHandle&) -> Status { return make_error("Das vorbereitete Such-Overlay ist nicht verfügbar."); });
    // Capturing has to begin before run(), since the message is written during it.
    // GetCapturedStderr below also ends the capture.
    testing::internal::CaptureStderr();
    auto code = builder.run(two_windows());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Das vorbereitete Such-Overlay ist nicht verfügbar.\n");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 101);
}

// Window handles pass calls on to the backend and hand its errors back word for word. The order of
// the calls matters, because the last check compares the tail of the backend's log.
TEST(Windows, OperationsReachTheBackendAndAnswerItsErrors) {
    // A scripted failure is tied to one operation and one label: set_size on overlay fails, while
    // the other overlay calls below succeed.
    auto r = run_app([](AppBuilder&, HeadlessBackend& b) { b.fail("set_size", "overlay", "size refused"); });
    auto overlay = *r.app().window("overlay");
    EXPECT_TRUE(overlay.show_inactive());
    EXPECT_TRUE(r.record->windows.at("overlay").visible);
    // show_inactive makes the window visible without taking the focus, which stays with main.
    EXPECT_FALSE(r.record->windows.at("overlay").focused);
    EXPECT_TRUE(r.record->windows.at("main").focused);
    Status resized = overlay.set_size({460, 180});
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), "size refused");
    // Refused by the framework's own range check; the scripted "size refused" is not involved.
    EXPECT_FALSE(overlay.set_size({-1, 10}));
    EXPECT_TRUE(overlay.hide());
    EXPECT_EQ(*overlay.is_visible(), false);
    // The configured "overlay.html" has become a full address on the app's local origin.
    EXPECT_EQ(*overlay.url(), "harrowdeck://localhost/overlay.html");
    // The negative size never reached the backend.
    auto tail = std::vector<std::string>(r.record->log.end() - 5, r.record->log.end());
    // The call that failed with "size refused" is in the log, so an entry shows that an operation
    // reached the backend, not that it worked.
    EXPECT_EQ(tail, (std::vector<std::string>{"show_inactive overlay", "set_size overlay 460x180", "hide overlay",
                                              "is_visible overlay", "url overlay"}));
}

// A broadcast does not stop at the first failing window: main refuses, overlay still gets the
// event, and main's error is what the caller sees.
TEST(Events, EmitToOneLabelOrToAll) {
    auto r = run_app([](AppBuilder&, HeadlessBackend& b) { b.fail("emit", "main", "page gone"); });
    auto app = r.app();
    EXPECT_TRUE(app.emit_to("overlay", "tqh://radio-state", nlohmann::json{{"a", 1}}));
    // No window with that label: nobody receives it, and that is no error.
    EXPECT_TRUE(app.emit_to("nowhere", "tqh://x", nullptr));
    Status all = app.emit_all("tqh://check-for-updates", nullptr);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "page gone");
    // Three sends leave two entries. The send to "nowhere" reached no window and main's failed
    // send is not recorded, so both entries belong to overlay: one direct, one from the broadcast.
    ASSERT_EQ(r.record->emits.size(), 2u);
    EXPECT_EQ(r.record->emits[0].label, "overlay");
    EXPECT_EQ(r.record->emits[1].label, "overlay");
    EXPECT_EQ(r.record->emits[1].event, "tqh://check-for-updates");
}

// Admits one pair of command and window label and ignores the page's origin, so the test below can
// vary either half on its own.
class AllowOnly : public AccessCheck {
public:
    bool admits(std::string_view command, std::string_view window, std::string_view, const PageOrigin&) const override {
        return command == "ping" && window == "main";
    }
};

// Three calls differ in one respect at a time: the admitted one, the same command from another
// window, and the same window with "Ping" in another case. The handler records what reaches it,
// and at the end it has seen one "ping".
TEST(Ipc, RefusedCallsNeverReachTheHandler) {
    auto ctx = two_windows();
    ctx.access = std::make_shared<AllowOnly>();
    std::vector<std::string> handled;
    auto r = run_app(
        [&](AppBuilder& b, HeadlessBackend&) {
            b.invoke_handler([&](const AppHandle&, Invocation inv) {
                handled.push_back(inv.command);
                inv.responder.resolve(true);
            });
        },
        std::move(ctx));
    struct Answer {
        bool ok;
        nlohmann::json value;
        int count = 0;
    };
    // Builds the call without sending it, so the caller can hold on to the answer. The Answer is
    // shared with the responder, which is copied along with the invocation. Replies arrive as JSON
    // text and are parsed before comparison. The empty document id fits here because no document
    // has been reported for these windows.
    auto call = [&](std::string command, std::string window) {
        auto answer = std::make_shared<Answer>();
        auto backend_events = r.app();  // keep the app alive
        Invocation inv{command, "{}", false, window, window, {}, Responder([answer](bool ok, const std::string& v) {
                           answer->ok = ok;
                           answer->value = nlohmann::json::parse(v);
                           ++answer->count;
                       }),
                       "", "null"};
        return std::make_pair(inv, answer);
    };
    // Deliver through the backend's events, as a backend would.
    auto deliver = [&](Invocation inv) { r.record->events->on_invoke(std::move(inv)); };

    auto [ok_call, ok_answer] = call("ping", "main");
    deliver(ok_call);
    EXPECT_TRUE(ok_answer->ok);
    auto [refused, refused_answer] = call("ping", "overlay");
    deliver(refused);
    EXPECT_FALSE(refused_answer->ok);
    // The refusal names the command and reads as if it did not exist.
    EXPECT_EQ(refused_answer->value, "ping not allowed. Command not found");
    auto [other, other_answer] = call("Ping", "main");
    deliver(other);
    EXPECT_FALSE(other_answer->ok);
    EXPECT_EQ(handled, (std::vector<std::string>{"ping"}));
}

// Admits "ping" from pages under https://ok.example/ and counts how often it is asked.
class CountingCheck : public AccessCheck {
public:
    // Counts before deciding, so refusals are counted as well. rfind with position 0 tests whether
    // the URL begins with the prefix.
    bool admits(std::string_view command, std::string_view, std::string_view, const PageOrigin& origin) const override {
        ++asked;
        return command == "ping" && origin.url.rfind("https://ok.example/", 0) == 0;
    }
    // Mutable because admits is const and still has to count.
    mutable std::atomic<int> asked{0};
};

// An answer of the access check is remembered for its combination of document, URL and command,
// refusals included. Calls whose document or origin does not fit are turned away without asking
// the check. The cases form one sequence: each builds on the state and the count left by those
// before it.
TEST(Ipc, AccessAnswersHoldForTheirDocumentUrlAndCommandOnly) {
    auto ctx = two_windows();
    auto check = std::make_shared<CountingCheck>();
    ctx.access = check;
    int handled = 0;
    auto r = run_app(
        [&](AppBuilder& b, HeadlessBackend&) {
            b.invoke_handler([&](const AppHandle&, Invocation inv) {
                ++handled;
                inv.responder.resolve(true);
            });
        },
        std::move(ctx));
    // Sends one call and reports whether it was resolved. A rejected call gives false, and so
    // would one not answered by the time on_invoke returns; the handler above answers at once. The
    // page URL and the origin claimed by the document are passed separately so that they can
    // disagree.
    auto call = [&](const std::string& command, const std::string& url, const std::string& document,
                    const std::string& origin) {
        auto ok = std::make_shared<std::optional<bool>>();
        r.record->events->on_invoke(Invocation{command, "{}", false, "main", "main", PageOrigin{false, url},
                                               Responder([ok](bool admitted, const std::string&) { *ok = admitted; }),
                                               document, origin});
        return ok->value_or(false);
    };
    // Makes d1 the current document of main; the calls below that name it are judged against this.
    r.record->events->on_document("main", "d1");
    // The asked column is a running total, not a count for the one call. An unchanged total means
    // the answer came from memory or from a check made earlier.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string command, url, document, origin;
        bool admitted;
        int asked;  // how often the check has been asked after the call
    };
    const std::string a = "https://ok.example/a", origin = "https://ok.example";
    // The total rises where something new is asked: ping on /a gives 1, pong 2, ping on /b 3, the
    // refused URL 4. Going back to /a leaves it at 4, so a URL change does not discard older
    // answers. The same ping on /a under d2 makes it 5, so a new document starts afresh. Inserting
    // or moving a row shifts the totals after it.
    const Case cases[] = {
        {"first call", nullptr, "ping", a, "d1", origin, true, 1},
        {"the same call again", nullptr, "ping", a, "d1", origin, true, 1},
        {"another command", nullptr, "pong", a, "d1", origin, false, 2},
        {"another command again", nullptr, "pong", a, "d1", origin, false, 2},
        {"the URL changed inside the document", nullptr, "ping", "https://ok.example/b", "d1", origin, true, 3},
        {"a URL the check refuses", nullptr, "ping", "https://no.example/", "d1", "https://no.example", false, 4},
        {"a URL the check refuses, again", nullptr, "ping", "https://no.example/", "d1", "https://no.example", false,
         4},
        {"back to the first URL", nullptr, "ping", a, "d1", origin, true, 4},
        {"a document claiming another origin", nullptr, "ping", a, "d1", "https://no.example", false, 4},
        {"a new document asks again", [&] { r.record->events->on_document("main", "d2"); }, "ping", a, "d2", origin,
         true, 5},
        {"the old document is refused", nullptr, "ping", a, "d1", origin, false, 5},
        {"a document never introduced", nullptr, "ping", a, "", origin, false, 5},
    };
    int admitted = 0;
    for (const Case& c : cases) {
        if (c.before) c.before();
        EXPECT_EQ(call(c.command, c.url, c.document, c.origin), c.admitted) << c.name;
        EXPECT_EQ(check->asked.load(), c.asked) << c.name;
        // Adds 1 for an admitted case and 0 for a refused one.
        admitted += c.admitted;
    }
    // Five rows are admitted, so the handler must have run five times; a refused call that slipped
    // through would show up here.
    EXPECT_EQ(handled, admitted);
}

// Copies of a responder share whether an answer has been given, so the first answer wins whichever
// copy sends it.
TEST(Ipc, AResponderAnswersOnceAndKeepsReadyJsonAsItIs) {
    std::vector<std::string> answers;
    Responder responder([&](bool ok, const std::string& json) { answers.push_back((ok ? "ok " : "err ") + json); });
    Responder copy = responder;
    responder.resolve(1);
    // Both later answers are dropped silently: the list below holds "ok 1" and nothing from this
    // reject or the second resolve.
    copy.reject("late");
    responder.resolve(2);
    Responder ordered([&](bool ok, const std::string& json) { answers.push_back((ok ? "ok " : "err ") + json); });
    // Ready-made text goes out unchanged, with ready before nativeInput. Parsing and writing it
    // again with the default nlohmann::json would sort the keys by name.
    ordered.resolve_json_text(R"({"ready":true,"nativeInput":true})");
    Responder broken([&](bool ok, const std::string& json) { answers.push_back((ok ? "ok " : "err ") + json); });
    // Text that does not parse becomes an error answer, so the page still gets a reply it can
    // read.
    broken.resolve_json_text("{\"a\":");
    EXPECT_EQ(answers, (std::vector<std::string>{"ok 1", R"(ok {"ready":true,"nativeInput":true})",
                                                 R"(err "the reply is not JSON")"}));
}

// An exception in a task stays inside the runtime: the workers carry on, and the failed task still
// counts as finished, otherwise wait_idle would hang.
TEST(Tasks, SpawnedTasksRunOffTheCallingThreadAndSurviveFailures) {
    TaskRuntime runtime(2);
    std::atomic<int> done{0};
    auto caller = std::this_thread::get_id();
    // Starts true and can only be cleared, so a single task on the calling thread is enough to
    // fail the check.
    std::atomic<bool> other_thread{true};
    for (int i = 0; i < 20; ++i)
        runtime.spawn([&, i] {
            if (std::this_thread::get_id() == caller) other_thread = false;
            // Tasks 0, 5, 10 and 15 throw before the increment, which leaves 20 - 4 = 16 counted.
            if (i % 5 == 0) throw std::runtime_error("task failed");
            ++done;
        });
    // The tasks refer to locals of this test, so they must have finished before the counters are
    // read and before the test returns.
    runtime.wait_idle();
    EXPECT_EQ(done.load(), 16);
    EXPECT_TRUE(other_thread.load());
}

#ifdef __linux__
// A runtime costs no threads until it is used: constructing it starts none, the first task starts
// both workers, and a second task reuses them. The threads are counted through /proc/self/task,
// hence the Linux guard.
TEST(Tasks, WorkersStartWithTheFirstTask) {
    // The process's threads by id: threads of earlier tests that are still ending do not count.
    auto thread_ids = [] {
        std::set<std::string> ids;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            ids.insert(entry.path().filename().string());
        return ids;
    };
    // Counts threads that exist now and were absent from the earlier set. Comparing ids rather
    // than totals keeps a thread that ends in between from hiding a new one.
    auto started_since = [&](const std::set<std::string>& before) {
        std::size_t n = 0;
        for (const auto& id : thread_ids()) n += before.count(id) == 0;
        return n;
    };
    std::thread([] {}).join();  // a runtime's own helper threads (a sanitizer's) start with the first thread
    // Taken after the throwaway thread has been joined and before the runtime exists, so that what
    // appears later is the runtime's.
    const auto before = thread_ids();
    TaskRuntime runtime(2);
    EXPECT_EQ(started_since(before), 0u);
    std::atomic<bool> ran{false};
    runtime.spawn([&] { ran = true; });
    runtime.wait_idle();
    EXPECT_TRUE(ran.load());
    // Both workers exist after a single task, so the pool starts as a whole and does not grow task
    // by task.
    EXPECT_EQ(started_since(before), 2u);
    runtime.spawn([] {});
    runtime.wait_idle();
    EXPECT_EQ(started_since(before), 2u);
}
#endif

// Parsing is strict, and the ordering follows the rules of Semantic Versioning.
TEST(SemVerTest, ParsesAndOrders) {
    auto v = parse_semver("0.4.7");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->to_string(), "0.4.7");
    // Rejected for the empty text, a missing part, an extra part, a leading zero, a part that is
    // no number, an empty pre-release, empty build data, a numeric pre-release with a leading
    // zero, and a leading space.
    for (const char* bad : {"", "0.4", "0.4.7.1", "01.4.7", "0.4.x", "0.4.7-", "0.4.7+", "0.4.7-01", " 0.4.7"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    // Ascending order, picked so that comparing as plain text would go wrong: beta.2 comes before
    // beta.11 and 0.4.7 before 0.4.10 because numbers compare as numbers. A number ranks below a
    // word (alpha.1 before alpha.beta), and a release ranks above its own pre-releases.
    const char* ordered[] = {"0.4.6", "0.4.7-alpha", "0.4.7-alpha.1", "0.4.7-alpha.beta", "0.4.7-beta.2",
                             "0.4.7-beta.11", "0.4.7-rc.1", "0.4.7", "0.4.10", "0.5.0", "1.0.0"};
    // Compares neighbours, ten pairs for the eleven versions. A new entry has to go in at its
    // sorted place.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LT(parse_semver(ordered[i])->compare(*parse_semver(ordered[i + 1])), 0) << ordered[i];
    // Build data is accepted by the parser and has no say in the ordering.
    EXPECT_EQ(parse_semver("1.0.0+build")->compare(*parse_semver("1.0.0")), 0);
}

}  // namespace
}  // namespace harrowdeck::fw

namespace harrowdeck::fw {
namespace {

// Admits whatever it is asked about, so a "not allowed" answer in the tests that use it comes from
// the document and origin checks and not from the access check.
class AllowAll : public AccessCheck {
public:
    bool admits(std::string_view, std::string_view, std::string_view, const PageOrigin&) const override { return true; }
};

// Starts as a failure with a null value, so a call that gets no answer cannot pass for a success.
struct Answer {
    bool ok = false;
    nlohmann::json value;
};

// Framework commands as pages call them: through the backend's IPC entry.
class FrameworkCommands : public ::testing::Test {
protected:
    // Builds a fresh app for each test, with known values for the application queries and with "s"
    // as the one event whose latest value is kept. One test calls this again between its cases to
    // drop the old app, so it has to work more than once on the same fixture.
    void SetUp() override {
        auto ctx = two_windows();
        ctx.access = std::make_shared<AllowAll>();
        ctx.package.name = "Torvane Harrowdeck";
        ctx.package.version = *parse_semver("0.4.7");
        ctx.config.identifier = "example.test";
        // "s" carries a state.
        running = run_app([](AppBuilder& b, HeadlessBackend&) { b.keep_latest("s"); }, std::move(ctx));
    }

    // A call from a document of the window's page, which reports its own origin.
    Answer call(const std::string& command, const std::string& args, const std::string& window = "overlay",
                const std::string& document = "", const std::string& origin = std::string(kLocalOrigin)) {
        Answer answer;
        // The responder writes into the local answer by reference, so a call sent through here
        // must be answered before on_invoke returns. A command that answers later needs shared
        // storage instead.
        running.record->events->on_invoke(Invocation{command, args, false, window, window, PageOrigin{true, ""},
                                                     Responder([&](bool ok, const std::string& v) {
                                                         answer.ok = ok;
                                                         answer.value = nlohmann::json::parse(v);
                                                     }),
                                                     document, origin});
        return answer;
    }
    // Needs at least one recorded send. It returns a reference into the record, so read it again
    // after another send.
    const HeadlessEmit& last_emit() const { return running.record->emits.back(); }
    // Reports the start of a load and nothing more. The document changes with on_document, which
    // tests send separately to tell the two steps apart.
    void load_started(const std::string& label) {
        running.record->events->on_page_load(label, PageLoadPhase::Started, "harrowdeck://localhost/x.html");
    }

    Running running;
};

// The expected values are those SetUp puts into the package and the configuration.
TEST_F(FrameworkCommands, ApplicationQueries) {
    struct Case {
        std::string command;
        nlohmann::json expected;
    };
    const Case cases[] = {
        {"plugin:app|version", "0.4.7"},
        {"plugin:app|name", "Torvane Harrowdeck"},
        {"plugin:app|identifier", "example.test"},
        {"plugin:app|supports_multiple_windows", true},
    };
    for (const auto& c : cases) {
        auto a = call(c.command, "{}");
        EXPECT_TRUE(a.ok) << c.command;
        EXPECT_EQ(a.value, c.expected) << c.command;
    }
}

// Every send to an existing window is recorded here, and delivered tells whether the page had a
// listener for the event. The number of entries therefore says nothing about delivery.
TEST_F(FrameworkCommands, ListenersDecideWhichPagesReceiveEvents) {
    auto listen = call("plugin:event|listen", R"({"event":"tqh://radio-state","handler":0})");
    ASSERT_TRUE(listen.ok);
    // The answer is the listener's id, which unlisten takes back as eventId.
    ASSERT_TRUE(listen.value.is_number_unsigned());
    EXPECT_TRUE(running.app().emit_to("overlay", "tqh://radio-state", nlohmann::json{{"a", 1}}));
    EXPECT_TRUE(running.app().emit_to("main", "tqh://radio-state", nlohmann::json{{"a", 1}}));
    ASSERT_EQ(running.record->emits.size(), 2u);
    EXPECT_TRUE(running.record->emits[0].delivered);   // overlay listens
    EXPECT_FALSE(running.record->emits[1].delivered);  // main does not

    // Splices the id into the arguments as JSON text. After this the send to overlay is still
    // recorded but no longer delivered.
    EXPECT_TRUE(call("plugin:event|unlisten", R"({"event":"tqh://radio-state","eventId":)" + listen.value.dump() + "}").ok);
    EXPECT_TRUE(running.app().emit_to("overlay", "tqh://radio-state", nullptr));
    EXPECT_FALSE(running.record->emits.back().delivered);

}

// Follows one window through a change of document. Listeners and the right to call are tied to the
// document id, which is empty until the backend reports one through on_document.
TEST_F(FrameworkCommands, ListenersAndAnswersBelongToTheirDocument) {
    auto listen = call("plugin:event|listen", R"({"event":"x"})");
    ASSERT_TRUE(listen.ok);
    EXPECT_TRUE(running.app().emit_to("overlay", "x", 1));
    ASSERT_TRUE(last_emit().to.has_value());
    EXPECT_EQ(last_emit().to->document, "");
    EXPECT_EQ(last_emit().to->origin, "harrowdeck://localhost");
    // An ordinary send carries listener 0. A replay meant for one new listener carries that
    // listener's id, as the next test checks.
    EXPECT_EQ(last_emit().to->listener, 0u);

    // A load that commits no new document (a 204 answer, a download) keeps the listener.
    load_started("overlay");
    EXPECT_TRUE(running.app().emit_to("overlay", "x", 2));
    EXPECT_TRUE(last_emit().delivered);

    // A new document starts without listeners; the old document can no longer call.
    running.record->events->on_document("overlay", "d2");
    EXPECT_TRUE(running.app().emit_to("overlay", "x", 3));
    EXPECT_FALSE(last_emit().delivered);
    // Uses the default empty document id, which was valid until d2 arrived. The refusal has the
    // same wording as one by the access check, although AllowAll would admit the command.
    auto stale = call("plugin:app|version", "{}");
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(stale.value, "plugin:app|version not allowed. Command not found");
    EXPECT_TRUE(call("plugin:app|version", "{}", "overlay", "d2").ok);

    // A document that claims an origin other than the page's is refused.
    EXPECT_FALSE(call("plugin:app|version", "{}", "overlay", "d2", "http://127.0.0.1:8000").ok);

    // The new document's listener is addressed to it.
    ASSERT_TRUE(call("plugin:event|listen", R"({"event":"x"})", "overlay", "d2").ok);
    EXPECT_TRUE(running.app().emit_to("overlay", "x", 4));
    ASSERT_TRUE(last_emit().to.has_value());
    EXPECT_EQ(last_emit().to->document, "d2");
    // Another window's document changes nothing here.
    running.record->events->on_document("main", "m2");
    // Still delivered to d2's listener after main has changed its document: the state is kept
    // separately for each window.
    EXPECT_TRUE(running.app().emit_to("overlay", "x", 5));
    EXPECT_TRUE(last_emit().delivered);
}

// For an event registered with keep_latest, a listener that arrives late gets the last value at
// once, provided the value was sent to the same document or while that document was loading. This
// covers a page that starts listening after the state was sent.
TEST_F(FrameworkCommands, ALateListenerReceivesTheLastEventOfItsDocumentsLoad) {
    auto emit = [this](const char* event, int payload) { (void)running.app().emit_to("overlay", event, payload); };
    // The usual order of a page change: the load starts, then the new document reports its id.
    auto new_document = [this] {
        load_started("overlay");
        running.record->events->on_document("overlay", "d2");
    };
    struct Case {
        const char* name;
        std::function<void()> before_listen;
        std::string document;         // the document that listens
        std::optional<int> replayed;  // what the new listener receives at once
    };
    // The start of the load is the dividing line. A value sent after it belongs to the coming
    // document, so 7 reaches d2 although d2 was not yet known. A value sent before it belongs to
    // the old page and is not replayed. Of the values 1 and 2 sent in a row, 2 alone comes back.
    const Case cases[] = {
        {"sent before the page listens", [&] { emit("s", 1), emit("s", 2); }, "", 2},
        {"sent after the load began, before the document introduced itself",
         [&] {
             load_started("overlay");
             emit("s", 7);
             running.record->events->on_document("overlay", "d2");
         },
         "d2", 7},
        {"sent to the previous document", [&] { emit("s", 1), new_document(); }, "d2", std::nullopt},
        {"sent to the new document", [&] { new_document(), emit("s", 3); }, "d2", 3},
        {"nothing sent", [] {}, "", std::nullopt},
        {"another event name", [&] { emit("other", 1); }, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new app for each case; otherwise the kept value and the document d2 would carry over.
        // The helpers reach the app through this->running, so they act on the new one.
        SetUp();
        c.before_listen();
        // Counted after the preparation, whose own sends are recorded too. What is added from here
        // on comes from listen.
        std::size_t before = running.record->emits.size();
        auto listen = call("plugin:event|listen", R"({"event":"s"})", "overlay", c.document);
        ASSERT_TRUE(listen.ok) << c.name;
        if (!c.replayed) {
            EXPECT_EQ(running.record->emits.size(), before) << c.name;
            continue;
        }
        // Exactly one more entry: a single replay, even where several values had been sent.
        ASSERT_EQ(running.record->emits.size(), before + 1) << c.name;
        EXPECT_EQ(last_emit().payload, *c.replayed) << c.name;
        ASSERT_TRUE(last_emit().to.has_value()) << c.name;
        EXPECT_EQ(last_emit().to->document, c.document) << c.name;
        // The replay is addressed to the id that listen has just returned.
        EXPECT_EQ(last_emit().to->listener, listen.value.get<std::uint64_t>()) << c.name;
    }
}

// Keeping the latest value is opt-in: application events, window events and events sent by pages
// are not kept unless they are registered. The fixture registers "s" alone.
TEST_F(FrameworkCommands, OnlyStateEventsAreKept) {
    (void)running.app().emit_to("overlay", "progress", 1);  // an application event that is no state
    running.record->events->on_window_moved("overlay", PhysicalPosition{5, 6});
    running.record->events->on_window_focus("overlay", true);
    ASSERT_TRUE(call("plugin:event|emit", R"({"event":"probe","payload":1})").ok);
    ASSERT_TRUE(call("plugin:event|emit_to", R"({"target":"overlay","event":"probe2","payload":1})").ok);
    // Taken after the sends above, so the listens below must leave the count as it is.
    std::size_t before = running.record->emits.size();
    for (const char* event : {"progress", "harrowdeck://moved", "harrowdeck://focus", "probe", "probe2"})
        ASSERT_TRUE(call("plugin:event|listen", std::string(R"({"event":")") + event + "\"}").ok) << event;
    EXPECT_EQ(running.record->emits.size(), before);
}

// The ways a page can address an event. emit goes to both windows, in configuration order; emit_to
// takes its target either as an object with kind and label or as a plain label. A missing payload
// is sent as null.
TEST_F(FrameworkCommands, EmitAndEmitTo) {
    call("plugin:event|listen", R"({"event":"ping"})", "main");
    EXPECT_TRUE(call("plugin:event|emit", R"({"event":"ping","payload":{"n":1}})").ok);
    EXPECT_TRUE(call("plugin:event|emit_to", R"({"target":{"kind":"WebviewWindow","label":"main"},"event":"ping"})").ok);
    EXPECT_TRUE(call("plugin:event|emit_to", R"({"target":"main","event":"ping","payload":[1]})").ok);
    std::vector<std::string> to;
    // e.text is the payload as JSON text. Overlay appears in the list although it has no listener,
    // because undelivered sends are recorded too.
    for (const auto& e : running.record->emits) to.push_back(e.label + " " + e.text);
    EXPECT_EQ(to, (std::vector<std::string>{"main {\"n\":1}", "overlay {\"n\":1}", "main null", "main [1]"}));
}

// The calls come from overlay, so without a label they act on overlay; a label in the arguments
// picks another window, as the hide of main shows.
TEST_F(FrameworkCommands, WindowCommandsTargetTheCallingWindowByDefault) {
    EXPECT_TRUE(call("plugin:window|show", "{}").ok);
    EXPECT_TRUE(running.record->windows.at("overlay").visible);
    EXPECT_TRUE(call("plugin:window|set_size", R"({"value":{"type":"Logical","width":500,"height":120}})").ok);
    EXPECT_EQ(running.record->windows.at("overlay").size.height, 120);
    // A negative x is valid, and outer_position reads the same values back.
    EXPECT_TRUE(call("plugin:window|set_position", R"({"value":{"type":"Physical","x":-20,"y":40}})").ok);
    auto pos = call("plugin:window|outer_position", "{}");
    EXPECT_EQ(pos.value, (nlohmann::json{{"x", -20}, {"y", 40}}));
    EXPECT_TRUE(call("plugin:window|hide", R"({"label":"main"})").ok);
    EXPECT_FALSE(running.record->windows.at("main").visible);
    auto monitors = call("plugin:window|available_monitors", "{}");
    ASSERT_TRUE(monitors.ok);
    EXPECT_EQ(monitors.value[0]["workArea"]["size"], (nlohmann::json{{"width", 1920}, {"height", 1040}}));
    // two_windows gives its windows no title, so the answer is empty text.
    EXPECT_EQ(call("plugin:window|title", "{}").value, "");
}

// Checks the exact wording of refusals, and that a refused call does not get as far as changing a
// window. The texts are part of what pages see, so changing one means changing it here as well.
TEST_F(FrameworkCommands, ErrorsAreClearAndChangeNothing) {
    struct Case {
        std::string command, args, error;
    };
    // Sizes have to be Logical and positions Physical; the wrong kind is refused like a value of
    // the wrong type. Numbers in the messages are shortened to six significant digits, so 16777216
    // reads 1.67772e+07. Refused values include ones that are finite but too large, not just
    // negative sizes.
    const Case cases[] = {
        {"plugin:window|set_size", R"({"value":"big"})", "invalid args `value`: expected a logical size"},
        {"plugin:window|set_position", R"({"value":{"type":"Logical","x":1,"y":2}})",
         "invalid args `value`: expected a physical position"},
        {"plugin:window|hide", R"({"label":"nowhere"})", "window not found: nowhere"},
        {"plugin:window|minimize", "{}", "plugin:window|minimize is not supported by this client"},
        {"plugin:event|listen", R"({"event":"bad name"})", "invalid event name `bad name`"},
        {"plugin:event|listen", "{}", "invalid args `event`: expected a string"},
        {"plugin:event|listen", "[1,", "invalid JSON arguments for command plugin:event|listen"},
        // Sizes and positions the window system cannot take, refused before any conversion.
        {"plugin:window|set_size", R"({"value":{"type":"Logical","width":1e308,"height":100}})",
         "invalid window size 1e+308 x 100"},
        {"plugin:window|set_size", R"({"value":{"type":"Logical","width":500,"height":-1}})",
         "invalid window size 500 x -1"},
        {"plugin:window|set_size", R"({"value":{"type":"Logical","width":16777216,"height":1}})",
         "invalid window size 1.67772e+07 x 1"},
        {"plugin:window|set_position", R"({"value":{"type":"Physical","x":1e308,"y":0}})",
         "invalid window position 1e+308, 0"},
        {"plugin:window|set_position", R"({"value":{"type":"Physical","x":5,"y":-3e9}})",
         "invalid window position 5, -3e+09"},
        // Facilities this application was built without.
        {"plugin:updater|check", "{}", "plugin:updater|check is not supported by this client"},
        {"plugin:process|restart", "{}", "plugin:process|restart is not supported by this client"},
        {"plugin:menu|new", "{}", "plugin:menu|new is not supported by this client"},
        {"plugin:app|register_listener", "{}", "plugin:app|register_listener is not supported by this client"},
    };
    // Start of the part of the log that belongs to the cases below.
    auto log_size = running.record->log.size();
    for (const auto& c : cases) {
        auto a = call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(a.value, c.error) << c.command;
    }
    // Looks at the new log entries for names that begin with "set_". Entries of other kinds would
    // not fail the test.
    for (auto i = log_size; i < running.record->log.size(); ++i)
        EXPECT_EQ(running.record->log[i].rfind("set_", 0), std::string::npos) << running.record->log[i];
}

// Callers choose names and labels of any length, so an answer repeats 64 characters at most,
// followed by an ellipsis. Inputs of 100000 characters make an uncut one obvious.
TEST_F(FrameworkCommands, RefusalsRepeatAtMostTheFirst64CharactersOfWhatTheyRefuse) {
    const std::string long_text(100000, 'z');
    const std::string shown = std::string(64, 'z') + "\xE2\x80\xA6";
    struct Case {
        std::string command, args, error;
    };
    // The limit applies to the part being quoted. After "plugin:window|" the unknown name gets its
    // own 64 characters. Where the whole command is quoted, the known beginning counts: "plugin:"
    // has 7 characters and leaves 57, "plugin:event|listen" has 19 and leaves 45. The last row has
    // an unknown command and arguments nested 200 deep; the nesting is what gets reported, so it
    // is checked before the command is looked up.
    const Case cases[] = {
        {"plugin:window|" + long_text, "{}", "plugin:window|" + shown + " is not supported by this client"},
        {"plugin:app|" + long_text, "{}", "plugin:app|" + shown + " is not supported by this client"},
        {"plugin:webview|" + long_text, "{}", "plugin:webview|" + shown + " is not supported by this client"},
        {"plugin:event|" + long_text, "{}", "unknown command plugin:event|" + shown},
        {"plugin:" + long_text, "{}",
         "plugin:" + std::string(57, 'z') + "\xE2\x80\xA6 is not supported by this client"},
        {"plugin:window|show", R"({"label":")" + long_text + R"("})", "window not found: " + shown},
        {"plugin:event|listen", R"({"event":")" + long_text + R"( "})", "invalid event name `" + shown + "`"},
        {"plugin:event|listen" + long_text, "not json",
         "invalid JSON arguments for command plugin:event|listen" + std::string(45, 'z') + "\xE2\x80\xA6"},
        {long_text, "{}", "command " + shown + " not found"},
        {long_text, std::string(200, '[') + std::string(200, ']'),
         "invalid args for command `" + shown + "`: arrays and objects nested deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        auto a = call(c.command, c.args);
        // The failure messages are cut as well, or one failed case would print the whole long
        // name.
        EXPECT_FALSE(a.ok) << c.command.substr(0, 30);
        EXPECT_EQ(a.value, c.error) << c.command.substr(0, 30);
    }
    // A call from a document the page has left.
    running.record->events->on_document("overlay", "d2");
    // The call still carries the empty document id, which is out of date after d2, and this
    // refusal is shortened in the same way.
    EXPECT_EQ(call(long_text, "{}").value, shown + " not allowed. Command not found");
}

// Arguments are checked once, before dispatch, so plugins and built-in commands share the same
// refusal. The list ran is declared before the app because the plugin holds a reference to it.
TEST(Ipc, UnreadableArgumentsAreRefusedBeforeAnyFrameworkCommandRuns) {
    std::vector<std::string> ran;
    auto ctx = two_windows();
    ctx.access = std::make_shared<AllowAll>();
    Running running = run_app(
        [&](AppBuilder& b, HeadlessBackend&) {
            // A plugin that accepts any command and notes its name. Had the dispatcher passed on a
            // call with unreadable arguments, it would show up in ran.
            Plugin probe;
            probe.name = "probe";
            probe.commands = [&](const AppHandle&, const std::string& command, Invocation call) {
                ran.push_back(command);
                call.responder.resolve(nullptr);
            };
            b.plugin(std::move(probe));
        },
        std::move(ctx));
    auto call = [&](const std::string& command, const std::string& args) {
        Answer answer;
        running.record->events->on_invoke(Invocation{command, args, false, "overlay", "overlay", PageOrigin{true, ""},
                                                     Responder([&](bool ok, const std::string& v) {
                                                         answer.ok = ok;
                                                         answer.value = nlohmann::json::parse(v);
                                                     }),
                                                     "", std::string(kLocalOrigin)});
        return answer;
    };
    ASSERT_TRUE(call("plugin:probe|ping", "{}").ok);
    // Empty text counts as having no arguments and is accepted just like "{}".
    ASSERT_TRUE(call("plugin:probe|ping", "").ok);
    // Forgets the two accepted calls; the baselines taken next are what the refused calls must
    // leave unchanged.
    ran.clear();
    const auto log_size = running.record->log.size();
    const auto emits = running.record->emits.size();
    // Nine commands with four bad texts each, 36 refusals. They cover a plugin, known window
    // commands that would change something, and plain queries.
    for (const std::string command : {"plugin:probe|ping", "plugin:probe|restart", "plugin:window|show",
                                      "plugin:window|hide", "plugin:window|set_size", "plugin:event|emit",
                                      "plugin:event|listen", "plugin:app|version", "plugin:webview|get_all_webviews"}) {
        // Four ways to be unreadable: no JSON, an object cut short, a complete object with text
        // after it, and a string holding a lone surrogate, which is well formed as an escape but
        // stands for no character.
        for (const std::string args : {"not json", "{", R"({"label":"main"} x)", "\"\\ud800\""}) {
            auto a = call(command, args);
            EXPECT_FALSE(a.ok) << command << " " << args;
            EXPECT_EQ(a.value, "invalid JSON arguments for command " + command) << args;
        }
    }
    // None of the refused calls reached the plugin, the backend's log or the event path.
    EXPECT_EQ(ran, std::vector<std::string>{});
    EXPECT_EQ(running.record->log.size(), log_size);
    EXPECT_EQ(running.record->emits.size(), emits);
}

// The bound of 128 levels is applied to the text of the arguments before it is parsed, so extreme
// depth costs no deep recursion in a parser.
TEST_F(FrameworkCommands, CallsNestedBeyondTheBoundAreRefusedBeforeAnythingReadsThem) {
    // nested(3) gives [[[]]], an array of the given depth.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string refusal = "invalid args for command `plugin:event|emit`: arrays and objects nested deeper "
                                "than 128 levels";
    ASSERT_TRUE(call("plugin:event|listen", R"({"event":"deep"})", "main").ok);
    struct Case {
        std::string args;
        bool ok;
    };
    // The arguments object is level 1, so a payload of 127 arrays reaches 128 and passes, while
    // 128 arrays make 129 and fail. The thousand brackets in the last row are inside a string and
    // add no depth.
    const Case cases[] = {
        // The payload sits one level below the arguments object.
        {R"({"event":"deep","payload":)" + nested(127) + "}", true},
        {R"({"event":"deep","payload":)" + nested(128) + "}", false},
        {R"({"event":"deep","payload":)" + nested(50000) + "}", false},
        // Brackets inside strings are text.
        {R"({"event":"deep","payload":")" + std::string(1000, '[') + R"("})", true},
    };
    for (const auto& c : cases) {
        const auto emits = running.record->emits.size();
        auto a = call("plugin:event|emit", c.args);
        EXPECT_EQ(a.ok, c.ok) << c.args.size();
        // For accepted cases the ok flag is all that is compared; the wording and the unchanged
        // send count matter for refusals.
        if (c.ok) continue;
        EXPECT_EQ(a.value, refusal);
        EXPECT_EQ(running.record->emits.size(), emits) << "nothing was sent";
    }
    // The same for the application's own commands: the handler never sees the call.
    auto a = call("update_radio_state", R"({"payload":)" + nested(50000) + "}");
    EXPECT_FALSE(a.ok);
    // The fixture has no handler for this command, and yet the answer speaks of nesting and not of
    // an unknown command: the depth check comes first.
    EXPECT_EQ(a.value, "invalid args for command `update_radio_state`: arrays and objects nested deeper than 128 "
                       "levels");
}

// Reads the envelope around a call, and gives a result only for well-formed text with an id from 1
// to 2147483647. A wrong or missing command name still gives a result, so that an error can be
// sent back to that id.
TEST(CallText, ReadsEveryCallThatAnAnswerCanBeAddressedTo) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<CallText> call;
    };
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // Lone surrogates in the name become U+FFFD, the bytes EF BF BD, while a proper pair becomes
    // one character. A missing name or one that is no string turns into empty text. The arguments
    // are unwrapped by one level of escaping and not read further, so escapes inside them survive.
    // Of the ids, 2147483647 is accepted, while 0, 2147483648, -7, 1.5 and 07 are not.
    const Case cases[] = {
        {"the page API's form", R"({"id":7,"command":"toggle_radio_overlay","args":"{}","raw":false})",
         CallText{7, "toggle_radio_overlay", "{}", false}},
        // JavaScript strings may hold lone surrogates; JSON.stringify writes them as escapes.
        {"a name with a lone high surrogate",
         R"({"id":8,"command":"toggle_radio_overlay\ud800","args":"{}","raw":false})",
         CallText{8, "toggle_radio_overlay\xEF\xBF\xBD", "{}", false}},
        {"a name with lone low and high surrogates", R"({"id":8,"command":"\udc00x\ud800","args":"{}","raw":false})",
         CallText{8, "\xEF\xBF\xBDx\xEF\xBF\xBD", "{}", false}},
        {"a pair stays a character", R"({"id":9,"command":"a\ud83d\ude00","args":"{}","raw":false})",
         CallText{9, "a\xF0\x9F\x98\x80", "{}", false}},
        // The arguments text keeps its escapes: its own reader refuses the lone surrogate.
        {"a lone surrogate inside the arguments text",
         R"({"id":10,"command":"update_radio_state\ud800","args":"{\"message\":\"Hallo \\ud83d\"}","raw":false})",
         CallText{10, "update_radio_state\xEF\xBF\xBD", R"({"message":"Hallo \ud83d"})", false}},
        {"no name", R"({"id":11,"args":"{}","raw":false})", CallText{11, "", "{}", false}},
        {"a name that is no string", R"({"id":12,"command":5,"args":"{}"})", CallText{12, "", "{}", false}},
        {"bytes", R"({"id":13,"command":"x","args":"","raw":true})", CallText{13, "x", "", true}},
        {"the largest id", R"({"id":2147483647,"command":"x","args":"{}","raw":false})",
         CallText{2147483647, "x", "{}", false}},
        {"the arguments text with its escapes",
         R"({"id":14,"command":"update_radio_state","args":"{\"message\":\"a\\\"b\\\\c\\n\"}","raw":false})",
         CallText{14, "update_radio_state", R"({"message":"a\"b\\c\n"})", false}},
        {"every short escape", R"({"id":15,"command":"\"\\\/\b\f\n\r\t","args":"","raw":false})",
         CallText{15, "\"\\/\b\f\n\r\t", "", false}},
        {"a name beyond ASCII", "{\"id\":16,\"command\":\"s\xC3\xBC\xC3\x9F\",\"args\":\"{}\",\"raw\":false}",
         CallText{16, "s\xC3\xBC\xC3\x9F", "{}", false}},
        {"keys in another order, with spaces", R"({ "raw": true, "args": "", "command": "x", "id": 17 })",
         CallText{17, "x", "", true}},
        {"a key twice: the last one counts", R"({"id":18,"command":"x","args":"{}","raw":false,"command":"y"})",
         CallText{18, "y", "{}", false}},
        // Nobody to answer.
        {"id with a leading zero", R"({"id":07,"command":"x","args":"{}","raw":false})", std::nullopt},
        {"a negative id", R"({"id":-7,"command":"x","args":"{}","raw":false})", std::nullopt},
        {"an id of eleven digits", R"({"id":10000000000,"command":"x","args":"{}","raw":false})", std::nullopt},
        {"a control character in a name", "{\"id\":19,\"command\":\"a\nb\",\"args\":\"{}\",\"raw\":false}",
         std::nullopt},
        {"a byte that is no UTF-8 in a name",
         "{\"id\":22,\"command\":\"a\xFF"
         "b\",\"args\":\"{}\",\"raw\":false}",
         std::nullopt},
        {"an unknown escape", R"({"id":20,"command":"a\qb","args":"{}","raw":false})", std::nullopt},
        {"text after the call", R"({"id":21,"command":"x","args":"{}","raw":false}x)", std::nullopt},
        {"no id", R"({"command":"x","args":"{}","raw":false})", std::nullopt},
        {"id zero", R"({"id":0,"command":"x","args":"{}","raw":false})", std::nullopt},
        {"id beyond int", R"({"id":2147483648,"command":"x","args":"{}","raw":false})", std::nullopt},
        {"id with a fraction", R"({"id":1.5,"command":"x","args":"{}","raw":false})", std::nullopt},
        {"not an object", "[1]", std::nullopt},
        {"not JSON", R"({"id":1,"command":)", std::nullopt},
        {"nested too deep", R"({"id":1,"command":"x","args":"{}","deep":)" + deep + "}", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_call_text(c.text);
        // Asserts that both sides agree on having a result, because the comparisons below
        // dereference both of them.
        ASSERT_EQ(got.has_value(), c.call.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->id, c.call->id) << c.name;
        EXPECT_EQ(got->command, c.call->command) << c.name;
        EXPECT_EQ(got->arguments, c.call->arguments) << c.name;
        EXPECT_EQ(got->raw, c.call->raw) << c.name;
    }
}

// The count works on raw text and has to find the ends of strings correctly, escapes included; the
// text need not be valid JSON.
TEST(CallText, NestingCountsBracketsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    // In the fifth row the escaped quote does not end the string, so the brackets after it do not
    // count and the depth is 1. In the sixth the backslash is itself escaped, so the next quote
    // does end the string and [[]] inside the outer array makes depth 3, over the limit of 2.
    // Unmatched closing brackets do not upset the count: after five of them, two openers still fit
    // a limit of 2.
    const Case cases[] = {
        {"[[]]", 2, true},
        {"[[[]]]", 2, false},
        {R"({"a":{"b":[1]}})", 3, true},
        {R"({"a":{"b":[1]}})", 2, false},
        {R"(["[[[[", "\"[[["])", 1, true},
        {R"(["\\", [[]]])", 2, false},
        {"]]]]][[", 2, true},
        {"", 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.text;
}

// An error text can hold bytes that are not UTF-8, for instance from a command name.
// nlohmann::json throws on such text by default when writing it, which would leave the page
// without an answer; here the bytes are replaced and the answer goes out.
TEST(Ipc, AnAnswerIsWrittenWhateverBytesItHolds) {
    std::vector<std::string> answers;
    Responder responder([&](bool ok, const std::string& json) { answers.push_back((ok ? "ok " : "err ") + json); });
    // ED A0 80 is a surrogate written as three bytes, which UTF-8 forbids. Each of the three bytes
    // turns into its own U+FFFD, hence three replacements in the expected text.
    responder.reject(std::string("x\xED\xA0\x80 not allowed. Command not found"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "err \"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD not allowed. Command not found\"");
}

}  // namespace
}  // namespace harrowdeck::fw

namespace harrowdeck::fw {
namespace {

// The last owner of a runtime may be one of its own tasks, and then the destructor runs on a
// worker thread. A thread cannot join itself, so the destructor has to treat that worker
// differently from the others.
TEST(Tasks, ARuntimeDestroyedByItsOwnTaskDoesNotJoinItself) {
    // With one worker, the thread that destroys the runtime is also its whole pool.
    auto runtime = std::make_shared<TaskRuntime>(1);
    std::atomic<bool> done{false};
    // The shared pointer is moved into the task below, so the call goes through a plain pointer.
    // The lambda is mutable because it resets the pointer it owns.
    TaskRuntime* raw = runtime.get();
    raw->spawn([owner = std::move(runtime), &done]() mutable {
        owner.reset();  // the last reference: the runtime is destroyed on its own worker
        // The task keeps running after the runtime is gone, so the worker's code must not touch
        // the runtime once the task returns.
        done = true;
    });
    // No runtime is left to call wait_idle on, so the test polls the flag. This also keeps done, a
    // local captured by reference, alive until the task has set it.
    EXPECT_TRUE(testing_support::eventually([&] { return done.load(); }));
}

}  // namespace
}  // namespace harrowdeck::fw
