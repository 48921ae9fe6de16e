// The process facility (facilities.h): restart.

#include "framework/core/facilities.h"

#include "framework/core/facility_calls.h"

namespace harrowdeck::fw {

Plugin process_plugin() {
    Plugin plugin;
    plugin.name = "process";
    plugin.commands = [](const AppHandle& app, const std::string& command, Invocation call) {
        if (command != "restart") return facility::reject_unsupported("process", command, call);
        // The call is answered with null before the restart is requested, so the reply does not
        // depend on what restart() does to the running client.
        call.responder.resolve(nullptr);
        app.restart();
    };
    return plugin;
}

}  // namespace harrowdeck::fw
