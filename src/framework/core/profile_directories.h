#pragma once
// Where a client keeps its profile: page storage, the engine's disk cache, and the directory
// in which its single-instance channel listens. Found and checked before the engine starts,
// so that a directory that cannot be used ends the start instead of page storage living in
// memory and being lost at exit.

#include <functional>
#include <string>
#include <string_view>

#include "framework/core/result.h"

namespace harrowdeck::fw {

struct ProfileDirectories {
    std::string data;     // the profile (page storage); its canonical path names the profile
    std::string cache;    // the engine's disk cache
    std::string runtime;  // only the user can enter it: the single-instance channel listens here
    // The profile's own private directory (<data>/run): every start on the profile finds the
    // channel here (its socket, or a link to it in `runtime`), whatever its environment says.
    std::string meeting;
};

#ifdef _WIN32
// The directories of application `identifier` for this user on Windows, below `local_data`
// (the user's local application data folder, as the system names it):
//   data     <local_data>\<identifier>
//   cache    <local_data>\<identifier>\cache
// made when missing and each checked by writing into it; a drive with no room left counts as
// one that cannot be written. `runtime` and `meeting` stay empty: the channel between starts
// is a named pipe. An empty `local_data` is an error, never a folder at the root of the
// current drive. The error names the directory.
Result<ProfileDirectories> prepare_profile_directories_in(const std::string& local_data, std::string_view identifier);

// The same below the folder the system names for the user's local application data
// (SHGetKnownFolderPath).
Result<ProfileDirectories> prepare_profile_directories(std::string_view identifier);
#else
// Reads one environment variable; null when unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The directories of application `identifier` for this user, made when missing (mode 0700)
// and each checked by writing into it (`has_room_to_write`):
//   data     $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
//   cache    $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>
//   runtime  $XDG_RUNTIME_DIR when it is the user's own with mode 0700, else `meeting`
//   meeting  <data>/run, mode 0700
// An unset or empty HOME is the user's home from the password database; XDG variables
// that are not absolute paths are ignored. The error names the directory.
Result<ProfileDirectories> prepare_profile_directories(std::string_view identifier, const EnvironmentLookup& env);
#endif

// Whether a file with content can be written into `directory` now (a full filesystem cannot
// take one); the error is the system's message. Any thread.
Status has_room_to_write(const std::string& directory);

}  // namespace harrowdeck::fw
