#pragma once
// Routes every admitted IPC call of the client's own commands to its body.

#include "framework/core/app.h"
#include "framework/core/ipc.h"

namespace harrowdeck::shell {

void dispatch_command(const fw::AppHandle& app, fw::Invocation invocation);

}  // namespace harrowdeck::shell
