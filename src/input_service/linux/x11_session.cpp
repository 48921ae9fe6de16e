/*
 * Answers over one X connection which keys and buttons are down, whether a window of this process
 * is in front and whether the screen is blanked. `open` subscribes to the server's notifications,
 * `take_notifications` turns them into flags, and the reads ask the server again only when a flag
 * or a snapshot's age calls for it. `client_window_in_front` is the call that fetches waiting
 * notifications from the connection, so it belongs before the reads in each pass; the others look
 * only at what has already been received. `wait_for_next_pass` uses the same flags to choose
 * between a fixed sleep and waiting for the server.
 */
#include "input_service/linux/x11_session.h"

#include "framework/core/display_open_lock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace harrowdeck::input_service::linux_input {
namespace {

// Frees an xcb reply when it goes out of scope.
template <class T>
struct Reply {
    T* value = nullptr;
    explicit Reply(T* v) : value(v) {}
    ~Reply() { std::free(value); }
    // A copy would free the same reply twice.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// Limits the climb through a window's ancestors in `is_client_window`, since each level costs
// requests to the server.
constexpr int kMaxWindowDepth = 16;
// Notifications are read from the connection at most this often.
constexpr auto kReadInterval = std::chrono::milliseconds(1);
// A snapshot older than this is asked for again even without input in between.
constexpr auto kSnapshotLifetime = std::chrono::seconds(1);

// Without raw events nothing would mark a change, so every read is due. With them, a clean
// snapshot taken 400 ms ago is used again and one taken 1000 ms ago is replaced.
bool snapshot_due(bool raw_events, bool dirty, std::chrono::steady_clock::time_point taken) {
    return !raw_events || dirty || std::chrono::steady_clock::now() - taken >= kSnapshotLifetime;
}

}  // namespace

Result<std::shared_ptr<X11Session>> X11Session::open(std::uint32_t main_window) {
    int screen_number = 0;
    xcb_connection_t* connection = nullptr;
    {
        std::lock_guard guard(fw::display_open_lock());
        connection = xcb_connect(nullptr, &screen_number);
    }
    // The constructor is private, which `make_shared` could not call.
    std::shared_ptr<X11Session> session(new X11Session());
    session->connection_ = connection;  // disconnected by the destructor, also after a failure
    session->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session->wake_fd_ < 0) return make_error(std::string("cannot make an event descriptor: ") + std::strerror(errno));
    // `xcb_connect` returns an object even when it fails, so the error has to be asked for; a null
    // test would not find it.
    if (xcb_connection_has_error(connection)) {
        const char* display = std::getenv("DISPLAY");
        return make_error(std::string("cannot connect to the X display \"") + (display ? display : "") + "\"");
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen named by the display string; `rem` reaches 0 when the display has fewer
    // screens than that.
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return make_error("the X display has no screen " + std::to_string(screen_number));
    session->root_ = screens.data->root;
    session->main_window_ = main_window;

    // All three requests go out before the first reply is awaited, so they share one round trip
    // instead of taking three.
    auto attributes_cookie = xcb_get_window_attributes(connection, main_window);
    // The 0 lets the server create the atom if nobody has used it yet, so a window manager that
    // starts later is still recognised. 18 and 11 are the lengths of the names.
    auto active_atom_cookie = xcb_intern_atom(connection, 0, 18, "_NET_ACTIVE_WINDOW");
    auto pid_atom_cookie = xcb_intern_atom(connection, 0, 11, "_NET_WM_PID");
    Reply attributes(xcb_get_window_attributes_reply(connection, attributes_cookie, nullptr));
    Reply active_atom(xcb_intern_atom_reply(connection, active_atom_cookie, nullptr));
    Reply pid_atom(xcb_intern_atom_reply(connection, pid_atom_cookie, nullptr));
    if (!attributes) return make_error("the main window " + hex(main_window) + " is not a window of the X display");
    if (!active_atom || !pid_atom) return make_error("the X server did not answer");
    session->net_active_window_ = active_atom->atom;
    session->net_wm_pid_ = pid_atom->atom;

    // Changes of the active window arrive as property notifications of the root window.
    const std::uint32_t root_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // `active_changed_` starts as true, so the first read of the property comes after this
    // subscription and no change falls between the two.
    xcb_change_window_attributes(connection, session->root_, XCB_CW_EVENT_MASK, &root_events);

    if (const auto* saver = xcb_get_extension_data(connection, &xcb_screensaver_id); saver && saver->present) {
        // The server assigns each extension its event numbers at run time, so the type is the
        // extension's base plus the offset.
        session->screensaver_event_ = static_cast<std::uint8_t>(saver->first_event + XCB_SCREENSAVER_NOTIFY);
        xcb_screensaver_select_input(connection, session->root_, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
        // Notifications report only changes, so the present state has to be asked for once.
        // Subscribing first means that a change during the query still arrives as a notification.
        Reply info(xcb_screensaver_query_info_reply(
            connection, xcb_screensaver_query_info(connection, session->root_), nullptr));
        session->screen_saver_on_ = info && info->state == XCB_SCREENSAVER_STATE_ON;
    }

    if (const auto* input = xcb_get_extension_data(connection, &xcb_input_id); input && input->present) {
        Reply version(xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2),
                                                       nullptr));
        if (version && version->major_version >= 2) {
            session->has_xinput2_ = true;
            session->xinput_opcode_ = input->major_opcode;
            Reply pointer(xcb_input_xi_get_client_pointer_reply(
                connection, xcb_input_xi_get_client_pointer(connection, XCB_NONE), nullptr));
            session->pointer_device_ = pointer && pointer->set ? pointer->deviceid : 2;  // 2: the core pointer
        }
        // Version 2.0 is enough to read the buttons, but raw events are used from 2.1 on. With 2.0
        // `raw_events_` stays false and each read asks the server.
        if (version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1))) {
            // The request expects the mask words directly behind the header, which this struct
            // lays out; the 1 in the header is the number of 32-bit words that follow.
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t bits;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                   XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                       XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
            // The checked form waits for the server's verdict. If it refuses, the reads must not
            // rely on dirty marks, and `raw_events_` stays false.
            xcb_generic_error_t* error =
                xcb_request_check(connection, xcb_input_xi_select_events_checked(connection, session->root_, 1, &mask.head));
            session->raw_events_ = error == nullptr;
            std::free(error);
        }
    }

    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even when it
    // is cut.
    if (gethostname(host, sizeof host - 1) == 0) session->host_name_ = host;
    return session;
}

