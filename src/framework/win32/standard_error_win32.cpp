#include "framework/core/standard_error.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "framework/win32/utf16.h"

namespace harrowdeck::fw {

void write_standard_error_line(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    std::string text(line);
    text.push_back('\n');
    (void)std::fflush(stderr);  // what the C runtime holds goes first
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = win32::wide(text);
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            DWORD chunk = wide.size() - done > 8192 ? 8192 : DWORD(wide.size() - done);
            if (chunk == 8192 && wide[done + chunk - 1] >= 0xD800 && wide[done + chunk - 1] < 0xDC00) --chunk;
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) return;
            done += written;
        }
        return;
    }
    for (std::size_t done = 0; done < text.size();) {
        DWORD written = 0;
        const DWORD chunk = text.size() - done > (1u << 20) ? (1u << 20) : DWORD(text.size() - done);
        if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

}  // namespace harrowdeck::fw
