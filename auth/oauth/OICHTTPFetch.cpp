/*
 * Carries one OICHTTPRequest through the QNetworkAccessManager from OICURLSessionProvider. send
 * wraps the request in a shared Transfer and starts it on the main queue. Each start issues one
 * reply, and that reply's finished handler either turns it into a Result or, for a followed
 * redirect, rewrites the request and calls start again on the same Transfer. Flags created per
 * reply and shared with the timer, SSL-error and progress handlers record why a reply was aborted.
 * finish posts the Result to the completion once, on the main queue.
 */
#include "OICHTTPFetch.h"

#include "HttpTransportRules.h"
#include "MainQueue.h"
#include "OICURLChecks.h"
#include "OICURLSessionProvider.h"
#include "UrlLoadingErrorTable.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Owns a request across its redirect hops. Each reply's finished handler holds a shared reference,
// which keeps the Transfer alive until the last reply finishes.
struct Transfer : std::enable_shared_from_this<Transfer> {
    OICHTTPRequest request;
    OICHTTPFetch::Redirects redirects;
    OICHTTPFetch::Completion completion;
    // The number of redirects followed so far for this request. It is incremented before the limit
    // is checked.
    int hops = 0;

    void start();
    void finish(const OICHTTPFetch::Result& result)
    {
        // Moving the completion out and nulling it makes any later finish a no-op, so the caller
        // is answered at most once.
        auto done = std::move(completion);
        completion = nullptr;
        if (done)
            MainQueue::post([done = std::move(done), result] { done(result); });
    }
};

OICError transportError(QNetworkReply::NetworkError error, bool timedOut, bool certificateRejected)
{
    // The code comes from the table given the Qt error and the two flags, and the description is
    // looked up from that code, so the two always agree.
    const int code = UrlLoadingErrorTable::codeForNetworkError(error, timedOut, certificateRejected);
    OICError result;
    result.domain = QString::fromLatin1(UrlLoadingErrorTable::kDomain);
    result.code = code;
    result.description = UrlLoadingErrorTable::descriptionForCode(code);
    return result;
}

void Transfer::start()
{
    QNetworkRequest networkRequest(request.url);
    // Redirects are handled by hand so that each Location can be checked and counted below. The
    // cache is bypassed so that every request goes to the network.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    QNetworkAccessManager* manager = OICURLSessionProvider::session();
    QNetworkReply* reply = manager->sendCustomRequest(networkRequest, request.method, request.body);

    // One set of flags per reply, held on the heap because each lambda below keeps its own copy of
    // the pointer.
    auto timedOut = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    auto certificateRejected = std::make_shared<bool>(false);

    // The timer is parented to the reply, so it is destroyed with the reply. Because start makes a
    // new timer each time, the time-out applies to each hop separately.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(OICURLSessionProvider::transferTimeout());

    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [certificateRejected](const QList<QSslError>&) {
        *certificateRejected = true;
    });
    // Aborts as soon as the bytes received or the announced total pass the limit. The finished
    // handler then reports Cancelled rather than the abort error.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64 total) {
        if (received > OICHTTPFetch::kMaximumBodySize || total > OICHTTPFetch::kMaximumBodySize) {
            *tooLarge = true;
            reply->abort();
        }
    });

    auto self = shared_from_this();
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, timedOut, tooLarge, certificateRejected] {
        // With deleteLater, the reply stays readable for the rest of this handler.
        reply->deleteLater();
        OICHTTPFetch::Result result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Checked before transportFailure, so that the size refusal is reported rather than the
        // abort it caused.
        if (*tooLarge) {
            result.transportError.domain = QString::fromLatin1(UrlLoadingErrorTable::kDomain);
            result.transportError.code = UrlLoadingErrorTable::Cancelled;
            result.transportError.description =
                QStringLiteral("The response is larger than %1 bytes.").arg(OICHTTPFetch::kMaximumBodySize);
            self->finish(result);
            return;
        }
        // A reply cut short or stopped by the time-out carries a status too: only a whole one counts. An
        // HTTP error status is the callers' to read.
        const QNetworkReply::NetworkError failure = HttpTransportRules::transportFailure(*reply, 0);
        if (failure != QNetworkReply::NoError) {
            result.transportError = transportError(failure, *timedOut, *certificateRejected);
            self->finish(result);
            return;
        }
        result.status = status.toInt();
        result.body = reply->readAll();
        // Catches a body over the limit that the progress handler did not stop. Status and body
        // are cleared so callers never see a partial response.
        if (result.body.size() > OICHTTPFetch::kMaximumBodySize) {
            result.transportError.domain = QString::fromLatin1(UrlLoadingErrorTable::kDomain);
            result.transportError.code = UrlLoadingErrorTable::Cancelled;
            result.transportError.description =
                QStringLiteral("The response is larger than %1 bytes.").arg(OICHTTPFetch::kMaximumBodySize);
            result.status = 0;
            result.body.clear();
            self->finish(result);
            return;
        }
        // A 304, and any 3xx without a Location, is returned as an ordinary response. With
        // Redirects::Refuse, every 3xx comes back to the caller as is.
        const bool isRedirect = result.status >= 300 && result.status < 400 && result.status != 304
            && reply->hasRawHeader("Location");
        if (isRedirect && self->redirects == OICHTTPFetch::Redirects::Follow) {
            // A relative Location resolves against the URL of the current hop.
            const QUrl target = self->request.url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            if (!OICURLChecks::isAllowedEndpoint(target)) {
                result.refusal = OICURLChecks::insecureEndpointError(target);
                self->finish(result);
                return;
            }
            // The hop is counted before the comparison, so with a limit of 5 the sixth redirect
            // fails with TooManyRedirectsError.
            if (++self->hops > OICHTTPFetch::kMaximumRedirects) {
                result.transportError = transportError(QNetworkReply::TooManyRedirectsError, false, false);
                result.status = 0;
                result.body.clear();
                self->finish(result);
                return;
            }
            self->request.url = target;
            // The next hop is always a GET with no body, whatever the first method was. The
            // headers are kept.
            self->request.method = QByteArrayLiteral("GET");
            self->request.body.clear();
            self->start();
            return;
        }
        self->finish(result);
    });
}

} // namespace

void OICHTTPFetch::send(const OICHTTPRequest& request, Redirects redirects, Completion completion)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->request = request;
    transfer->redirects = redirects;
    transfer->completion = std::move(completion);
    // The posted lambda holds the only reference until start connects the reply, whose handler
    // then takes its own.
    MainQueue::post([transfer] { transfer->start(); });
}
