// Arbitrary argument text for every client command, through the real dispatcher on the
// headless backend: every call is answered exactly once, nothing crashes, and what is
// stored stays within the records' limits.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/page_table.h"
#include "framework/core/record_lock.h"
#include "framework/headless/headless_backend.h"
#include "lib/overlays/overlay_records.h"
#include "lib/shell/dispatcher.h"
#include "lib/shell/startup.h"

namespace {

using namespace harrowdeck;

// The commands that answer before the dispatcher returns (the search visibility commands
// answer from a task and are left out).
const char* const kCommands[] = {
    "update_radio_state",        "update_role_state",         "update_route_state",
    "update_search_state",       "update_simulator_state",    "set_radio_overlay_message_font_size",
    "set_radio_overlay_visible", "set_role_overlay_visible",  "set_route_overlay_visible",
    "set_simulator_overlay_visible", "toggle_radio_overlay",  "toggle_role_overlay",
    "toggle_route_overlay",      "toggle_simulator_overlay",  "request_command_search",
    "begin_desktop_login",       "get_desktop_bridge_status", "open_main_resource",
    "open_external_url",         "open_desktop_download",     "no_such_command",
};

struct Client {
    std::shared_ptr<fw::HeadlessBackend::Record> record;
    shell::StartupOutcome outcome;
};

Client& client() {
    static Client* c = [] {
        auto* out = new Client;
        shell::StartupParts parts;
        parts.make_backend = [out] {
            auto backend = std::make_unique<fw::HeadlessBackend>();
            out->record = backend->record();
            return backend;
        };
        parts.page_table = pages::compiled_page_table;
        out->outcome = shell::run(parts);
        if (!out->outcome.app) std::abort();
        return out;
    }();
    return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Client& c = client();
    const char* command = kCommands[data[0] % std::size(kCommands)];
    std::string arguments(reinterpret_cast<const char*>(data + 1), size - 1);
    int answers = 0;
    fw::Invocation call{command, arguments, (data[0] & 0x80) != 0, "main", "main", {true, ""},
                        fw::Responder([&](bool, const std::string& json) {
                            ++answers;
                            if (!nlohmann::json::accept(json)) std::abort();
                        })};
    shell::dispatch_command(*c.outcome.app, std::move(call));
    if (answers != 1) std::abort();

    auto radio = c.outcome.app->state<RecordLock<overlays::RadioOverlayState>>().snapshot();
    if (radio && (radio->messageFontSize < 13 || radio->messageFontSize > 22)) std::abort();
    {
        std::lock_guard guard(c.record->mutex);
        c.record->log.clear();
        c.record->emits.clear();
        for (auto& [label, w] : c.record->windows) w.scripts.clear();
    }
    return 0;
}
