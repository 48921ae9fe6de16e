// The client's HTTP helper: runs one request given on standard input and writes its answer
// to standard output (framework/core/http_exchange.h). The client starts it next to itself.

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>

#include "framework/core/http_exchange.h"
#include "framework/qt/http_qt.h"

int main(int argc, char** argv) {
    // Ends with the client; a client that ended before this line leaves the helper to init.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 1;
    QCoreApplication application(argc, argv);
    auto http = harrowdeck::fw::make_qt_http_client();
    return harrowdeck::fw::serve_http_exchange(STDIN_FILENO, STDOUT_FILENO, *http);
}
