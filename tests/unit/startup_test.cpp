// Start-up on the headless backend: managed state, windows, fatal paths.

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "audio_session/branding.h"
#include "build_settings.h"
#include "config/app_config.h"
#include "config/page_table.h"
#include "framework/core/process_launch.h"
#include "framework/headless/headless_backend.h"
#include "lib/bridge/login_state.h"
#include "lib/overlays/overlay_records.h"
#include "lib/overlays/visibility_flags.h"
#include "lib/overlays/window_events.h"
#include "lib/shell/startup.h"
#include "eventually.h"

namespace harrowdeck::shell {
namespace {

using fw::HeadlessBackend;

// Result of one complete start-up. The record is shared with the backend, so a test can still read
// what the windows did after run() has returned, including when start-up failed and there may be
// no app to ask.
struct Started {
    StartupOutcome outcome;
    std::shared_ptr<HeadlessBackend::Record> record;
    std::string stderr_text;
};

// Runs the real start-up sequence with two seams. prepare gets the backend before start-up does,
// which is where a test plants failures, and build replaces the context builder. The factory
// lambda captures locals by reference, so it must not be called once this function has returned.
Started start(std::function<void(HeadlessBackend&)> prepare = {},
              std::function<fw::AppContext(fw::EmbeddedPageTable)> build = build_app_context) {
    std::shared_ptr<HeadlessBackend::Record> record;
    StartupParts parts;
    parts.make_backend = [&] {
        auto backend = std::make_unique<HeadlessBackend>();
        // Ownership of the backend leaves with the return below, so this is the last moment to
        // take a handle on its record.
        record = backend->record();
        if (prepare) prepare(*backend);
        return backend;
    };
    parts.page_table = pages::compiled_page_table;
    parts.build_context = std::move(build);
    testing::internal::CaptureStderr();
    StartupOutcome outcome = run(parts);
    std::string err = testing::internal::GetCapturedStderr();
    return {std::move(outcome), record, err};
}

TEST(Startup, RegistersTheTwelveManagedValuesInOrder) {
    auto s = start();
    ASSERT_TRUE(s.outcome.app);
    EXPECT_EQ(s.outcome.exit_code, 0);
    // The comparison is exact, so a missing, extra, renamed or reordered type fails. The branding
    // comes first, then the five record locks, then the five visibility flags, and the login state
    // last.
    const std::vector<std::string> expected{
        "harrowdeck::audio_session::AudioSessionBranding",
        "harrowdeck::RecordLock<harrowdeck::overlays::RadioOverlayState>",
        "harrowdeck::RecordLock<harrowdeck::overlays::RoleOverlayState>",
        "harrowdeck::RecordLock<harrowdeck::overlays::RouteOverlayState>",
        "harrowdeck::RecordLock<harrowdeck::overlays::SearchOverlayState>",
        "harrowdeck::RecordLock<harrowdeck::overlays::SimulatorOverlayState>",
        "harrowdeck::overlays::RadioOverlayVisibility",
        "harrowdeck::overlays::RoleOverlayVisibility",
        "harrowdeck::overlays::RouteOverlayVisibility",
        "harrowdeck::overlays::SearchOverlayVisibility",
        "harrowdeck::overlays::SimulatorOverlayVisibility",
        "harrowdeck::bridge::DesktopLoginState",
    };
    EXPECT_EQ(s.outcome.app->registry().registration_order(), expected);
}

TEST(Startup, InitialStateAfterStart) {
    auto s = start();
    const auto& app = *s.outcome.app;
    using namespace overlays;
    EXPECT_FALSE(app.state<RadioOverlayVisibility>().value.load());
    EXPECT_FALSE(app.state<RoleOverlayVisibility>().value.load());
    EXPECT_FALSE(app.state<RouteOverlayVisibility>().value.load());
    EXPECT_FALSE(app.state<SearchOverlayVisibility>().value.load());
    EXPECT_FALSE(app.state<SimulatorOverlayVisibility>().value.load());
    // Records are compared through their JSON text, which covers each serialised field.
    EXPECT_EQ(to_json(*app.state<RecordLock<RadioOverlayState>>().snapshot()), to_json(default_radio_overlay_state()));
    EXPECT_EQ(to_json(*app.state<RecordLock<RoleOverlayState>>().snapshot()), to_json(default_role_overlay_state()));
    EXPECT_EQ(to_json(*app.state<RecordLock<RouteOverlayState>>().snapshot()), to_json(default_route_overlay_state()));
    // Spelled out instead of taken from a default function, so this also pins the key names and
    // their order.
    EXPECT_EQ(to_json(*app.state<RecordLock<SearchOverlayState>>().snapshot()),
              R"({"query":"","loading":false,"error":"","results":[]})");
    EXPECT_EQ(to_json(*app.state<RecordLock<SimulatorOverlayState>>().snapshot()),
              to_json(default_simulator_overlay_state()));
    EXPECT_EQ(*app.state<bridge::DesktopLoginState>().verifier.snapshot(), std::nullopt);
    // The loop has ended: the exit clean-up stopped the branding thread and joined it.
    auto& branding = app.state<audio_session::AudioSessionBranding>();
    EXPECT_TRUE(branding.stop->load());
    // Starts as false so that only a callback that really ran and found no thread can satisfy the
    // check below.
    bool emptied = false;
    ASSERT_TRUE(branding.worker.with([&](audio_session::BrandingThread& t) { emptied = !t.present(); }));
    EXPECT_TRUE(emptied);
}

// Uses a bare builder and never enters run(), so the exit clean-up has not happened yet: stop is
// still false here, whereas after a full start it is true.
TEST(Startup, TheBrandingIsRegisteredWithoutARenamingThreadOnLinux) {
    fw::AppBuilder builder(std::make_unique<HeadlessBackend>());
    ASSERT_TRUE(register_managed_state(builder));
    auto* registered = builder.registry().try_get<audio_session::AudioSessionBranding>();
    ASSERT_NE(registered, nullptr);
    auto& branding = *registered;
    EXPECT_FALSE(branding.stop->load());
    // Starts as true, the failing value, so a callback that is never called cannot pass for an
    // absent thread.
    bool running = true;
    ASSERT_TRUE(branding.worker.with([&](audio_session::BrandingThread& t) { running = t.present(); }));
    EXPECT_FALSE(running) << "the streams carry the branding from their creation; no round could rename them";
}

// The branding is set for the engine's own processes only: a program the client starts gets
// the environment the client was started with.
TEST(Startup, TheBrandingReachesTheEngineButNoProgramTheClientStarts) {
    const char* kName = "PULSE_PROP_OVERRIDE_application.name";
    const char* kIcon = "PULSE_PROP_OVERRIDE_application.icon_name";
    ::unsetenv(kName);
    ::unsetenv(kIcon);
    // Both variables were unset just before, so values inherited from the shell that runs the
    // tests cannot satisfy the checks below.
    prepare_process_environment();
    ASSERT_NE(std::getenv(kName), nullptr);
    ASSERT_NE(std::getenv(kIcon), nullptr);
    EXPECT_STREQ(std::getenv(kName), "TQH VODUVIZ");
    EXPECT_STREQ(std::getenv(kIcon), build::kIdentifier);

    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/harrowdeck-startup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/count";
    // With sh -c the first argument after the script becomes $0, here the output path.
    // /proc/$$/environ shows the environment the shell was started with. Its entries are separated
    // by NUL bytes, hence -a, and -c counts lines, so any number above 0 means a leak. grep exits
    // with 1 when nothing matches, so the mv follows a semicolon and not &&. The rename makes the
    // file appear only once its content is complete.
    ASSERT_TRUE(fw::launch_detached(
                    {"/bin/sh", {"-c", "grep -ac PULSE_PROP_OVERRIDE /proc/$$/environ > \"$0.part\"; mv \"$0.part\" \"$0\"", out}, {}})
                    .ok());
    // EXPECT and not ASSERT, so that a timeout still reaches the clean-up below. count then stays
    // empty and the last check fails as well.
    EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(out); }));
    std::string count;
    std::ifstream(out) >> count;
    std::filesystem::remove_all(pattern);
    ::unsetenv(kName);
    ::unsetenv(kIcon);
    EXPECT_EQ(count, "0") << "the started program's environment names the branding";
}

