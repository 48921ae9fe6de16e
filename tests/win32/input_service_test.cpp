// The DirectInput 8 backend of the input service, run as a Windows program (under Wine on
// the build machine). Prints one line per case and a closing "N passed, N failed" line.

#include "input_service/win32/direct_input.h"

#include <cstdio>
#include <string>
#include <vector>

#include "input_service/device_names.h"
#include "input_service/input_loop.h"
#include "input_service/system_devices.h"

namespace {

using namespace harrowdeck::input_service;

int passed = 0, failed = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace

int main() {
    using namespace harrowdeck::input_service::win32;

    // The error display text.
    const std::string not_acquired = direct_input_error_text(DIERR_NOTACQUIRED);
    expect(ends_with(not_acquired, " (0x8007000C)") && not_acquired.size() > 13,
           "a known error: its message and the code: " + not_acquired);
    expect(direct_input_error_text(static_cast<HRESULT>(0x8FFF1234u)) == "0x8FFF1234", "an unknown code stands alone");
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
        create->SetDescription(const_cast<LPOLESTR>(L"Ger\u00e4t nicht bereit"));
        IErrorInfo* info = nullptr;
        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
        SetErrorInfo(0, info);
        info->Release();
        create->Release();
        const std::string described = direct_input_error_text(static_cast<HRESULT>(0x8FFF1234u));
        expect(described == "Ger\xC3\xA4t nicht bereit (0x8FFF1234)",
               "without a system message, the thread's error information: " + described);
    } else {
        expect(false, "error information can be made");
    }

    HWND main_window = CreateWindowExW(0, L"STATIC", L"Torvane Harrowdeck", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                       200, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(main_window);
    pump();

    IDirectInput8W* direct_input = nullptr;
    HRESULT created = DirectInput8Create(GetModuleHandleW(nullptr), 0x0800, IID_IDirectInput8W,
                                         reinterpret_cast<void**>(&direct_input), nullptr);
    expect(SUCCEEDED(created) && direct_input, "the DirectInput object is made: " + hex(created));
    if (!direct_input) {
        std::printf("%d passed, %d failed\n", passed, failed + 1);
        return 1;
    }

    // Button-only data formats: a state has exactly one byte per object.
    struct FormatCase {
        const char* name;
        const GUID& device;
        DeviceKind kind;
        DWORD size;
    };
    const FormatCase formats[] = {{"keyboard", GUID_SysKeyboard, DeviceKind::Keyboard, 256},
                                  {"mouse", GUID_SysMouse, DeviceKind::Mouse, 8}};
    for (const auto& f : formats) {
        auto device = create_input_device(direct_input, main_window, f.device, f.kind);
        expect(device.ok(), std::string(f.name) + " is created: " + (device.ok() ? "" : device.error()));
        if (!device) continue;
        std::vector<std::uint8_t> state(f.size + 16, 0xEE);
        HRESULT read = (*device)->GetDeviceState(f.size, state.data());
        if (FAILED(read)) {
            (void)(*device)->Acquire();
            read = (*device)->GetDeviceState(f.size, state.data());
        }
        expect(SUCCEEDED(read), std::string(f.name) + " reads " + std::to_string(f.size) + " bytes: " + hex(read));
        bool buttons_only = true;
        for (DWORD i = 0; i < f.size; ++i) buttons_only = buttons_only && (state[i] == 0 || state[i] == 0x80);
        expect(buttons_only, std::string(f.name) + ": every byte is a button, up or down");
        expect((*device)->GetDeviceState(f.size + 8, state.data()) == DIERR_INVALIDPARAM,
               std::string(f.name) + ": another size is refused, so the format is ours");
        (*device)->Release();
    }

    // The cooperative level is set on the given window: a window handle that is none fails
    // there, and the device is given up.
    HWND gone = CreateWindowExW(0, L"STATIC", L"gone", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    auto refused = create_input_device(direct_input, gone, GUID_SysKeyboard, DeviceKind::Keyboard);
    expect(!refused.ok() && ends_with(refused.error(), ")") && refused.error().find("(0x8") != std::string::npos,
           "a bad window fails the cooperative level: " + (refused.ok() ? std::string("success") : refused.error()));

    // Enumeration: the callback keeps every instance and always goes on.
    std::vector<DIDEVICEINSTANCEW> listed;
    DIDEVICEINSTANCEW sample{};
    sample.dwSize = sizeof sample;
    sample.guidInstance = GUID{0x6F1D2B61u, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
    wcscpy(sample.tszProductName, L"  ");
    wcscpy(sample.tszInstanceName, L" Pad 2 ");
    expect(collect_device_instance(&sample, &listed) == DIENUM_CONTINUE && listed.size() == 1, "an instance is collected");
    expect(collect_device_instance(nullptr, &listed) == DIENUM_CONTINUE && collect_device_instance(&sample, nullptr) ==
                                                                              DIENUM_CONTINUE && listed.size() == 1,
           "nothing to collect: the enumeration still goes on");
    const DeviceInstance instance = device_instance_from(listed[0]);
    expect(controller_name(instance) == "Pad 2", "the blank product name falls back to the instance name");
    expect(controller_id(instance.instance_guid) == "6f1d2b61-d5a0-11cf-bfc7-444553540000",
           "the id: " + controller_id(instance.instance_guid));
    direct_input->Release();

    // The whole service on the system's devices.
    auto system = open_system_devices(WindowHandleKind::Win32, reinterpret_cast<std::uintptr_t>(main_window), {});
    expect(system.ok(), "the system's devices open");
    expect(!open_system_devices(WindowHandleKind::X11, 1, {}).ok(), "an X11 handle is refused");
    if (system) {
        std::vector<std::string> lines;
        std::vector<RadioInputEvent> events;
        const auto start = Clock::now();
        InputService service = InputService::open(
            std::move(*system), [&](const RadioInputEvent& e) { events.push_back(e); },
            [&](const std::string& line) { lines.push_back(line); }, start);
        expect(service.keyboard.has_value() && service.mouse.has_value(), "keyboard and mouse are open");
        expect(service.last_scan == start, "the controller scan ran");
        for (const auto& line : lines) expect(line.rfind("Hintergrund-Controller erkannt: ", 0) == 0, "line: " + line);
        std::printf("     controllers attached: %zu\n", service.controllers.size());
        expect(service.system->client_window_in_front(), "the client's own window in front counts as the client");
        run_input_pass(service, start + kControllerScanInterval);
        run_input_pass(service, start + kControllerScanInterval + kPollInterval);
        expect(events.empty(), "nothing pressed, nothing sent");
        expect(service.keyboard->initialised && service.mouse->initialised, "keyboard and mouse were read");
    }

    // A window that is none: keyboard and mouse write their lines; the service still runs.
    auto broken = open_system_devices(WindowHandleKind::Win32, reinterpret_cast<std::uintptr_t>(gone), {});
    if (broken) {
        std::vector<std::string> lines;
        InputService service = InputService::open(
            std::move(*broken), [](const RadioInputEvent&) {}, [&](const std::string& line) { lines.push_back(line); },
            Clock::now());
        expect(!service.keyboard && !service.mouse, "no keyboard and no mouse on a bad window");
        expect(lines.size() >= 2 && lines[0].rfind("Hintergrund-Tastatur konnte nicht geöffnet werden: ", 0) == 0 &&
                   ends_with(lines[0], ")") && lines[1].rfind("Hintergrund-Maus konnte nicht geöffnet werden: ", 0) == 0,
               "their lines: " + (lines.empty() ? std::string() : lines[0]));
    }

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
