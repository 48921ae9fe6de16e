#include "lib/shell/dispatcher.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/record_lock.h"
#include "lib/bridge/bridge.h"
#include "lib/bridge/commands.h"
#include "lib/bridge/login.h"
#include "lib/bridge/login_state.h"
#include "lib/overlays/command_search.h"
#include "lib/overlays/commands.h"
#include "lib/overlays/overlay_records.h"
#include "lib/overlays/visibility.h"
#include "lib/overlays/visibility_flags.h"

namespace harrowdeck::shell {
namespace {

using namespace std::string_view_literals;
using Json = nlohmann::json;

enum class Command : std::uint8_t {
    UpdateRadioState,
    UpdateRoleState,
    UpdateRouteState,
    UpdateSearchState,
    UpdateSimulatorState,
    SetRadioOverlayMessageFontSize,
    RequestCommandSearch,
    SetRadioOverlayVisible,
    SetRoleOverlayVisible,
    SetRouteOverlayVisible,
    SetSimulatorOverlayVisible,
    SetSearchOverlayVisible,
    ToggleRadioOverlay,
    ToggleRoleOverlay,
    ToggleRouteOverlay,
    ToggleSimulatorOverlay,
    ToggleSearchOverlay,
    BeginDesktopLogin,
    GetDesktopBridgeStatus,
    OpenDesktopDownload,
    OpenExternalUrl,
    OpenMainResource,
};

// Exact, case-sensitive, whole-name match. The names are 17 to 35 bytes long; any other
// length is refused before a byte is compared.
std::optional<Command> match_command(std::string_view name) {
    switch (name.size()) {
        case 17:
            if (name == "update_role_state"sv) return Command::UpdateRoleState;
            if (name == "open_external_url"sv) return Command::OpenExternalUrl;
            break;
        case 18:
            if (name == "update_radio_state"sv) return Command::UpdateRadioState;
            if (name == "update_route_state"sv) return Command::UpdateRouteState;
            if (name == "open_main_resource"sv) return Command::OpenMainResource;
            break;
        case 19:
            if (name == "update_search_state"sv) return Command::UpdateSearchState;
            if (name == "toggle_role_overlay"sv) return Command::ToggleRoleOverlay;
            if (name == "begin_desktop_login"sv) return Command::BeginDesktopLogin;
            break;
        case 20:
            if (name == "toggle_radio_overlay"sv) return Command::ToggleRadioOverlay;
            if (name == "toggle_route_overlay"sv) return Command::ToggleRouteOverlay;
            break;
        case 21:
            if (name == "toggle_search_overlay"sv) return Command::ToggleSearchOverlay;
            if (name == "open_desktop_download"sv) return Command::OpenDesktopDownload;
            break;
        case 22:
            if (name == "update_simulator_state"sv) return Command::UpdateSimulatorState;
            if (name == "request_command_search"sv) return Command::RequestCommandSearch;
            break;
        case 24:
            if (name == "set_role_overlay_visible"sv) return Command::SetRoleOverlayVisible;
            if (name == "toggle_simulator_overlay"sv) return Command::ToggleSimulatorOverlay;
            break;
        case 25:
            if (name == "set_radio_overlay_visible"sv) return Command::SetRadioOverlayVisible;
            if (name == "set_route_overlay_visible"sv) return Command::SetRouteOverlayVisible;
            if (name == "get_desktop_bridge_status"sv) return Command::GetDesktopBridgeStatus;
            break;
        case 26:
            if (name == "set_search_overlay_visible"sv) return Command::SetSearchOverlayVisible;
            break;
        case 29:
            if (name == "set_simulator_overlay_visible"sv) return Command::SetSimulatorOverlayVisible;
            break;
        case 35:
            if (name == "set_radio_overlay_message_font_size"sv) return Command::SetRadioOverlayMessageFontSize;
            break;
        default:
            break;
    }
    return std::nullopt;
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

// The member `key` of the call's JSON arguments. Refused when the page sent bytes; with the
// JSON reader's own message when it refuses the text (a lone surrogate, a number out of
// range, NaN, hex); as a missing key when there are no arguments, they are not a JSON
// object or they lack the member.
Result<Json> argument_member(const fw::Invocation& call, std::string_view key) {
    const std::string& name = call.command;
    if (call.raw_body) {
        return make_error(argument_error(
            name, key, "command " + name + " expected JSON arguments but the call carried a bytes body"));
    }
    Result<Json> arguments = call.arguments.empty() ? Result<Json>(Json()) : overlays::parse_json_text(call.arguments);
    if (!arguments) return make_error(argument_error(name, key, arguments.error()));
    if (arguments->is_object()) {
        auto& members = arguments->get_ref<Json::object_t&>();
        if (auto it = members.find(std::string(key)); it != members.end()) return std::move(it->second);
    }
    return make_error(argument_error(name, key, "command " + name + " missing required key " + std::string(key)));
}

// Reads the argument `key` with `read` (a JSON reader answering Result<T>).
template <class Read>
auto read_argument(const fw::Invocation& call, std::string_view key, Read read)
    -> decltype(read(std::declval<const Json&>())) {
    Result<Json> member = argument_member(call, key);
    if (!member) return make_error(member.error());
    auto value = read(*member);
    if (!value) return make_error(argument_error(call.command, key, value.error()));
    return value;
}

// What the page receives: the reply (ok) or the rejection value. A reply that is already
// JSON text (a record whose keys keep their order) travels as that text.
struct Reply {
    Reply(bool ok, Json value) : ok(ok), value(std::move(value)) {}
    static Reply of_json_text(std::string text) {
        Reply reply(true, nullptr);
        reply.json_text = std::move(text);
        return reply;
    }
    bool ok = false;
    Json value;
    std::optional<std::string> json_text;
};

Reply reply_of(const Status& outcome) {
    if (outcome) return {true, nullptr};
    return {false, outcome.error()};
}

Reply reply_of(const Result<bool>& outcome) {
    if (outcome) return {true, *outcome};
    return {false, outcome.error()};
}

Reply reply_of(const Result<std::uint8_t>& outcome) {
    if (outcome) return {true, static_cast<unsigned>(*outcome)};
    return {false, outcome.error()};
}

// Reads the argument and, when it reads, runs `body(value)`; otherwise the argument error,
// without running the body.
template <class Read, class Body>
Reply with_argument(const fw::Invocation& call, std::string_view key, Read read, Body body) {
    auto value = read_argument(call, key, read);
    if (!value) return {false, value.error()};
    return reply_of(body(std::move(*value)));
}

template <class Record>
RecordLock<Record>& record_lock(const fw::AppHandle& app) {
    return app.state<RecordLock<Record>>();
}

Reply run_command(const fw::AppHandle& app, Command command, const fw::Invocation& call) {
    using namespace overlays;
    switch (command) {
        case Command::UpdateRadioState: {
            auto& state = record_lock<RadioOverlayState>(app);
            return with_argument(call, "payload", read_radio_overlay_state,
                                 [&](RadioOverlayState p) { return update_radio_state(app, state, std::move(p)); });
        }
        case Command::UpdateRoleState: {
            auto& state = record_lock<RoleOverlayState>(app);
            return with_argument(call, "payload", read_role_overlay_state,
                                 [&](RoleOverlayState p) { return update_role_state(app, state, std::move(p)); });
        }
        case Command::UpdateRouteState: {
            auto& state = record_lock<RouteOverlayState>(app);
            return with_argument(call, "payload", read_route_overlay_state,
                                 [&](RouteOverlayState p) { return update_route_state(app, state, std::move(p)); });
        }
        case Command::UpdateSearchState: {
            auto& state = record_lock<SearchOverlayState>(app);
            return with_argument(call, "payload", read_search_overlay_state, [&](SearchOverlayState p) {
                return update_search_state(app, state, std::move(p));
            });
        }
        case Command::UpdateSimulatorState: {
            auto& state = record_lock<SimulatorOverlayState>(app);
            return with_argument(call, "payload", read_simulator_overlay_state, [&](SimulatorOverlayState p) {
                return update_simulator_state(app, state, std::move(p));
            });
        }
        case Command::SetRadioOverlayMessageFontSize: {
            auto& state = record_lock<RadioOverlayState>(app);
            return with_argument(call, "messageFontSize", read_json_u8, [&](std::uint8_t size) {
                return set_radio_overlay_message_font_size(app, state, size);
            });
        }
        case Command::RequestCommandSearch: {
            auto& state = record_lock<SearchOverlayState>(app);
            return with_argument(call, "query", read_json_string,
                                 [&](std::string query) { return request_command_search(app, state, std::move(query)); });
        }
        case Command::SetRadioOverlayVisible:
            return with_argument(call, "visible", read_json_bool, [&](bool v) { return set_radio_overlay_visible(app, v); });
        case Command::SetRoleOverlayVisible:
            return with_argument(call, "visible", read_json_bool, [&](bool v) { return set_role_overlay_visible(app, v); });
        case Command::SetRouteOverlayVisible:
            return with_argument(call, "visible", read_json_bool, [&](bool v) { return set_route_overlay_visible(app, v); });
        case Command::SetSimulatorOverlayVisible:
            return with_argument(call, "visible", read_json_bool,
                                 [&](bool v) { return set_simulator_overlay_visible(app, v); });
        case Command::SetSearchOverlayVisible:
            return with_argument(call, "visible", read_json_bool,
                                 [&](bool v) { return set_search_overlay_visible(app, v); });
        case Command::ToggleRadioOverlay:
            return reply_of(toggle_radio_overlay(app));
        case Command::ToggleRoleOverlay:
            return reply_of(toggle_role_overlay(app));
        case Command::ToggleRouteOverlay:
            return reply_of(toggle_route_overlay(app));
        case Command::ToggleSimulatorOverlay:
            return reply_of(toggle_simulator_overlay(app));
        case Command::ToggleSearchOverlay:
            return reply_of(toggle_search_overlay(app));
        case Command::BeginDesktopLogin:
            return reply_of(bridge::begin_desktop_login(app, app.state<bridge::DesktopLoginState>()));
        case Command::GetDesktopBridgeStatus:
            return Reply::of_json_text(bridge::serialize_desktop_bridge_status(bridge::get_desktop_bridge_status(app)));
        case Command::OpenDesktopDownload:
            return reply_of(bridge::open_desktop_download(app));
        case Command::OpenExternalUrl:
            return with_argument(call, "url", read_json_string,
                                 [&](std::string url) { return bridge::open_external_url(app, url); });
        case Command::OpenMainResource:
            return with_argument(call, "url", read_json_string,
                                 [&](std::string url) { return bridge::open_main_resource(app, url); });
    }
    return {false, "command " + call.command + " not found"};
}

// Runs the command; an exception that escapes a body becomes the call's rejection (a
// record lock it escaped from is poisoned by then).
Reply run_guarded(const fw::AppHandle& app, Command command, const fw::Invocation& call) {
    try {
        return run_command(app, command, call);
    } catch (const std::exception& error) {
        return {false, error.what()};
    } catch (...) {
        return {false, "command " + call.command + " failed"};
    }
}

void send(const fw::Responder& responder, const Reply& reply) {
    if (reply.ok && reply.json_text) responder.resolve_json_text(*reply.json_text);
    else if (reply.ok) responder.resolve(reply.value);
    else responder.reject(reply.value);
}

}  // namespace

bool dispatch_command(const fw::AppHandle& app, fw::Invocation invocation) {
    const std::optional<Command> command = match_command(invocation.command);
    if (!command) {
        invocation.responder.reject("command " + invocation.command + " not found");
        return false;
    }
    if (*command == Command::SetSearchOverlayVisible || *command == Command::ToggleSearchOverlay) {
        app.spawn([handle = std::optional<fw::AppHandle>(app), command = *command,
                   call = std::move(invocation)]() mutable {
            const Reply reply = run_guarded(*handle, command, call);
            // The task lets go of the application before the page learns the outcome, so
            // the application is never released from a worker of its own task runtime.
            handle.reset();
            send(call.responder, reply);
        });
        return true;
    }
    send(invocation.responder, run_guarded(app, *command, invocation));
    return true;
}

}  // namespace harrowdeck::shell
