/*
 * Runs one blocking GET per call. fetch checks the URL, sends the request on a manager local to
 * the call, waits in a nested event loop, and returns a failure flag, a status and a body.
 * parsedJsonObject then turns the body into a JSON object for parsedModel and get in the header.
 */
#include "HttpClient.h"

#include "HttpTransportRules.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>

namespace {

// Shared by every fetch; atomic so tests can change it from another thread.
std::atomic<int> timeoutMs { HttpClient::kDefaultTimeoutMs };

} // namespace

void HttpClient::setTimeoutForTesting(std::optional<int> milliseconds)
{
    timeoutMs.store(milliseconds.value_or(kDefaultTimeoutMs));
}

HttpClient::Response HttpClient::fetch(const QString& urlText)
{
    Response response;
    const QUrl url(urlText, QUrl::StrictMode);
    if (urlText.isEmpty() || !url.isValid() || url.isRelative()) {
        response.failed = true;
        return response;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(timeoutMs.load());

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(request);
    bool tooLarge = false;
    // Checks the announced Content-Length when the headers arrive and the buffered bytes on each
    // read, both against 64 KiB. For example, a Content-Length of 70000 aborts before the body is
    // read.
    const auto checkSize = [&] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaximumBodySize
            || reply->bytesAvailable() > kMaximumBodySize) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, checkSize);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, checkSize);

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The finished signal may already have fired, and then quit would never be called and exec
    // would not return.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const QNetworkReply::NetworkError failure = HttpTransportRules::transportFailure(*reply, 0);
    // Checked before the transport failure because abort leaves the reply with a cancellation
    // error, which would otherwise be logged instead of the size reason.
    if (tooLarge) {
        qCWarning(lcTenant).noquote() << "Error info: the answer is larger than" << kMaximumBodySize << "bytes";
        response.failed = true;
    } else if (failure != QNetworkReply::NoError) {
        // No whole HTTP answer: the connection failed, broke off or timed out.
        qCInfo(lcTenant).noquote() << "Error info:"
                                   << (failure == reply->error() ? reply->errorString()
                                                                 : QStringLiteral("the answer ended before its announced length"));
        response.failed = true;
    } else {
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.data = reply->readAll();
    }
    // Deleted here, before the local manager goes out of scope.
    delete reply;
    return response;
}

std::optional<QJsonObject> HttpClient::parsedJsonObject(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (document.isNull()) {
        qCWarning(lcTenant).noquote() << "Error info:" << error.errorString();
        return std::nullopt;
    }
    VLOG(lcTenant).noquote() << "Got data!" << QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    if (!document.isObject()) {
        qCWarning(lcTenant).noquote() << "Error info: the answer is not a JSON object";
        return std::nullopt;
    }
    return document.object();
}
