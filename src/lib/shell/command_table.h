#pragma once
// The client's command table: one row per IPC command of the client's own, holding its
// name, who may call it, where it runs and how it runs (the managed state its body takes,
// the argument it reads, the body). The dispatcher looks calls up here, and the permission
// manifests and grants of these commands are made from the same rows (`app_commands`).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/permissions/app_commands.h"
#include "framework/core/app.h"
#include "framework/core/ipc.h"

namespace harrowdeck::shell {

// What the page receives: the reply (ok) or the rejection value. A reply that is already
// JSON text (a record whose keys keep their order) travels as that text.
struct Reply {
    Reply(bool ok, nlohmann::json value) : ok(ok), value(std::move(value)) {}
    static Reply of_json_text(std::string text) {
        Reply reply(true, nullptr);
        reply.json_text = std::move(text);
        return reply;
    }
    bool ok = false;
    nlohmann::json value;
    std::optional<std::string> json_text;
};

enum class RunsOn : std::uint8_t {
    kEventLoop,  // answers before the dispatcher returns
    kTask,       // a task of the asynchronous runtime answers
};

struct CommandRow {
    std::string_view name;
    permissions::Callers callers;
    RunsOn runs_on;
    // Takes the managed state the body needs, reads the command's argument (a refused
    // argument is answered without running the body), runs the body and makes its reply.
    // Lets an exception of the body pass.
    Reply (*run)(const fw::AppHandle& app, const fw::Invocation& call);
};

// The rows in table order; static storage.
std::span<const CommandRow> command_table();

// The row whose name is exactly `name`, byte for byte, or null. Costs one length test and
// a few whole-name comparisons; allocates nothing. Any thread.
const CommandRow* find_command(std::string_view name);

// Every row's name and callers, in table order: what the permission build grants for the
// client's own commands. Static storage; any thread.
std::span<const permissions::AppCommand> app_commands();

}  // namespace harrowdeck::shell
