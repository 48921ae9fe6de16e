// The process entry: the client on the real windowing backend.

#include "config/page_table.h"
#include "framework/qt/qt_backend.h"
#include "lib/shell/startup.h"

int main(int argc, char** argv) {
    harrowdeck::shell::prepare_process_environment();
    harrowdeck::shell::StartupParts parts;
    parts.make_backend = [&] { return harrowdeck::fw::make_qt_backend(argc, argv); };
    parts.page_table = harrowdeck::pages::compiled_page_table;
    return harrowdeck::shell::run(parts).exit_code;
}
