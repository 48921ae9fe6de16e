#include "framework/qt/opener_qt.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "framework/win32/utf16.h"
#else
#include <QProcess>
#include <QStandardPaths>
#endif

namespace harrowdeck::fw {

namespace {
constexpr const char* kNotOpened = "Die Adresse konnte nicht im Standardbrowser geöffnet werden.";
}

Status open_with_default_handler(const std::string& url) {
#ifdef _WIN32
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", win32::wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return make_error(kNotOpened);
#else
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) return make_error(kNotOpened);
    QProcess launch;
    launch.setProgram(program);
    launch.setArguments({QString::fromStdString(url)});
    // The handler and the browser it starts may repeat the address in their messages.
    launch.setStandardInputFile(QProcess::nullDevice());
    launch.setStandardOutputFile(QProcess::nullDevice());
    launch.setStandardErrorFile(QProcess::nullDevice());
    if (!launch.startDetached()) return make_error(kNotOpened);
#endif
    return {};
}

}  // namespace harrowdeck::fw
