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

// One GET with the redirects it follows, on an event loop of the calling thread's own. The
// request's time limit and cancel flag watch the whole exchange; the first failure aborts
// the reply in flight and ends the loop.
class Exchange {
public:
    explicit Exchange(const HttpRequest& r) : r_(r) {}

    Outcome<HttpResponse> run(QUrl address) {
        QTimer deadline;
        deadline.setSingleShot(true);
        if (r_.time_limit) {
            QObject::connect(&deadline, &QTimer::timeout, &loop_,
                             [&] { fail({FailureKind::NoAnswerInTime, {}, *r_.time_limit}); });
            deadline.start(int(r_.time_limit->count()));
        }
        QTimer watch;
        if (r_.cancel) {
            QObject::connect(&watch, &QTimer::timeout, &loop_, [&] {
                if (r_.cancel->load()) fail({FailureKind::RequestCancelled});
            });
            watch.start(50);
        }
        Outcome<HttpResponse> result = follow_redirects(std::move(address));
        deadline.stop();
        watch.stop();
        if (failure_) return *failure_;
        return result;
    }

private:
    struct Answer {
        HttpResponse response;
        std::optional<QUrl> next;  // where a redirect leads
    };

    // The reply of one hop as it arrives.
    struct Hop {
        HttpResponse response;
        bool headers_seen = false;
        bool accepted = false;  // a 2xx answer: its body is reported piece by piece
    };

    void fail(Failure what) {
        if (!failure_) failure_ = std::move(what);
        if (reply_) reply_->abort();
        loop_.quit();
    }

    Outcome<HttpResponse> follow_redirects(QUrl address) {
        for (int hop = 0; hop <= kMaxRedirects && !failure_; ++hop) {
            auto answer = get_once(address);
            if (!answer) return answer.error();
            if (!answer->next) return std::move(answer->response);
            if (hop == kMaxRedirects) break;
            if (r_.allow_redirect && !r_.allow_redirect(answer->next->toString(QUrl::FullyEncoded).toStdString()))
                return Failure{FailureKind::UnsafeRedirect};
            address = *answer->next;
        }
        return Failure{FailureKind::TooManyRedirects};
    }

    // One request without following redirects.
    Outcome<Answer> get_once(const QUrl& address) {
        reply_ = manager_.get(request_to(address));
        Hop hop;
        receive(hop);
        return conclude(std::move(hop), address);
    }

    QNetworkRequest request_to(const QUrl& address) const {
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Torvane-Harrowdeck"));
        for (const auto& [name, value] : r_.headers)
            request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        return request;
    }

    // Reads the reply until it has finished, failed or stalled.
    void receive(Hop& hop) {
        QTimer stall;
        stall.setSingleShot(true);
        if (r_.stall_limit) {
            QObject::connect(&stall, &QTimer::timeout, &loop_,
                             [&] { fail({FailureKind::ServerStalled, {}, *r_.stall_limit}); });
            stall.start(int(r_.stall_limit->count()));
        }
        QObject::connect(reply_, &QNetworkReply::readyRead, &loop_, [&] {
            take_headers(hop);
            if (failure_) return;
            QByteArray piece = reply_->readAll();
            if (piece.isEmpty()) return;
            if (hop.response.body.size() + std::size_t(piece.size()) > r_.max_body)
                return fail({FailureKind::AnswerTooLarge});
            hop.response.body.append(piece.constData(), std::size_t(piece.size()));
            if (r_.stall_limit) stall.start(int(r_.stall_limit->count()));
            if (hop.accepted && r_.on_piece) r_.on_piece(std::uint64_t(piece.size()));
        });
        QObject::connect(reply_, &QNetworkReply::finished, &loop_, &QEventLoop::quit);

        if (!reply_->isFinished() && !failure_) loop_.exec();
        stall.stop();
        if (!failure_ && reply_->isFinished()) {
            take_headers(hop);
            if (!failure_ && reply_->bytesAvailable() > 0) take_rest(hop);
        }
    }

    void take_headers(Hop& hop) {
        if (hop.headers_seen) return;
        hop.headers_seen = true;
        HttpResponse& response = hop.response;
        response.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) response.content_length = length.toULongLong();
        hop.accepted = response.status >= 200 && response.status < 300;
        if (response.content_length && *response.content_length > r_.max_body)
            return fail({FailureKind::AnswerTooLarge});
        if (hop.accepted && r_.on_headers) r_.on_headers(response.content_length);
    }

    // What a finished reply still holds.
    void take_rest(Hop& hop) {
        QByteArray rest = reply_->readAll();
        if (hop.response.body.size() + std::size_t(rest.size()) > r_.max_body) {
            failure_ = Failure{FailureKind::AnswerTooLarge};
            return;
        }
        hop.response.body.append(rest.constData(), std::size_t(rest.size()));
        if (hop.accepted && r_.on_piece) r_.on_piece(std::uint64_t(rest.size()));
    }

    // The answer of the hop and where it redirects, or why there is none; releases the reply.
    Outcome<Answer> conclude(Hop hop, const QUrl& address) {
        const QNetworkReply::NetworkError error = reply_->error();
        const QString error_text = reply_->errorString();
        const QUrl location = reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        delete reply_;
        reply_ = nullptr;
        if (failure_) return *failure_;
        // An HTTP error status is an answer; a failure below HTTP (connection, TLS, proxy) or
        // a reply without a final status is none.
        if (error != QNetworkReply::NoError) {
            if (hop.accepted) return Failure{FailureKind::TransferBroken, error_text.toStdString()};
            if (error < QNetworkReply::ContentAccessDenied || hop.response.status < 200)
                return Failure{FailureKind::ServerUnreachable, error_text.toStdString()};
        }
        if (hop.response.status < 200) return Failure{FailureKind::NoAnswerReceived};
        Answer answer{std::move(hop.response), std::nullopt};
        if (is_redirect(answer.response.status) && location.isValid() && !location.isEmpty())
            answer.next = address.resolved(location);
        return answer;
    }

    const HttpRequest& r_;
    QNetworkAccessManager manager_;
    QEventLoop loop_;
    QNetworkReply* reply_ = nullptr;
    std::optional<Failure> failure_;
};

class QtHttpClient final : public HttpClient {
public:
    Outcome<HttpResponse> get(const HttpRequest& r) override {
        if (!QCoreApplication::instance()) return Failure{FailureKind::HttpWithoutApplication};
        QUrl address(QString::fromStdString(r.url), QUrl::StrictMode);
        if (!address.isValid()) return Failure{FailureKind::AddressInvalid};
        return Exchange(r).run(std::move(address));
    }
};

}  // namespace

std::shared_ptr<HttpClient> make_qt_http_client() { return std::make_shared<QtHttpClient>(); }

}  // namespace harrowdeck::fw
