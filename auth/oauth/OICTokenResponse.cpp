/*
 * Turns the token endpoint's answer, or a CBOR archive of one, into an immutable response. One
 * field map is shared by create, toCbor and fromCbor, and it ties each wire parameter to its
 * archive name and type. The base class's fill and unarchive do the reading, and a false from
 * either gives a null pointer.
 */
#include "OICTokenResponse.h"

#include "OICArchive.h"
#include "OICFieldMapping.h"
#include "OICTokenUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// toCbor writes this tag and fromCbor requires it.
const QString className = QStringLiteral("OICTokenResponse");

const OICFieldMapping::Map& fieldMap()
{
    using Type = OICFieldMapping::Type;
    // Built on first call and then shared. expires_in is kept as a date through
    // dateSinceNowConversion, so its accessor reads it with toDateTime.
    static const OICFieldMapping::Map map = {
        {QStringLiteral("access_token"), {QStringLiteral("accessToken"), Type::String, {}}},
        {QStringLiteral("expires_in"),
         {QStringLiteral("accessTokenExpirationDate"), Type::Date, OICFieldMapping::dateSinceNowConversion()}},
        {QStringLiteral("token_type"), {QStringLiteral("tokenType"), Type::String, {}}},
        {QStringLiteral("id_token"), {QStringLiteral("idToken"), Type::String, {}}},
        {QStringLiteral("refresh_token"), {QStringLiteral("refreshToken"), Type::String, {}}},
        {QStringLiteral("scope"), {QStringLiteral("scope"), Type::String, {}}},
    };
    return map;
}

} // namespace

OICTokenResponse::OICTokenResponse(Token)
{
}

OICTokenResponse::Ptr OICTokenResponse::create(OICTokenRequest::Ptr request, const QVariantMap& parameters)
{
    // Only these factories can name the private Token, so outside code cannot build a response.
    auto response = std::make_shared<OICTokenResponse>(Token());
    if (!response->fill(std::move(request), fieldMap(), parameters))
        return nullptr;
    return response;
}

QString OICTokenResponse::description() const
{
    // Access, ID and refresh tokens pass through redact, so at most their first 6 characters show.
    return QStringLiteral("<OICTokenResponse: 0x%1, accessToken: \"%2\", accessTokenExpirationDate: %3, tokenType: "
                          "%4, idToken: \"%5\", refreshToken: \"%6\", scope: \"%7\", additionalParameters: %8, "
                          "request: %9>")
        .arg(quintptr(this), 0, 16)
        .arg(OICTokenUtilities::redact(accessToken()), accessTokenExpirationDate().toString(Qt::ISODate),
             tokenType(), OICTokenUtilities::redact(idToken()), OICTokenUtilities::redact(refreshToken()), scope(),
             additionalParametersText(),
             request()->description());
}

QCborValue OICTokenResponse::toCbor() const
{
    return archive(className, fieldMap());
}

OICTokenResponse::Ptr OICTokenResponse::fromCbor(const QCborValue& archive)
{
    auto response = std::make_shared<OICTokenResponse>(Token());
    if (!response->unarchive(archive, className, fieldMap()))
        return nullptr;
    return response;
}
