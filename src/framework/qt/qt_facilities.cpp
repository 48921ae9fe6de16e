/*
 * Answers the application core's platform questions by forwarding them to the tray, hotkey and
 * instance-channel objects, with the Windows or X11 variant chosen at compile time. The arguments
 * are copied at construction. The hotkey source and the channel are made on first request and
 * kept, so later calls return the same object.
 */
#include "framework/qt/qt_facilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeySequence>

#include "framework/qt/qt_tray.h"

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

class QtFacilities final : public PlatformFacilities {
public:
    QtFacilities(int argc, char** argv) {
#ifdef _WIN32
        // `argv` is in the ANSI code page; the UTF-16 command line holds every character.
        (void)argc;
        (void)argv;
        arguments_ = win32::command_line_arguments();
#else
        // A copy, program name included, so it still holds the options Qt removes from `argv` when
        // the QApplication is made.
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
        // An entry without an accelerator passes; one whose text is present but empty is refused,
        // since it parses to an empty key sequence.
        if (entry.accelerator && QKeySequence::fromString(QString::fromStdString(*entry.accelerator)).isEmpty())
            return make_error("invalid accelerator `" + *entry.accelerator + "`");
        return {};
    }

    Status check_menu(const std::vector<TrayMenuEntry>&) override { return {}; }

    Status show_tray_icon(const TrayIconSpec& spec, TrayCallbacks callbacks) override {
        return tray_.show_icon(spec, std::move(callbacks));
    }

    void remove_tray_icons() override { tray_.remove_icons(); }

    HotkeySource* hotkeys() override {
#ifdef _WIN32
        if (!hotkeys_) hotkeys_ = win32::make_win32_hotkeys();
#else
        if (!hotkeys_) hotkeys_ = x11::make_x11_hotkeys();
#endif
        // The pointer stays owned by this object and must not be used after it is gone.
        return hotkeys_.get();
    }

    InstanceChannel* instance_channel() override {
#ifdef _WIN32
        if (!channel_)
            channel_ = win32::make_pipe_instance_channel([](std::function<void()> task) {
                // The task is queued to the application's thread instead of running in the caller;
                // when no application object exists, it is dropped.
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
    QtTray tray_;
    std::unique_ptr<HotkeySource> hotkeys_;
    std::unique_ptr<InstanceChannel> channel_;
};

}  // namespace

std::unique_ptr<PlatformFacilities> make_qt_facilities(int argc, char** argv) {
    return std::make_unique<QtFacilities>(argc, argv);
}

}  // namespace harrowdeck::fw
