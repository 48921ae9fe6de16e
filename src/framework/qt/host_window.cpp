#include "framework/qt/host_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHttpRequest>
#include <QWebEngineSettings>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "framework/core/local_pages.h"
#include "framework/qt/platform_window.h"
#include "framework/qt/profile.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The shortest time between two size or position changes applied to a window: one frame.
constexpr qint64 kGeometryIntervalMs = 16;

// A page of the service rather than a local page.
bool external_page(const WindowDefinition& d) { return d.url.find("://") != std::string::npos; }

// Sizes are logical pixels; the minimum size of the definition still applies, and a window
// the user may not resize is fixed at its new size.
void apply_size(QWidget* v, const WindowDefinition& d, LogicalSize size) {
    int w = int(std::max(size.width, d.minWidth.value_or(0)) + 0.5);
    int h = int(std::max(size.height, d.minHeight.value_or(0)) + 0.5);
    if (d.resizable) v->resize(w, h);
    else v->setFixedSize(w, h);
    // Qt defers a hidden widget's resize until it is shown; the native window follows now,
    // so a hidden overlay already has its new size.
    if (!v->isVisible() && v->windowHandle()) v->windowHandle()->resize(w, h);
}

}  // namespace

HostWindow::HostWindow(const WindowDefinition& definition, QWebEngineProfile& profile, BackendEvents& events,
                       const QIcon& icon)
    : definition_(definition),
      events_(events),
      visibility_(new WindowVisibility(this, definition.skipTaskbar, definition.alwaysOnTop)) {
    attach_page(profile);
    apply_style(icon);
    apply_first_geometry();
}

// The page with its channel, whose bridge object lives in the transport's script world.
void HostWindow::attach_page(QWebEngineProfile& profile) {
    page_ = new QWebEnginePage(&profile, this);
    setPage(page_);
    auto* channel = new QWebChannel(page_);
    bridge_ = new IpcBridge(definition_.label, page_, events_, page_);
    channel->registerObject(QStringLiteral("harrowdeck"), bridge_.data());
    page_->setWebChannel(channel, kIpcWorld);
    add_window_label_script(*page_, definition_.label);
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, !definition_.javascriptDisabled);
}

void HostWindow::apply_style(const QIcon& icon) {
    const auto& d = definition_;
    Qt::WindowFlags flags = Qt::Window;
    if (!d.decorations) flags |= Qt::FramelessWindowHint;
    if (d.alwaysOnTop) flags |= Qt::WindowStaysOnTopHint;
    if (!d.shadow) flags |= Qt::NoDropShadowWindowHint;
    if (!d.maximizable) flags |= Qt::CustomizeWindowHint;
    setWindowFlags(flags);
    setWindowTitle(qs(d.title));
    if (!icon.isNull()) setWindowIcon(icon);
    // Local pages paint their own background (an opaque one where the window is opaque).
    // A hidden window with the engine's opaque default background would keep its compositor
    // making frames until it is first shown: a steady share of a core while the client idles.
    if (d.transparent || !external_page(d)) {
        setAttribute(Qt::WA_TranslucentBackground);
        page_->setBackgroundColor(Qt::transparent);
    }
    if (!d.focus) setAttribute(Qt::WA_ShowWithoutActivating);
}

void HostWindow::apply_first_geometry() {
    const auto& d = definition_;
    setMinimumSize(int(d.minWidth.value_or(0)), int(d.minHeight.value_or(0)));
    if (d.maxWidth || d.maxHeight)
        setMaximumSize(int(d.maxWidth.value_or(QWIDGETSIZE_MAX)), int(d.maxHeight.value_or(QWIDGETSIZE_MAX)));
    apply_size(this, d, LogicalSize{d.width, d.height});
    if (d.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            move(area.center() - QPoint(int(d.width) / 2, int(d.height) / 2));
        }
    } else if (d.x && d.y) {
        move(int(*d.x), int(*d.y));
    }
}

void HostWindow::open() {
    report_page_loads();
    // A hidden window gets its native window when it is first shown (or its handle is asked
    // for): one made now would set up the page's surface for nothing and delay the page's
    // load. Size and position set meanwhile apply when it is made.
    page_->load(QUrl(qs(external_page(definition_) ? definition_.url : local_page_url(definition_.url))));
    if (definition_.visible) show_first();
}

void HostWindow::report_page_loads() {
    std::string label = definition_.label;
    QWebEnginePage* page = page_;
    QObject::connect(page, &QWebEnginePage::loadStarted, this, [this, label, page] {
        events_.on_page_load(label, PageLoadPhase::Started, page->url().toString().toStdString());
    });
    QObject::connect(page, &QWebEnginePage::loadFinished, this, [this, label, page](bool) {
        events_.on_page_load(label, PageLoadPhase::Finished, page->url().toString().toStdString());
    });
}

