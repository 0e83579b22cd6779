/*
 * Makes the client's errors. General-domain errors carry a code and optional text. OAuth errors
 * parse a server's error JSON into a code from the string table, a joined description and the raw
 * response under the error-response key. HTTP errors keep the status and the UTF-8 body. Parser
 * errors wrap QJsonParseError so they can sit underneath. A caller's underlying error is attached
 * only when it is set.
 */
#include "OICErrorUtilities.h"

#include "OICDefines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace {

// An unset error (empty domain) becomes a null pointer, so a default argument adds no chain link.
std::shared_ptr<const OICError> shared(const OICError& error)
{
    return error.isSet() ? std::make_shared<const OICError>(error) : nullptr;
}

// Renders a JSON value for a description. A string stays as it is, 3 becomes "3", true becomes
// "1", arrays and objects become compact JSON, and null or undefined becomes empty.
QString jsonText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return QString();
}

} // namespace

OICError OICErrorUtilities::errorWithCode(int code, const OICError& underlyingError, const QString& description)
{
    OICError error;
    error.domain = OICGeneralErrorDomain;
    error.code = code;
    error.description = description;
    error.underlyingError = shared(underlyingError);
    return error;
}

OICError OICErrorUtilities::OAuthErrorWithDomain(const QString& domain, const QJsonObject& OAuthResponse,
                                                 const OICError& underlyingError)
{
    const QJsonValue errorValue = OAuthResponse.value(OICOAuthErrorFieldError);
    // Without an OAuth domain or a string "error", the response is not used, and the result is
    // general -5 with the underlying error's text.
    if (!isOAuthErrorDomain(domain) || !errorValue.isString())
        return errorWithCode(OICErrorCodeNetworkError, underlyingError, underlyingError.description);

    const QString errorString = errorValue.toString();
    // For example, {"error":"invalid_grant","error_description":"expired"} gives "invalid_grant:
    // expired" with code -10, and an error_uri then appends " - " and the URI.
    QString description = errorString;
    if (OAuthResponse.contains(OICOAuthErrorFieldErrorDescription)) {
        description += QStringLiteral(": ");
        description += jsonText(OAuthResponse.value(OICOAuthErrorFieldErrorDescription));
    }
    if (OAuthResponse.contains(OICOAuthErrorFieldErrorURI)) {
        if (!description.isEmpty())
            description += QStringLiteral(" - ");
        description += jsonText(OAuthResponse.value(OICOAuthErrorFieldErrorURI));
    }
    // Reached only with an empty "error" string and neither optional field.
    if (description.isEmpty())
        description = QStringLiteral("OAuth error: %1 - see RFC 6749 section 5.2").arg(errorString);

    OICError error;
    error.domain = domain;
    error.code = OAuthErrorCodeFromString(errorString);
    error.description = description;
    error.underlyingError = shared(underlyingError);
    // Keeps the whole server response for callers that need fields beyond the description.
    error.userInfo.insert(OICOAuthErrorResponseErrorKey, OAuthResponse.toVariantMap());
    return error;
}

bool OICErrorUtilities::isOAuthErrorDomain(const QString& domain)
{
    return domain == OICOAuthAuthorizationErrorDomain || domain == OICOAuthTokenErrorDomain
        || domain == OICOAuthRegistrationErrorDomain;
}

OICError OICErrorUtilities::HTTPErrorWithHTTPResponse(int statusCode, const QByteArray& data)
{
    OICError error;
    error.domain = OICHTTPErrorDomain;
    error.code = statusCode;
    // Null data, or a body that is not valid UTF-8, leaves the description empty.
    if (!data.isNull()) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(data);
        if (!decoder.hasError())
            error.description = text;
    }
    return error;
}

OICError OICErrorUtilities::resourceServerAuthorizationErrorWithCode(int code, const QJsonObject& errorResponse,
                                                                     const OICError& underlyingError)
{
    OICError error;
    error.domain = OICResourceServerAuthorizationErrorDomain;
    error.code = code;
    error.underlyingError = shared(underlyingError);
    // An empty response adds no entry under the error-response key.
    if (!errorResponse.isEmpty())
        error.userInfo.insert(OICOAuthErrorResponseErrorKey, errorResponse.toVariantMap());
    return error;
}

int OICErrorUtilities::OAuthErrorCodeFromString(const QString& errorCode)
{
    static const QHash<QString, int> codes = {
        {QStringLiteral("invalid_request"), OICErrorCodeOAuthInvalidRequest},
        {QStringLiteral("unauthorized_client"), OICErrorCodeOAuthUnauthorizedClient},
        {QStringLiteral("access_denied"), OICErrorCodeOAuthAccessDenied},
        {QStringLiteral("unsupported_response_type"), OICErrorCodeOAuthUnsupportedResponseType},
        {QStringLiteral("invalid_scope"), OICErrorCodeOAuthInvalidScope},
        {QStringLiteral("server_error"), OICErrorCodeOAuthServerError},
        {QStringLiteral("temporarily_unavailable"), OICErrorCodeOAuthTemporarilyUnavailable},
        {QStringLiteral("invalid_client"), OICErrorCodeOAuthInvalidClient},
        {QStringLiteral("invalid_grant"), OICErrorCodeOAuthInvalidGrant},
        {QStringLiteral("unsupported_grant_type"), OICErrorCodeOAuthUnsupportedGrantType},
    };
    // Unknown strings map to OICErrorCodeOAuthOther (-61440), and matching is case-sensitive.
    return codes.value(errorCode, OICErrorCodeOAuthOther);
}

// The domain is the parser's own name, and the code is its QJsonParseError::ParseError value.
OICError OICErrorUtilities::JSONParserError(const QJsonParseError& parseError)
{
    OICError error;
    error.domain = QStringLiteral("QJsonParseError");
    error.code = int(parseError.error);
    error.description = parseError.errorString();
    return error;
}
