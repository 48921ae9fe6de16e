#pragma once
// Verification of minisign signatures (Ed25519): the signature over the data, in its
// legacy form ("Ed", over the data itself) or prehashed form ("ED", over the BLAKE2b-512
// digest of the data), and the global signature over the signature and its trusted
// comment. Thread-safe.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/failure.h"

namespace harrowdeck::fw::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A public-key file's text: an "untrusted comment:" line, then the base64 key line. A
// bare key line is read too.
Outcome<PublicKey> read_public_key(std::string_view text);

// The same text, base64 encoded as a whole (the form the build setting holds).
Outcome<PublicKey> read_encoded_public_key(std::string_view base64_text);

struct Verified {
    std::string trusted_comment;  // the text after "trusted comment: "
    bool prehashed = false;
};

// Checks a signature file's text (four lines: untrusted comment, signature, trusted
// comment, global signature) for `data` against `key`. Answers the trusted comment once
// both signatures hold; otherwise why not.
Outcome<Verified> verify(const PublicKey& key, std::string_view signature_text, std::string_view data);

}  // namespace harrowdeck::fw::minisign
