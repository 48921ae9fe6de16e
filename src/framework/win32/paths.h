#pragma once
// Absolute Windows paths: drive paths ("C:\…"), UNC paths ("\\server\share\…") and paths
// in the "\\?\" or "\\.\" form ("\\?\C:\…", "\\?\UNC\server\share\…", "\\?\Volume{…}\…").

#include <cstddef>
#include <string_view>

namespace harrowdeck::fw::win32 {

// The length of the path's root ("C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\",
// "\\?\Volume{…}\", the separator included when there is one); 0 when the path is not
// absolute ("file.exe", "C:file.exe", "\file.exe", "\\server" without a share).
std::size_t absolute_root_length(std::wstring_view path);

inline bool is_absolute_path(std::wstring_view path) { return absolute_root_length(path) > 0; }

}  // namespace harrowdeck::fw::win32
