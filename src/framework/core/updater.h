#pragma once
// The self-updater: asks the update endpoint whether a newer version exists, downloads the
// offered package, checks its minisign signature and starts it as the installer. The answer
// format of the endpoint is described in the README.
//
// Every operation blocks (HTTP) and runs off the event-loop thread; an `Updater` may be used
// from one thread at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/core/failure.h"
#include "framework/core/http.h"
#include "framework/core/process_launch.h"
#include "framework/core/result.h"
#include "framework/core/semver.h"

namespace harrowdeck::fw {
struct AppContext;
}

namespace harrowdeck::fw::updater {

struct Settings {
    std::string endpoint;    // template: {{target}}, {{arch}} and {{current_version}} are filled
    std::string public_key;  // base64 of a minisign public-key file
    std::string install_mode = "passive";
    std::string target;  // the platform's name in the endpoint: "linux", "windows"
    std::string arch;    // "x86_64", "aarch64", "i686"
    SemVer current;
    std::string download_dir;  // a private directory for the package (made when missing)
    std::chrono::milliseconds check_limit{15000};
    std::chrono::milliseconds download_stall_limit{30000};
    std::uint64_t max_answer = 1 << 20;
    std::uint64_t max_package = std::uint64_t(256) << 20;
};

std::string platform_target();
std::string platform_arch();

// The updater settings of the configuration ("updater": endpoints, pubkey, windows.installMode)
// for this platform and version; the package goes below `cache_dir`.
Outcome<Settings> settings_from_context(const AppContext& context, const std::string& cache_dir);

// The endpoint template with its three placeholders filled.
std::string endpoint_url(const Settings& settings);

// Update traffic goes over https, or over http to a loopback host only.
bool transport_allowed(std::string_view url);

// An offered update, as the endpoint described it.
struct Offer {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;  // the text of the package's minisign signature file
    nlohmann::json raw;     // the answer object
};

// Reads the endpoint's answer: 204 means no update; 200 carries the answer object. A
// version that is not newer than `current` is no update. An answer nested deeper than
// kCallNestingLimit is not read (it is no answer object).
Outcome<std::optional<Offer>> read_answer(const HttpResponse& response, const SemVer& current);

// Checks `package` against the offer's signature and `public_key` (base64 of the key file):
// both signatures must hold and the trusted comment must name the offered version as the
// word "version:<version>".
Outcome<void> verify_package(const std::string& public_key, const Offer& offer, std::string_view package);

// Where the package of application `identifier` is written: its folder in the user's cache
// ($XDG_CACHE_HOME or ~/.cache; the local application data on Windows) + "/update"; empty
// when the system names no such folder.
std::string default_package_directory(const std::string& identifier);

// Writes the package into `directory` (created 0700 when missing; refused when it is not a
// private directory of this user) under a fixed name, created exclusively and executable
// by its owner only. Answers the file's path.
Outcome<std::string> store_package(const std::string& directory, std::string_view package);

// The installer's arguments for the configured install mode on this platform.
std::vector<std::string> installer_arguments(const std::string& install_mode);

struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t piece)> piece;
};

class Updater {
public:
    using Launcher = std::function<Outcome<void>(const LaunchRequest&)>;

    Updater(Settings settings, std::shared_ptr<HttpClient> http, Launcher launch = launch_installer);

    const Settings& settings() const { return settings_; }

    // The time limit is the configured one, or `limit` when that is shorter.
    Outcome<std::optional<Offer>> check(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Downloads the offer's package and verifies it; answers the verified bytes.
    Outcome<std::string> download(const Offer& offer, const Progress& progress = {});
    // Stores the verified package and starts it detached as the installer; its prompts
    // belong to the native window `owner_window` (0: none).
    Outcome<void> install(std::string_view verified_package, std::uintptr_t owner_window = 0);

    // Any thread: aborts the running request (the next one starts afresh).
    void cancel() { cancelled_.store(true); }

private:
    Settings settings_;
    std::shared_ptr<HttpClient> http_;
    Launcher launch_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace harrowdeck::fw::updater
