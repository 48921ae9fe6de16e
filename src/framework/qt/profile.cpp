#include "framework/qt/profile.h"

#include <QFile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "framework/core/process_launch.h"
#include "framework/qt/local_scheme.h"

namespace harrowdeck::fw {
namespace page_api {
extern const std::string_view kGlobalScript;
extern const std::string_view kChannelScript;
}  // namespace page_api
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QWebEngineScript document_script(const QString& name, const std::string& source, quint32 world, bool sub_frames) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(qs(source));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(sub_frames);
    return script;
}

// The transport's end in its own script world: the engine's channel client and ours in one
// function scope, in top documents only.
void add_transport_script(QWebEngineProfile& profile) {
    QFile channel_client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channel_client.open(QIODevice::ReadOnly)) return;
    profile.scripts()->insert(document_script(QStringLiteral("harrowdeck-channel"),
                                              "(function () {\n" + channel_client.readAll().toStdString() + "\n" +
                                                  std::string(page_api::kChannelScript) + "\n})();",
                                              kIpcWorld, false));
}

// The page API first, then the facilities' bindings, in the page's own world; then the API
// object is frozen.
void add_page_api_scripts(QWebEngineProfile& profile, const AppContext& context) {
    std::vector<std::string> scripts{"(function () {\n" + std::string(page_api::kGlobalScript) + "\n})();"};
    scripts.insert(scripts.end(), context.global_scripts.begin(), context.global_scripts.end());
    scripts.push_back("(function () { if (window.__HARROWDECK__) Object.freeze(window.__HARROWDECK__); })();");
    int index = 0;
    for (const auto& source : scripts)
        profile.scripts()->insert(document_script(QStringLiteral("harrowdeck-global-%1").arg(index++), source,
                                                  QWebEngineScript::MainWorld, true));
}

// Whether the user's engine flags (switches written "--name[=value]" or "-name[=value]",
// separated by spaces) say anything about its logging.
bool names_engine_logging(std::string_view flags) {
    std::istringstream words{std::string(flags)};
    for (std::string word; words >> word;) {
        if (word.size() < 2 || word[0] != '-') continue;
        std::string_view name(word);
        name.remove_prefix(name[1] == '-' ? 2 : 1);
        name = name.substr(0, name.find('='));
        if (name == "enable-logging" || name == "log-level" || name == "v" || name == "vmodule") return true;
    }
    return false;
}

}  // namespace

void pass_browser_arguments(const AppConfig& config) {
    std::string flags;
    for (const auto& w : config.windows)
        if (w.additionalBrowserArgs) {
            flags = *w.additionalBrowserArgs;
            break;
        }
#ifndef _WIN32
    if (geteuid() == 0) flags += " --no-sandbox";  // the engine refuses to run as root with its sandbox
#endif
    // A user's own flags come first. The line is the engine's alone: programs the client
    // starts get the environment it was started with (`keep_start_environment`).
    // The engine writes only its fatal errors unless the user asks for its log: its other
    // lines are for its developers (a hang-up of the whole process group, for one, adds a
    // line per helper process it could no longer ask how it ended). The option names are
    // ASCII, so the narrow view of the user's flags serves to find them.
    const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!existing || !names_engine_logging(existing)) flags += " --log-level=3";
    extend_own_variable("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

Result<ProfileDirectories> find_profile_directories(const std::string& identifier) {
#ifdef _WIN32
    return prepare_profile_directories(identifier);
#else
    return prepare_profile_directories(identifier,
                                       [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
#endif
}

QWebEngineProfile* make_profile(const AppContext& context, const ProfileDirectories& directories, QObject* parent) {
    // An icon store an earlier version let the engine keep goes, with the addresses in it.
    for (const auto* name : {"/webview/Favicons", "/webview/Favicons-journal"})
        QFile::remove(qs(directories.data) + QLatin1String(name));
    auto* profile = new QWebEngineProfile(QStringLiteral("harrowdeck"), parent);
    profile->setPersistentStoragePath(qs(directories.data) + QStringLiteral("/webview"));
    profile->setCachePath(qs(directories.cache) + QStringLiteral("/webview"));
    // No window shows a page's icon, so none is fetched, and the engine keeps no store that
    // maps page addresses (with their queries) to icons.
    profile->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    install_local_scheme_handler(*profile, context);
    add_transport_script(*profile);
    add_page_api_scripts(*profile, context);
    return profile;
}

void add_window_label_script(QWebEnginePage& page, const std::string& label) {
    QWebEngineScript script;
    script.setName(QStringLiteral("harrowdeck-window-label"));
    script.setSourceCode(qs("Object.defineProperty(window,'__HARROWDECK_WINDOW_LABEL__',{value:" +
                            nlohmann::json(label).dump(-1, ' ', true) + "});"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    page.scripts().insert(script);
}

}  // namespace harrowdeck::fw
