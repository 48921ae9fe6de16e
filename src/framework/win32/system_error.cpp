#include "framework/win32/system_error.h"

#include <cstdio>

#include "framework/win32/utf16.h"

namespace harrowdeck::fw::win32 {

std::string hresult_text(HRESULT result) {
    const auto code = static_cast<unsigned long>(result);
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08lX", code);
    // A Win32 error wrapped in an HRESULT is looked up by its own code.
    const DWORD lookup = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : DWORD(code);
    wchar_t* buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, lookup, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    return text.empty() ? std::string(code_text) : narrow(text) + " (" + code_text + ")";
}

std::string system_error_text(DWORD code) { return hresult_text(HRESULT_FROM_WIN32(code)); }

}  // namespace harrowdeck::fw::win32
