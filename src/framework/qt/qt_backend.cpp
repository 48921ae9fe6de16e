#include "framework/qt/qt_backend.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMoveEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWebChannel>
#include <QWindow>
#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#ifdef _WIN32
#include <QStandardPaths>
#endif
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineHttpRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#ifndef _WIN32
#include <QSocketNotifier>
#include <unistd.h>
#include <csignal>
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "framework/core/local_pages.h"
#include "framework/core/profile_directories.h"
#include "framework/core/process_launch.h"
#include "framework/core/standard_error.h"
#include "framework/qt/http_qt.h"
#include "framework/qt/ipc_bridge.h"
#include "framework/qt/qt_facilities.h"
#include "framework/qt/opener_qt.h"
#include "framework/qt/platform_window.h"
#include "framework/qt/window_visibility.h"
#include "framework/qt/x11_window_state.h"

namespace harrowdeck::fw {
namespace page_api {
extern const std::string_view kGlobalScript;
extern const std::string_view kChannelScript;
}
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The script world of the IPC transport; page scripts run in the main world.
constexpr quint32 kIpcWorld = QWebEngineScript::ApplicationWorld;

// How long the exit waits for the engine to shut down.
constexpr std::chrono::seconds kEngineShutdownLimit{10};

// Serves the local origin from the page table.
class LocalSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    explicit LocalSchemeHandler(const AppContext& context, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), context_(context) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const QUrl url = job->requestUrl();
        if (url.host() != QLatin1String(kLocalHost.data(), kLocalHost.size())) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto response = serve_local_page(context_.pages, context_.config.security.csp,
                                         url.path(QUrl::FullyEncoded).toStdString());
        if (!response) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray::fromStdString(response->body));
        buffer->open(QIODevice::ReadOnly);
        std::string mime = response->mime.substr(0, response->mime.find(';'));
        job->reply(QByteArray::fromStdString(mime), buffer);
    }

private:
    const AppContext& context_;
};

class HostView final : public QWebEngineView {
public:
    HostView(std::string label, BackendEvents& events, bool skip_taskbar)
        : label_(std::move(label)),
          events_(events),
          skip_taskbar_(skip_taskbar),
          visibility_(new WindowVisibility(this, skip_taskbar)) {}
    const std::string& label() const { return label_; }
    WindowVisibility& visibility() { return *visibility_; }

protected:
    void moveEvent(QMoveEvent* e) override {
        QWebEngineView::moveEvent(e);
        const qreal dpr = devicePixelRatioF();
        QPoint p = frameGeometry().topLeft();
        events_.on_window_moved(label_, PhysicalPosition{int(p.x() * dpr), int(p.y() * dpr)});
    }

    void changeEvent(QEvent* e) override {
        QWebEngineView::changeEvent(e);
        if (e->type() == QEvent::ActivationChange) events_.on_window_focus(label_, isActiveWindow());
    }

    bool event(QEvent* e) override {
        // The engine's surface can make Qt recreate the native window; the new one needs the
        // state again before it is mapped.
        if (e->type() == QEvent::WinIdChange) {
            if (skip_taskbar_ && internalWinId()) platform_window::set_skip_taskbar(internalWinId());
            visibility_->native_window_replaced();
        }
        return QWebEngineView::event(e);
    }

    void closeEvent(QCloseEvent* event) override {
        if (events_.on_close_requested(label_)) event->ignore();
        else event->accept();
    }

private:
    std::string label_;
    BackendEvents& events_;
    bool skip_taskbar_;
    WindowVisibility* visibility_;  // owned by the view
};

// Hands the X server's reports about the client's windows (mapped, unmapped, given a state
// by the window manager) to their visibility.
class MapReportFilter final : public QAbstractNativeEventFilter {
public:
    explicit MapReportFilter(const std::map<std::string, QPointer<HostView>>& views) : views_(views) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto report = x11::read_map_report(message);
        if (!report) return false;
        for (const auto& [label, view] : views_) {
            if (!view || view->internalWinId() != report->window) continue;
            if (report->kind == x11::MapReport::Kind::ManagerState) view->visibility().report_manager_state();
            else view->visibility().report_mapped(report->kind == x11::MapReport::Kind::Mapped);
            break;
        }
        return false;
    }

