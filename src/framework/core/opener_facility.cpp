// The URL opener facility (facilities.h): open_url, and the link-click script.

#include "framework/core/facilities.h"

#include "framework/core/facility_calls.h"
#include "framework/url/url.h"

namespace harrowdeck::fw {
namespace page_api {
extern const std::string_view kLinkClickScript;
}  // namespace page_api
namespace {

using Json = nlohmann::json;

// The facility's default scope: web, mail and telephone addresses.
bool in_scope(const url::Url& address) {
    return address.scheme() == "http" || address.scheme() == "https" || address.scheme() == "mailto" ||
           address.scheme() == "tel";
}

// Answers the call on every path: each refusal rejects and returns before app.open_url is reached.
void opener_command(const AppHandle& app, const std::string& command, Invocation call) {
    if (command != "open_url") return facility::reject_unsupported("opener", command, call);
    auto args = facility::object_arguments(call);
    if (!args || !args->contains("url") || !(*args)["url"].is_string()) {
        call.responder.reject("invalid args `url` for command `open_url`: expected a string");
        return;
    }
    // A null "with" counts as not given; any other value asks for a particular program and is
    // refused.
    if (args->contains("with") && !(*args)["with"].is_null()) {
        call.responder.reject("Not allowed to open with a named application");
        return;
    }
    auto parsed = url::parse((*args)["url"].get<std::string>());
    if (!parsed || !in_scope(*parsed)) {
        call.responder.reject("Not allowed to open url");
        return;
    }
    // Opens the parser's own serialisation, not the caller's text, so the address opened is the
    // one whose scheme was checked.
    Outcome<void> opened = app.open_url(parsed->href());
    if (opened) call.responder.resolve(nullptr);
    else call.responder.reject(app.failure_words()(opened.error()));
}

std::string link_click_script(const std::string& command) {
    std::string script(page_api::kLinkClickScript);
    const std::string placeholder = "__COMMAND__";
    // Dumping the name as JSON yields a quoted and escaped string literal, so a quote in the name
    // cannot end it early. Only the first placeholder is replaced, and the script must contain
    // one: replace throws std::out_of_range for npos.
    script.replace(script.find(placeholder), placeholder.size(), Json(command).dump());
    return script;
}

}  // namespace

// The command is registered in every case; the link-click script is added to pages only when the
// settings name a command for it.
Plugin opener_plugin(OpenerSettings settings) {
    Plugin plugin;
    plugin.name = "opener";
    plugin.commands = opener_command;
    if (settings.link_click_command) plugin.page_scripts.push_back(link_click_script(*settings.link_click_command));
    return plugin;
}

}  // namespace harrowdeck::fw
