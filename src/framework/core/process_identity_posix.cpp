/*
 * Names the user by numeric uid and waits, up to a time limit, for another process to end. The
 * wait uses a process descriptor where the system offers one, and otherwise checks every 20 ms
 * with signal 0 and /proc.
 */
#include "framework/core/process_identity.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace harrowdeck::fw {
namespace {

// Whether `pid` has ended: gone, or a zombie waiting for its parent.
bool process_ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The program name in parentheses may itself contain ")" or blanks, so the state letter is
    // looked for two characters after the last ")": in "7 (a) b) Z 1" that is "Z".
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

std::string user_instance_key() { return "uid" + std::to_string(::getuid()); }

bool wait_for_process_end(std::uint64_t pid_value, int seconds) {
    // A larger value would turn negative in the cast, and kill() takes negative ids for process
    // groups.
    if (pid_value > std::uint64_t(INT32_MAX)) return true;
    const auto pid = static_cast<pid_t>(pid_value);
    if (pid == ::getpid()) return true;
#ifdef SYS_pidfd_open
    // A process descriptor becomes readable when the process ends.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int rc;
        do rc = ::poll(&p, 1, seconds * 1000);
        while (rc < 0 && errno == EINTR);
        ::close(fd);
        return rc > 0;
    }
    if (errno == ESRCH) return true;
#endif
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace harrowdeck::fw
