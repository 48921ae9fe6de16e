/*
 * Claims a named pipe for the first start of a user and session, and lets later starts pass their
 * message through it. `claim` runs in a loop: it opens the pipe, checks the server and hands over,
 * or creates the pipe itself when the name is free. The created pipe stays in `claimed_` until
 * `serve` moves it into a `Listener`, whose thread takes clients one by one and posts each decoded
 * start to the event loop. Pipe transfers are overlapped and share one waiting routine, so
 * deadlines and the stop event can interrupt them.
 */
#include "framework/win32/instance_pipe_win32.h"

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/core/single_instance.h"
#include "framework/win32/system_error.h"
#include "framework/win32/utf16.h"

namespace harrowdeck::fw::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// How long a start tries to meet the running client, how long the running client gives a
// start to send its message, and how long it waits for the start to read the answer.
constexpr auto kClaimLimit = std::chrono::milliseconds(10000);
constexpr auto kReceiveLimit = std::chrono::milliseconds(10000);
constexpr auto kGoodbyeLimit = std::chrono::milliseconds(2000);
// Used for the pipe's own buffers, for the largest single write and for the stack buffer of a
// read, so a longer message crosses in several pieces.
constexpr DWORD kBufferBytes = 4096;

constexpr const char* kForeignHolder = "the single-instance channel is held by another user";
constexpr const char* kLowerHolder = "the single-instance channel is held by a process of lower integrity";

// Sole owner of a kernel handle; moving empties the source, so each handle is closed once.
class Handle {
public:
    Handle() = default;
    // CreateFileW and CreateNamedPipeW report failure as INVALID_HANDLE_VALUE, OpenProcess and
    // CreateEventW as null; folding both into null lets one bool test cover them.
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.h_;
            other.h_ = nullptr;
        }
        return *this;
    }
    ~Handle() { reset(); }
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

// A passed deadline gives 0, which turns the wait into a poll; cast directly, a negative rest
// would become a wait of many days.
DWORD milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : DWORD(left);
}

enum class Io { Done, Failed, TimedOut, Stopped };

// Finishes an overlapped operation: waits for it until `deadline` or until `stop` is set; a
// timed-out or stopped operation is cancelled before this returns.
Io finish(HANDLE file, OVERLAPPED& overlapped, BOOL issued, Clock::time_point deadline, HANDLE stop,
          DWORD& bytes, DWORD& error) {
    bytes = 0;
    error = issued ? ERROR_SUCCESS : GetLastError();
    // ERROR_IO_PENDING is the normal answer of an overlapped call that has not completed yet;
    // other errors mean nothing was started, so there is nothing to wait for or cancel.
    if (!issued && error != ERROR_IO_PENDING) return Io::Failed;
    // When both events are set, the wait reports the lowest index, so a completed operation wins
    // over a stop request.
    HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD waited = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, milliseconds_until(deadline));
    if (waited != WAIT_OBJECT_0) {
        CancelIoEx(file, &overlapped);
        // Cancelling only asks for the end. The TRUE waits until the operation is really over,
        // because the system may write to the caller's OVERLAPPED and buffer until then, and both
        // live in stack frames that are about to go.
        GetOverlappedResult(file, &overlapped, &bytes, TRUE);
        return waited == WAIT_OBJECT_0 + 1 ? Io::Stopped : Io::TimedOut;
    }
    if (!GetOverlappedResult(file, &overlapped, &bytes, FALSE)) {
        error = GetLastError();
        return Io::Failed;
    }
    error = ERROR_SUCCESS;
    return Io::Done;
}

// An OVERLAPPED with its own manual-reset event, reusable for one operation after the other. It
// must outlive the operation it was passed to, which `finish` ensures by not returning while one
// is pending.
struct Overlapped {
    Overlapped() { value.hEvent = event.get(); }
    OVERLAPPED* reset() {
        // The event handle is carried across the clearing of the structure and unset, so that a
        // completion left from the previous operation cannot end the next wait early.
        HANDLE e = value.hEvent;
        value = OVERLAPPED{};
        value.hEvent = e;
        ResetEvent(e);
        return &value;
    }
    Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED value{};
};

