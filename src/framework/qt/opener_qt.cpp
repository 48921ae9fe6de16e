#include "framework/qt/opener_qt.h"

#include <QDesktopServices>
#include <QUrl>

namespace harrowdeck::fw {

Status open_with_default_handler(const std::string& url) {
    QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty()) return make_error("Die Adresse ist ungültig.");
    if (!QDesktopServices::openUrl(address))
        return make_error("Die Adresse konnte nicht im Standardbrowser geöffnet werden.");
    return {};
}

}  // namespace harrowdeck::fw