X11Session::~X11Session() {
    if (connection_) xcb_disconnect(connection_);
    // The descriptor is still -1 if `eventfd` failed in `open`.
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void X11Session::wake() {
    // The write raises the event counter, and nothing reads it back, so the descriptor stays
    // readable and each later `::poll` on it returns at once.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

Status X11Session::check_pointer() {
    if (!has_xinput2_) return make_error("the X server has no XInput 2 extension");
    return {};
}

void X11Session::take_notifications(bool read_connection) {
    // The keyboard and mouse sections of a pass both ask; one read of the connection serves both.
    const auto now = std::chrono::steady_clock::now();
    // A second call 0.4 ms after a read looks only at events already received. `last_read_` moves
    // only on a real read, so steady calls cannot put the next one off for good.
    if (read_connection && now - last_read_ < kReadInterval) read_connection = false;
    if (read_connection) last_read_ = now;
    // `xcb_poll_for_event` also reads from the socket, while the queued form takes only what
    // earlier reads and replies brought in. Neither blocks.
    while (xcb_generic_event_t* event =
               read_connection ? xcb_poll_for_event(connection_) : xcb_poll_for_queued_event(connection_)) {
        // The top bit marks events sent by another client and is not part of the type.
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (property->window == root_ && property->atom == net_active_window_) active_changed_ = true;
        } else if (type == XCB_GE_GENERIC && raw_events_) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            // Generic events are shared by extensions, so the event type means something only
            // together with the opcode.
            if (generic->extension == xinput_opcode_) {
                // Which key it was is not noted: the mark makes the next `read_keymap` fetch the
                // full state, so several events cost one request.
                if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE)
                    keys_.dirty = true;
                if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS ||
                    generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE)
                    buttons_.dirty = true;
            }
        } else if (screensaver_event_ && type == screensaver_event_) {
            const auto* saver = reinterpret_cast<xcb_screensaver_notify_event_t*>(event);
            screen_saver_on_ = saver->state == XCB_SCREENSAVER_STATE_ON || saver->state == XCB_SCREENSAVER_STATE_CYCLE;
            // Snapshots from before a change of the screen's state are not used after it.
            keys_.dirty = buttons_.dirty = true;
        }
        std::free(event);
    }
}

