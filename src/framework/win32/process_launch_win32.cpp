// Starting another program on Windows: CreateProcessW, detached, with a command line quoted
// so that the program's argument parser reads each argument back unchanged; the installer
// through the shell (ShellExecuteExW), so that its manifest can ask for elevation. Every
// started program gets the environment the client was started with.

#include "framework/core/process_launch.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "framework/win32/paths.h"
#include "framework/win32/system_error.h"
#include "framework/win32/utf16.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace harrowdeck::fw {
namespace {

using win32::narrow;
using win32::system_error_text;
using win32::wide;

// One argument as the usual argument parser reads it back: quoted when it has white space
// or quotes, backslashes doubled before a quote and at the end.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line.push_back(L' ');
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// Names compare without regard to case, as Windows does.
struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

using Environment = std::map<std::wstring, std::wstring, NoCase>;

Environment current_environment() {
    Environment environment;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            std::wstring text(entry);
            std::size_t eq = text.find(L'=', 1);  // names like "=C:" start with "="
            if (eq == std::wstring::npos) continue;
            environment[text.substr(0, eq)] = text.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    return environment;
}

// Written once by main() before any other thread exists, read-only afterwards.
std::optional<Environment> kept_environment;

// The environment started programs get, before a request's own variables. A program that
// never kept its start (a test) passes on what it has.
Environment start_environment() { return kept_environment ? *kept_environment : current_environment(); }

Environment start_environment_with(const std::vector<std::pair<std::string, std::string>>& variables) {
    Environment environment = start_environment();
    for (const auto& [name, value] : variables) environment[wide(name)] = wide(value);
    return environment;
}

// The shell starts a program with this process's own environment: `start` runs while that
// is the start environment with `variables`, and it is put back after. Only the system's
// copy changes (the C runtime's stays as it is); one such start at a time.
template <typename Start>
void with_start_environment(const std::vector<std::pair<std::string, std::string>>& variables, Start start) {
    static std::mutex one_at_a_time;
    std::lock_guard guard(one_at_a_time);
    const Environment wanted = start_environment_with(variables);
    const Environment current = current_environment();
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> previous;
    auto set = [&](const std::wstring& name, const std::optional<std::wstring>& value,
                   const std::optional<std::wstring>& old) {
        if (name.empty() || name[0] == L'=' || value == old) return;  // "=C:" and the like: the folders per drive
        previous.emplace_back(name, old);
        SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    };
    for (const auto& [name, value] : current) {
        auto found = wanted.find(name);
        set(name, found == wanted.end() ? std::nullopt : std::optional(found->second), value);
    }
    for (const auto& [name, value] : wanted)
        if (!current.count(name)) set(name, value, std::nullopt);
    start();
    for (const auto& [name, old] : previous) SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr);
}

// The folder of `program` (an absolute path): a drive's root keeps its backslash ("C:\"),
// as "C:" alone is the drive's current folder.
std::wstring folder_of(const std::wstring& program) {
    const std::size_t last = program.find_last_of(L"\\/");
    if (last == std::wstring::npos) return {};
    const std::size_t root = win32::absolute_root_length(program);
    return program.substr(0, last + 1 == root ? root : last);
}

}  // namespace

void keep_start_environment() {
    Environment environment = current_environment();
    environment.erase(wide(kWaitForPidVariable));
    kept_environment = std::move(environment);
}

void extend_own_variable(const char* name, const std::string& value) {
    const std::wstring wide_name = wide(name);
    std::wstring text = wide(value);
    const Environment start = start_environment();
    if (auto found = start.find(wide_name); found != start.end() && !found->second.empty())
        text = found->second + L" " + text;
    // Through the C runtime, so that its copy (which readers of the variable use) and the
    // system's agree.
    _wputenv_s(wide_name.c_str(), text.c_str());
}

Outcome<void> launch_detached(const LaunchRequest& request) {
    const std::wstring program = wide(request.program);
    if (!win32::is_absolute_path(program)) return Failure{FailureKind::ProgramNotAbsolute};

    std::wstring block;
    for (const auto& [name, value] : start_environment_with(request.environment)) block += name + L"=" + value + L'\0';
    block.push_back(L'\0');

    std::wstring line;
    append_argument(line, program);
    for (const auto& arg : request.args) append_argument(line, wide(arg));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, block.data(),
                        nullptr, &startup, &info))
        return Failure{FailureKind::ProgramNotStarted, system_error_text(GetLastError())};
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

Outcome<void> launch_installer(const LaunchRequest& request) {
    const std::wstring program = wide(request.program);
    if (!win32::is_absolute_path(program)) return Failure{FailureKind::ProgramNotAbsolute};
    std::wstring parameters;
    for (const auto& arg : request.args) append_argument(parameters, wide(arg));
    const std::wstring folder = folder_of(program);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error dialog of the shell (the caller reports it); the start completes before the
    // call returns, as this process may end right after.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    // The shell's prompts (the administrator prompt) belong to the window that asked.
    info.hwnd = reinterpret_cast<HWND>(request.owner_window);
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    bool started = false;
    DWORD error = ERROR_SUCCESS;
    // An installer that runs elevated gets the user's own environment from the system instead.
    with_start_environment(request.environment, [&] {
        // The shell may hand the start to its extensions, which need COM on this thread.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        started = ShellExecuteExW(&info);
        error = started ? ERROR_SUCCESS : GetLastError();
        if (info.hProcess) CloseHandle(info.hProcess);
        if (SUCCEEDED(com)) CoUninitialize();
    });
    // A refused elevation ends here too (ERROR_CANCELLED).
    if (!started) return Failure{FailureKind::ProgramNotStarted, system_error_text(error)};
    return {};
}

Outcome<void> open_with_shell(const std::string& target) {
    INT_PTR result = 0;
    with_start_environment({}, [&] {
        result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    });
    if (result <= 32) return Failure{FailureKind::NotOpened};
    return {};
}

Outcome<std::string> own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return Failure{FailureKind::OwnPathUnknown, system_error_text(GetLastError())};
        if (n < path.size()) {
            path.resize(n);
            return narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string current_process_id() { return std::to_string(GetCurrentProcessId()); }

Outcome<LaunchRequest> relaunch_request(std::vector<std::string> args) {
    auto program = own_executable();
    if (!program) return program.error();
    return LaunchRequest{*program, std::move(args), {{kWaitForPidVariable, current_process_id()}}};
}

}  // namespace harrowdeck::fw
