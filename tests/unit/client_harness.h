#pragma once
// The whole client started on the headless backend, for the dispatcher and overlay tests:
// the real start-up, configuration and permission table, optionally without some windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/page_table.h"
#include "framework/core/local_pages.h"
#include "framework/core/record_lock.h"
#include "framework/headless/headless_backend.h"
#include "lib/overlays/overlay_records.h"
#include "lib/overlays/visibility_flags.h"
#include "lib/shell/dispatcher.h"
#include "lib/shell/startup.h"

namespace harrowdeck::testing_client {

using fw::HeadlessBackend;
using Json = nlohmann::json;

inline const std::vector<std::string> kLabels{"main",           "overlay",           "role-overlay", "route-overlay",
                                              "search-overlay", "simulator-overlay", "update"};

// Every event the overlays send; every page of the harness listens to all of them, so an
// event sent to one window and an event sent to all pages can be told apart.
inline const std::vector<std::string> kEvents{
    "tqh://radio-state",
    "tqh://role-state",
    "tqh://route-state",
    "tqh://search-state",
    "tqh://simulator-state",
    "tqh://radio-overlay-visibility",
    "tqh://role-overlay-visibility",
    "tqh://route-overlay-visibility",
    "tqh://search-overlay-visibility",
    "tqh://simulator-overlay-visibility",
    "tqh://command-search-request",
    "tqh://check-for-updates",
};

struct Answer {
    bool ok = false;
    Json value;
    std::thread::id thread;
};

struct Call {
    bool handled = false;
    std::future<Answer> answer;

    // Waits for the answer; a call that is never answered fails the test instead of hanging.
    Answer get() {
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the call was not answered";
            return {};
        }
        return answer.get();
    }
    bool answered_already() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

class Client {
public:
    // Starts the client; `without` names configured windows that are left out, `edit`
    // changes the configuration before the start.
    explicit Client(std::set<std::string> without = {}, std::function<void(fw::AppContext&)> edit = {}) {
        shell::StartupParts parts;
        parts.make_backend = [this] {
            auto backend = std::make_unique<HeadlessBackend>();
            backend_ = backend.get();
            record_ = backend->record();
            return backend;
        };
        parts.page_table = pages::compiled_page_table;
        parts.build_context = [without, edit](fw::EmbeddedPageTable table) {
            fw::AppContext context = shell::build_app_context(std::move(table));
            std::erase_if(context.config.windows, [&](const auto& d) { return without.count(d.label) > 0; });
            if (edit) edit(context);
            return context;
        };
        outcome_ = shell::run(parts);
        if (!outcome_.app) throw std::runtime_error("the client did not start");
        for (const auto& label : app().window_labels()) {
            for (const auto& event : kEvents) listen(label, event);
        }
        clear();
    }

    const fw::AppHandle& app() const { return *outcome_.app; }
    HeadlessBackend& backend() { return *backend_; }
    HeadlessBackend::Record& record() { return *record_; }

    template <class T>
    T& state() const {
        return app().state<T>();
    }
    template <class Record>
    RecordLock<Record>& lock() const {
        return app().state<RecordLock<Record>>();
    }
    template <class Record>
    Record stored() const {
        auto copy = lock<Record>().snapshot();
        if (!copy) throw std::runtime_error("record lock poisoned");
        return *copy;
    }

    // Forgets what happened so far.
    void clear() {
        std::lock_guard guard(record_->mutex);
        record_->log.clear();
        record_->emits.clear();
        for (auto& [label, w] : record_->windows) w.scripts.clear();
    }

    // The operation log without the URL queries of the access check.
    std::vector<std::string> log() const {
        std::lock_guard guard(record_->mutex);
        std::vector<std::string> out;
        for (const auto& line : record_->log)
            if (line.rfind("url ", 0) != 0) out.push_back(line);
        return out;
    }
    std::vector<fw::HeadlessEmit> emits() const {
        std::lock_guard guard(record_->mutex);
        return record_->emits;
    }
    // "label event text" of every emit.
    std::vector<std::string> emit_lines() const {
        std::vector<std::string> out;
        for (const auto& e : emits()) out.push_back(e.label + " " + e.event + " " + e.text);
        return out;
    }
    std::vector<std::string> scripts(const std::string& label) const {
        std::lock_guard guard(record_->mutex);
        return record_->windows.at(label).scripts;
    }
    fw::HeadlessWindow window(const std::string& label) const {
        std::lock_guard guard(record_->mutex);
        return record_->windows.at(label);
    }
    void set_visible(const std::string& label, bool visible) {
        std::lock_guard guard(record_->mutex);
        record_->windows.at(label).visible = visible;
    }

    // An IPC call as the framework hands it to the dispatcher, from window `main`.
    Call call(const std::string& command, const std::string& arguments, bool raw_body = false) {
        Call out;
        out.handled = shell::dispatch_command(app(), invocation("main", command, arguments, raw_body, out));
        return out;
    }

    // An IPC call delivered through the framework (access check first) from `label`.
    Call invoke(const std::string& label, const std::string& command, const std::string& arguments) {
        Call out;
        record_->events->on_invoke(invocation(label, command, arguments, false, out));
        out.handled = true;
        return out;
    }

    void page_loaded(const std::string& label) {
        record_->events->on_page_load(label, fw::PageLoadPhase::Finished, window(label).url);
    }

private:
    // A call from the page of window `label`; its answer arrives in `out`.
    fw::Invocation invocation(const std::string& label, const std::string& command, const std::string& arguments,
                              bool raw_body, Call& out) {
        auto promise = std::make_shared<std::promise<Answer>>();
        out.answer = promise->get_future();
        return fw::Invocation{command,
                              arguments,
                              raw_body,
                              label,
                              label,
                              fw::page_origin(window(label).url),
                              fw::Responder([promise](bool ok, const std::string& json) {
                                  promise->set_value({ok, Json::parse(json), std::this_thread::get_id()});
                              }),
                              "",
                              fw::web_origin(window(label).url)};
    }

    void listen(const std::string& label, const std::string& event) {
        (void)invoke(label, "plugin:event|listen", Json{{"event", event}, {"handler", 1}}.dump());
    }

    HeadlessBackend* backend_ = nullptr;
    std::shared_ptr<HeadlessBackend::Record> record_;
    shell::StartupOutcome outcome_;
};

}  // namespace harrowdeck::testing_client
