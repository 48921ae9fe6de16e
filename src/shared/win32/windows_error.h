#pragma once
// The display text of a Windows error.

#include <cstdint>
#include <string>

namespace harrowdeck::shared::win32 {

// "<system message> (0x80070005)", or "0x80070005" alone when the system has no message.
std::string windows_error_text(std::uint32_t hresult);

// The display text of the calling thread's last Win32 error code.
std::string last_error_text();

}  // namespace harrowdeck::shared::win32
