// The Windows services of the audio-session branding, run as a Windows program (under Wine
// on the build machine, where a private sound server may give it a playback endpoint).
// Prints one line per case and a closing "N passed, N failed" line.
//
//   audio_session_windows_test            the test
//   audio_session_windows_test --spawn    (a copy) starts one more copy with --sleep, then sleeps
//   audio_session_windows_test --sleep    (a copy) sleeps until it is ended

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <audiopolicy.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_session/branding.h"
#include "audio_session/session_round.h"
#include "audio_session/win32/core_audio_ids.h"
#include "audio_session/win32/windows_system.h"
#include "framework/text/utf8.h"

namespace {

using namespace harrowdeck::audio_session;
using namespace std::chrono_literals;

int passed = 0, failed = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
}

void note(const std::string& what) {
    std::printf("     %s\n", what.c_str());
    std::fflush(stdout);
}

std::wstring own_path() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    return std::wstring(buffer.data(), n);
}

std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

HANDLE start(const std::wstring& exe, const std::wstring& argument) {
    std::wstring command = L"\"" + exe + L"\" " + argument;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// A playback stream of this process on the default endpoint, so that it owns a session.
struct OwnStream {
    IAudioClient* client = nullptr;
    ~OwnStream() {
        if (client) {
            client->Stop();
            client->Release();
        }
    }
    bool open() {
        IMMDeviceEnumerator* enumerator = nullptr;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    reinterpret_cast<void**>(&enumerator))))
            return false;
        IMMDevice* device = nullptr;
        HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
        enumerator->Release();
        if (FAILED(hr)) return false;
        hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
        device->Release();
        if (FAILED(hr)) return false;
        WAVEFORMATEX* format = nullptr;
        if (FAILED(client->GetMixFormat(&format))) return false;
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, format, nullptr);
        CoTaskMemFree(format);
        return SUCCEEDED(hr) && SUCCEEDED(client->Start());
    }
};

// The display name and icon path of this process's sessions, read straight from Core Audio.
std::vector<std::pair<std::wstring, std::wstring>> own_sessions() {
    std::vector<std::pair<std::wstring, std::wstring>> found;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator))))
        return found;
    IMMDeviceCollection* devices = nullptr;
    UINT count = 0;
    if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &devices)) &&
        SUCCEEDED(devices->GetCount(&count))) {
        for (UINT i = 0; i < count; ++i) {
            IMMDevice* device = nullptr;
            if (FAILED(devices->Item(i, &device))) continue;
            IAudioSessionManager2* manager = nullptr;
            if (SUCCEEDED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                           reinterpret_cast<void**>(&manager)))) {
                IAudioSessionEnumerator* sessions = nullptr;
                int n = 0;
                if (SUCCEEDED(manager->GetSessionEnumerator(&sessions)) && SUCCEEDED(sessions->GetCount(&n))) {
                    for (int s = 0; s < n; ++s) {
                        IAudioSessionControl* control = nullptr;
                        if (FAILED(sessions->GetSession(s, &control))) continue;
                        IAudioSessionControl2* extended = nullptr;
                        DWORD pid = 0;
                        if (SUCCEEDED(control->QueryInterface(__uuidof(IAudioSessionControl2),
                                                              reinterpret_cast<void**>(&extended))) &&
                            SUCCEEDED(extended->GetProcessId(&pid)) && pid == GetCurrentProcessId()) {
                            LPWSTR name = nullptr, icon = nullptr;
                            std::wstring n1, i1;
                            if (SUCCEEDED(control->GetDisplayName(&name)) && name) n1 = name;
                            if (SUCCEEDED(control->GetIconPath(&icon)) && icon) i1 = icon;
                            CoTaskMemFree(name);
                            CoTaskMemFree(icon);
                            found.emplace_back(n1, i1);
                        }
                        if (extended) extended->Release();
                        control->Release();
                    }
                }
                if (sessions) sessions->Release();
                manager->Release();
            }
            device->Release();
        }
    }
    if (devices) devices->Release();
    enumerator->Release();
    return found;
}