void HostWindow::show_first() {
    if (definition_.maximized) showMaximized();
    else show();
    visibility_->shown_by_toolkit();
    if (definition_.focus) {
        raise();
        activateWindow();
    }
}

void HostWindow::unminimize() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
}

void HostWindow::set_logical_size(LogicalSize size) {
    pending_size_ = size;
    schedule_geometry();
}

void HostWindow::set_physical_position(PhysicalPosition position) {
    pending_position_ = position;
    schedule_geometry();
}

void HostWindow::schedule_geometry() {
    if (geometry_queued_) return;
    const qint64 since = geometry_applied_.isValid() ? geometry_applied_.elapsed() : kGeometryIntervalMs;
    // A lone change moves the window before its call is answered, as the page expects (its
    // move handlers, registered after an awaited move, must not hear of that move).
    if (since >= kGeometryIntervalMs) return apply_geometry();
    geometry_queued_ = true;
    QTimer::singleShot(int(kGeometryIntervalMs - since), this, [this] {
        if (geometry_queued_) apply_geometry();
    });
}

void HostWindow::apply_geometry() {
    geometry_queued_ = false;
    if (!pending_size_ && !pending_position_) return;
    geometry_applied_.start();
    if (auto size = std::exchange(pending_size_, std::nullopt)) apply_size(this, definition_, *size);
    if (auto position = std::exchange(pending_position_, std::nullopt)) {
        const qreal dpr = devicePixelRatioF();
        move(int(position->x / dpr), int(position->y / dpr));
    }
}

void HostWindow::set_resizable(bool resizable) {
    apply_geometry();
    auto& d = definition_;
    d.resizable = resizable;
    if (resizable) {
        setMinimumSize(int(d.minWidth.value_or(0)), int(d.minHeight.value_or(0)));
        setMaximumSize(int(d.maxWidth.value_or(QWIDGETSIZE_MAX)), int(d.maxHeight.value_or(QWIDGETSIZE_MAX)));
    } else {
        setFixedSize(size());
    }
}

Status HostWindow::start_dragging() {
    if (!windowHandle() || !windowHandle()->startSystemMove())
        return make_error("the window system refused to start moving the window");
    return {};
}

WindowGeometry HostWindow::physical_geometry() {
    apply_geometry();
    const qreal dpr = devicePixelRatioF();
    auto pos = [dpr](QPoint p) { return PhysicalPosition{int(p.x() * dpr), int(p.y() * dpr)}; };
    auto size = [dpr](QSize s) { return PhysicalSize{int(s.width() * dpr), int(s.height() * dpr)}; };
    return WindowGeometry{pos(frameGeometry().topLeft()), pos(geometry().topLeft()), size(frameGeometry().size()),
                          size(geometry().size()), dpr, visibility_->requested(), isActiveWindow(),
                          definition_.resizable};
}

NativeHandle HostWindow::native_handle() {
    return NativeHandle{platform_window::native_kind(), static_cast<std::uintptr_t>(winId())};
}

Status HostWindow::navigate(const std::string& url, NavigationStorage storage) {
    QUrl target(qs(url), QUrl::StrictMode);
    if (!target.isValid() || target.scheme().isEmpty()) return make_error("invalid URL: " + excerpt(url));
    if (storage == NavigationStorage::Kept) {
        page_->load(target);
        return {};
    }
    // The engine's HTTP cache neither reads nor writes a request that carries If-Range (nor
    // the redirect answering it), whatever the answer's headers. Servers ignore If-Range in a
    // request without Range, so the answer is the same.
    QWebEngineHttpRequest request(target);
    request.setHeader(QByteArrayLiteral("If-Range"), QByteArrayLiteral("\"unstored\""));
    page_->load(request);
    return {};
}

void HostWindow::moveEvent(QMoveEvent* e) {
    QWebEngineView::moveEvent(e);
    const qreal dpr = devicePixelRatioF();
    QPoint p = frameGeometry().topLeft();
    events_.on_window_moved(definition_.label, PhysicalPosition{int(p.x() * dpr), int(p.y() * dpr)});
}

void HostWindow::changeEvent(QEvent* e) {
    QWebEngineView::changeEvent(e);
    if (e->type() == QEvent::ActivationChange) events_.on_window_focus(definition_.label, isActiveWindow());
}

bool HostWindow::event(QEvent* e) {
    // The engine's surface can make Qt recreate the native window; the new one needs the
    // state again before it is mapped.
    if (e->type() == QEvent::WinIdChange) {
        if (definition_.skipTaskbar && internalWinId()) platform_window::set_skip_taskbar(internalWinId());
        visibility_->native_window_replaced();
    }
    return QWebEngineView::event(e);
}

void HostWindow::closeEvent(QCloseEvent* event) {
    if (events_.on_close_requested(definition_.label)) event->ignore();
    else event->accept();
}

}  // namespace harrowdeck::fw
