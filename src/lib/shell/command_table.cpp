#include "lib/shell/command_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "framework/core/record_lock.h"
#include "framework/core/result.h"
#include "lib/bridge/bridge.h"
#include "lib/bridge/commands.h"
#include "lib/bridge/login.h"
#include "lib/bridge/login_state.h"
#include "lib/overlays/command_search.h"
#include "lib/overlays/commands.h"
#include "lib/overlays/json_reading.h"
#include "lib/overlays/overlay_records.h"
#include "lib/overlays/visibility.h"

namespace harrowdeck::shell {
namespace {

using Json = nlohmann::json;

// ---- Reading the argument -------------------------------------------------------------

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

// The arguments: the key a command reads and the reader of its JSON value.
struct NoArgument {};

template <auto Read>
struct Payload {
    static constexpr std::string_view key = "payload";
    static constexpr auto read = Read;
};

struct Visible {
    static constexpr std::string_view key = "visible";
    static constexpr auto read = overlays::read_json_bool;
};

struct MessageFontSize {
    static constexpr std::string_view key = "messageFontSize";
    static constexpr auto read = overlays::read_json_u8;
};

struct Query {
    static constexpr std::string_view key = "query";
    static constexpr auto read = overlays::read_json_string;
};

struct Url {
    static constexpr std::string_view key = "url";
    static constexpr auto read = overlays::read_json_string;
};

// ---- The managed state a body takes ----------------------------------------------------

struct NoState {};

template <class Record>
struct LockOf {
    static RecordLock<Record>& take(const fw::AppHandle& app) { return app.state<RecordLock<Record>>(); }
};

struct LoginState {
    static bridge::DesktopLoginState& take(const fw::AppHandle& app) { return app.state<bridge::DesktopLoginState>(); }
};

// ---- Replies ---------------------------------------------------------------------------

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

Reply reply_of(const bridge::DesktopBridgeStatus& status) {
    return Reply::of_json_text(bridge::serialize_desktop_bridge_status(status));
}

// ---- How a row runs --------------------------------------------------------------------

// A command without arguments reads none, yet refuses argument text the JSON reader cannot
// read, as every other command does.
Status readable_arguments(const fw::Invocation& call) {
    if (call.raw_body || call.arguments.empty()) return {};
    Result<Json> arguments = overlays::parse_json_text(call.arguments);
    if (!arguments) return make_error("invalid args for command `" + call.command + "`: " + arguments.error());
    return {};
}

// Reads the argument and, when it reads, answers `then(value)`; otherwise the argument
// error, without calling `then`.
template <class Argument, class Then>
Reply with_argument(const fw::Invocation& call, Then then) {
    if constexpr (std::is_same_v<Argument, NoArgument>) {
        if (Status readable = readable_arguments(call); !readable) return {false, readable.error()};
        return reply_of(then());
    } else {
        auto value = read_argument(call, Argument::key, Argument::read);
        if (!value) return {false, value.error()};
        return reply_of(then(std::move(*value)));
    }
}

// The managed state first, then the argument, then `Body(app, state, argument)` (without
// the parts the command has not).
template <class State, class Argument, auto Body>
Reply run(const fw::AppHandle& app, const fw::Invocation& call) {
    if constexpr (std::is_same_v<State, NoState>) {
        return with_argument<Argument>(call, [&](auto&&... value) { return Body(app, std::move(value)...); });
    } else {
        auto& state = State::take(app);
        return with_argument<Argument>(call, [&](auto&&... value) { return Body(app, state, std::move(value)...); });
    }
}

// The login body with the system's random source.
Status begin_desktop_login(const fw::AppHandle& app, bridge::DesktopLoginState& state) {
    return bridge::begin_desktop_login(app, state);
}

// The bridge's status with the overlays' visibility flags.
bridge::DesktopBridgeStatus get_desktop_bridge_status(const fw::AppHandle& app) {
    return bridge::get_desktop_bridge_status(app, overlays::overlay_flags(app));
}

// ---- The table -------------------------------------------------------------------------

constexpr permissions::Callers kMain = permissions::Callers::kMain;
constexpr permissions::Callers kLocal = permissions::Callers::kLocal;
constexpr permissions::Callers kBoth = permissions::Callers::kBoth;
constexpr RunsOn kLoop = RunsOn::kEventLoop;
constexpr RunsOn kTask = RunsOn::kTask;

using namespace overlays;
using bridge::open_desktop_download;
using bridge::open_external_url;
using bridge::open_main_resource;

// Name, who may call it, where it runs, and run<managed state, argument, body>. A command
// added here is dispatched, and its permissions and grants follow from its row.
constexpr CommandRow kCommandTable[] = {
    {"update_radio_state", kMain, kLoop,
     run<LockOf<RadioOverlayState>, Payload<read_radio_overlay_state>, update_radio_state>},
    {"update_role_state", kMain, kLoop,
     run<LockOf<RoleOverlayState>, Payload<read_role_overlay_state>, update_role_state>},
    {"update_route_state", kMain, kLoop,
     run<LockOf<RouteOverlayState>, Payload<read_route_overlay_state>, update_route_state>},
    {"update_search_state", kMain, kLoop,
     run<LockOf<SearchOverlayState>, Payload<read_search_overlay_state>, update_search_state>},
    {"update_simulator_state", kMain, kLoop,
     run<LockOf<SimulatorOverlayState>, Payload<read_simulator_overlay_state>, update_simulator_state>},
    {"set_radio_overlay_message_font_size", kMain, kLoop,
     run<LockOf<RadioOverlayState>, MessageFontSize, set_radio_overlay_message_font_size>},
    {"request_command_search", kLocal, kLoop, run<LockOf<SearchOverlayState>, Query, request_command_search>},
    {"set_radio_overlay_visible", kBoth, kLoop, run<NoState, Visible, set_radio_overlay_visible>},
    {"set_role_overlay_visible", kBoth, kLoop, run<NoState, Visible, set_role_overlay_visible>},
    {"set_route_overlay_visible", kBoth, kLoop, run<NoState, Visible, set_route_overlay_visible>},
    {"set_simulator_overlay_visible", kBoth, kLoop, run<NoState, Visible, set_simulator_overlay_visible>},
    {"set_search_overlay_visible", kBoth, kTask, run<NoState, Visible, set_search_overlay_visible>},
    {"toggle_radio_overlay", kMain, kLoop, run<NoState, NoArgument, toggle_radio_overlay>},
    {"toggle_role_overlay", kMain, kLoop, run<NoState, NoArgument, toggle_role_overlay>},
    {"toggle_route_overlay", kMain, kLoop, run<NoState, NoArgument, toggle_route_overlay>},
    {"toggle_simulator_overlay", kMain, kLoop, run<NoState, NoArgument, toggle_simulator_overlay>},
    {"toggle_search_overlay", kMain, kTask, run<NoState, NoArgument, toggle_search_overlay>},
    {"begin_desktop_login", kMain, kLoop, run<LoginState, NoArgument, begin_desktop_login>},
    {"get_desktop_bridge_status", kMain, kLoop, run<NoState, NoArgument, get_desktop_bridge_status>},
    {"open_desktop_download", kLocal, kLoop, run<NoState, NoArgument, open_desktop_download>},
    {"open_external_url", kMain, kLoop, run<NoState, Url, open_external_url>},
    {"open_main_resource", kLocal, kLoop, run<NoState, Url, open_main_resource>},
};

constexpr std::size_t kCommandCount = std::size(kCommandTable);

constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        for (std::size_t j = i + 1; j < kCommandCount; ++j) {
            if (kCommandTable[i].name == kCommandTable[j].name) return false;
        }
    }
    return true;
}
static_assert(names_are_unique(), "two rows of the command table share a name");

