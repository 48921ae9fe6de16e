/*
 * Implements the page commands of the opener, process and updater plugins, each answered through
 * the call's responder. Opener and process commands are handled on the calling thread. Updater
 * commands are checked there and then queued for one worker thread, so checks, downloads and
 * installs do not overlap. A check must come first: it stores an offer under a number, the rid,
 * which the page passes back to download or install. The plugin's closures and the queued tasks
 * share the updater state, and the exit handler cancels a running request before it waits for the
 * worker.
 */
#include "framework/core/facilities.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "framework/core/updater.h"
#include "framework/url/url.h"

namespace harrowdeck::fw {
namespace page_api {
// A const at namespace scope has internal linkage by default; extern makes these names refer to
// definitions in another source.
extern const std::string_view kOpenerBinding;
extern const std::string_view kProcessBinding;
extern const std::string_view kUpdaterBinding;
extern const std::string_view kLinkClickScript;
}  // namespace page_api

namespace {

using Json = nlohmann::json;

constexpr const char* kProgressEvent = "harrowdeck://update-progress";

// The call's JSON arguments as an object; nothing when the page sent bytes or no object.
std::optional<Json> object_arguments(const Invocation& call) {
    if (call.raw_body) return std::nullopt;
    // An empty argument text counts as {}, so a call without arguments gets as far as the caller's
    // own test for the key it needs.
    Json args = call.arguments.empty() ? Json::object() : Json::parse(call.arguments, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return std::nullopt;
    return args;
}

// Returns void so that a command handler can leave with `return unsupported(...)`. For opener and
// "reveal" the page reads "plugin:opener|reveal is not supported by this client".
void unsupported(const std::string& facility, const std::string& command, const Invocation& call) {
    call.responder.reject("plugin:" + facility + "|" + command + " is not supported by this client");
}

// --- opener --------------------------------------------------------------------------------

void opener_command(const AppHandle& app, const std::string& command, Invocation call) {
    if (command != "open_url") return unsupported("opener", command, call);
    auto args = object_arguments(call);
    if (!args || !args->contains("url") || !(*args)["url"].is_string()) {
        call.responder.reject("invalid args `url` for command `open_url`: expected a string");
        return;
    }
    // An explicit null counts as no "with" at all.
    if (args->contains("with") && !(*args)["with"].is_null()) {
        call.responder.reject("Not allowed to open with a named application");
        return;
    }
    auto parsed = url::parse((*args)["url"].get<std::string>());
    // The facility's default scope: web, mail and telephone addresses.
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https" && parsed->scheme() != "mailto" &&
                    parsed->scheme() != "tel")) {
        call.responder.reject("Not allowed to open url");
        return;
    }
    // Opens the serialization of the URL whose scheme was just checked, not the page's own
    // spelling.
    Outcome<void> opened = app.open_url(parsed->href());
    if (opened) call.responder.resolve(nullptr);
    else call.responder.reject(app.failure_words()(opened.error()));
}

// --- updater -------------------------------------------------------------------------------

// One worker thread, detached, serving the updater's requests in order.
struct Worker {
    // Guards the queue and both flags. wake tells the thread of new work; idle tells waiters that
    // the queue has run dry.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    // True while a task that has left the queue still runs. Without it an empty queue would look
    // idle in the middle of a download.
    bool busy = false;
    bool started = false;

    // `task` runs on the worker; an exception that leaves it rejects the call.
    static void post(const std::shared_ptr<Worker>& self, const Responder& responder, FailureWords words,
                     std::function<void()> task) {
        // The wrapper holds its own responder and words, because the task's copies are out of its
        // reach when an exception arrives here.
        post(self, [responder, words = std::move(words), task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& error) {
                responder.reject(words({FailureKind::UpdateFailed, error.what()}));
            } catch (...) {
                responder.reject(words({FailureKind::UpdateFailedUnexplained}));
            }
        });
    }

    static void post(const std::shared_ptr<Worker>& self, std::function<void()> task) {
        std::lock_guard guard(self->mutex);
        self->queue.push_back(std::move(task));
        if (!self->started) {
            self->started = true;
            // The thread starts with the first task and holds a reference to the worker. As run()
            // does not return, the mutex and queue stay alive for it even after the plugin is
            // gone.
            std::thread([self] { self->run(); }).detach();
        }
        self->wake.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return !queue.empty(); });
            auto task = std::move(queue.front());
            queue.pop_front();
            busy = true;
            // Tasks run unlocked, so a page's next request can be queued during a long download.
            lock.unlock();
            try {
                task();
            } catch (...) {
            }
            // Destroys the task's captures while busy is still set and the mutex is free. A waiter
            // told of idleness thus knows they are released, and their destructors do not run
            // under the lock.
            task = nullptr;
            lock.lock();
            busy = false;
            if (queue.empty()) idle.notify_all();
        }
    }

    // True once nothing is queued or running, at once if no task was ever posted; false when the
    // limit passes first.
    bool wait_idle_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return idle.wait_for(lock, limit, [&] { return queue.empty() && !busy; });
    }
};

