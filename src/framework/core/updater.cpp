/*
 * Reads the updater configuration, asks the endpoint for a newer version, downloads the offered
 * package and starts it as the installer. check() fills the endpoint template, fetches it and lets
 * read_answer() turn the response into an Offer. The Offer goes into download(), which hands back
 * bytes only after verify_package() accepted them, and those bytes go into install(). The
 * endpoint, its redirects and the package address all pass transport_allowed(). check() and
 * download() share one cancel flag, which each clears before its request.
 */
#include "framework/core/updater.h"

#include "framework/core/call_text.h"
#include "framework/core/context.h"
#include "framework/core/minisign.h"
#include "framework/url/url.h"

namespace harrowdeck::fw::updater {
namespace {

using Json = nlohmann::json;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// `host` is a serialized host: an IPv4 address is in dotted-decimal form by then.
bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

}  // namespace

std::string platform_target() {
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
}

std::string platform_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#else
    return "unknown";
#endif
}

// The endpoint is looked at before the key, so a configuration lacking both reports
// NoUpdateEndpoint. Limits that are not set here keep the defaults of Settings.
Outcome<Settings> settings_from_context(const AppContext& context, const std::string& cache_dir) {
    auto it = context.config.plugins.find("updater");
    if (it == context.config.plugins.end() || !it->second.is_object())
        return Failure{FailureKind::NoUpdateEndpoint};
    const Json& config = it->second;
    Settings s;
    const Json* endpoints = config.contains("endpoints") ? &config.at("endpoints") : nullptr;
    // Only the first entry of the list is used; later ones are not tried when it fails.
    if (!endpoints || !endpoints->is_array() || endpoints->empty() || !endpoints->front().is_string())
        return Failure{FailureKind::NoUpdateEndpoint};
    s.endpoint = endpoints->front().get<std::string>();
    if (!config.contains("pubkey") || !config.at("pubkey").is_string())
        return Failure{FailureKind::NoUpdateKey};
    s.public_key = config.at("pubkey").get<std::string>();
    // A missing or non-string mode is no failure: the default "passive" stays.
    if (config.contains("windows") && config.at("windows").is_object() && config.at("windows").contains("installMode") &&
        config.at("windows").at("installMode").is_string())
        s.install_mode = config.at("windows").at("installMode").get<std::string>();
    s.target = platform_target();
    s.arch = platform_arch();
    s.current = context.package.version;
    s.download_dir = cache_dir;
    return s;
}

// With linux, x86_64 and 1.2.0 a template ending in "/{{target}}/{{arch}}/{{current_version}}"
// ends in "/linux/x86_64/1.2.0". Values are inserted as they are, without URL escaping.
std::string endpoint_url(const Settings& settings) {
    std::string out = replace_all(settings.endpoint, "{{target}}", settings.target);
    out = replace_all(std::move(out), "{{arch}}", settings.arch);
    return replace_all(std::move(out), "{{current_version}}", settings.current.to_string());
}

bool transport_allowed(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed || !parsed->host() || parsed->host()->empty()) return false;
    if (parsed->scheme() == "https") return true;
    return parsed->scheme() == "http" && is_loopback_host(*parsed->host());
}

Outcome<std::optional<Offer>> read_answer(const HttpResponse& response, const SemVer& current) {
    // An empty optional is a success meaning "no update"; callers must tell it apart from a
    // Failure.
    if (response.status == 204) return std::optional<Offer>();
    if (response.status != 200)
        return Failure{FailureKind::UpdateServerStatus, std::to_string(response.status)};
    // Copying and writing the answer recurse: a deeper one is unreadable like any other.
    Json answer = read_outside_json(response.body);
    if (answer.is_discarded() || !answer.is_object())
        return Failure{FailureKind::AnswerNotJson};
    // A member of another type counts as missing: a numeric "version" ends in
    // AnswerWithoutVersion.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = answer.find(key);
        if (it == answer.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version_text = text("version");
    if (!version_text) return Failure{FailureKind::AnswerWithoutVersion};
    auto version = parse_semver(*version_text);
    if (!version) return Failure{FailureKind::AnswerWithInvalidVersion};
    // Decided before the address and signature are read, so an answer naming the current version
    // may leave both out. Offering 1.4.0 to 1.4.0 or 1.5.0 is no update.
    if (version->compare(current) <= 0) return std::optional<Offer>();
    Offer offer;
    // The version is written back from its parsed form, and verify_package() later looks for
    // exactly this text.
    offer.version = version->to_string();
    offer.current_version = current.to_string();
    offer.notes = text("notes");
    offer.date = text("pub_date");
    auto url = text("url");
    auto signature = text("signature");
    if (!url || !transport_allowed(*url))
        return Failure{FailureKind::AnswerWithoutSafeDownload};
    if (!signature) return Failure{FailureKind::AnswerWithoutSignature};
    // Parsing cannot fail here, because transport_allowed() has just parsed the same text.
    offer.url = url::parse(*url)->href();
    offer.signature = *signature;
    // Moved last, since text() reads from `answer`.
    offer.raw = std::move(answer);
    return std::optional<Offer>(std::move(offer));
}

Outcome<void> verify_package(const std::string& public_key, const Offer& offer, std::string_view package) {
    auto key = minisign::read_encoded_public_key(public_key);
    if (!key) return key.error();
    auto verified = minisign::verify(*key, offer.signature, package);
    if (!verified) return verified.error();
    // The signature would also hold for another release signed with the same key; this word ties
    // the package to the offered version.
    const std::string expected = "version:" + offer.version;
    std::string_view comment = verified->trusted_comment;
    while (!comment.empty()) {
        std::size_t start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        std::size_t end = comment.find_first_of(" \t");
        // Whole words are compared: for 2.1.0 the comment "a version:2.1.0" matches at its second
        // word, while "version:2.1.0-beta" does not.
        if (comment.substr(0, end) == expected) return {};
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end);
    }
    return Failure{FailureKind::SignatureForOtherVersion, offer.version};
}

