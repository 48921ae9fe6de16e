// The update package on disk (Windows): a folder below the user's local application data,
// which only the user may enter, and a file created exclusively.

#include <windows.h>

#include "framework/win32/utf16.h"

#include "framework/core/updater.h"

namespace harrowdeck::fw::updater {
namespace {

constexpr const wchar_t* kPackageName = L"Torvane-Harrowdeck-Windows-Setup.exe";

using win32::narrow;
using win32::wide;

// Reads the thread's last error, so it has to follow the failing call directly. The code needs 11
// of the 16 characters: "0x", eight digits and the terminator.
std::string failure(const std::string& what) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(GetLastError()));
    return what + " (" + code + ").";
}

// Each folder of the path exists afterwards; the last one is a real folder, no link.
Status make_directories(const std::wstring& path) {
    // Starts behind the drive root. "C:\a\b" makes "C:\a" at the second backslash and "C:\a\b"
    // when pos reaches the end of the path.
    for (std::size_t pos = 3; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != L'\\' && path[pos] != L'/') continue;
        std::wstring part = path.substr(0, pos);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return make_error(failure("Der Ordner für das Update konnte nicht angelegt werden"));
    }
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return make_error("Der Ordner für das Update ist kein eigener Ordner.");
    return {};
}

}  // namespace

Result<std::string> store_package(const std::string& directory, std::string_view package) {
    std::wstring folder = wide(directory);
    // Only a path with a drive and a root passes, such as "C:\x"; relative and "\\server" paths
    // are refused, which also lets make_directories start at index 3.
    if (folder.size() < 3 || folder[1] != L':' || (folder[2] != L'\\' && folder[2] != L'/'))
        return make_error("Für das Update ist kein Ordner bekannt.");
    if (Status s = make_directories(folder); !s) return make_error(s.error());
    const std::wstring path = folder + L"\\" + kPackageName;
    // CREATE_NEW below fails on an existing name, so an old package is removed first; finding none
    // is fine.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return make_error(failure("Ein altes Update konnte nicht entfernt werden"));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return make_error(failure("Das Update konnte nicht gespeichert werden"));
    const char* data = package.data();
    std::size_t left = package.size();
    bool written = true;
    while (left > 0 && written) {
        // WriteFile takes a 32-bit count, so large packages go in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5 GiB if each completes.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left), done = 0;
        // A write that succeeds with zero bytes counts as failed, otherwise the loop would never
        // end.
        written = WriteFile(file, data, chunk, &done, nullptr) && done > 0;
        data += done;
        left -= done;
    }
    written = written && FlushFileBuffers(file);
    // The message is built before CloseHandle and DeleteFileW can change the last error.
    std::string error = written ? std::string() : failure("Das Update konnte nicht gespeichert werden");
    CloseHandle(file);
    if (!written) {
        // Runs after the handle is closed, since a file opened without sharing cannot be deleted
        // while it is open.
        DeleteFileW(path.c_str());
        return make_error(error);
    }
    return narrow(path);
}

}  // namespace harrowdeck::fw::updater
