#include "framework/qt/display.h"

#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QNativeGestureEvent>
#include <QPixmap>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QStandardPaths>
#include <QWheelEvent>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/core/standard_error.h"
#include "framework/qt/platform_window.h"

namespace harrowdeck::fw {
namespace {

QtMessageHandler previous_message_handler = nullptr;

// While the application object is made, the windowing system's complaints are kept: when
// it cannot start (a platform that cannot be loaded), they are the diagnostic of the failed
// start, which `starting_fatal` reports; it does not return.
std::function<void(const std::string&)> starting_fatal;
std::vector<std::string> starting_complaints;

// Set when the client leaves OpenGL out (`choose_graphics_api`): the toolkit and the engine
// then each note once that there is none, which is no fault of a start.
bool opengl_left_out = false;

bool expected_without_opengl(QtMsgType type, const QString& text) {
    const QString message = text.trimmed();
    return opengl_left_out && type == QtWarningMsg &&
           (message == QLatin1String(
                           "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled") ||
            message == QLatin1String("No suitable graphics backend found"));
}

// The toolkit's notes on an unset or foreign runtime directory: the client keeps its own
// sockets in a private directory then, so there is nothing for the user to do.
bool runtime_directory_note(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: ")) &&
           (message.contains(QLatin1String("runtime directory")) || message.contains(QLatin1String("XDG_RUNTIME_DIR")));
}

// Off unless the user's own rules turn them on: the pages' console output and the engine's
// page warnings (category js; they are the pages' words, not the client's, and may name a
// page's address with its query), and the engine's report of its start parameters.
constexpr auto kQuietCategories = "js=false\nqt.webenginecontext.info=false";

// The rules of QT_LOGGING_CONF and QT_LOGGING_RULES are applied after these and win where
// they speak; a qtlogging.ini of the user's would not, so with one none of these is set.
void quiet_categories() {
    if (!QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, QStringLiteral("QtProject/qtlogging.ini"))
             .isEmpty())
        return;
    QLoggingCategory::setFilterRules(QLatin1String(kQuietCategories));
}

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
    if (expected_without_opengl(type, message) || runtime_directory_note(type, message)) return;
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

// Where OpenGL is only emulated on the CPU the engine draws pages in software anyway;
// composing the windows through the emulation as well costs about as much CPU again at start
// and three window-sized buffers per shown window. A choice made in the environment stands.
// Windows composed in software leave nothing to draw through OpenGL, so the windowing
// system's OpenGL integration is not loaded then: loading the emulation (with its shader
// compiler) alone holds the start up for a good part of 100 ms before any window exists.
void choose_graphics_api() {
    const char* quick = std::getenv("QT_QUICK_BACKEND");
    const bool chosen = quick || std::getenv("QSG_RHI_BACKEND");
    const bool software = chosen ? quick && std::strcmp(quick, "software") == 0 : platform_window::opengl_is_emulated();
    if (!software) return;
    if (!chosen) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (std::getenv("QT_XCB_GL_INTEGRATION")) return;
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    opengl_left_out = true;
}

// The QApplication, with the complaints of its start kept for `fatal`; after a start that
// went on, they are written as they were made.
std::unique_ptr<QApplication> make_application(int& argc, char** argv,
                                               const std::function<void(const std::string&)>& fatal) {
    starting_fatal = fatal;
    auto application = std::make_unique<QApplication>(argc, argv);
    starting_fatal = nullptr;
    for (const auto& complaint : std::exchange(starting_complaints, {})) write_standard_error_line(complaint);
    return application;
}

}  // namespace

void route_toolkit_messages() {
    quiet_categories();
    previous_message_handler = qInstallMessageHandler(message_handler);
}

Result<std::unique_ptr<QApplication>> start_windowing_system(int& argc, char** argv,
                                                              const std::function<void(const std::string&)>& fatal) {
    if (auto problem = platform_window::display_problem(argc, argv)) return make_error(*problem);
    choose_graphics_api();
    auto application = make_application(argc, argv, fatal);
    application->setQuitOnLastWindowClosed(false);
    application->installEventFilter(new ZoomBlocker(application.get()));
    return application;
}

QIcon to_qicon(const Icon& icon) {
    if (!icon.width || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return {};
    QImage image(icon.rgba.data(), int(icon.width), int(icon.height), int(icon.width * 4), QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
}

std::vector<Monitor> monitors() {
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

}  // namespace harrowdeck::fw
