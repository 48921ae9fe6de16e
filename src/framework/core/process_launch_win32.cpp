// Starting another program on Windows: CreateProcessW, detached, with a command line quoted
// so that the program's argument parser reads each argument back unchanged.

#include "framework/core/process_launch.h"

#include <windows.h>

#include "framework/win32/utf16.h"

#include <map>

namespace harrowdeck::fw {
namespace {

using win32::narrow;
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

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    char code_text[16];
    wsprintfA(code_text, "0x%08lX", static_cast<unsigned long>(code));
    return text.empty() ? std::string(code_text) : narrow(text) + " (" + code_text + ")";
}

// Names compare without regard to case, as Windows does.
struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace

Status launch_detached(const LaunchRequest& request) {
    const std::wstring program = wide(request.program);
    if (program.size() < 3 || program[1] != L':' || (program[2] != L'\\' && program[2] != L'/'))
        return make_error("Das Programm hat keinen absoluten Pfad.");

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
        return make_error("Das Programm konnte nicht gestartet werden: " + system_message(GetLastError()));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

Result<std::string> own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return make_error("Der Pfad des Programms ist nicht bekannt: " + system_message(GetLastError()));
        if (n < path.size()) {
            path.resize(n);
            return narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string current_process_id() { return std::to_string(GetCurrentProcessId()); }

Result<LaunchRequest> relaunch_request(std::vector<std::string> args) {
    auto program = own_executable();
    if (!program) return make_error(program.error());
    return LaunchRequest{*program, std::move(args), {{kWaitForPidVariable, current_process_id()}}};
}

}  // namespace harrowdeck::fw
