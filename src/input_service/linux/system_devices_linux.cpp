// The device system on Linux: keyboard, mouse and the foreground test from the X server
// on the input thread's own connection; game controllers from evdev.

#include <pthread.h>

#include <array>

#include "input_service/linux/evdev_controllers.h"
#include "input_service/linux/x11_codes.h"
#include "input_service/linux/x11_session.h"
#include "input_service/system_devices.h"

namespace harrowdeck::input_service {
namespace {

using linux_input::X11Session;

// Gives the keys that are down at the moment of the call, as one whole snapshot rather than a
// stream of key events. The session decides whether that needs a question to the server or whether
// its stored copy still holds.
class X11Keyboard final : public InputDevice {
public:
    explicit X11Keyboard(std::shared_ptr<X11Session> session) : session_(std::move(session)) {}
    bool read_state(std::span<std::uint8_t> state) override {
        std::array<std::uint8_t, 32> keymap{};
        // On failure `state` is left as it came in, so only the return value tells a failed read
        // from a keyboard with no key down.
        if (!session_->read_keymap(keymap)) return false;
        // The translation writes 0x80 for keys that are down and clears nothing, so `state` has to
        // arrive zeroed or a released key would still read as held.
        linux_input::keymap_to_keyboard_state(keymap, state);
        return true;
    }
    // Nothing to acquire or poll: the session already holds the connection, and `read_state` does
    // the asking itself.
    void acquire() override {}
    void poll() override {}

private:
    std::shared_ptr<X11Session> session_;
};

class X11Mouse final : public InputDevice {
public:
    explicit X11Mouse(std::shared_ptr<X11Session> session) : session_(std::move(session)) {}
    bool read_state(std::span<std::uint8_t> state) override {
        if (!session_->read_buttons(mask_)) return false;
        linux_input::button_mask_to_mouse_state(mask_, state);
        return true;
    }
    void acquire() override {}
    void poll() override {}

private:
    std::shared_ptr<X11Session> session_;
    // Kept between calls so that copying the session's mask into it can reuse the storage.
    std::vector<std::uint32_t> mask_;
};

class LinuxDeviceSystem final : public DeviceSystem {
public:
    LinuxDeviceSystem(std::shared_ptr<X11Session> session, LineWriter write_line)
        : session_(std::move(session)), write_line_(std::move(write_line)),
          scanner_(std::make_shared<linux_input::EvdevScanner>()) {}

    Result<std::unique_ptr<InputDevice>> create_device(DeviceKind kind, const InstanceGuid& instance) override {
        switch (kind) {
            case DeviceKind::Keyboard: return std::unique_ptr<InputDevice>(std::make_unique<X11Keyboard>(session_));
            case DeviceKind::Mouse:
                // Buttons are read through XInput 2, so without it the caller gets the reason here
                // instead of a mouse whose every read fails. The keyboard needs no such test, as
                // its key map is part of the core protocol.
                if (Status pointer = session_->check_pointer(); !pointer) return make_error(pointer.error());
                return std::unique_ptr<InputDevice>(std::make_unique<X11Mouse>(session_));
            case DeviceKind::Controller: return linux_input::open_evdev_controller(scanner_, instance);
        }
        return make_error("unknown device kind");
    }

    std::vector<DeviceInstance> attached_controllers() override {
        const linux_input::EvdevScan scan = scanner_->scan();
        // Unreadable controllers are reported after the first scan only. The flag drops even when
        // that scan found none, so repeated scans do not repeat the line.
        if (first_scan_ && !scan.unreadable.empty())
            write_line_("Hintergrund-Controller nicht verfügbar: " + scan.unreadable);
        first_scan_ = false;
        std::vector<DeviceInstance> instances;
        for (const auto& controller : scan.controllers) {
            DeviceInstance instance;
            instance.instance_guid = controller.guid;
            instance.product_name = linux_input::name_field_from_utf8(controller.name);
            instances.push_back(instance);
        }
        return instances;
    }

    bool client_window_in_front() override { return session_->client_window_in_front(); }

    bool screen_blanked() override { return session_->screen_blanked(); }

    void wait_for_next_pass(std::chrono::milliseconds interval, std::chrono::milliseconds longest,
                            NextPass next) override {
        session_->wait_for_next_pass(interval, longest, next);
    }
    void wake() override {
        session_->wake();
    }

private:
    std::shared_ptr<X11Session> session_;
    LineWriter write_line_;
    // Shared with the controllers opened through `create_device`.
    std::shared_ptr<linux_input::EvdevScanner> scanner_;
    bool first_scan_ = true;
};

}  // namespace

Result<std::unique_ptr<DeviceSystem>> open_system_devices(WindowHandleKind kind, std::uintptr_t main_window,
                                                          LineWriter write_line) {
    if (kind != WindowHandleKind::X11) return make_error("the main window's handle is not an X11 window");
    auto session = X11Session::open(static_cast<std::uint32_t>(main_window));
    if (!session) return make_error(session.error());
    // The device system and each X11 device hold a share of the session, so the connection closes
    // when the last of them is gone.
    return std::unique_ptr<DeviceSystem>(std::make_unique<LinuxDeviceSystem>(*session, std::move(write_line)));
}

void name_current_thread(const char* name) {
    // Linux keeps 15 characters of a thread's name.
    std::string text(name);
    // A longer name would be refused as a whole, not shortened, and the thread would keep its old
    // name.
    pthread_setname_np(pthread_self(), text.substr(0, 15).c_str());
}

}  // namespace harrowdeck::input_service
