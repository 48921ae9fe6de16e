#include "framework/qt/ipc_bridge.h"

#include <QThread>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "framework/core/call_text.h"
#include "framework/core/local_pages.h"

namespace harrowdeck::fw {

IpcBridge::IpcBridge(std::string label, QWebEnginePage* page, BackendEvents& events, QObject* parent)
    : QObject(parent), label_(std::move(label)), page_(page), events_(events) {}

namespace {

// {"id":1,"ok":true,"value":<JSON>}: the reply is JSON text already and is written in as it is.
std::string answer_text(std::int64_t id, bool ok, const std::string& json) {
    std::string text = "{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":");
    text += json;
    text += '}';
    return text;
}

}  // namespace

void IpcBridge::answer(const QString& document, const QString& origin, int id, bool ok, const std::string& json) {
    send_answer(document, origin, answer_text(id, ok, json));
}

void IpcBridge::send_answer(const QString& document, const QString& origin, const std::string& text) {
    // On the page's thread the answer leaves at once; from elsewhere it is carried there.
    if (QThread::currentThread() == thread()) {
        Q_EMIT answered(document, origin, QString::fromStdString(text));
        return;
    }
    QPointer<IpcBridge> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, document, origin, answer = QString::fromStdString(text)] {
            if (self) Q_EMIT self->answered(document, origin, answer);
        },
        Qt::QueuedConnection);
}

void IpcBridge::deliver(const std::string& event, const std::string& payload, const DeliveryAddress& to) {
    std::string text = "{\"event\":" + nlohmann::json(event).dump() + ",\"listener\":" + std::to_string(to.listener) +
                       ",\"payload\":" + payload + "}";
    Q_EMIT delivered(QString::fromStdString(to.document), QString::fromStdString(to.origin),
                     QString::fromStdString(text));
}

void IpcBridge::introduce(const QString& document) {
    if (document.isEmpty()) return;
    events_.on_document(label_, document.toStdString());
}

QStringList IpcBridge::invoke(const QString& document, const QString& origin, const QString& call_text) {
    if (!page_) return {};
    // Every call with an id is answered, whatever its name and arguments hold.
    std::optional<CallText> call = read_call_text(call_text.toStdString());
    if (!call) return {};
    const std::int64_t number = call->id;
    // The origin is the page's current URL as the engine knows it, never what the page says.
    const QUrl current = page_->url();
    if (current != url_ || url_text_.empty()) {
        url_text_ = current.toString(QUrl::FullyEncoded).toStdString();
        url_ = current;
    }
    std::string url = url_text_;
    // An answer given on this thread while the call is handled is kept for the result.
    struct Pending {
        bool handling = true;
        std::optional<std::string> answer;
    };
    auto pending = std::make_shared<Pending>();
    QPointer<IpcBridge> self(this);
    QThread* page_thread = thread();
    Invocation invocation{std::move(call->command),
                          std::move(call->arguments),
                          call->raw,
                          label_,
                          label_,
                          page_origin(url),
                          Responder([self, document, origin, number, pending, page_thread](bool ok,
                                                                                          const std::string& json) {
                              std::string text = answer_text(number, ok, json);
                              if (QThread::currentThread() == page_thread && pending->handling) {
                                  pending->answer = std::move(text);
                                  return;
                              }
                              if (self) self->send_answer(document, origin, text);
                          }),
                          document.toStdString(),
                          origin.toStdString()};
    events_.on_invoke(std::move(invocation));
    pending->handling = false;
    if (!pending->answer) return {};
    return {document, origin, QString::fromStdString(*pending->answer)};
}

}  // namespace harrowdeck::fw
