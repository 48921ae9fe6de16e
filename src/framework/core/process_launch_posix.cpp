/*
 * Starts other programs through posix_spawn, with an environment built from a copy kept at start
 * rather than from the live one. launch_detached() and launch_connected() check that the path is
 * absolute, prepare the standard streams as file actions and hand over to spawn(), which lays out
 * arguments and variables in a SpawnText. Detached children are collected by a background thread,
 * connected ones by the caller. keep_start_environment() has to come first: until it has run,
 * start_environment() reads the live variables, including any that extend_own_variable() has
 * changed.
 */
#include "framework/core/process_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace harrowdeck::fw {
namespace {

// Written once by main() before any other thread exists, read-only afterwards.
std::optional<std::vector<std::string>> kept_environment;

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

// The environment started programs get, before a request's own variables. A program that
// never kept its start (a test) passes on what it has.
std::vector<std::string> start_environment() { return kept_environment ? *kept_environment : current_environment(); }

// An entry without "=" counts as a name as a whole, because substr() takes npos as "to the end".
std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// A started program that ends is collected, so none lingers as a zombie while the client runs.
void collect_when_ended(pid_t pid) {
    try {
        // Waits for this one pid and not for any child, so a program from launch_connected() stays
        // for its caller to collect.
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread it is collected when the client ends.
    }
}

}  // namespace

void keep_start_environment() {
    std::vector<std::string> entries;
    for (std::string& entry : current_environment())
        if (variable_name(entry) != kWaitForPidVariable) entries.push_back(std::move(entry));
    kept_environment = std::move(entries);
}

// With "--a" at start and "--b" as `value` the variable becomes "--a --b". The text is built on
// the start value, so once that is kept, a second call for the same name replaces the first
// addition instead of adding to it.
void extend_own_variable(const char* name, const std::string& value) {
    std::string text = value;
    for (const std::string& entry : start_environment())
        if (variable_name(entry) == name && entry.size() > std::strlen(name) + 1)
            text = entry.substr(std::strlen(name) + 1) + " " + value;
    ::setenv(name, text.c_str(), 1);
}

namespace {

// A request's program line and environment, as `posix_spawn` takes them.
struct SpawnText {
    // `argv` and `envp` point into these strings, so the object has to outlive the posix_spawn
    // call.
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;

    explicit SpawnText(const LaunchRequest& request) {
        std::map<std::string, std::string> replaced(request.environment.begin(), request.environment.end());
        // Start entries that the request replaces are left out, so the child does not find the
        // same name twice.
        for (const std::string& entry : start_environment())
            if (!replaced.count(std::string(variable_name(entry)))) env.push_back(entry);
        for (const auto& [name, value] : replaced) env.push_back(name + "=" + value);
        args.push_back(request.program);
        args.insert(args.end(), request.args.begin(), request.args.end());
        // Pointers are taken only once `args` and `env` are complete, since a growing vector moves
        // its strings and would leave them dangling.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

Outcome<pid_t> spawn(const LaunchRequest& request, posix_spawn_file_actions_t& actions, short flags) {
    SpawnText text(request);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not consulted here.
    int error = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, text.argv.data(), text.envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return Failure{FailureKind::ProgramNotStarted, std::strerror(error)};
    return pid;
}

}  // namespace

Outcome<void> launch_detached(const LaunchRequest& request) {
    if (request.program.empty() || request.program.front() != '/') return Failure{FailureKind::ProgramNotAbsolute};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (request.discard_output) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The new session keeps a hangup of this process's terminal from reaching the program, but it
    // is still a child of this process and has to be collected below.
    auto pid = spawn(request, actions, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_destroy(&actions);
    if (!pid) return pid.error();
    collect_when_ended(*pid);
    return {};
}

Outcome<ConnectedChild> launch_connected(const LaunchRequest& request) {
    if (request.program.empty() || request.program.front() != '/') return Failure{FailureKind::ProgramNotAbsolute};
    int ends[2];
    // Both ends close on exec, so the child keeps just the copies that dup2 makes for its standard
    // input and output. This process closes its own copy of the child's end after the start;
    // otherwise reading from `ends[0]` would not report the end when the child is gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return Failure{FailureKind::ProgramNotStarted, std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto pid = spawn(request, actions, 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (!pid) {
        ::close(ends[0]);
        return pid.error();
    }
    return ConnectedChild{*pid, ends[0]};
}

Outcome<void> launch_installer(const LaunchRequest& request) { return launch_detached(request); }

std::optional<std::string> program_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    // `path` is a view into these strings, so the copy has to live until the search is over.
    const std::vector<std::string> environment = start_environment();
    std::string_view path;
    for (const std::string& entry : environment)
        if (variable_name(entry) == "PATH") path = std::string_view(entry).substr(5);
    // Each round cuts off the text before the next colon: "/a::/b" gives "/a", an empty entry that
    // is skipped, and "/b".
    while (!path.empty()) {
        const std::size_t colon = path.find(':');
        const std::string_view directory = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
        // Only absolute directories: an empty or relative entry would depend on the working directory.
        if (directory.empty() || directory.front() != '/') continue;
        std::string candidate = std::string(directory) + "/" + std::string(name);
        struct stat info {};
        // Directories usually carry the execute bit too, so access() alone would accept a
        // directory of that name.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

Outcome<std::string> own_executable() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return Failure{FailureKind::OwnPathUnknown, std::strerror(errno)};
    // readlink() does not terminate the text, so the length comes from its result.
    return std::string(path, std::size_t(n));
}

std::string current_process_id() { return std::to_string(::getpid()); }

Outcome<LaunchRequest> relaunch_request(std::vector<std::string> args) {
    auto program = own_executable();
    if (!program) return program.error();
    return LaunchRequest{*program, std::move(args), {{kWaitForPidVariable, current_process_id()}}};
}

}  // namespace harrowdeck::fw
