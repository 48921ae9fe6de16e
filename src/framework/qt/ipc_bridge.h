#pragma once
// The object each page reaches through its web channel, which lives in a script world of
// its own: calls go in, answers and events come out as signals, each addressed to the
// document it belongs to. The calling window's label and page URL are taken natively.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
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
    void invoke(const QString& document, const QString& origin, int id, const QString& command,
                const QString& arguments, bool raw);

Q_SIGNALS:
    // {document, origin, id, ok, value}
    void answered(const QJsonObject& answer);
    // {document, origin, listener, event, payload}
    void delivered(const QJsonObject& message);

private:
    std::string label_;
    QPointer<QWebEnginePage> page_;
    BackendEvents& events_;
};

}  // namespace harrowdeck::fw
