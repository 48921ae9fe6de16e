#pragma once
// The tray of the Qt backend: a QSystemTrayIcon with its QMenu per icon, clicks reported as
// the platform facilities promise (platform_facilities.h). Event-loop thread only.

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>
#include <utility>
#include <vector>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw {

class TrayMouseFilter;

class QtTray {
public:
    QtTray();
    ~QtTray();

    Status show_icon(const TrayIconSpec& spec, TrayCallbacks callbacks);
    void remove_icons();

private:
    void watch_left_button(const TrayIconSpec& spec, const TrayCallbacks& callbacks, QMenu* menu);
    void report_activations(QSystemTrayIcon* icon, const TrayIconSpec& spec, const TrayCallbacks& callbacks,
                            QMenu* menu);

    std::vector<std::pair<QPointer<QSystemTrayIcon>, QPointer<QMenu>>> icons_;
    std::unique_ptr<TrayMouseFilter> filter_;
};

}  // namespace harrowdeck::fw
