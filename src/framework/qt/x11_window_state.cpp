/*
 * Speaks Xlib for what windows need from the X server and the window manager: state properties,
 * withdrawal, classifying events and probing the display. The window functions share Qt's own
 * connection through qt_display and do nothing, or answer Unmanaged, without one. display_problem
 * and opengl_is_emulated instead open a short-lived connection under display_open_lock, so they
 * need no QGuiApplication. set_skip_taskbar writes _NET_WM_STATE itself, whereas keep_state asks
 * the window manager to change it.
 */
#include "framework/qt/x11_window_state.h"
#include "framework/qt/platform_window.h"

#include "framework/core/display_open_lock.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace harrowdeck::fw {

namespace {

// Null before the QGuiApplication exists and when Qt runs on a platform other than X11, so callers
// test the result.
Display* qt_display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// A call made before there is a display returns None and caches nothing lasting; a later call
// tries again.
Atom wm_state_atom() {
    static Atom atom = None;
    if (atom == None)
        if (Display* display = qt_display()) atom = XInternAtom(display, "WM_STATE", False);
    return atom;
}

// The atoms of the window's _NET_WM_STATE (none when it has none).
std::vector<Atom> net_wm_state(Display* display, std::uintptr_t window, Atom state) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length limit counts 32-bit units, so one call reads at most 1024 atoms.
    if (XGetWindowProperty(display, window, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &remaining,
                           &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            auto* existing = reinterpret_cast<Atom*>(data);
            // Xlib hands over format-32 items as C longs, 8 bytes each on 64-bit Linux. Atom is an
            // unsigned long too, so stepping by Atom is right where stepping by a 32-bit type
            // would not be.
            atoms.assign(existing, existing + count);
        }
        XFree(data);
    }
    return atoms;
}

bool holds(const std::vector<Atom>& atoms, Atom atom) {
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

}  // namespace

namespace platform_window {

void set_skip_taskbar(std::uintptr_t window) {
    Display* display = qt_display();
    if (!display) return;
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);

    // The write below replaces the whole property, so the states already set are read first and
    // written back with the new one.
    std::vector<Atom> atoms = net_wm_state(display, window, state);
    if (holds(atoms, skip)) return;
    atoms.push_back(skip);
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XFlush(display);
}

}  // namespace platform_window