struct UpdaterFacility {
    std::shared_ptr<Worker> worker = std::make_shared<Worker>();
    // Guards the members below it. It is separate from the worker's own mutex and is not held
    // during network requests.
    std::mutex mutex;
    std::shared_ptr<updater::Updater> instance;
    // Numbers are not reused, so a rid from an earlier check cannot name a newer offer.
    std::uint64_t next_rid = 1;
    std::map<std::uint64_t, updater::Offer> offers;
    // The verified package of the last download, by its offer.
    std::optional<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> downloaded;
};

// Creates the updater at the first updater command, under the lock so that two threads cannot
// build two. When the settings fail, instance stays null and the next command tries again.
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

Json offer_json(std::uint64_t rid, const updater::Offer& offer) {
    return Json{{"rid", rid},
                {"currentVersion", offer.current_version},
                {"version", offer.version},
                {"date", offer.date ? Json(*offer.date) : Json(nullptr)},
                {"body", offer.notes ? Json(*offer.notes) : Json(nullptr)},
                {"rawJson", offer.raw}};
}

std::optional<std::uint64_t> rid_argument(const Invocation& call) {
    auto args = object_arguments(call);
    // The parser marks non-negative whole numbers as unsigned: 3 passes, -3 and 3.0 do not.
    if (!args || !args->contains("rid") || !(*args)["rid"].is_number_unsigned()) return std::nullopt;
    return (*args)["rid"].get<std::uint64_t>();
}

