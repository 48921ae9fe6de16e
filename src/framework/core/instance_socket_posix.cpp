/*
 * Settles which start owns a unix socket and carries one message from a later start to that owner.
 * `claim` connects to the meeting place and, only when nobody answers, takes the lock, tries once
 * more and lets `take_name` replace what is left there. `release` removes the name under the same
 * lock, so taking and removing never overlap. Both work on `Place` objects, whose open directory
 * descriptors the file steps go through. `exchange` runs on a connected descriptor, whose
 * non-blocking mode lets its deadline apply.
 */
#include "framework/core/instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace harrowdeck::fw::instance_socket {
namespace {

using Clock = std::chrono::steady_clock;

// The meeting directory is the profile's own: a short fixed name there keeps the path within
// a socket address's length.
constexpr const char* kMeetingEntry = "channel";

// Owns one descriptor, -1 meaning none, and closes it at the end of its life. After `release` the
// closing is up to whoever took the number.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string error_text(int error) { return std::strerror(error); }

// A passed deadline gives 0, because `poll` takes a negative timeout as no limit. The cap keeps
// the value within an int: a deadline two minutes away gives 60000.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60000));
}

// The place of the socket: the directory, held open, and an address that reaches the name in
// it. A path too long for a socket address goes through the directory's descriptor.
struct Place {
    // Has to stay open while `address` is in use, since a long path is spelled through this
    // descriptor's number.
    Descriptor directory;
    std::string entry;  // the socket's (or link's) name in it
    sockaddr_un address{};
    socklen_t length = 0;
};

Result<Place*> open_place(Place& place, const std::string& directory, const std::string& name) {
    int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return make_error("the single-instance directory " + directory + " cannot be opened: " + error_text(errno));
    place.directory = Descriptor(dir);
    place.entry = name;
    struct stat info {};
    // Asks the open descriptor, not the path, so the result is about the very directory that later
    // `unlinkat` and `openat` calls use. Mode 0700 passes; 0750 & 077 leaves 050 and fails.
    if (::fstat(dir, &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return make_error("the single-instance directory " + directory + " is not the user's own private directory");
    std::string path = directory + "/" + name;
    // `>=` leaves room for the closing zero byte: of the 108 bytes Linux has here, 107 can be
    // characters.
    if (path.size() >= sizeof(place.address.sun_path)) path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    if (path.size() >= sizeof(place.address.sun_path)) return make_error("the single-instance name is too long");
    place.address.sun_family = AF_UNIX;
    std::memcpy(place.address.sun_path, path.c_str(), path.size() + 1);
    place.length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return &place;
}

enum class Reach { Connected, Busy, Absent, Failed };

// One connection attempt. Busy: a listener whose queue is full (it lives). Absent: no
// socket, or one that nobody listens on any more.
Reach try_connect(const Place& place, Descriptor& out, int& error) {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        error = errno;
        return Reach::Failed;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&place.address), place.length) == 0) {
        out = Descriptor(fd.release());
        return Reach::Connected;
    }
    error = errno;
    // A non-blocking connect to a unix socket gives EAGAIN when the listener's queue is full. A
    // socket file without a listener gives ECONNREFUSED; a missing file, or a link to a removed
    // one, gives ENOENT.
    if (error == EAGAIN) return Reach::Busy;
    if (error == ECONNREFUSED || error == ENOENT) return Reach::Absent;
    return Reach::Failed;
}

// Between 5 and 34 ms depending on the attempt: attempt 4 waits 5 + 28 = 33, attempt 5 waits 5 +
// 35 % 30 = 10.
void pause_a_little(int attempt) { std::this_thread::sleep_for(std::chrono::milliseconds(5 + (attempt * 7) % 30)); }

Result<Claim> connected(Descriptor& fd) {
    // On this error the descriptor stays with the caller's `Descriptor`, which closes it.
    if (!peer_is_same_user(fd.get())) return make_error("the single-instance channel is held by another user");
    Claim claim;
    claim.kind = Claim::Kind::Connected;
    claim.fd = fd.release();
    return claim;
}

// Under the lock: nobody else takes or gives up the name meanwhile.
Result<Claim> take_name(const Place& meeting, const Place& runtime, const std::string& runtime_path) {
    // `claim` passes the same object twice when there is no separate runtime directory, so
    // comparing addresses tells the two layouts apart.
    const bool linked = &meeting != &runtime;
    // Leftovers have to go first, since `bind` fails on an existing name. With one shared place
    // the second pass finds the name gone, which ENOENT lets through. A link is removed itself,
    // not its target.
    for (const Place* place : {&meeting, &runtime})
        if (::unlinkat(place->directory.get(), place->entry.c_str(), 0) != 0 && errno != ENOENT)
            return make_error("the stale single-instance socket cannot be removed: " + error_text(errno));
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return make_error("the single-instance channel cannot listen: " + error_text(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&runtime.address), runtime.length) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0)
        return make_error("the single-instance channel cannot listen: " + error_text(errno));
    struct stat info {};
    // The file is looked up by name because `fstat` on the socket's descriptor would describe the
    // socket, not its file. The link is made last, after `listen`, so a start that follows it
    // finds a socket already accepting connections.
    if (::fstatat(runtime.directory.get(), runtime.entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        (linked && ::symlinkat(runtime_path.c_str(), meeting.directory.get(), meeting.entry.c_str()) != 0)) {
        // Saved first, as the removal below may overwrite errno.
        const int error = errno;
        ::unlinkat(runtime.directory.get(), runtime.entry.c_str(), 0);
        return make_error("the single-instance channel cannot listen: " + error_text(error));
    }
    Claim claim;
    claim.kind = Claim::Kind::Listening;
    claim.fd = fd.release();
    claim.device = info.st_dev;
    claim.inode = info.st_ino;
    return claim;
}

