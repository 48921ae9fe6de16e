#pragma once
// The desktop bridge's operations that the shell calls directly.

#include <string>
#include <vector>

#include "framework/core/app.h"

namespace harrowdeck::bridge {

// Shows, unminimizes and focuses `main`; each failing step is ignored.
void focus_main_window(const fw::AppHandle& app);

// Acts on the first login callback among `urls`; reports nothing.
void handle_login_callback(const fw::AppHandle& app, const std::vector<std::string>& urls);

// Brings up the update window and asks its page to check; never fails towards the caller.
void request_manual_update_check(const fw::AppHandle& app);

// Opens the installer download in the default browser.
Status open_desktop_download(const fw::AppHandle& app);

}  // namespace harrowdeck::bridge
