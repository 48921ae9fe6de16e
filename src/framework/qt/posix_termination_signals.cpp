/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of `request_exit` on the event loop: the handler
 * only writes a byte into a socket pair, and a notifier on the other end reads it outside signal
 * context.
 */
#include "framework/qt/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace harrowdeck::fw {
namespace {

// The handler writes one byte into the pair; the loop reads it.
int signal_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    char byte = 1;
    [[maybe_unused]] auto written = ::write(signal_pipe[0], &byte, 1);
}

}  // namespace

void route_termination_signals(QObject& context, std::function<void()> request_exit) {
    // Without the pair no handler is installed, and the signals keep the disposition they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context, [request_exit = std::move(request_exit)] {
        char byte;
        [[maybe_unused]] auto got = ::read(signal_pipe[1], &byte, 1);
        request_exit();
    });
    // Installed last, so that the pair and its notifier exist before a signal reaches the handler.
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace harrowdeck::fw
