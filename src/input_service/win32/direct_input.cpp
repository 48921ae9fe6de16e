#include "input_service/win32/direct_input.h"

#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "input_service/system_devices.h"
#include "shared/win32/windows_error.h"

namespace harrowdeck::input_service::win32 {
namespace {

constexpr DWORD kOptional = 0x80000000;      // DIDFT_OPTIONAL
constexpr DWORD kButton = 0x0000000C;        // DIDFT_BUTTON
constexpr DWORD kAnyInstance = 0x00FFFF00;   // DIDFT_ANYINSTANCE
constexpr DWORD kRelativeAxes = 2;           // DIDF_RELAXIS
constexpr DWORD kAbsoluteAxes = 1;           // DIDF_ABSAXIS
constexpr DWORD kBackgroundNonExclusive = 10;  // DISCL_NONEXCLUSIVE | DISCL_BACKGROUND

static_assert(sizeof(void*) != 8 || (sizeof(DIDATAFORMAT) == 32 && sizeof(DIOBJECTDATAFORMAT) == 24));

std::string utf8(const wchar_t* text, int length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string hresult_code(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    return code;
}

std::string error_info_description() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    std::string text;
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description) {
        text = utf8(description, static_cast<int>(SysStringLen(description)));
        SysFreeString(description);
    }
    info->Release();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

struct FormatRow {
    std::size_t objects;
    const GUID* object_guid;
    DWORD format_flags;
};

FormatRow format_row(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Keyboard: return {kKeyboardStateSize, &GUID_Key, kRelativeAxes};
        case DeviceKind::Mouse: return {kMouseStateSize, &GUID_Button, kRelativeAxes};
        case DeviceKind::Controller: break;
    }
    return {kControllerStateSize, &GUID_Button, kAbsoluteAxes};
}

class DirectInputDevice final : public InputDevice {
public:
    explicit DirectInputDevice(IDirectInputDevice8W* device) : device_(device) {}
    ~DirectInputDevice() override { device_->Release(); }
    bool read_state(std::span<std::uint8_t> state) override {
        return SUCCEEDED(device_->GetDeviceState(static_cast<DWORD>(state.size()), state.data()));
    }
    void acquire() override { (void)device_->Acquire(); }
    void poll() override { (void)device_->Poll(); }

private:
    IDirectInputDevice8W* device_;
};

class DirectInputSystem final : public DeviceSystem {
public:
    DirectInputSystem(IDirectInput8W* direct_input, HWND main_window) : direct_input_(direct_input), main_window_(main_window) {}
    ~DirectInputSystem() override { direct_input_->Release(); }

    Result<std::unique_ptr<InputDevice>> create_device(DeviceKind kind, const InstanceGuid& instance) override {
        const GUID device = kind == DeviceKind::Keyboard ? GUID_SysKeyboard
                            : kind == DeviceKind::Mouse  ? GUID_SysMouse
                                                         : guid_from(instance);
        auto created = create_input_device(direct_input_, main_window_, device, kind);
        if (!created) return make_error(created.error());
        return std::unique_ptr<InputDevice>(std::make_unique<DirectInputDevice>(*created));
    }

    std::vector<DeviceInstance> attached_controllers() override {
        std::vector<DIDEVICEINSTANCEW> listed;
        (void)direct_input_->EnumDevices(DI8DEVCLASS_GAMECTRL, collect_device_instance, &listed, DIEDFL_ATTACHEDONLY);
        std::vector<DeviceInstance> instances;
        instances.reserve(listed.size());
        for (const auto& instance : listed) instances.push_back(device_instance_from(instance));
        return instances;
    }

    bool client_window_in_front() override {
        HWND foreground = GetForegroundWindow();
        if (!foreground) return false;
        if (foreground == main_window_) return true;
        DWORD process = 0;
        GetWindowThreadProcessId(foreground, &process);
        return process == GetCurrentProcessId();
    }

private:
    IDirectInput8W* direct_input_;
    HWND main_window_;
};

}  // namespace

std::string direct_input_error_text(HRESULT result) {
    const std::string code = hresult_code(result);
    std::string text = shared::win32::windows_error_text(static_cast<std::uint32_t>(result));
    if (text != code) return text;
    const std::string description = error_info_description();
    return description.empty() ? code : description + " (" + code + ")";
}

