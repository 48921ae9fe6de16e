// The system services of the client's core on Windows, run as a Windows program under
// Wine: SHA-256 and random numbers from the system's CNG, the login verifier drawn from them,
// host names through the system's ICU (refused where the system has none), and the update
// signature check that this build leaves out.

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>

#include "framework/core/crypto.h"
#include "framework/core/minisign.h"
#include "framework/url/url.h"
#include "framework/url/url_pattern.h"
#include "lib/bridge/failure_texts.h"
#include "lib/bridge/login.h"
#include "tests/win32/check.h"

namespace {

using namespace harrowdeck;
using namespace harrowdeck::win32_test;

std::string hex_lower(const std::array<std::uint8_t, 32>& digest) {
    std::string out;
    bridge::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), out);
    return out;
}

bool system_has_icu() {
    HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (icu) FreeLibrary(icu);
    return icu != nullptr;
}

}  // namespace

int main() {
    // SHA-256: the standard's test vectors.
    struct Vector {
        std::string input;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors)
        expect(hex_lower(fw::crypto::sha256(v.input)) == v.digest,
               "SHA-256 of " + std::to_string(v.input.size()) + " bytes");

    // Random numbers: no two draws alike, every byte value possible.
    std::set<std::uint32_t> words;
    for (int i = 0; i < 1000; ++i) words.insert(fw::crypto::random_word());
    expect(words.size() == 1000, "a thousand random words differ");
    std::array<std::uint8_t, 4096> bytes{};
    fw::crypto::random_bytes(bytes);
    std::set<std::uint8_t> values(bytes.begin(), bytes.end());
    expect(values.size() > 200, "random bytes spread over the byte values (" + std::to_string(values.size()) + ")");

    // The login verifier from the system's generator: 64 letters and digits, new each time.
    const std::string verifier = bridge::draw_verifier(bridge::secure_random_word);
    expect(verifier.size() == 64 && std::all_of(verifier.begin(), verifier.end(),
                                                 [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }),
           "a verifier is 64 letters and digits");
    expect(verifier != bridge::draw_verifier(bridge::secure_random_word), "two verifiers differ");
    expect(bridge::challenge_of("abc") == vectors[1].digest, "the challenge is the verifier's SHA-256 in lower-case hex");

    // Host names.
    auto ascii = url::parse("https://Harrowdeck.Example/desktop?x=1");
    expect(ascii && ascii->href() == "https://harrowdeck.example/desktop?x=1", "an ASCII host is parsed");
    auto callback = url::parse("HOLLBRACK://auth/callback?token=abc");
    expect(callback && callback->scheme() == "hollbrack" && callback->host() == "auth", "the login callback is parsed");
    auto unicode = url::parse("https://b\xC3\xBC" "cher.example/");
    if (system_has_icu())
        expect(unicode && unicode->host() == "xn--bcher-kva.example", "a Unicode host goes through the system's ICU");
    else
        expect(!unicode, "without the system's ICU a Unicode host is refused, never mangled");
    auto pattern = url::UrlPattern::compile("https://:host.example/:path*");
    expect(pattern.ok(), "a URL pattern with named groups compiles");

    // The update signature check is not part of this build: nothing verifies, so nothing runs.
    auto key = fw::minisign::read_encoded_public_key("dW50cnVzdGVk");
    const std::string missing = key ? std::string("a key") : bridge::failure_text(key.error());
    expect(!key && missing == "Update-Signaturen können in dieser Ausgabe des Clients nicht geprüft werden.",
           "the signature check says it is missing: " + missing);
    return summary();
}
