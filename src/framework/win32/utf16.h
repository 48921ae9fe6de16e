#pragma once
// UTF-8 <-> UTF-16 for the Windows API (wchar_t holds UTF-16 units there).

#include <string>

#include "framework/text/utf8.h"

namespace harrowdeck::fw::win32 {

inline std::wstring wide(const std::string& text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(const std::wstring& text) { return utf16_to_utf8(std::u16string(text.begin(), text.end())); }

}  // namespace harrowdeck::fw::win32
