/*
 * Passes Windows error codes to the framework's text functions.
 */
#include "shared/win32/windows_error.h"

#include <windows.h>

#include "framework/win32/system_error.h"

namespace harrowdeck::shared::win32 {

std::string windows_error_text(std::uint32_t hresult) { return fw::win32::hresult_text(static_cast<HRESULT>(hresult)); }

// Call this right after the failure, since later API calls can replace the code.
std::string last_error_text() { return fw::win32::system_error_text(GetLastError()); }

}  // namespace harrowdeck::shared::win32
