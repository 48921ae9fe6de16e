#pragma once
// Routes every admitted IPC call of the client's own commands (the rows of the command
// table, command_table.h) to its body.

#include "framework/core/app.h"
#include "framework/core/ipc.h"

namespace harrowdeck::shell {

// Event-loop thread, one call at a time. Finds the command's row by its exact name, takes
// the managed state the body needs, reads the one argument (if any) from the call's JSON
// arguments, runs the body and answers the page: the body's value as JSON (null when it
// has none), or its error text as the rejection. A malformed argument is refused before the
// body runs with "invalid args `<key>` for command `<name>`: <reason>".
// The rows that run as tasks (`set_search_overlay_visible`, `toggle_search_overlay`) run
// on the asynchronous runtime and answer when their task ends.
//
// Answers true when the dispatcher took charge of the answer. A name that is none of the
// client's commands answers false; the call is then rejected with the framework's
// not-found text, since nobody answers a call after its handler returned.
bool dispatch_command(const fw::AppHandle& app, fw::Invocation invocation);

}  // namespace harrowdeck::shell
