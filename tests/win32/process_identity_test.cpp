// Who the user is and waiting for another process, run as a Windows program (under Wine
// on the build machine). Prints one line per case and a closing "N passed, N failed" line.

#include <windows.h>

#include <cstdio>
#include <string>

#include "framework/core/process_identity.h"

namespace {

int passed = 0, failed = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

// Starts this program again as a child that lives for `milliseconds`.
PROCESS_INFORMATION start_child(int milliseconds) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(path) + L"\" --sleep " + std::to_wstring(milliseconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    return info;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sleep") {
        Sleep(DWORD(std::stoi(argv[2])));
        return 0;
    }
    using namespace harrowdeck::fw;

    const std::string key = user_instance_key();
    expect(key.rfind("S-1-5-", 0) == 0 && key.find("-s") != std::string::npos,
           "the key names the user's SID and the session: " + key);
    expect(user_instance_key() == key, "the key is the same each time");

    PROCESS_INFORMATION child = start_child(1500);
    expect(child.hProcess != nullptr, "a child process runs");
    expect(!wait_for_process_end(child.dwProcessId, 0), "a running process has not ended");
    expect(wait_for_process_end(child.dwProcessId, 10), "the wait ends when the process ends");
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    expect(wait_for_process_end(0xFFFFFFF0ull, 1), "a process that never ran has ended");
    expect(wait_for_process_end(GetCurrentProcessId(), 1), "the process does not wait for itself");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
