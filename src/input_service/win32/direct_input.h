#pragma once
// The device system on Windows: DirectInput 8 devices in background, non-exclusive mode
// with button-only data formats, and the foreground window. Windows only.

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <windows.h>
#include <dinput.h>

#include <string>
#include <vector>

#include "framework/core/result.h"
#include "input_service/devices.h"

namespace harrowdeck::input_service::win32 {

// "<system message> (0x80040154)"; without a system message, the description the failing
// call left in the thread's error information; without either, "0x80040154" alone.
std::string direct_input_error_text(HRESULT result);

// Creates the device `device` of `kind` with its button-only data format, sets the
// background, non-exclusive cooperative level on `main_window` and acquires it (the
// outcome of the acquire is ignored). On failure the device is released.
Result<IDirectInputDevice8W*> create_input_device(IDirectInput8W* direct_input, HWND main_window, REFGUID device,
                                                  DeviceKind kind);

// The enumeration callback: appends a copy of the instance to the list in `context`.
BOOL CALLBACK collect_device_instance(LPCDIDEVICEINSTANCEW instance, LPVOID context);

DeviceInstance device_instance_from(const DIDEVICEINSTANCEW& instance);
InstanceGuid instance_guid_from(const GUID& guid);
GUID guid_from(const InstanceGuid& guid);

}  // namespace harrowdeck::input_service::win32
