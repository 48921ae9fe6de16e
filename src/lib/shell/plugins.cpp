#include "lib/shell/plugins.h"

#include "framework/core/deep_link.h"
#include "framework/core/global_shortcut.h"
#include "framework/core/single_instance.h"
#include "lib/shell/hotkeys.h"
#include "lib/shell/second_start.h"

namespace harrowdeck::shell {

std::vector<fw::Plugin> client_plugins() {
    return {
        fw::single_instance::plugin(on_single_instance_callback),
        fw::deep_link::plugin(),
        {"opener", nullptr},
        {"process", nullptr},
        {"updater", nullptr},
        fw::global_shortcut::plugin(on_global_shortcut),
    };
}

}  // namespace harrowdeck::shell
