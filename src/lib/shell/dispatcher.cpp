#include "lib/shell/dispatcher.h"

#include <exception>
#include <optional>
#include <string>

#include "framework/text/utf8.h"
#include "lib/shell/command_table.h"

namespace harrowdeck::shell {
namespace {

// Runs the row; an exception that escapes a body becomes the call's rejection (a record
// lock it escaped from is poisoned by then).
Reply run_guarded(const fw::AppHandle& app, const CommandRow& row, const fw::Invocation& call) {
    try {
        return row.run(app, call);
    } catch (const std::exception& error) {
        return {false, error.what()};
    } catch (...) {
        return {false, "command " + call.command + " failed"};
    }
}

void send(const fw::Responder& responder, const Reply& reply) {
    if (reply.ok && reply.json_text) responder.resolve_json_text(*reply.json_text);
    else if (reply.ok) responder.resolve(reply.value);
    else responder.reject(reply.value);
}

}  // namespace

bool dispatch_command(const fw::AppHandle& app, fw::Invocation invocation) {
    const CommandRow* row = find_command(invocation.command);
    if (row == nullptr) {
        invocation.responder.reject("command " + fw::excerpt(invocation.command) + " not found");
        return false;
    }
    if (row->runs_on == RunsOn::kTask) {
        app.spawn([handle = std::optional<fw::AppHandle>(app), row, call = std::move(invocation)]() mutable {
            const Reply reply = run_guarded(*handle, *row, call);
            // The task lets go of the application before the page learns the outcome, so
            // the application is never released from a worker of its own task runtime.
            handle.reset();
            send(call.responder, reply);
        });
        return true;
    }
    send(invocation.responder, run_guarded(app, *row, invocation));
    return true;
}

}  // namespace harrowdeck::shell
