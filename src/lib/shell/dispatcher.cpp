#include "lib/shell/dispatcher.h"

namespace harrowdeck::shell {

void dispatch_command(const fw::AppHandle&, fw::Invocation invocation) {
    invocation.responder.reject(nlohmann::json("Befehl " + invocation.command + " ist noch nicht verfügbar."));
}

}  // namespace harrowdeck::shell
