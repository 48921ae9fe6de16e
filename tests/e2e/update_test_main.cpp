// The client for the update tests: its update endpoint is the test server on 127.0.0.1:8001
// and its update key the key pair of this build tree (HARROWDECK_UPDATE_TEST_PUBKEY, set by
// the build); everything else is the regular client.

#include "config/app_config.h"
#include "config/page_table.h"
#include "framework/qt/qt_backend.h"
#include "lib/shell/startup.h"

namespace {

constexpr const char* kTestEndpoint = "http://127.0.0.1:8001/desktop/update/{{target}}/{{arch}}/{{current_version}}";

}  // namespace

int main(int argc, char** argv) {
    using namespace harrowdeck;
    shell::StartupParts parts;
    parts.make_backend = [&] { return fw::make_qt_backend(argc, argv); };
    parts.page_table = pages::compiled_page_table;
    parts.build_context = [](fw::EmbeddedPageTable table) {
        fw::AppContext context = config::make_app_context(std::move(table));
        nlohmann::json& updater = context.config.plugins["updater"];
        updater["endpoints"] = nlohmann::json::array({kTestEndpoint});
        updater["pubkey"] = HARROWDECK_UPDATE_TEST_PUBKEY;
        return context;
    };
    return shell::run(parts).exit_code;
}