void X11Session::wait_for_next_pass(std::chrono::milliseconds interval, std::chrono::milliseconds longest,
                                    NextPass next) {
    // Notifications the last pass's replies brought along are already read: they count now.
    take_notifications(false);
    // Input that waits to be read needs a pass soon, except while the screen is blanked,
    // when nothing is read until the saver's end is reported.
    const bool may_wait = next == NextPass::Blanked
                              ? screen_saver_on_
                              : next == NextPass::Idle && raw_events_ && !keys_.dirty && !buttons_.dirty;
    // An unread change of the active window needs a pass soon, and on a failed connection the poll
    // could return at once each time, so both sleep for the fixed interval.
    if (!may_wait || active_changed_ || xcb_connection_has_error(connection_)) {
        std::this_thread::sleep_for(interval);
        return;
    }
    // Requests still in the output buffer would otherwise stay unsent for as long as the poll
    // blocks.
    xcb_flush(connection_);
    pollfd readable[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    ::poll(readable, 2, int(longest.count()));
}

bool X11Session::screen_blanked() {
    take_notifications(false);
    return screen_saver_on_;
}

bool X11Session::screen_available() {
    take_notifications(false);
    return !xcb_connection_has_error(connection_) && !screen_saver_on_;
}

bool X11Session::read_keymap(std::span<std::uint8_t, 32> keymap) {
    if (!screen_available()) {
        // Makes the first read after the screen returns ask the server instead of handing out keys
        // from before.
        keys_.dirty = true;
        return false;
    }
    if (snapshot_due(raw_events_, keys_.dirty, keys_.taken)) {
        // Input that arrives after this request marks the snapshot again.
        keys_.dirty = false;
        // Stamped before the request, so the snapshot's age includes the time the reply took.
        keys_.taken = std::chrono::steady_clock::now();
        Reply reply(xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
        if (!reply) {
            // Without this, the next call would take the old `keymap_` for a fresh one.
            keys_.dirty = true;
            return false;
        }
        std::memcpy(keymap_.data(), reply->keys, 32);
    }
    std::memcpy(keymap.data(), keymap_.data(), 32);
    return true;
}

bool X11Session::read_buttons(std::vector<std::uint32_t>& mask) {
    // Same scheme as `read_keymap`, with its own mark and age, so key input alone does not cause a
    // pointer query while raw events are on.
    if (!has_xinput2_ || !screen_available()) {
        buttons_.dirty = true;
        return false;
    }
    if (snapshot_due(raw_events_, buttons_.dirty, buttons_.taken)) {
        buttons_.dirty = false;
        buttons_.taken = std::chrono::steady_clock::now();
        Reply reply(xcb_input_xi_query_pointer_reply(
            connection_, xcb_input_xi_query_pointer(connection_, root_, pointer_device_), nullptr));
        if (!reply) {
            buttons_.dirty = true;
            return false;
        }
        const std::uint32_t* buttons = xcb_input_xi_query_pointer_buttons(reply.value);
        // The length counts 32-bit words. They are copied because the reply is freed at the end of
        // this block.
        button_mask_.assign(buttons, buttons + xcb_input_xi_query_pointer_buttons_length(reply.value));
    }
    mask = button_mask_;
    return true;
}

std::optional<std::uint32_t> X11Session::read_active_window() {
    Reply reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, net_active_window_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // No value sends `client_window_in_front` to the input focus instead; the 0 below means the
    // property exists but names no usable window, and then nothing is in front.
    if (!reply || reply->type == XCB_NONE) return std::nullopt;  // no window manager names it
    if (reply->format != 32 || xcb_get_property_value_length(reply.value) < 4) return 0;
    std::uint32_t window = 0;
    std::memcpy(&window, xcb_get_property_value(reply.value), 4);
    return window;
}

std::uint32_t X11Session::focus_window() {
    Reply reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // These two focus values are markers, not windows; 0 stands for no window to the caller.
    if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
    return reply->focus;
}

bool X11Session::window_has_own_pid(std::uint32_t window) {
    auto pid_cookie = xcb_get_property(connection_, 0, window, net_wm_pid_, XCB_ATOM_CARDINAL, 0, 1);
    // The length is in units of 4 bytes, so up to 256 bytes of the host name are fetched.
    auto machine_cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 64);
    Reply pid(xcb_get_property_reply(connection_, pid_cookie, nullptr));
    Reply machine(xcb_get_property_reply(connection_, machine_cookie, nullptr));
    if (!pid || pid->format != 32 || xcb_get_property_value_length(pid.value) < 4) return false;
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(pid.value), 4);
    if (value != static_cast<std::uint32_t>(getpid())) return false;
    // A process id means this process only when the window says it runs on this host.
    if (machine && machine->type != XCB_NONE) {
        // The property's bytes carry no guaranteed terminator, so the length has to be passed
        // along.
        const std::string name(static_cast<const char*>(xcb_get_property_value(machine.value)),
                               static_cast<std::size_t>(xcb_get_property_value_length(machine.value)));
        // Comparing through `c_str()` stops at the first zero byte, so a terminator stored within
        // the property does not spoil the match.
        if (name.c_str() != host_name_) return false;
    }
    return true;
}

