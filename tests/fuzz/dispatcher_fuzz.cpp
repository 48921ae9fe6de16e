// Arbitrary argument text for every client command, through the real dispatcher on the
// headless backend: every call is answered exactly once, nothing crashes, and what is
// stored stays within the records' limits.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/page_table.h"
#include "framework/core/record_lock.h"
#include "framework/headless/headless_backend.h"
#include "lib/overlays/overlay_records.h"
#include "lib/shell/command_table.h"
#include "lib/shell/dispatcher.h"
#include "lib/shell/startup.h"

namespace {

using namespace harrowdeck;

// The commands that answer before the dispatcher returns (the rows that run as tasks are
// left out), and a name that is no command.
const std::vector<std::string>& commands() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const shell::CommandRow& row : shell::command_table()) {
            if (row.runs_on == shell::RunsOn::kEventLoop) list.emplace_back(row.name);
        }
        list.emplace_back("no_such_command");
        return list;
    }();
    return names;
}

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
    const std::string& command = commands()[data[0] % commands().size()];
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
