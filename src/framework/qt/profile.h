#pragma once
// The engine's profile: where it stores, the arguments it starts with, and the scripts every
// page gets (the IPC transport in a world of its own, the page API in the page's world).

#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <string>

#include "framework/core/context.h"
#include "framework/core/profile_directories.h"
#include "framework/core/result.h"

namespace harrowdeck::fw {

// The script world of the IPC transport; page scripts run in the main world.
constexpr quint32 kIpcWorld = QWebEngineScript::ApplicationWorld;

// Hands the windows' browser arguments to the engine, once (they are the same for every
// window), after the user's own QTWEBENGINE_CHROMIUM_FLAGS; adds --no-sandbox when the process
// runs as root. Before the engine starts; main thread.
void pass_browser_arguments(const AppConfig& config);

// The profile's directories of application `identifier`, made and checked
// (profile_directories.h); on Windows below the user's local application data.
Result<ProfileDirectories> find_profile_directories(const std::string& identifier);

// The named, persistent profile with its storage and disk cache under `directories`, the
// local scheme served from `context`, and the scripts of every document. `context` must
// outlive the profile. Event-loop thread.
QWebEngineProfile* make_profile(const AppContext& context, const ProfileDirectories& directories, QObject* parent);

// Gives every document of `page` its window's label, read-only, before the page's scripts run.
void add_window_label_script(QWebEnginePage& page, const std::string& label);

}  // namespace harrowdeck::fw
