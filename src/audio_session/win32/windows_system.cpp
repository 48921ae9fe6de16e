/*
 * Supplies the branding round with Windows processes and Core Audio sessions. Opening the audio
 * system initialises COM on the calling thread; from there each object hands out the next:
 * endpoint list, endpoint, session list, session. Every wrapper owns its COM interfaces through
 * ComRef, and a failed call gives an empty result that the round can skip. The wrappers must be
 * dropped before the audio system, whose destructor uninitialises COM.
 */
#include "audio_session/win32/windows_system.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>
#include <mmdeviceapi.h>
#include <audiopolicy.h>

#include <string>
#include <utility>
#include <vector>

#include "audio_session/session_round.h"
#include "audio_session/win32/core_audio_ids.h"
#include "framework/text/utf8.h"

namespace harrowdeck::audio_session {
namespace win32 {
namespace {

// The casts between `wchar_t` and `char16_t` below rely on both having the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are handed to the system as they are");
static_assert(sizeof(PROCESSENTRY32W) == 568, "the snapshot walk expects the 64-bit process entry");
constexpr std::size_t kExeNameUnits = sizeof(PROCESSENTRY32W::szExeFile) / sizeof(WCHAR);
static_assert(kExeNameUnits == 260);

// One counted reference to a COM interface, released when dropped.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    // The source is left null, so the one reference is released once, by the new holder.
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComRef() {
        if (p_) p_->Release();
    }
    // The system call writes straight over the pointer without a release, so this is for an empty
    // ComRef only; a held reference would be lost.
    T** out() { return &p_; }
    void** out_void() { return reinterpret_cast<void**>(&p_); }
    // There is no null check here, so callers test the ComRef first.
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

class Session final : public AudioSession {
public:
    explicit Session(ComRef<IAudioSessionControl2> control) : control_(std::move(control)) {}

    std::optional<std::uint32_t> process_id() override {
        DWORD pid = 0;
        if (FAILED(control_->GetProcessId(&pid))) return std::nullopt;
        return std::uint32_t(pid);
    }
    bool set_display_name(const std::u16string& name) override {
        // The null second argument gives no event context, so listeners to session events get no
        // mark of who made the change.
        return SUCCEEDED(control_->SetDisplayName(wide(name), nullptr));
    }
    bool set_icon_path(const std::u16string& path) override {
        return SUCCEEDED(control_->SetIconPath(wide(path), nullptr));
    }

private:
    ComRef<IAudioSessionControl2> control_;
};

class SessionList final : public AudioSessionList {
public:
    SessionList(ComRef<IAudioSessionManager2> manager, ComRef<IAudioSessionEnumerator> sessions, int count)
        : manager_(std::move(manager)), sessions_(std::move(sessions)), count_(count) {}

    // A negative count becomes 0; cast directly to `std::size_t` it would turn into a huge loop
    // bound.
    std::size_t count() const override { return count_ > 0 ? std::size_t(count_) : 0; }

    std::unique_ptr<AudioSession> session(std::size_t index) override {
        ComRef<IAudioSessionControl> control;
        if (FAILED(sessions_->GetSession(int(index), control.out())) || !control) return nullptr;
        ComRef<IAudioSessionControl2> extended;
        // QueryInterface adds a reference of its own. `control` releases the first one on leaving,
        // while the extended one moves into the Session.
        if (FAILED(control->QueryInterface(kAudioSessionControl2Interface, extended.out_void())) || !extended)
            return nullptr;
        return std::make_unique<Session>(std::move(extended));
    }

private:
    // Members are destroyed in reverse order, so the enumerator is released before the manager it
    // came from. Keep this order when adding members.
    ComRef<IAudioSessionManager2> manager_;
    ComRef<IAudioSessionEnumerator> sessions_;
    int count_;
};

class Endpoint final : public AudioEndpoint {
public:
    explicit Endpoint(ComRef<IMMDevice> device) : device_(std::move(device)) {}

    std::unique_ptr<AudioSessionList> sessions() override {
        ComRef<IAudioSessionManager2> manager;
        if (FAILED(device_->Activate(kAudioSessionManager2Interface, CLSCTX_ALL, nullptr, manager.out_void())) ||
            !manager)
            return nullptr;
        ComRef<IAudioSessionEnumerator> sessions;
        if (FAILED(manager->GetSessionEnumerator(sessions.out())) || !sessions) return nullptr;
        int count = 0;
        // The count is read once and stored. Sessions that appear later are left for another
        // round's enumerator.
        if (FAILED(sessions->GetCount(&count))) return nullptr;
        return std::make_unique<SessionList>(std::move(manager), std::move(sessions), count);
    }

private:
    ComRef<IMMDevice> device_;
};

class EndpointList final : public AudioEndpointList {
public:
    EndpointList(ComRef<IMMDeviceEnumerator> enumerator, ComRef<IMMDeviceCollection> devices, UINT count)
        : enumerator_(std::move(enumerator)), devices_(std::move(devices)), count_(count) {}

