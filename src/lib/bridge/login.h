#pragma once
// The desktop login: a one-time verifier kept in memory, its SHA-256 challenge handed to
// the browser, and the callback that carries the service's token back. The verifier and
// the token are never logged, shown or stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.h"
#include "lib/bridge/login_state.h"

namespace harrowdeck::bridge {

// One 32-bit word of a cryptographically secure random source.
using RandomWord = std::function<std::uint32_t()>;

// The system's secure generator (framework/core/crypto.h).
std::uint32_t secure_random_word();

// 64 characters from A–Z, a–z, 0–9: each the top six bits of a word as an index into that
// alphabet; a word whose index is 62 or 63 is discarded and another drawn.
std::string draw_verifier(const RandomWord& random);

// Appends two lower-case hexadecimal digits per byte.
void hex_lower(std::string_view bytes, std::string& out);

// The lower-case hexadecimal SHA-256 digest of the verifier's text.
std::string challenge_of(std::string_view verifier);

// "https://<web host>/auth/desktop/redirect?challenge=<challenge>".
std::string redirect_address(const std::string& web_host, std::string_view challenge);
// "https://<web host>/auth/desktop/consume?token=<token>&verifier=<verifier>".
std::string consume_address(const std::string& web_host, std::string_view token, std::string_view verifier);

// The token of a login callback: a `hollbrack` URL with host "auth", path "/callback" and
// a first query pair named "token" whose decoded value is 80 ASCII letters or digits.
std::optional<std::string> callback_token(std::string_view url_text);

// The IPC command: a new verifier replaces any pending one, the redirect page opens in the
// default browser; a browser that cannot be started empties the slot again.
Status begin_desktop_login(const fw::AppHandle& app, DesktopLoginState& state,
                           const RandomWord& random = secure_random_word);

}  // namespace harrowdeck::bridge
