#include "framework/win32/system_error.h"

#include "framework/win32/utf16.h"

namespace harrowdeck::fw::win32 {

std::string system_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    char code_text[16];
    wsprintfA(code_text, "0x%08lX", static_cast<unsigned long>(code));
    return text.empty() ? std::string(code_text) : narrow(text) + " (" + code_text + ")";
}

}  // namespace harrowdeck::fw::win32
