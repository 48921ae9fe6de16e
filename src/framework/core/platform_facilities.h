#pragma once
// What a windowing backend offers beyond windows: the program's arguments, a tray icon, a
// source of system-wide hotkeys and the channel between a running client and a second
// start. The framework's facilities (tray.h, global_shortcut.h, single_instance.h,
// deep_link.h) check their arguments and keep their bookkeeping; these hooks stay small.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/backend.h"
#include "framework/core/context.h"
#include "framework/core/hotkey_source.h"
#include "framework/core/result.h"

namespace harrowdeck::fw {

// --- tray -------------------------------------------------------------------------------

struct TrayMenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::Click;
    TrayMouseButton button = TrayMouseButton::Left;  // clicks only
    TrayButtonState state = TrayButtonState::Up;     // clicks only
    std::string id;
    PhysicalPosition position;
};

struct TrayIconSpec {
    std::string id;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<Icon> icon;
    std::optional<std::vector<TrayMenuEntry>> menu;
    bool menu_on_left_click = true;
};

struct TrayCallbacks {
    std::function<void(const std::string& item_id)> menu;  // event-loop thread
    std::function<void(const TrayIconEvent& event)> icon;  // event-loop thread
};

// --- single instance ---------------------------------------------------------------------

struct SecondStart {
    std::vector<std::string> arguments;  // program path first, UTF-8
    std::string working_directory;
};

enum class InstanceRole { First, HandedOver };

class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;
    // While the application is built, before anything needs a display. Either takes `name`
    // in the profile's directories (entered by nobody but the user) and listens there
    // (First), or hands `own` to the client that listens there and has taken it
    // (HandedOver). Only a peer of the same user counts.
    virtual Result<InstanceRole> claim(const ProfileDirectories& profile, const std::string& name,
                                       const SecondStart& own) = 0;
    // After a First claim, once the windowing system runs: later starts, also those that
    // arrived meanwhile (they wait in the channel's queue), reach `deliver` on the event-loop
    // thread.
    virtual void serve(std::function<void(SecondStart)> deliver) = 0;
    // Event-loop thread: stops listening; later starts find no client.
    virtual void close() = 0;
};

// --- all of them -------------------------------------------------------------------------

class PlatformFacilities {
public:
    virtual ~PlatformFacilities() = default;
    // The program's arguments as the system handed them (bytes; program path first).
    virtual std::vector<std::string> arguments() = 0;
    virtual std::string working_directory() = 0;

    // Event-loop thread. The tray hooks check what the platform can show; `show_tray_icon`
    // makes the icon, which stays until `remove_tray_icons`.
    virtual Status check_menu_entry(const TrayMenuEntry& entry) = 0;
    virtual Status check_menu(const std::vector<TrayMenuEntry>& entries) = 0;
    virtual Status show_tray_icon(const TrayIconSpec& spec, TrayCallbacks callbacks) = 0;
    virtual void remove_tray_icons() = 0;

    // Null where the platform has no global hotkeys.
    virtual HotkeySource* hotkeys() = 0;
    // Null where the platform has no channel between starts.
    virtual InstanceChannel* instance_channel() = 0;
};

}  // namespace harrowdeck::fw
