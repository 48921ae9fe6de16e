// The single-instance socket: who becomes the first start, who finds it, stale sockets, the
// link at the meeting place, and what giving the name up leaves behind.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/instance_socket.h"

namespace harrowdeck::fw {
namespace {

namespace fs = std::filesystem;
using instance_socket::Claim;
using Kind = instance_socket::Claim::Kind;
// The tests look for this file name in the runtime folder only. At the meeting place they look for
// an entry called channel, which is either the socket itself or a link to the one in the runtime
// folder.
constexpr const char* kName = "example.test.app-uid0-0123456789abcdef";

// An absolute point on the steady clock, fixed at the moment of the call, so each claim or
// exchange gets its own full budget and a change of the wall clock does not matter.
auto soon(int ms = 3000) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

class Place {
public:
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable string. The
    // two folders are made with mode 0700 because claim refuses a meeting place that others may
    // enter.
    Place() {
        std::string pattern = (fs::temp_directory_path() / "instance-test-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (const char* d : {"/meet", "/run"}) {
            ::mkdir((root_ + d).c_str(), 0700);
        }
    }
    ~Place() { fs::remove_all(root_); }
    std::string meeting() const { return root_ + "/meet"; }
    std::string runtime() const { return root_ + "/run"; }

private:
    std::string root_;
};

// lstat does not follow links, so a link that leads to a socket gives false. That is how the tests
// tell a socket at the meeting place from a mere link there.
bool is_socket(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A socket file that nobody listens on any more, as a killed client leaves it.
void leave_stale_socket(const std::string& path) {
    // Closing the descriptor does not remove the file that bind made, and a later connect to it is
    // refused. The zeroed address and the copy length of one less than the field keep the path
    // terminated.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::close(fd);
}

TEST(InstanceSocket, TheFirstListensAndTheNextFindsIt) {
    // Both layouts run through the same steps. With two different folders the socket lies in the
    // runtime folder and channel links to it; with the meeting place given twice, the socket is
    // channel itself and the runtime folder stays empty.
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "listening in the runtime folder" : "listening at the meeting place");
        Place p;
        const std::string runtime = linked ? p.runtime() : p.meeting();
        auto first = instance_socket::claim(runtime, p.meeting(), kName, soon());
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(first->kind, Kind::Listening);
        if (linked) {
            EXPECT_TRUE(is_socket(p.runtime() + "/" + kName));
            EXPECT_EQ(fs::read_symlink(p.meeting() + "/channel"), p.runtime() + "/" + kName);
        } else {
            EXPECT_TRUE(is_socket(p.meeting() + "/channel"));
            EXPECT_TRUE(fs::is_empty(p.runtime()));
        }
        // A start whose environment names another runtime folder still meets it.
        for (const std::string& other : {p.meeting(), p.runtime()}) {
            // Nobody accepts here. A connect on a Unix stream socket finishes once it stands in
            // the listener's queue, so a single thread can play both sides.
            auto next = instance_socket::claim(other, p.meeting(), kName, soon());
            ASSERT_TRUE(next) << next.error();
            EXPECT_EQ(next->kind, Kind::Connected);
            EXPECT_TRUE(instance_socket::peer_is_same_user(next->fd));
            ::close(next->fd);
        }
        instance_socket::release(runtime, p.meeting(), kName, *first);
        // symlink_status looks at the entry itself. A plain exists would follow the link and
        // report a dangling one as absent, hiding a link that release had left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(p.meeting() + "/channel")));
        EXPECT_FALSE(fs::exists(p.runtime() + "/" + kName));
    }
}

TEST(InstanceSocket, AStaleSocketOrLinkIsReplaced) {
    Place p;
    leave_stale_socket(p.runtime() + "/" + kName);
    fs::create_symlink(p.runtime() + "/" + kName, p.meeting() + "/channel");
    // The next start listens at the meeting place: the stale socket and its link go.
    auto claim = instance_socket::claim(p.meeting(), p.meeting(), kName, soon());
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->kind, Kind::Listening);
    EXPECT_TRUE(is_socket(p.meeting() + "/channel"));
    instance_socket::release(p.meeting(), p.meeting(), kName, *claim);

    // The reverse of the case above: the stale socket now occupies channel itself, and the new
    // start listens in the runtime folder, so a link has to take the socket's place.
    leave_stale_socket(p.meeting() + "/channel");
    claim = instance_socket::claim(p.runtime(), p.meeting(), kName, soon());
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->kind, Kind::Listening);
    EXPECT_TRUE(fs::is_symlink(p.meeting() + "/channel"));
    instance_socket::release(p.runtime(), p.meeting(), kName, *claim);
}

TEST(InstanceSocket, ReleaseLeavesASuccessorsSocketAlone) {
    Place p;
    auto first = instance_socket::claim(p.runtime(), p.meeting(), kName, soon());
    ASSERT_TRUE(first && first->kind == Kind::Listening);
    // Meanwhile a successor took the name (as after the first stopped answering).
    fs::remove(p.meeting() + "/channel");
    // Removing both entries frees the name while the first claim's descriptor stays open. The
    // release below is given the same folders and name as the successor's claim, so the paths
    // alone cannot tell it whose socket lies there.
    fs::remove(p.runtime() + "/" + kName);
    auto successor = instance_socket::claim(p.runtime(), p.meeting(), kName, soon());
    ASSERT_TRUE(successor && successor->kind == Kind::Listening);
    instance_socket::release(p.runtime(), p.meeting(), kName, *first);
    EXPECT_TRUE(is_socket(p.runtime() + "/" + kName));
    // A socket file could remain with no listener behind it, so the successor is also checked by
    // connecting to it.
    auto next = instance_socket::claim(p.runtime(), p.meeting(), kName, soon());
    ASSERT_TRUE(next && next->kind == Kind::Connected) << "the successor still answers";
    ::close(next->fd);
    instance_socket::release(p.runtime(), p.meeting(), kName, *successor);
}

