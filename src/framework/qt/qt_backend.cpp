#include "framework/qt/qt_backend.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWebEngineProfile>

#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <unistd.h>

#include "framework/core/http_exchange.h"
#include "framework/core/process_launch.h"
#endif
#include "framework/qt/display.h"
#include "framework/qt/host_window.h"
#include "framework/qt/http_qt.h"
#include "framework/qt/local_scheme.h"
#include "framework/qt/opener_qt.h"
#include "framework/qt/process_exit.h"
#include "framework/qt/profile.h"
#include "framework/qt/qt_facilities.h"
#include "framework/qt/termination_signals.h"
#include "framework/qt/window_reports.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {
namespace {

// HTTP runs in the helper beside the program where there is one (Linux), else in this process.
std::shared_ptr<HttpClient> make_client_http() {
#ifndef _WIN32
    if (auto self = own_executable()) {
        std::string helper = *self + "-http";
        if (::access(helper.c_str(), X_OK) == 0)
            return make_helper_http_client(std::move(helper), make_qt_http_client());
    }
#endif
    return make_qt_http_client();
}

// The backend's parts, each in a file of its own: the windowing system (display.h), the
// engine's profile and scripts (profile.h, local_scheme.h), the windows (host_window.h) and
// the end of the process (process_exit.h). This class holds them and answers the hooks.
class QtBackend final : public Backend {
public:
    // Nothing here needs a display: a second start hands over before `open_display`.
    QtBackend(int& argc, char** argv) : facilities_(make_qt_facilities(argc, argv)), argc_(argc), argv_(argv) {
        // The arguments as the program got them, for a restart (Qt takes its own out).
        if (auto all = facilities_->arguments(); !all.empty()) arguments_.assign(all.begin() + 1, all.end());
        route_toolkit_messages();
        register_local_scheme();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }

    Status open_display(const std::function<void(const std::string&)>& fatal) override {
        auto application = start_windowing_system(argc_, argv_, fatal);
        if (!application) return make_error(application.error());
        app_ = std::move(*application);
        window_reports_ = watch_window_reports(*app_, [this](std::uintptr_t native) { return visibility_of(native); });
        window_icon_ = to_qicon(context_->default_window_icon);
        return {};
    }

    Result<ProfileDirectories> prepare_profile() override {
        auto directories = find_profile_directories(context_->config.identifier);
        if (directories) profile_directories_ = *directories;
        return directories;
    }

    void configure(const AppContext& context, BackendEvents& events) override {
        context_ = &context;
        events_ = &events;
        QCoreApplication::setApplicationName(QString::fromStdString(context.config.identifier));
        QCoreApplication::setApplicationVersion(QString::fromStdString(context.package.version.to_string()));
        pass_browser_arguments(context.config);
    }

    int run() override {
        route_termination_signals(*app_, [this] { request_exit(0); });
        QTimer::singleShot(0, app_.get(), [this] { start_engine(); });
        int code = app_->exec();
        if (exit_code_) code = *exit_code_;
        events_->on_exit();
        close_loop();
        release_pages();
        // Managed state is never released, so the process ends here.
        end_process(std::move(app_), code, profile_directories_.data,
                    restart_ ? std::optional(arguments_) : std::nullopt, events_->failure_words());
        return code;
    }

    void request_exit(int code) override {
        std::lock_guard guard(loop_mutex_);
        if (!loop_open_) return;
        QMetaObject::invokeMethod(
            app_.get(),
            [this, code] {
                if (!exit_code_) exit_code_ = code;
                QCoreApplication::exit(code);
            },
            Qt::QueuedConnection);
    }

