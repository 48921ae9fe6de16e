#include "input_service/scripted_devices.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "input_service/device_names.h"

namespace harrowdeck::input_service {
namespace {

std::string controller_log_name(const ScriptedController& controller) {
    return controller_name(controller.instance);
}

bool scripted_read(ScriptedDevice& device, std::span<std::uint8_t> state) {
    if (device.always_failing) return false;
    if (device.failing_reads > 0) {
        --device.failing_reads;
        return false;
    }
    std::copy_n(device.state.begin(), std::min(device.state.size(), state.size()), state.begin());
    return true;
}

class ScriptedSystemDevice final : public InputDevice {
public:
    ScriptedSystemDevice(std::shared_ptr<ScriptedInput> script, DeviceKind kind) : script_(std::move(script)), kind_(kind) {}
    ~ScriptedSystemDevice() override {
        device().released = true;
        script_->log.push_back("release " + name());
    }
    bool read_state(std::span<std::uint8_t> state) override {
        const bool ok = scripted_read(device(), state);
        script_->log.push_back("read " + name() + (ok ? "" : " failed"));
        return ok;
    }
    void acquire() override { script_->log.push_back("acquire " + name()); }
    void poll() override { script_->log.push_back("poll " + name()); }

private:
    ScriptedDevice& device() { return kind_ == DeviceKind::Keyboard ? script_->keyboard : script_->mouse; }
    std::string name() const { return kind_ == DeviceKind::Keyboard ? "keyboard" : "mouse"; }
    std::shared_ptr<ScriptedInput> script_;
    DeviceKind kind_;
};

class ScriptedControllerDevice final : public InputDevice {
public:
    ScriptedControllerDevice(std::shared_ptr<ScriptedInput> script, InstanceGuid guid)
        : script_(std::move(script)), guid_(guid) {}
    ~ScriptedControllerDevice() override {
        if (auto* c = script_->controller(guid_)) {
            c->device.released = true;
            script_->log.push_back("release " + controller_log_name(*c));
        }
    }
    bool read_state(std::span<std::uint8_t> state) override {
        auto* c = script_->controller(guid_);
        const bool ok = c && c->attached && scripted_read(c->device, state);
        script_->log.push_back("read " + (c ? controller_log_name(*c) : "?") + (ok ? "" : " failed"));
        return ok;
    }
    void acquire() override {
        if (auto* c = script_->controller(guid_)) script_->log.push_back("acquire " + controller_log_name(*c));
    }
    void poll() override {
        if (auto* c = script_->controller(guid_)) script_->log.push_back("poll " + controller_log_name(*c));
    }

private:
    std::shared_ptr<ScriptedInput> script_;
    InstanceGuid guid_;
};

class ScriptedSystem final : public DeviceSystem {
public:
    explicit ScriptedSystem(std::shared_ptr<ScriptedInput> script) : script_(std::move(script)) {}
    ~ScriptedSystem() override { script_->system_released = true; }

    Result<std::unique_ptr<InputDevice>> create_device(DeviceKind kind, const InstanceGuid& instance) override {
        if (kind == DeviceKind::Controller) {
            auto* c = script_->controller(instance);
            if (!c) return make_error("no such controller");
            script_->log.push_back("open " + controller_log_name(*c));
            if (c->open_error) return make_error(*c->open_error);
            ++c->opened;
            c->device.released = false;
            return std::unique_ptr<InputDevice>(std::make_unique<ScriptedControllerDevice>(script_, instance));
        }
        const auto& error = kind == DeviceKind::Keyboard ? script_->keyboard_open_error : script_->mouse_open_error;
        if (error) return make_error(*error);
        return std::unique_ptr<InputDevice>(std::make_unique<ScriptedSystemDevice>(script_, kind));
    }

    std::vector<DeviceInstance> attached_controllers() override {
        script_->log.push_back("enumerate");
        std::vector<DeviceInstance> listed;
        if (script_->enumeration_fails) return listed;
        for (const auto& c : script_->controllers)
            if (c.attached) listed.push_back(c.instance);
        return listed;
    }

    bool client_window_in_front() override {
        script_->log.push_back("foreground");
        if (script_->on_foreground) script_->on_foreground();
        return script_->client_window_in_front;
    }

    bool screen_blanked() override { return script_->screen_blanked; }

    void wait_for_next_pass(std::chrono::milliseconds interval, std::chrono::milliseconds longest,
                            NextPass next) override {
        if (!script_->waits_for_input || next == NextPass::Poll) {
            DeviceSystem::wait_for_next_pass(interval, longest, next);
            return;
        }
        script_->idle_waits.push_back(longest);
        std::unique_lock lock(mutex_);
        woken_signal_.wait_for(lock, longest, [this] { return woken_; });
    }

    void wake() override {
        {
            std::lock_guard guard(mutex_);
            woken_ = true;
        }
        woken_signal_.notify_all();
    }

private:
    std::shared_ptr<ScriptedInput> script_;
    std::mutex mutex_;
    std::condition_variable woken_signal_;
    bool woken_ = false;
};

}  // namespace

ScriptedController& ScriptedInput::add_controller(const std::string& product_name, std::uint8_t id) {
    ScriptedController controller;
    controller.instance.instance_guid = InstanceGuid{0xA0B1C2D3u + id, 0xE4F5, 0x0617, {0x28, 0x39, 0x4A, 0x5B, 0x6C, 0x7D, 0x8E, id}};
    for (std::size_t i = 0; i < product_name.size() && i + 1 < kNameFieldUnits; ++i)
        controller.instance.product_name[i] = static_cast<char16_t>(static_cast<unsigned char>(product_name[i]));
    controllers.push_back(controller);
    return controllers.back();
}

ScriptedController* ScriptedInput::controller(const InstanceGuid& guid) {
    for (auto& c : controllers)
        if (c.instance.instance_guid == guid) return &c;
    return nullptr;
}

std::unique_ptr<DeviceSystem> make_scripted_system(std::shared_ptr<ScriptedInput> script) {
    return std::make_unique<ScriptedSystem>(std::move(script));
}

}  // namespace harrowdeck::input_service
