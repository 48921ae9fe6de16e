# The Qt backend's sources, read by its build (CMakeLists.txt) and by the Windows build's check
# that the backend's Windows sources link (tests/win32). One file per concern: the backend's
# hooks (qt_backend), the windowing system (display), the local scheme, the engine's profile
# and its scripts (profile), the windows (host_window, window_visibility), the IPC bridge, the
# end of the process (process_exit), the facilities (qt_facilities) with the tray (qt_tray).
set(HARROWDECK_QT_SOURCES qt_backend.cpp display.cpp local_scheme.cpp profile.cpp host_window.cpp process_exit.cpp
  ipc_bridge.cpp window_visibility.cpp qt_facilities.cpp qt_tray.cpp opener_qt.cpp)
set(HARROWDECK_QT_HTTP_SOURCES http_qt.cpp)
# What Qt has no API for, per window system: X11 on Linux (and POSIX signals and the local
# socket channel); on Windows the tool-window style and the Win32 window calls (the hotkeys
# and the named-pipe channel are the framework's, in win32/).
set(HARROWDECK_QT_X11_SOURCES x11_window_state.cpp x11_window_reports.cpp x11_hotkeys.cpp qt_instance_channel.cpp
  posix_termination_signals.cpp)
set(HARROWDECK_QT_WIN32_SOURCES win32_window_state.cpp win32_window_reports.cpp win32_termination_signals.cpp)
