// Starting programs and storing the update package on Windows, run as a Windows program
// (under Wine on the build machine). The program starts itself as the child: the child
// writes the arguments it read and the wait variable into a file. Prints one line per case
// and a closing "N passed, N failed" line.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/process_launch.h"
#include "framework/core/updater.h"

namespace {

using namespace harrowdeck;

int passed = 0, failed = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

std::string narrow(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string temp_folder() {
    wchar_t buffer[MAX_PATH];
    GetTempPathW(MAX_PATH, buffer);
    std::string path = narrow(buffer);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path + "\\harrowdeck-launch-" + std::to_string(GetCurrentProcessId());
}

// The child: writes each argument it read, then the wait variable, one per line.
int child(const std::vector<std::string>& args) {
    std::ofstream out(args.at(0) + ".part", std::ios::binary);
    for (std::size_t i = 1; i < args.size(); ++i) out << "[" << args[i] << "]\n";
    char wait[32] = "";
    GetEnvironmentVariableA("HARROWDECK_WAIT_FOR_PID", wait, sizeof wait);
    out << "wait=" << wait << "\n";
    out.close();
    MoveFileA((args.at(0) + ".part").c_str(), args.at(0).c_str());
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(wargv[i]));
    if (!args.empty() && args[0] == "child") return child({args.begin() + 1, args.end()});

    const std::string folder = temp_folder();
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string marker = folder + "\\child.txt";

    auto self = fw::own_executable();
    expect(self.ok() && self->size() > 4 && self->substr(self->size() - 4) == ".exe", "own executable: " +
                                                                                          (self.ok() ? *self : self.error()));
    const std::vector<std::string> odd{"a b", "q\"uote", "tail\\", "", "back\\\\\"slash", "\xC3\xBC"};
    std::vector<std::string> child_args{"child", marker};
    child_args.insert(child_args.end(), odd.begin(), odd.end());
    auto started = fw::launch_detached({*self, child_args, {{fw::kWaitForPidVariable, fw::current_process_id()}}});
    expect(started.ok(), "the child starts" + (started.ok() ? std::string() : ": " + started.error()));
    for (int i = 0; i < 300 && GetFileAttributesA(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    std::string expected;
    for (const auto& a : odd) expected += "[" + a + "]\n";
    expected += "wait=" + fw::current_process_id() + "\n";
    expect(read_file(marker) == expected, "the child read every argument unchanged and the wait variable");

    auto relative = fw::launch_detached({"child.exe", {}, {}});
    expect(!relative.ok() && relative.error() == "Das Programm hat keinen absoluten Pfad.", "a relative path is refused");
    auto missing = fw::launch_detached({"C:\\nowhere\\missing.exe", {}, {}});
    expect(!missing.ok() && missing.error().rfind("Das Programm konnte nicht gestartet werden: ", 0) == 0,
           "a missing program says so: " + (missing.ok() ? std::string("started") : missing.error()));

    auto relaunch = fw::relaunch_request({"--search-overlay"});
    expect(relaunch.ok() && relaunch->program == *self && relaunch->args == std::vector<std::string>{"--search-overlay"} &&
               relaunch->environment.size() == 1 && relaunch->environment[0].second == fw::current_process_id(),
           "the relaunch names this program and this process");

    const std::string update = folder + "\\cache\\update";
    auto first = fw::updater::store_package(update, "first package");
    expect(first.ok() && *first == update + "\\Torvane-Harrowdeck-Windows-Setup.exe", "the package is stored: " +
                                                                                         (first.ok() ? *first : first.error()));
    auto second = fw::updater::store_package(update, "second");
    expect(second.ok() && read_file(*second) == "second", "a second package replaces the first");
    auto nowhere = fw::updater::store_package("relative\\folder", "x");
    expect(!nowhere.ok(), "a relative folder is refused");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