constexpr std::size_t longest_name() {
    std::size_t longest = 0;
    for (const CommandRow& row : kCommandTable) longest = std::max(longest, row.name.size());
    return longest;
}
constexpr std::size_t kLongestName = longest_name();

// The row among `Rows` whose name is `name`, which is `Length` bytes long. Lengths and
// texts are constants here: the rows of other lengths drop out when this compiles, and each
// remaining comparison is a fixed-size compare.
template <std::size_t Length, std::size_t... Rows>
const CommandRow* match_rows(std::string_view name, std::index_sequence<Rows...>) {
    const CommandRow* found = nullptr;
    ((kCommandTable[Rows].name.size() == Length &&
      std::memcmp(name.data(), kCommandTable[Rows].name.data(), Length) == 0 && (found = &kCommandTable[Rows])) ||
     ...);
    return found;
}

template <std::size_t Length>
const CommandRow* match_length(std::string_view name) {
    return match_rows<Length>(name, std::make_index_sequence<kCommandCount>{});
}

// One matcher per name length, made at compile time.
using Matcher = const CommandRow* (*)(std::string_view name);
template <std::size_t... Lengths>
constexpr std::array<Matcher, sizeof...(Lengths)> make_matchers(std::index_sequence<Lengths...>) {
    return {&match_length<Lengths>...};
}
constexpr auto kMatchers = make_matchers(std::make_index_sequence<kLongestName + 1>{});

constexpr auto kAppCommands = [] {
    std::array<permissions::AppCommand, kCommandCount> commands{};
    for (std::size_t i = 0; i < kCommandCount; ++i) commands[i] = {kCommandTable[i].name, kCommandTable[i].callers};
    return commands;
}();

}  // namespace

std::span<const CommandRow> command_table() { return kCommandTable; }

const CommandRow* find_command(std::string_view name) {
    if (name.size() > kLongestName) return nullptr;
    return kMatchers[name.size()](name);
}

std::span<const permissions::AppCommand> app_commands() { return kAppCommands; }

}  // namespace harrowdeck::shell
