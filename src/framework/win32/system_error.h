#pragma once
// The display text of a Windows error: the system's message, a blank and the HRESULT in
// parentheses, "0x" and eight upper-case hexadecimal digits; the HRESULT alone when the
// system has no message. One line. A Win32 error code is shown as its HRESULT
// (ERROR_ACCESS_DENIED: 0x80070005).

#include <windows.h>

#include <string>

namespace harrowdeck::fw::win32 {

// "<system message> (0x80070005)", or "0x80070005" alone.
std::string hresult_text(HRESULT result);

// The text of Win32 error `code`, as its HRESULT.
std::string system_error_text(DWORD code);

}  // namespace harrowdeck::fw::win32