// On Windows an unknown mode yields no switch; elsewhere the mode has no effect.
std::vector<std::string> installer_arguments(const std::string& install_mode) {
#ifdef _WIN32
    if (install_mode == "passive") return {"/PASSIVE"};
    if (install_mode == "quiet") return {"/QUIET"};
    return {};
#else
    (void)install_mode;
    return {};
#endif
}

Updater::Updater(Settings settings, std::shared_ptr<HttpClient> http, Launcher launch)
    : settings_(std::move(settings)), http_(std::move(http)), launch_(std::move(launch)) {}

Outcome<std::optional<Offer>> Updater::check(std::optional<std::chrono::milliseconds> limit) {
    if (!http_) return Failure{FailureKind::NoHttpForCheck};
    // A cancel() counts from here on; one left over from an earlier request must not abort this
    // one.
    cancelled_.store(false);
    const std::string address = endpoint_url(settings_);
    if (!transport_allowed(address)) return Failure{FailureKind::EndpointNotSafe};
    HttpRequest request;
    request.url = address;
    request.headers = {{"Accept", "application/json"}};
    // The caller can only shorten the wait: with 15000 configured, 5000 gives 5000 and 60000 gives
    // 15000.
    request.time_limit = limit && *limit < settings_.check_limit ? *limit : settings_.check_limit;
    request.max_body = settings_.max_answer;
    // Without this test an https endpoint could redirect to plain http on another host.
    request.allow_redirect = [](const std::string& to) { return transport_allowed(to); };
    request.cancel = &cancelled_;
    auto response = http_->get(request);
    if (!response) return response.error();
    return read_answer(*response, settings_.current);
}

Outcome<std::string> Updater::download(const Offer& offer, const Progress& progress) {
    if (!http_) return Failure{FailureKind::NoHttpForDownload};
    cancelled_.store(false);
    if (!transport_allowed(offer.url)) return Failure{FailureKind::DownloadAddressNotSafe};
    HttpRequest request;
    request.url = offer.url;
    request.headers = {{"Accept", "application/octet-stream"}};
    // Unlike check(), no time_limit is set here, only the stall limit.
    request.stall_limit = settings_.download_stall_limit;
    request.max_body = settings_.max_package;
    request.allow_redirect = [](const std::string& to) { return transport_allowed(to); };
    request.on_headers = progress.started;
    request.on_piece = progress.piece;
    request.cancel = &cancelled_;
    auto response = http_->get(request);
    if (!response) return response.error();
    if (response->status != 200) return Failure{FailureKind::DownloadStatus, std::to_string(response->status)};
    // Compared only when the server stated a length.
    if (response->content_length && *response->content_length != response->body.size())
        return Failure{FailureKind::PackageIncomplete};
    // Must come before the return: install() does no check of its own and relies on this one.
    if (auto verified = verify_package(settings_.public_key, offer, response->body); !verified) return verified.error();
    return std::move(response->body);
}

// Expects the bytes download() returned. If storing them fails, nothing is launched.
Outcome<void> Updater::install(std::string_view verified_package, std::uintptr_t owner_window) {
    auto path = store_package(settings_.download_dir, verified_package);
    if (!path) return path.error();
    LaunchRequest request{*path, installer_arguments(settings_.install_mode),
                          {{kWaitForPidVariable, current_process_id()}}};
    request.owner_window = owner_window;
    return launch_(request);
}

}  // namespace harrowdeck::fw::updater