// The lock beside the socket, held until the descriptor closes (also when the holder dies).
Result<int> lock(const Place& place, Clock::time_point deadline) {
    // The lock file stays after use: removing it could let two starts lock two different files of
    // the same name.
    const std::string lock_name = place.entry + ".lock";
    Descriptor fd(::openat(place.directory.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return make_error("the single-instance lock cannot be opened: " + error_text(errno));
    for (int attempt = 0;; ++attempt) {
        // Tried without blocking so that the deadline can be checked between attempts. The lock
        // lasts as long as the returned descriptor, which the caller has to keep open while it
        // works and then close.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd.release();
        if (errno != EWOULDBLOCK && errno != EINTR)
            return make_error("the single-instance lock cannot be taken: " + error_text(errno));
        if (Clock::now() >= deadline) return make_error("the single-instance lock stayed taken");
        pause_a_little(attempt);
    }
}

}  // namespace

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The credentials come from the kernel, not from anything the peer sends. A failed query
    // counts as another user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

Result<Claim> claim(const std::string& runtime, const std::string& meeting, const std::string& name,
                    Clock::time_point deadline) {
    Place meet, own_place;
    if (auto opened = open_place(meet, meeting, kMeetingEntry); !opened) return make_error(opened.error());
    const bool linked = runtime != meeting;
    if (linked)
        if (auto opened = open_place(own_place, runtime, name); !opened) return make_error(opened.error());
    const Place& own = linked ? own_place : meet;
    std::string last = "the running client could not be reached";
    for (int attempt = 0;; ++attempt) {
        // The first attempt runs even when the deadline has passed.
        if (attempt && Clock::now() >= deadline) return make_error(last);
        if (attempt) pause_a_little(attempt);
        Descriptor fd;
        int error = 0;
        Reach reach = try_connect(meet, fd, error);
        if (reach == Reach::Connected) return connected(fd);
        if (reach == Reach::Failed) {
            last = "the single-instance channel cannot be reached: " + error_text(error);
            continue;
        }
        // A full queue means a living listener, so the name is not taken, only tried again.
        if (reach == Reach::Busy) continue;
        // Nobody answers: take the name, unless another start took it meanwhile.
        auto held = lock(meet, deadline);
        if (!held) return make_error(held.error());
        Descriptor lock_fd(*held);
        // Another start may have taken the name before the lock was had, so the check is repeated.
        // Only `Absent` seen under the lock leads to `take_name`, and `lock_fd` holds the lock
        // until that has returned.
        reach = try_connect(meet, fd, error);
        if (reach == Reach::Connected) return connected(fd);
        // This path becomes the link's target, so `runtime` has to be absolute: a relative one
        // would be resolved from the meeting directory.
        if (reach == Reach::Absent) return take_name(meet, own, runtime + "/" + name);
        if (reach == Reach::Failed) last = "the single-instance channel cannot be reached: " + error_text(error);
    }
}

// Takes the same directories and name as the `claim` call. When a directory cannot be opened or
// the lock is not had in time, the files stay and the socket is still closed; a later start then
// finds it refusing connections and replaces it.
void release(const std::string& runtime, const std::string& meeting, const std::string& name, const Claim& listening) {
    if (listening.fd < 0) return;
    Place meet, own;
    const bool linked = runtime != meeting;
    if (open_place(meet, meeting, kMeetingEntry) && (!linked || open_place(own, runtime, name))) {
        // Bounded: a start holds the lock only for a connection attempt and a bind.
        if (auto held = lock(meet, Clock::now() + std::chrono::seconds(2))) {
            Descriptor lock_fd(*held);
            const Place& socket_place = linked ? own : meet;
            struct stat info {};
            if (::fstatat(socket_place.directory.get(), socket_place.entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                info.st_dev == listening.device && info.st_ino == listening.inode) {
                ::unlinkat(socket_place.directory.get(), socket_place.entry.c_str(), 0);
                // The claim records no identity for the link, so it goes only together with a
                // matching socket.
                if (linked) ::unlinkat(meet.directory.get(), meet.entry.c_str(), 0);
            }
        }
    }
    ::close(listening.fd);
}

Result<char> exchange(int fd, const std::string& message, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return make_error("the running client did not take the start");
        pollfd p{fd, POLLOUT, 0};
        // Only 0 is a timeout. Readiness, or -1 after a signal, leads back to `send`, which
        // decides.
        if (::poll(&p, 1, remaining_ms(deadline)) == 0) return make_error("the running client did not take the start");
    }
    while (true) {
        char answer = 0;
        ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n == 1) return answer;
        // The other side closed the connection without sending its byte.
        if (n == 0) return make_error("the running client refused the start");
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return make_error("the running client did not answer");
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) == 0) return make_error("the running client did not answer");
    }
}

}  // namespace harrowdeck::fw::instance_socket
