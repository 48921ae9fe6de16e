// The channel between starts on Windows (a named pipe), run as a Windows program under Wine:
// the first start serves the pipe, later starts of the same user hand over, from this
// process and from a child whose arguments are outside the ANSI code page; the server's
// identity and integrity level; starts racing for the name; a server that never answers; the
// name is free again after the close.

#include <windows.h>
#include <sddl.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/core/single_instance.h"
#include "framework/win32/command_line.h"
#include "framework/win32/instance_pipe_win32.h"
#include "framework/win32/utf16.h"
#include "tests/win32/check.h"

namespace {

using namespace harrowdeck;
using namespace harrowdeck::win32_test;
using fw::InstanceRole;
using fw::SecondStart;

// The event loop of the test: posted tasks run when the test pumps.
class Loop {
public:
    fw::win32::LoopPoster poster() {
        return [this](std::function<void()> task) {
            std::lock_guard guard(mutex_);
            tasks_.push_back(std::move(task));
        };
    }
    // Runs the posted tasks until `done` holds, at most `limit`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return wait_until(
            [&] {
                while (true) {
                    std::function<void()> task;
                    {
                        std::lock_guard guard(mutex_);
                        if (tasks_.empty()) break;
                        task = std::move(tasks_.front());
                        tasks_.pop_front();
                    }
                    task();
                }
                return done();
            },
            limit);
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

std::string role_text(const Result<InstanceRole>& role) {
    if (!role) return "error: " + role.error();
    return *role == InstanceRole::First ? "first" : "handed over";
}

// A start as the client makes it: the claim, and for the first start the serving.
template <class Channel, class Deliver>
Result<InstanceRole> claim_and_serve(Channel& channel, const std::string& name, const SecondStart& own, Deliver deliver) {
    auto role = channel.claim(fw::ProfileDirectories{}, name, own);
    if (role && *role == InstanceRole::First) channel.serve(deliver);
    return role;
}

// The child: a later start of the user, its arguments read from the system's command line.
int child(const std::string& name) {
    Loop loop;
    auto channel = fw::win32::make_pipe_instance_channel(loop.poster());
    auto role = claim_and_serve(*channel, name, {fw::win32::command_line_arguments(), fw::win32::current_directory()}, [](SecondStart) {});
    if (!role) std::printf("child: %s\n", role.error().c_str());
    return role && *role == InstanceRole::HandedOver ? 0 : role ? 3 : 4;
}

HANDLE raw_connect(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

// A pipe of the test's own under `name`: with `sddl` as its access list, one instance.
HANDLE foreign_pipe(const std::wstring& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR security = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &security, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   &attributes);
    LocalFree(security);
    return pipe;
}

// A copy of this process's token at integrity level `level` (a lower one than its own, or
// its own); null when it cannot be made.
HANDLE token_at(DWORD level) {
    HANDLE own = nullptr, copy = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own)) return nullptr;
    const BOOL duplicated =
        DuplicateTokenEx(own, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &copy);
    CloseHandle(own);
    if (!duplicated) return nullptr;
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&authority, 1, level, 0, 0, 0, 0, 0, 0, 0, &sid)) {
        CloseHandle(copy);
        return nullptr;
    }
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Sid = sid;
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    const BOOL set = SetTokenInformation(copy, TokenIntegrityLevel, &label, sizeof label + GetLengthSid(sid));
    FreeSid(sid);
    if (!set) {
        CloseHandle(copy);
        return nullptr;
    }
    return copy;
}

