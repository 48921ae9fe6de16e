// Starting programs and storing the update package on Windows, run as a Windows program
// (under Wine on the build machine). The program starts itself as the child: the child
// writes the arguments it read, the wait variable and the engine's flags into a file. A
// child in the client's place sets the engine's flags as the client does and starts a
// relaunch, an installer and a program through the shell: they get the flags the user
// started it with, not the engine's.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/process_launch.h"
#include "framework/core/updater.h"
#include "framework/win32/command_line.h"
#include "framework/win32/paths.h"
#include "framework/win32/utf16.h"
#include "lib/bridge/failure_texts.h"
#include "tests/win32/check.h"

namespace {

using namespace harrowdeck;
using namespace harrowdeck::win32_test;
using fw::win32::narrow;
using fw::win32::wide;

constexpr const char* kInstallerName = "Torvane-Harrowdeck-Windows-Setup.exe";
constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
// The user's own engine flags, with characters outside the ANSI code page (1252).
const std::wstring kUserFlags = L"--lang=\u0436 --user-agent=\u4e2d\u6587";

// What the user reads for a failure: the client's words.
std::string worded(const fw::Failure& failure) { return bridge::failure_text(failure); }

std::string read_file(const std::string& path) {
    std::ifstream in(wide(path).c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    {
        std::ofstream out(wide(part).c_str(), std::ios::binary);
        out << text;
    }
    MoveFileW(wide(part).c_str(), wide(path).c_str());
}

// Waits until a file that another process moves into place can be read: right after the move
// the mover's handle (opened for deletion) still refuses readers that do not share deletion.
bool wait_for_file(const std::string& path) {
    return wait_until([&] { return std::ifstream(wide(path).c_str(), std::ios::binary).is_open(); },
                      std::chrono::seconds(30));
}

// A folder of this run's own (process ids repeat between runs under Wine).
std::string temp_folder() {
    wchar_t buffer[MAX_PATH];
    GetTempPathW(MAX_PATH, buffer);
    std::string path = narrow(buffer);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path + "\\harrowdeck-launch-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64());
}

void remove_tree(const std::string& folder) {
    std::wstring from = wide(folder);
    from.push_back(L'\0');  // the list ends with an empty name
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

std::string wait_variable() {
    wchar_t wait[32] = L"";
    GetEnvironmentVariableW(L"HARROWDECK_WAIT_FOR_PID", wait, 32);
    return narrow(wait);
}

// The engine's flags as this process has them (from the system's copy), "(unset)" when unset.
std::string flags_variable() {
    const std::wstring name = wide(kFlagsVariable);
    DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) return "(unset)";
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), n));
    return narrow(value);
}

// The child: writes each argument after the marker's path, then the wait variable and the
// engine's flags.
int child(const std::vector<std::string>& args) {
    std::string text;
    for (std::size_t i = 1; i < args.size(); ++i) text += "[" + args[i] + "]\n";
    write_file(args.at(0), text + "wait=" + wait_variable() + "\nflags=" + flags_variable() + "\n");
    return 0;
}

// In the client's place: keeps its start, sets the engine's flags as the client does, and
// starts a relaunch of itself, the installer and a program through the shell (copies of this
// program named as the installer, which write what they got into their folder).
int client(const std::string& folder) {
    fw::keep_start_environment();
    fw::extend_own_variable(kFlagsVariable, "--engine-flag");
    const wchar_t* runtime_copy = _wgetenv(wide(kFlagsVariable).c_str());
    write_file(folder + "\\own.txt",
               flags_variable() + "\n" + (runtime_copy ? narrow(runtime_copy) : std::string("(unset)")) + "\n");
    auto self = fw::own_executable();
    if (!self) return 2;
    bool ok = true;
    auto relaunch = fw::relaunch_request({"child", folder + "\\relaunched.txt"});
    ok = relaunch && fw::launch_detached(*relaunch) && ok;
    fw::updater::Settings settings;
    settings.install_mode = "passive";
    settings.download_dir = folder + "\\installer";
    fw::updater::Updater updater(settings, nullptr);
    ok = updater.install(read_file(*self)) && ok;
    const std::string opened = folder + "\\opened";
    CreateDirectoryW(wide(opened).c_str(), nullptr);
    const std::string program = opened + "\\" + kInstallerName;
    ok = CopyFileW(wide(*self).c_str(), wide(program).c_str(), FALSE) && fw::open_with_shell(program) && ok;
    return ok ? 0 : 1;
}