// Sends everything or reports why not; 10000 bytes go out as 4096, 4096 and 1808 if each write
// takes its full chunk. The deadline covers all chunks together, and a null `stop` means that only
// the deadline ends the wait.
Io write_all(HANDLE file, std::string_view bytes, Clock::time_point deadline, HANDLE stop) {
    Overlapped io;
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > kBufferBytes ? kBufferBytes : DWORD(bytes.size());
        DWORD done = 0, error = 0;
        const BOOL issued = WriteFile(file, bytes.data(), chunk, nullptr, io.reset());
        const Io result = finish(file, io.value, issued, deadline, stop, done, error);
        if (result != Io::Done) return result;
        // Without progress the loop would repeat the same chunk endlessly.
        if (done == 0) return Io::Failed;
        bytes.remove_prefix(done);
    }
    return Io::Done;
}

// Reads what is there, at most kBufferBytes; an empty answer means the other end closed.
Io read_some(HANDLE file, std::string& out, Clock::time_point deadline, HANDLE stop) {
    Overlapped io;
    char buffer[kBufferBytes];
    DWORD done = 0, error = 0;
    const BOOL issued = ReadFile(file, buffer, sizeof buffer, nullptr, io.reset());
    const Io result = finish(file, io.value, issued, deadline, stop, done, error);
    out.assign(buffer, done);
    // A closed other end arrives as an error from ReadFile. It is turned into Done with an empty
    // `out`, so callers must test for emptiness as well as for the result.
    if (result == Io::Failed && (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)) {
        out.clear();
        return Io::Done;
    }
    return result;
}

std::optional<ProcessIdentity> token_identity(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    DWORD size = 0;
    // The first call only asks for the size and is expected to fail; the SID has a variable
    // length.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    wchar_t* sid = nullptr;
    // The SID pointer leads into `buffer`, which therefore has to stay alive until the text has
    // been made.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return std::nullopt;
    ProcessIdentity identity;
    identity.user_sid = narrow(sid);
    LocalFree(sid);
    DWORD session = 0;
    if (!GetTokenInformation(token.get(), TokenSessionId, &session, sizeof session, &size)) return std::nullopt;
    identity.session = session;
    return identity;
}

// Read once and kept for the life of the process, a failure included; initialising a function's
// static is thread-safe, so the listener thread may call this too.
const std::optional<ProcessIdentity>& own_identity() {
    static const std::optional<ProcessIdentity> identity = token_identity(GetCurrentProcess());
    return identity;
}

// Used from both ends of the pipe. Whatever cannot be read counts as a mismatch, so an unreadable
// process is turned away.
bool same_user_and_session(DWORD pid) {
    const auto& own = own_identity();
    if (!own || pid == 0) return false;
    auto other = process_identity(pid);
    return other && *other == *own;
}

// One instance of the pipe; the first one only when nobody holds the name yet.
Handle create_instance(const std::wstring& path, bool first) {
    const auto& own = own_identity();
    if (!own) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Handle();
    }
    // Protected access list: this user alone, full access.
    const std::wstring descriptor = L"D:P(A;;GA;;;" + wide(own->user_sid) + L")";
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &security, nullptr))
        return Handle();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    // With this flag creation fails when the name already exists, which decides between two starts
    // racing for it.
    if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(path.c_str(), open_mode,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   kBufferBytes, kBufferBytes, 0, &attributes);
    // LocalFree may change the thread's last error, while `claim` chooses its next step by the
    // error of CreateNamedPipeW; so it is saved and put back.
    const DWORD error = GetLastError();
    LocalFree(security);
    SetLastError(error);
    return Handle(pipe);
}