TEST(InstanceSocket, ManyStartsAtOnceMakeOneFirst) {
    for (int round = 0; round < 3; ++round) {
        Place p;
        leave_stale_socket(p.meeting() + "/channel");  // also racing to replace a stale one
        constexpr int kStarts = 16;
        int ready[2], hold[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(hold), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kStarts; ++i) {
            pid_t child = ::fork();
            // No byte is ever written to ready: read returns at end-of-file, which comes only when
            // no write end is open. So each child closes its inherited copies, and the parent's
            // close is the starting signal. The exit codes are 1 for listening, 2 for connected
            // and 3 for an error.
            if (child == 0) {
                char go;
                ::close(ready[1]);
                ::close(hold[1]);
                (void)::read(ready[0], &go, 1);
                // Odd starts use the runtime folder and even ones the meeting place, so eight of
                // each race and both layouts compete for the same channel entry.
                auto claim = instance_socket::claim(i % 2 ? p.runtime() : p.meeting(), p.meeting(), kName, soon(10000));
                if (!claim) _exit(3);
                if (claim->kind == Kind::Listening) {
                    // Keeps listening until the others have looked (bounded, should two listen).
                    pollfd until{hold[0], POLLIN, 0};
                    (void)::poll(&until, 1, 20000);
                    // _exit leaves without running destructors or flushing copied output buffers,
                    // so a child does not remove the folder its siblings still use.
                    _exit(1);
                }
                _exit(2);
            }
            children.push_back(child);
        }
        ::close(ready[0]);
        ::close(hold[0]);
        ::close(ready[1]);  // all go at once
        int first = 0, found = 0;
        for (int ended = 0; ended < kStarts; ++ended) {
            int status = 0;
            ASSERT_GT(::waitpid(-1, &status, 0), 0);
            ASSERT_TRUE(WIFEXITED(status));
            first += WEXITSTATUS(status) == 1;
            found += WEXITSTATUS(status) == 2;
            // With 16 starts this closes the pipe after the fifteenth has ended, and the hang-up
            // wakes the last one. Should two listen, only fourteen end early; both listeners then
            // run into their 20 second poll limit and the count of 2 fails the test.
            if (ended == kStarts - 2) ::close(hold[1]);  // the others have looked: the listener may end
        }
        EXPECT_EQ(first, 1);
        EXPECT_EQ(found, kStarts - 1);
    }
}

TEST(InstanceSocket, FoldersOthersMayEnterAreRefused) {
    Place p;
    ::chmod(p.meeting().c_str(), 0711);
    auto claim = instance_socket::claim(p.meeting(), p.meeting(), kName, soon());
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error(), "the single-instance directory " + p.meeting() +
                                 " is not the user's own private directory");
}

TEST(InstanceSocket, TheMessageGoesOverAndTheAnswerComesBack) {
    Place p;
    auto first = instance_socket::claim(p.meeting(), p.meeting(), kName, soon());
    ASSERT_TRUE(first && first->kind == Kind::Listening);
    auto next = instance_socket::claim(p.meeting(), p.meeting(), kName, soon());
    ASSERT_TRUE(next && next->kind == Kind::Connected);
    int accepted = ::accept(first->fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(instance_socket::peer_is_same_user(accepted));
    const std::string message(300000, 'm');  // more than a socket buffer holds
    std::string got;
    // The reader needs a process of its own, because exchange occupies this one until the answer
    // arrives and the message cannot go out whole unless somebody drains it.
    pid_t reader = ::fork();
    if (reader == 0) {
        char buffer[65536];
        std::size_t total = 0;
        // A stream keeps no message boundaries, so the reader counts bytes up to the known length
        // and answers only after the last one.
        while (total < message.size()) {
            ssize_t n = ::read(accepted, buffer, sizeof buffer);
            if (n <= 0) _exit(1);
            total += std::size_t(n);
        }
        _exit(::write(accepted, "A", 1) == 1 ? 0 : 1);
    }
    auto answer = instance_socket::exchange(next->fd, message, soon());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 'A');
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Nobody answering: the exchange ends at its deadline with an error.
    ::close(accepted);
    // This connection stays in the listener's queue unaccepted. The single byte still fits the
    // buffer, so it is the wait for the answer that uses up the 200 ms.
    auto silent = instance_socket::claim(p.meeting(), p.meeting(), kName, soon());
    ASSERT_TRUE(silent && silent->kind == Kind::Connected);
    auto unanswered = instance_socket::exchange(silent->fd, "x", soon(200));
    EXPECT_FALSE(unanswered);
    ::close(silent->fd);
    ::close(next->fd);
    instance_socket::release(p.meeting(), p.meeting(), kName, *first);
}

}  // namespace
}  // namespace harrowdeck::fw