// The comparison a start makes before it writes: the server's level is at least its own.
void integrity_cases() {
    constexpr DWORD low = SECURITY_MANDATORY_LOW_RID, medium = SECURITY_MANDATORY_MEDIUM_RID,
                    high = SECURITY_MANDATORY_HIGH_RID, system = SECURITY_MANDATORY_SYSTEM_RID;
    struct Case {
        std::optional<DWORD> server, start;
        bool admitted;
    };
    const Case cases[] = {
        {low, medium, false},       {low, high, false},          {medium, high, false}, {high, system, false},
        {medium, medium, true},     {high, medium, true},        {system, high, true},  {medium, low, true},
        {std::nullopt, low, false}, {high, std::nullopt, false},
    };
    auto text = [](std::optional<DWORD> level) {
        char out[16] = "unreadable";
        if (level) std::snprintf(out, sizeof out, "0x%04lX", static_cast<unsigned long>(*level));
        return std::string(out);
    };
    for (const auto& c : cases)
        expect(fw::win32::integrity_admits(c.server, c.start) == c.admitted,
               "a server at " + text(c.server) + ", a start at " + text(c.start) +
                   (c.admitted ? ": admitted" : ": refused"));

    // The levels as tokens carry them: this process's own, and copies lowered to low and
    // medium integrity where the system lowers them (Wine keeps every token at its level).
    HANDLE own = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own);
    const DWORD own_level = own ? fw::win32::integrity_level(own).value_or(0) : 0;
    expect(own_level >= medium, "this process runs at " + text(own_level));
    for (DWORD level : {low, medium}) {
        HANDLE made = token_at(level);
        const DWORD read = made ? fw::win32::integrity_level(made).value_or(0) : 0;
        if (read != level) {
            std::printf("note a token made at %s reads %s: the system keeps the level, not checked here\n",
                        text(level).c_str(), text(read).c_str());
        } else {
            expect(fw::win32::integrity_admits(read, own_level) == (level >= own_level),
                   "a server with a token made at " + text(level) + " against this process");
        }
        if (made) CloseHandle(made);
    }
    if (own) CloseHandle(own);

    // A handle that is no pipe: the start says that it cannot tell the server, not that
    // another user holds the name.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto unknown = fw::win32::verified_pipe_server(event);
    expect(
        !unknown && unknown.error().rfind("the single-instance channel's server cannot be identified: ", 0) == 0,
        "a server that cannot be identified is reported so: " + (unknown ? std::string("admitted") : unknown.error()));
    CloseHandle(event);
}

}  // namespace

