/*
 * Builds, renders and archives RP-initiated logout requests. create checks the configuration and
 * copies the fields. generate adds a random state and then goes through create.
 * endSessionRequestURL turns the fields into the query of the end-session endpoint, and fromCbor
 * rebuilds a request through create, so its checks apply to restored requests too.
 */
#include "OICEndSessionRequest.h"

#include "OICArchive.h"
#include "OICAuthorizationRequest.h"
#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "OICURLQueryComponent.h"

namespace {
// Class tag written by toCbor and required by fromCbor.
const QString className = QStringLiteral("OICEndSessionRequest");
}

// Token is private, so only the factories can construct a request.
OICEndSessionRequest::OICEndSessionRequest(Token)
{
}

OICEndSessionRequest::Ptr OICEndSessionRequest::create(OICServiceConfiguration::Ptr configuration,
                                                       const QString& idTokenHint, const QUrl& postLogoutRedirectURL,
                                                       const QString& state, const Parameters& additionalParameters)
{
    // Every request returned holds a configuration with an end-session endpoint, which
    // endSessionRequestURL and description depend on.
    if (!configuration || configuration->endSessionEndpoint().isEmpty()) {
        qCCritical(lcOAuth) << "The service configuration is missing an end_session_endpoint.";
        return nullptr;
    }
    auto request = std::make_shared<OICEndSessionRequest>(Token());
    request->m_configuration = std::move(configuration);
    request->m_idTokenHint = idTokenHint;
    request->m_postLogoutRedirectURL = postLogoutRedirectURL;
    request->m_state = state;
    request->m_additionalParameters = additionalParameters;
    return request;
}

OICEndSessionRequest::Ptr OICEndSessionRequest::generate(OICServiceConfiguration::Ptr configuration,
                                                         const QString& idTokenHint, const QUrl& postLogoutRedirectURL,
                                                         const Parameters& additionalParameters, OICError* error)
{
    // A null state signals that the random source failed.
    const QString state = OICAuthorizationRequest::generateState();
    if (state.isNull()) {
        if (error)
            *error = OICErrorUtilities::errorWithCode(OICErrorCodeRandomSourceFailed, {},
                                                      QStringLiteral("The system random source failed."));
        return nullptr;
    }
    return create(std::move(configuration), idTokenHint, postLogoutRedirectURL, state, additionalParameters);
}

QUrl OICEndSessionRequest::endSessionRequestURL() const
{
    // Additional parameters are added first, before the named ones.
    OICURLQueryComponent query;
    query.addParameters(m_additionalParameters);
    // The check is for null, not empty, so an empty but non-null hint is still sent with an empty
    // value.
    if (!m_idTokenHint.isNull())
        query.addParameter(QStringLiteral("id_token_hint"), m_idTokenHint);
    if (!m_postLogoutRedirectURL.isEmpty())
        query.addParameter(QStringLiteral("post_logout_redirect_uri"), m_postLogoutRedirectURL.toString(QUrl::FullyEncoded));
    if (!m_state.isNull())
        query.addParameter(QStringLiteral("state"), m_state);
    // Any query already on the endpoint is replaced by this one.
    return query.URLByReplacingQueryInURL(m_configuration->endSessionEndpoint());
}

QString OICEndSessionRequest::description() const
{
    const OICURLQueryComponent query(endSessionRequestURL());
    return QStringLiteral("<OICEndSessionRequest: 0x%1, request: %2?%3>")
        .arg(quintptr(this), 0, 16)
        .arg(m_configuration->endSessionEndpoint().toString(QUrl::RemoveQuery),
             query.description({QStringLiteral("id_token_hint"), QStringLiteral("state")}));
}

QCborValue OICEndSessionRequest::toCbor() const
{
    QCborMap map = OICArchive::begin(className);
    map.insert(QStringLiteral("configuration"), m_configuration->toCbor());
    OICArchive::writeString(map, QStringLiteral("id_token_hint"), m_idTokenHint);
    OICArchive::writeUrl(map, QStringLiteral("post_logout_redirect_uri"), m_postLogoutRedirectURL);
    OICArchive::writeString(map, QStringLiteral("state"), m_state);
    OICArchive::writeStringMap(map, QStringLiteral("additionalParameters"), m_additionalParameters);
    return map;
}

OICEndSessionRequest::Ptr OICEndSessionRequest::fromCbor(const QCborValue& archive)
{
    // Returns null for an archive of another class.
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    const QCborMap map = archive.toMap();
    OICServiceConfiguration::Ptr configuration;
    QString hint, state;
    QUrl redirect;
    Parameters additional;
    // A missing or unreadable field, or a null configuration, makes the result null.
    if (!OICArchive::readObject<OICServiceConfiguration>(map, QStringLiteral("configuration"), configuration)
        || !configuration || !OICArchive::readString(map, QStringLiteral("id_token_hint"), hint)
        || !OICArchive::readUrl(map, QStringLiteral("post_logout_redirect_uri"), redirect)
        || !OICArchive::readString(map, QStringLiteral("state"), state)
        || !OICArchive::readStringMap(map, QStringLiteral("additionalParameters"), additional))
        return nullptr;
    return create(configuration, hint, redirect, state, additional);
}
