#include "shared/main_page.h"

#include <nlohmann/json.hpp>

#include "framework/core/local_pages.h"

namespace harrowdeck::shared {
namespace {

constexpr const char* kMainLabel = "main";
// The permission a page needs to receive the client's events at all.
constexpr std::string_view kListenCommand = "plugin:event|listen";

}  // namespace

std::string dom_event_script(std::string_view name, std::string_view json, std::string_view origin) {
    std::string script = "if (window.location.origin === ";
    script.append(nlohmann::json(std::string(origin)).dump(-1, ' ', true));
    script.append(") window.dispatchEvent(new CustomEvent('");
    script.append(name);
    script.append("', { detail: ");
    script.append(json);
    script.append(" }));");
    return script;
}

void dispatch_main_page_event(const fw::AppHandle& app, std::string_view dom_event, std::string_view json) {
    // The check and the evaluation run in one turn of the event loop; the script itself
    // checks the origin again when it runs, after any navigation the engine made meanwhile.
    app.run_on_loop([&] {
        auto main = app.window(kMainLabel);
        if (!main || !app.current_page_admits(kMainLabel, kListenCommand)) return;
        auto url = main->url();
        if (!url) return;
        (void)main->eval(dom_event_script(dom_event, json, fw::web_origin(fw::page_origin(*url))));
    });
}

Status push_to_main_page(const fw::AppHandle& app, const std::string& event, std::string_view dom_event,
                         const std::string& json) {
    // One turn of the loop for both, so pushes from several threads reach the page in one order.
    Status emitted;
    app.run_on_loop([&] {
        emitted = app.emit_to(kMainLabel, event, fw::JsonText{json});
        dispatch_main_page_event(app, dom_event, json);
    });
    return emitted;
}

}  // namespace harrowdeck::shared
