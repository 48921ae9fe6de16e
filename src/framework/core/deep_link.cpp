/*
 * Recognizes deep links among program arguments and passes them on. The plugin's initializer
 * builds one state object from the settings and the process's own arguments and registers it with
 * the app; the other entry points look it up there. A link found at start is kept for current(),
 * while one from a second start goes to the listeners and is not stored.
 */
#include "framework/core/deep_link.h"

#include <algorithm>
#include <mutex>

#include "framework/core/app_core.h"
#include "framework/core/platform_facilities.h"
#include "framework/text/utf8.h"
#include "framework/url/url.h"

namespace harrowdeck::fw::deep_link {
namespace {

// schemes is filled before the state is registered and not changed afterwards, so it is read
// without the mutex. The mutex guards current and listeners.
struct DeepLinkState {
    std::vector<std::string> schemes;
    std::vector<std::string> current;
    std::mutex mutex;
    std::vector<std::shared_ptr<std::function<void(const std::string&)>>> listeners;
};

// Null until the plugin's initializer has registered the state, so callers must test it.
DeepLinkState* find_state(const AppHandle& app) {
    return detail::FacilityAccess::core(app).facility_state.try_get<DeepLinkState>();
}

}  // namespace

std::vector<std::string> configured_schemes(const AppContext& context) {
    std::vector<std::string> out;
    auto it = context.config.plugins.find("deep-link");
    if (it == context.config.plugins.end()) return out;
    const auto& settings = it->second;
    if (!settings.is_object() || !settings.contains("desktop")) return out;
    const auto& desktop = settings["desktop"];
    if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array()) return out;
    // Entries that are not strings are skipped; the others still count.
    for (const auto& scheme : desktop["schemes"])
        if (scheme.is_string()) out.push_back(scheme.get<std::string>());
    return out;
}

std::optional<std::string> deep_link_argument(const std::vector<std::string>& schemes,
                                              const std::vector<std::string>& arguments) {
    // With the scheme "deck", {program, "deck:one"} passes this test and the scheme test, while
    // {program, "--flag", "deck:one"} has three entries and gives nothing.
    if (arguments.size() != 2) return std::nullopt;
    auto parsed = url::parse(arguments[1]);
    if (!parsed) return std::nullopt;
    if (std::find(schemes.begin(), schemes.end(), parsed->scheme()) == schemes.end()) return std::nullopt;
    return parsed->href();
}

Plugin plugin() {
    return Plugin{"deep-link", [](const AppHandle& app) -> Status {
                      auto& core = detail::FacilityAccess::core(app);
                      auto s = std::make_shared<DeepLinkState>();
                      s->schemes = configured_schemes(core.context);
                      if (auto* facilities = core.backend->facilities()) {
                          std::vector<std::string> arguments;
                          for (const auto& a : facilities->arguments()) arguments.push_back(to_valid_utf8(a));
                          if (auto link = deep_link_argument(s->schemes, arguments)) s->current.push_back(*link);
                      }
                      return core.facility_state.manage(s);
                  },
                  {},
                  {}};
}

Result<std::vector<std::string>> current(const AppHandle& app) {
    DeepLinkState* s = find_state(app);
    if (!s) return make_error("the deep-link facility is not set up");
    std::lock_guard guard(s->mutex);
    return s->current;
}

Status on_open_url(const AppHandle& app, std::function<void(const std::string& payload)> listener) {
    DeepLinkState* s = find_state(app);
    if (!s) return make_error("the deep-link facility is not set up");
    std::lock_guard guard(s->mutex);
    s->listeners.push_back(std::make_shared<std::function<void(const std::string&)>>(std::move(listener)));
    return {};
}

void handle_cli_arguments(const AppHandle& app, const std::vector<std::string>& arguments) {
    DeepLinkState* s = find_state(app);
    if (!s) return;
    auto link = deep_link_argument(s->schemes, arguments);
    if (!link) return;
    // The payload is JSON text, an array of one string, so a listener has to parse it.
    const std::string payload = nlohmann::json::array({*link}).dump();
    // The list is copied under the lock and called outside it, so a listener may itself call
    // current() or on_open_url() without deadlock. One added during the loop first hears the next
    // link.
    decltype(s->listeners) listeners;
    {
        std::lock_guard guard(s->mutex);
        listeners = s->listeners;
    }
    for (const auto& listener : listeners) (*listener)(payload);
}

}  // namespace harrowdeck::fw::deep_link
