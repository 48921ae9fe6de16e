#pragma once
// Shows and hides one top-level window so that the screen follows the last request.
//
// Requests are taken at once and applied on the next turn of the event loop, the last one
// winning, so a page that asks a thousand times a second costs the X server no more than
// the loop's pace. At most one map is in flight: a hide waits until the server reports the
// map, because an unmap that reaches the server while the window manager still holds the
// map request is undone by that map, or makes the manager drop a later one, and the toolkit
// then counts a window as shown that is not on screen. Likewise a show waits until the
// window manager has let go of a window it was withdrawn from (or a short while has passed):
// a manager that handles the withdraw after the new map was asked for clears the state the
// map was to carry (above, off the taskbar). Each map the server reports of a window meant to
// be shown has that state asked for again where it is missing. When the server reports a
// state other than the requested one, the request is applied again, a bounded number of
// times; a window the user minimized stays so until a show is asked for. Event-loop thread
// only.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace harrowdeck::fw {

class WindowVisibility final : public QObject {
public:
    // `skip_taskbar` and `above`: the window is kept off the taskbar, above other windows.
    WindowVisibility(QWidget* window, bool skip_taskbar, bool above);

    // The last request wins; `activate` shows the window with the keyboard focus.
    void request(bool visible, bool activate);
    // Raises and activates the window: now when it is shown, else once its show is applied.
    void focus();
    // The requested visibility (what the window will show once the window system settled).
    bool requested() const { return wanted_; }

    // The toolkit showed the window itself (a window created visible).
    void shown_by_toolkit();
    // The X server's reports about the window.
    void report_mapped(bool mapped);
    void report_manager_state();
    // The toolkit made a new native window for it (nothing reported about that one yet).
    void native_window_replaced();

private:
    void schedule();
    void apply();
    void show_now();
    void focus_now();
    // An unmap went out: a show waits until the window manager has let go of the window.
    void withdrawing();
    void withdrawn();

    QPointer<QWidget> window_;
    bool skip_taskbar_;
    bool above_;
    const bool reported_;       // the window system reports maps (X11); elsewhere a show counts at once
    bool wanted_ = false;
    bool activate_ = false;
    bool focus_pending_ = false;
    bool mapped_ = false;       // as the server last reported
    bool map_pending_ = false;  // a map was sent and is not reported yet
    bool queued_ = false;
    bool managed_ = false;           // the window manager keeps the window (WM_STATE)
    bool withdraw_pending_ = false;  // an unmap went out and the manager still keeps the window
    unsigned withdrawals_ = 0;       // counts withdraws, so a late timer knows its own
    bool show_asked_ = false;   // a show was asked for since the last application
    int changes_left_ = 0;      // native changes the current request may still make
};

}  // namespace harrowdeck::fw
