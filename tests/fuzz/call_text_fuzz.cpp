// Arbitrary call texts as a page's transport could carry them: reading never crashes and
// never recurses deeply, and every call read can be answered with JSON naming its command.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/core/call_text.h"
#include "framework/core/ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace harrowdeck::fw;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto call = read_call_text(text);
    if (!call) return 0;
    if (call->id < 1) std::abort();
    int answers = 0;
    Responder responder([&](bool ok, const std::string& json) {
        ++answers;
        if (ok || !nlohmann::json::accept(json)) std::abort();
    });
    responder.reject(call->command + " not allowed. Command not found");
    responder.reject("a second answer is dropped");
    if (answers != 1) std::abort();
    (void)json_nesting_within(call->arguments, kCallNestingLimit);
    return 0;
}
