// Signature verification where the build has no libsodium (the Windows client core): no
// key is read and no signature holds, so no update package is ever started.

#include "framework/core/minisign.h"

namespace harrowdeck::fw::minisign {
namespace {

constexpr const char* kUnavailable = "Update-Signaturen können in dieser Ausgabe des Clients nicht geprüft werden.";

}  // namespace

Result<PublicKey> read_public_key(std::string_view) { return make_error(kUnavailable); }

Result<PublicKey> read_encoded_public_key(std::string_view) { return make_error(kUnavailable); }

Result<Verified> verify(const PublicKey&, std::string_view, std::string_view) { return make_error(kUnavailable); }

}  // namespace harrowdeck::fw::minisign
