// Fuzzes what a running client reads from a second start: the message reader, fed in two
// pieces, must end in a state and never crash; a message it accepts must encode back to a
// message it reads the same way. The same bytes as program arguments go through the
// deep-link rule and the text conversion, which must always give well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/core/deep_link.h"
#include "framework/core/single_instance.h"
#include "framework/text/utf8.h"

using namespace harrowdeck::fw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = size ? data[0] % (size + 1) : 0;

    single_instance::MessageReader reader;
    reader.feed(input.substr(0, cut));
    auto state = reader.feed(input.substr(cut));
    if (state == single_instance::MessageReader::State::Done) {
        const std::string again = single_instance::encode_message(reader.message());
        single_instance::MessageReader second;
        if (second.feed(again) != single_instance::MessageReader::State::Done ||
            second.message().arguments != reader.message().arguments ||
            second.message().working_directory != reader.message().working_directory) {
            std::fprintf(stderr, "an accepted message does not round-trip\n");
            std::abort();
        }
    }

    const std::string text = to_valid_utf8(input);
    if (to_valid_utf8(text) != text) {
        std::fprintf(stderr, "the text form is not well-formed\n");
        std::abort();
    }
    (void)deep_link::deep_link_argument({"hollbrack"}, {"/p", std::string(input)});
    return 0;
}
