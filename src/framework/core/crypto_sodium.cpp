// The cryptographic primitives through libsodium.

#include "framework/core/crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace harrowdeck::fw::crypto {
namespace {

// Starts libsodium once; threads that arrive meanwhile wait for the static's initialization.
// sodium_init returns 1 when the library already runs, so only a negative result is a failure.
// That result is kept, and later calls throw too.
void ready() {
    static const bool started = sodium_init() >= 0;
    if (!started) throw std::runtime_error("the random source could not be started");
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    ready();
    randombytes_buf(out.data(), out.size());
}

std::uint32_t random_word() {
    ready();
    return randombytes_random();
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    ready();
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return digest;
}

// Does not go through ready(), so it cannot throw.
void wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

}  // namespace harrowdeck::fw::crypto
