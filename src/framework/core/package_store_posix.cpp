// The update package on disk (POSIX): a private directory of this user, a file created
// exclusively, executable by its owner only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/core/updater.h"

namespace harrowdeck::fw::updater {
namespace {

constexpr const char* kPackageName = "Torvane-Harrowdeck-Update";

// What failed, with the system's message.
Failure system_failure(FailureKind kind) { return {kind, std::strerror(errno)}; }

// `path` is a directory of this user that no one else may enter; made when missing.
Outcome<void> private_directory(const std::string& path) {
    // An existing entry is accepted here and judged by the checks below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return system_failure(FailureKind::PackageFolderNotMade);
    struct stat info {};
    // lstat does not follow a link, so a symlink in this place shows up as a link and fails the
    // directory test, even when it points to a directory.
    if (::lstat(path.c_str(), &info) != 0)
        return system_failure(FailureKind::PackageFolderUnreadable);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return Failure{FailureKind::PackageFolderNotOwned};
    // The mask picks the group and other bits: 0755 leaves 055 and is tightened to 0700, while
    // 0700 leaves 0 and needs no change.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return system_failure(FailureKind::PackageFolderNotProtected);
    return {};
}

Outcome<void> make_parents(const std::string& path) {
    // Starts at 1 to pass over the root slash. "/a/b/c" makes "/a" and "/a/b"; the last folder is
    // left to private_directory, which also checks owner and mode.
    for (std::size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return system_failure(FailureKind::PackageFolderNotMade);
    }
    return {};
}

}  // namespace

// Relative values of either variable are ignored. HOME=/home/u with identifier "app" gives
// "/home/u/.cache/app/update"; when neither variable fits, the result is empty, which
// store_package refuses.
std::string default_package_directory(const std::string& identifier) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/') base = std::string(home) + "/.cache";
    if (base.empty()) return {};
    return base + "/" + identifier + "/update";
}

Outcome<std::string> store_package(const std::string& directory, std::string_view package) {
    if (directory.empty() || directory.front() != '/') return Failure{FailureKind::PackageFolderUnknown};
    if (auto made = make_parents(directory); !made) return made.error();
    if (auto made = private_directory(directory); !made) return made.error();
    const std::string path = directory + "/" + kPackageName;
    // The old package has to go first, because O_EXCL below refuses an existing name. A missing
    // one is no error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return system_failure(FailureKind::OldPackageNotRemoved);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return system_failure(FailureKind::PackageNotSaved);
    const char* data = package.data();
    std::size_t left = package.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        // A signal that interrupts the write before any byte is stored only means trying again; a
        // short write goes on from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Taken before close and unlink, which may overwrite errno.
            Failure failure = system_failure(FailureKind::PackageNotSaved);
            ::close(fd);
            ::unlink(path.c_str());
            return failure;
        }
        data += n;
        left -= std::size_t(n);
    }
    // The umask may have removed bits from the mode given to open, so it is set again on the
    // descriptor. fsync brings out late write errors before the path is returned.
    if (::fchmod(fd, 0700) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
        Failure failure = system_failure(FailureKind::PackageNotSaved);
        ::unlink(path.c_str());
        return failure;
    }
    return path;
}

}  // namespace harrowdeck::fw::updater
