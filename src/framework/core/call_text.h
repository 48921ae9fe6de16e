#pragma once
// The JSON texts of IPC calls as pages send them, read without recursion and without
// refusing what a page's strings may hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace harrowdeck::fw {

// How deep a call's text, or any other JSON from outside the process, may nest arrays and
// objects. Deeper texts are refused before anything reads them: writing, copying and
// destroying JSON trees recurse.
inline constexpr std::size_t kCallNestingLimit = 128;

// Whether `text` nests arrays and objects no deeper than `limit`; brackets inside strings do
// not count. One pass, no recursion; `text` need not be valid JSON.
bool json_nesting_within(std::string_view text, std::size_t limit);

// JSON from outside the process (an answer, a message, a frame): parsed when it nests no
// deeper than kCallNestingLimit; otherwise, and when it is no JSON, a discarded value.
nlohmann::json read_outside_json(std::string_view text);

// One call of the page API's transport: {"id":1,"command":"name","args":"<JSON text>","raw":false}.
struct CallText {
    std::int64_t id = 0;       // 1 to the largest int
    std::string command;       // "" when the call names none
    std::string arguments;     // JSON text; "" when the call carries none
    bool raw = false;
};

// The call in `text`, or nothing when it has no id an answer could be addressed to (not a
// call object, nested deeper than kCallNestingLimit, no id in range). A string that holds a
// lone UTF-16 surrogate (written as a \u escape, as JavaScript writes it) is read with
// U+FFFD in its place, so such a command name is read as a name no command has; the
// arguments text keeps its own escapes for the argument reader to judge.
std::optional<CallText> read_call_text(std::string_view text);

}  // namespace harrowdeck::fw
