// The application core on the headless backend: state, windows, events, IPC entry.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "framework/core/app.h"
#include "framework/core/record_lock.h"
#include "framework/core/semver.h"
#include "framework/core/task_runtime.h"
#include "framework/headless/headless_backend.h"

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

struct Running {
    std::unique_ptr<AppBuilder> builder;
    std::shared_ptr<HeadlessBackend::Record> record;
    AppHandle app() const { return *builder->handle(); }
};

Running run_app(std::function<void(AppBuilder&, HeadlessBackend&)> prepare = {}, AppContext ctx = two_windows()) {
    auto backend = std::make_unique<HeadlessBackend>();
    auto record = backend->record();
    HeadlessBackend& b = *backend;
    auto builder = std::make_unique<AppBuilder>(std::move(backend));
    if (prepare) prepare(*builder, b);
    auto code = builder->run(std::move(ctx));
    EXPECT_TRUE(code);
    return {std::move(builder), record};
}

TEST(ManagedState, OneValuePerTypeFoundByType) {
    StateRegistry registry;
    EXPECT_TRUE(registry.manage(std::make_shared<int>(3)));
    EXPECT_TRUE(registry.manage(std::make_shared<std::string>("x")));
    Status again = registry.manage(std::make_shared<int>(4));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "state for type 'int' is already being managed");
    EXPECT_EQ(*registry.try_get<int>(), 3);
    EXPECT_EQ(registry.try_get<double>(), nullptr);
    EXPECT_EQ(registry.registration_order(),
              (std::vector<std::string>{"int", "std::__cxx11::basic_string<char, std::char_traits<char>, "
                                               "std::allocator<char> >"}));
}

TEST(RecordLockTest, AnExceptionInAHolderPoisonsForever) {
    RecordLock<int> lock(1);
    EXPECT_TRUE(lock.replace(2));
    EXPECT_THROW(lock.with([](int& v) {
        v = 99;
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);
    EXPECT_TRUE(lock.poisoned());
    EXPECT_FALSE(lock.replace(3));
    EXPECT_FALSE(lock.snapshot());
    bool ran = false;
    EXPECT_FALSE(lock.with([&](int&) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Windows, LookupByExactLabel) {
    auto r = run_app();
    auto app = r.app();
    EXPECT_TRUE(app.window("main"));
    EXPECT_TRUE(app.window("overlay"));
    for (const char* wrong : {"Main", "MAIN", " main", "main ", "overlay\n", "", "update"})
        EXPECT_FALSE(app.window(wrong)) << wrong;
}

TEST(Windows, SetupRunsAfterEveryWindowExists) {
    std::vector<std::string> seen;
    auto r = run_app([&](AppBuilder& b, HeadlessBackend&) {
        b.setup([&](const AppHandle& app) {
            seen = app.window_labels();
            return Status{};
        });
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "overlay"}));
}

TEST(Windows, ASetupErrorEndsTheLoopWith101) {
    auto backend = std::make_unique<HeadlessBackend>();
    auto record = backend->record();
    AppBuilder builder(std::move(backend));
    builder.setup([](const AppHandle&) -> Status { return make_error("Das vorbereitete Such-Overlay ist nicht verfügbar."); });
    testing::internal::CaptureStderr();
    auto code = builder.run(two_windows());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Das vorbereitete Such-Overlay ist nicht verfügbar.\n");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 101);
}

TEST(Windows, OperationsReachTheBackendAndAnswerItsErrors) {
    auto r = run_app([](AppBuilder&, HeadlessBackend& b) { b.fail("set_size", "overlay", "size refused"); });
    auto overlay = *r.app().window("overlay");
    EXPECT_TRUE(overlay.show_inactive());
    EXPECT_TRUE(r.record->windows.at("overlay").visible);
    EXPECT_FALSE(r.record->windows.at("overlay").focused);
    EXPECT_TRUE(r.record->windows.at("main").focused);
    Status resized = overlay.set_size({460, 180});
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), "size refused");
    EXPECT_FALSE(overlay.set_size({-1, 10}));
    EXPECT_TRUE(overlay.hide());
    EXPECT_EQ(*overlay.is_visible(), false);
    EXPECT_EQ(*overlay.url(), "harrowdeck://localhost/overlay.html");
    // The negative size never reached the backend.
    auto tail = std::vector<std::string>(r.record->log.end() - 5, r.record->log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"show_inactive overlay", "set_size overlay 460x180", "hide overlay",
                                              "is_visible overlay", "url overlay"}));
}

