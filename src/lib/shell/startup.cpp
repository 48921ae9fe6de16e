#include "lib/shell/startup.h"

#include <exception>

#include "audio_session/branding.h"
#include "build_settings.h"
#include "config/app_config.h"
#include "framework/core/process_launch.h"
#include "framework/core/record_lock.h"
#include "framework/core/standard_error.h"
#include "framework/core/threads.h"
#include "lib/bridge/failure_texts.h"
#include "lib/bridge/login_state.h"
#include "lib/overlays/overlay_records.h"
#include "lib/overlays/visibility_flags.h"
#include "lib/overlays/window_events.h"
#include "lib/shell/dispatcher.h"
#include "lib/shell/plugins.h"
#include "lib/shell/setup.h"

namespace harrowdeck::shell {
namespace {

void report(const std::string& line) { fw::write_standard_error_line(line); }

// Step 10's failure: the application could not be built.
void report_failed_start(const std::string& error) {
    report("Torvane Harrowdeck konnte nicht gestartet werden: " + error);
}

template <class Record>
Status manage_record(fw::AppBuilder& builder, Record initial) {
    return builder.manage(std::make_shared<RecordLock<Record>>(std::move(initial)));
}

template <class Flag>
Status manage_flag(fw::AppBuilder& builder) {
    return builder.manage(std::make_shared<Flag>());
}

}  // namespace

void prepare_process_environment() {
    fw::keep_start_environment();
    // The icon is installed into the icon theme under the application identifier.
    audio_session::brand_streams_at_creation(build::kIdentifier);
}

fw::AppContext build_app_context(fw::EmbeddedPageTable pages) { return config::make_app_context(std::move(pages)); }

Status register_managed_state(fw::AppBuilder& builder) {
    using namespace overlays;
    std::shared_ptr<audio_session::AudioSessionBranding> branding = audio_session::start_audio_session_branding();
    Status branding_managed = builder.manage(branding);
    // The exit clean-up stops the branding thread and joins it, with a bound.
    if (branding_managed) builder.on_exit([branding] { audio_session::stop_audio_session_branding(*branding); });
    for (Status s : {
             std::move(branding_managed),
             manage_record(builder, default_radio_overlay_state()),
             manage_record(builder, default_role_overlay_state()),
             manage_record(builder, default_route_overlay_state()),
             manage_record(builder, SearchOverlayState{}),
             manage_record(builder, default_simulator_overlay_state()),
             manage_flag<RadioOverlayVisibility>(builder),
             manage_flag<RoleOverlayVisibility>(builder),
             manage_flag<RouteOverlayVisibility>(builder),
             manage_flag<SearchOverlayVisibility>(builder),
             manage_flag<SimulatorOverlayVisibility>(builder),
             builder.manage(std::make_shared<bridge::DesktopLoginState>()),
         }) {
        if (!s) return s;
    }
    return {};
}

StartupOutcome run(const StartupParts& parts) {
    // 1. The application builder with the framework's defaults.
    fw::AppBuilder builder(parts.make_backend());

    // 2-5. Managed state; the branding thread starts first.
    if (Status s = register_managed_state(builder); !s) {
        report(s.error());
        return {kFatalExitCode, builder.handle()};
    }

    // 6. Plugins, 7. handlers.
    for (auto& plugin : client_plugins()) builder.plugin(std::move(plugin));
    builder.word_failures(bridge::failure_text);
    builder.invoke_handler(dispatch_command);
    builder.on_page_load(overlays::on_page_loaded);
    builder.setup(setup_app);
    builder.on_close_requested(overlays::on_close_requested);
    // The states the pages render: a page that starts to listen late still gets the last one.
    for (const char* event : {"tqh://radio-state", "tqh://role-state", "tqh://route-state", "tqh://search-state",
                              "tqh://simulator-state", "tqh://check-for-updates"})
        builder.keep_latest(event);

    // 8. The page table, 9. the context, built on a thread with an 8 MiB stack.
    fw::EmbeddedPageTable table = parts.page_table();
    std::optional<fw::AppContext> context;
    Status started = fw::run_joined_with_stack(kConfigThreadStackSize, "create-app-context", [&] {
        try {
            context = parts.build_context(std::move(table));
        } catch (const std::exception& e) {
            report(std::string("thread 'create-app-context' failed: ") + e.what());
        } catch (...) {
            report("thread 'create-app-context' failed");
        }
    });
    if (!started) {
        report(started.error());
        return {kFatalExitCode, std::nullopt};
    }
    if (!context) {
        report("Anwendungskontext konnte nicht erstellt werden.");
        return {kFatalExitCode, std::nullopt};
    }

    // 10. Build and run. Where the windowing system ends the process from inside its start,
    // the failure is reported the same way.
    builder.on_fatal_build_error([](const std::string& error) {
        report_failed_start(error);
        std::fflush(stderr);
        std::_Exit(kFatalExitCode);
    });
    Result<int> code = builder.run(std::move(*context));
    if (!code) {
        report_failed_start(code.error());
        return {kFatalExitCode, builder.handle()};
    }
    return {*code, builder.handle()};
}

}  // namespace harrowdeck::shell
