#pragma once
// The client's process entry, shared by its programs: the start environment kept first, then
// the windowing backend, the compiled pages and the start-up. A program differs only in how
// it builds its application context.

#include <functional>
#include <utility>

#include "config/page_table.h"
#include "framework/qt/qt_backend.h"
#include "lib/shell/startup.h"

namespace harrowdeck::app {

using ContextBuilder = std::function<fw::AppContext(fw::EmbeddedPageTable)>;

// The whole life of the client process: call as main()'s only statement, before any other
// thread exists. Answers the process's exit code.
inline int run_client(int argc, char** argv, ContextBuilder build_context = shell::build_app_context) {
    shell::prepare_process_environment();
    shell::StartupParts parts;
    parts.make_backend = [&] { return fw::make_qt_backend(argc, argv); };
    parts.page_table = pages::compiled_page_table;
    parts.build_context = std::move(build_context);
    return shell::run(parts).exit_code;
}

}  // namespace harrowdeck::app
