/*
 * Reads a call's arguments as a JSON object without letting a parse error throw, and gives the
 * facilities one wording for refusing a command.
 */
#include "framework/core/facility_calls.h"

#include "framework/text/utf8.h"

namespace harrowdeck::fw::facility {

std::optional<nlohmann::json> object_arguments(const Invocation& call) {
    using Json = nlohmann::json;
    if (call.raw_body) return std::nullopt;
    // A call without arguments counts as an empty object, not as a failure.
    Json args = call.arguments.empty() ? Json::object() : Json::parse(call.arguments, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return std::nullopt;
    return args;
}

void reject_unsupported(const std::string& facility, const std::string& command, const Invocation& call) {
    call.responder.reject("plugin:" + facility + "|" + excerpt(command) + " is not supported by this client");
}

}  // namespace harrowdeck::fw::facility
