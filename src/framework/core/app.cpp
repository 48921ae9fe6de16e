/*
 * Ties windows, pages, plugins and the platform backend into one running application. AppBuilder
 * collects handlers and hooks, and `run` moves them into a shared AppCore, prepares the profile,
 * plugins and display, then enters the backend's loop. Window and AppHandle are thin fronts that
 * hold the core and pass window work to the loop through `on_loop`. Page calls come in through
 * `on_invoke` and are answered through a Responder; events go out through `deliver`. Window
 * labels, page state and exit hooks each have their own mutex, which is released before calling
 * the backend or a hook.
 */
#include "framework/core/app.h"
#include "framework/core/app_core.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "framework/core/call_text.h"
#include "framework/core/local_pages.h"
#include "framework/core/standard_error.h"
#include "framework/core/task_runtime.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {

std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    // The returned text is allocated with malloc and must be freed here. On failure it is null,
    // which `free` accepts, and the mangled name is returned instead.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    std::free(name);
    return out;
}

// Held through a shared pointer, so responders that share it also share the flag and give one
// answer between them.
struct Responder::State {
    std::atomic<bool> answered{false};
    Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

namespace {

// Text that is not UTF-8 (a page may send any bytes) is written with U+FFFD in its place:
// an answer never fails to be written.
std::string answer_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void Responder::resolve(const nlohmann::json& value) const {
    // `exchange` returns the previous value, so when several threads answer at once just one
    // reaches the sink. Later answers are dropped without an error, as is an answer on a responder
    // that has no state.
    if (state_ && !state_->answered.exchange(true)) state_->sink(true, answer_json(value));
}

void Responder::reject(const nlohmann::json& value) const {
    if (state_ && !state_->answered.exchange(true)) state_->sink(false, answer_json(value));
}

void Responder::resolve_json_text(std::string json) const {
    // The text is checked but passed on as written, not parsed and dumped again. Text that is not
    // JSON turns into a rejection, which uses up the single answer.
    if (!nlohmann::json::accept(json)) {
        reject("the reply is not JSON");
        return;
    }
    if (state_ && !state_->answered.exchange(true)) state_->sink(true, json);
}

namespace detail {

// `self` does not own the core, which would otherwise keep itself alive. It has to be set before
// this is called, as `run` does right after creating the core.
AppHandle AppCore::handle() { return AppHandle(self.lock()); }

Status AppCore::on_loop_ready() {
    // Raised before the first window is created, so the setup handler and the ready hooks below
    // already find it set; `run` clears it once the loop has returned.
    loop_running.store(true);
    for (const auto& def : context.config.windows) {
        if (!def.create) continue;
        Status created = backend->create_window(def);
        if (!created) {
            std::string text = "failed to create window `" + def.label + "`: " + created.error();
            write_standard_error_line(text);
            // The first failure ends the start with exit code 101: later windows, the setup
            // handler and the ready hooks are skipped.
            backend->request_exit(101);
            return make_error(text);
        }
        // A label is listed only once its window exists, so lookups and events do not meet a
        // window still being created. The lock covers just the insertion, because the setup
        // handler may ask for windows itself.
        std::lock_guard guard(windows_mutex);
        windows.push_back(def.label);
    }
    if (setup_handler) {
        Status setup = setup_handler(handle());
        if (!setup) {
            write_standard_error_line(setup.error());
            backend->request_exit(101);
            return setup;
        }
    }
    for (auto& hook : ready_hooks) hook();
    return {};
}

void AppCore::on_invoke(Invocation invocation) {
    // A call from a document the page has already left, or from a document whose own origin
    // is not the one the engine shows now (a navigation under way), is refused like any
    // other call that the access check does not admit.
    if (!admits_call(invocation)) {
        invocation.responder.reject(nlohmann::json(excerpt(invocation.command) + " not allowed. Command not found"));
        return;
    }
    // Nothing below reads a text nested this deep: it would recurse until the stack ends.
    if (!json_nesting_within(invocation.arguments, kCallNestingLimit)) {
        invocation.responder.reject(nlohmann::json("invalid args for command `" + excerpt(invocation.command) +
                                                   "`: arrays and objects nested deeper than " +
                                                   std::to_string(kCallNestingLimit) + " levels"));
        return;
    }
    // Matches at position 0 only: `plugin:x` goes to the framework and `my_plugin:x` to the
    // client's handler. The client's handler therefore gets no command with this prefix.
    if (invocation.command.rfind("plugin:", 0) == 0) {
        handle_framework_command(*this, std::move(invocation));
    } else if (command_handler) {
        command_handler(handle(), std::move(invocation));
    } else {
        invocation.responder.reject(nlohmann::json("command " + excerpt(invocation.command) + " not found"));
    }
}

void AppCore::on_document(const std::string& label, const std::string& document) {
    std::lock_guard guard(pages_mutex);
    PageIpc& page = pages[label];
    // A repeated report of the current document must change nothing, or listeners it has already
    // registered would be lost.
    if (page.document == document) return;
    page.document = document;
    // Listeners and remembered verdicts belong to the document that left, so neither may carry
    // over to the new one. Kept events are treated apart: with the page at epoch 4, a payload kept
    // at epoch 3 goes and one kept at epoch 4 stays for replay.
    page.listeners.clear();
    page.admitted.clear();
    // Events sent before the load of this document began were meant for an earlier one.
    std::erase_if(page.kept, [&](const auto& entry) { return entry.second.load_epoch < page.load_epoch; });
}

// Works in two locked steps with the access check between them, so that `pages_mutex` is not held
// while the rules are evaluated. The first step refuses calls from a document that is not current
// and looks for a remembered verdict; the second stores the new one. Refusals are remembered as
// well as admissions.
bool AppCore::admits_call(const Invocation& call) {
    if (!context.access) return false;
    std::string key;
    key.reserve(call.origin.url.size() + call.document_origin.size() + call.webview_label.size() + call.command.size() +
                4);
    // The key holds what the verdict depends on apart from the window label, by which the page is
    // already chosen. NUL separators keep neighbouring parts apart, so `ab` with `c` and `a` with
    // `bc` give different keys. The letter and three separators are the 4 extra bytes reserved
    // above.
    key += call.origin.local ? 'L' : 'R';
    for (const std::string* part : {&call.origin.url, &call.document_origin, &call.webview_label}) {
        key += *part;
        key += '\0';
    }
    key += call.command;
    {
        std::lock_guard guard(pages_mutex);
        auto it = pages.find(call.window_label);
        if (it == pages.end()) {
            // With no page recorded for the window, only a call that names no document goes on to
            // the access check.
            if (!call.document.empty()) return false;
        } else {
            if (it->second.document != call.document) return false;
            auto known = it->second.admitted.find(key);
            if (known != it->second.admitted.end()) return known->second;
        }
    }
    // The origins are compared first, so the access rules are not consulted for a document whose
    // own origin differs from the one the engine reports.
    const bool admitted = call.document_origin == web_origin(call.origin) &&
                          context.access->admits(call.command, call.window_label, call.webview_label, call.origin);
    std::lock_guard guard(pages_mutex);
    auto it = pages.find(call.window_label);
    // Remembered only for the document that asked, and only while it is still current.
    if (it != pages.end() && it->second.document == call.document) {
        auto& admitted_calls = it->second.admitted;
        // A full table is emptied rather than trimmed. This costs only repeated checks, since a
        // verdict can be worked out again, and it bounds what a page can make the table hold.
        if (admitted_calls.size() >= kAdmittedLimit) admitted_calls.clear();
        admitted_calls.emplace(std::move(key), admitted);
    }
    return admitted;
}

std::optional<std::uint64_t> AppCore::add_listener(const std::string& label, const std::string& document,
                                                   const std::string& event, const std::string& origin) {
    std::lock_guard guard(pages_mutex);
    PageIpc& page = pages[label];
    // A late call from a document already replaced gets no id, so it cannot add a listener to its
    // successor.
    if (page.document != document) return std::nullopt;
    // One counter serves all pages and is advanced under `pages_mutex`, so two registrations do
    // not receive the same id.
    std::uint64_t id = next_listener_id++;
    page.listeners[id] = PageIpc::Listener{event, origin};
    return id;
}

void AppCore::remove_listener(const std::string& label, const std::string& document, std::uint64_t id) {
    std::lock_guard guard(pages_mutex);
    auto it = pages.find(label);
    // The document must match here too, so a departed document cannot remove its successor's
    // listeners. An unknown id is ignored.
    if (it != pages.end() && it->second.document == document) it->second.listeners.erase(id);
}

Status AppCore::replay_kept(const std::string& label, const std::string& event, std::uint64_t listener) {
    // Looks up the payload on the loop, when delivery is due, so a newer one that arrived in the
    // meantime is the one sent.
    return on_loop<Status>([this, label, event, listener]() -> Status {
        std::optional<DeliveryAddress> to;
        std::string payload;
        {
            std::lock_guard guard(pages_mutex);
            PageIpc& page = pages[label];
            auto kept = page.kept.find(event);
            auto found = page.listeners.find(listener);
            // Nothing kept, or a listener removed before this ran, counts as success: there is
            // simply nothing to replay.
            if (kept == page.kept.end() || found == page.listeners.end()) return {};
            payload = kept->second.payload;
            // Carries the id of the one listener that asked, where `deliver` puts 0. The address
            // is copied out under the lock and used after its release.
            to = DeliveryAddress{page.document, found->second.origin, listener};
        }
        return backend->deliver_event(label, event, payload, to);
    });
}

Status AppCore::deliver(const std::string& label, const std::string& event, const std::string& payload, Keep keep) {
    std::optional<DeliveryAddress> to;
    {
        std::lock_guard guard(pages_mutex);
        PageIpc& page = pages[label];
        // Stored even when nobody listens yet, so that `replay_kept` can serve a listener that
        // registers later. A newer payload replaces the older one, and the epoch lets
        // `on_document` tell which load it belongs to.
        if (keep == Keep::Latest && kept_events.count(event)) page.kept[event] = PageIpc::Kept{payload, page.load_epoch};
        for (const auto& [id, listener] : page.listeners)
            if (listener.event == event) {
                // The first listener found for the event supplies the document and origin. Without
                // one the address stays empty, and the backend is still called.
                to = DeliveryAddress{page.document, listener.origin, 0};
                break;
            }
    }
    return backend->deliver_event(label, event, payload, to);
}

Status AppCore::emit_unkept(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    const std::string text = payload.dump();
    return on_loop<Status>([this, label, event, text]() -> Status {
        Status first;
        std::vector<std::string> labels;
        {
            std::lock_guard guard(windows_mutex);
            // An empty label selects every window. The matching labels are copied so that
            // `windows_mutex` is free again before `deliver` takes `pages_mutex` and calls the
            // backend.
            for (const auto& w : windows)
                if (label.empty() || w == label) labels.push_back(w);
        }
        for (const auto& l : labels) {
            Status s = deliver(l, event, text, Keep::No);
            // Status is true on success, so `first` changes at the first failure and keeps it. The
            // remaining windows still get the event.
            if (!s && first) first = s;
        }
        return first;
    });
}

bool AppCore::page_listens(const std::string& label, const std::string& event) {
    std::lock_guard guard(pages_mutex);
    // Uses `find` rather than `[]`, so asking about an unknown window does not create a page entry
    // for it.
    auto it = pages.find(label);
    if (it == pages.end()) return false;
    for (const auto& [id, listener] : it->second.listeners)
        if (listener.event == event) return true;
    return false;
}

void AppCore::on_window_moved(const std::string& label, PhysicalPosition position) {
    (void)emit_unkept(label, "harrowdeck://moved", nlohmann::json{{"x", position.x}, {"y", position.y}});
}

void AppCore::on_window_focus(const std::string& label, bool focused) {
    (void)emit_unkept(label, focused ? "harrowdeck://focus" : "harrowdeck://blur", nullptr);
}

void AppCore::on_exit() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard guard(exit_hooks_mutex);
        // Taking the list out under the lock lets a hook register another without a deadlock, and
        // a second call does not run the same hooks again. A hook added during this pass is not
        // run by it.
        hooks.swap(exit_hooks);
    }
    // Last registered, first run, so what was set up later is taken down before what it may build
    // on.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

}  // namespace detail

namespace {

// Runs a backend call on the loop and returns its result. The lambdas passed in copy the core
// pointer and the label, so they do not depend on the Window object they came from.
template <class R>
R window_op(const std::shared_ptr<detail::AppCore>& core, std::function<R()> fn) {
    return core->on_loop<R>(std::move(fn));
}

}  // namespace

Status Window::show() const {
    return window_op<Status>(core_, [c = core_, l = label_] { return c->backend->show(l, true); });
}
Status Window::show_inactive() const {
    return window_op<Status>(core_, [c = core_, l = label_] { return c->backend->show(l, false); });
}
Status Window::hide() const {
    return window_op<Status>(core_, [c = core_, l = label_] { return c->backend->hide(l); });
}
Status Window::unminimize() const {
    return window_op<Status>(core_, [c = core_, l = label_] { return c->backend->unminimize(l); });
}
Status Window::set_focus() const {
    return window_op<Status>(core_, [c = core_, l = label_] { return c->backend->set_focus(l); });
}
std::string window_number(double value) {
    char text[32];
    // Six significant digits at most, so 32 bytes hold any double. NaN and infinity also come out
    // as text, which matters because `set_size` refuses both and reports them.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

Status Window::set_size(LogicalSize size) const {
    auto fits = [](double extent) { return extent >= 0 && extent <= kWindowExtentLimit; };  // false for NaN
    // Refused on the calling thread, before the backend sees the size. An extent of 0 and one
    // exactly at the limit both pass.
    if (!fits(size.width) || !fits(size.height))
        return make_error("invalid window size " + window_number(size.width) + " x " + window_number(size.height));
    return window_op<Status>(core_, [c = core_, l = label_, size] { return c->backend->set_size(l, size); });
}
Status Window::set_position(PhysicalPosition position) const {
    return window_op<Status>(core_, [c = core_, l = label_, position] { return c->backend->set_position(l, position); });
}
Status Window::set_resizable(bool resizable) const {
    return window_op<Status>(core_, [c = core_, l = label_, resizable] { return c->backend->set_resizable(l, resizable); });
}
Status Window::start_dragging() const {
    return window_op<Status>(core_, [c = core_, l = label_] { return c->backend->start_dragging(l); });
}
Result<WindowGeometry> Window::geometry() const {
    return window_op<Result<WindowGeometry>>(core_, [c = core_, l = label_] { return c->backend->geometry(l); });
}
Result<bool> Window::is_visible() const {
    return window_op<Result<bool>>(core_, [c = core_, l = label_] { return c->backend->is_visible(l); });
}
Result<NativeHandle> Window::native_handle() const {
    return window_op<Result<NativeHandle>>(core_,
                                           [c = core_, l = label_] { return c->backend->native_handle(l); });
}
Result<std::string> Window::url() const {
    return window_op<Result<std::string>>(core_, [c = core_, l = label_] { return c->backend->url(l); });
}
Status Window::eval(const std::string& script) const {
    return window_op<Status>(core_, [c = core_, l = label_, script] { return c->backend->eval(l, script); });
}
Status Window::navigate(const std::string& url, NavigationStorage storage) const {
    return window_op<Status>(core_,
                             [c = core_, l = label_, url, storage] { return c->backend->navigate(l, url, storage); });
}
Status Window::emit(const std::string& event, const nlohmann::json& payload) const {
    return emit(event, JsonText{payload.dump()});
}

Status Window::emit(const std::string& event, JsonText payload) const {
    return window_op<Status>(core_, [c = core_, l = label_, event, text = std::move(payload.text)] {
        // Checked before `deliver`, so malformed text is neither kept for replay nor sent to the
        // page.
        if (!nlohmann::json::accept(text)) return Status(make_error("event payload is not JSON"));
        return c->deliver(l, event, text, detail::AppCore::Keep::Latest);
    });
}

std::optional<Window> AppHandle::window(std::string_view label) const {
    if (!core_->has_window(label)) return std::nullopt;
    return Window(core_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
    // Returns a copy made under the lock, so callers can walk the labels while windows are being
    // added.
    std::lock_guard guard(core_->windows_mutex);
    return core_->windows;
}

Status AppHandle::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const {
    return emit_to(label, event, JsonText{payload.dump()});
}

Status AppHandle::emit_to(const std::string& label, const std::string& event, JsonText payload) const {
    // An unknown window counts as success, so a caller need not check first whether the window is
    // open.
    if (!core_->has_window(label)) return {};
    return Window(core_, label).emit(event, std::move(payload));
}

Status AppHandle::emit_all(const std::string& event, const nlohmann::json& payload) const {
    return emit_all(event, JsonText{payload.dump()});
}

Status AppHandle::emit_all(const std::string& event, JsonText payload) const {
    Status first;
    for (const auto& label : window_labels()) {
        // Each window gets its own copy of the payload, since `emit` takes it by value and moves
        // it on. A failure does not stop the loop; the first one is returned.
        Status s = Window(core_, label).emit(event, payload);
        if (!s && first) first = s;
    }
    return first;
}

// Asks the access rules about the page the window shows now. It answers false when the window, the
// rules or the URL is missing. The window's label also serves as the webview label, and the
// verdicts remembered by `admits_call` are not used.
bool AppHandle::current_page_admits(const std::string& label, std::string_view command) const {
    auto window = this->window(label);
    if (!window || !core_->context.access) return false;
    auto url = window->url();
    if (!url) return false;
    return core_->context.access->admits(command, label, label, page_origin(*url));
}

void AppHandle::spawn(std::function<void()> task) const { core_->runtime.spawn(std::move(task)); }

void AppHandle::run_on_loop(const std::function<void()>& task) const {
    (void)core_->on_loop<Status>([&] {
        task();
        return Status{};
    });
}

void AppHandle::exit(int code) const { core_->backend->request_exit(code); }

void AppHandle::restart() const { core_->backend->request_restart(); }

Outcome<void> AppHandle::open_url(const std::string& url) const {
    return core_->on_loop<Outcome<void>>([c = core_, url] { return c->backend->open_url(url); });
}

FailureWords AppHandle::failure_words() const { return words_or_plain(core_->client_words); }

FailureWords AppHandle::words_or_plain(const FailureWords& words) {
    if (words) return words;
    return [](const Failure& failure) {
        // Text from the platform is passed on as it is. Other kinds show their number: kind 3 with
        // detail `disk full` gives `framework failure 3: disk full`, and without detail the colon
        // is left out.
        if (failure.kind == FailureKind::PlatformText) return failure.detail;
        std::string text = "framework failure " + std::to_string(static_cast<int>(failure.kind));
        return failure.detail.empty() ? text : text + ": " + failure.detail;
    };
}

std::shared_ptr<HttpClient> AppHandle::http_client() const { return core_->backend->http_client(); }

void AppHandle::on_exit(std::function<void()> hook) const {
    std::lock_guard guard(core_->exit_hooks_mutex);
    core_->exit_hooks.push_back(std::move(hook));
}

Result<std::vector<Monitor>> AppHandle::monitors() const {
    return core_->on_loop<Result<std::vector<Monitor>>>(
        [c = core_] { return Result<std::vector<Monitor>>(c->backend->monitors()); });
}

const AppContext& AppHandle::context() const { return core_->context; }
const StateRegistry& AppHandle::registry() const { return *core_->registry; }

AppBuilder::AppBuilder(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), registry_(std::make_shared<StateRegistry>()) {}

AppBuilder::~AppBuilder() = default;

std::optional<AppHandle> AppBuilder::handle() const {
    // Empty until `run` has brought every plugin through its start. During that time plugins use
    // the handle passed to them.
    if (!core_) return std::nullopt;
    return AppHandle(core_);
}

// These calls only store what `run` later moves into the core, so they have to come before it.
// Plugins, close handlers, exit hooks and kept events add up, while each of the other handlers
// replaces the one set before.
void AppBuilder::plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
void AppBuilder::invoke_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
void AppBuilder::on_page_load(PageLoadHandler handler) { page_load_handler_ = std::move(handler); }
void AppBuilder::setup(SetupHandler handler) { setup_handler_ = std::move(handler); }
void AppBuilder::on_close_requested(CloseRequestHandler handler) { close_handlers_.push_back(std::move(handler)); }
void AppBuilder::on_exit(std::function<void()> hook) { exit_hooks_.push_back(std::move(hook)); }
void AppBuilder::keep_latest(std::string event) { kept_events_.insert(std::move(event)); }
void AppBuilder::word_failures(FailureWords words) { failure_words_ = std::move(words); }
void AppBuilder::on_fatal_build_error(std::function<void(const std::string&)> report) {
    fatal_build_error_ = std::move(report);
}

Result<int> AppBuilder::run(AppContext context) {
    // `run` moves the backend away, so a second call stops here, even when the first ended in an
    // error.
    if (!backend_) return make_error("the application was already run");
    auto core = std::make_shared<detail::AppCore>();
    core->self = core;
    core->backend = std::move(backend_);
    core->registry = registry_;
    core->context = std::move(context);
    core->plugins = std::move(plugins_);
    core->command_handler = std::move(command_handler_);
    core->page_load_handler = std::move(page_load_handler_);
    core->setup_handler = std::move(setup_handler_);
    core->client_words = std::move(failure_words_);
    core->close_handlers = std::move(close_handlers_);
    core->exit_hooks = std::move(exit_hooks_);
    core->kept_events = std::move(kept_events_);
    // Plugin scripts go after the client's own, in plugin order. They must be in place before
    // `configure` receives the context.
    for (const auto& plugin : core->plugins)
        core->context.global_scripts.insert(core->context.global_scripts.end(), plugin.page_scripts.begin(),
                                            plugin.page_scripts.end());

    core->backend->configure(core->context, *core);
    auto profile = core->backend->prepare_profile();
    if (!profile) return make_error(profile.error());
    core->profile = std::move(*profile);
    AppHandle handle = core->handle();
    // What needs no display first: a second start hands over without one.
    for (const auto& plugin : core->plugins) {
        if (!plugin.before_display) continue;
        Status s = plugin.before_display(handle);
        if (!s) return make_error("failed to initialize plugin `" + plugin.name + "`: " + s.error());
        // A plugin that sets the exit code ends the start: the plugins after it are skipped, and
        // the display is not opened.
        if (core->build_exit_code) break;
    }
    if (!core->build_exit_code) {
        auto fatal = fatal_build_error_;
        if (Status display = core->backend->open_display(fatal); !display) return make_error(display.error());
        for (const auto& plugin : core->plugins) {
            if (!plugin.initialize) continue;
            Status s = plugin.initialize(handle);
            if (!s) return make_error("failed to initialize plugin `" + plugin.name + "`: " + s.error());
            if (core->build_exit_code) break;
        }
    }
    // From here `AppBuilder::handle` gives a handle, including to exit hooks and to code called
    // from the loop.
    core_ = core;
    if (core->build_exit_code) {
        // A plugin ended the start (a second start handed over): no loop, no window.
        core->on_exit();
        return *core->build_exit_code;
    }
    int code = core->backend->run();
    // Cleared as soon as the backend's loop returns, since no loop is left to take work.
    core->loop_running.store(false);
    return code;
}

}  // namespace harrowdeck::fw
