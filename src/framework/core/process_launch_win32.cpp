// Starting another program on Windows: CreateProcessW, detached, with a command line quoted
// so that the program's argument parser reads each argument back unchanged; the installer
// through the shell (ShellExecuteExW), so that its manifest can ask for elevation.

#include "framework/core/process_launch.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "framework/win32/paths.h"
#include "framework/win32/system_error.h"
#include "framework/win32/utf16.h"

#include <map>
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

}  // namespace

Outcome<void> launch_detached(const LaunchRequest& request) {
    const std::wstring program = wide(request.program);
    if (!win32::is_absolute_path(program)) return Failure{FailureKind::ProgramNotAbsolute};

    std::map<std::wstring, std::wstring, NoCase> environment;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            std::wstring text(entry);
            std::size_t eq = text.find(L'=', 1);  // names like "=C:" start with "="
            if (eq == std::wstring::npos) continue;
            environment[text.substr(0, eq)] = text.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : request.environment) environment[wide(name)] = wide(value);
    std::wstring block;
    for (const auto& [name, value] : environment) block += name + L"=" + value + L'\0';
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
    const std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));

    // The shell starts the program with this process's environment (an elevated one gets the
    // user's own): the request's variables are set here for the start and put back after.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> previous;
    for (const auto& [name, value] : request.environment) {
        const std::wstring wide_name = wide(name);
        std::optional<std::wstring> old;
        if (DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0)) {
            std::wstring text(n, L'\0');
            n = GetEnvironmentVariableW(wide_name.c_str(), text.data(), n);
            text.resize(n);
            old = std::move(text);
        }
        previous.emplace_back(wide_name, std::move(old));
        SetEnvironmentVariableW(wide_name.c_str(), wide(value).c_str());
    }

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error dialog of the shell (the caller reports it); the start completes before the
    // call returns, as this process may end right after.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The shell may hand the start to its extensions, which need COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool started = ShellExecuteExW(&info);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (info.hProcess) CloseHandle(info.hProcess);
    if (SUCCEEDED(com)) CoUninitialize();

    for (const auto& [name, old] : previous) SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr);
    // A refused elevation ends here too (ERROR_CANCELLED).
    if (!started) return Failure{FailureKind::ProgramNotStarted, system_error_text(error)};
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
