#pragma once
// The application: builder, handle and windows. The handle is cheap to clone and safe to
// use from any thread; window operations requested off the event-loop thread are carried
// to it and waited for.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/backend.h"
#include "framework/core/context.h"
#include "framework/core/ipc.h"
#include "framework/core/result.h"
#include "framework/core/state_registry.h"

namespace harrowdeck::fw {

namespace detail {
struct AppCore;
struct FacilityAccess;
}

// A payload that is already JSON text (e.g. a record in its exact written form).
struct JsonText {
    std::string text;
};

class AppHandle;

// The largest window extent or coordinate a window operation takes (the toolkit's own bound).
inline constexpr double kWindowExtentLimit = 16777215;
// A number of a window operation as its error text shows it ("1e+308", "-1", "nan").
std::string window_number(double value);

class Window {
public:
    const std::string& label() const { return label_; }

    Status show() const;
    Status show_inactive() const;  // maps the window without activating it
    Status hide() const;
    Status unminimize() const;
    Status set_focus() const;
    // Logical pixels; a negative, non-finite or larger size than kWindowExtentLimit is refused.
    Status set_size(LogicalSize size) const;
    Status set_position(PhysicalPosition position) const;
    Status set_resizable(bool resizable) const;
    Status start_dragging() const;
    Result<WindowGeometry> geometry() const;
    Result<bool> is_visible() const;
    Result<NativeHandle> native_handle() const;
    Result<std::string> url() const;
    Status eval(const std::string& script) const;
    Status navigate(const std::string& url, NavigationStorage storage = NavigationStorage::Kept) const;
    Status emit(const std::string& event, const nlohmann::json& payload) const;
    Status emit(const std::string& event, JsonText payload) const;

private:
    friend class AppHandle;

    Window(std::shared_ptr<detail::AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
};

class AppHandle {
public:
    // Exact, case-sensitive label; nothing before the windows exist or for an unknown label.
    std::optional<Window> window(std::string_view label) const;
    std::vector<std::string> window_labels() const;

    template <class T>
    T* try_state() const {
        return registry().try_get<T>();
    }
    template <class T>
    T& state() const {
        T* value = try_state<T>();
        if (!value) throw std::logic_error("state not managed: " + demangled_type_name(typeid(T)));
        return *value;
    }

    // To the pages of the window with that label; no window with it: nobody receives it, no error.
    Status emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const;
    Status emit_to(const std::string& label, const std::string& event, JsonText payload) const;
    // To every page; the first failure is answered after all were tried.
    Status emit_all(const std::string& event, const nlohmann::json& payload) const;
    Status emit_all(const std::string& event, JsonText payload) const;

    // Whether the page that window `label` shows now may call `command` (the access check
    // with the window's own label and its current URL, taken natively).
    bool current_page_admits(const std::string& label, std::string_view command) const;

    // Runs `task` on the asynchronous task runtime.
    void spawn(std::function<void()> task) const;
    // Runs `task` on the event-loop thread and waits for it (directly when already there).
    void run_on_loop(const std::function<void()>& task) const;
    void exit(int code) const;
    // Ends the run as `exit(0)` does and starts the program anew after the exit clean-up.
    // Any thread; ignored when an exit was already requested.
    void restart() const;
    // Opens `url` with the system's default handler (the default browser for web
    // addresses). Any thread; carried to the event loop.
    Outcome<void> open_url(const std::string& url) const;
    // The client's words for the framework's failures (`AppBuilder::word_failures`); without
    // them, a plain description of the kind. Any thread.
    FailureWords failure_words() const;
    // The platform's HTTP client, or null. Any thread.
    std::shared_ptr<HttpClient> http_client() const;
    // Runs `hook` on the event-loop thread during the exit clean-up, before the windows are
    // released: stop and join (with a bound) background threads here. Any thread; hooks run
    // in reverse order of registration, each once.
    void on_exit(std::function<void()> hook) const;
    Result<std::vector<Monitor>> monitors() const;

    const AppContext& context() const;
    const StateRegistry& registry() const;

    // `words`, or the framework's plain description of a failure when the client gave none.
    static FailureWords words_or_plain(const FailureWords& words);

private:
    friend class AppBuilder;
    friend class Window;
    friend struct detail::AppCore;
    friend struct detail::FacilityAccess;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::AppCore> core_;
};

struct Plugin {
    std::string name;
    // Runs while the application is built, before the event loop; an error stops the build.
    std::function<Status(const AppHandle&)> initialize;
    // The facility's commands "plugin:<name>|<command>", after the access check admitted
    // them; `command` is the part after "|". Called on the event-loop thread; the handler
    // answers through the invocation's responder, now or later from any thread.
    std::function<void(const AppHandle&, const std::string& command, Invocation)> commands{};
    // Scripts injected into every page after the context's global scripts.
    std::vector<std::string> page_scripts{};
    // Runs before the windowing system starts (and before every plugin's `initialize`), for
    // what needs no display: the single-instance hand-over. An error stops the build.
    std::function<Status(const AppHandle&)> before_display{};
};

using CommandHandler = std::function<void(const AppHandle&, Invocation)>;
using PageLoadHandler = std::function<void(const AppHandle&, const std::string& label, PageLoadPhase, const std::string& url)>;
using SetupHandler = std::function<Status(const AppHandle&)>;
// Sets `refuse` to keep the window open.
using CloseRequestHandler = std::function<void(const AppHandle&, const std::string& label, bool& refuse)>;

class AppBuilder {
public:
    explicit AppBuilder(std::unique_ptr<Backend> backend);
    ~AppBuilder();

    // Before start-up only. Refuses a second value of the same type, naming the type.
    template <class T>
    Status manage(std::shared_ptr<T> value) {
        return registry_->manage<T>(std::move(value));
    }
    void plugin(Plugin plugin);
    void invoke_handler(CommandHandler handler);  // replaces the previous one
    void on_page_load(PageLoadHandler handler);   // replaces the previous one
    void setup(SetupHandler handler);             // replaces the previous one
    void on_close_requested(CloseRequestHandler handler);  // adds one
    void on_exit(std::function<void()> hook);              // as AppHandle::on_exit
    void word_failures(FailureWords words);                // replaces the previous one
    // Names an event that carries a state: the last one emitted to a window since its
    // current load began is handed to a listener of that window that registers later, so a
    // page never misses the state it starts to listen to. Other events only reach the
    // listeners that exist when they are sent.
    void keep_latest(std::string event);
    // Reports a build error where it cannot be returned from `run` (the windowing system
    // ends the process from inside its start) and ends the process.
    void on_fatal_build_error(std::function<void(const std::string& error)> report);

    const StateRegistry& registry() const { return *registry_; }
    // The running (or finished) application; nothing before `run`.
    std::optional<AppHandle> handle() const;

    // Builds the application (plugins initialised) and runs its event loop. Returns the
    // exit code, or an error when building fails. Backends that end the process from inside
    // the loop do not return.
    Result<int> run(AppContext context);

private:
    std::unique_ptr<Backend> backend_;
    std::shared_ptr<StateRegistry> registry_;
    std::vector<Plugin> plugins_;
    CommandHandler command_handler_;
    PageLoadHandler page_load_handler_;
    SetupHandler setup_handler_;
    FailureWords failure_words_;
    std::vector<CloseRequestHandler> close_handlers_;
    std::vector<std::function<void()>> exit_hooks_;
    std::set<std::string> kept_events_;
    std::function<void(const std::string&)> fatal_build_error_;
    std::shared_ptr<detail::AppCore> core_;
};

}  // namespace harrowdeck::fw
