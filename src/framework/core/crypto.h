#pragma once
// The system's cryptographic primitives: a secure random source and SHA-256. libsodium on
// Linux, the system's CNG (BCrypt) on Windows. Thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace harrowdeck::fw::crypto {

// Fills `out` from the system's cryptographically secure generator. Throws
// std::runtime_error when the generator cannot be used.
void random_bytes(std::span<std::uint8_t> out);

// One uniformly distributed 32-bit word of the same generator.
std::uint32_t random_word();

// The SHA-256 digest of `data`. Throws std::runtime_error when the system cannot hash.
std::array<std::uint8_t, 32> sha256(std::string_view data);

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace harrowdeck::fw::crypto
