#pragma once
// The client's start-up sequence.

#include <functional>
#include <memory>
#include <optional>

#include "framework/core/app.h"
#include "framework/core/backend.h"
#include "framework/core/context.h"
#include "framework/core/page_table.h"

namespace harrowdeck::shell {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kConfigThreadStackSize = 8 * 1024 * 1024;

// Builds the application context on the configuration thread.
fw::AppContext build_app_context(fw::EmbeddedPageTable pages);

struct StartupParts {
    std::function<std::unique_ptr<fw::Backend>()> make_backend;
    std::function<fw::EmbeddedPageTable()> page_table;
    std::function<fw::AppContext(fw::EmbeddedPageTable)> build_context = build_app_context;
};

struct StartupOutcome {
    int exit_code = 0;
    // The application once it was built (for inspection after a backend's loop returned).
    std::optional<fw::AppHandle> app;
};

// First thing in main(), while no other thread exists: keeps the environment the program was
// started with for every program the client starts, then sets what only the engine's own
// processes are to inherit (the sound streams' name and icon).
void prepare_process_environment();

// Registers the twelve managed values in their fixed order, starting the branding thread
// first, and the exit hook that stops that thread. Fails on a type that is already registered.
Status register_managed_state(fw::AppBuilder& builder);

// Steps 1-10 of start-up, then the event loop. Backends that end the process from inside
// their loop never return here.
StartupOutcome run(const StartupParts& parts);

}  // namespace harrowdeck::shell
