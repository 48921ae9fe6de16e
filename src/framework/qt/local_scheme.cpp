/*
 * Serves the client's built-in pages to the web engine under a URL scheme of their own. The scheme
 * is registered once for the process, before any other engine class is used, since the engine
 * ignores later registrations; a handler is then installed on each profile that is to load these
 * pages.
 */
#include "framework/qt/local_scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "framework/core/local_pages.h"

namespace harrowdeck::fw {
namespace {

QByteArray scheme_name() { return QByteArray(kLocalScheme.data(), kLocalScheme.size()); }

// Serves the local origin from the page table.
class LocalSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    explicit LocalSchemeHandler(const AppContext& context, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), context_(context) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const QUrl url = job->requestUrl();
        if (url.host() != QLatin1String(kLocalHost.data(), kLocalHost.size())) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The path stays percent-encoded, and a query or fragment is not part of the lookup.
        auto response = serve_local_page(context_.pages, context_.config.security.csp,
                                         url.path(QUrl::FullyEncoded).toStdString());
        if (!response) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The engine reads the buffer after this method returns, so the job owns it and frees it.
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray::fromStdString(response->body));
        buffer->open(QIODevice::ReadOnly);
        // Parameters are cut off: "text/html; charset=utf-8" becomes "text/html", and a type
        // without a semicolon stays whole.
        std::string mime = response->mime.substr(0, response->mime.find(';'));
        job->reply(QByteArray::fromStdString(mime), buffer);
    }

private:
    // Held by reference, so the context must outlive the profile that owns the handler.
    const AppContext& context_;
};

}  // namespace

void register_local_scheme() {
    QWebEngineUrlScheme scheme(scheme_name());
    // Host syntax means URLs with a host but no port, hence the unspecified default port.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void install_local_scheme_handler(QWebEngineProfile& profile, const AppContext& context) {
    profile.installUrlSchemeHandler(scheme_name(), new LocalSchemeHandler(context, &profile));
}

}  // namespace harrowdeck::fw
