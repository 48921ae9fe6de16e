// The framework's own commands, reached by pages through the page API. The access check
// has already admitted each call.

#include <algorithm>

#include "framework/core/app_core.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {
namespace {

constexpr const char* kFrameworkVersion = "1.0.0";

using Json = nlohmann::json;

struct CommandError {
    std::string text;
};

Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json monitor_json(const Monitor& m) {
    return Json{{"name", m.name},
                {"position", position_json(m.position)},
                {"size", size_json(m.size)},
                {"workArea", {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
                {"scaleFactor", m.scale_factor}};
}

const Json& member(const Json& args, const char* key) {
    static const Json null;
    if (!args.is_object()) return null;
    auto it = args.find(key);
    return it == args.end() ? null : *it;
}

std::string string_arg(const Json& args, const char* key) {
    const Json& v = member(args, key);
    if (!v.is_string()) throw CommandError{std::string("invalid args `") + key + "`: expected a string"};
    return v.get<std::string>();
}

double number_arg(const Json& v, const char* key) {
    if (!v.is_number()) throw CommandError{std::string("invalid args `") + key + "`: expected a number"};
    return v.get<double>();
}

// Event names: letters, digits, "-", "/", ":" and "_".
std::string event_arg(const Json& args) {
    std::string event = string_arg(args, "event");
    bool valid = !event.empty() && std::all_of(event.begin(), event.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
    if (!valid) throw CommandError{"invalid event name `" + excerpt(event) + "`"};
    return event;
}

// The window a window command targets: its `label` argument, or the calling window.
Window target_window(const AppHandle& app, const Json& args, const Invocation& call) {
    const Json& label = member(args, "label");
    std::string name = label.is_string() ? label.get<std::string>() : call.window_label;
    auto window = app.window(name);
    if (!window) throw CommandError{"window not found: " + excerpt(name)};
    return *window;
}

template <class T>
T unwrap(Result<T> r) {
    if (!r) throw CommandError{r.error()};
    return std::move(r).value();
}

void check(Status s) {
    if (!s) throw CommandError{s.error()};
}

const WindowDefinition* definition(const AppContext& ctx, const std::string& label) {
    for (const auto& d : ctx.config.windows)
        if (d.label == label) return &d;
    return nullptr;
}

Json event_command(detail::AppCore& core, const AppHandle& app, const std::string& name, const Json& args,
                   const Invocation& call) {
    if (name == "listen") {
        std::string event = event_arg(args);
        auto id = core.add_listener(call.window_label, call.document, event, call.document_origin);
        if (!id) throw CommandError{"the page that asked to listen has been replaced"};
        // The last event of that name sent since this page's load began reaches the new
        // listener too, so a page that starts listening late still gets its state.
        (void)core.replay_kept(call.window_label, event, *id);
        return *id;
    }
    if (name == "unlisten") {
        (void)event_arg(args);
        const Json& id = member(args, "eventId");
        if (!id.is_number_unsigned()) throw CommandError{"invalid args `eventId`: expected an unsigned integer"};
        core.remove_listener(call.window_label, call.document, id.get<std::uint64_t>());
        return nullptr;
    }
    if (name == "emit") {
        check(core.emit_unkept("", event_arg(args), member(args, "payload")));
        return nullptr;
    }
    if (name == "emit_to") {
        const Json& target = member(args, "target");
        std::string label = target.is_string() ? target.get<std::string>()
                            : target.is_object() && member(target, "label").is_string()
                                ? member(target, "label").get<std::string>()
                                : throw CommandError{"invalid args `target`: expected a window label"};
        check(core.emit_unkept(label, event_arg(args), member(args, "payload")));
        return nullptr;
    }
    throw CommandError{"unknown command plugin:event|" + excerpt(name)};
}

Json app_command(const AppHandle& app, const std::string& name) {
    const AppContext& ctx = app.context();
    if (name == "version") return ctx.package.version.to_string();
    if (name == "name") return ctx.package.name;
    if (name == "identifier") return ctx.config.identifier;
    if (name == "toolkit_version") return kFrameworkVersion;
    if (name == "supports_multiple_windows") return true;
    throw CommandError{"plugin:app|" + excerpt(name) + " is not supported by this client"};
}

Json window_command(const AppHandle& app, const std::string& name, const Json& args, const Invocation& call) {
    if (name == "get_all_windows") return app.window_labels();
    if (name == "available_monitors" || name == "primary_monitor" || name == "current_monitor") {
        auto monitors = unwrap(app.monitors());
        if (name == "available_monitors") {
            Json list = Json::array();
            for (const auto& m : monitors) list.push_back(monitor_json(m));
            return list;
        }
        if (monitors.empty()) return nullptr;
        if (name == "primary_monitor") return monitor_json(monitors.front());
        auto geometry = unwrap(target_window(app, args, call).geometry());
        int cx = geometry.outer_position.x + geometry.outer_size.width / 2;
        int cy = geometry.outer_position.y + geometry.outer_size.height / 2;
        for (const auto& m : monitors)
            if (cx >= m.position.x && cx < m.position.x + m.size.width && cy >= m.position.y &&
                cy < m.position.y + m.size.height)
                return monitor_json(m);
        return monitor_json(monitors.front());
    }

    Window window = target_window(app, args, call);
    if (name == "show") return check(window.show()), Json(nullptr);
    if (name == "hide") return check(window.hide()), Json(nullptr);
    if (name == "set_focus") return check(window.set_focus()), Json(nullptr);
    if (name == "start_dragging") return check(window.start_dragging()), Json(nullptr);
    if (name == "set_resizable") {
        const Json& v = member(args, "value");
        if (!v.is_boolean()) throw CommandError{"invalid args `value`: expected a boolean"};
        return check(window.set_resizable(v.get<bool>())), Json(nullptr);
    }
    if (name == "set_position") {
        const Json& v = member(args, "value");
        if (member(v, "type") != "Physical") throw CommandError{"invalid args `value`: expected a physical position"};
        const double x = number_arg(member(v, "x"), "x"), y = number_arg(member(v, "y"), "y");
        auto fits = [](double c) { return c >= -kWindowExtentLimit && c <= kWindowExtentLimit; };  // false for NaN
        if (!fits(x) || !fits(y))
            throw CommandError{"invalid window position " + window_number(x) + ", " + window_number(y)};
        return check(window.set_position(PhysicalPosition{int(x), int(y)})), Json(nullptr);
    }
    if (name == "set_size") {
        const Json& v = member(args, "value");
        if (member(v, "type") != "Logical") throw CommandError{"invalid args `value`: expected a logical size"};
        LogicalSize s{number_arg(member(v, "width"), "width"), number_arg(member(v, "height"), "height")};
        return check(window.set_size(s)), Json(nullptr);
    }
    auto g = unwrap(window.geometry());
    if (name == "outer_position") return position_json(g.outer_position);
    if (name == "inner_position") return position_json(g.inner_position);
    if (name == "outer_size") return size_json(g.outer_size);
    if (name == "inner_size") return size_json(g.inner_size);
    if (name == "scale_factor") return g.scale_factor;
    if (name == "is_visible") return g.visible;
    if (name == "is_focused") return g.focused;
    if (name == "is_resizable") return g.resizable;
    const WindowDefinition* d = definition(app.context(), window.label());
    if (d) {
        if (name == "title") return d->title;
        if (name == "is_decorated") return d->decorations;
        if (name == "is_always_on_top") return d->alwaysOnTop;
        if (name == "is_closable") return d->closable;
        if (name == "is_maximizable") return d->maximizable;
        if (name == "is_minimizable") return d->minimizable;
        if (name == "is_enabled") return true;
    }
    throw CommandError{"plugin:window|" + excerpt(name) + " is not supported by this client"};
}

Json webview_command(const AppHandle& app, const std::string& name, const Json& args, const Invocation& call) {
    if (name == "get_all_webviews") {
        Json list = Json::array();
        for (const auto& label : app.window_labels()) list.push_back({{"label", label}, {"windowLabel", label}});
        return list;
    }
    if (name == "webview_position" || name == "webview_size") {
        auto g = unwrap(target_window(app, args, call).geometry());
        return name == "webview_size" ? size_json(g.inner_size) : position_json(PhysicalPosition{0, 0});
    }
    throw CommandError{"plugin:webview|" + excerpt(name) + " is not supported by this client"};
}

}  // namespace

void handle_framework_command(detail::AppCore& core, Invocation call) {
    const std::string& key = call.command;
    auto bar = key.find('|');
    std::string facility = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string name = bar == std::string::npos ? std::string() : key.substr(bar + 1);
    AppHandle app = core.handle();
    // Unreadable arguments are refused before any command runs, a facility's too.
    if (!call.raw_body && !call.arguments.empty() && !Json::accept(call.arguments)) {
        call.responder.reject("invalid JSON arguments for command " + excerpt(key));
        return;
    }
    for (const auto& plugin : core.plugins) {
        if (plugin.name == facility && plugin.commands) {
            plugin.commands(app, name, std::move(call));
            return;
        }
    }
    try {
        if (call.raw_body) throw CommandError{"command " + excerpt(key) + " takes JSON arguments"};
        Json args = call.arguments.empty() ? Json::object() : Json::parse(call.arguments, nullptr, false);
        if (args.is_discarded()) throw CommandError{"invalid JSON arguments for command " + excerpt(key)};
        Json reply;
        if (facility == "event") reply = event_command(core, app, name, args, call);
        else if (facility == "app") reply = app_command(app, name);
        else if (facility == "window") reply = window_command(app, name, args, call);
        else if (facility == "webview") reply = webview_command(app, name, args, call);
        else
            throw CommandError{excerpt(key) + " is not supported by this client"};
        call.responder.resolve(reply);
    } catch (const CommandError& e) {
        call.responder.reject(e.text);
    }
}

}  // namespace harrowdeck::fw
