// The page table's decoder: Brotli.

#include <brotli/decode.h>

#include "framework/core/page_table.h"

namespace harrowdeck::fw {

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored) {
    constexpr std::size_t kBlock = 4096;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(stored.size());
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    std::uint8_t block[kBlock];
    BrotliDecoderResult result;
    do {
        std::uint8_t* next_out = block;
        std::size_t avail_out = kBlock;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(block), kBlock - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // Trailing bytes after a complete stream make the entry as corrupt as a truncated one.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

}  // namespace harrowdeck::fw
