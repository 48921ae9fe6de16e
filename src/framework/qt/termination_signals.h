#pragma once
// A termination signal (the session ends, the user presses Ctrl+C) becomes an ordinary exit
// request, so the exit clean-up writes the pages' storage before the process ends. POSIX
// signals in posix_termination_signals.cpp; Windows in win32_termination_signals.cpp, where
// nothing is routed.

#include <QObject>

#include <functional>

namespace harrowdeck::fw {

// SIGTERM, SIGINT and SIGHUP call `request_exit` on the event loop of `context`'s thread, for
// the rest of the run. Once, on the event-loop thread, before the loop runs; where the
// signals cannot be routed they keep their default action.
void route_termination_signals(QObject& context, std::function<void()> request_exit);

}  // namespace harrowdeck::fw
