#include "framework/qt/qt_tray.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QMouseEvent>

#include "framework/qt/display.h"

namespace harrowdeck::fw {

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

namespace {

// A left click of icon `id`, at the cursor.
TrayIconEvent left_click(const std::string& id, TrayButtonState state) {
    TrayIconEvent event;
    event.kind = TrayIconEventKind::Click;
    event.button = TrayMouseButton::Left;
    event.state = state;
    event.id = id;
    const QPoint at = QCursor::pos();
    event.position = PhysicalPosition{at.x(), at.y()};
    return event;
}

// The icon's menu, which the tray host opens on the context click; its entries report
// their ids.
QMenu* make_menu(QSystemTrayIcon* icon, const std::vector<TrayMenuEntry>& entries,
                 const std::function<void(const std::string&)>& on_menu) {
    auto* menu = new QMenu();
    for (const auto& entry : entries) {
        if (entry.kind == TrayMenuEntry::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(entry.label));
        action->setEnabled(entry.enabled);
        if (entry.accelerator) action->setShortcut(QKeySequence::fromString(QString::fromStdString(*entry.accelerator)));
        QObject::connect(action, &QAction::triggered, icon, [on_menu, id = entry.id] {
            if (on_menu) on_menu(id);
        });
    }
    icon->setContextMenu(menu);
    return menu;
}

}  // namespace

QtTray::QtTray() = default;
QtTray::~QtTray() = default;

Status QtTray::show_icon(const TrayIconSpec& spec, TrayCallbacks callbacks) {
    auto* icon = new QSystemTrayIcon(qApp);
    if (spec.icon) icon->setIcon(to_qicon(*spec.icon));
    if (spec.tooltip) icon->setToolTip(QString::fromStdString(*spec.tooltip));
    QMenu* menu = spec.menu ? make_menu(icon, *spec.menu, callbacks.menu) : nullptr;
    watch_left_button(spec, callbacks, menu);
    report_activations(icon, spec, callbacks, menu);
    icon->show();
    icons_.push_back({icon, menu});
    return {};
}

// One icon: its widget's left button is reported as it goes down and up. With more icons
// the tray host's reports alone count.
void QtTray::watch_left_button(const TrayIconSpec& spec, const TrayCallbacks& callbacks, QMenu* menu) {
    if (icons_.empty()) {
        filter_ = std::make_unique<TrayMouseFilter>();
        filter_->left_button = [on_icon = callbacks.icon, id = spec.id, menu,
                                menu_on_left_click = spec.menu_on_left_click](TrayButtonState state) {
            if (state == TrayButtonState::Up && menu && menu_on_left_click) menu->popup(QCursor::pos());
            if (on_icon) on_icon(left_click(id, state));
        };
        qApp->installEventFilter(filter_.get());
    } else if (filter_) {
        qApp->removeEventFilter(filter_.get());
        filter_.reset();
    }
}

// What the tray host reports: clicks of the three buttons and double clicks.
void QtTray::report_activations(QSystemTrayIcon* icon, const TrayIconSpec& spec, const TrayCallbacks& callbacks,
                                QMenu* menu) {
    QObject::connect(
        icon, &QSystemTrayIcon::activated, icon,
        [this, on_icon = callbacks.icon, id = spec.id, menu,
         menu_on_left_click = spec.menu_on_left_click](QSystemTrayIcon::ActivationReason reason) {
            TrayIconEvent event;
            event.id = id;
            const QPoint at = QCursor::pos();
            event.position = PhysicalPosition{at.x(), at.y()};
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                if (filter_ && filter_->press_seen) return;  // reported on its release
                event.button = TrayMouseButton::Left;        // the host reports the click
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
}

void QtTray::remove_icons() {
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

}  // namespace harrowdeck::fw