    void request_restart() override {
        std::lock_guard guard(loop_mutex_);
        if (!loop_open_) return;
        QMetaObject::invokeMethod(
            app_.get(),
            [this] {
                if (exit_code_) return;
                exit_code_ = 0;
                restart_ = true;
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    }

    Outcome<void> open_url(const std::string& url) override { return open_with_default_handler(url); }

    std::shared_ptr<HttpClient> http_client() override { return http_; }

    // A task posted after the loop has ended is dropped: its waiter waits until the process ends.
    void post(std::function<void()> task) override {
        std::lock_guard guard(loop_mutex_);
        if (!loop_open_) return;
        QMetaObject::invokeMethod(app_.get(), std::move(task), Qt::QueuedConnection);
    }

    bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

    PlatformFacilities* facilities() override { return facilities_.get(); }

    Status create_window(const WindowDefinition& d) override {
        if (windows_.count(d.label)) return make_error("a window with label `" + d.label + "` already exists");
        auto* created = new HostWindow(d, *profile_, *events_, window_icon_);
        windows_[d.label] = created;
        created->open();
        return {};
    }

    // Shows and hides are taken at once and applied on the next turn of the loop (window_visibility.h).
    Status show(const std::string& label, bool activate) override {
        return with_window(label, [&](HostWindow& w) { w.visibility().request(true, activate); });
    }

    Status hide(const std::string& label) override {
        return with_window(label, [](HostWindow& w) { w.visibility().request(false, false); });
    }

    Status unminimize(const std::string& label) override {
        return with_window(label, [](HostWindow& w) { w.unminimize(); });
    }

    Status set_focus(const std::string& label) override {
        return with_window(label, [](HostWindow& w) { w.visibility().focus(); });
    }

    Status set_size(const std::string& label, LogicalSize size) override {
        return with_window(label, [&](HostWindow& w) { w.set_logical_size(size); });
    }

    Status set_position(const std::string& label, PhysicalPosition position) override {
        return with_window(label, [&](HostWindow& w) { w.set_physical_position(position); });
    }

    Status set_resizable(const std::string& label, bool resizable) override {
        return with_window(label, [&](HostWindow& w) { w.set_resizable(resizable); });
    }

    Status start_dragging(const std::string& label) override {
        auto* w = window(label);
        if (!w) return missing(label);
        return w->start_dragging();
    }

    Result<WindowGeometry> geometry(const std::string& label) override {
        auto* w = window(label);
        if (!w) return make_error(missing(label).error());
        return w->physical_geometry();
    }

    std::vector<Monitor> monitors() override { return fw::monitors(); }

    Result<bool> is_visible(const std::string& label) override {
        auto* w = window(label);
        if (!w) return make_error(missing(label).error());
        return w->visibility().requested();
    }

    Result<NativeHandle> native_handle(const std::string& label) override {
        auto* w = window(label);
        if (!w) return make_error(missing(label).error());
        return w->native_handle();
    }

    Result<std::string> url(const std::string& label) override {
        auto* w = window(label);
        if (!w) return make_error(missing(label).error());
        return w->page()->url().toString().toStdString();
    }

    Status eval(const std::string& label, const std::string& script) override {
        return with_window(label, [&](HostWindow& w) { w.page()->runJavaScript(QString::fromStdString(script)); });
    }

    Status navigate(const std::string& label, const std::string& url, NavigationStorage storage) override {
        auto* w = window(label);
        if (!w) return missing(label);
        return w->navigate(url, storage);
    }

    Status deliver_event(const std::string& label, const std::string& event, const std::string& payload,
                         const std::optional<DeliveryAddress>& to) override {
        auto* w = window(label);
        if (!w || !w->bridge()) return missing(label);
        if (to) w->bridge()->deliver(event, payload, *to);
        return {};
    }

private:
    // The loop's first turn: the profile with its scripts, then the windows and the setup
    // step. A failure of those ends the loop (the application core asks for it).
    void start_engine() {
        profile_ = make_profile(*context_, profile_directories_, app_.get());
        (void)events_->on_loop_ready();
    }

    // From here on, nothing more reaches the loop.
    void close_loop() {
        std::lock_guard guard(loop_mutex_);
        loop_open_ = false;
    }

    // The pages are released before their profile; the engine's shutdown (`end_process`)
    // then writes their storage (it reaches the disk some milliseconds after the profile is
    // gone; a busy machine takes longer).
    void release_pages() {
        for (auto& [label, w] : windows_)
            if (w) w->hide();
        for (auto& [label, w] : windows_) delete w.data();
        windows_.clear();
        delete profile_;
    }

    HostWindow* window(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.data();
    }

    template <typename Operation>
    Status with_window(const std::string& label, Operation operation) {
        auto* w = window(label);
        if (!w) return missing(label);
        operation(*w);
        return {};
    }

    WindowVisibility* visibility_of(std::uintptr_t native) {
        for (const auto& [label, w] : windows_)
            if (w && w->internalWinId() == native) return &w->visibility();
        return nullptr;
    }

    static Status missing(const std::string& label) { return make_error("window `" + excerpt(label) + "` not found"); }

    std::unique_ptr<PlatformFacilities> facilities_;  // made before the QApplication sees argv
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
    ProfileDirectories profile_directories_;
    const AppContext* context_ = nullptr;
    BackendEvents* events_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    QIcon window_icon_;
    std::map<std::string, QPointer<HostWindow>> windows_;
    std::unique_ptr<QAbstractNativeEventFilter> window_reports_;
    std::optional<int> exit_code_;
    std::mutex loop_mutex_;
    bool loop_open_ = true;
    const std::thread::id loop_thread_ = std::this_thread::get_id();
    bool restart_ = false;
    std::vector<std::string> arguments_;
    std::shared_ptr<HttpClient> http_ = make_client_http();
};

}  // namespace

std::unique_ptr<Backend> make_qt_backend(int& argc, char** argv) { return std::make_unique<QtBackend>(argc, argv); }

}  // namespace harrowdeck::fw
