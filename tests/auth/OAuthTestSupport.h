#pragma once

#include "OICError.h"
#include "OICServiceConfiguration.h"

#include <QJsonObject>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace OAuthTest {

// Trusts the fixtures' test certificate authority for the scope's lifetime.
class TrustTestCa {
public:
    TrustTestCa();
    ~TrustTestCa();

private:
    QSslConfiguration m_original;
};

// Collects every log line written while it lives (verbose lines included).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    // The first captured line holding `text`; nullopt when none does.
    std::optional<QString> lineContaining(const QString& text) const;
};

// A configuration whose endpoints live under `base` ("<base>authorize", "<base>token", ...).
OICServiceConfiguration::Ptr configurationAt(const QUrl& base, const QUrl& issuer = {});

// An unsigned JWT with these claims.
QString idTokenWithClaims(const QJsonObject& claims);

// Runs the event loop until `done` holds (true) or a generous limit passes (false).
bool waitFor(const std::function<bool()>& done);

} // namespace OAuthTest
