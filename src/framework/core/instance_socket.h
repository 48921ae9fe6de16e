#pragma once
// The single-instance channel's socket on Linux: a named unix socket in a directory only the
// user can enter (never the abstract namespace, where anyone may take a name first). A start
// either connects to the client listening there or, when nobody answers, takes the name
// itself. Taking it (replacing a stale socket a killed client left behind) happens under a
// lock file at the meeting place, so two starts never both become the first; a socket that
// accepts connections is never replaced. Both sides check the peer's uid.

#include <chrono>
#include <string>

#include <sys/types.h>

#include "framework/core/result.h"

namespace harrowdeck::fw::instance_socket {

struct Claim {
    enum class Kind { Listening, Connected };
    Kind kind = Kind::Listening;
    int fd = -1;  // close-on-exec and non-blocking
    // The socket file a listening claim made, to know it again at release.
    dev_t device = 0;
    ino_t inode = 0;
};

// Both directories must be the user's own and closed to others. Starts meet at "channel" in
// `meeting` (the profile's own directory, the same for every start on the profile); the
// first listens there or, when `runtime` is another directory, at `name` in `runtime`,
// leaving a link to its socket at the meeting place. Answers the name taken or the client found, tried until
// `deadline`. A listener that runs as another user is an error.
Result<Claim> claim(const std::string& runtime, const std::string& meeting, const std::string& name,
                    std::chrono::steady_clock::time_point deadline);

// Gives a listening claim up: removes the socket file (and the link to it) while it is still
// the one the claim made (a later client may already have replaced it), then closes the
// socket.
void release(const std::string& runtime, const std::string& meeting, const std::string& name,
             const Claim& listening);

// Whether the peer of a connected unix socket runs as this user.
bool peer_is_same_user(int fd);

// Writes `message` to a connected socket and waits for the one-byte answer, until `deadline`.
Result<char> exchange(int fd, const std::string& message, std::chrono::steady_clock::time_point deadline);

}  // namespace harrowdeck::fw::instance_socket
