// The profile's folders on Windows: below the user's local application data, made and
// checked by writing into them before the engine starts.

#include "framework/core/profile_directories.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "framework/win32/paths.h"
#include "framework/win32/system_error.h"
#include "framework/win32/utf16.h"

namespace harrowdeck::fw {
namespace {

using win32::narrow;
using win32::system_error_text;
using win32::wide;

std::string problem(std::string_view kind, const std::wstring& path, std::string_view what, DWORD error) {
    return "the " + std::string(kind) + " directory " + narrow(path) + " cannot be " + std::string(what) + ": " +
           system_error_text(error);
}

// Each folder of `path` below its root, made when missing.
Status make_directories(std::string_view kind, const std::wstring& path) {
    const std::size_t root = win32::absolute_root_length(path);
    if (root == 0) return make_error(problem(kind, path, "created", ERROR_BAD_PATHNAME));
    for (std::size_t end = root; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != L'\\' && path[end] != L'/') continue;
        if (end == root) continue;
        const std::wstring prefix = path.substr(0, end);
        if (CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(prefix.c_str());
        if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        return make_error(problem(kind, path, "created", error));
    }
    return {};
}

Status check_writable(std::string_view kind, const std::wstring& path) {
    if (Status room = has_room_to_write(narrow(path)); !room)
        return make_error("the " + std::string(kind) + " directory " + narrow(path) + " cannot be written: " + room.error());
    return {};
}

Result<std::wstring> usable_directory(std::string_view kind, const std::wstring& path) {
    if (Status made = make_directories(kind, path); !made) return make_error(made.error());
    if (Status written = check_writable(kind, path); !written) return make_error(written.error());
    return path;
}

}  // namespace

// A file with content is made and written, and the drive must have room left: an empty file
// can still be made on a full drive.
Status has_room_to_write(const std::string& directory) {
    const std::wstring path = wide(directory);
    const std::wstring probe =
        path + L"\\.write-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return make_error(system_error_text(GetLastError()));
    static constexpr char kBlock[4096] = {};
    DWORD written = 0;
    const bool wrote = WriteFile(file, kBlock, sizeof kBlock, &written, nullptr) && written == sizeof kBlock;
    const DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (!wrote) return make_error(system_error_text(error == ERROR_SUCCESS ? ERROR_DISK_FULL : error));
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr) && available.QuadPart == 0)
        return make_error(system_error_text(ERROR_DISK_FULL));
    return {};
}

Result<ProfileDirectories> prepare_profile_directories_in(const std::string& local_data, std::string_view identifier) {
    std::wstring base = wide(local_data);
    while (base.size() > 1 && (base.back() == L'\\' || base.back() == L'/') &&
           base.size() > win32::absolute_root_length(base))
        base.pop_back();
    if (base.empty())
        return make_error("the profile directory is unknown: the system names no local application data folder");
    if (!win32::is_absolute_path(base))
        return make_error("the profile directory is unknown: the user's local application data folder \"" + local_data +
                          "\" is not an absolute path");
    const std::wstring name = wide(std::string(identifier));
    const std::wstring root = base.back() == L'\\' || base.back() == L'/' ? base : base + L"\\";
    auto data = usable_directory("profile", root + name);
    if (!data) return make_error(data.error());
    auto cache = usable_directory("cache", *data + L"\\cache");
    if (!cache) return make_error(cache.error());
    return ProfileDirectories{narrow(*data), narrow(*cache), {}, {}};
}

Result<ProfileDirectories> prepare_profile_directories(std::string_view identifier) {
    wchar_t* local = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
    const std::string folder = SUCCEEDED(found) && local ? narrow(local) : std::string();
    CoTaskMemFree(local);
    if (FAILED(found))
        return make_error(
            "the profile directory is unknown: the user's local application data folder cannot be found: " +
            win32::hresult_text(found));
    return prepare_profile_directories_in(folder, identifier);
}

}  // namespace harrowdeck::fw
