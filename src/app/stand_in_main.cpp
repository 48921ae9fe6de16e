// The client with the local stand-in service (tools/stand-in-service) as the main window's
// start page; everything else is the regular client. Used by tools/run.sh while no real
// service is configured, and by the end-to-end tests.

#include "app/client_main.h"
#include "config/app_config.h"
#include "lib/shell/command_table.h"

namespace {

// The stand-in serves this origin, which the permission table admits for the main window,
// and the update endpoint.
constexpr const char* kStandInStartPage = "http://127.0.0.1:8000/";
constexpr const char* kStandInUpdateEndpoint =
    "http://127.0.0.1:8000/desktop/update/{{target}}/{{arch}}/{{current_version}}";

}  // namespace

int main(int argc, char** argv) {
    using namespace harrowdeck;
    return app::run_client(argc, argv, [](fw::EmbeddedPageTable table) {
        config::HostSettings hosts = config::build_host_settings();
        hosts.start_page = kStandInStartPage;
        fw::AppContext context = config::make_app_context(std::move(table), shell::app_commands(), hosts);
        context.config.plugins["updater"]["endpoints"] = nlohmann::json::array({kStandInUpdateEndpoint});
        return context;
    });
}