    std::size_t count() const override { return count_; }

    std::unique_ptr<AudioEndpoint> endpoint(std::size_t index) override {
        ComRef<IMMDevice> device;
        if (FAILED(devices_->Item(UINT(index), device.out())) || !device) return nullptr;
        return std::make_unique<Endpoint>(std::move(device));
    }

private:
    // Declared first so that it is released last, after the collection it produced.
    ComRef<IMMDeviceEnumerator> enumerator_;
    ComRef<IMMDeviceCollection> devices_;
    UINT count_;
};

// COM initialised on the branding thread; released, it is uninitialised there.
class ComAudioSystem final : public AudioSystem {
public:
    ComAudioSystem() = default;
    ComAudioSystem(const ComAudioSystem&) = delete;
    ComAudioSystem& operator=(const ComAudioSystem&) = delete;
    // Balances the successful CoInitializeEx in `open_audio`, so it has to run on the same thread.
    // Interfaces still held at this point would be released after COM is gone.
    ~ComAudioSystem() override { CoUninitialize(); }

    std::unique_ptr<AudioEndpointList> active_playback_endpoints() override {
        ComRef<IMMDeviceEnumerator> enumerator;
        if (FAILED(CoCreateInstance(kMMDeviceEnumeratorClass, nullptr, CLSCTX_ALL, kMMDeviceEnumeratorInterface,
                                    enumerator.out_void())) ||
            !enumerator)
            return nullptr;
        ComRef<IMMDeviceCollection> devices;
        if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.out())) || !devices)
            return nullptr;
        UINT count = 0;
        if (FAILED(devices->GetCount(&count))) return nullptr;
        return std::make_unique<EndpointList>(std::move(enumerator), std::move(devices), count);
    }
};

class WindowsBrandingSystem final : public BrandingSystem {
public:
    explicit WindowsBrandingSystem(std::string browser_name) : browser_name_(std::move(browser_name)) {}

    std::string browser_process_name() const override { return browser_name_; }

    std::unique_ptr<AudioSystem> open_audio() override {
        // S_FALSE, meaning COM was already initialised on this thread, passes as success and also
        // needs its CoUninitialize. A thread already in a single-threaded apartment fails here,
        // and then no object exists to uninitialise anything.
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return nullptr;
        return std::make_unique<ComAudioSystem>();
    }

    std::uint32_t own_process_id() override { return std::uint32_t(GetCurrentProcessId()); }

    std::optional<std::vector<ProcessEntry>> process_snapshot() override {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
        std::vector<ProcessEntry> processes;
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless the size is filled in beforehand.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            processes.push_back({process_name_from_field(reinterpret_cast<const char16_t*>(entry.szExeFile),
                                                         kExeNameUnits),
                                 std::uint32_t(entry.th32ProcessID), std::uint32_t(entry.th32ParentProcessID)});
        }
        CloseHandle(snapshot);
        return processes;
    }

    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override {
        // The limited right is enough for GetProcessTimes and is granted for more processes than
        // the full query right.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
        if (!process) return std::nullopt;
        FILETIME created{}, exited{}, kernel{}, user{};
        const BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
        // Closed before the result is tested, so that both outcomes release the handle.
        CloseHandle(process);
        if (!ok) return std::nullopt;
        // Joins the two halves into one number that can be compared: high 1 and low 2 give
        // 4294967298. Comparing the low half alone would go wrong whenever it wraps.
        return (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }

    std::optional<std::u16string> executable_path() override {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
            if (length == 0) return std::nullopt;
            // A path that does not fit is cut and the buffer size returned, so only a smaller
            // length means a whole path. With 300 characters, the first call returns 260 of 260
            // and the buffer doubles; the second returns 300 of 520. Doubling from 260 ends at
            // 33280, the first size past the limit below.
            if (length < buffer.size())
                return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
            if (buffer.size() >= 32768) return std::nullopt;  // longer than any Windows path
            buffer.resize(buffer.size() * 2);
        }
    }

private:
    std::string browser_name_;
};

}  // namespace

std::unique_ptr<BrandingSystem> make_windows_branding_system(std::string_view browser_process_name) {
    // The snapshot's names are lower-cased and compared exactly, so a name with capitals would
    // match no process.
    return std::make_unique<WindowsBrandingSystem>(lower_ascii(std::string(browser_process_name)));
}

}  // namespace win32

std::unique_ptr<BrandingSystem> make_platform_branding_system() { return win32::make_windows_branding_system(); }

// Windows lists sessions for renaming at any time; nothing to prepare.
void brand_streams_at_creation(std::string_view) {}

void name_current_thread(const char* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // This lookup takes no reference to the module, so there is nothing to free afterwards.
    // Finding the function at run time lets the program start on systems that do not export it.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    // Present from Windows 10 version 1607 on.
    auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!set_description) return;
    const std::u16string text = fw::utf8_to_utf16(name);
    set_description(GetCurrentThread(), reinterpret_cast<const wchar_t*>(text.c_str()));
}

}  // namespace harrowdeck::audio_session
