#pragma once
// The application core behind every handle. Private to the framework.

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "framework/core/app.h"
#include "framework/core/task_runtime.h"

namespace harrowdeck::fw {

namespace detail {

struct AppCore final : BackendEvents {
    std::unique_ptr<Backend> backend;
    std::shared_ptr<StateRegistry> registry;
    AppContext context;
    std::vector<Plugin> plugins;
    CommandHandler command_handler;
    PageLoadHandler page_load_handler;
    SetupHandler setup_handler;
    FailureWords client_words;  // set by `AppBuilder::word_failures`
    std::vector<CloseRequestHandler> close_handlers;
    TaskRuntime runtime{2};
    std::atomic<bool> loop_running{false};
    mutable std::mutex windows_mutex;
    std::vector<std::string> windows;
    std::weak_ptr<AppCore> self;

    AppHandle handle();

    Status on_loop_ready() override;
    void on_page_load(const std::string& label, PageLoadPhase phase, const std::string& url) override {
        if (phase == PageLoadPhase::Started) {
            std::lock_guard guard(pages_mutex);
            ++pages[label].load_epoch;
        }
        if (page_load_handler) page_load_handler(handle(), label, phase, url);
    }
    void on_document(const std::string& label, const std::string& document) override;
    bool on_close_requested(const std::string& label) override {
        bool refuse = false;
        for (auto& h : close_handlers) h(handle(), label, refuse);
        if (!refuse) {
            std::lock_guard guard(windows_mutex);
            std::erase(windows, label);
        }
        return refuse;
    }
    void on_invoke(Invocation invocation) override;
    void on_window_moved(const std::string& label, PhysicalPosition position) override;
    void on_window_focus(const std::string& label, bool focused) override;
    void on_exit() override;
    FailureWords failure_words() const override { return AppHandle::words_or_plain(client_words); }

    std::mutex exit_hooks_mutex;
    std::vector<std::function<void()>> exit_hooks;

    // What the framework sends into one window's page belongs to the document it was
    // admitted for. Listeners live with their document: a load that commits no new document
    // keeps them, a new document starts with none. The last event of each name emitted to the
    // window since its current load began is kept for listeners that register later.
    struct PageIpc {
        struct Listener {
            std::string event;
            std::string origin;  // the origin the listen call was admitted for
        };
        struct Kept {
            std::string payload;
            std::uint64_t load_epoch;
        };
        std::string document;  // "" until the page introduces itself
        std::uint64_t load_epoch = 0;  // counts started loads
        std::map<std::uint64_t, Listener> listeners;
        std::map<std::string, Kept> kept;
        // The current document's answered calls by (page URL, document origin, webview label,
        // command): whether the call was admitted. Emptied with each new document and when
        // it reaches kAdmittedLimit entries (a page can change its URL without end).
        std::unordered_map<std::string, bool> admitted;
    };
    static constexpr std::size_t kAdmittedLimit = 64;
    std::mutex pages_mutex;
    std::map<std::string, PageIpc> pages;
    std::set<std::string> kept_events;  // the events that carry a state; fixed before the run
    std::atomic<std::uint64_t> next_listener_id{1};

    // Whether the call comes from the current document of its window and the access check
    // admits it for the page's URL. The check's answer depends only on the URL, the labels and
    // the command (the check never changes), so it is asked once per document and key.
    bool admits_call(const Invocation& call);
    // Registers a listener of the current document; nothing when `document` is not current.
    std::optional<std::uint64_t> add_listener(const std::string& label, const std::string& document,
                                              const std::string& event, const std::string& origin);
    void remove_listener(const std::string& label, const std::string& document, std::uint64_t id);
    // Hands the kept event of that name, if any, to one new listener.
    Status replay_kept(const std::string& label, const std::string& event, std::uint64_t listener);
    // Sends an event to the window's page (event-loop thread). The application's own state
    // events are kept for later listeners; notices of the window system and events that
    // pages send each other are not.
    enum class Keep { Latest, No };
    Status deliver(const std::string& label, const std::string& event, const std::string& payload, Keep keep);
    // An event that is not kept, to one window or (empty label) to every window. Any thread.
    Status emit_unkept(const std::string& label, const std::string& event, const nlohmann::json& payload);
    // Whether the current document of the window listens to `event`.
    bool page_listens(const std::string& label, const std::string& event);

    // The framework facilities' own state by type (apart from the application's).
    StateRegistry facility_state;
    // Run on the event-loop thread once the setup step has succeeded.
    std::vector<std::function<void()>> ready_hooks;
    // Set by a plugin that ends the start while the application is built (a second start).
    std::optional<int> build_exit_code;
    // The profile's directories, checked before the plugins run.
    ProfileDirectories profile;

    bool has_window(std::string_view label) const {
        std::lock_guard guard(windows_mutex);
        for (const auto& w : windows)
            if (w == label) return true;
        return false;
    }

    // Runs `fn` on the event-loop thread and hands back its result.
    template <class R>
    R on_loop(const std::function<R()>& fn) {
        if (backend->on_loop_thread()) return fn();
        if (!loop_running.load()) {
            constexpr const char* kNotRunning = "the event loop is not running";
            if constexpr (std::is_constructible_v<R, Failure>)
                return R(Failure{FailureKind::PlatformText, kNotRunning});
            else
                return R(make_error(kNotRunning));
        }
        std::packaged_task<R()> task(fn);
        auto future = task.get_future();
        backend->post([&task] { task(); });
        return future.get();
    }
};

// What the framework's facilities reach of an application.
struct FacilityAccess {
    static AppCore& core(const AppHandle& app) { return *app.core_; }
};

}  // namespace detail

// The framework's own IPC commands ("plugin:<facility>|<command>"), already admitted.
void handle_framework_command(detail::AppCore& core, Invocation invocation);

}  // namespace harrowdeck::fw
