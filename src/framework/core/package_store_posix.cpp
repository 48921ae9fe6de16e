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

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// `path` is a directory of this user that no one else may enter; made when missing.
Status private_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error(system_error("Der Ordner für das Update konnte nicht angelegt werden"));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return make_error(system_error("Der Ordner für das Update ist nicht lesbar"));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return make_error("Der Ordner für das Update gehört nicht diesem Benutzer.");
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return make_error(system_error("Der Ordner für das Update konnte nicht geschützt werden"));
    return {};
}

Status make_parents(const std::string& path) {
    for (std::size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return make_error(system_error("Der Ordner für das Update konnte nicht angelegt werden"));
    }
    return {};
}

}  // namespace

std::string default_package_directory(const std::string& identifier) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/') base = std::string(home) + "/.cache";
    if (base.empty()) return {};
    return base + "/" + identifier + "/update";
}

Result<std::string> store_package(const std::string& directory, std::string_view package) {
    if (directory.empty() || directory.front() != '/')
        return make_error("Für das Update ist kein Ordner bekannt.");
    if (Status s = make_parents(directory); !s) return make_error(s.error());
    if (Status s = private_directory(directory); !s) return make_error(s.error());
    const std::string path = directory + "/" + kPackageName;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return make_error(system_error("Ein altes Update konnte nicht entfernt werden"));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return make_error(system_error("Das Update konnte nicht gespeichert werden"));
    const char* data = package.data();
    std::size_t left = package.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string error = system_error("Das Update konnte nicht gespeichert werden");
            ::close(fd);
            ::unlink(path.c_str());
            return make_error(error);
        }
        data += n;
        left -= std::size_t(n);
    }
    if (::fchmod(fd, 0700) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
        std::string error = system_error("Das Update konnte nicht gespeichert werden");
        ::unlink(path.c_str());
        return make_error(error);
    }
    return path;
}

}  // namespace harrowdeck::fw::updater
