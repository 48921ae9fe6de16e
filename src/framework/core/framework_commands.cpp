// The framework's own commands, reached by pages through the page API. The access check
// has already admitted each call.

#include <algorithm>
#include <string_view>
#include <vector>

#include "framework/core/app_core.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {
namespace {

// Answered by `toolkit_version` alone; `version` reports the application's package version
// instead.
constexpr const char* kFrameworkVersion = "1.0.0";

using Json = nlohmann::json;

// A refusal on its way out of a command body. handle_framework_command catches this type only and
// rejects the call with `text`, so a body must throw nothing else to refuse.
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

// A missing key and a non-object both read as JSON null, so lookups can be nested, as in
// member(member(args, "value"), "x"), and the caller's type check does the refusing. The result is
// a reference into `args` or to the shared null: never pass a temporary.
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

// Takes the value already looked up, unlike string_arg; `key` only names it in the refusal.
// Integers are accepted and widened to double.
double number_arg(const Json& v, const char* key) {
    if (!v.is_number()) throw CommandError{std::string("invalid args `") + key + "`: expected a number"};
    return v.get<double>();
}

// Event names: letters, digits, "-", "/", ":" and "_".
std::string event_arg(const Json& args) {
    std::string event = string_arg(args, "event");
    // The empty name needs its own test because all_of is true for an empty range. Taking each
    // byte as unsigned char keeps isalnum defined for bytes above 127.
    bool valid = !event.empty() && std::all_of(event.begin(), event.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
    if (!valid) throw CommandError{"invalid event name `" + excerpt(event) + "`"};
    return event;
}

// The window a window command targets: its `label` argument, or the calling window.
Window target_window(const AppHandle& app, const Json& args, const Invocation& call) {
    const Json& label = member(args, "label");
    // A `label` that is absent or not a string falls back to the calling window. A string is
    // looked up as given, so a wrong name is refused and does not fall back.
    std::string name = label.is_string() ? label.get<std::string>() : call.window_label;
    auto window = app.window(name);
    if (!window) throw CommandError{"window not found: " + excerpt(name)};
    return *window;
}

// Turns a failed Result into the exception that rejects the call, so bodies can chain calls
// without testing each one. The value is moved out of the parameter.
template <class T>
T unwrap(Result<T> r) {
    if (!r) throw CommandError{r.error()};
    return std::move(r).value();
}

void check(Status s) {
    if (!s) throw CommandError{s.error()};
}

// The first definition with the label wins; null means the window has none in the configuration.
// The pointer leads into the configured list and is valid only as long as that list is unchanged.
const WindowDefinition* definition(const AppContext& ctx, const std::string& label) {
    for (const auto& d : ctx.config.windows)
        if (d.label == label) return &d;
    return nullptr;
}

// ---- The commands -----------------------------------------------------------------------

// A call of one of the framework's own commands, its arguments read as JSON.
struct Call {
    // References only, to locals of handle_framework_command. A body must finish with them before
    // it returns and must not keep them in posted work.
    detail::AppCore& core;
    const AppHandle& app;
    const Json& args;
    const Invocation& invocation;
};

// For commands that have no value to give: success is answered as JSON null, failure becomes a
// refusal.
Json nothing(Status s) {
    check(std::move(s));
    return nullptr;
}

Window window_of(const Call& c) { return target_window(c.app, c.args, c.invocation); }

WindowGeometry geometry_of(const Call& c) { return unwrap(window_of(c).geometry()); }

std::string unsupported(std::string_view facility, std::string_view name) {
    std::string text = "plugin:";
    text.append(facility).append("|").append(name).append(" is not supported by this client");
    return text;
}

// The definition of the target window (after its geometry, which must read); a window
// without one supports none of the definition's commands.
const WindowDefinition& definition_of(const Call& c, std::string_view name) {
    Window window = window_of(c);
    (void)unwrap(window.geometry());
    // What callers read from the definition is the configured value, not the state of the live
    // window.
    const WindowDefinition* d = definition(c.app.context(), window.label());
    if (!d) throw CommandError{unsupported("window", name)};
    return *d;
}

std::vector<Monitor> monitors_of(const Call& c) { return unwrap(c.app.monitors()); }

Json listen(const Call& c) {
    std::string event = event_arg(c.args);
    const Invocation& call = c.invocation;
    // The listener is tied to the calling document and its origin, not just to the window. No id
    // comes back when that document has been replaced, and the call is refused.
    auto id = c.core.add_listener(call.window_label, call.document, event, call.document_origin);
    if (!id) throw CommandError{"the page that asked to listen has been replaced"};
    // The last event of that name sent since this page's load began reaches the new
    // listener too, so a page that starts listening late still gets its state.
    (void)c.core.replay_kept(call.window_label, event, *id);
    // The page hands this id back as `eventId` to unlisten. The replay above needs the id, so it
    // is requested before the page has received its answer.
    return *id;
}

// The event name must be valid but does not select the listener: window, document and id do. The
// removal's outcome is not examined, so an id that matches nothing is not refused here.
Json unlisten(const Call& c) {
    (void)event_arg(c.args);
    const Json& id = member(c.args, "eventId");
    // The parser stores 7 as unsigned, while -1 and 7.0 get other number types and are refused.
    if (!id.is_number_unsigned()) throw CommandError{"invalid args `eventId`: expected an unsigned integer"};
    c.core.remove_listener(c.invocation.window_label, c.invocation.document, id.get<std::uint64_t>());
    return nullptr;
}

Json emit_to(const Call& c) {
    const Json& target = member(c.args, "target");
    // The target may be "main" or {"label": "main"}. Any other shape throws from within the
    // expression, before the event name is looked at.
    std::string label = target.is_string() ? target.get<std::string>()
                        : target.is_object() && member(target, "label").is_string()
                            ? member(target, "label").get<std::string>()
                            : throw CommandError{"invalid args `target`: expected a window label"};
    return nothing(c.core.emit_unkept(label, event_arg(c.args), member(c.args, "payload")));
}

// Picks the monitor that contains the centre of the window's outer frame. Without monitors the
// answer is null, and the target window is not even looked up.
Json current_monitor(const Call& c) {
    auto monitors = monitors_of(c);
    if (monitors.empty()) return nullptr;
    auto geometry = geometry_of(c);
    // A window at x 1800 with width 400 has its centre at 2000. A monitor covering 0 to 1919 does
    // not contain it, but a neighbour starting at 1920 does. The right and bottom edges are
    // exclusive, so adjoining monitors never both match.
    int cx = geometry.outer_position.x + geometry.outer_size.width / 2;
    int cy = geometry.outer_position.y + geometry.outer_size.height / 2;
    for (const auto& m : monitors)
        if (cx >= m.position.x && cx < m.position.x + m.size.width && cy >= m.position.y &&
            cy < m.position.y + m.size.height)
            return monitor_json(m);
    // The centre can lie outside every monitor, for instance when most of the window is off
    // screen; the first monitor stands in.
    return monitor_json(monitors.front());
}

Json set_resizable(const Call& c) {
    // The window is resolved before the value is checked, so a call with both wrong is refused for
    // its window. The other setters keep this order.
    Window window = window_of(c);
    const Json& v = member(c.args, "value");
    if (!v.is_boolean()) throw CommandError{"invalid args `value`: expected a boolean"};
    return nothing(window.set_resizable(v.get<bool>()));
}

Json set_position(const Call& c) {
    Window window = window_of(c);
    const Json& v = member(c.args, "value");
    // A missing `type`, or a `value` that is no object, reads as null here and is refused as well.
    if (member(v, "type") != "Physical") throw CommandError{"invalid args `value`: expected a physical position"};
    const double x = number_arg(member(v, "x"), "x"), y = number_arg(member(v, "y"), "y");
    // The range must be tested before the conversion to int below, which is undefined for a double
    // that int cannot hold.
    auto fits = [](double c) { return c >= -kWindowExtentLimit && c <= kWindowExtentLimit; };  // false for NaN
    if (!fits(x) || !fits(y))
        throw CommandError{"invalid window position " + window_number(x) + ", " + window_number(y)};
    // The conversion drops the fraction toward zero: 10.9 becomes 10 and -10.9 becomes -10.
    return nothing(window.set_position(PhysicalPosition{int(x), int(y)}));
}

Json set_size(const Call& c) {
    Window window = window_of(c);
    const Json& v = member(c.args, "value");
    if (member(v, "type") != "Logical") throw CommandError{"invalid args `value`: expected a logical size"};
    // Width is read before height, so when both are missing the refusal names the width. The
    // values stay logical and fractional; no scale factor is applied here.
    LogicalSize size{number_arg(member(v, "width"), "width"), number_arg(member(v, "height"), "height")};
    return nothing(window.set_size(size));
}

Json all_webviews(const Call& c) {
    Json list = Json::array();
    // Each window is listed as one webview under the same label. Both inner pairs start with a
    // string, which makes the braces an object and not a nested array.
    for (const auto& label : c.app.window_labels()) list.push_back({{"label", label}, {"windowLabel", label}});
    return list;
}

// ---- The table -------------------------------------------------------------------------

struct CommandRow {
    // The views point at string literals in the table. `run` is a plain function pointer, so a
    // lambda used as a row's body cannot capture.
    std::string_view facility;
    std::string_view name;
    Json (*run)(const Call& c);
};

// Facility, command name and body; a body reads what it needs of the arguments and
// throws a CommandError to refuse.
const CommandRow kCommands[] = {
    {"event", "listen", listen},
    {"event", "unlisten", unlisten},
    {"event", "emit",
     [](const Call& c) { return nothing(c.core.emit_unkept("", event_arg(c.args), member(c.args, "payload"))); }},
    {"event", "emit_to", emit_to},

    {"app", "version", [](const Call& c) -> Json { return c.app.context().package.version.to_string(); }},
    {"app", "name", [](const Call& c) -> Json { return c.app.context().package.name; }},
    {"app", "identifier", [](const Call& c) -> Json { return c.app.context().config.identifier; }},
    {"app", "toolkit_version", [](const Call&) -> Json { return kFrameworkVersion; }},
    {"app", "supports_multiple_windows", [](const Call&) -> Json { return true; }},

    {"window", "get_all_windows", [](const Call& c) -> Json { return c.app.window_labels(); }},
    {"window", "available_monitors",
     [](const Call& c) {
         // Starting from an explicit array makes the answer [] and not null when there are no
         // monitors.
         Json list = Json::array();
         for (const auto& m : monitors_of(c)) list.push_back(monitor_json(m));
         return list;
     }},
    {"window", "primary_monitor",
     [](const Call& c) {
         // The first monitor listed counts as the primary one, so this relies on the order in
         // which they are reported.
         auto monitors = monitors_of(c);
         return monitors.empty() ? Json(nullptr) : monitor_json(monitors.front());
     }},
    {"window", "current_monitor", current_monitor},
    {"window", "show", [](const Call& c) { return nothing(window_of(c).show()); }},
    {"window", "hide", [](const Call& c) { return nothing(window_of(c).hide()); }},
    {"window", "set_focus", [](const Call& c) { return nothing(window_of(c).set_focus()); }},
    {"window", "start_dragging", [](const Call& c) { return nothing(window_of(c).start_dragging()); }},
    {"window", "set_resizable", set_resizable},
    {"window", "set_position", set_position},
    {"window", "set_size", set_size},
    {"window", "outer_position", [](const Call& c) { return position_json(geometry_of(c).outer_position); }},
    {"window", "inner_position", [](const Call& c) { return position_json(geometry_of(c).inner_position); }},
    {"window", "outer_size", [](const Call& c) { return size_json(geometry_of(c).outer_size); }},
    {"window", "inner_size", [](const Call& c) { return size_json(geometry_of(c).inner_size); }},
    {"window", "scale_factor", [](const Call& c) -> Json { return geometry_of(c).scale_factor; }},
    {"window", "is_visible", [](const Call& c) -> Json { return geometry_of(c).visible; }},
    {"window", "is_focused", [](const Call& c) -> Json { return geometry_of(c).focused; }},
    {"window", "is_resizable", [](const Call& c) -> Json { return geometry_of(c).resizable; }},
    {"window", "title", [](const Call& c) -> Json { return definition_of(c, "title").title; }},
    {"window", "is_decorated", [](const Call& c) -> Json { return definition_of(c, "is_decorated").decorations; }},
    {"window", "is_always_on_top",
     [](const Call& c) -> Json { return definition_of(c, "is_always_on_top").alwaysOnTop; }},
    {"window", "is_closable", [](const Call& c) -> Json { return definition_of(c, "is_closable").closable; }},
    {"window", "is_maximizable", [](const Call& c) -> Json { return definition_of(c, "is_maximizable").maximizable; }},
    {"window", "is_minimizable", [](const Call& c) -> Json { return definition_of(c, "is_minimizable").minimizable; }},
    {"window", "is_enabled", [](const Call& c) -> Json { return (void)definition_of(c, "is_enabled"), true; }},

    {"webview", "get_all_webviews", all_webviews},
    {"webview", "webview_position",
     [](const Call& c) {
         // The webview is taken to fill the window's inner area, hence the fixed origin here and
         // the inner size below. The geometry is read only so that a missing window is still
         // refused.
         return (void)geometry_of(c), position_json(PhysicalPosition{0, 0});
     }},
    {"webview", "webview_size", [](const Call& c) { return size_json(geometry_of(c).inner_size); }},
};

// Both names must match exactly, including case. Null sends the caller to refuse_unknown.
const CommandRow* find_row(std::string_view facility, std::string_view name) {
    for (const CommandRow& row : kCommands)
        if (row.facility == facility && row.name == name) return &row;
    return nullptr;
}

// The refusal of a name the facility has no row for. A window command names its target
// window first: a missing target, or one whose geometry does not read, is refused as such.
[[noreturn]] void refuse_unknown(const Call& c, const std::string& facility, const std::string& name) {
    if (facility == "event") throw CommandError{"unknown command plugin:event|" + excerpt(name)};
    // Called for its exceptions alone; the geometry itself is dropped.
    if (facility == "window") (void)geometry_of(c);
    if (facility == "app" || facility == "window" || facility == "webview")
        throw CommandError{unsupported(facility, excerpt(name))};
    throw CommandError{excerpt(c.invocation.command) + " is not supported by this client"};
}

}  // namespace

// Answers a call once: a plugin takes it over whole, or the table's body resolves it, or a
// CommandError rejects it.
void handle_framework_command(detail::AppCore& core, Invocation call) {
    const std::string& key = call.command;
    auto bar = key.find('|');
    // Skips the seven characters of "plugin:", which the command must begin with; substr throws on
    // a shorter one. In "plugin:window|set_size" the bar is at 13, so 13 - 7 = 6 characters give
    // "window". Without a bar the rest is all facility and the name is empty.
    std::string facility = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string name = bar == std::string::npos ? std::string() : key.substr(bar + 1);
    AppHandle app = core.handle();
    // Unreadable arguments are refused before any command runs, a facility's too.
    if (!call.raw_body && !call.arguments.empty() && !Json::accept(call.arguments)) {
        call.responder.reject("invalid JSON arguments for command " + excerpt(key));
        return;
    }
    // Plugins come before the built-in table, so one named like a built-in facility replaces it
    // entirely. A plugin without a command function is passed over.
    for (const auto& plugin : core.plugins) {
        if (plugin.name == facility && plugin.commands) {
            // `key` refers into `call` and must not be read after this move; `facility` and `name`
            // are copies.
            plugin.commands(app, name, std::move(call));
            return;
        }
    }
    try {
        if (call.raw_body) throw CommandError{"command " + excerpt(key) + " takes JSON arguments"};
        // Parsing without exceptions yields a discarded value on failure. Arrays and plain values
        // are let through: member reads every key of them as null.
        Json args = call.arguments.empty() ? Json::object() : Json::parse(call.arguments, nullptr, false);
        if (args.is_discarded()) throw CommandError{"invalid JSON arguments for command " + excerpt(key)};
        const Call context{core, app, args, call};
        const CommandRow* row = find_row(facility, name);
        if (!row) refuse_unknown(context, facility, name);
        // The body runs to its end before the answer is given, so one that throws has not resolved
        // the call yet.
        call.responder.resolve(row->run(context));
    } catch (const CommandError& e) {
        call.responder.reject(e.text);
    }
}

}  // namespace harrowdeck::fw
