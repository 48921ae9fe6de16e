#pragma once
// The platform facilities of the headless backend: arguments set by the test, a tray that
// records what it was asked to show and lets the test click it, a hotkey source whose
// presses and key states the test drives, and a channel between starts whose role and
// deliveries the test decides. Any operation can be made to fail.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw {

class HeadlessHotkeys final : public HotkeySource {
public:
    void set_press_sink(PressSink sink) override;
    Status grab(const Shortcut& shortcut) override;
    Result<bool> is_down(const Shortcut& shortcut) override;
    void stop() override;

    // The test's side. `press` reports a press as the system would (also a repeat).
    void fail_grab(std::uint32_t shortcut_id, std::string text);
    void press(std::uint32_t shortcut_id, bool key_down = true);
    void set_down(std::uint32_t shortcut_id, bool down);
    std::vector<Shortcut> grabs() const;
    bool stopped() const;
    // How often `is_down` has been asked about the shortcut.
    std::size_t queries(std::uint32_t shortcut_id) const;

private:
    mutable std::mutex mutex_;
    PressSink sink_;
    std::map<std::uint32_t, std::string> failures_;
    std::vector<Shortcut> grabs_;
    std::set<std::uint32_t> down_;
    std::map<std::uint32_t, std::size_t> queries_;
    bool stopped_ = false;
};

class HeadlessInstanceChannel final : public InstanceChannel {
public:
    Result<InstanceRole> claim(const ProfileDirectories& profile, const std::string& name,
                               const SecondStart& own) override;
    void serve(std::function<void(SecondStart)> deliver) override;
    void close() override;

    // The test's side.
    void answer(Result<InstanceRole> role) { role_ = std::move(role); }
    // A second start arriving at the running client (event-loop thread).
    void deliver(SecondStart start);
    std::optional<std::string> claimed_name() const { return name_; }
    std::optional<std::string> claimed_directory() const { return directory_; }
    std::optional<SecondStart> handed_over() const { return own_; }
    bool closed() const { return closed_; }

private:
    Result<InstanceRole> role_ = InstanceRole::First;
    std::function<void(SecondStart)> deliver_;
    std::optional<std::string> name_;
    std::optional<std::string> directory_;
    std::optional<SecondStart> own_;
    bool closed_ = false;
};

class HeadlessFacilities final : public PlatformFacilities {
public:
    std::vector<std::string> arguments() override { return arguments_; }
    std::string working_directory() override { return "/headless"; }

    Status check_menu_entry(const TrayMenuEntry& entry) override;
    Status check_menu(const std::vector<TrayMenuEntry>& entries) override;
    Status show_tray_icon(const TrayIconSpec& spec, TrayCallbacks callbacks) override;
    void remove_tray_icons() override;

    HotkeySource* hotkeys() override { return with_hotkeys_ ? &hotkeys_ : nullptr; }
    InstanceChannel* instance_channel() override {
        if (!with_channel_) return nullptr;
        return system_channel_ ? system_channel_ : &channel_;
    }

    // The test's side.
    void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // "menu_item <id>", "separator", "menu" or "tray" fails with `text` until cleared.
    void fail(const std::string& op, const std::string& text);
    void without_hotkeys() { with_hotkeys_ = false; }
    void without_channel() { with_channel_ = false; }
    // The system's own channel in place of the fake one; it must outlive the application.
    void use_channel(InstanceChannel* channel) { system_channel_ = channel; }
    struct ShownIcon {
        TrayIconSpec spec;
        TrayCallbacks callbacks;
        bool removed = false;
    };
    std::vector<ShownIcon> tray_icons() const;
    std::vector<std::string> tray_log() const;  // "menu_item <id>", "separator", "menu", "tray <id>", "remove"
    void click_menu(const std::string& item_id);
    void icon_event(const TrayIconEvent& event);
    HeadlessHotkeys& fake_hotkeys() { return hotkeys_; }
    HeadlessInstanceChannel& fake_channel() { return channel_; }

private:
    Status check(const std::string& op, const std::string& detail = {});

    mutable std::mutex mutex_;
    std::vector<std::string> arguments_{"/usr/bin/torvane-harrowdeck"};
    std::map<std::string, std::string> failures_;
    std::vector<ShownIcon> icons_;
    std::vector<std::string> tray_log_;
    HeadlessHotkeys hotkeys_;
    HeadlessInstanceChannel channel_;
    InstanceChannel* system_channel_ = nullptr;
    bool with_hotkeys_ = true;
    bool with_channel_ = true;
};

}  // namespace harrowdeck::fw
