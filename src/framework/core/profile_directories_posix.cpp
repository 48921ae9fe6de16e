/*
 * Finds, creates and tests the directories a client keeps its profile in, and stops at the first
 * failure that has no fallback. prepare_profile_directories() settles the home directory first,
 * since the data and cache paths may need it, then the data directory, whose canonical path the
 * private run directory is built on. The runtime directory comes last because it falls back to
 * that run directory. Each directory is tested by writing a small file into it.
 */
#include "framework/core/profile_directories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace harrowdeck::fw {
namespace {

std::string error_text(int error) { return std::strerror(error); }

std::string problem(std::string_view kind, const std::string& path, std::string_view what, int error) {
    return "the " + std::string(kind) + " directory " + path + " cannot be " + std::string(what) + ": " +
           error_text(error);
}

Result<std::string> home_directory(const EnvironmentLookup& env) {
    if (const char* home = env("HOME"); home && *home) return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() answers -1 when the system states no limit; 16384 bytes then serve as the first
    // try.
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    // ERANGE means the entry did not fit, so the buffer doubles, from 16384 bytes at most six
    // times to 1 MiB. If it still does not fit, `rc` stays nonzero and the error below is
    // returned.
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir)
        return make_error("the home directory is unknown: HOME is not set and the user has no entry with one");
    return std::string(found->pw_dir);
}

// An XDG base directory: the variable when it holds an absolute path, else `fallback` under home.
std::string base_directory(const EnvironmentLookup& env, const char* variable, const std::string& home,
                           const char* fallback) {
    if (const char* value = env(variable); value && value[0] == '/') return value;
    return home + fallback;
}

// mkdir -p; directories it makes get mode 0700.
Status make_directories(std::string_view kind, const std::string& path) {
    // Stops at each "/" and at the end of the path: "/a/b" makes "/a" and then "/a/b". Starting at
    // 1 skips the root.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/') continue;
        const std::string prefix = path.substr(0, end);
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        // stat() follows links, so a link to a directory is accepted as a parent or as the
        // directory itself.
        if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            return make_error(problem(kind, path, "created", ENOTDIR));
        }
        return make_error(problem(kind, path, "created", error));
    }
    return {};
}

Status check_writable(std::string_view kind, const std::string& path) {
    if (Status room = has_room_to_write(path); !room)
        return make_error("the " + std::string(kind) + " directory " + path + " cannot be written: " + room.error());
    return {};
}

Result<std::string> usable_directory(std::string_view kind, const std::string& path) {
    if (Status made = make_directories(kind, path); !made) return make_error(made.error());
    if (Status written = check_writable(kind, path); !written) return make_error(written.error());
    return path;
}

bool private_directory(const struct stat& info) {
    // The mask includes the setuid, setgid and sticky bits, so a directory with mode 01700 is
    // refused as well as one with 0755.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

// The profile's own private directory, entered by nobody else.
Result<std::string> meeting_directory(const std::string& data) {
    const std::string own = data + "/run";
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return make_error(problem("runtime", own, "created", errno));
    struct stat info {};
    // lstat() looks at the entry itself, so a link named "run" is refused even when it leads to a
    // directory.
    if (::lstat(own.c_str(), &info) != 0) return make_error(problem("runtime", own, "created", errno));
    if (!S_ISDIR(info.st_mode)) return make_error(problem("runtime", own, "created", ENOTDIR));
    if (info.st_uid != ::getuid()) return make_error("the runtime directory " + own + " belongs to another user");
    // A directory left with a wider mode is narrowed, for example from 0755 to 0700, and not
    // refused. The owner is checked before this.
    if ((info.st_mode & 07777) != 0700 && ::chmod(own.c_str(), 0700) != 0)
        return make_error(problem("runtime", own, "made private", errno));
    if (Status written = check_writable("runtime", own); !written) return make_error(written.error());
    return own;
}

std::string runtime_directory(const EnvironmentLookup& env, const std::string& meeting) {
    // Nothing here is an error: a variable that is unset, relative, not private or not writable
    // leads to `meeting`.
    if (const char* value = env("XDG_RUNTIME_DIR"); value && value[0] == '/') {
        struct stat info {};
        if (::lstat(value, &info) == 0 && private_directory(info) && check_writable("runtime", value)) return value;
    }
    return meeting;
}

}  // namespace

// A file with content is made and removed again: the only sure test of writing (an empty
// file can still be made on a full filesystem).
Status has_room_to_write(const std::string& directory) {
    std::string probe = directory + "/.write-probe-XXXXXX";
    // mkstemp() replaces the X's in `probe` itself, so the string names the real file when it is
    // removed below.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return make_error(error_text(errno));
    static constexpr char kBlock[4096] = {};
    int error = 0;
    // One write may take fewer bytes than asked, so the loop goes on from `written`; an
    // interrupted call is simply repeated.
    for (std::size_t written = 0; written < sizeof kBlock && !error;) {
        const ssize_t n = ::write(fd, kBlock + written, sizeof kBlock - written);
        if (n > 0)
            written += std::size_t(n);
        else if (n == 0)
            error = ENOSPC;
        else if (errno != EINTR)
            error = errno;
    }
    // Some filesystems report a failed write only on close, so that counts too, unless an earlier
    // error is already held. The error is saved before unlink() can change errno.
    if (::close(fd) != 0 && !error) error = errno;
    ::unlink(probe.c_str());
    if (error) return make_error(error_text(error));
    return {};
}

Result<ProfileDirectories> prepare_profile_directories(std::string_view identifier, const EnvironmentLookup& env) {
    auto home = home_directory(env);
    if (!home) return make_error(home.error());
    const std::string name = "/" + std::string(identifier);
    ProfileDirectories out;

    auto data = usable_directory("profile", base_directory(env, "XDG_DATA_HOME", *home, "/.local/share") + name);
    if (!data) return make_error(data.error());
    // The canonical path names the profile, however it was spelled.
    char canonical[PATH_MAX];
    // realpath() needs an existing path, so this can only follow the creation above.
    if (!::realpath(data->c_str(), canonical)) return make_error(problem("profile", *data, "resolved", errno));
    out.data = canonical;

    auto cache = usable_directory("cache", base_directory(env, "XDG_CACHE_HOME", *home, "/.cache") + name);
    if (!cache) return make_error(cache.error());
    out.cache = std::move(*cache);

    // Built on the canonical path, so starts that spell the profile differently, for example
    // through a link, meet in the same directory.
    auto meeting = meeting_directory(out.data);
    if (!meeting) return make_error(meeting.error());
    out.meeting = std::move(*meeting);
    out.runtime = runtime_directory(env, out.meeting);
    return out;
}

}  // namespace harrowdeck::fw
