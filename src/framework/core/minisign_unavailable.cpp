// Signature verification where the build has no libsodium (the Windows client core): no
// key is read and no signature holds, so no update package is ever started.

#include "framework/core/minisign.h"

namespace harrowdeck::fw::minisign {

Outcome<PublicKey> read_public_key(std::string_view) { return Failure{FailureKind::SignatureCheckUnavailable}; }

Outcome<PublicKey> read_encoded_public_key(std::string_view) { return Failure{FailureKind::SignatureCheckUnavailable}; }

Outcome<Verified> verify(const PublicKey&, std::string_view, std::string_view) {
    return Failure{FailureKind::SignatureCheckUnavailable};
}

}  // namespace harrowdeck::fw::minisign
