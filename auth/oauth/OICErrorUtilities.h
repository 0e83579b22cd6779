#pragma once

#include "OICError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

// Makes every error of the OpenID Connect client.
class OICErrorUtilities {
public:
    // An error of the general domain; `description` may be empty.
    static OICError errorWithCode(int code, const OICError& underlyingError = {}, const QString& description = {});

    // An OAuth error response (RFC 6749 sections 4.1.2.1 and 5.2) as an error of `domain`, which must
    // be one of the three OAuth domains. Without a usable response: general -5 with the underlying
    // error's description.
    static OICError OAuthErrorWithDomain(const QString& domain, const QJsonObject& OAuthResponse,
                                         const OICError& underlyingError = {});
    static bool isOAuthErrorDomain(const QString& domain);

    // "com.velmora.oidc.remote-http" with the HTTP status as code and the UTF-8 body as description.
    static OICError HTTPErrorWithHTTPResponse(int statusCode, const QByteArray& data);

    static OICError resourceServerAuthorizationErrorWithCode(int code, const QJsonObject& errorResponse,
                                                             const OICError& underlyingError = {});

    static int OAuthErrorCodeFromString(const QString& errorCode);

    // The JSON parser's complaint as an error ("QJsonParseError", its code and text), to go underneath.
    static OICError JSONParserError(const QJsonParseError& parseError);

    OICErrorUtilities() = delete;
};