private:
    const std::map<std::string, QPointer<HostView>>& views_;
};

QtMessageHandler previous_message_handler = nullptr;

#ifndef _WIN32
// A termination signal (the session ends, the user presses Ctrl+C) becomes an ordinary exit
// request, so the exit clean-up writes the pages' storage before the process ends.
int signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    char byte = 1;
    [[maybe_unused]] auto written = ::write(signal_pipe[0], &byte, 1);
}
#endif

// While the application object is made, the windowing system's complaints are kept: when
// it cannot start (a platform that cannot be loaded), they are the diagnostic of the failed
// start, which `starting_fatal` reports; it does not return.
std::function<void(const std::string&)> starting_fatal;
std::vector<std::string> starting_complaints;

// A fatal error of the windowing system ends start-up like every other fatal error: its
// report on standard error, exit code 101.
void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        if (starting_fatal) {
            std::string diagnostic;
            for (const auto& complaint : starting_complaints) diagnostic += (diagnostic.empty() ? "" : "; ") + complaint;
            if (diagnostic.empty()) diagnostic = message.section(QLatin1Char('\n'), 0, 0).toStdString();
            starting_fatal("the windowing system cannot start: " + diagnostic);
        }
        write_standard_error_line(message.toStdString());
        std::_Exit(101);
    }
    if (starting_fatal && type != QtDebugMsg && context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
        starting_complaints.push_back(message.simplified().toStdString());
        return;
    }
    if (previous_message_handler) previous_message_handler(type, context, message);
}

// No window zooms its page: Ctrl with the wheel and zoom gestures never reach the engine.
class ZoomBlocker final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel)
            return static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier);
        if (event->type() == QEvent::NativeGesture)
            return static_cast<QNativeGestureEvent*>(event)->gestureType() == Qt::ZoomNativeGesture;
        return QObject::eventFilter(watched, event);
    }
};

class QtBackend final : public Backend {
public:
    // Nothing here needs a display: a second start hands over before `open_display`.
    QtBackend(int& argc, char** argv) : facilities_(make_qt_facilities(argc, argv)), argc_(argc), argv_(argv) {
        // The arguments as the program got them, for a restart (Qt takes its own out).
        if (auto all = facilities_->arguments(); !all.empty()) arguments_.assign(all.begin() + 1, all.end());
        previous_message_handler = qInstallMessageHandler(message_handler);
        QWebEngineUrlScheme scheme(QByteArray(kLocalScheme.data(), kLocalScheme.size()));
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }

    Status open_display(const std::function<void(const std::string&)>& fatal) override {
#ifndef _WIN32
        if (auto problem = x11::display_problem(argc_, argv_)) return make_error(*problem);
#endif
        // Where OpenGL is only emulated on the CPU the engine draws pages in software anyway;
        // composing the windows through the emulation as well costs about as much CPU again at
        // start and three window-sized buffers per shown window. A choice made in the
        // environment stands.
        if (!std::getenv("QT_QUICK_BACKEND") && !std::getenv("QSG_RHI_BACKEND") &&
            platform_window::opengl_is_emulated())
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        starting_fatal = fatal;
        app_ = std::make_unique<QApplication>(argc_, argv_);
        starting_fatal = nullptr;
        for (const auto& complaint : std::exchange(starting_complaints, {})) write_standard_error_line(complaint);
        app_->setQuitOnLastWindowClosed(false);
        app_->installEventFilter(new ZoomBlocker(app_.get()));
        map_reports_ = std::make_unique<MapReportFilter>(views_);
        app_->installNativeEventFilter(map_reports_.get());
        const auto& icon = context_->default_window_icon;
        if (icon.width && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
            QImage image(icon.rgba.data(), int(icon.width), int(icon.height), int(icon.width * 4),
                         QImage::Format_RGBA8888);
            window_icon_ = QIcon(QPixmap::fromImage(image.copy()));
        }
        return {};
    }

