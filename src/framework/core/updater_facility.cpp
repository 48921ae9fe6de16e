// The updater facility (facilities.h): the page's commands over the self-updater
// (updater.h), served one after another on a worker thread of its own.

#include "framework/core/facilities.h"

#include <chrono>
#include <map>
#include <mutex>

#include "framework/core/facility_calls.h"
#include "framework/core/serial_worker.h"
#include "framework/core/updater.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {
namespace {

using Json = nlohmann::json;

constexpr const char* kProgressEvent = "harrowdeck://update-progress";

struct UpdaterFacility {
    std::shared_ptr<SerialWorker> worker = std::make_shared<SerialWorker>();
    std::mutex mutex;
    std::shared_ptr<updater::Updater> instance;
    std::uint64_t next_rid = 1;
    std::map<std::uint64_t, updater::Offer> offers;
    // The verified package of the last download, by its offer.
    std::optional<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> downloaded;
};

// What a download or install call asks for.
struct PackageSteps {
    bool download = false;
    bool install = false;
};

// The updater, made from the configuration at the first call.
Outcome<std::shared_ptr<updater::Updater>> updater_of(UpdaterFacility& facility, const AppHandle& app) {
    std::lock_guard guard(facility.mutex);
    if (!facility.instance) {
        auto settings = updater::settings_from_context(
            app.context(), updater::default_package_directory(app.context().config.identifier));
        if (!settings) return settings.error();
        facility.instance = std::make_shared<updater::Updater>(std::move(*settings), app.http_client());
    }
    return facility.instance;
}

// Runs `task` on the facility's worker; an exception that leaves it rejects the call.
void post_call(UpdaterFacility& facility, const Responder& responder, FailureWords words, std::function<void()> task) {
    SerialWorker::post(facility.worker, [responder, words = std::move(words), task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& error) {
            responder.reject(words({FailureKind::UpdateFailed, error.what()}));
        } catch (...) {
            responder.reject(words({FailureKind::UpdateFailedUnexplained}));
        }
    });
}

Json offer_json(std::uint64_t rid, const updater::Offer& offer) {
    return Json{{"rid", rid},
                {"currentVersion", offer.current_version},
                {"version", offer.version},
                {"date", offer.date ? Json(*offer.date) : Json(nullptr)},
                {"body", offer.notes ? Json(*offer.notes) : Json(nullptr)},
                {"rawJson", offer.raw}};
}

std::optional<std::uint64_t> rid_argument(const Invocation& call) {
    auto args = facility::object_arguments(call);
    if (!args || !args->contains("rid") || !(*args)["rid"].is_number_unsigned()) return std::nullopt;
    return (*args)["rid"].get<std::uint64_t>();
}

