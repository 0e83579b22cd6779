/*
 * Builds a dynamic client registration request for a service configuration and turns it into a
 * JSON POST. create stores every value as given and fixes the application type to native.
 * JSONString assembles the body, and URLRequest wraps it with the endpoint and headers. toCbor and
 * fromCbor archive the same values and rebuild the request through create, so an unarchived
 * request takes the same construction path.
 */
#include "OICRegistrationRequest.h"

#include "OICArchive.h"
#include "OICDefines.h"
#include "OICURLChecks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString className = QStringLiteral("OICRegistrationRequest");
}

OICRegistrationRequest::OICRegistrationRequest(Token)
{
}

OICRegistrationRequest::Ptr OICRegistrationRequest::create(OICServiceConfiguration::Ptr configuration,
                                                           const QList<QUrl>& redirectURIs,
                                                           const QStringList& responseTypes,
                                                           const QStringList& grantTypes, const QString& subjectType,
                                                           const QString& tokenEndpointAuthMethod,
                                                           const QString& initialAccessToken,
                                                           const QVariantMap& additionalParameters)
{
    // The other methods dereference m_configuration, so a request is never built without one.
    if (!configuration) {
        qCCritical(lcOAuth) << "A registration request needs a service configuration.";
        return nullptr;
    }
    auto request = std::make_shared<OICRegistrationRequest>(Token());
    request->m_configuration = std::move(configuration);
    request->m_initialAccessToken = initialAccessToken;
    request->m_applicationType = OICApplicationTypeNative;
    request->m_redirectURIs = redirectURIs;
    request->m_responseTypes = responseTypes;
    request->m_grantTypes = grantTypes;
    request->m_subjectType = subjectType;
    request->m_tokenEndpointAuthenticationMethod = tokenEndpointAuthMethod;
    request->m_additionalParameters = additionalParameters;
    return request;
}

std::optional<QByteArray> OICRegistrationRequest::JSONString() const
{
    QJsonObject body;
    QJsonArray uris;
    // Redirect URIs go out fully percent-encoded, the same form toCbor archives.
    for (const QUrl& uri : m_redirectURIs)
        uris.append(uri.toString(QUrl::FullyEncoded));
    body.insert(OICRedirectURIsParam, uris);
    body.insert(OICApplicationTypeParam, m_applicationType);
    // Additional parameters are inserted after the redirect URIs and application type, so a
    // parameter of the same name replaces them. The response types, grant types, subject type and
    // method inserted below replace same-named additional parameters whenever they are set.
    const QJsonObject additional = QJsonObject::fromVariantMap(m_additionalParameters);
    for (auto it = additional.constBegin(); it != additional.constEnd(); ++it) {
        // An undefined value among the converted parameters makes the whole body unavailable, and
        // URLRequest then returns nullopt.
        if (it.value().isUndefined())
            return std::nullopt;
        body.insert(it.key(), it.value());
    }
    if (!m_responseTypes.isEmpty())
        body.insert(OICResponseTypesParam, QJsonArray::fromStringList(m_responseTypes));
    if (!m_grantTypes.isEmpty())
        body.insert(OICGrantTypesParam, QJsonArray::fromStringList(m_grantTypes));
    // A null subject type or method is left out, while an empty non-null one is sent as an empty
    // string.
    if (!m_subjectType.isNull())
        body.insert(OICSubjectTypeParam, m_subjectType);
    if (!m_tokenEndpointAuthenticationMethod.isNull())
        body.insert(OICTokenEndpointAuthenticationMethodParam, m_tokenEndpointAuthenticationMethod);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<OICHTTPRequest> OICRegistrationRequest::URLRequest() const
{
    const std::optional<QByteArray> body = JSONString();
    // No request is built without a body or a registration endpoint.
    if (!body || m_configuration->registrationEndpoint().isEmpty())
        return std::nullopt;
    OICHTTPRequest request;
    request.url = m_configuration->registrationEndpoint();
    request.method = QByteArrayLiteral("POST");
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    // The Authorization header is added only for a non-null token; an empty non-null token still
    // sends "Bearer " with nothing after it.
    if (!m_initialAccessToken.isNull())
        request.setHeader(QByteArrayLiteral("Authorization"), "Bearer " + m_initialAccessToken.toUtf8());
    request.body = *body;
    return request;
}

QString OICRegistrationRequest::description() const
{
    // The body shown is empty when JSONString fails.
    return QStringLiteral("<OICRegistrationRequest: 0x%1, request: <URL: %2, HTTPBody: %3>>")
        .arg(quintptr(this), 0, 16)
        .arg(m_configuration->registrationEndpoint().toString(), QString::fromUtf8(JSONString().value_or(QByteArray())));
}

QCborValue OICRegistrationRequest::toCbor() const
{
    // Redirect URIs are archived as strings, and fromCbor parses them back.
    QCborMap map = OICArchive::begin(className);
    map.insert(QStringLiteral("configuration"), m_configuration->toCbor());
    OICArchive::writeString(map, QStringLiteral("initial_access_token"), m_initialAccessToken);
    QStringList uris;
    for (const QUrl& uri : m_redirectURIs)
        uris.append(uri.toString(QUrl::FullyEncoded));
    OICArchive::writeStringList(map, QStringLiteral("redirect_uris"), uris);
    OICArchive::writeStringList(map, QStringLiteral("response_types"), m_responseTypes);
    OICArchive::writeStringList(map, QStringLiteral("grant_types"), m_grantTypes);
    OICArchive::writeString(map, QStringLiteral("subject_type"), m_subjectType);
    OICArchive::writeString(map, QStringLiteral("token_endpoint_auth_method"), m_tokenEndpointAuthenticationMethod);
    OICArchive::writeJsonMap(map, QStringLiteral("additionalParameters"), m_additionalParameters);
    return map;
}

OICRegistrationRequest::Ptr OICRegistrationRequest::fromCbor(const QCborValue& archive)
{
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    OICServiceConfiguration::Ptr configuration;
    QString token, subject, method;
    QStringList uris, responseTypes, grantTypes;
    QVariantMap additional;
    // A key of the wrong type, or a configuration that does not decode, fails the whole unarchive.
    if (!OICArchive::readObject<OICServiceConfiguration>(map, QStringLiteral("configuration"), configuration)
        || !configuration || !OICArchive::readString(map, QStringLiteral("initial_access_token"), token)
        || !OICArchive::readStringList(map, QStringLiteral("redirect_uris"), uris)
        || !OICArchive::readStringList(map, QStringLiteral("response_types"), responseTypes)
        || !OICArchive::readStringList(map, QStringLiteral("grant_types"), grantTypes)
        || !OICArchive::readString(map, QStringLiteral("subject_type"), subject)
        || !OICArchive::readString(map, QStringLiteral("token_endpoint_auth_method"), method)
        || !OICArchive::readJsonMap(map, QStringLiteral("additionalParameters"), additional))
        return nullptr;
    QList<QUrl> redirectURIs;
    for (const QString& uri : uris) {
        // A redirect URI that urlFromString rejects fails the whole unarchive rather than being
        // dropped.
        const QUrl url = OICURLChecks::urlFromString(uri);
        if (url.isEmpty())
            return nullptr;
        redirectURIs.append(url);
    }
    // The application type is not archived; create sets it again.
    return create(configuration, redirectURIs, responseTypes, grantTypes, subject, method, token, additional);
}
