#pragma once
// A window of the client: a top-level view hosting one page of the engine's profile, with
// its web channel and IPC bridge, made from its definition. It reports moves, focus and
// close requests, keeps off the taskbar when its definition says so, and shows and hides
// through its visibility (window_visibility.h). Sizes are logical pixels, positions and
// geometry physical ones. Size and position changes are applied at most once a frame: a
// change after a quiet frame at once, the changes that follow within the frame together on a
// later turn of the event loop, the last one asked for winning. A resize costs the engine a
// repaint, so a page that asks a thousand times a second costs no more than sixty. Reading
// the geometry applies what is pending first.
// Event-loop thread only.

#include <QElapsedTimer>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <optional>
#include <string>

#include "framework/core/backend.h"
#include "framework/core/result.h"
#include "framework/core/window_definition.h"
#include "framework/qt/ipc_bridge.h"
#include "framework/qt/window_visibility.h"

namespace harrowdeck::fw {

class HostWindow final : public QWebEngineView {
public:
    // The window of `definition`, its page in `profile`, styled, sized and placed; not yet
    // loading. `events` must outlive it.
    HostWindow(const WindowDefinition& definition, QWebEngineProfile& profile, BackendEvents& events,
               const QIcon& icon);

    // Reports the page's loads, loads its first page and shows the window when its
    // definition says visible. The window is known to the backend by then: showing it
    // reports at once.
    void open();

    const std::string& label() const { return definition_.label; }
    WindowVisibility& visibility() { return *visibility_; }
    // Null once the page is gone.
    IpcBridge* bridge() const { return bridge_.data(); }

    void unminimize();
    // At least the definition's minimum size; a window the user may not resize is fixed at it.
    void set_logical_size(LogicalSize size);
    void set_physical_position(PhysicalPosition position);
    void set_resizable(bool resizable);
    Status start_dragging();
    WindowGeometry physical_geometry();
    NativeHandle native_handle();
    Status navigate(const std::string& url, NavigationStorage storage);

protected:
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void attach_page(QWebEngineProfile& profile);
    void apply_style(const QIcon& icon);
    void apply_first_geometry();
    void report_page_loads();
    void show_first();
    void schedule_geometry();
    void apply_geometry();

    WindowDefinition definition_;
    BackendEvents& events_;
    WindowVisibility* visibility_;  // owned by the view
    QWebEnginePage* page_ = nullptr;  // owned by the view
    QPointer<IpcBridge> bridge_;
    std::optional<LogicalSize> pending_size_;
    std::optional<PhysicalPosition> pending_position_;
    bool geometry_queued_ = false;
    QElapsedTimer geometry_applied_;  // since the last change was applied
};

}  // namespace harrowdeck::fw
