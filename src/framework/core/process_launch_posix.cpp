#include "framework/core/process_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

extern char** environ;

namespace harrowdeck::fw {

Status launch_detached(const LaunchRequest& request) {
    if (request.program.empty() || request.program.front() != '/')
        return make_error("Das Programm hat keinen absoluten Pfad.");

    std::map<std::string, std::string> replaced(request.environment.begin(), request.environment.end());
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (!replaced.count(name)) env_text.push_back(std::move(entry));
    }
    for (const auto& [name, value] : replaced) env_text.push_back(name + "=" + value);

    std::vector<std::string> arg_text{request.program};
    arg_text.insert(arg_text.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int error = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return make_error("Das Programm konnte nicht gestartet werden: " + std::string(std::strerror(error)));
    return {};
}

Status launch_installer(const LaunchRequest& request) { return launch_detached(request); }

Result<std::string> own_executable() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return make_error("Der Pfad des Programms ist nicht bekannt: " + std::string(std::strerror(errno)));
    return std::string(path, std::size_t(n));
}

std::string current_process_id() { return std::to_string(::getpid()); }

Result<LaunchRequest> relaunch_request(std::vector<std::string> args) {
    auto program = own_executable();
    if (!program) return make_error(program.error());
    return LaunchRequest{*program, std::move(args), {{kWaitForPidVariable, current_process_id()}}};
}

}  // namespace harrowdeck::fw
