// The client for the update tests: the client's own start, with its update endpoint the test
// server on 127.0.0.1:8001 and its update key the key pair of this build tree
// (HARROWDECK_UPDATE_TEST_PUBKEY, set by the build); everything else is the regular client.

#include "app/client_main.h"

namespace {

constexpr const char* kTestEndpoint = "http://127.0.0.1:8001/desktop/update/{{target}}/{{arch}}/{{current_version}}";

}  // namespace

int main(int argc, char** argv) {
    using namespace harrowdeck;
    return app::run_client(argc, argv, [](fw::EmbeddedPageTable table) {
        fw::AppContext context = shell::build_app_context(std::move(table));
        nlohmann::json& updater = context.config.plugins["updater"];
        updater["endpoints"] = nlohmann::json::array({kTestEndpoint});
        updater["pubkey"] = HARROWDECK_UPDATE_TEST_PUBKEY;
        return context;
    });
}