// A relaunch in the middle: starts this program again with the arguments it was given,
// "relay" turned into "child", as the client's restart does.
int relay(std::vector<std::string> args) {
    args.front() = "child";
    auto request = fw::relaunch_request(std::move(args));
    return request && fw::launch_detached(*request) ? 0 : 1;
}

// The installer: writes what it was started with next to itself.
int installer(const std::vector<std::string>& args) {
    auto self = fw::own_executable();
    std::string text = "path=" + (self ? *self : std::string()) + "\n";
    for (std::size_t i = 1; i < args.size(); ++i) text += "[" + args[i] + "]\n";
    const std::string folder = self ? self->substr(0, self->rfind('\\')) : ".";
    write_file(folder + "\\installer-ran.txt", text + "wait=" + wait_variable() +
                                                   "\ncwd=" + fw::win32::current_directory() +
                                                   "\nflags=" + flags_variable() + "\n");
    return 0;
}

// Sets the user's local application data to `folder`, for the system's known-folder lookup
// and for the environment.
void set_local_app_data(const std::wstring& folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                      0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegSetValueExW(key, L"Local AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       DWORD((folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    _wputenv_s(L"LOCALAPPDATA", folder.c_str());
}

std::wstring local_app_data_setting() {
    wchar_t value[MAX_PATH] = L"";
    DWORD size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                 L"Local AppData", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size);
    return value;
}

void absolute_paths() {
    struct Case {
        const wchar_t* path;
        std::size_t root;
    };
    const Case cases[] = {
        {L"C:\\Programme\\client.exe", 3},
        {L"c:/Programme/client.exe", 3},
        {L"\\\\server\\share\\client.exe", 15},
        {L"//server/share/client.exe", 15},
        {L"\\\\server\\share", 14},
        {L"\\\\?\\C:\\Programme\\client.exe", 7},
        {L"\\\\?\\UNC\\server\\share\\client.exe", 21},
        {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\client.exe", 49},
        {L"\\\\.\\C:\\client.exe", 7},
        {L"client.exe", 0},
        {L"C:client.exe", 0},
        {L"\\Programme\\client.exe", 0},
        {L"\\\\server", 0},
        {L"\\\\server\\", 0},
        {L"\\\\?\\C:", 0},
        {L"\\\\?\\", 0},
        {L"", 0},
    };
    for (const auto& c : cases) {
        const std::size_t root = fw::win32::absolute_root_length(c.path);
        expect(root == c.root, "root of \"" + narrow(c.path) + "\": " + std::to_string(root));
    }
}

}  // namespace

