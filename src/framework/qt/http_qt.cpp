#include "framework/qt/http_qt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace harrowdeck::fw {
namespace {

// Redirects are followed here, not by Qt: each hop is a request of its own, so a failure
// on the way is reported as what it is, and the status is always the final answer's.
constexpr int kMaxRedirects = 5;

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class QtHttpClient final : public HttpClient {
public:
    Outcome<HttpResponse> get(const HttpRequest& r) override {
        if (!QCoreApplication::instance()) return Failure{FailureKind::HttpWithoutApplication};
        QUrl address(QString::fromStdString(r.url), QUrl::StrictMode);
        if (!address.isValid()) return Failure{FailureKind::AddressInvalid};

        QNetworkAccessManager manager;
        QEventLoop loop;
        QNetworkReply* reply = nullptr;
        std::optional<Failure> failure;

        auto fail = [&](Failure what) {
            if (!failure) failure = std::move(what);
            if (reply) reply->abort();
            loop.quit();
        };

        QTimer deadline;
        deadline.setSingleShot(true);
        if (r.time_limit) {
            QObject::connect(&deadline, &QTimer::timeout, &loop,
                             [&] { fail({FailureKind::NoAnswerInTime, {}, *r.time_limit}); });
            deadline.start(int(r.time_limit->count()));
        }
        QTimer watch;
        if (r.cancel) {
            QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
                if (r.cancel->load()) fail({FailureKind::RequestCancelled});
            });
            watch.start(50);
        }

        Outcome<HttpResponse> result = Failure{FailureKind::TooManyRedirects};
        for (int hop = 0; hop <= kMaxRedirects && !failure; ++hop) {
            auto answer = get_once(r, manager, loop, address, reply, failure, fail);
            if (!answer) {
                result = answer.error();
                break;
            }
            if (!answer->next) {
                result = std::move(answer->response);
                break;
            }
            if (hop == kMaxRedirects) break;
            if (r.allow_redirect && !r.allow_redirect(answer->next->toString(QUrl::FullyEncoded).toStdString())) {
                result = Failure{FailureKind::UnsafeRedirect};
                break;
            }
            address = *answer->next;
        }
        deadline.stop();
        watch.stop();
        if (failure) return *failure;
        return result;
    }

private:
    struct Answer {
        HttpResponse response;
        std::optional<QUrl> next;  // where a redirect leads
    };

    // One request without following redirects. `reply` and `failure` are shared with the
    // caller's timers, which end the loop through `fail`.
    template <typename Fail>
    static Outcome<Answer> get_once(const HttpRequest& r, QNetworkAccessManager& manager, QEventLoop& loop,
                                    const QUrl& address, QNetworkReply*& reply, std::optional<Failure>& failure,
                                    Fail& fail) {
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Torvane-Harrowdeck"));
        for (const auto& [name, value] : r.headers)
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

        reply = manager.get(request);
        Answer answer;
        HttpResponse& response = answer.response;
        bool headers_seen = false;
        bool accepted = false;  // a 2xx answer: its body is reported piece by piece

        auto take_headers = [&] {
            if (headers_seen) return;
            headers_seen = true;
            response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) response.content_length = length.toULongLong();
            accepted = response.status >= 200 && response.status < 300;
            if (response.content_length && *response.content_length > r.max_body)
                return fail({FailureKind::AnswerTooLarge});
            if (accepted && r.on_headers) r.on_headers(response.content_length);
        };

        QTimer stall;
        stall.setSingleShot(true);
        if (r.stall_limit) {
            QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
                fail({FailureKind::ServerStalled, {}, *r.stall_limit});
            });
            stall.start(int(r.stall_limit->count()));
        }

        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            take_headers();
            if (failure) return;
            QByteArray piece = reply->readAll();
            if (piece.isEmpty()) return;
            if (response.body.size() + std::size_t(piece.size()) > r.max_body)
                return fail({FailureKind::AnswerTooLarge});
            response.body.append(piece.constData(), std::size_t(piece.size()));
            if (r.stall_limit) stall.start(int(r.stall_limit->count()));
            if (accepted && r.on_piece) r.on_piece(std::uint64_t(piece.size()));
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

        if (!reply->isFinished() && !failure) loop.exec();
        stall.stop();
        if (!failure && reply->isFinished()) {
            take_headers();
            if (!failure && reply->bytesAvailable() > 0) {
                QByteArray rest = reply->readAll();
                if (response.body.size() + std::size_t(rest.size()) > r.max_body)
                    failure = Failure{FailureKind::AnswerTooLarge};
                else {
                    response.body.append(rest.constData(), std::size_t(rest.size()));
                    if (accepted && r.on_piece) r.on_piece(std::uint64_t(rest.size()));
                }
            }
        }
        const QNetworkReply::NetworkError error = reply->error();
        const QString error_text = reply->errorString();
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        delete reply;
        reply = nullptr;
        if (failure) return *failure;
        // An HTTP error status is an answer; a failure below HTTP (connection, TLS, proxy) or
        // a reply without a final status is none.
        if (error != QNetworkReply::NoError) {
            if (accepted) return Failure{FailureKind::TransferBroken, error_text.toStdString()};
            if (error < QNetworkReply::ContentAccessDenied || response.status < 200)
                return Failure{FailureKind::ServerUnreachable, error_text.toStdString()};
        }
        if (response.status < 200) return Failure{FailureKind::NoAnswerReceived};
        if (is_redirect(response.status) && location.isValid() && !location.isEmpty())
            answer.next = address.resolved(location);
        return answer;
    }
};

}  // namespace

std::shared_ptr<HttpClient> make_qt_http_client() { return std::make_shared<QtHttpClient>(); }

}  // namespace harrowdeck::fw