TEST(Events, EmitToOneLabelOrToAll) {
    auto r = run_app([](AppBuilder&, HeadlessBackend& b) { b.fail("emit", "main", "page gone"); });
    auto app = r.app();
    EXPECT_TRUE(app.emit_to("overlay", "tqh://radio-state", nlohmann::json{{"a", 1}}));
    // No window with that label: nobody receives it, and that is no error.
    EXPECT_TRUE(app.emit_to("nowhere", "tqh://x", nullptr));
    Status all = app.emit_all("tqh://check-for-updates", nullptr);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "page gone");
    ASSERT_EQ(r.record->emits.size(), 2u);
    EXPECT_EQ(r.record->emits[0].label, "overlay");
    EXPECT_EQ(r.record->emits[1].label, "overlay");
    EXPECT_EQ(r.record->emits[1].event, "tqh://check-for-updates");
}

class AllowOnly : public AccessCheck {
public:
    bool admits(std::string_view command, std::string_view window, std::string_view, const PageOrigin&) const override {
        return command == "ping" && window == "main";
    }
};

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
    auto call = [&](std::string command, std::string window) {
        auto answer = std::make_shared<Answer>();
        auto backend_events = r.app();  // keep the app alive
        Invocation inv{command, "{}", false, window, window, {}, Responder([answer](bool ok, const nlohmann::json& v) {
                           answer->ok = ok;
                           answer->value = v;
                           ++answer->count;
                       })};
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
    EXPECT_EQ(refused_answer->value, "ping not allowed. Command not found");
    auto [other, other_answer] = call("Ping", "main");
    deliver(other);
    EXPECT_FALSE(other_answer->ok);
    EXPECT_EQ(handled, (std::vector<std::string>{"ping"}));
}

TEST(Ipc, AResponderAnswersOnce) {
    int calls = 0;
    Responder responder([&](bool, const nlohmann::json&) { ++calls; });
    Responder copy = responder;
    responder.resolve(1);
    copy.reject("late");
    responder.resolve(2);
    EXPECT_EQ(calls, 1);
}

TEST(Tasks, SpawnedTasksRunOffTheCallingThreadAndSurviveFailures) {
    TaskRuntime runtime(2);
    std::atomic<int> done{0};
    auto caller = std::this_thread::get_id();
    std::atomic<bool> other_thread{true};
    for (int i = 0; i < 20; ++i)
        runtime.spawn([&, i] {
            if (std::this_thread::get_id() == caller) other_thread = false;
            if (i % 5 == 0) throw std::runtime_error("task failed");
            ++done;
        });
    runtime.wait_idle();
    EXPECT_EQ(done.load(), 16);
    EXPECT_TRUE(other_thread.load());
}

TEST(SemVerTest, ParsesAndOrders) {
    auto v = parse_semver("0.4.7");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->to_string(), "0.4.7");
    for (const char* bad : {"", "0.4", "0.4.7.1", "01.4.7", "0.4.x", "0.4.7-", "0.4.7+", "0.4.7-01", " 0.4.7"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    const char* ordered[] = {"0.4.6", "0.4.7-alpha", "0.4.7-alpha.1", "0.4.7-alpha.beta", "0.4.7-beta.2",
                             "0.4.7-beta.11", "0.4.7-rc.1", "0.4.7", "0.4.10", "0.5.0", "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LT(parse_semver(ordered[i])->compare(*parse_semver(ordered[i + 1])), 0) << ordered[i];
    EXPECT_EQ(parse_semver("1.0.0+build")->compare(*parse_semver("1.0.0")), 0);
}

}  // namespace
}  // namespace harrowdeck::fw