int main() {
    const auto all = fw::win32::command_line_arguments();
    const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    auto self = fw::own_executable();
    if (self && self->size() > std::strlen(kInstallerName) &&
        self->compare(self->size() - std::strlen(kInstallerName), std::string::npos, kInstallerName) == 0)
        return installer(all);
    if (!args.empty() && args[0] == "child") return child({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "relay") return relay(args);
    if (args.size() == 2 && args[0] == "client") return client(args[1]);
    // The engine's flags come only from where a test sets them.
    SetEnvironmentVariableW(wide(kFlagsVariable).c_str(), nullptr);

    absolute_paths();

    const std::string folder = temp_folder();
    CreateDirectoryW(wide(folder).c_str(), nullptr);
    expect(self.ok() && self->size() > 4 && self->substr(self->size() - 4) == ".exe",
           "own executable: " + (self.ok() ? *self : worded(self.error())));

    // Arguments reach the child unchanged, whatever they hold.
    const std::string marker = folder + "\\child.txt";
    const std::vector<std::string> odd{"a b", "q\"uote", "tail\\", "", "back\\\\\"slash", "\xC3\xBC", "\xE4\xB8\xAD"};
    std::vector<std::string> child_args{"child", marker};
    child_args.insert(child_args.end(), odd.begin(), odd.end());
    auto started = fw::launch_detached({*self, child_args, {{fw::kWaitForPidVariable, fw::current_process_id()}}});
    expect(started.ok(), "the child starts" + (started.ok() ? std::string() : ": " + worded(started.error())));
    std::string expected;
    for (const auto& a : odd) expected += "[" + a + "]\n";
    expected += "wait=" + fw::current_process_id() + "\nflags=(unset)\n";
    expect(wait_for_file(marker) && read_file(marker) == expected, "the child read every argument unchanged and the wait variable");

    // A relaunch hands on the arguments the program got, as the system gave them.
    const std::string relayed = folder + "\\relayed.txt";
    HANDLE relaying = start_self(L"relay " + wide(relayed) + L" \u00fc-arg \u4e2d");
    expect(exit_code_of(relaying) == 0, "the relaunching program started its successor");
    const std::string relayed_text = wait_for_file(relayed) ? read_file(relayed) : std::string();
    expect(relayed_text.rfind("[\xC3\xBC-arg]\n[\xE4\xB8\xAD]\n", 0) == 0,
           "arguments outside the ANSI code page survive a relaunch: " + hex(relayed_text.substr(0, 12)));

    // Absolute paths of every form are started; relative ones are refused.
    const std::string verbatim_marker = folder + "\\verbatim.txt";
    auto verbatim = fw::launch_detached({"\\\\?\\" + *self, {"child", verbatim_marker, "x"}, {}});
    expect(verbatim.ok() && wait_for_file(verbatim_marker), "a program under a \\\\?\\ path starts" +
                                                                (verbatim.ok() ? std::string() : ": " + worded(verbatim.error())));
    auto unc = fw::launch_detached({"\\\\harrowdeck-nowhere\\share\\client.exe", {}, {}});
    expect(!unc.ok() && worded(unc.error()).rfind("Das Programm konnte nicht gestartet werden: ", 0) == 0,
           "a UNC path counts as absolute: " + (unc.ok() ? std::string("started") : worded(unc.error())));
    auto relative = fw::launch_detached({"child.exe", {}, {}});
    expect(!relative.ok() && worded(relative.error()) == "Das Programm hat keinen absoluten Pfad.", "a relative path is refused");
    auto missing = fw::launch_detached({"C:\\nowhere\\missing.exe", {}, {}});
    expect(!missing.ok() && worded(missing.error()).rfind("Das Programm konnte nicht gestartet werden: ", 0) == 0,
           "a missing program says so: " + (missing.ok() ? std::string("started") : worded(missing.error())));

    auto relaunch = fw::relaunch_request({"--search-overlay"});
    expect(relaunch.ok() && relaunch->program == *self && relaunch->args == std::vector<std::string>{"--search-overlay"} &&
               relaunch->environment.size() == 1 && relaunch->environment[0].second == fw::current_process_id(),
           "the relaunch names this program and this process");

    // The package store.
    const std::string update = folder + "\\cache\\update";
    auto first = fw::updater::store_package(update, "first package");
    expect(first.ok() && *first == update + "\\" + kInstallerName, "the package is stored: " +
                                                                         (first.ok() ? *first : worded(first.error())));
    auto second = fw::updater::store_package(update, "second");
    expect(second.ok() && read_file(*second) == "second", "a second package replaces the first");
    auto nowhere = fw::updater::store_package("relative\\folder", "x");
    expect(!nowhere.ok(), "a relative folder is refused");
    const std::string verbatim_update = "\\\\?\\" + folder + "\\verbatim\\update";
    auto long_form = fw::updater::store_package(verbatim_update, "third");
    expect(long_form.ok() && read_file(folder + "\\verbatim\\update\\" + kInstallerName) == "third",
           "a package folder under a \\\\?\\ path is made and used: " + (long_form.ok() ? *long_form : worded(long_form.error())));

    // The user's folder as the system names it: a profile folder outside ASCII, read under
    // the ANSI code page 1252, stores the package in that folder.
    expect(GetACP() == 1252, "the ANSI code page is 1252 (" + std::to_string(GetACP()) + ")");
    const std::wstring saved = local_app_data_setting();
    const std::wstring user = L"C:\\users\\J\u00fcrgen-" + std::to_wstring(GetTickCount64());
    const std::wstring profile = user + L"\\AppData\\Local";
    set_local_app_data(profile);
    const std::string directory = fw::updater::default_package_directory("example.torvane.harrowdeck");
    const std::string wanted = narrow(profile) + "\\example.torvane.harrowdeck\\update";
    expect(directory == wanted, "the update folder is in the user's folder: " + directory + " (" +
                                    hex(directory.substr(std::min<std::size_t>(directory.size(), 9), 8)) + ")");
    auto stored = fw::updater::store_package(directory, "package");
    expect(stored.ok() && read_file(wanted + "\\" + kInstallerName) == "package",
           "the package is stored in the user's folder: " + (stored.ok() ? *stored : worded(stored.error())));
    set_local_app_data(saved);
    remove_tree(narrow(user));

    // The installer starts through the shell: exactly the verified bytes, in passive mode,
    // naming this process; a file that is no program is reported, and nothing runs.
    fw::updater::Settings settings;
    settings.install_mode = "passive";
    settings.download_dir = folder + "\\installer";
    fw::updater::Updater updater(settings, nullptr);
    const std::string package = read_file(*self);
    auto installed = updater.install(package);
    const std::string stored_installer = settings.download_dir + "\\" + kInstallerName;
    const std::string ran = settings.download_dir + "\\installer-ran.txt";
    expect(installed.ok(), "the installer starts" + (installed.ok() ? std::string() : ": " + worded(installed.error())));
    const std::string ran_text = wait_for_file(ran) ? read_file(ran) : std::string();
    expect(ran_text == "path=" + stored_installer + "\n[/PASSIVE]\nwait=" + fw::current_process_id() +
                           "\ncwd=" + settings.download_dir + "\nflags=(unset)\n",
           "the stored installer ran with /PASSIVE and the wait variable, in its own folder: " + ran_text);
    expect(read_file(stored_installer) == package, "the file that ran holds exactly the verified bytes");
    expect(wait_variable().empty(), "the wait variable is not left in this process");

    settings.download_dir = folder + "\\broken";
    fw::updater::Updater broken(settings, nullptr);
    auto refused = broken.install("MZ this is not a program");
    expect(!refused.ok() && worded(refused.error()).rfind("Das Programm konnte nicht gestartet werden: ", 0) == 0,
           "a start the system refuses is reported: " + (refused.ok() ? std::string("started") : worded(refused.error())));

    // An installer at a drive's root runs in that root, not in the drive's current folder.
    const std::string root_installer = std::string("C:\\") + kInstallerName;
    const std::string root_ran = "C:\\installer-ran.txt";
    DeleteFileW(wide(root_ran).c_str());
    const bool copied = CopyFileW(wide(*self).c_str(), wide(root_installer).c_str(), FALSE);
    const std::string previous_folder = fw::win32::current_directory();
    SetCurrentDirectoryW(wide(folder).c_str());  // the current folder of drive C:
    auto at_root = fw::launch_installer({root_installer, {}, {}});
    SetCurrentDirectoryW(wide(previous_folder).c_str());
    const std::string root_text =
        copied && at_root.ok() && wait_for_file(root_ran) ? read_file(root_ran) : std::string();
    expect(root_text.find("\ncwd=C:\\\n") != std::string::npos, "an installer at C:\\ runs in C:\\: " + root_text);

    // The engine's flags: a child in the client's place, started with the user's own flags.
    const std::string flags_folder = folder + "\\flags";
    CreateDirectoryW(wide(flags_folder).c_str(), nullptr);
    SetEnvironmentVariableW(wide(kFlagsVariable).c_str(), kUserFlags.c_str());
    HANDLE client_process = start_self(L"client " + wide(flags_folder));
    SetEnvironmentVariableW(wide(kFlagsVariable).c_str(), nullptr);
    expect(exit_code_of(client_process) == 0, "the client's child started its programs");
    const std::string user_flags = narrow(kUserFlags);
    const std::string own_flags =
        wait_for_file(flags_folder + "\\own.txt") ? read_file(flags_folder + "\\own.txt") : "";
    expect(own_flags == user_flags + " --engine-flag\n" + user_flags + " --engine-flag\n",
           "the client's own flags: the user's, unchanged, then the engine's (system and runtime copy): " + own_flags);
    struct Started {
        const char* what;
        std::string file;
    };
    for (const Started& started :
         {Started{"a relaunch", flags_folder + "\\relaunched.txt"},
          Started{"the installer", flags_folder + "\\installer\\installer-ran.txt"},
          Started{"a program the shell starts", flags_folder + "\\opened\\installer-ran.txt"}}) {
        const std::string text = wait_for_file(started.file) ? read_file(started.file) : std::string();
        expect(text.find("\nflags=" + user_flags + "\n") != std::string::npos,
               std::string(started.what) + " gets the user's own flags only: " +
                   text.substr(text.find("flags=") == std::string::npos ? 0 : text.find("flags=")));
    }
    expect(flags_variable() == "(unset)", "nothing of it is left in this process");

    Sleep(500);  // the installer and the children are done with their files
    DeleteFileW(wide(root_installer).c_str());
    DeleteFileW(wide(root_ran).c_str());
    remove_tree(folder);
    return summary();
}
