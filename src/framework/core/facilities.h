#pragma once
// The framework facilities of the desktop bridge: the URL opener, the process facility and
// the self-updater. Each is a plugin whose commands ("plugin:<name>|<command>") pass the
// access check like any other command.

#include <optional>
#include <string>

#include "framework/core/app.h"

namespace harrowdeck::fw {

struct OpenerSettings {
    // Switches the link-click script on: links that open a new window, and `window.open`,
    // are handed to this IPC command as {url}; nothing opens where the page may not call it.
    std::optional<std::string> link_click_command;
};

// "opener": open_url {url} (http, https, mailto and tel addresses, no application named).
Plugin opener_plugin(OpenerSettings settings = {});

// "process": restart.
Plugin process_plugin();

// "updater": check {timeout}, download {rid}, install {rid}, download_and_install {rid}.
// Progress reaches the calling window as "harrowdeck://update-progress" events. After an
// installer was started the application exits with code 0.
Plugin updater_plugin();

// The page bindings of the three facilities on the global page API (each does nothing
// when the page API is missing), in the order opener, process, updater.
std::vector<std::string> facility_page_bindings();

}  // namespace harrowdeck::fw
