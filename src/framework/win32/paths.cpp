#include "framework/win32/paths.h"

namespace harrowdeck::fw::win32 {
namespace {

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "X:\" at `at`: its length, or 0.
std::size_t drive_root(std::wstring_view path, std::size_t at, bool slash_allowed) {
    if (path.size() < at + 3 || !drive_letter(path[at]) || path[at + 1] != L':') return 0;
    const wchar_t c = path[at + 2];
    return c == L'\\' || (slash_allowed && c == L'/') ? at + 3 : 0;
}

// "server\share" at `at`, then a separator or the end: the length up to and with that
// separator, or 0 when the server or the share is missing.
std::size_t server_share(std::wstring_view path, std::size_t at, bool slash_allowed) {
    auto is_separator = [&](wchar_t c) { return c == L'\\' || (slash_allowed && c == L'/'); };
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end == at || end == path.size()) return 0;  // no server, or no share
    std::size_t share = ++end;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end == share) return 0;
    return end < path.size() ? end + 1 : end;
}

}  // namespace

std::size_t absolute_root_length(std::wstring_view path) {
    if (std::size_t n = drive_root(path, 0, true)) return n;
    if (path.size() < 3 || !separator(path[0]) || !separator(path[1])) return 0;
    // "\\?\" and "\\.\": the system takes the rest as it stands (backslashes only); the
    // root is a drive, "UNC\server\share", or a device such as "Volume{…}".
    if (path.size() > 4 && (path[2] == L'?' || path[2] == L'.') && path[1] == L'\\' && path[0] == L'\\' &&
        path[3] == L'\\') {
        if (std::size_t n = drive_root(path, 4, false)) return n;
        if (path.size() > 8 && (path.substr(4, 4) == L"UNC\\" || path.substr(4, 4) == L"unc\\"))
            return server_share(path, 8, false);
        std::size_t end = path.find(L'\\', 4);
        return end == std::wstring_view::npos || end == 4 ? 0 : end + 1;
    }
    if (path[2] == L'?' || path[2] == L'.') return 0;
    return server_share(path, 2, true);
}

}  // namespace harrowdeck::fw::win32
