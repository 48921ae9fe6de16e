#include "lib/shell/plugins.h"

#include "framework/core/deep_link.h"
#include "framework/core/facilities.h"
#include "framework/core/global_shortcut.h"
#include "framework/core/single_instance.h"
#include "lib/shell/hotkeys.h"
#include "lib/shell/second_start.h"

namespace harrowdeck::shell {
std::vector<fw::Plugin> client_plugins() {
    return {
        fw::single_instance::plugin(on_single_instance_callback),
        fw::deep_link::plugin(),
        // Link clicks that would open a new window go through the host rules of external links.
        fw::opener_plugin({.link_click_command = "open_external_url"}),
        fw::process_plugin(),
        fw::updater_plugin(),
        fw::global_shortcut::plugin(on_global_shortcut),
    };
}

}  // namespace harrowdeck::shell
