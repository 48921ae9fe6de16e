#include "lib/shell/startup.h"

#include <exception>

#include "audio_session/branding.h"
#include "build_settings.h"
#include "config/app_config.h"
#include "framework/core/process_launch.h"
#include "framework/core/standard_error.h"
#include "framework/core/threads.h"
#include "lib/bridge/failure_texts.h"
#include "lib/bridge/login_state.h"
#include "lib/overlays/managed_state.h"
#include "lib/overlays/window_events.h"
#include "lib/shell/command_table.h"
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

}  // namespace

void prepare_process_environment() {
    fw::keep_start_environment();
    // The icon is installed into the icon theme under the application identifier.
    audio_session::brand_streams_at_creation(build::kIdentifier);
}

fw::AppContext build_app_context(fw::EmbeddedPageTable pages) {
    return config::make_app_context(std::move(pages), app_commands());
}

Status register_managed_state(fw::AppBuilder& builder) {
    std::shared_ptr<audio_session::AudioSessionBranding> branding = audio_session::start_audio_session_branding();
    Status branding_managed = builder.manage(branding);
    // The exit clean-up stops the branding thread and joins it, with a bound.
    if (branding_managed) builder.on_exit([branding] { audio_session::stop_audio_session_branding(*branding); });
    for (Status s : {
             std::move(branding_managed),
             overlays::manage_overlay_records(builder),
             overlays::manage_overlay_flags(builder),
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
    overlays::keep_latest_overlay_states(builder);
    builder.keep_latest("tqh://check-for-updates");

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
