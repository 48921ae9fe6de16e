/*
 * Runs the desktop login from the drawn verifier to the page that redeems it. begin_desktop_login
 * stores a fresh verifier in DesktopLoginState and sends only its SHA-256 challenge to the
 * browser. handle_login_callback later finds a token among the incoming addresses, takes the
 * verifier out of that state and navigates the main window to an address carrying both. The slot
 * holds one verifier at a time, so a callback can finish only the latest login begun, and only
 * once.
 */
#include "lib/bridge/login.h"

#include "config/app_config.h"
#include "framework/core/crypto.h"
#include "framework/url/url.h"
#include "lib/bridge/bridge.h"
#include "lib/bridge/failure_texts.h"

namespace harrowdeck::bridge {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kVerifierLength = 64;
constexpr std::size_t kTokenLength = 80;

bool ascii_alphanumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string web_host() { return config::build_host_settings().web_host; }

}  // namespace

std::uint32_t secure_random_word() { return fw::crypto::random_word(); }

std::string draw_verifier(const RandomWord& random) {
    std::string verifier;
    verifier.reserve(kVerifierLength);
    while (verifier.size() < kVerifierLength) {
        // The top six bits give 0 to 63, but the alphabet has 62 characters. Dropping 62 and 63
        // keeps the characters equally likely, which a remainder would not. The word 0x04000000
        // gives index 1, "B"; a source that yields only words from 0xF8000000 up would never end
        // this loop.
        const std::uint32_t index = random() >> 26;
        if (index < kAlphabet.size()) verifier.push_back(kAlphabet[index]);
    }
    return verifier;
}

void hex_lower(std::string_view bytes, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The bytes are read as unsigned, since a negative char would give a negative index after the
    // shift. 0xA7 becomes "a7", high half first.
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
}

std::string challenge_of(std::string_view verifier) {
    auto digest = fw::crypto::sha256(verifier);
    std::string challenge;
    hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), challenge);
    fw::crypto::wipe(digest.data(), digest.size());
    return challenge;
}

std::string redirect_address(const std::string& web_host, std::string_view challenge) {
    std::string out = "https://" + web_host + "/auth/desktop/redirect?challenge=";
    out.append(challenge);
    return out;
}

std::string consume_address(const std::string& web_host, std::string_view token, std::string_view verifier) {
    std::string out = "https://" + web_host + "/auth/desktop/consume?token=";
    out.append(token).append("&verifier=").append(verifier);
    return out;
}

std::optional<std::string> callback_token(std::string_view url_text) {
    auto parsed = url::parse(url_text);
    if (!parsed || parsed->scheme() != "hollbrack") return std::nullopt;
    if (!parsed->host() || *parsed->host() != "auth") return std::nullopt;
    if (parsed->pathname() != "/callback") return std::nullopt;
    if (!parsed->query()) return std::nullopt;
    for (auto& [name, value] : url::parse_form_urlencoded(*parsed->query())) {
        if (name != "token") continue;
        // Only the first pair named token counts.
        if (value.size() != kTokenLength) return std::nullopt;
        // The token later goes into the consume address without escaping; letters and digits
        // cannot end the parameter or start another.
        for (unsigned char c : value)
            if (!ascii_alphanumeric(c)) return std::nullopt;
        return std::move(value);
    }
    return std::nullopt;
}

Status begin_desktop_login(const fw::AppHandle& app, DesktopLoginState& state, const RandomWord& random) {
    std::string verifier = draw_verifier(random);
    // The challenge has to be computed before the verifier is moved into the state below.
    const std::string redirect = redirect_address(web_host(), challenge_of(verifier));
    if (!state.verifier.replace(std::move(verifier)))
        return make_error("Desktop-Anmeldung konnte nicht vorbereitet werden.");
    // The verifier is already stored when the browser starts, so even a quick callback finds it.
    Status opened = in_client_words(app.open_url(redirect));
    if (!opened) {
        (void)state.verifier.replace(std::nullopt);
        return opened;
    }
    return {};
}

void handle_login_callback(const fw::AppHandle& app, const std::vector<std::string>& urls) {
    std::optional<std::string> token;
    for (const auto& text : urls) {
        if ((token = callback_token(text))) break;
    }
    if (!token) return;

    std::optional<std::string> verifier;
    auto* state = app.try_state<DesktopLoginState>();
    bool taken = state && state->verifier.with([&](std::optional<std::string>& slot) {
        // Moving out of an optional leaves it engaged, so the slot is also reset. Both happen
        // under the lock, and a repeated callback finds it empty.
        verifier = std::move(slot);
        slot.reset();
    });
    // No state, a poisoned lock or no pending login: the window comes forward, but nothing is
    // navigated.
    if (!taken || !verifier) {
        focus_main_window(app);
        return;
    }
    std::string consume = consume_address(web_host(), *token, *verifier);
    fw::crypto::wipe(verifier->data(), verifier->size());
    const bool readable = url::parse(consume).has_value();
    if (!readable) return;
    auto main = app.window("main");
    if (!main) return;
    // The address holds the token and the verifier: neither it nor an answer to it may reach
    // the disk cache.
    (void)main->navigate(consume, fw::NavigationStorage::Unstored);
    focus_main_window(app);
}

}  // namespace harrowdeck::bridge