    Result<ProfileDirectories> prepare_profile() override {
#ifdef _WIN32
        auto location = [](QStandardPaths::StandardLocation where) {
            return QStandardPaths::writableLocation(where).toStdString();
        };
        Result<ProfileDirectories> directories = ProfileDirectories{
            location(QStandardPaths::AppLocalDataLocation), location(QStandardPaths::CacheLocation), {}, {}};
#else
        auto directories = prepare_profile_directories(context_->config.identifier, [](const char* name) {
            return static_cast<const char*>(std::getenv(name));
        });
#endif
        if (directories) profile_directories_ = *directories;
        return directories;
    }

    void configure(const AppContext& context, BackendEvents& events) override {
        context_ = &context;
        events_ = &events;
        QCoreApplication::setApplicationName(qs(context.config.identifier));
        QCoreApplication::setApplicationVersion(qs(context.package.version.to_string()));
        // The browser arguments are the same for every window: the engine takes them once.
        std::string flags;
        for (const auto& w : context.config.windows)
            if (w.additionalBrowserArgs) {
                flags = *w.additionalBrowserArgs;
                break;
            }
#ifndef _WIN32
        if (geteuid() == 0) flags += " --no-sandbox";  // the engine refuses to run as root with its sandbox
#endif
        // A user's own flags come first. The line is the engine's alone: programs the client
        // starts get the environment it was started with (`keep_start_environment`).
        if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); existing && *existing)
            flags = std::string(existing) + " " + flags;
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    }

    int run() override {
#ifndef _WIN32
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
            auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, app_.get());
            QObject::connect(notifier, &QSocketNotifier::activated, app_.get(), [this] {
                char byte;
                [[maybe_unused]] auto got = ::read(signal_pipe[1], &byte, 1);
                request_exit(0);
            });
            struct sigaction action {};
            action.sa_handler = on_termination_signal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
        }
