#pragma once
// The display text of a Win32 error code.

#include <windows.h>

#include <string>

namespace harrowdeck::fw::win32 {

// "<system message> (0x00000005)", or "0x00000005" alone when the system has no message.
// One line.
std::string system_error_text(DWORD code);

}  // namespace harrowdeck::fw::win32