Result<IDirectInputDevice8W*> create_input_device(IDirectInput8W* direct_input, HWND main_window, REFGUID device,
                                                  DeviceKind kind) {
    IDirectInputDevice8W* created = nullptr;
    HRESULT result = direct_input->CreateDevice(device, &created, nullptr);
    if (FAILED(result) || !created) return make_error(direct_input_error_text(FAILED(result) ? result : E_POINTER));

    const FormatRow row = format_row(kind);
    {
        std::vector<DIOBJECTDATAFORMAT> objects(row.objects);
        for (std::size_t i = 0; i < row.objects; ++i) {
            const DWORD type = kind == DeviceKind::Keyboard ? kOptional | kButton | (static_cast<DWORD>(i) << 8)
                                                            : kOptional | kAnyInstance | kButton;
            objects[i] = DIOBJECTDATAFORMAT{row.object_guid, static_cast<DWORD>(i), type, 0};
        }
        DIDATAFORMAT format{sizeof(DIDATAFORMAT),
                            sizeof(DIOBJECTDATAFORMAT),
                            row.format_flags,
                            static_cast<DWORD>(row.objects),
                            static_cast<DWORD>(row.objects),
                            objects.data()};
        result = created->SetDataFormat(&format);
    }
    if (FAILED(result)) {
        created->Release();
        return make_error(direct_input_error_text(result));
    }
    result = created->SetCooperativeLevel(main_window, kBackgroundNonExclusive);
    if (FAILED(result)) {
        created->Release();
        return make_error(direct_input_error_text(result));
    }
    (void)created->Acquire();  // acquired again by the loop when a read fails
    return created;
}

BOOL CALLBACK collect_device_instance(LPCDIDEVICEINSTANCEW instance, LPVOID context) {
    if (instance && context) static_cast<std::vector<DIDEVICEINSTANCEW>*>(context)->push_back(*instance);
    return DIENUM_CONTINUE;
}

InstanceGuid instance_guid_from(const GUID& guid) {
    InstanceGuid out;
    out.data1 = guid.Data1;
    out.data2 = guid.Data2;
    out.data3 = guid.Data3;
    std::memcpy(out.data4.data(), guid.Data4, 8);
    return out;
}

GUID guid_from(const InstanceGuid& guid) {
    GUID out{};
    out.Data1 = guid.data1;
    out.Data2 = guid.data2;
    out.Data3 = guid.data3;
    std::memcpy(out.Data4, guid.data4.data(), 8);
    return out;
}

DeviceInstance device_instance_from(const DIDEVICEINSTANCEW& instance) {
    DeviceInstance out;
    out.instance_guid = instance_guid_from(instance.guidInstance);
    static_assert(sizeof(instance.tszInstanceName) / sizeof(WCHAR) == kNameFieldUnits);
    static_assert(sizeof(instance.tszProductName) / sizeof(WCHAR) == kNameFieldUnits);
    for (std::size_t i = 0; i < kNameFieldUnits; ++i) {
        out.instance_name[i] = static_cast<char16_t>(instance.tszInstanceName[i]);
        out.product_name[i] = static_cast<char16_t>(instance.tszProductName[i]);
    }
    return out;
}

}  // namespace harrowdeck::input_service::win32

namespace harrowdeck::input_service {

Result<std::unique_ptr<DeviceSystem>> open_system_devices(WindowHandleKind kind, std::uintptr_t main_window,
                                                          LineWriter) {
    if (kind != WindowHandleKind::Win32) return make_error("the main window's handle is not a Win32 window handle");
    HMODULE module = GetModuleHandleW(nullptr);
    if (!module) return make_error(shared::win32::last_error_text());
    IDirectInput8W* direct_input = nullptr;
    HRESULT result = DirectInput8Create(module, 0x0800, IID_IDirectInput8W, reinterpret_cast<void**>(&direct_input),
                                        nullptr);
    if (FAILED(result) || !direct_input) return make_error(win32::direct_input_error_text(FAILED(result) ? result : E_POINTER));
    return std::unique_ptr<DeviceSystem>(
        std::make_unique<win32::DirectInputSystem>(direct_input, reinterpret_cast<HWND>(main_window)));
}

void name_current_thread(const char* name) {
    // SetThreadDescription exists from Windows 10 on; looked up so older systems still start.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    if (!set) return;
    std::wstring wide;
    for (const char* c = name; *c; ++c) wide.push_back(static_cast<wchar_t>(*c));
    (void)set(GetCurrentThread(), wide.c_str());
}

}  // namespace harrowdeck::input_service
