#include "framework/qt/qt_facilities.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#ifdef _WIN32
#include "framework/win32/command_line.h"
#include "framework/win32/hotkeys_win32.h"
#include "framework/win32/instance_pipe_win32.h"
#else
#include "framework/qt/qt_instance_channel.h"
#include "framework/qt/x11_hotkeys.h"
#endif

namespace harrowdeck::fw {
namespace {

QIcon to_qicon(const Icon& icon) {
    if (!icon.width || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return {};
    QImage image(icon.rgba.data(), int(icon.width), int(icon.height), int(icon.width * 4), QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
}

// The XEmbed tray icon of Qt reports a left click when the button goes down. This filter
// sees the icon widget's own mouse events, so the left button's release can be reported
// as the release it is; tray hosts that report clicks themselves (no such widget) keep
// Qt's report.
class TrayMouseFilter final : public QObject {
public:
    std::function<void(TrayButtonState)> left_button;
    bool press_seen = false;  // the current left click came through the icon widget

    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) && watched->isWidgetType() &&
            qstrcmp(watched->metaObject()->className(), "QSystemTrayIconSys") == 0 &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && left_button) {
            const bool pressed = type == QEvent::MouseButtonPress;
            press_seen = pressed;
            left_button(pressed ? TrayButtonState::Down : TrayButtonState::Up);
        }
        return false;
    }
};

class QtFacilities final : public PlatformFacilities {
public:
    QtFacilities(int argc, char** argv) {
#ifdef _WIN32
        // `argv` is in the ANSI code page; the UTF-16 command line holds every character.
        (void)argc;
        (void)argv;
        arguments_ = win32::command_line_arguments();
#else
        for (int i = 0; i < argc; ++i) arguments_.emplace_back(argv[i]);
#endif
    }

    std::vector<std::string> arguments() override { return arguments_; }

    std::string working_directory() override {
#ifdef _WIN32
        return win32::current_directory();
#else
        return QDir::currentPath().toStdString();
#endif
    }

    Status check_menu_entry(const TrayMenuEntry& entry) override {
        if (entry.accelerator && QKeySequence::fromString(QString::fromStdString(*entry.accelerator)).isEmpty())
            return make_error("invalid accelerator `" + *entry.accelerator + "`");
        return {};
    }

    Status check_menu(const std::vector<TrayMenuEntry>&) override { return {}; }

    Status show_tray_icon(const TrayIconSpec& spec, TrayCallbacks callbacks) override {
        auto* icon = new QSystemTrayIcon(qApp);
        if (spec.icon) icon->setIcon(to_qicon(*spec.icon));
        if (spec.tooltip) icon->setToolTip(QString::fromStdString(*spec.tooltip));
        QMenu* menu = nullptr;
        if (spec.menu) {
            menu = new QMenu();
            for (const auto& entry : *spec.menu) {
                if (entry.kind == TrayMenuEntry::Kind::Separator) {
                    menu->addSeparator();
                    continue;
                }
                QAction* action = menu->addAction(QString::fromStdString(entry.label));
                action->setEnabled(entry.enabled);
                if (entry.accelerator) action->setShortcut(QKeySequence::fromString(QString::fromStdString(*entry.accelerator)));
                QObject::connect(action, &QAction::triggered, icon, [on_menu = callbacks.menu, id = entry.id] {
                    if (on_menu) on_menu(id);
                });
            }
            // The tray host opens it on the context click.
            icon->setContextMenu(menu);
        }
        const bool menu_on_left_click = spec.menu_on_left_click;
        auto make_event = [id = spec.id](TrayIconEventKind kind, TrayMouseButton button, TrayButtonState state) {
            TrayIconEvent event;
            event.kind = kind;
            event.button = button;
            event.state = state;
            event.id = id;
            const QPoint at = QCursor::pos();
            event.position = PhysicalPosition{at.x(), at.y()};
            return event;
        };
        if (icons_.empty()) {
            // One icon: its widget's left button is reported as it goes down and up.
            filter_ = std::make_unique<TrayMouseFilter>();
            filter_->left_button = [on_icon = callbacks.icon, make_event, menu, menu_on_left_click](TrayButtonState state) {
                if (state == TrayButtonState::Up && menu && menu_on_left_click) menu->popup(QCursor::pos());
                if (on_icon) on_icon(make_event(TrayIconEventKind::Click, TrayMouseButton::Left, state));
            };
            qApp->installEventFilter(filter_.get());
        } else if (filter_) {
            qApp->removeEventFilter(filter_.get());
            filter_.reset();
        }
        QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                         [this, on_icon = callbacks.icon, id = spec.id, menu, menu_on_left_click](QSystemTrayIcon::ActivationReason reason) {
                             TrayIconEvent event;
                             event.id = id;
                             const QPoint at = QCursor::pos();
                             event.position = PhysicalPosition{at.x(), at.y()};
                             switch (reason) {
                             case QSystemTrayIcon::Trigger:
                                 if (filter_ && filter_->press_seen) return;  // reported on its release
                                 event.button = TrayMouseButton::Left;  // the host reports the click
                                 if (menu && menu_on_left_click) menu->popup(at);
                                 break;
                             case QSystemTrayIcon::Context:
                                 event.button = TrayMouseButton::Right;
                                 break;
                             case QSystemTrayIcon::MiddleClick:
                                 event.button = TrayMouseButton::Middle;
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 event.kind = TrayIconEventKind::DoubleClick;
                                 break;
                             default:
                                 return;
                             }
                             if (on_icon) on_icon(event);
                         });
        icon->show();
        icons_.push_back({icon, menu});
        return {};
    }

    void remove_tray_icons() override {
        if (filter_) qApp->removeEventFilter(filter_.get());
        filter_.reset();
        for (auto& [icon, menu] : icons_) {
            if (icon) {
                icon->hide();
                delete icon.data();
            }
            delete menu.data();
        }
        icons_.clear();
    }

    HotkeySource* hotkeys() override {
#ifdef _WIN32
        if (!hotkeys_) hotkeys_ = win32::make_win32_hotkeys();
#else
        if (!hotkeys_) hotkeys_ = x11::make_x11_hotkeys();
#endif
        return hotkeys_.get();
    }

    InstanceChannel* instance_channel() override {
#ifdef _WIN32
        if (!channel_)
            channel_ = win32::make_pipe_instance_channel([](std::function<void()> task) {
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
            });
#else
        if (!channel_) channel_ = make_qt_instance_channel();
#endif
        return channel_.get();
    }

private:
    std::vector<std::string> arguments_;
    std::vector<std::pair<QPointer<QSystemTrayIcon>, QPointer<QMenu>>> icons_;
    std::unique_ptr<TrayMouseFilter> filter_;
    std::unique_ptr<HotkeySource> hotkeys_;
    std::unique_ptr<InstanceChannel> channel_;
};

}  // namespace

std::unique_ptr<PlatformFacilities> make_qt_facilities(int argc, char** argv) {
    return std::make_unique<QtFacilities>(argc, argv);
}

}  // namespace harrowdeck::fw
