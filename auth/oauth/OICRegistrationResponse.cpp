/*
 * Builds, describes and archives the registration endpoint's answer on top of the shared
 * parameter-response base. One static field map pairs each wire parameter with an archive key, a
 * value type and an optional conversion. The same map drives filling from server parameters,
 * writing to CBOR and reading back, so the three stay in step. After filling, create applies two
 * cross-field checks.
 */
#include "OICRegistrationResponse.h"

#include "OICArchive.h"
#include "OICDefines.h"
#include "OICFieldMapping.h"
#include "OICTokenUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString className = QStringLiteral("OICRegistrationResponse");

const OICFieldMapping::Map& fieldMap()
{
    using Type = OICFieldMapping::Type;
    // Built once on the first call and shared by every later call. The Date entries use the epoch
    // conversion and the URL entry uses the URL conversion, while string entries need none.
    static const OICFieldMapping::Map map = {
        {OICClientIDParam, {QStringLiteral("clientID"), Type::String, {}}},
        {OICClientIDIssuedAtParam,
         {QStringLiteral("clientIDIssuedAt"), Type::Date, OICFieldMapping::dateEpochConversion()}},
        {OICClientSecretParam, {QStringLiteral("clientSecret"), Type::String, {}}},
        {OICClientSecretExpirestAtParam,
         {QStringLiteral("clientSecretExpiresAt"), Type::Date, OICFieldMapping::dateEpochConversion()}},
        {OICRegistrationAccessTokenParam, {QStringLiteral("registrationAccessToken"), Type::String, {}}},
        {OICRegistrationClientURIParam,
         {QStringLiteral("registrationClientURI"), Type::Url, OICFieldMapping::URLConversion()}},
        {OICTokenEndpointAuthenticationMethodParam,
         {QStringLiteral("tokenEndpointAuthenticationMethod"), Type::String, {}}},
    };
    return map;
}

} // namespace

OICRegistrationResponse::OICRegistrationResponse(Token)
{
}

OICRegistrationResponse::Ptr OICRegistrationResponse::create(OICRegistrationRequest::Ptr request,
                                                             const QVariantMap& parameters)
{
    auto response = std::make_shared<OICRegistrationResponse>(Token());
    if (!response->fill(std::move(request), fieldMap(), parameters))
        return nullptr;
    // Runs after filling, so both tests read converted values: a secret that comes with no valid
    // expiry date is refused.
    if (!response->clientSecret().isNull() && !response->clientSecretExpiresAt().isValid())
        return nullptr;
    // Passes only when both are present or both are absent. A token with no URI makes the left
    // side false and the right side true, so the response is null.
    if (response->registrationAccessToken().isNull() != response->registrationClientURI().isEmpty())
        return nullptr;
    return response;
}

QString OICRegistrationResponse::description() const
{
    // The multi-argument arg fills %2 to %9 in one pass, so a value that itself contains a percent
    // sequence is not substituted again. The secret and the registration token go through redact.
    return QStringLiteral("<OICRegistrationResponse: 0x%1, clientID: \"%2\", clientIDIssuedAt: %3, clientSecret: %4, "
                          "clientSecretExpiresAt: \"%5\", registrationAccessToken: \"%6\", registrationClientURI: "
                          "\"%7\", additionalParameters: %8, request: %9>")
        .arg(quintptr(this), 0, 16)
        .arg(clientID(), clientIDIssuedAt().toString(Qt::ISODate), OICTokenUtilities::redact(clientSecret()),
             clientSecretExpiresAt().toString(Qt::ISODate), OICTokenUtilities::redact(registrationAccessToken()),
             registrationClientURI().toString(),
             additionalParametersText(),
             request()->description());
}

QCborValue OICRegistrationResponse::toCbor() const
{
    return archive(className, fieldMap());
}

OICRegistrationResponse::Ptr OICRegistrationResponse::fromCbor(const QCborValue& archive)
{
    auto response = std::make_shared<OICRegistrationResponse>(Token());
    if (!response->unarchive(archive, className, fieldMap()))
        return nullptr;
    return response;
}
