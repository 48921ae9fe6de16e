/*
 * Plays the part of a window system without showing anything: windows, calls and outcomes are kept
 * in a record guarded by its mutex. Most window operations first go through check(), which logs
 * the call, applies a failure planned with fail() and looks for the window; then they lock the
 * record again and change it. run() works off the tasks queued by post(), which have a mutex of
 * their own. configure() has to come before run(), which calls the events it stored.
 */
#include "framework/headless/headless_backend.h"

#include <algorithm>
#include <cstdio>

#include "framework/core/local_pages.h"

namespace harrowdeck::fw {

HeadlessBackend::HeadlessBackend() : record_(std::make_shared<Record>()) {}

// The key is the operation and the label, as in "show main"; the label "*" covers every window.
// The failure stays in force until the same pair is given an empty text.
void HeadlessBackend::fail(const std::string& op, const std::string& label, const std::string& text) {
    std::lock_guard guard(record_->mutex);
    if (text.empty()) record_->failures.erase(op + " " + label);
    else record_->failures[op + " " + label] = text;
}

// Only pointers are kept, so both objects must outlive their use by this backend.
void HeadlessBackend::configure(const AppContext& context, BackendEvents& events) {
    std::lock_guard guard(record_->mutex);
    record_->context = &context;
    record_->events = &events;
}

Result<ProfileDirectories> HeadlessBackend::prepare_profile() {
    std::lock_guard guard(record_->mutex);
    if (record_->profile_error) return make_error(*record_->profile_error);
    return record_->profile;
}

Status HeadlessBackend::open_display(const std::function<void(const std::string&)>&) {
    std::lock_guard guard(record_->mutex);
    if (record_->display_error) return make_error(*record_->display_error);
    // Set only on success; a planned display error leaves it as it was.
    record_->display_opened = true;
    return {};
}

int HeadlessBackend::run() {
    (void)record_->events->on_loop_ready();
    while (true) {
        {
            std::lock_guard guard(record_->mutex);
            // Looked at before each task, so tasks queued behind the one that requested the exit
            // are not run.
            if (record_->exit_code) break;
        }
        std::function<void()> task;
        {
            std::lock_guard guard(queue_mutex_);
            // An empty queue ends the loop instead of waiting for more. Tasks posted by a running
            // task are still reached.
            if (queue_.empty()) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Called with neither mutex held, because a task may itself post or call window operations
        // that lock them.
        task();
    }
    bool exit_requested;
    {
        std::lock_guard guard(record_->mutex);
        exit_requested = record_->exit_code.has_value();
    }
    // Also called without the lock, so the handler can use the backend. A loop that merely ran dry
    // skips it when keep_running_when_idle_ is set.
    if (record_->events && (exit_requested || !keep_running_when_idle_)) record_->events->on_exit();
    std::lock_guard guard(record_->mutex);
    // Read afresh, as on_exit() may have requested an exit meanwhile.
    if (record_->exit_code) {
        // Exit clean-up: the windows are hidden.
        for (auto& [label, w] : record_->windows) w.visible = false;
    }
    return record_->exit_code.value_or(0);
}

void HeadlessBackend::request_exit(int code) {
    std::lock_guard guard(record_->mutex);
    // The first code wins, yet every request is logged: 3 followed by 0 makes run() return 3.
    if (!record_->exit_code) record_->exit_code = code;
    record_->log.push_back("exit " + std::to_string(code));
}

void HeadlessBackend::post(std::function<void()> task) {
    std::lock_guard guard(queue_mutex_);
    queue_.push_back(std::move(task));
}

// The lock ends with this call, so callers must take it again before touching the record.
Status HeadlessBackend::check(const std::string& op, const std::string& label, const std::string& detail) {
    std::lock_guard guard(record_->mutex);
    // Logged before any test, so refused calls appear too, for example "set_size main 800x600".
    record_->log.push_back(op + " " + label + (detail.empty() ? "" : " " + detail));
    // A failure planned for the exact label goes before one for "*", and both go before "window
    // not found".
    for (const auto& key : {op + " " + label, op + " *"}) {
        auto it = record_->failures.find(key);
        if (it != record_->failures.end()) return make_error(it->second);
    }
    // create_window is exempt because its window does not exist yet.
    if (op != "create_window" && !record_->windows.count(label)) return make_error("window not found");
    return {};
}

Status HeadlessBackend::create_window(const WindowDefinition& d) {
    if (Status s = check("create_window", d.label); !s) return s;
    std::lock_guard guard(record_->mutex);
    if (record_->windows.count(d.label)) return make_error("a window with label `" + d.label + "` already exists");
    HeadlessWindow w;
    w.definition = d;
    w.visible = d.visible;
    // A window created hidden does not get the focus, even if its definition asks for it.
    w.focused = d.visible && d.focus;
    w.maximized = d.maximized;
    w.size = {d.width, d.height};
    // A text with "://" is taken as a full address; anything else is a local page path and is
    // translated.
    w.url = d.url.find("://") != std::string::npos ? d.url : local_page_url(d.url);
    record_->windows.emplace(d.label, std::move(w));
    record_->window_order.push_back(d.label);
    return {};
}

Status HeadlessBackend::show(const std::string& label, bool activate) {
    // The two variants have separate names, so each can be logged and made to fail on its own.
    if (Status s = check(activate ? "show" : "show_inactive", label); !s) return s;
    std::lock_guard guard(record_->mutex);
    // The [] operator would add a missing window; check() has just ruled that out. The other
    // operations rely on this too.
    auto& w = record_->windows[label];
    w.visible = true;
    if (activate) {
        // Cleared everywhere first, so that one window at most holds the focus afterwards.
        for (auto& [l, other] : record_->windows) other.focused = false;
        w.focused = true;
    }
    return {};
}

Status HeadlessBackend::hide(const std::string& label) {
    if (Status s = check("hide", label); !s) return s;
    std::lock_guard guard(record_->mutex);
    auto& w = record_->windows[label];
    w.visible = false;
    // A hidden window gives up the focus, and no other window receives it.
    w.focused = false;
    return {};
}

Status HeadlessBackend::unminimize(const std::string& label) {
    if (Status s = check("unminimize", label); !s) return s;
    std::lock_guard guard(record_->mutex);
    record_->windows[label].minimized = false;
    return {};
}

Status HeadlessBackend::set_focus(const std::string& label) {
    if (Status s = check("set_focus", label); !s) return s;
    std::lock_guard guard(record_->mutex);
    for (auto& [l, other] : record_->windows) other.focused = false;
    record_->windows[label].focused = true;
    return {};
}

Status HeadlessBackend::set_size(const std::string& label, LogicalSize size) {
    char detail[64];
    // %g drops trailing zeros, so 800.0 by 600.5 is logged as "800x600.5".
    std::snprintf(detail, sizeof detail, "%gx%g", size.width, size.height);
    if (Status s = check("set_size", label, detail); !s) return s;
    std::lock_guard guard(record_->mutex);
    record_->windows[label].size = size;
    return {};
}

Status HeadlessBackend::set_position(const std::string& label, PhysicalPosition position) {
    if (Status s = check("set_position", label, std::to_string(position.x) + "," + std::to_string(position.y)); !s)
        return s;
    std::lock_guard guard(record_->mutex);
    record_->windows[label].position = position;
    return {};
}

Status HeadlessBackend::set_resizable(const std::string& label, bool resizable) {
    if (Status s = check("set_resizable", label, resizable ? "true" : "false"); !s) return s;
    std::lock_guard guard(record_->mutex);
    record_->windows[label].resizable = resizable;
    return {};
}

// Changes no window state; the log entry and a planned failure are its whole effect.
Status HeadlessBackend::start_dragging(const std::string& label) { return check("start_dragging", label); }

Result<WindowGeometry> HeadlessBackend::geometry(const std::string& label) {
    if (Status s = check("geometry", label); !s) return make_error(s.error());
    std::lock_guard guard(record_->mutex);
    const auto& w = record_->windows[label];
    // Logical sizes are taken as physical pixels one to one, with fractions cut off: 800.6 becomes
    // 800.
    PhysicalSize size{int(w.size.width), int(w.size.height)};
    return WindowGeometry{w.position, w.position, size, size, 1.0, w.visible, w.focused, w.resizable};
}

std::vector<Monitor> HeadlessBackend::monitors() {
    std::lock_guard guard(record_->mutex);
    return record_->monitors;
}

Result<bool> HeadlessBackend::is_visible(const std::string& label) {
    if (Status s = check("is_visible", label); !s) return make_error(s.error());
    std::lock_guard guard(record_->mutex);
    return record_->windows[label].visible;
}

Result<NativeHandle> HeadlessBackend::native_handle(const std::string& label) {
    if (Status s = check("native_handle", label); !s) return make_error(s.error());
    std::lock_guard guard(record_->mutex);
    auto it = std::find(record_->window_order.begin(), record_->window_order.end(), label);
    // Made up from the creation order: the first window gets 0x1000, the second 0x1001. The values
    // are distinct and never 0, but name no real X11 window.
    return NativeHandle{NativeHandle::Kind::X11, static_cast<std::uintptr_t>(0x1000 + (it - record_->window_order.begin()))};
}

Result<std::string> HeadlessBackend::url(const std::string& label) {
    if (Status s = check("url", label); !s) return make_error(s.error());
    std::lock_guard guard(record_->mutex);
    return record_->windows[label].url;
}

Status HeadlessBackend::eval(const std::string& label, const std::string& script) {
    if (Status s = check("eval", label); !s) return s;
    std::lock_guard guard(record_->mutex);
    // The script is only stored in order, not run.
    record_->windows[label].scripts.push_back(script);
    return {};
}

Status HeadlessBackend::navigate(const std::string& label, const std::string& url, NavigationStorage storage) {
    if (Status s = check("navigate", label, url); !s) return s;
    std::lock_guard guard(record_->mutex);
    // Stored as given; unlike create_window(), a local path is not translated.
    record_->windows[label].url = url;
    record_->windows[label].url_unstored = storage == NavigationStorage::Unstored;
    return {};
}

Status HeadlessBackend::deliver_event(const std::string& label, const std::string& event, const std::string& payload,
                                      const std::optional<DeliveryAddress>& to) {
    // Logged and made to fail under the name "emit", not the method's name.
    if (Status s = check("emit", label, event); !s) return s;
    std::lock_guard guard(record_->mutex);
    // The payload must be valid JSON, since parse() throws otherwise; it is kept both parsed and
    // as the original text.
    record_->emits.push_back({label, event, nlohmann::json::parse(payload), payload, to.has_value(), to});
    return {};
}

Outcome<void> HeadlessBackend::open_url(const std::string& url) {
    std::lock_guard guard(record_->mutex);
    record_->log.push_back("open_url " + url);
    // No window is involved, so check() is not used and only the "*" key applies. A refused
    // address is logged but not added to `opened`.
    if (auto it = record_->failures.find("open_url *"); it != record_->failures.end())
        return Failure{FailureKind::PlatformText, it->second};
    record_->opened.push_back(url);
    return {};
}

void HeadlessBackend::request_restart() {
    std::lock_guard guard(record_->mutex);
    record_->log.push_back("restart");
    // An exit already requested keeps its code, and the restart is then only logged.
    if (record_->exit_code) return;
    record_->exit_code = 0;
    record_->restart_requested = true;
}

std::shared_ptr<HttpClient> HeadlessBackend::http_client() {
    std::lock_guard guard(record_->mutex);
    // If this is null, Updater::check() answers NoHttpForCheck.
    return record_->http;
}

}  // namespace harrowdeck::fw
