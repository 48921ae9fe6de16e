#pragma once
// The little harness of the Windows test programs: one line per case, a closing
// "N passed, N failed" line, and helpers the programs share.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace harrowdeck::win32_test {

inline int passed = 0, failed = 0;

inline void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
}

// Prints the closing line; the program's exit code.
inline int summary() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// The bytes of a text as hexadecimal, for messages about texts that differ.
inline std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// Waits until `done` holds, at most `limit`; whether it holds.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::wstring own_path() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

// Starts this program again with `arguments` (a command line of UTF-16 text after the
// program path); the child's process handle, or null.
inline HANDLE start_self(const std::wstring& arguments) {
    std::wstring command = L"\"" + own_path() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// Waits for a child started by `start_self`; its exit code, or -1 when it did not end in time.
inline int exit_code_of(HANDLE process, DWORD milliseconds = 60000) {
    if (!process) return -1;
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return int(code);
}

}  // namespace harrowdeck::win32_test
