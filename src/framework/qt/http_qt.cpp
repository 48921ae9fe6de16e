#include "framework/qt/http_qt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace harrowdeck::fw {
namespace {

std::string seconds_text(std::chrono::milliseconds limit) {
    double seconds = double(limit.count()) / 1000.0;
    char text[32];
    if (seconds == std::floor(seconds)) std::snprintf(text, sizeof text, "%.0f", seconds);
    else std::snprintf(text, sizeof text, "%.1f", seconds);
    std::string out = text;
    for (auto& c : out)
        if (c == '.') c = ',';
    return out + (out == "1" ? " Sekunde" : " Sekunden");
}

class QtHttpClient final : public HttpClient {
public:
    Result<HttpResponse> get(const HttpRequest& r) override {
        if (!QCoreApplication::instance()) return make_error("HTTP ist ohne Anwendungsobjekt nicht verfügbar.");
        QUrl address(QString::fromStdString(r.url), QUrl::StrictMode);
        if (!address.isValid()) return make_error("Die Adresse ist ungültig.");

        QNetworkAccessManager manager;
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Torvane-Harrowdeck"));
        for (const auto& [name, value] : r.headers)
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        HttpResponse response;
        std::optional<std::string> failure;
        bool headers_seen = false;
        bool accepted = false;  // a 2xx answer: its body is reported piece by piece

        auto fail = [&](std::string text) {
            if (!failure) failure = std::move(text);
            reply->abort();
        };
        auto take_headers = [&] {
            if (headers_seen) return;
            headers_seen = true;
            response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) response.content_length = length.toULongLong();
            accepted = response.status >= 200 && response.status < 300;
            if (response.content_length && *response.content_length > r.max_body)
                return fail("Die Antwort ist größer als erlaubt.");
            if (accepted && r.on_headers) r.on_headers(response.content_length);
        };

        QTimer stall;
        stall.setSingleShot(true);
        if (r.stall_limit) {
            QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
                fail("Der Server hat " + seconds_text(*r.stall_limit) + " lang keine Daten gesendet.");
            });
            stall.start(int(r.stall_limit->count()));
        }

        QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
            if (r.allow_redirect && !r.allow_redirect(to.toString(QUrl::FullyEncoded).toStdString()))
                return fail("Eine Weiterleitung zu einer unsicheren Adresse wurde abgelehnt.");
            Q_EMIT reply->redirectAllowed();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            take_headers();
            if (failure) return;
            QByteArray piece = reply->readAll();
            if (piece.isEmpty()) return;
            if (response.body.size() + std::size_t(piece.size()) > r.max_body)
                return fail("Die Antwort ist größer als erlaubt.");
            response.body.append(piece.constData(), std::size_t(piece.size()));
            if (r.stall_limit) stall.start(int(r.stall_limit->count()));
            if (accepted && r.on_piece) r.on_piece(std::uint64_t(piece.size()));
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

        QTimer deadline;
        deadline.setSingleShot(true);
        if (r.time_limit) {
            QObject::connect(&deadline, &QTimer::timeout, &loop,
                             [&] { fail("Keine Antwort innerhalb von " + seconds_text(*r.time_limit) + "."); });
            deadline.start(int(r.time_limit->count()));
        }
        QTimer watch;
        if (r.cancel) {
            QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
                if (r.cancel->load()) fail("Die Anfrage wurde abgebrochen.");
            });
            watch.start(50);
        }

        if (!reply->isFinished()) loop.exec();
        deadline.stop();
        stall.stop();
        watch.stop();
        if (!failure) {
            take_headers();
            if (!failure && reply->bytesAvailable() > 0) {
                QByteArray rest = reply->readAll();
                if (response.body.size() + std::size_t(rest.size()) > r.max_body)
                    failure = "Die Antwort ist größer als erlaubt.";
                else {
                    response.body.append(rest.constData(), std::size_t(rest.size()));
                    if (accepted && r.on_piece) r.on_piece(std::uint64_t(rest.size()));
                }
            }
        }
        QNetworkReply::NetworkError error = reply->error();
        QString error_text = reply->errorString();
        delete reply;
        if (failure) return make_error(*failure);
        // An HTTP error status is an answer; anything else without a status is a failure.
        if (error != QNetworkReply::NoError && response.status == 0)
            return make_error("Der Server ist nicht erreichbar: " + error_text.toStdString());
        if (error != QNetworkReply::NoError && accepted)
            return make_error("Die Übertragung brach ab: " + error_text.toStdString());
        return response;
    }
};

}  // namespace

std::shared_ptr<HttpClient> make_qt_http_client() { return std::make_shared<QtHttpClient>(); }

}  // namespace harrowdeck::fw
