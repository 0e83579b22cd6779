#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

// The readable parts of an OpenID Connect ID token (a JWT). The signature is not checked here.
class OICIDToken {
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICIDToken>;

    OICIDToken(Token);

    // Null when the text has fewer than two sections, a section is not base64url JSON of an object,
    // or one of iss, sub, aud, exp and iat is missing.
    static Ptr fromIDTokenString(const QString& idToken);

    // One dot-separated section as a JSON object; nullopt when it is not one.
    static std::optional<QJsonObject> parseJWTSection(const QString& section);
    static std::optional<QByteArray> base64urlNoPaddingDecode(const QString& text);

    const QJsonObject& header() const { return m_header; }
    const QJsonObject& claims() const { return m_claims; }
    const QUrl& issuer() const { return m_issuer; }
    const QString& subject() const { return m_subject; }
    const QStringList& audience() const { return m_audience; }
    const QDateTime& expiresAt() const { return m_expiresAt; }
    const QDateTime& issuedAt() const { return m_issuedAt; }
    const QString& nonce() const { return m_nonce; }

private:
    QJsonObject m_header;
    QJsonObject m_claims;
    QUrl m_issuer;
    QString m_subject;
    QStringList m_audience;
    QDateTime m_expiresAt;
    QDateTime m_issuedAt;
    QString m_nonce;
};
