// The cryptographic primitives through the system's CNG (BCrypt): its preferred random
// generator and its SHA-256 provider.

#include "framework/core/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <string>

namespace harrowdeck::fw::crypto {
namespace {

// Throws with the status in hexadecimal, the form in which NTSTATUS codes are listed; the text
// takes ten characters and a terminator, so it fits in 16.
[[noreturn]] void fail(const char* what, NTSTATUS status) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(status));
    throw std::runtime_error(std::string(what) + " (" + code + ")");
}

// Success and informational codes are zero or positive; warnings and errors have the top bit set
// and so are negative.
bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The system call takes a 32-bit length, so a larger buffer is filled in pieces of at most
        // 1 GiB: 2.5 GiB takes three calls, the last for 0.5 GiB. An empty span makes no call.
        const ULONG chunk = out.size() - done > 0x40000000u ? 0x40000000u : ULONG(out.size() - done);
        NTSTATUS status = BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!succeeded(status)) fail("the random source could not be used", status);
        done += chunk;
    }
}

std::uint32_t random_word() {
    std::uint8_t bytes[4];
    random_bytes(bytes);
    // The first byte is the lowest: 01 02 03 04 gives 0x04030201.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!succeeded(status)) fail("SHA-256 is not available", status);
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::array<std::uint8_t, 32> digest{};
    // From here a failure is carried in status instead of thrown at once, so that the later steps
    // are skipped but both handles are still released before fail throws.
    status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    const char* input = data.data();
    std::size_t left = data.size();
    while (succeeded(status) && left > 0) {
        const ULONG chunk = left > 0x40000000u ? 0x40000000u : ULONG(left);
        status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(input)), chunk, 0);
        input += chunk;
        left -= chunk;
    }
    if (succeeded(status)) status = BCryptFinishHash(hash, digest.data(), ULONG(digest.size()), 0);
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!succeeded(status)) fail("SHA-256 could not be computed", status);
    return digest;
}

// Unlike a plain memset, this write is not removed by the optimizer when the memory is not read
// again.
void wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace harrowdeck::fw::crypto
