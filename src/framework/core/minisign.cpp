/*
 * Parses minisign keys and signature files and checks them with libsodium. The readers turn text
 * into a PublicKey, which verify then holds against a signature file and the data. Each public
 * function first makes sure that libsodium is initialised, and reports any problem as a Failure
 * whose kind names the step that stopped it. In verify the order matters: shape and key id are
 * checked first, then the data signature, then the global signature, and only after that is the
 * trusted comment handed out.
 */
#include "framework/core/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace harrowdeck::fw::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;  // 64

bool sodium_ready() {
    // sodium_init returns 0 on first success, 1 when already initialised and -1 on failure. The
    // static runs it once, even with several threads, and keeps the result.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict base64 (standard alphabet, padding required); nothing when malformed.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Four characters carry three bytes; the extra 3 leave room for a last incomplete group and
    // keep the buffer non-empty for empty text.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The text's lines; a final line end is optional, CR before LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Outcome<PublicKey> read_public_key(std::string_view text) {
    if (!sodium_ready()) return Failure{FailureKind::CryptoUnavailable};
    auto lines = lines_of(text);
    std::string_view key_line;
    if (lines.size() == 1) key_line = lines[0];
    else if (lines.size() == 2 && starts_with(lines[0], kUntrusted)) key_line = lines[1];
    else return Failure{FailureKind::KeyNotMinisign};
    auto bytes = from_base64(key_line);
    // 42 bytes: the 2 letters "Ed", 8 of key id and 32 of Ed25519 key.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return Failure{FailureKind::KeyUnreadable};
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Outcome<PublicKey> read_encoded_public_key(std::string_view base64_text) {
    if (!sodium_ready()) return Failure{FailureKind::CryptoUnavailable};
    auto file = from_base64(base64_text);
    if (!file) return Failure{FailureKind::KeyUnreadable};
    return read_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Outcome<Verified> verify(const PublicKey& key, std::string_view signature_text, std::string_view data) {
    if (!sodium_ready()) return Failure{FailureKind::CryptoUnavailable};
    auto lines = lines_of(signature_text);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return Failure{FailureKind::SignatureNotMinisign};
    auto signature = from_base64(lines[1]);
    // 74 bytes: 2 for the method, 8 for the key id and 64 for the signature, which therefore
    // starts at offset 10.
    if (!signature || signature->size() != 2 + 8 + kSignatureBytes)
        return Failure{FailureKind::SignatureUnreadable};
    auto global = from_base64(lines[3]);
    if (!global || global->size() != kSignatureBytes)
        return Failure{FailureKind::GlobalSignatureUnreadable};

    const std::uint8_t* algorithm = signature->data();
    bool prehashed;
    if (algorithm[0] == 'E' && algorithm[1] == 'd') prehashed = false;
    else if (algorithm[0] == 'E' && algorithm[1] == 'D') prehashed = true;
    else return Failure{FailureKind::SignatureMethodUnknown};
    // The id is only a label that tells a wrong key from a bad signature; the proof is the
    // signature check below.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2))
        return Failure{FailureKind::SignedWithOtherKey};
    const std::uint8_t* sig = signature->data() + 10;

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int checked;
    if (prehashed) {
        // The maximum is 64 bytes, the BLAKE2b-512 length this form signs; another length would
        // give another digest.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data());
    } else {
        checked = crypto_sign_verify_detached(sig, bytes, data.size(), key.key.data());
    }
    if (checked != 0) return Failure{FailureKind::SignatureInvalid};

    std::string_view comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // "trusted comment: " prefix. The method letters and key id are not part of it.
    std::vector<unsigned char> signed_comment(sig, sig + kSignatureBytes);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) !=
        0)
        return Failure{FailureKind::TrustedCommentInvalid};
    return Verified{std::string(comment), prehashed};
}

}  // namespace harrowdeck::fw::minisign
