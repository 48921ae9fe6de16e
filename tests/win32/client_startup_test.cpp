// The client's start-up on Windows, run as a Windows program under Wine: the real start-up,
// configuration, permission table and client bodies on the headless backend, with the
// system's pieces of Windows: the program's arguments from the UTF-16 command line and the
// channel between starts over the named pipe. Later starts are children of this program:
// one with "--search-overlay" (and an argument outside the ANSI code page), one with a login
// callback after a desktop login begun through IPC. Each child hands over, ends with 0 and
// creates no window. Starts whose profile folder cannot be made, or that the system names
// no folder for, end with 101 and the line naming it; a usable one is made.

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "config/page_table.h"
#include "framework/core/crypto.h"
#include "framework/core/local_pages.h"
#include "framework/core/profile_directories.h"
#include "framework/headless/headless_backend.h"
#include "framework/win32/command_line.h"
#include "framework/win32/instance_pipe_win32.h"
#include "framework/win32/utf16.h"
#include "lib/shell/startup.h"
#include "tests/win32/check.h"

namespace {

using namespace harrowdeck;
using namespace harrowdeck::win32_test;
using Json = nlohmann::json;

constexpr const wchar_t* kRoleVariable = L"HARROWDECK_TEST_ROLE";
constexpr const wchar_t* kIdentifierVariable = L"HARROWDECK_TEST_IDENTIFIER";
constexpr const wchar_t* kLocalDataVariable = L"HARROWDECK_TEST_LOCAL_DATA";
const std::vector<std::string> kLabels{"main", "overlay", "role-overlay", "route-overlay", "search-overlay",
                                       "simulator-overlay", "update"};
const std::string kToken = "Tok3n" + std::string(75, 'x');

std::wstring variable(const wchar_t* name) {
    wchar_t buffer[256] = L"";
    DWORD n = GetEnvironmentVariableW(name, buffer, 256);
    return std::wstring(buffer, n < 256 ? n : 0);
}

// One start of the client on the headless backend with the system's arguments and pipe.
struct Start {
    fw::HeadlessBackend* backend = nullptr;
    std::shared_ptr<fw::HeadlessBackend::Record> record;
    std::unique_ptr<fw::InstanceChannel> channel;
    shell::StartupOutcome outcome;
    // When set, the profile's folders are made below it as the client makes them on Windows.
    std::optional<std::string> local_data;

    // `task`, when given, is the first thing the loop runs after the setup step.
    void run(const std::string& identifier, std::function<void(Start&)> task = {}) {
        shell::StartupParts parts;
        parts.make_backend = [&] {
            auto made = std::make_unique<fw::HeadlessBackend>();
            backend = made.get();
            record = made->record();
            if (local_data) {
                auto directories = fw::prepare_profile_directories_in(*local_data, identifier);
                std::lock_guard guard(record->mutex);
                if (directories)
                    record->profile = *directories;
                else
                    record->profile_error = directories.error();
            }
            channel = fw::win32::make_pipe_instance_channel(
                [backend = backend](std::function<void()> t) { backend->post(std::move(t)); });
            made->headless_facilities()->set_arguments(fw::win32::command_line_arguments());
            made->headless_facilities()->use_channel(channel.get());
            if (task) made->post([this, task] { task(*this); });
            return made;
        };
        parts.page_table = pages::compiled_page_table;
        parts.build_context = [identifier](fw::EmbeddedPageTable table) {
            fw::AppContext context = shell::build_app_context(std::move(table));
            context.config.identifier = identifier;
            return context;
        };
        outcome = shell::run(parts);
    }