namespace x11 {

std::optional<MapReport> read_map_report(const void* xcb_event) {
    const auto* event = static_cast<const xcb_generic_event_t*>(xcb_event);
    // The high bit marks an event another client sent; only the server's own word counts.
    if (event->response_type & 0x80) return std::nullopt;
    switch (event->response_type) {
        case XCB_MAP_NOTIFY: {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            // A client that selects SubstructureNotify on a parent gets these events too, with the
            // parent in `event` and the child in `window`. Only the copy delivered to the window
            // itself passes.
            if (map->event != map->window) return std::nullopt;
            return MapReport{map->window, MapReport::Kind::Mapped};
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            if (unmap->event != unmap->window) return std::nullopt;
            return MapReport{unmap->window, MapReport::Kind::Unmapped};
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->atom != wm_state_atom()) return std::nullopt;
            // Setting and removing WM_STATE both end here, and the report does not say which it
            // was; manager_state reads the current value.
            return MapReport{property->window, MapReport::Kind::ManagerState};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace x11

namespace platform_window {

NativeHandle::Kind native_kind() { return NativeHandle::Kind::X11; }

void withdraw(std::uintptr_t window) {
    Display* display = qt_display();
    if (!display) return;
    // Besides unmapping, XWithdrawWindow sends the root window a synthetic UnmapNotify. An
    // iconified window is already unmapped, so without that message the window manager would not
    // learn of the withdrawal.
    XWithdrawWindow(display, window, DefaultScreen(display));
    XFlush(display);
}

ManagerState manager_state(std::uintptr_t window) {
    Display* display = qt_display();
    const Atom state = wm_state_atom();
    if (!display || state == None) return ManagerState::Unmanaged;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    ManagerState kept = ManagerState::Unmanaged;
    // WM_STATE has itself as its type and holds two items, the state and the icon window; only the
    // first is used.
    if (XGetWindowProperty(display, window, state, 0, 2, False, state, &type, &format, &count, &remaining, &data) ==
            Success &&
        data) {
        if (type == state && format == 32 && count >= 1) {
            const long value = reinterpret_cast<long*>(data)[0];
            // A stored WithdrawnState falls through to Unmanaged, the same answer as a missing
            // property.
            kept = value == IconicState   ? ManagerState::Iconic
                   : value == NormalState ? ManagerState::Normal
                                          : ManagerState::Unmanaged;
        }
        XFree(data);
    }
    return kept;
}

// Only adds states: a false flag leaves that state as it is. With both flags set and "above"
// already in the property, a single message goes out, for the taskbar state.
void keep_state(std::uintptr_t window, bool above, bool skip_taskbar) {
    Display* display = qt_display();
    if (!display || (!above && !skip_taskbar)) return;
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const std::vector<Atom> atoms = net_wm_state(display, window, state);
    bool sent = false;
    for (const auto& [wanted, name] :
         {std::pair{above, "_NET_WM_STATE_ABOVE"}, std::pair{skip_taskbar, "_NET_WM_STATE_SKIP_TASKBAR"}}) {
        const Atom atom = wanted ? XInternAtom(display, name, False) : None;
        if (atom == None || holds(atoms, atom)) continue;
        // Zeroed, so data.l[2] stays 0: each message names one state to change, not two.
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = state;
        message.xclient.format = 32;
        message.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
        message.xclient.data.l[1] = static_cast<long>(atom);
        message.xclient.data.l[3] = 1;  // asked by an application
        // The window manager holds SubstructureRedirect on the root window, so an event sent there
        // with these masks reaches it.
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
        sent = true;
    }
    if (sent) XFlush(display);
}

// Returns a message for the user, or nothing when the display opens or the settings point Qt
// somewhere this check does not cover.
std::optional<std::string> display_problem(int argc, char** argv) {
    // Either option overrides the environment read below, so DISPLAY would say nothing about what
    // Qt is going to open.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "-display") == 0) return std::nullopt;
    // "xcb" and "xcb:" with parameters go on to the display check, as does an unset or empty
    // variable; "wayland" or "xcbx" ends it here.
    if (const char* platform = std::getenv("QT_QPA_PLATFORM");
        platform && *platform && (std::strncmp(platform, "xcb", 3) != 0 || (platform[3] && platform[3] != ':')))
        return std::nullopt;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::string("no X display: DISPLAY is not set");
    Display* display = nullptr;
    {
        std::lock_guard guard(display_open_lock());
        display = XOpenDisplay(name);
    }
    if (!display) return "the X display \"" + std::string(name) + "\" cannot be reached";
    XCloseDisplay(display);
    return std::nullopt;
}

// Judges by settings and server extensions alone, without creating an OpenGL context. A display
// that cannot be opened counts as not emulated.
bool opengl_is_emulated() {
    // A value of "1" answers at once; empty, "0" and "false" count as not set.
    if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        software && *software && std::strcmp(software, "0") != 0 && std::strcmp(software, "false") != 0)
        return true;
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return false;
    Display* display = nullptr;
    {
        std::lock_guard guard(display_open_lock());
        display = XOpenDisplay(nullptr);
    }
    if (!display) return false;
    bool direct = false;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        // One extension is enough: once `direct` is true, the short circuit skips the remaining
        // queries.
        direct = direct || XQueryExtension(display, extension, &opcode, &event, &error);
    }
    XCloseDisplay(display);
    return !direct;
}

}  // namespace platform_window

}  // namespace harrowdeck::fw
