#include "framework/qt/x11_hotkeys.h"

#include "framework/core/display_open_lock.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace harrowdeck::fw::x11 {
namespace {

constexpr xcb_keysym_t kKeysymF1 = 0xffbe;
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;
// The modifiers a shortcut names; the lock modifiers are not among them.
constexpr std::uint16_t kRelevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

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
        update_repeat();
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
        if (queries_) {
            while (!repeat_off_.empty()) restore_repeat(*repeat_off_.begin());
            std::free(xcb_get_input_focus_reply(queries_, xcb_get_input_focus(queries_), nullptr));
        }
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
        {
            std::lock_guard guard(display_open_lock());
            events_ = xcb_connect(nullptr, &screen_number);
            queries_ = xcb_connect(nullptr, nullptr);
        }
        if (xcb_connection_has_error(events_) || xcb_connection_has_error(queries_)) {
            xcb_disconnect(events_);
            xcb_disconnect(queries_);
            events_ = queries_ = nullptr;
            return make_error("the X display cannot be opened for global hotkeys");
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(events_));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        root_ = it.data->root;
        read_modifier_keys();
        numlock_mask_ = find_numlock_mask();
        {
            std::lock_guard guard(mutex_);
            mark_ = atom("_HARROWDECK_REPEAT_OFF");
            mark_owner_ = atom("_HARROWDECK_REPEAT_OWNER");
            own_repeat_mark();
        }
        select_raw_keys();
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

    // The first modifier that Num Lock sets, after `read_modifier_keys`.
    std::uint16_t find_numlock_mask() {
        auto numlock = keycode_of(kKeysymNumLock);
        if (!numlock) return 0;
        const std::uint8_t bits = modifier_keys_[*numlock];
        return std::uint16_t(bits & -bits);
    }