#endif
        QTimer::singleShot(0, app_.get(), [this] {
            profile_ = new QWebEngineProfile(QStringLiteral("harrowdeck"), app_.get());
            profile_->setPersistentStoragePath(qs(profile_directories_.data) + QStringLiteral("/webview"));
            profile_->setCachePath(qs(profile_directories_.cache) + QStringLiteral("/webview"));
            profile_->installUrlSchemeHandler(QByteArray(kLocalScheme.data(), kLocalScheme.size()),
                                              new LocalSchemeHandler(*context_, profile_));
            // The transport's end in its own script world: the engine's channel client and ours
            // in one function scope, in top documents only.
            QFile channel_client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
            if (channel_client.open(QIODevice::ReadOnly)) {
                QWebEngineScript script;
                script.setName(QStringLiteral("harrowdeck-channel"));
                script.setSourceCode(qs("(function () {\n" + channel_client.readAll().toStdString() + "\n" +
                                        std::string(page_api::kChannelScript) + "\n})();"));
                script.setInjectionPoint(QWebEngineScript::DocumentCreation);
                script.setWorldId(kIpcWorld);
                script.setRunsOnSubFrames(false);
                profile_->scripts()->insert(script);
            }
            // The page API first, then the facilities' bindings, in the page's own world.
            std::vector<std::string> scripts{"(function () {\n" + std::string(page_api::kGlobalScript) + "\n})();"};
            scripts.insert(scripts.end(), context_->global_scripts.begin(), context_->global_scripts.end());
            scripts.push_back("(function () { if (window.__HARROWDECK__) Object.freeze(window.__HARROWDECK__); })();");
            int index = 0;
            for (const auto& source : scripts) {
                QWebEngineScript script;
                script.setName(QStringLiteral("harrowdeck-global-%1").arg(index++));
                script.setSourceCode(qs(source));
                script.setInjectionPoint(QWebEngineScript::DocumentCreation);
                script.setWorldId(QWebEngineScript::MainWorld);
                script.setRunsOnSubFrames(true);
                profile_->scripts()->insert(script);
            }
            (void)events_->on_loop_ready();
        });
        int code = app_->exec();
        if (exit_code_) code = *exit_code_;
        events_->on_exit();
        {
            // From here on, nothing more reaches the loop.
            std::lock_guard guard(loop_mutex_);
            loop_open_ = false;
        }
        // Exit clean-up: the pages are released before their profile, then the engine is shut
        // down, which waits until its storage is written (page storage reaches the disk some
        // milliseconds after the profile is gone; a busy machine takes longer). Should the
        // shutdown hang, the process still ends. Managed state is never released, so the
        // process ends here.
        for (auto& [label, view] : views_)
            if (view) view->hide();
        for (auto& [label, view] : views_) delete view.data();
        views_.clear();
        delete profile_;
        // The process ends once; a relaunch starts the new process first, which waits for
        // this one to end.
        auto finish = [this, code, words = events_->failure_words()] {
            static std::atomic<bool> finishing{false};
            if (finishing.exchange(true)) return;
            if (restart_) {
                auto request = relaunch_request(arguments_);
                auto started = request ? launch_detached(*request) : Outcome<void>(request.error());
                if (!started) write_standard_error_line(words(started.error()));
            }
            std::fflush(nullptr);
            std::_Exit(code);
        };
        std::thread([finish] {
            std::this_thread::sleep_for(kEngineShutdownLimit);
            finish();
        }).detach();
        app_.reset();
        finish();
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
        if (views_.count(d.label)) return make_error("a window with label `" + d.label + "` already exists");
        auto* view = new HostView(d.label, *events_, d.skipTaskbar);
        auto* page = new QWebEnginePage(profile_, view);
        view->setPage(page);
        auto* channel = new QWebChannel(page);
        auto* bridge = new IpcBridge(d.label, page, *events_, page);
        channel->registerObject(QStringLiteral("harrowdeck"), bridge);
        page->setWebChannel(channel, kIpcWorld);
        bridges_[d.label] = bridge;
        QWebEngineScript label_script;
        label_script.setName(QStringLiteral("harrowdeck-window-label"));
        label_script.setSourceCode(qs("Object.defineProperty(window,'__HARROWDECK_WINDOW_LABEL__',{value:" +
                                      nlohmann::json(d.label).dump(-1, ' ', true) + "});"));
        label_script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        label_script.setWorldId(QWebEngineScript::MainWorld);
        page->scripts().insert(label_script);
        page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, !d.javascriptDisabled);

        Qt::WindowFlags flags = Qt::Window;
        if (!d.decorations) flags |= Qt::FramelessWindowHint;
        if (d.alwaysOnTop) flags |= Qt::WindowStaysOnTopHint;
        if (!d.shadow) flags |= Qt::NoDropShadowWindowHint;
        if (!d.maximizable) flags |= Qt::CustomizeWindowHint;
        view->setWindowFlags(flags);
        view->setWindowTitle(qs(d.title));
        if (!window_icon_.isNull()) view->setWindowIcon(window_icon_);
        const bool external = d.url.find("://") != std::string::npos;
        // Local pages paint their own background (an opaque one where the window is opaque).
        // A hidden window with the engine's opaque default background would keep its compositor
        // making frames until it is first shown: a steady share of a core while the client idles.
        if (d.transparent || !external) {
            view->setAttribute(Qt::WA_TranslucentBackground);
            page->setBackgroundColor(Qt::transparent);
        }
        if (!d.focus) view->setAttribute(Qt::WA_ShowWithoutActivating);
        view->setMinimumSize(int(d.minWidth.value_or(0)), int(d.minHeight.value_or(0)));
        if (d.maxWidth || d.maxHeight)
            view->setMaximumSize(int(d.maxWidth.value_or(QWIDGETSIZE_MAX)), int(d.maxHeight.value_or(QWIDGETSIZE_MAX)));
        apply_size(view, d, LogicalSize{d.width, d.height});
        if (d.center) {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect area = screen->availableGeometry();
                view->move(area.center() - QPoint(int(d.width) / 2, int(d.height) / 2));
            }
        } else if (d.x && d.y) {
            view->move(int(*d.x), int(*d.y));
        }
        definitions_[d.label] = d;
        views_[d.label] = view;

        std::string label = d.label;
        QObject::connect(page, &QWebEnginePage::loadStarted, view, [this, label, page] {
            events_->on_page_load(label, PageLoadPhase::Started, page->url().toString().toStdString());
        });
        QObject::connect(page, &QWebEnginePage::loadFinished, view, [this, label, page](bool) {
            events_->on_page_load(label, PageLoadPhase::Finished, page->url().toString().toStdString());
        });
        // A hidden window gets its native window when it is first shown (or its handle is
        // asked for): one made now would set up the page's surface for nothing and delay the
        // page's load. Size and position set meanwhile apply when it is made.
        page->load(QUrl(qs(external ? d.url : local_page_url(d.url))));

        if (d.visible) {
            if (d.maximized) view->showMaximized();
            else view->show();
            view->visibility().shown_by_toolkit();
            if (d.focus) {
                view->raise();
                view->activateWindow();
            }
        }
        return {};
    }

    // Shows and hides are taken at once and applied on the next turn of the loop (window_visibility.h).
    Status show(const std::string& label, bool activate) override {
        auto* v = view(label);
        if (!v) return missing(label);
        v->visibility().request(true, activate);
        return {};
    }

    Status hide(const std::string& label) override {
        auto* v = view(label);
        if (!v) return missing(label);
        v->visibility().request(false, false);
        return {};
    }

    Status unminimize(const std::string& label) override {
        auto* v = view(label);
        if (!v) return missing(label);
        if (v->isMinimized()) v->setWindowState(v->windowState() & ~Qt::WindowMinimized);
        return {};
    }

    Status set_focus(const std::string& label) override {
        auto* v = view(label);
        if (!v) return missing(label);
        v->visibility().focus();
        return {};
    }

    Status set_size(const std::string& label, LogicalSize size) override {
        auto* v = view(label);
        if (!v) return missing(label);
        apply_size(v, definitions_[label], size);
        return {};
    }

    Result<bool> is_visible(const std::string& label) override {
        auto* v = view(label);
        if (!v) return make_error(missing(label).error());
        return v->visibility().requested();
    }

    Result<NativeHandle> native_handle(const std::string& label) override {
        auto* v = view(label);
        if (!v) return make_error(missing(label).error());
#ifdef _WIN32
        return NativeHandle{NativeHandle::Kind::Win32, static_cast<std::uintptr_t>(v->winId())};
#else
        return NativeHandle{NativeHandle::Kind::X11, static_cast<std::uintptr_t>(v->winId())};
#endif
    }

    Result<std::string> url(const std::string& label) override {
        auto* v = view(label);
        if (!v) return make_error(missing(label).error());
        return v->page()->url().toString().toStdString();
    }

    Status eval(const std::string& label, const std::string& script) override {
        auto* v = view(label);
        if (!v) return missing(label);
        v->page()->runJavaScript(qs(script));
        return {};
    }

    Status navigate(const std::string& label, const std::string& url, NavigationStorage storage) override {
        auto* v = view(label);
        if (!v) return missing(label);
        QUrl target(qs(url), QUrl::StrictMode);
        if (!target.isValid() || target.scheme().isEmpty()) return make_error("invalid URL: " + url);
        if (storage == NavigationStorage::Kept) {
            v->page()->load(target);
            return {};
        }
        // The engine's HTTP cache neither reads nor writes a request that carries If-Range
        // (nor the redirect answering it), whatever the answer's headers. Servers ignore
        // If-Range in a request without Range, so the answer is the same.
        QWebEngineHttpRequest request(target);
        request.setHeader(QByteArrayLiteral("If-Range"), QByteArrayLiteral("\"unstored\""));
        v->page()->load(request);
        return {};
    }

    Status deliver_event(const std::string& label, const std::string& event, const std::string& payload,
                         const std::optional<DeliveryAddress>& to) override {
        auto it = bridges_.find(label);
        if (it == bridges_.end() || !it->second) return missing(label);
        if (to) it->second->deliver(event, payload, *to);
        return {};
    }

    Status set_position(const std::string& label, PhysicalPosition position) override {
        auto* v = view(label);
        if (!v) return missing(label);
        const qreal dpr = v->devicePixelRatioF();
        v->move(int(position.x / dpr), int(position.y / dpr));
        return {};
    }

    Status set_resizable(const std::string& label, bool resizable) override {
        auto* v = view(label);
        if (!v) return missing(label);
        auto& d = definitions_[label];
        d.resizable = resizable;
        if (resizable) {
            v->setMinimumSize(int(d.minWidth.value_or(0)), int(d.minHeight.value_or(0)));
            v->setMaximumSize(int(d.maxWidth.value_or(QWIDGETSIZE_MAX)), int(d.maxHeight.value_or(QWIDGETSIZE_MAX)));
        } else {
            v->setFixedSize(v->size());
        }
        return {};
    }

    Status start_dragging(const std::string& label) override {
        auto* v = view(label);
        if (!v) return missing(label);
        if (!v->windowHandle() || !v->windowHandle()->startSystemMove())
            return make_error("the window system refused to start moving the window");
        return {};
    }

    Result<WindowGeometry> geometry(const std::string& label) override {
        auto* v = view(label);
        if (!v) return make_error(missing(label).error());
        const qreal dpr = v->devicePixelRatioF();
        auto pos = [dpr](QPoint p) { return PhysicalPosition{int(p.x() * dpr), int(p.y() * dpr)}; };
        auto size = [dpr](QSize s) { return PhysicalSize{int(s.width() * dpr), int(s.height() * dpr)}; };
        return WindowGeometry{pos(v->frameGeometry().topLeft()), pos(v->geometry().topLeft()),
                              size(v->frameGeometry().size()), size(v->geometry().size()), dpr, v->visibility().requested(),
                              v->isActiveWindow(), definitions_[label].resizable};
    }

    std::vector<Monitor> monitors() override {
        std::vector<Monitor> out;
        QList<QScreen*> screens = QGuiApplication::screens();
        // The primary monitor first.
        if (QScreen* primary = QGuiApplication::primaryScreen()) {
            screens.removeAll(primary);
            screens.prepend(primary);
        }
        for (QScreen* s : screens) {
            const qreal dpr = s->devicePixelRatio();
            QRect g = s->geometry(), a = s->availableGeometry();
            out.push_back(Monitor{s->name().toStdString(),
                                  {int(g.x() * dpr), int(g.y() * dpr)},
                                  {int(g.width() * dpr), int(g.height() * dpr)},
                                  {int(a.x() * dpr), int(a.y() * dpr)},
                                  {int(a.width() * dpr), int(a.height() * dpr)},
                                  dpr});
        }
        return out;
    }

