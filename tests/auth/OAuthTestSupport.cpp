/*
 * Provides scoped helpers for the OAuth tests. TrustTestCa swaps the process-wide default TLS
 * configuration for a copy that also trusts the fixture CA, and puts the saved one back on
 * destruction. LogCapture installs a Qt message handler that appends each message to a shared,
 * mutex-guarded list and then passes it on to whatever handler was installed before. The remaining
 * functions build a configuration from a base URL, forge unsigned ID tokens, and wait on the event
 * loop up to a fixed limit.
 */
#include "OAuthTestSupport.h"

#include "LoopbackHttpServer.h"
#include "Log.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

namespace OAuthTest {

namespace {
// The handler runs on whichever thread logs, so every read or write of captured takes this lock.
QMutex captureMutex;
QStringList captured;
// Saved by the LogCapture constructor and reinstalled by its destructor, so output still reaches
// the earlier handler while a capture is active.
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&captureMutex);
        captured.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

TrustTestCa::TrustTestCa()
    : m_original(QSslConfiguration::defaultConfiguration())
{
    QSslConfiguration trusting = m_original;
    trusting.addCaCertificate(Fixtures::LoopbackHttpServer::testCaCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
}

TrustTestCa::~TrustTestCa()
{
    QSslConfiguration::setDefaultConfiguration(m_original);
}

LogCapture::LogCapture()
{
    {
        QMutexLocker lock(&captureMutex);
        // The list is global, so lines left by an earlier capture are dropped here.
        captured.clear();
    }
    Log::setVerbose(true);
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
    Log::setVerbose(false);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    return captured;
}

std::optional<QString> LogCapture::lineContaining(const QString& text) const
{
    for (const QString& line : lines())
        if (line.contains(text))
            return line;
    return std::nullopt;
}

OICServiceConfiguration::Ptr configurationAt(const QUrl& base, const QUrl& issuer)
{
    return OICServiceConfiguration::create(base.resolved(QUrl("authorize")), base.resolved(QUrl("token")), issuer,
                                           base.resolved(QUrl("register")), base.resolved(QUrl("end_session")));
}

QString idTokenWithClaims(const QJsonObject& claims)
{
    auto encode = [](const QByteArray& data) {
        return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // The header declares alg none and the signature part is empty, so the token ends in a bare
    // dot: header.payload.
    return encode(R"({"alg":"none"})") + "." + encode(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".";
}

bool waitFor(const std::function<bool()>& done)
{
    // The limit is 20000 ms.
    return TestSupport::waitUntil(done, 20000);
}

} // namespace OAuthTest
