#pragma once
// The channel between starts on Windows: the named pipe "\\.\pipe\<name>", whose name holds
// the user's SID and logon session (single_instance.h).
//
// The first start creates the pipe as the first and only instance of its name
// (FILE_FLAG_FIRST_PIPE_INSTANCE) with an access list that admits this user alone, and serves
// it on a thread of its own; it takes a start only from a client process of the same user
// and session. A later start connects and, before it writes a byte, checks that the pipe's
// server process runs as the same user in the same session, at an integrity level no lower
// than its own; it then grants that process the
// right to bring its window to the front (AllowSetForegroundWindow) and hands its start over.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/platform_facilities.h"

namespace harrowdeck::fw::win32 {

// Runs `task` on the event-loop thread; any thread may call it.
using LoopPoster = std::function<void(std::function<void()>)>;

// Deliveries reach `deliver` of `claim` through `post`.
std::unique_ptr<InstanceChannel> make_pipe_instance_channel(LoopPoster post);

struct ProcessIdentity {
    std::string user_sid;  // "S-1-5-21-…"
    DWORD session = 0;
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The user and session of process `pid`; nothing when they cannot be read (no such process,
// or one this user may not query).
std::optional<ProcessIdentity> process_identity(DWORD pid);

// The mandatory integrity level of `token`: the last part of its label's SID (0x1000 low,
// 0x2000 medium, 0x3000 high, 0x4000 system); nothing when it cannot be read.
std::optional<DWORD> integrity_level(HANDLE token);

// Whether a pipe server at integrity level `server` may take a start of a process at level
// `own`: it is at least as high. A level that could not be read admits nothing.
bool integrity_admits(std::optional<DWORD> server, std::optional<DWORD> own);

// The id of the server process of the connected pipe `pipe`, when it runs as this process's
// user in this process's session, with an integrity level at least this process's (a
// sandboxed or downloaded program of the user runs lower); otherwise why not.
Result<DWORD> verified_pipe_server(HANDLE pipe);

}  // namespace harrowdeck::fw::win32