bool X11Session::is_client_window(std::uint32_t window) {
    if (window == main_window_) return true;
    // The last verdict is reused while the same window stays in front, which saves the whole climb
    // on each pass.
    if (window == judged_window_) return judged_own_;
    bool own = false;
    // The window itself or one of its ancestors below the root (the input focus may sit
    // on a child window).
    std::uint32_t current = window;
    for (int depth = 0; current && current != root_ && depth < kMaxWindowDepth; ++depth) {
        if (current == main_window_ || window_has_own_pid(current)) {
            own = true;
            break;
        }
        Reply tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, current), nullptr));
        // A window destroyed in the meantime gives no reply; the climb ends and it counts as not
        // ours.
        if (!tree) break;
        current = tree->parent;
    }
    judged_window_ = window;
    judged_own_ = own;
    return own;
}

bool X11Session::client_window_in_front() {
    take_notifications(true);
    if (xcb_connection_has_error(connection_)) return false;
    if (active_changed_) {
        // Cleared before the property is read, so a change that arrives with the reply is noted
        // for the next call.
        active_changed_ = false;
        const auto active = read_active_window();
        active_known_ = active.has_value();
        active_window_ = active.value_or(0);
    }
    // A published active window is remembered until it changes; the input focus has no such
    // notification here and is asked for on every call.
    const std::uint32_t window = active_known_ ? active_window_ : focus_window();
    return window != 0 && is_client_window(window);
}

}  // namespace harrowdeck::input_service::linux_input
