#include "lib/shell/plugins.h"

#include "framework/core/facilities.h"

namespace harrowdeck::shell {
namespace {

fw::Plugin named(std::string name) {
    fw::Plugin plugin;
    plugin.name = std::move(name);
    return plugin;
}

}  // namespace

std::vector<fw::Plugin> client_plugins() {
    return {
        named("single-instance"),
        named("deep-link"),
        // Link clicks that would open a new window go through the host rules of external links.
        fw::opener_plugin({.link_click_command = "open_external_url"}),
        fw::process_plugin(),
        fw::updater_plugin(),
        named("global-shortcut"),
    };
}

}  // namespace harrowdeck::shell