int main() {
    const auto args = fw::win32::command_line_arguments();
    if (args.size() >= 3 && args[1] == "child") return child(args[2]);

    const std::string name = "example.torvane.harrowdeck-test-" + std::to_string(GetCurrentProcessId());
    const std::wstring path = L"\\\\.\\pipe\\" + fw::win32::wide(name);
    Loop loop;
    std::vector<SecondStart> received;
    auto record = [&](SecondStart start) { received.push_back(std::move(start)); };

    auto first = fw::win32::make_pipe_instance_channel(loop.poster());
    auto role = claim_and_serve(*first, name, {{"C:\\first.exe"}, "C:\\"}, record);
    expect(role && *role == InstanceRole::First, "the first start serves the pipe: " + role_text(role));

    // A later start in this process: its start arrives through the loop, unchanged.
    const SecondStart later{{"C:\\Programme\\second.exe", "--search-overlay", "hollbrack://auth/callback?token=x"},
                            "C:\\Users\\J\xC3\xBCrgen"};
    auto second = fw::win32::make_pipe_instance_channel(loop.poster());
    auto handed = claim_and_serve(*second, name, later, record);
    expect(handed && *handed == InstanceRole::HandedOver, "a later start hands over: " + role_text(handed));
    expect(loop.pump_until([&] { return received.size() >= 1; }, std::chrono::seconds(10)) &&
               received[0].arguments == later.arguments && received[0].working_directory == later.working_directory,
           "the running client takes its arguments and working directory unchanged");

    // A child started with arguments outside the ANSI code page: they arrive as UTF-8.
    HANDLE process = start_self(L"child " + fw::win32::wide(name) + L" \u00fc-arg \u4e2d\u6587 \"two words\"");
    const int code = exit_code_of(process);
    expect(code == 0, "the child hands over and ends with 0 (" + std::to_string(code) + ")");
    const bool arrived = loop.pump_until([&] { return received.size() >= 2; }, std::chrono::seconds(10));
    const std::vector<std::string> expected{"child", name, "\xC3\xBC-arg", "\xE4\xB8\xAD\xE6\x96\x87", "two words"};
    const std::vector<std::string> got =
        arrived ? std::vector<std::string>(received[1].arguments.begin() + 1, received[1].arguments.end())
                : std::vector<std::string>();
    expect(got == expected, "the child's arguments arrive intact: " +
                                (got.size() > 2 ? hex(got[2]) + " / " + hex(got[3]) : std::string("nothing")));
    expect(arrived && received[1].working_directory == fw::win32::current_directory(),
           "the child's working directory arrives");

    // The server's identity, as a start checks it before it writes.
    // The listener may still be between two starts: wait (bounded) until the pipe listens.
    HANDLE raw = raw_connect(path);
    for (int i = 0; raw == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && i < 20; ++i) {
        WaitNamedPipeW(path.c_str(), 500);
        raw = raw_connect(path);
    }
    auto server = raw != INVALID_HANDLE_VALUE ? fw::win32::verified_pipe_server(raw)
                                              : make_error("no connection: " + std::to_string(GetLastError()));
    expect(server && *server == GetCurrentProcessId(), "the pipe's server is this process, of this user and session" +
                                                           (server ? std::string() : ": " + server.error()));
    if (raw != INVALID_HANDLE_VALUE) CloseHandle(raw);
    auto own = fw::win32::process_identity(GetCurrentProcessId());
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    expect(own && own->user_sid.rfind("S-1-5-", 0) == 0 && own->session == session,
           "a process's identity is its user's SID and its session: " + (own ? own->user_sid : std::string("none")));
    expect(!fw::win32::process_identity(0xFFFFFFF0u), "a process that does not exist has no identity");

    // Nobody adds an instance to the name while the client serves it.
    HANDLE intruder = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    expect(intruder == INVALID_HANDLE_VALUE, "no second instance of the served name can be created");
    if (intruder != INVALID_HANDLE_VALUE) CloseHandle(intruder);

    // After the close the name is free: the next start serves it.
    first->close();
    auto again = fw::win32::make_pipe_instance_channel(loop.poster());
    auto after = claim_and_serve(*again, name, {{"C:\\third.exe"}, "C:\\"}, record);
    expect(after && *after == InstanceRole::First, "after the close the next start serves: " + role_text(after));
    again->close();

    // Starts at the same moment: exactly one serves, the others hand over to it.
    const std::string raced = name + "-raced";
    std::vector<SecondStart> raced_starts;
    std::vector<std::unique_ptr<fw::InstanceChannel>> channels;
    std::vector<Result<InstanceRole>> roles(4, make_error("not run"));
    for (int i = 0; i < 4; ++i) channels.push_back(fw::win32::make_pipe_instance_channel(loop.poster()));
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i)
        racers.emplace_back([&, i] {
            roles[i] = claim_and_serve(*channels[i], raced, {{"C:\\racer.exe", std::to_string(i)}, "C:\\"},
                                          [&](SecondStart start) { raced_starts.push_back(std::move(start)); });
        });
    for (auto& racer : racers) racer.join();
    int firsts = 0, handovers = 0;
    for (const auto& r : roles) {
        if (r && *r == InstanceRole::First) ++firsts;
        if (r && *r == InstanceRole::HandedOver) ++handovers;
    }
    expect(firsts == 1 && handovers == 3, "of four simultaneous starts one serves and three hand over (" +
                                              std::to_string(firsts) + ", " + std::to_string(handovers) + ")");
    expect(loop.pump_until([&] { return raced_starts.size() == 3; }, std::chrono::seconds(10)),
           "the three later starts are delivered");
    channels.clear();

    // A server that takes the connection and never answers: the start gives up in time.
    const std::string silent = name + "-silent";
    HANDLE mute = foreign_pipe(L"\\\\.\\pipe\\" + fw::win32::wide(silent), L"D:P(A;;GA;;;WD)");
    auto started = std::chrono::steady_clock::now();
    auto waiting = fw::win32::make_pipe_instance_channel(loop.poster());
    auto unanswered = claim_and_serve(*waiting, silent, {{"C:\\x.exe"}, "C:\\"}, record);
    const auto waited = std::chrono::steady_clock::now() - started;
    expect(!unanswered && waited < std::chrono::seconds(15),
           "a server that never answers: the start gives up after " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
               " ms: " + role_text(unanswered));
    CloseHandle(mute);

    integrity_cases();

    expect(received.size() == 2, "no other start was delivered (" + std::to_string(received.size()) + ")");
    return summary();
}