TEST(Startup, CreatesTheSevenWindowsInOrderWithOnlyMainVisible) {
    auto s = start();
    const std::vector<std::string> order{"main", "overlay", "role-overlay", "route-overlay",
                                         "search-overlay", "simulator-overlay", "update"};
    EXPECT_EQ(s.record->window_order, order);
    // The app's own list has to agree with what the backend was asked to create.
    EXPECT_EQ(s.outcome.app->window_labels(), order);
    for (const auto& label : order) {
        const auto& w = s.record->windows.at(label);
        EXPECT_EQ(w.visible, label == "main") << label;
        EXPECT_EQ(w.focused, label == "main") << label;
    }
    EXPECT_TRUE(s.record->windows.at("main").maximized);
    EXPECT_EQ(s.record->windows.at("overlay").url, "harrowdeck://localhost/overlay.html");
    EXPECT_EQ(s.record->windows.at("main").url, config::start_page_url(config::build_host_settings()));
}

// The second pass over the same builder fails at the branding because that is the first type
// registered, so its name is the one in the message.
TEST(Startup, ADuplicateRegistrationNamesTheType) {
    fw::AppBuilder builder(std::make_unique<HeadlessBackend>());
    ASSERT_TRUE(register_managed_state(builder));
    Status again = register_managed_state(builder);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(),
              "state for type 'harrowdeck::audio_session::AudioSessionBranding' is already being managed");
}