// The running client's side: serves one start after the other until stopped.
class Listener {
public:
    // Takes over the pipe and starts the thread in the constructor's body, when the members that
    // `run` uses are already built.
    Listener(Handle pipe, LoopPoster post, std::function<void(SecondStart)> deliver)
        : pipe_(std::move(pipe)), post_(std::move(post)), deliver_(std::move(deliver)) {
        thread_ = std::thread([this] { run(); });
    }
    // The stop event ends waits in `run` and `receive`, and the join comes before the members are
    // destroyed, so the thread does not use closed handles.
    ~Listener() {
        SetEvent(stop_.get());
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        Overlapped io;
        while (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0) {
            DWORD bytes = 0, error = 0;
            const BOOL issued = ConnectNamedPipe(pipe_.get(), io.reset());
            Io connected = Io::Done;
            // ERROR_PIPE_CONNECTED means that a client connected before this call. No completion
            // will set the event then, so waiting for it would leave that client unserved.
            if (issued || GetLastError() != ERROR_PIPE_CONNECTED)
                connected = finish(pipe_.get(), io.value, issued, Clock::time_point::max(), stop_.get(), bytes, error);
            if (connected == Io::Stopped) return;
            if (connected == Io::Done) {
                if (auto start = receive()) {
                    // The single instance is freed before the start is posted, so the next start
                    // can connect while the event loop is still busy. The task holds copies and
                    // not `this`, so it may run after the listener is gone.
                    DisconnectNamedPipe(pipe_.get());
                    post_([deliver = deliver_, start = std::move(*start)]() mutable {
                        if (deliver) deliver(std::move(start));
                    });
                    continue;
                }
            } else if (WaitForSingleObject(stop_.get(), 50) == WAIT_OBJECT_0) {
                return;  // a failing connect is not retried in a busy loop
            }
            // An instance takes no new client until the old one is disconnected; this covers
            // refused or broken starts and failed connects.
            DisconnectNamedPipe(pipe_.get());
        }
    }

    // One start's message, once it came from a process of this user and session and the
    // start has read the answer.
    std::optional<SecondStart> receive() {
        ULONG client = 0;
        if (!GetNamedPipeClientProcessId(pipe_.get(), &client) || !same_user_and_session(client)) return std::nullopt;
        // One deadline for all the reads: a message arriving in small pieces does not get a fresh
        // ten seconds for each.
        const auto deadline = Clock::now() + kReceiveLimit;
        single_instance::MessageReader reader;
        std::string piece;
        while (reader.state() == single_instance::MessageReader::State::NeedMore) {
            if (read_some(pipe_.get(), piece, deadline, stop_.get()) != Io::Done || piece.empty()) return std::nullopt;
            reader.feed(piece);
        }
        if (reader.state() != single_instance::MessageReader::State::Done) return std::nullopt;
        const auto goodbye = Clock::now() + kGoodbyeLimit;
        if (write_all(pipe_.get(), std::string_view(&single_instance::kAccepted, 1), goodbye, stop_.get()) != Io::Done)
            return std::nullopt;
        // Disconnecting discards what the start has not read yet: wait until it closed its end.
        while (read_some(pipe_.get(), piece, goodbye, stop_.get()) == Io::Done && !piece.empty()) {
        }
        return reader.message();
    }

    Handle pipe_;
    LoopPoster post_;
    std::function<void(SecondStart)> deliver_;
    Handle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread_;
};

class PipeInstanceChannel final : public InstanceChannel {
public:
    explicit PipeInstanceChannel(LoopPoster post) : post_(std::move(post)) {}
    ~PipeInstanceChannel() override { close(); }

    // Decides the role of this start. A foreign or lower server ends the attempt at once, since
    // waiting would not change who holds the name; a busy pipe or a broken hand-over is retried
    // until the deadline, and then the last reason is reported.
    Result<InstanceRole> claim(const ProfileDirectories&, const std::string& name, const SecondStart& own) override {
        if (!own_identity()) return make_error("the user of this process cannot be read");
        const std::wstring path = L"\\\\.\\pipe\\" + wide(name);
        const std::string message = single_instance::encode_message(own);
        const auto deadline = Clock::now() + kClaimLimit;
        std::string last = "the running client could not be reached";
        for (int attempt = 0; Clock::now() < deadline; ++attempt) {
            // Pauses vary between 10 and 49 ms, so that competing starts drift apart: attempt 1
            // waits 17 ms, attempt 6 waits 10 + 42 % 40 = 12 ms.
            if (attempt) Sleep(DWORD(10 + (attempt * 7) % 40));
            // The identification level lets the server learn who connects but not act in this
            // user's name, which matters because the server is checked only after the connection
            // exists.
            Handle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
            if (pipe) {
                // Not a byte before the server is known to be this user's.
                auto server = verified_pipe_server(pipe.get());
                if (!server) return make_error(server.error());
                // The running client may then bring its window to the front.
                AllowSetForegroundWindow(*server);
                auto handed = hand_over(pipe.get(), message, deadline);
                if (handed) return InstanceRole::HandedOver;
                last = handed.error();
                continue;  // the running client went away: try again, perhaps as the first
            }
            const DWORD error = GetLastError();
            if (error == ERROR_PIPE_BUSY) {
                // Another start is being served. The result is not needed, as the next round opens
                // the pipe again anyway; the cap of one second keeps the rounds going.
                WaitNamedPipeW(path.c_str(), std::min<DWORD>(milliseconds_until(deadline), 1000));
                continue;
            }
            if (error == ERROR_ACCESS_DENIED) return make_error(kForeignHolder);
            if (error != ERROR_FILE_NOT_FOUND) {
                last = system_error_text(error);
                continue;
            }
            Handle first = create_instance(path, true);
            if (first) {
                // Starts that connect before `serve` wait in the pipe until the listener reads them.
                claimed_ = std::move(first);
                return InstanceRole::First;
            }
            const DWORD create_error = GetLastError();
            // Another start took the name first (or anybody else did; the next round tells).
            if (create_error == ERROR_ACCESS_DENIED || create_error == ERROR_PIPE_BUSY) continue;
            return make_error("the single-instance channel cannot listen: " + system_error_text(create_error));
        }
        return make_error(last);
    }

