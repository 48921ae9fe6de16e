#include "framework/qt/ipc_bridge.h"

#include "framework/core/local_pages.h"

namespace harrowdeck::fw {

IpcBridge::IpcBridge(std::string label, QWebEnginePage* page, BackendEvents& events, QObject* parent)
    : QObject(parent), label_(std::move(label)), page_(page), events_(events) {}

void IpcBridge::answer(const QString& document, const QString& origin, int id, bool ok, const std::string& json) {
    QJsonObject answer{{"document", document},
                       {"origin", origin},
                       {"id", id},
                       {"ok", ok},
                       {"value", QString::fromStdString(json)}};
    QPointer<IpcBridge> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, answer = std::move(answer)] {
            if (self) Q_EMIT self->answered(answer);
        },
        Qt::QueuedConnection);
}

void IpcBridge::deliver(const std::string& event, const std::string& payload, const DeliveryAddress& to) {
    Q_EMIT delivered(QJsonObject{{"document", QString::fromStdString(to.document)},
                                 {"origin", QString::fromStdString(to.origin)},
                                 {"listener", double(to.listener)},
                                 {"event", QString::fromStdString(event)},
                                 {"payload", QString::fromStdString(payload)}});
}

void IpcBridge::introduce(const QString& document) {
    if (document.isEmpty()) return;
    events_.on_document(label_, document.toStdString());
}

void IpcBridge::invoke(const QString& document, const QString& origin, int id, const QString& command,
                       const QString& arguments, bool raw) {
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
                    Responder([self, document, origin, id](bool ok, const std::string& json) {
                        if (self) self->answer(document, origin, id, ok, json);
                    }),
                    document.toStdString(),
                    origin.toStdString()};
    events_.on_invoke(std::move(call));
}

}  // namespace harrowdeck::fw
