#pragma once
// The object each page reaches through its web channel, which lives in a script world of
// its own: calls go in, answers and events come out as signals, each addressed to the
// document it belongs to. The calling window's label and page URL are taken natively.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

#include <string>

#include "framework/core/backend.h"

namespace harrowdeck::fw {

class IpcBridge final : public QObject {
    Q_OBJECT

public:
    IpcBridge(std::string label, QWebEnginePage* page, BackendEvents& events, QObject* parent);

    // Any thread: the answer is carried to the page's thread.
    void answer(const QString& document, const QString& origin, int id, bool ok, const std::string& json);
    // Event-loop thread.
    void deliver(const std::string& event, const std::string& payload, const DeliveryAddress& to);

public Q_SLOTS:
    // A new document of the page connected its channel.
    void introduce(const QString& document);
    // `call`: {"id":1,"command":"name","args":"<JSON text>","raw":false} (call_text.h). A call is
    // answered once whatever its name and arguments hold; one without an id is dropped.
    // An answer given while the call is handled comes back as the result, [document, origin,
    // answer]; a later one comes as the `answered` signal. Empty: no answer yet.
    QStringList invoke(const QString& document, const QString& origin, const QString& call);

Q_SIGNALS:
    // For `document` on `origin`: {"id":1,"ok":true,"value":<JSON>}.
    void answered(const QString& document, const QString& origin, const QString& answer);
    // For `document` on `origin`: {"event":"name","listener":0,"payload":<JSON>}.
    void delivered(const QString& document, const QString& origin, const QString& message);

private:
    void send_answer(const QString& document, const QString& origin, const std::string& answer);

    std::string label_;
    QPointer<QWebEnginePage> page_;
    // The page URL of the last call and its text (page thread): pages call from one URL.
    QUrl url_;
    std::string url_text_;
    BackendEvents& events_;
};

}  // namespace harrowdeck::fw