// The time limit a page may pass: a positive number of milliseconds.
std::optional<std::chrono::milliseconds> timeout_argument(const Invocation& call) {
    auto args = object_arguments(call);
    if (!args || !args->contains("timeout") || !(*args)["timeout"].is_number()) return std::nullopt;
    double ms = (*args)["timeout"].get<double>();
    // The upper bound keeps the cast in range. 1500.9 becomes 1500 ms; 0.5 and 2e9 give nothing,
    // and the check then runs as if no timeout had been passed.
    if (!(ms >= 1) || ms > 1e9) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

// The result of the send is discarded, so a reported failure does not stop the download.
void send_progress(const AppHandle& app, const std::string& label, const Json& payload) {
    (void)app.emit_to(label, kProgressEvent, payload);
}

void updater_command(const std::shared_ptr<UpdaterFacility>& facility, const AppHandle& app,
                     const std::string& command, Invocation call) {
    // download_and_install sets both flags, so the one task below serves all three commands by
    // running the download part, the install part or both.
    const bool download = command == "download" || command == "download_and_install";
    const bool install = command == "install" || command == "download_and_install";
    if (command != "check" && !download && !install) return unsupported("updater", command, call);
    const FailureWords words = app.failure_words();
    auto instance = updater_of(*facility, app);
    if (!instance) {
        call.responder.reject(words(instance.error()));
        return;
    }

    if (command == "check") {
        auto limit = timeout_argument(call);
        // Copied before the task takes the call by move; the worker's wrapper needs it to report
        // an exception.
        auto responder = call.responder;
        auto task = [facility, updater = *instance, limit, words, call = std::move(call)] {
            auto found = updater->check(limit);
            if (!found) return call.responder.reject(words(found.error()));
            if (!*found) return call.responder.resolve(nullptr);
            // Locked only after the request has returned. Held during it, the lock would keep the
            // exit handler from reaching the updater to cancel.
            std::lock_guard guard(facility->mutex);
            std::uint64_t rid = facility->next_rid++;
            // Only the latest offer stays downloadable.
            facility->offers.clear();
            facility->offers.emplace(rid, **found);
            call.responder.resolve(offer_json(rid, **found));
        };
        Worker::post(facility->worker, responder, words, std::move(task));
        return;
    }

    auto rid = rid_argument(call);
    if (!rid) {
        call.responder.reject("invalid args `rid` for command `" + command + "`: expected an unsigned integer");
        return;
    }
    auto responder = call.responder;
    // The handle sits in an optional so that the task can drop it before it answers. After fail()
    // it is empty, so the task must return at once and send no more progress.
    Worker::post(facility->worker, responder, words,
                 [facility, updater = *instance, handle = std::optional<AppHandle>(app), rid = *rid, download, install,
                  words, call = std::move(call)]() mutable {
        auto fail = [&](const Failure& failure) {
            handle.reset();
            call.responder.reject(words(failure));
        };
        std::optional<updater::Offer> offer;
        std::shared_ptr<const std::string> package;
        {
            // Copies what the task needs and lets go of the lock before the long work. The package
            // is shared, so its bytes are not copied.
            std::lock_guard guard(facility->mutex);
            if (auto it = facility->offers.find(rid); it != facility->offers.end()) offer = it->second;
            if (facility->downloaded && facility->downloaded->first == rid) package = facility->downloaded->second;
        }
        // After a second check has handed out rid 2, a download of rid 1 ends here.
        if (!offer) return fail({FailureKind::OfferGone});
        const std::string label = call.window_label;
        if (download) {
            updater::Progress progress;
            progress.started = [&](std::optional<std::uint64_t> length) {
                Json data = Json::object();
                // When the length is unknown the key is left out, and the page receives an empty
                // data object.
                if (length) data["contentLength"] = *length;
                send_progress(*handle, label, Json{{"event", "Started"}, {"data", data}});
            };
            progress.piece = [&](std::uint64_t piece) {
                send_progress(*handle, label, Json{{"event", "Progress"}, {"data", {{"chunkLength", piece}}}});
            };
            auto bytes = updater->download(*offer, progress);
            if (!bytes) return fail(bytes.error());
            package = std::make_shared<const std::string>(std::move(*bytes));
            // Replaces the package of an earlier download, so one is kept at a time. The later
            // install command finds it by its rid.
            std::lock_guard guard(facility->mutex);
            facility->downloaded.emplace(rid, package);
        }
        // Only a plain install can fail here, when this rid has not been downloaded; a download
        // has just set the package.
        if (!package) return fail({FailureKind::PackageNotLoaded});
        if (install) {
            if (auto started = updater->install(*package); !started) return fail(started.error());
        }
        // For download_and_install this comes after the installer has started, so a failed start
        // rejects the call without a Finished event.
        if (download) send_progress(*handle, label, Json{{"event", "Finished"}});
        // The installer runs: this client ends, so the installer can replace it.
        if (install) handle->exit(0);
        handle.reset();
        call.responder.resolve(nullptr);
    });
}

std::string link_click_script(const std::string& command) {
    std::string script(page_api::kLinkClickScript);
    const std::string placeholder = "__COMMAND__";
    // dump() yields a quoted and escaped string literal, so quotes in the command stay inside it.
    // The script must contain the placeholder: otherwise find gives npos and replace throws
    // std::out_of_range.
    script.replace(script.find(placeholder), placeholder.size(), Json(command).dump());
    return script;
}

}  // namespace

Plugin opener_plugin(OpenerSettings settings) {
    Plugin plugin;
    plugin.name = "opener";
    plugin.commands = opener_command;
    if (settings.link_click_command) plugin.page_scripts.push_back(link_click_script(*settings.link_click_command));
    return plugin;
}

Plugin process_plugin() {
    Plugin plugin;
    plugin.name = "process";
    plugin.commands = [](const AppHandle& app, const std::string& command, Invocation call) {
        if (command != "restart") return unsupported("process", command, call);
        // Answered first, because the page may no longer be there once the restart has begun.
        call.responder.resolve(nullptr);
        app.restart();
    };
    return plugin;
}

Plugin updater_plugin() {
    // One state for this plugin, shared by the exit handler, the command handler and the queued
    // tasks; the last of them to go frees it.
    auto facility = std::make_shared<UpdaterFacility>();
    Plugin plugin;
    plugin.name = "updater";
    plugin.initialize = [facility](const AppHandle& app) {
        // At exit: abort a running request and give the worker a moment to answer.
        app.on_exit([facility] {
            // Only the pointer is taken under the lock. A running task may need the mutex to
            // finish, so holding it through the wait could use up the three seconds. The pointer
            // is null when no updater was created, and there is nothing to cancel.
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

std::vector<std::string> facility_page_bindings() {
    return {std::string(page_api::kOpenerBinding), std::string(page_api::kProcessBinding),
            std::string(page_api::kUpdaterBinding)};
}

}  // namespace harrowdeck::fw
