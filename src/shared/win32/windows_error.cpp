#include "shared/win32/windows_error.h"

#include <windows.h>

#include <cstdio>

namespace harrowdeck::shared::win32 {
namespace {

std::string utf8(const wchar_t* text, int length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::string windows_error_text(std::uint32_t hresult) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hresult));
    // A Win32 error wrapped in an HRESULT is looked up by its own code.
    DWORD lookup = HRESULT_FACILITY(hresult) == FACILITY_WIN32 ? HRESULT_CODE(hresult) : hresult;
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, lookup, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length && buffer) message = utf8(buffer, static_cast<int>(length));
    if (buffer) LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? std::string(code) : message + " (" + code + ")";
}

std::string last_error_text() { return windows_error_text(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError()))); }

}  // namespace harrowdeck::shared::win32
