#include "framework/qt/ipc_bridge.h"

#include "framework/core/local_pages.h"

namespace harrowdeck::fw {

IpcBridge::IpcBridge(std::string label, QWebEnginePage* page, BackendEvents& events, QObject* parent)
    : QObject(parent), label_(std::move(label)), page_(page), events_(events) {}

void IpcBridge::answer(int id, bool ok, const std::string& json) {
    QPointer<IpcBridge> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id, ok, value = QString::fromStdString(json)] {
            if (!self) return;
            QJsonObject answer{{"id", id}, {"ok", ok}, {"value", value}};
            Q_EMIT self->answered(answer);
        },
        Qt::QueuedConnection);
}

void IpcBridge::invoke(int id, const QString& command, const QString& arguments, bool raw) {
    if (!page_) return;
    // The origin is the page's current URL as the engine knows it, never what the page says.
    std::string url = page_->url().toString(QUrl::FullyEncoded).toStdString();
    QPointer<IpcBridge> self(this);
    Invocation call{command.toStdString(),
                    arguments.toStdString(),
                    raw,
                    label_,
                    label_,
                    page_origin(url),
                    Responder([self, id](bool ok, const std::string& json) {
                        if (self) self->answer(id, ok, json);
                    })};
    events_.on_invoke(std::move(call));
}

}  // namespace harrowdeck::fw