std::string narrow(const std::wstring& s) { return harrowdeck::fw::utf16_to_utf8(u16(s)); }

void process_tree_cases() {
    // Two copies of this program under a mixed-case name: a child, and its child.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring copy = std::wstring(temp) + L"Harrowdeck-Branding-CHILD.exe";
    expect(CopyFileW(own_path().c_str(), copy.c_str(), FALSE) != 0, "a copy of the test program under another name");
    HANDLE child = start(copy, L"--spawn");
    expect(child != nullptr, "the child starts");

    auto system = win32::make_windows_branding_system("Harrowdeck-Branding-Child.EXE");
    expect(system->browser_process_name() == "harrowdeck-branding-child.exe", "the looked-for name is lower-cased");
    const std::uint32_t own = system->own_process_id();
    expect(own == GetCurrentProcessId(), "the own process id");

    std::set<std::uint32_t> targets;
    std::optional<std::vector<ProcessEntry>> snapshot;
    std::set<std::uint32_t> descendants;
    for (int attempt = 0; attempt < 200 && targets.size() < 2; ++attempt) {
        snapshot = system->process_snapshot();
        if (!snapshot) break;
        descendants = descendant_pids(*snapshot, own, [&](std::uint32_t pid) { return system->creation_time(pid); });
        targets = webview_descendant_pids(*snapshot, descendants, system->browser_process_name());
        if (targets.size() < 2) Sleep(50);
    }
    expect(snapshot.has_value() && snapshot->size() > 2, "the snapshot lists the processes (" +
                                                             std::to_string(snapshot ? snapshot->size() : 0) + ")");
    expect(targets.size() == 2, "the child and the grandchild are found by their name (" +
                                    std::to_string(targets.size()) + " found)");
    expect(child && targets.count(std::uint32_t(GetProcessId(child))), "the child is one of them");
    bool own_listed = false, others_excluded = true;
    std::size_t same_name_elsewhere = 0;
    if (snapshot) {
        for (const auto& p : *snapshot) {
            if (p.pid == own) own_listed = p.name.find("audio_session_windows_test") == 0;
            if (p.name == "services.exe" || p.name == "explorer.exe" || p.name == "winedevice.exe") {
                ++same_name_elsewhere;
                if (descendants.count(p.pid)) others_excluded = false;
            }
        }
    }
    expect(own_listed, "this process is listed under its lower-cased file name");
    expect(others_excluded, "system processes (" + std::to_string(same_name_elsewhere) + " listed) are no descendants");
    expect(system->creation_time(own).has_value(), "the own creation time can be read");

    auto exe = system->executable_path();
    expect(exe && *exe == u16(own_path()), "the executable path");

    if (child) {
        // Both copies end by their ids.
        for (auto pid : targets) {
            HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
            if (p) {
                TerminateProcess(p, 0);
                CloseHandle(p);
            }
        }
        WaitForSingleObject(child, 10000);
        CloseHandle(child);
    }
    DeleteFileW(copy.c_str());
}

void identifier_cases() {
    using namespace win32;
    expect(IsEqualGUID(kMMDeviceEnumeratorClass, __uuidof(MMDeviceEnumerator)), "the device enumerator's class id");
    expect(IsEqualGUID(kMMDeviceEnumeratorInterface, __uuidof(IMMDeviceEnumerator)),
           "the device enumerator's interface id");
    expect(IsEqualGUID(kAudioSessionManager2Interface, __uuidof(IAudioSessionManager2)),
           "the session manager's interface id");
    expect(IsEqualGUID(kAudioSessionControl2Interface, __uuidof(IAudioSessionControl2)),
           "the extended session control's interface id");
}