// The time limit a page may pass: a positive number of milliseconds.
std::optional<std::chrono::milliseconds> timeout_argument(const Invocation& call) {
    auto args = facility::object_arguments(call);
    if (!args || !args->contains("timeout") || !(*args)["timeout"].is_number()) return std::nullopt;
    double ms = (*args)["timeout"].get<double>();
    if (!(ms >= 1) || ms > 1e9) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

void send_progress(const AppHandle& app, const std::string& label, const Json& payload) {
    (void)app.emit_to(label, kProgressEvent, payload);
}

// check {timeout}: the latest offer, which alone stays downloadable, or null. Worker thread.
void check(const std::shared_ptr<UpdaterFacility>& facility, updater::Updater& updater,
           std::optional<std::chrono::milliseconds> limit, const FailureWords& words, const Invocation& call) {
    auto found = updater.check(limit);
    if (!found) return call.responder.reject(words(found.error()));
    if (!*found) return call.responder.resolve(nullptr);
    std::lock_guard guard(facility->mutex);
    std::uint64_t rid = facility->next_rid++;
    facility->offers.clear();
    facility->offers.emplace(rid, **found);
    call.responder.resolve(offer_json(rid, **found));
}

// The offer `rid` names, and the package downloaded for it.
std::pair<std::optional<updater::Offer>, std::shared_ptr<const std::string>> offer_and_package(
    UpdaterFacility& facility, std::uint64_t rid) {
    std::lock_guard guard(facility.mutex);
    std::optional<updater::Offer> offer;
    std::shared_ptr<const std::string> package;
    if (auto it = facility.offers.find(rid); it != facility.offers.end()) offer = it->second;
    if (facility.downloaded && facility.downloaded->first == rid) package = facility.downloaded->second;
    return {offer, package};
}

// Downloads and verifies the offer's package with progress events to window `label`; it is
// kept as the package of `rid`.
Outcome<std::shared_ptr<const std::string>> download_package(UpdaterFacility& facility, updater::Updater& updater,
                                                             const AppHandle& app, const std::string& label,
                                                             std::uint64_t rid, const updater::Offer& offer) {
    updater::Progress progress;
    progress.started = [&](std::optional<std::uint64_t> length) {
        Json data = Json::object();
        if (length) data["contentLength"] = *length;
        send_progress(app, label, Json{{"event", "Started"}, {"data", data}});
    };
    progress.piece = [&](std::uint64_t piece) {
        send_progress(app, label, Json{{"event", "Progress"}, {"data", {{"chunkLength", piece}}}});
    };
    auto bytes = updater.download(offer, progress);
    if (!bytes) return bytes.error();
    auto package = std::make_shared<const std::string>(std::move(*bytes));
    std::lock_guard guard(facility.mutex);
    facility.downloaded.emplace(rid, package);
    return package;
}

// download, install, download_and_install {rid}. Worker thread. `handle` (the caller's
// own) is let go before the call is answered; after an installer was started the
// application exits.
void load_package(UpdaterFacility& facility, updater::Updater& updater, std::optional<AppHandle>& handle,
                  std::uint64_t rid, PackageSteps steps, const FailureWords& words, const Invocation& call) {
    auto fail = [&](const Failure& failure) {
        handle.reset();
        call.responder.reject(words(failure));
    };
    auto [offer, package] = offer_and_package(facility, rid);
    if (!offer) return fail({FailureKind::OfferGone});
    const std::string label = call.window_label;
    if (steps.download) {
        auto downloaded = download_package(facility, updater, *handle, label, rid, *offer);
        if (!downloaded) return fail(downloaded.error());
        package = std::move(*downloaded);
    }
    if (!package) return fail({FailureKind::PackageNotLoaded});
    if (steps.install) {
        // The administrator prompt opens in front of the window that asked.
        std::uintptr_t owner = 0;
        if (auto window = handle->window(label))
            if (auto native = window->native_handle(); native && native->kind == NativeHandle::Kind::Win32)
                owner = native->value;
        if (auto started = updater.install(*package, owner); !started) return fail(started.error());
    }
    if (steps.download) send_progress(*handle, label, Json{{"event", "Finished"}});
    // The installer runs: this client ends, so the installer can replace it.
    if (steps.install) handle->exit(0);
    handle.reset();
    call.responder.resolve(nullptr);
}

void updater_command(const std::shared_ptr<UpdaterFacility>& facility, const AppHandle& app,
                     const std::string& command, Invocation call) {
    const PackageSteps steps{command == "download" || command == "download_and_install",
                             command == "install" || command == "download_and_install"};
    if (command != "check" && !steps.download && !steps.install)
        return facility::reject_unsupported("updater", command, call);
    const FailureWords words = app.failure_words();
    auto instance = updater_of(*facility, app);
    if (!instance) {
        call.responder.reject(words(instance.error()));
        return;
    }
    const Responder responder = call.responder;
    if (command == "check") {
        auto limit = timeout_argument(call);
        post_call(*facility, responder, words, [facility, updater = *instance, limit, words, call = std::move(call)] {
            check(facility, *updater, limit, words, call);
        });
        return;
    }
    auto rid = rid_argument(call);
    if (!rid) {
        call.responder.reject("invalid args `rid` for command `" + excerpt(command) +
                              "`: expected an unsigned integer");
        return;
    }
    post_call(*facility, responder, words,
              [facility, updater = *instance, handle = std::optional<AppHandle>(app), rid = *rid, steps, words,
               call = std::move(call)]() mutable { load_package(*facility, *updater, handle, rid, steps, words, call); });
}

}  // namespace

Plugin updater_plugin() {
    auto facility = std::make_shared<UpdaterFacility>();
    Plugin plugin;
    plugin.name = "updater";
    plugin.initialize = [facility](const AppHandle& app) {
        // At exit: abort a running request and give the worker a moment to answer.
        app.on_exit([facility] {
            std::shared_ptr<updater::Updater> instance;
            {
                std::lock_guard guard(facility->mutex);
                instance = facility->instance;
            }
            if (instance) instance->cancel();
            (void)facility->worker->wait_idle_for(std::chrono::seconds(3));
        });
        return Status{};
    };
    plugin.commands = [facility](const AppHandle& app, const std::string& command, Invocation call) {
        updater_command(facility, app, command, std::move(call));
    };
    return plugin;
}

}  // namespace harrowdeck::fw
