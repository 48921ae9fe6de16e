#include "framework/qt/window_visibility.h"

#include <QGuiApplication>
#include <QTimer>

#include <utility>

#include "framework/qt/platform_window.h"

namespace harrowdeck::fw {
namespace {

// How many native changes one request may make, counting the changes that reports against it
// bring about: a window manager that keeps undoing them is not answered forever.
constexpr int kChangesPerRequest = 4;

// How long a show waits for the window manager to let go of a withdrawn window at most.
constexpr int kWithdrawWaitMs = 500;

}  // namespace

WindowVisibility::WindowVisibility(QWidget* window, bool skip_taskbar, bool above)
    : QObject(window),
      window_(window),
      skip_taskbar_(skip_taskbar),
      above_(above),
      reported_(QGuiApplication::platformName() == QLatin1String("xcb")) {}

void WindowVisibility::request(bool visible, bool activate) {
    wanted_ = visible;
    show_asked_ = visible;
    if (!visible) focus_pending_ = false;
    else if (activate) focus_pending_ = true;
    changes_left_ = kChangesPerRequest;
    schedule();
}

void WindowVisibility::focus() {
    if (wanted_ && window_ && !window_->isVisible()) {
        focus_pending_ = true;
        schedule();
        return;
    }
    focus_now();
}

void WindowVisibility::shown_by_toolkit() {
    wanted_ = true;
    map_pending_ = reported_;
    mapped_ = !reported_;
}

void WindowVisibility::report_mapped(bool mapped) {
    mapped_ = mapped;
    if (mapped) map_pending_ = false;
    if (mapped && wanted_ && window_) platform_window::keep_state(window_->internalWinId(), above_, skip_taskbar_);
    if (mapped != wanted_) schedule();
}

void WindowVisibility::report_manager_state() {
    if (!window_) return;
    const platform_window::ManagerState state = platform_window::manager_state(window_->internalWinId());
    managed_ = state != platform_window::ManagerState::Unmanaged;
    if (!managed_ && withdraw_pending_) withdrawn();
    // A manager that iconifies the window instead of mapping it has handled the map as well.
    if (map_pending_ && state == platform_window::ManagerState::Iconic) {
        map_pending_ = false;
        schedule();
    }
}

void WindowVisibility::native_window_replaced() {
    // The toolkit maps the new native window itself when the window is shown.
    const bool shown = window_ && window_->isVisible();
    mapped_ = shown && !reported_;
    map_pending_ = shown && reported_;
    managed_ = false;
    withdraw_pending_ = false;
}

void WindowVisibility::schedule() {
    if (queued_) return;
    queued_ = true;
    QMetaObject::invokeMethod(this, [this] { apply(); }, Qt::QueuedConnection);
}

void WindowVisibility::apply() {
    queued_ = false;
    const bool asked = std::exchange(show_asked_, false);
    if (!window_ || changes_left_ <= 0) return;
    if (wanted_) {
        if (withdraw_pending_) {
            show_asked_ = show_asked_ || asked;
            return;  // shown once the manager has let go of the window
        }
        if (!window_->isVisible()) {
            --changes_left_;
            show_now();
        } else if (!mapped_ && !map_pending_) {
            // Counted as shown by the toolkit while the server shows nothing. A window the
            // user minimized stays so until a show is asked for.
            const bool minimized =
                window_->isMinimized() || platform_window::manager_state(window_->internalWinId()) == platform_window::ManagerState::Iconic;
            if (!minimized || asked) {
                --changes_left_;
                if (window_->isMinimized()) {
                    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
                    map_pending_ = reported_;
                } else {
                    // The toolkit hides it first, so its show maps the window again.
                    window_->hide();
                    withdrawing();
                    if (!withdraw_pending_) show_now();
                }
            }
        }
        if (focus_pending_) {
            focus_pending_ = false;
            focus_now();
        }
        return;
    }
    if (map_pending_) return;  // hidden once the server reports the map
    if (window_->isVisible()) {
        --changes_left_;
        window_->hide();
        withdrawing();
        if (!reported_) mapped_ = false;
    } else if (mapped_) {
        // Hidden for the toolkit, yet on screen.
        --changes_left_;
        platform_window::withdraw(window_->internalWinId());
        withdrawing();
    }
}

void WindowVisibility::withdrawing() {
    if (!reported_ || !managed_) return;
    withdraw_pending_ = true;
    const unsigned withdrawal = ++withdrawals_;
    QTimer::singleShot(kWithdrawWaitMs, this, [this, withdrawal] {
        // A manager that never lets go is waited for no longer.
        if (withdrawal == withdrawals_ && withdraw_pending_) withdrawn();
    });
}

void WindowVisibility::withdrawn() {
    withdraw_pending_ = false;
    managed_ = false;
    schedule();
}

void WindowVisibility::show_now() {
    // The window manager reads the state when the window is mapped.
    if (skip_taskbar_) platform_window::set_skip_taskbar(window_->winId());
    window_->setAttribute(Qt::WA_ShowWithoutActivating, !focus_pending_);
    map_pending_ = reported_;
    mapped_ = mapped_ || !reported_;
    window_->show();
}

void WindowVisibility::focus_now() {
    if (!window_) return;
    window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    window_->raise();
    window_->activateWindow();
    window_->setFocus(Qt::OtherFocusReason);
}

}  // namespace harrowdeck::fw