    // Which modifier bits each keycode sets.
    void read_modifier_keys() {
        modifier_keys_.fill(0);
        auto* reply = xcb_get_modifier_mapping_reply(events_, xcb_get_modifier_mapping(events_), nullptr);
        if (!reply) return;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < reply->keycodes_per_modifier; ++i)
                if (xcb_keycode_t code = codes[modifier * reply->keycodes_per_modifier + i])
                    modifier_keys_[code] |= std::uint8_t(1u << modifier);
        std::free(reply);
    }

    // Raw key events of every keyboard, whoever has the focus or a grab: they tell when the
    // modifiers of a hotkey go down and up.
    void select_raw_keys() {
        const xcb_query_extension_reply_t* input = xcb_get_extension_data(events_, &xcb_input_id);
        if (!input || !input->present) return;
        auto* version = xcb_input_xi_query_version_reply(events_, xcb_input_xi_query_version(events_, 2, 2), nullptr);
        const bool usable = version && version->major_version >= 2;
        std::free(version);
        if (!usable) return;
        xinput_opcode_ = input->major_opcode;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
        xcb_input_xi_select_events(events_, root_, 1, &mask.head);
        xcb_flush(events_);
    }

    // Event-loop thread: the presses of grabbed keys, raw key events and mapping changes.
    void read_events() {
        if (!events_) return;
        bool modifiers_changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(events_)) {
            const int type = event->response_type & 0x7F;
            if (type == XCB_KEY_PRESS) {
                on_key_press(*reinterpret_cast<xcb_key_press_event_t*>(event));
            } else if (type == XCB_GE_GENERIC && xinput_opcode_) {
                const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if (generic->extension == xinput_opcode_ &&
                    (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
                    const auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
                    if (raw->detail < modifier_keys_.size() && modifier_keys_[raw->detail]) modifiers_changed = true;
                }
            } else if (type == XCB_MAPPING_NOTIFY &&
                       reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_MODIFIER) {
                read_modifier_keys();
                modifiers_changed = true;
            }
            std::free(event);
        }
        if (modifiers_changed) update_repeat();
        if (xcb_connection_has_error(events_) && notifier_) notifier_->setEnabled(false);
    }

    void on_key_press(const xcb_key_press_event_t& press) {
        // The passive grab became a grab of the whole keyboard: give it back at once, so the
        // program in front keeps its keys. The release is found by watching the key.
        xcb_ungrab_keyboard(events_, XCB_CURRENT_TIME);
        xcb_flush(events_);
        std::uint32_t id = 0;
        {
            std::lock_guard guard(mutex_);
            for (const auto& g : grabs_)
                if (g.keycode == press.detail && g.mods == (press.state & kRelevantModifiers)) id = g.shortcut.id;
        }
        if (id && sink_) sink_(id);
    }

    // A repeat of a held hotkey would take the keyboard again, and the program in front would
    // lose the focus with every repeat. The server decides at the press whether a key
    // repeats, so the keys of the hotkeys whose modifiers are down now do not repeat until
    // those modifiers are up again (or the source stops). Event-loop thread.
    void update_repeat() {
        std::lock_guard guard(mutex_);
        if (!queries_ || stopped_) return;
        auto* pointer = xcb_query_pointer_reply(queries_, xcb_query_pointer(queries_, root_), nullptr);
        if (!pointer) return;
        const std::uint16_t held = pointer->mask & kRelevantModifiers;
        std::free(pointer);
        std::set<xcb_keycode_t> quiet;
        for (const auto& g : grabs_)
            if (g.mods == held) quiet.insert(g.keycode);
        for (xcb_keycode_t keycode : std::set<xcb_keycode_t>(repeat_off_))
            if (!quiet.count(keycode)) restore_repeat(keycode);
        for (xcb_keycode_t keycode : quiet) stop_repeat(keycode);
    }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            queries_, xcb_intern_atom(queries_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    xcb_window_t repeat_mark_owner() {
        auto* reply = xcb_get_selection_owner_reply(queries_, xcb_get_selection_owner(queries_, mark_owner_), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return owner;
    }

    // The keys whose repeat a source switched off are named on the root window (the mark),
    // and a selection is owned by the source's connection: a client that ended without giving
    // them back (killed) leaves the mark without an owner. Takes the selection unless another
    // live client owns it, and then gives back what the mark names. Caller holds the mutex.
    bool own_repeat_mark() {
        if (mark_window_) return true;
        if (mark_ == XCB_ATOM_NONE || mark_owner_ == XCB_ATOM_NONE || repeat_mark_owner() != XCB_WINDOW_NONE)
            return false;
        const xcb_window_t window = xcb_generate_id(queries_);
        xcb_create_window(queries_, 0, window, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(queries_, window, mark_owner_, XCB_CURRENT_TIME);
        if (repeat_mark_owner() != window) {
            xcb_destroy_window(queries_, window);
            xcb_flush(queries_);
            return false;
        }
        mark_window_ = window;
        auto* mark = xcb_get_property_reply(
            queries_, xcb_get_property(queries_, 1, root_, mark_, XCB_ATOM_INTEGER, 0, 64), nullptr);
        if (mark && mark->format == 8) {
            const auto* keys = static_cast<const std::uint8_t*>(xcb_get_property_value(mark));
            for (int i = 0; i < xcb_get_property_value_length(mark); ++i) {
                const std::uint32_t values[] = {keys[i], XCB_AUTO_REPEAT_MODE_ON};
                xcb_change_keyboard_control(queries_, XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
            }
        }
        std::free(mark);
        xcb_flush(queries_);
        return true;
    }

    // Names the keys of `repeat_off_` on the root window. Caller holds the mutex.
    void write_repeat_mark() {
        if (repeat_off_.empty()) {
            xcb_delete_property(queries_, root_, mark_);
            return;
        }
        const std::vector<std::uint8_t> keys(repeat_off_.begin(), repeat_off_.end());
        xcb_change_property(queries_, XCB_PROP_MODE_REPLACE, root_, mark_, XCB_ATOM_INTEGER, 8,
                            static_cast<std::uint32_t>(keys.size()), keys.data());
    }

    // Switches off the auto-repeat of `keycode` when it is on. Caller holds the mutex.
    void stop_repeat(xcb_keycode_t keycode) {
        if (repeat_off_.count(keycode)) return;
        auto* control = xcb_get_keyboard_control_reply(queries_, xcb_get_keyboard_control(queries_), nullptr);
        if (!control) return;
        const bool repeats = control->global_auto_repeat && ((control->auto_repeats[keycode / 8] >> (keycode % 8)) & 1);
        std::free(control);
        if (!repeats) return;  // someone else's setting: left as it is
        // Without the mark nothing is changed: no setting may outlive the client unnamed.
        if (!own_repeat_mark()) return;
        repeat_off_.insert(keycode);
        write_repeat_mark();  // before the change, so a client killed in between leaves it named
        const std::uint32_t values[] = {keycode, XCB_AUTO_REPEAT_MODE_OFF};
        xcb_change_keyboard_control(queries_, XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
        xcb_flush(queries_);
    }

    // Caller holds the mutex.
    void restore_repeat(xcb_keycode_t keycode) {
        if (!repeat_off_.erase(keycode)) return;
        const std::uint32_t values[] = {keycode, XCB_AUTO_REPEAT_MODE_ON};
        xcb_change_keyboard_control(queries_, XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
        write_repeat_mark();
        xcb_flush(queries_);
    }

    PressSink sink_;
    std::mutex mutex_;
    xcb_connection_t* events_ = nullptr;
    xcb_connection_t* queries_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint16_t numlock_mask_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<Grab> grabs_;
    std::array<std::uint8_t, 256> modifier_keys_{};
    std::uint8_t xinput_opcode_ = 0;  // 0: no raw key events
    std::set<xcb_keycode_t> repeat_off_;  // keys whose auto-repeat this source switched off
    xcb_atom_t mark_ = XCB_ATOM_NONE;     // the root window's property naming them
    xcb_atom_t mark_owner_ = XCB_ATOM_NONE;  // the selection their client owns
    xcb_window_t mark_window_ = XCB_WINDOW_NONE;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<HotkeySource> make_x11_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}  // namespace harrowdeck::fw::x11