    void serve(std::function<void(SecondStart)> deliver) override {
        // Does nothing unless `claim` made this process the first. The move empties `claimed_`, so
        // a second call leaves the running listener alone.
        if (claimed_) listener_ = std::make_unique<Listener>(std::move(claimed_), post_, std::move(deliver));
    }

    void close() override {
        // Stops and joins the thread before returning. With the pipe closed the name is free
        // again, and a later start can become the first; repeated calls do no harm.
        listener_.reset();
        claimed_ = Handle();
    }

private:
    // The counterpart of `Listener::receive`: sends the whole message, then expects exactly the
    // one accepting byte. The caller owns the pipe and closes it afterwards.
    static Status hand_over(HANDLE pipe, const std::string& message, Clock::time_point deadline) {
        if (write_all(pipe, message, deadline, nullptr) != Io::Done)
            return make_error("the running client did not take the start");
        std::string answer;
        if (read_some(pipe, answer, deadline, nullptr) != Io::Done || answer.empty())
            return make_error("the running client did not answer");
        if (answer.size() != 1 || answer[0] != single_instance::kAccepted)
            return make_error("the running client refused the start");
        return {};
    }

    LoopPoster post_;
    Handle claimed_;  // the first pipe instance, until `serve` hands it to the listener
    std::unique_ptr<Listener> listener_;
};

}  // namespace

std::unique_ptr<InstanceChannel> make_pipe_instance_channel(LoopPoster post) {
    return std::make_unique<PipeInstanceChannel>(std::move(post));
}

std::optional<ProcessIdentity> process_identity(DWORD pid) {
    // The limited query right is enough to open the token and is granted for more processes than
    // the full one.
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    return token_identity(process.get());
}

std::optional<DWORD> integrity_level(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size < sizeof(TOKEN_MANDATORY_LABEL)) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) return std::nullopt;
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    // A count of zero would make the index below wrap around.
    if (!sid || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) return std::nullopt;
    // A label such as S-1-16-8192 has one sub-authority, so index 0 yields 8192, which is 0x2000.
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
}

// A server at 0x2000 is refused by a start at 0x3000, while the reverse is admitted.
bool integrity_admits(std::optional<DWORD> server, std::optional<DWORD> own) {
    return server && own && *server >= *own;
}

Result<DWORD> verified_pipe_server(HANDLE pipe) {
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server))
        return make_error("the single-instance channel's server cannot be identified: " +
                          system_error_text(GetLastError()));
    if (!same_user_and_session(server)) return make_error(kForeignHolder);
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    HANDLE server_token = nullptr, own_token = nullptr;
    if (process) OpenProcessToken(process.get(), TOKEN_QUERY, &server_token);
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own_token);
    Handle server_holder(server_token), own_holder(own_token);
    // A process or token that could not be opened leaves its handle null and ends in the same
    // refusal as a lower level.
    if (!server_token || !own_token || !integrity_admits(integrity_level(server_token), integrity_level(own_token)))
        return make_error(kLowerHolder);
    return DWORD(server);
}

}  // namespace harrowdeck::fw::win32
