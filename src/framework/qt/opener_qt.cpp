#include "framework/qt/opener_qt.h"

#include <QDesktopServices>
#include <QUrl>

#include "framework/core/process_launch.h"

namespace harrowdeck::fw {
namespace {

bool hand_to_desktop(const std::string& url, const QUrl& address) {
#ifdef _WIN32
    return QDesktopServices::openUrl(address);
#else
    // The desktop's handler through xdg-open, as the toolkit would pick it, but started by the
    // client: with the environment the client was started with.
    const std::optional<std::string> opener = program_on_path("xdg-open");
    return opener && launch_detached({*opener, {url}, {}}).ok();
#endif
}

}  // namespace

Status open_with_default_handler(const std::string& url) {
    QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty()) return make_error("Die Adresse ist ungültig.");
    if (!hand_to_desktop(url, address))
        return make_error("Die Adresse konnte nicht im Standardbrowser geöffnet werden.");
    return {};
}

}  // namespace harrowdeck::fw
