// Lines on standard error on Windows, run as a Windows program under Wine: a console shows
// the German characters whatever its code page; a file gets the UTF-8 bytes.

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

#include "framework/core/standard_error.h"
#include "framework/win32/utf16.h"
#include "input_service/input_thread.h"
#include "lib/shell/error_line.h"
#include "tests/win32/check.h"

namespace {

using namespace harrowdeck;
using namespace harrowdeck::win32_test;

// The text of the console's line `row`, without the blanks after it.
std::wstring console_line(HANDLE console, SHORT row) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    std::wstring text(std::size_t(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, text.data(), DWORD(text.size()), COORD{0, row}, &read);
    text.resize(read);
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text;
}

SHORT cursor_row(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    return info.dwCursorPosition.Y;
}

// Standard error becomes `target`, for the system and for the C runtime alike.
void redirect_standard_error(HANDLE target) {
    std::fflush(stderr);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(target), _O_TEXT);
    _dup2(fd, _fileno(stderr));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
}

}  // namespace

int main() {
    // A file: the UTF-8 bytes, one line each.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"harrowdeck-stderr-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L".txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    redirect_standard_error(file);
    shell::write_error_line("Client-Download konnte nicht geöffnet werden: ", "Die Adresse ist ungültig.");
    input_service::write_standard_error_line("Nativer Eingabedienst konnte nicht gestartet werden: Gerät fehlt");

    // A console on the OEM code page 850, as standard error the way a console hands it to a
    // program it starts (readable and writable).
    FreeConsole();
    const bool console_made = AllocConsole();
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    redirect_standard_error(console);
    std::string bytes;
    if (HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
        in != INVALID_HANDLE_VALUE) {
        char buffer[1024];
        DWORD n = 0;
        ReadFile(in, buffer, sizeof buffer, &n, nullptr);
        bytes.assign(buffer, n);
        CloseHandle(in);
    }
    DeleteFileW(path.c_str());
    std::erase(bytes, '\r');  // the C runtime's text mode may end lines with CR LF
    expect(bytes ==
               "Client-Download konnte nicht ge\xC3\xB6" "ffnet werden: Die Adresse ist ung\xC3\xBCltig.\n"
               "Nativer Eingabedienst konnte nicht gestartet werden: Ger\xC3\xA4t fehlt\n",
           "a file gets the UTF-8 bytes: " + hex(bytes.substr(0, 34)));

    expect(console_made, "a console of the test's own");
    SetConsoleOutputCP(850);
    const SHORT row = cursor_row(console);
    shell::write_error_line("Globaler Harrowdeck-Hotkey konnte nicht registriert werden: ", "Taste für F8 belegt");
    fw::write_standard_error_line("Größe: 3 × 4 ≤ 20");
    const std::wstring first = console_line(console, row), second = console_line(console, SHORT(row + 1));
    expect(first == L"Globaler Harrowdeck-Hotkey konnte nicht registriert werden: Taste f\u00fcr F8 belegt",
           "the console shows the line: " + fw::win32::narrow(first));
    expect(second == L"Gr\u00f6\u00dfe: 3 \u00d7 4 \u2264 20", "characters outside the code page too: " + fw::win32::narrow(second));
    expect(cursor_row(console) == row + 2, "each line ends with a line break");
    // The results go to this program's own output, not into the console.
    FreeConsole();
    return summary();
}
