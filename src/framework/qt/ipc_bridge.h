#pragma once
// The object each page reaches through its web channel: calls go in, answers and events
// come out as signals. The calling window's label and page URL are taken natively.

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
    void answer(int id, bool ok, const std::string& json);
    void deliver(const QString& event, const QString& payload) { Q_EMIT eventDelivered(event, payload); }

public Q_SLOTS:
    void invoke(int id, const QString& command, const QString& arguments, bool raw);

Q_SIGNALS:
    void answered(const QJsonObject& answer);
    void eventDelivered(const QString& event, const QString& payload);

private:
    std::string label_;
    QPointer<QWebEnginePage> page_;
    BackendEvents& events_;
};

}  // namespace harrowdeck::fw