// Whether the system lists the sessions of its default playback endpoint at all (Wine's
// sound drivers may answer the session enumeration with "not implemented").
bool system_lists_sessions() {
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator))))
        return false;
    bool lists = false;
    IMMDevice* device = nullptr;
    if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) {
        IAudioSessionManager2* manager = nullptr;
        if (SUCCEEDED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(&manager)))) {
            IAudioSessionEnumerator* sessions = nullptr;
            HRESULT hr = manager->GetSessionEnumerator(&sessions);
            lists = SUCCEEDED(hr);
            if (!lists) note("the system answers the session enumeration with 0x" + [&] {
                char text[16];
                std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hr));
                return std::string(text);
            }());
            if (sessions) sessions->Release();
            manager->Release();
        }
        device->Release();
    }
    enumerator->Release();
    return lists;
}

void audio_cases() {
    std::wstring exe = own_path();
    std::string exe_name = narrow(exe.substr(exe.find_last_of(L"\\/") + 1));
    auto system = win32::make_windows_branding_system(exe_name);

    {
        std::unique_ptr<AudioSystem> audio = system->open_audio();
        expect(audio != nullptr, "COM opens in the multithreaded apartment");
        if (!audio) return;
        auto endpoints = audio->active_playback_endpoints();
        expect(endpoints != nullptr, "the active playback endpoints can be enumerated");
        const std::size_t count = endpoints ? endpoints->count() : 0;
        note(count == 0 ? std::string("no active playback endpoint here: nothing to brand")
                        : std::to_string(count) + " active playback endpoint(s)");
        const bool lists = count > 0 && system_lists_sessions();
        for (std::size_t i = 0; i < count; ++i) {
            auto endpoint = endpoints->endpoint(i);
            expect(endpoint != nullptr, "endpoint " + std::to_string(i) + " can be had");
            auto sessions = endpoint ? endpoint->sessions() : nullptr;
            if (lists)
                expect(sessions != nullptr, "endpoint " + std::to_string(i) + " lists its sessions (" +
                                                std::to_string(sessions ? sessions->count() : 0) + ")");
            else
                note("endpoint " + std::to_string(i) + ": no session list here, the round skips it");
        }
        // A round on the real system runs through, whatever it finds (a fault ends the program).
        run_branding_round(*system, *audio);
    }

    // A session of this process, branded by the thread as the client's engine processes are.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        OwnStream stream;
        if (!stream.open()) {
            note("no stream could be opened here: the session checks are skipped");
        } else if (!system_lists_sessions()) {
            note("the system lists no sessions here: the session checks are skipped");
        } else {
            auto branding = start_audio_session_branding(win32::make_windows_branding_system(exe_name), 50ms);
            std::vector<std::pair<std::wstring, std::wstring>> sessions;
            const std::wstring icon = exe + L",0";
            for (int attempt = 0; attempt < 200; ++attempt) {
                sessions = own_sessions();
                if (!sessions.empty() && sessions[0].first == L"TQH VODUVIZ" && sessions[0].second == icon) break;
                Sleep(50);
            }
            expect(!sessions.empty(), "this process's session is listed");
            if (!sessions.empty()) {
                expect(sessions[0].first == L"TQH VODUVIZ", "its display name: " + narrow(sessions[0].first));
                expect(sessions[0].second == icon, "its icon path: " + narrow(sessions[0].second));
            }
            stop_audio_session_branding(*branding, 10s);
            expect(branding->signals->wait_finished(0ms), "the stop joins the thread");
        }
    }
    CoUninitialize();

    // The platform's own start: no thread joins a second time, and the stop returns.
    auto branding = start_audio_session_branding();
    stop_audio_session_branding(*branding, 10s);
    expect(branding->signals->wait_finished(0ms), "the platform's branding thread starts and stops");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--spawn") {
        HANDLE grandchild = start(own_path(), L"--sleep");
        Sleep(60000);
        if (grandchild) CloseHandle(grandchild);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--sleep") {
        Sleep(60000);
        return 0;
    }
    identifier_cases();
    process_tree_cases();
    audio_cases();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
