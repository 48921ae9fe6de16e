/*
 * Fetches the process's command line and current folder from Windows as UTF-16 and returns them as
 * UTF-8; when the system call fails, the result is empty rather than an error.
 */
#include "framework/win32/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "framework/win32/utf16.h"

namespace harrowdeck::fw::win32 {

std::vector<std::string> command_line_arguments() {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(arguments[i]));
    LocalFree(arguments);
    return out;
}

std::string current_directory() {
    std::wstring folder(MAX_PATH, L'\0');
    while (true) {
        DWORD n = GetCurrentDirectoryW(DWORD(folder.size()), folder.data());
        if (n == 0) return {};
        if (n < folder.size()) {
            folder.resize(n);
            return narrow(folder);
        }
        // A buffer that is too small makes n the size needed, terminator included; the loop asks
        // again because the folder may change between calls.
        folder.resize(n);
    }
}

}  // namespace harrowdeck::fw::win32