    fw::HeadlessWindow window(const std::string& label) {
        std::lock_guard guard(record->mutex);
        return record->windows.at(label);
    }
    std::vector<std::string> log() {
        std::lock_guard guard(record->mutex);
        return record->log;
    }
    // Keeps the loop turning until `done` holds or `limit` passed, then runs `then`.
    void poll(std::function<bool()> done, std::chrono::steady_clock::time_point limit, std::function<void()> then) {
        if (done() || std::chrono::steady_clock::now() >= limit) return then();
        Sleep(20);
        backend->post([this, done, limit, then] { poll(done, limit, then); });
    }
};

// A later start: hands over, so it must end with 0 and without a window.
int second_start(const std::string& identifier) {
    Start start;
    start.run(identifier);
    const bool windowless = start.record && start.record->windows.empty();
    if (start.outcome.exit_code != 0 || !windowless) {
        std::printf("second start: exit code %d, %s\n", start.outcome.exit_code,
                    windowless ? "no window" : "windows were made");
        return 5;
    }
    return 0;
}

// A start whose profile's folders are made below `local_data`: its exit code.
int profile_start(const std::string& identifier, const std::string& local_data) {
    Start start;
    start.local_data = local_data;
    start.run(identifier, [](Start& s) { s.backend->request_exit(0); });
    return start.outcome.exit_code;
}

// Starts this program again as a start with the profile below `local_data`; its exit code
// and what it wrote on standard error.
std::pair<int, std::string> run_profile_start(const std::string& local_data, const std::string& folder) {
    const std::wstring errors = fw::win32::wide(folder) + L"\\errors-" + std::to_wstring(GetTickCount64()) + L".txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    SetEnvironmentVariableW(kRoleVariable, L"profile");
    SetEnvironmentVariableW(kLocalDataVariable, fw::win32::wide(local_data).c_str());
    std::wstring command = L"\"" + own_path() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = file;
    PROCESS_INFORMATION info{};
    const BOOL started = file != INVALID_HANDLE_VALUE && CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                                                        0, nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableW(kRoleVariable, nullptr);
    SetEnvironmentVariableW(kLocalDataVariable, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!started) return {-1, ""};
    CloseHandle(info.hThread);
    const int code = exit_code_of(info.hProcess);
    std::string text;
    HANDLE read = CreateFileW(errors.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (read != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
        CloseHandle(read);
    }
    DeleteFileW(errors.c_str());
    return {code, text};
}

bool is_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(fw::win32::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void profile_cases(const std::string& identifier) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::string folder = fw::win32::narrow(temp) + "harrowdeck-profile-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(fw::win32::wide(folder).c_str(), nullptr);
    const std::string failed = "Torvane Harrowdeck konnte nicht gestartet werden: ";

    // A folder that cannot be made (Wine's Z: is the root of the build machine, whose /sys
    // takes no new folder): 101 and the line naming it with the system's error.
    const std::string unmakeable = "Z:\\sys\\" + identifier;
    auto [code, text] = run_profile_start("Z:\\sys", folder);
    const std::string head = failed + "the profile directory " + unmakeable + " cannot be created: ";
    expect(code == 101, "a profile folder that cannot be made ends the start with 101 (" + std::to_string(code) + ")");
    expect(text.rfind(head, 0) == 0 && text.find("(0x8007") != std::string::npos && text.size() > head.size() &&
               text.back() == '\n' && text.find('\n') == text.size() - 1,
           "and one line naming it and the system's error: " + text);

    // No folder named by the system: never a folder at the root of the current drive.
    std::tie(code, text) = run_profile_start("", folder);
    expect(code == 101,
           "an empty local application data folder ends the start with 101 (" + std::to_string(code) + ")");
    expect(text == failed + "the profile directory is unknown: the system names no local application data folder\n",
           "and says so: " + text);

    // A usable folder outside ASCII: the profile and its cache are made there.
    const std::string user = folder + "\\J\xC3\xBCrgen";
    auto made = fw::prepare_profile_directories_in(user, identifier);
    expect(made && made->data == user + "\\" + identifier && made->cache == made->data + "\\cache" &&
               is_folder(made->data) && is_folder(made->cache),
           "a usable folder gets the profile and its cache: " + (made ? made->data : made.error()));
    std::tie(code, text) = run_profile_start(user, folder);
    expect(code == 0 && text.find(failed) == std::string::npos,
           "a start there runs (" + std::to_string(code) + ") " + text);

    // By default the folders are below the user's local application data.
    wchar_t* local = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
    const std::string expected = local ? fw::win32::narrow(local) + "\\" + identifier : std::string();
    CoTaskMemFree(local);
    auto standard = fw::prepare_profile_directories(identifier);
    expect(standard && standard->data == expected && is_folder(standard->cache),
           "by default below the local application data: " + (standard ? standard->data : standard.error()));
    if (standard) {
        RemoveDirectoryW(fw::win32::wide(standard->cache).c_str());
        RemoveDirectoryW(fw::win32::wide(standard->data).c_str());
    }
    if (made) {
        RemoveDirectoryW(fw::win32::wide(made->cache).c_str());
        RemoveDirectoryW(fw::win32::wide(made->data).c_str());
    }
    RemoveDirectoryW(fw::win32::wide(user).c_str());
    RemoveDirectoryW(fw::win32::wide(folder).c_str());
}

// The page of window `main` invokes `command` through the framework (access check first).
void invoke(Start& start, const std::string& command, std::function<void(bool, Json)> answer) {
    const std::string url = start.window("main").url;
    start.record->events->on_invoke(fw::Invocation{
        command, "{}", false, "main", "main", fw::page_origin(url),
        fw::Responder([answer](bool ok, const std::string& json) { answer(ok, Json::parse(json)); }), "",
        fw::web_origin(url)});
}

std::string hex_of(const std::array<std::uint8_t, 32>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

}  // namespace

int main() {
    if (variable(kRoleVariable) == L"second") return second_start(fw::win32::narrow(variable(kIdentifierVariable)));
    if (variable(kRoleVariable) == L"profile")
        return profile_start(fw::win32::narrow(variable(kIdentifierVariable)),
                             fw::win32::narrow(variable(kLocalDataVariable)));

    // A name of this run's own, which the children find in their environment.
    const std::string identifier = "example.torvane.harrowdeck.test-" + std::to_string(GetCurrentProcessId());
    SetEnvironmentVariableW(kIdentifierVariable, fw::win32::wide(identifier).c_str());

    std::vector<std::string> visible_at_start;
    int overlay_child = -1, login_child = -1;
    bool overlay_shown = false, main_focused_after_login = false;
    std::optional<bool> login_answer;
    std::string opened, consumed;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);

    Start first;
    first.run(identifier, [&](Start& s) {
        for (const auto& label : kLabels)
            if (s.window(label).visible) visible_at_start.push_back(label);
        SetEnvironmentVariableW(kRoleVariable, L"second");
        // A later start with the search overlay's flag and an argument outside the ANSI code page.
        HANDLE child = start_self(L"\u00fcber-arg --search-overlay");
        s.poll([&, child] { return WaitForSingleObject(child, 0) == WAIT_OBJECT_0 && s.window("search-overlay").visible; },
               limit, [&, child] {
                   overlay_child = exit_code_of(child, 0);
                   overlay_shown = s.window("search-overlay").visible && s.window("search-overlay").focused;
                   // A desktop login through IPC, then the login callback from a later start.
                   invoke(s, "begin_desktop_login", [&](bool ok, Json) { login_answer = ok; });
                   {
                       std::lock_guard guard(s.record->mutex);
                       if (!s.record->opened.empty()) opened = s.record->opened.back();
                   }
                   HANDLE callback = start_self(L"hollbrack://auth/callback?token=" + fw::win32::wide(kToken));
                   s.poll([&, callback] { return WaitForSingleObject(callback, 0) == WAIT_OBJECT_0 &&
                                                s.window("main").url.find("/auth/desktop/consume") != std::string::npos; },
                          limit, [&, callback] {
                              login_child = exit_code_of(callback, 0);
                              consumed = s.window("main").url;
                              main_focused_after_login = s.window("main").focused;
                              s.backend->request_exit(0);
                          });
               });
    });
    SetEnvironmentVariableW(kRoleVariable, nullptr);

    expect(first.outcome.exit_code == 0, "the client ran and ended with 0 (" + std::to_string(first.outcome.exit_code) + ")");
    std::vector<std::string> order;
    if (first.record) {
        std::lock_guard guard(first.record->mutex);
        order = first.record->window_order;
    }
    expect(order == kLabels, "the seven windows were made in their order");
    expect(visible_at_start == std::vector<std::string>{"main"}, "only main was visible after the setup step");
    expect(overlay_child == 0, "the start with --search-overlay handed over and ended with 0 (" +
                                   std::to_string(overlay_child) + ")");
    expect(overlay_shown, "the running client showed and focused the search overlay");

    expect(login_answer == true, "begin_desktop_login was answered with success");
    const std::string redirect = "https://harrowdeck.example/auth/desktop/redirect?challenge=";
    const std::string challenge = opened.rfind(redirect, 0) == 0 ? opened.substr(redirect.size()) : "";
    expect(challenge.size() == 64, "the browser got the redirect page with a challenge: " + opened);
    expect(login_child == 0, "the start with the login callback handed over and ended with 0 (" +
                                 std::to_string(login_child) + ")");
    const std::string consume = "https://harrowdeck.example/auth/desktop/consume?token=" + kToken + "&verifier=";
    const std::string verifier = consumed.rfind(consume, 0) == 0 ? consumed.substr(consume.size()) : "";
    expect(verifier.size() == 64 && std::all_of(verifier.begin(), verifier.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }),
           "main loaded the consume page with the token and a verifier");
    expect(!verifier.empty() && hex_of(fw::crypto::sha256(verifier)) == challenge,
           "the challenge is the SHA-256 digest of the verifier");
    expect(main_focused_after_login, "main was focused after the login callback");

    profile_cases(identifier);

    // The exit closed the pipe: the next start is the first again.
    Start next;
    std::vector<std::string> next_order;
    next.run(identifier, [&](Start& s) { s.backend->request_exit(0); });
    if (next.record) {
        std::lock_guard guard(next.record->mutex);
        next_order = next.record->window_order;
    }
    expect(next.outcome.exit_code == 0 && next_order.size() == kLabels.size(),
           "after the exit the next start runs as the first");
    return summary();
}
