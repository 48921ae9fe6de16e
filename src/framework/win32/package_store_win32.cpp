// The update package on disk (Windows): a folder below the user's local application data,
// which only the user may enter, and a file created exclusively.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "framework/win32/paths.h"
#include "framework/win32/system_error.h"
#include "framework/win32/utf16.h"

#include "framework/core/updater.h"

namespace harrowdeck::fw::updater {
namespace {

constexpr const wchar_t* kPackageName = L"Torvane-Harrowdeck-Windows-Setup.exe";

using win32::narrow;
using win32::wide;

// What failed, with the display text of the system's error.
Failure system_failure(FailureKind kind) { return {kind, win32::system_error_text(GetLastError())}; }

// Each folder of the path below its root exists afterwards; the last one is a real folder,
// no link.
Outcome<void> make_directories(const std::wstring& path, std::size_t root) {
    for (std::size_t pos = root; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != L'\\' && path[pos] != L'/') continue;
        std::wstring part = path.substr(0, pos);
        if (pos == root && part.size() > 0 && (part.back() == L'\\' || part.back() == L'/')) continue;
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return system_failure(FailureKind::PackageFolderNotMade);
    }
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Failure{FailureKind::PackageFolderNotPlain};
    return {};
}

}  // namespace

std::string default_package_directory(const std::string& identifier) {
    // The folder as the system knows it, in UTF-16: the profile folder may hold any character.
    // A folder that does not exist yet is made when the package is stored.
    wchar_t* local = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &local)) && local && *local)
        out = narrow(local) + "\\" + identifier + "\\update";
    CoTaskMemFree(local);
    return out;
}

Outcome<std::string> store_package(const std::string& directory, std::string_view package) {
    std::wstring folder = wide(directory);
    while (folder.size() > win32::absolute_root_length(folder) && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    const std::size_t root = win32::absolute_root_length(folder);
    if (root == 0) return Failure{FailureKind::PackageFolderUnknown};
    if (auto made = make_directories(folder, root); !made) return made.error();
    const std::wstring path = folder + L"\\" + kPackageName;
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return system_failure(FailureKind::OldPackageNotRemoved);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_failure(FailureKind::PackageNotSaved);
    const char* data = package.data();
    std::size_t left = package.size();
    bool written = true;
    while (left > 0 && written) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left), done = 0;
        written = WriteFile(file, data, chunk, &done, nullptr) && done > 0;
        data += done;
        left -= done;
    }
    written = written && FlushFileBuffers(file);
    std::optional<Failure> failure;
    if (!written) failure = system_failure(FailureKind::PackageNotSaved);
    CloseHandle(file);
    if (failure) {
        DeleteFileW(path.c_str());
        return *failure;
    }
    return narrow(path);
}

}  // namespace harrowdeck::fw::updater