private:
    HostView* view(const std::string& label) {
        auto it = views_.find(label);
        return it == views_.end() ? nullptr : it->second.data();
    }

    static Status missing(const std::string& label) { return make_error("window `" + label + "` not found"); }

    // Sizes are logical pixels; the minimum size of the definition still applies, and a
    // window the user may not resize is fixed at its new size.
    static void apply_size(QWidget* v, const WindowDefinition& d, LogicalSize size) {
        int w = int(std::max(size.width, d.minWidth.value_or(0)) + 0.5);
        int h = int(std::max(size.height, d.minHeight.value_or(0)) + 0.5);
        if (d.resizable) v->resize(w, h);
        else v->setFixedSize(w, h);
        // Qt defers a hidden widget's resize until it is shown; the native window follows now,
        // so a hidden overlay already has its new size.
        if (!v->isVisible() && v->windowHandle()) v->windowHandle()->resize(w, h);
    }

    std::unique_ptr<PlatformFacilities> facilities_;  // made before the QApplication sees argv
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
    ProfileDirectories profile_directories_;
    const AppContext* context_ = nullptr;
    BackendEvents* events_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    QIcon window_icon_;
    std::map<std::string, QPointer<HostView>> views_;
    std::unique_ptr<MapReportFilter> map_reports_;
    std::map<std::string, QPointer<IpcBridge>> bridges_;
    std::map<std::string, WindowDefinition> definitions_;
    std::optional<int> exit_code_;
    std::mutex loop_mutex_;
    bool loop_open_ = true;
    const std::thread::id loop_thread_ = std::this_thread::get_id();
    bool restart_ = false;
    std::vector<std::string> arguments_;
    std::shared_ptr<HttpClient> http_ = make_qt_http_client();
};

}  // namespace

std::unique_ptr<Backend> make_qt_backend(int& argc, char** argv) { return std::make_unique<QtBackend>(argc, argv); }

}  // namespace harrowdeck::fw
