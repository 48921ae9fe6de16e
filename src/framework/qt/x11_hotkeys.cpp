#include "framework/qt/x11_hotkeys.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace harrowdeck::fw::x11 {
namespace {

constexpr xcb_keysym_t kKeysymF1 = 0xffbe;
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;

std::uint16_t x11_modifiers(std::uint32_t m) {
    std::uint16_t out = 0;
    if (m & modifiers::kShift) out |= XCB_MOD_MASK_SHIFT;
    if (m & modifiers::kControl) out |= XCB_MOD_MASK_CONTROL;
    if (m & modifiers::kAlt) out |= XCB_MOD_MASK_1;
    if (m & modifiers::kSuper) out |= XCB_MOD_MASK_4;
    return out;
}

class X11Hotkeys final : public HotkeySource {
public:
    ~X11Hotkeys() override { stop(); }

    void set_press_sink(PressSink sink) override { sink_ = std::move(sink); }

    Status grab(const Shortcut& shortcut) override {
        if (Status s = connect(); !s) return s;
        auto keycode = keycode_of(kKeysymF1 + static_cast<xcb_keysym_t>(shortcut.key) - 1);
        if (!keycode) return make_error("the key of " + describe(shortcut) + " is not on this keyboard");
        const std::uint16_t mods = x11_modifiers(shortcut.modifiers);
        std::vector<std::uint16_t> taken;
        for (std::uint16_t locks : lock_combinations()) {
            auto cookie = xcb_grab_key_checked(events_, 1, root_, mods | locks, *keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(events_, cookie)) {
                const int code = error->error_code;
                std::free(error);
                for (std::uint16_t done : taken) xcb_ungrab_key(events_, *keycode, root_, mods | done);
                xcb_flush(events_);
                read_events();
                return make_error(describe(shortcut) + (code == XCB_ACCESS ? " is already taken by another program"
                                                                          : " cannot be taken (X error " +
                                                                                std::to_string(code) + ")"));
            }
            taken.push_back(locks);
        }
        {
            std::lock_guard guard(mutex_);
            grabs_.push_back({shortcut, *keycode, mods});
        }
        read_events();  // the checks may have read events off the connection
        return {};
    }

    Result<bool> is_down(const Shortcut& shortcut) override {
        std::lock_guard guard(mutex_);
        if (!queries_ || stopped_) return make_error("global hotkeys are stopped");
        xcb_keycode_t keycode = 0;
        for (const auto& g : grabs_)
            if (g.shortcut.id == shortcut.id) keycode = g.keycode;
        if (!keycode) return make_error("the shortcut is not registered");
        xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(queries_, xcb_query_keymap(queries_), nullptr);
        if (!reply) return make_error("the X server did not answer");
        const bool down = (reply->keys[keycode / 8] >> (keycode % 8)) & 1;
        std::free(reply);
        return down;
    }

    void stop() override {
        std::lock_guard guard(mutex_);
        if (stopped_) return;
        stopped_ = true;
        delete notifier_;
        notifier_ = nullptr;
        if (events_) {
            for (const auto& g : grabs_)
                for (std::uint16_t locks : lock_combinations()) xcb_ungrab_key(events_, g.keycode, root_, g.mods | locks);
            xcb_flush(events_);
            xcb_disconnect(events_);
            events_ = nullptr;
        }
        if (queries_) {
            xcb_disconnect(queries_);
            queries_ = nullptr;
        }
    }

private:
    struct Grab {
        Shortcut shortcut;
        xcb_keycode_t keycode;
        std::uint16_t mods;
    };

    Status connect() {
        if (stopped_) return make_error("global hotkeys are stopped");
        if (events_) return {};
        int screen_number = 0;
        events_ = xcb_connect(nullptr, &screen_number);
        queries_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(events_) || xcb_connection_has_error(queries_)) {
            xcb_disconnect(events_);
            xcb_disconnect(queries_);
            events_ = queries_ = nullptr;
            return make_error("the X display cannot be opened for global hotkeys");
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(events_));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        root_ = it.data->root;
        numlock_mask_ = find_numlock_mask();
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(events_), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] { read_events(); });
        return {};
    }

    std::vector<std::uint16_t> lock_combinations() const {
        std::vector<std::uint16_t> out{0, XCB_MOD_MASK_LOCK};
        if (numlock_mask_) {
            out.push_back(numlock_mask_);
            out.push_back(numlock_mask_ | XCB_MOD_MASK_LOCK);
        }
        return out;
    }

    // Every keycode and its keysyms; the first keycode that carries `keysym`.
    std::optional<xcb_keycode_t> keycode_of(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(events_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            events_, xcb_get_keyboard_mapping(events_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
        if (!reply) return std::nullopt;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        std::optional<xcb_keycode_t> found;
        for (int column = 0; column < per && !found; ++column)
            for (int k = 0; k < count && !found; ++k)
                if (syms[k * per + column] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
        std::free(reply);
        return found;
    }

    std::uint16_t find_numlock_mask() {
        auto numlock = keycode_of(kKeysymNumLock);
        if (!numlock) return 0;
        auto* reply = xcb_get_modifier_mapping_reply(events_, xcb_get_modifier_mapping(events_), nullptr);
        if (!reply) return 0;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        std::uint16_t mask = 0;
        for (int modifier = 0; modifier < 8 && !mask; ++modifier)
            for (int i = 0; i < reply->keycodes_per_modifier; ++i)
                if (codes[modifier * reply->keycodes_per_modifier + i] == *numlock) mask = std::uint16_t(1u << modifier);
        std::free(reply);
        return mask;
    }

    // Event-loop thread: the presses of grabbed keys.
    void read_events() {
        if (!events_) return;
        while (xcb_generic_event_t* event = xcb_poll_for_event(events_)) {
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS) on_key_press(*reinterpret_cast<xcb_key_press_event_t*>(event));
            std::free(event);
        }
        if (xcb_connection_has_error(events_) && notifier_) notifier_->setEnabled(false);
    }

    void on_key_press(const xcb_key_press_event_t& press) {
        // The passive grab became a grab of the whole keyboard: give it back at once, so the
        // program in front keeps its keys. The release is found by watching the key.
        xcb_ungrab_keyboard(events_, XCB_CURRENT_TIME);
        xcb_flush(events_);
        const std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
        std::uint32_t id = 0;
        {
            std::lock_guard guard(mutex_);
            for (const auto& g : grabs_)
                if (g.keycode == press.detail && g.mods == (press.state & relevant)) id = g.shortcut.id;
        }
        if (id && sink_) sink_(id);
    }

    PressSink sink_;
    std::mutex mutex_;
    xcb_connection_t* events_ = nullptr;
    xcb_connection_t* queries_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint16_t numlock_mask_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<Grab> grabs_;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<HotkeySource> make_x11_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}  // namespace harrowdeck::fw::x11