TEST(Startup, AFailingContextBuildEndsWith101BeforeAnyWindow) {
    // The exception leaves the builder on the configuration thread, and its what() text ends up in
    // the first stderr line checked below.
    auto s = start({}, [](fw::EmbeddedPageTable) -> fw::AppContext { throw std::runtime_error("invalid address"); });
    EXPECT_EQ(s.outcome.exit_code, kFatalExitCode);
    // The record is present although no context was built, so this test also relies on the backend
    // being made in a failing start.
    EXPECT_TRUE(s.record->window_order.empty());
    EXPECT_TRUE(s.record->log.empty());
    EXPECT_EQ(s.stderr_text,
              "thread 'create-app-context' failed: invalid address\n"
              "Anwendungskontext konnte nicht erstellt werden.\n");
}

TEST(Startup, AWindowThatCannotBeCreatedEndsWith101) {
    // route-overlay is fourth in the creation order, so exactly the three windows before it are on
    // record and none of the later ones follow.
    auto s = start([](HeadlessBackend& b) { b.fail("create_window", "route-overlay", "no surface"); });
    EXPECT_EQ(s.outcome.exit_code, kFatalExitCode);
    EXPECT_EQ(s.record->window_order, (std::vector<std::string>{"main", "overlay", "role-overlay"}));
    EXPECT_EQ(s.stderr_text, "failed to create window `route-overlay`: no surface\n");
}

// noinline keeps the 6 MiB frame out of the caller. Merged into the lambda below, it could be
// claimed on entry, before the size check there. volatile keeps the writes to both ends of the
// array from being dropped.
[[gnu::noinline]] void use_six_mebibytes_of_stack() {
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = big[0];
}

TEST(Startup, ConfigurationThreadRunsWithItsOwnStack) {
    // Threads get a small stack by default here, so only a stack of the configuration
    // thread's own passes; the builder measures what it got and uses 6 MiB of it.
    pthread_attr_t small;
    // The default is process-wide and applies to threads created afterwards. The old value is
    // saved first, so that it can be put back for the tests that follow.
    ASSERT_EQ(pthread_attr_init(&small), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&small, 1024 * 1024), 0);
    pthread_attr_t previous;
    ASSERT_EQ(pthread_getattr_default_np(&previous), 0);
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);
    // Remains 0 if the builder never runs or cannot read its attributes, which the size check at
    // the end reports.
    std::size_t stack = 0;
    auto s = start({}, [&stack](fw::EmbeddedPageTable pages) {
        pthread_attr_t own;
        // Asks for the attributes of the running thread, not for the defaults set above.
        if (pthread_getattr_np(pthread_self(), &own) == 0) {
            pthread_attr_getstacksize(&own, &stack);
            pthread_attr_destroy(&own);
        }
        // On a 1 MiB stack the 6 MiB array would crash the whole test program. With this guard a
        // wrong size shows up as an ordinary failed expectation.
        if (stack >= 8u * 1024 * 1024) use_six_mebibytes_of_stack();
        return build_app_context(std::move(pages));
    });
    // Restored before the expectations.
    pthread_setattr_default_np(&previous);
    pthread_attr_destroy(&previous);
    pthread_attr_destroy(&small);
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_EQ(s.outcome.exit_code, 0);
    EXPECT_EQ(s.record->window_order.size(), 7u);
}

TEST(CloseRequests, EveryClientWindowIsHiddenInsteadOfClosed) {
    auto s = start();
    const auto& app = *s.outcome.app;
    app.state<overlays::RoleOverlayVisibility>().value.store(true);
    // Shown first, so that the hide has a visible effect. The flag is set by hand above because
    // the test checks that closing clears it.
    ASSERT_TRUE(app.window("role-overlay")->show_inactive());
    for (const std::string label : {"main", "role-overlay", "update"}) {
        bool refuse = false;
        overlays::on_close_requested(app, label, refuse);
        EXPECT_TRUE(refuse) << label;
        EXPECT_FALSE(s.record->windows.at(label).visible) << label;
    }
    EXPECT_FALSE(app.state<overlays::RoleOverlayVisibility>().value.load());
    // All seven labels remain: the windows were hidden, not destroyed.
    EXPECT_EQ(app.window_labels().size(), 7u);

    // A label outside the client's own windows is left alone, so refuse keeps the false it came in
    // with and the close goes ahead.
    bool refuse = false;
    overlays::on_close_requested(app, "devtools", refuse);
    EXPECT_FALSE(refuse);
}

TEST(CloseRequests, AFailedHideStillRefusesTheClose) {
    // The window labelled "overlay" is the one paired with RadioOverlayVisibility. The flag must
    // drop even though the backend reports that the hide failed.
    auto s = start([](HeadlessBackend& b) { b.fail("hide", "overlay", "hide failed"); });
    const auto& app = *s.outcome.app;
    app.state<overlays::RadioOverlayVisibility>().value.store(true);
    bool refuse = false;
    overlays::on_close_requested(app, "overlay", refuse);
    EXPECT_TRUE(refuse);
    EXPECT_FALSE(app.state<overlays::RadioOverlayVisibility>().value.load());
}

}  // namespace
}  // namespace harrowdeck::shell
