#include "framework/qt/platform_window.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace harrowdeck::fw::platform_window {

void set_skip_taskbar(std::uintptr_t window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return;
    Display* display = x11->display();
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);

    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &remaining,
                           &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            auto* existing = reinterpret_cast<Atom*>(data);
            atoms.assign(existing, existing + count);
        }
        XFree(data);
    }
    for (Atom a : atoms)
        if (a == skip) return;
    atoms.push_back(skip);
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XFlush(display);
}

bool opengl_is_emulated() {
    if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        software && *software && std::strcmp(software, "0") != 0 && std::strcmp(software, "false") != 0)
        return true;
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool direct = false;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        direct = direct || XQueryExtension(display, extension, &opcode, &event, &error);
    }
    XCloseDisplay(display);
    return !direct;
}

}  // namespace harrowdeck::fw::platform_window
