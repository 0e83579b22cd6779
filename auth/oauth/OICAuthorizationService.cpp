/*
 * Carries out the network and browser steps of an OpenID Connect client. Discovery fetches the
 * well-known document, following redirects, and rejects a configuration if any endpoint it names
 * fails the URL check. Token and registration requests refuse redirects and turn the status, any
 * OAuth error body and the JSON into either a result or an error. A token answer that carries an
 * ID token passes checkIDToken before it is reported as a success. Failures found before any
 * request is sent go through post, so the callback still runs later on the main queue and never
 * inside the caller's own call.
 */
#include "OICAuthorizationService.h"

#include "Log.h"
#include "MainQueue.h"
#include "OICAuthorizationSession.h"
#include "OICClock.h"
#include "OICDefines.h"
#include "OICEndSessionImplementation.h"
#include "OICErrorUtilities.h"
#include "OICExternalUserAgentMac.h"
#include "OICHTTPFetch.h"
#include "OICIDToken.h"
#include "OICURLChecks.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// In seconds. The ID token's issue time may lie up to 600 s before or after the local clock; for
// example, an issue time 601 s in the past fails.
constexpr qint64 kIssuedAtTolerance = 600;

// The arguments are captured by value, so they outlive the caller's frame; the callback runs later
// on the main queue.
template <typename Callback, typename... Args>
void post(Callback callback, Args... args)
{
    MainQueue::post([callback = std::move(callback), args...] { callback(args...); });
}

// An address as error messages and log lines name it: without its user part.
QString urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo);
}

// Issuers compare equal when they differ only by one trailing "/".
bool sameIssuer(const QUrl& a, const QUrl& b)
{
    // Only one trailing slash is dropped. Paths "/tenant/" and "/tenant" compare equal, but
    // "/tenant//" and "/tenant" do not.
    auto normalized = [](const QUrl& url) {
        QString text = url.toString(QUrl::FullyEncoded);
        if (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    };
    return normalized(a) == normalized(b);
}

} // namespace

// The issuer's path is given a trailing slash first, so "/tenant" becomes
// "/tenant/.well-known/openid-configuration" and an empty path becomes
// "/.well-known/openid-configuration". Only the path changes; any query or fragment of the issuer
// is kept. The path is read fully encoded and set in strict mode, so its existing escapes are kept
// rather than encoded again.
QUrl OICAuthorizationService::discoveryURLForIssuer(const QUrl& issuerURL)
{
    QUrl url = issuerURL;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral(".well-known/openid-configuration"), QUrl::StrictMode);
    return url;
}

void OICAuthorizationService::discoverServiceConfigurationForIssuer(const QUrl& issuerURL, DiscoveryCallback completion)
{
    const QUrl discoveryURL = discoveryURLForIssuer(issuerURL);
    discoverServiceConfigurationForDiscoveryURL(
        discoveryURL, [issuerURL, completion = std::move(completion)](OICServiceConfiguration::Ptr configuration,
                                                                      const OICError& error) {
            // A differing issuer only logs a warning. The configuration is still passed on, and
            // checkIDToken later compares tokens against the document's issuer.
            if (configuration && !sameIssuer(configuration->issuer(), issuerURL))
                qCWarning(lcOAuth).noquote()
                    << QStringLiteral("The discovery document names the issuer %1, not %2; ID tokens are checked "
                                      "against the document's.")
                           .arg(urlText(configuration->issuer()), urlText(issuerURL));
            completion(configuration, error);
        });
}

void OICAuthorizationService::discoverServiceConfigurationForDiscoveryURL(const QUrl& discoveryURL,
                                                                          DiscoveryCallback completion)
{
    // The URL is checked before any traffic; a refusal is posted so that the completion still runs
    // asynchronously.
    if (!OICURLChecks::isAllowedEndpoint(discoveryURL)) {
        post(std::move(completion), OICServiceConfiguration::Ptr(), OICURLChecks::insecureEndpointError(discoveryURL));
        return;
    }
    OICHTTPRequest request;
    request.url = discoveryURL;
    request.method = QByteArrayLiteral("GET");
    // Discovery follows redirects, unlike the token and registration requests, which refuse them.
    OICHTTPFetch::send(request, OICHTTPFetch::Redirects::Follow,
                       [discoveryURL, completion = std::move(completion)](const OICHTTPFetch::Result& result) {
        const QString url = urlText(discoveryURL);
        // A refusal from the fetch is passed on as the error itself, without a wrapping network
        // error.
        if (result.refusal) {
            completion(nullptr, result.refusal);
            return;
        }
        if (result.transportError) {
            completion(nullptr, OICErrorUtilities::errorWithCode(
                                    OICErrorCodeNetworkError, result.transportError,
                                    QStringLiteral("Connection error fetching discovery document '%1': %2.")
                                        .arg(url, result.transportError.description)));
            return;
        }
        // Only exactly 200 is accepted; any other status, including 201 or 204, is reported as a
        // network error.
        if (result.status != 200) {
            completion(nullptr, OICErrorUtilities::errorWithCode(
                                    OICErrorCodeNetworkError,
                                    OICErrorUtilities::HTTPErrorWithHTTPResponse(result.status, result.body),
                                    QStringLiteral("Non-200 HTTP response (%1) fetching discovery document '%2'.")
                                        .arg(result.status)
                                        .arg(url)));
            return;
        }
        OICError parseError;
        OICServiceDiscovery::Ptr discovery = OICServiceDiscovery::fromJSONData(result.body, &parseError);
        if (!discovery) {
            completion(nullptr, OICErrorUtilities::errorWithCode(
                                    OICErrorCodeNetworkError, parseError,
                                    QStringLiteral("JSON error parsing document at '%1': %2")
                                        .arg(url, parseError.description)));
            return;
        }
        // Every endpoint the client may send a code, a token or the user to must be safe.
        for (const QUrl& endpoint : {discovery->authorizationEndpoint(), discovery->tokenEndpoint(),
                                     discovery->registrationEndpoint(), discovery->endSessionEndpoint()}) {
            if (!endpoint.isEmpty() && !OICURLChecks::isAllowedEndpoint(endpoint)) {
                completion(nullptr, OICURLChecks::insecureEndpointError(endpoint));
                return;
            }
        }
        completion(OICServiceConfiguration::fromDiscoveryDocument(discovery), OICError());
    });
}

void OICAuthorizationService::performTokenRequest(OICTokenRequest::Ptr request, TokenCallback callback)
{
    // Without an original authorization response, checkIDToken skips the nonce comparison.
    performTokenRequest(std::move(request), nullptr, std::move(callback));
}

void OICAuthorizationService::performTokenRequest(OICTokenRequest::Ptr request,
                                                  OICAuthorizationResponse::Ptr originalAuthorizationResponse,
                                                  TokenCallback callback)
{
    // A null request is reported through the callback with a construction error instead of being
    // dereferenced below.
    if (!request) {
        qCCritical(lcOAuth) << "performTokenRequest needs a request.";
        post(std::move(callback), OICTokenResponse::Ptr(),
             OICErrorUtilities::errorWithCode(OICErrorCodeTokenResponseConstructionError, {},
                                              QStringLiteral("Token response invalid.")));
        return;
    }
    const QUrl url = request->tokenRequestURL();
    if (!OICURLChecks::isAllowedEndpoint(url)) {
        post(std::move(callback), OICTokenResponse::Ptr(), OICURLChecks::insecureEndpointError(url));
        return;
    }
    VLOG(lcOAuth).noquote() << "Token request:" << request->description();
    // Redirects are refused, so the request goes only to the URL that was checked above.
    OICHTTPFetch::send(
        request->URLRequest(), OICHTTPFetch::Redirects::Refuse,
        [request, originalAuthorizationResponse, callback = std::move(callback)](const OICHTTPFetch::Result& result) {
            const QString url = urlText(request->tokenRequestURL());
            if (result.transportError) {
                callback(nullptr, OICErrorUtilities::errorWithCode(
                                      OICErrorCodeNetworkError, result.transportError,
                                      QStringLiteral("Connection error making token request to '%1': %2.")
                                          .arg(url, result.transportError.description)));
                return;
            }
            if (result.status != 200) {
                const OICError httpError = OICErrorUtilities::HTTPErrorWithHTTPResponse(result.status, result.body);
                const QJsonDocument document = QJsonDocument::fromJson(result.body);
                // Only a 4xx answer whose body is a JSON object with an "error" field becomes an
                // OAuth error in the token domain. For example, 400 with an "error" of
                // "invalid_grant" gives an OAuth error, while 503, or 400 with an HTML body, gives
                // a server error. Both keep the HTTP error as the underlying error.
                if (result.status >= 400 && result.status < 500 && document.isObject()
                    && document.object().contains(OICOAuthErrorFieldError)) {
                    callback(nullptr, OICErrorUtilities::OAuthErrorWithDomain(OICOAuthTokenErrorDomain,
                                                                              document.object(), httpError));
                    return;
                }
                callback(nullptr, OICErrorUtilities::errorWithCode(
                                      OICErrorCodeServerError, httpError,
                                      QStringLiteral("Non-200 HTTP response (%1) making token request to '%2'.")
                                          .arg(result.status)
                                          .arg(url)));
                return;
            }
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(result.body, &parseError);
            // Syntax is checked before shape: a body that is valid JSON but not an object passes
            // here and fails as an invalid response below.
            if (parseError.error != QJsonParseError::NoError) {
                callback(nullptr, OICErrorUtilities::errorWithCode(
                                      OICErrorCodeJSONDeserializationError,
                                      OICErrorUtilities::JSONParserError(parseError),
                                      QStringLiteral("JSON error parsing token response: %1")
                                          .arg(parseError.errorString())));
                return;
            }
            const OICError invalid = OICErrorUtilities::errorWithCode(OICErrorCodeTokenResponseConstructionError, {},
                                                                      QStringLiteral("Token response invalid."));
            if (!document.isObject()) {
                callback(nullptr, invalid);
                return;
            }
            OICTokenResponse::Ptr response = OICTokenResponse::create(request, document.object().toVariantMap());
            if (!response) {
                callback(nullptr, invalid);
                return;
            }
            // Answers without an ID token skip every check below.
            if (!response->idToken().isEmpty()) {
                OICError idTokenError = checkIDToken(*response, originalAuthorizationResponse.get());
                if (idTokenError) {
                    // The answer rides along, so that a rotated refresh token is not lost.
                    idTokenError.userInfo.insert(OICTokenResponseErrorKey, QVariant::fromValue(response));
                    callback(nullptr, idTokenError);
                    return;
                }
            }
            callback(response, OICError());
        });
}

// The checks run in order and the first failure is returned: parsing, issuer, audience, authorized
// party, expiry, issue time, then nonce.
OICError OICAuthorizationService::checkIDToken(const OICTokenResponse& response, const OICAuthorizationResponse* original)
{
    auto failed = [](int code, const QString& text) { return OICErrorUtilities::errorWithCode(code, {}, text); };
    const OICIDToken::Ptr idToken = OICIDToken::fromIDTokenString(response.idToken());
    if (!idToken)
        return failed(OICErrorCodeIDTokenParsingError, QStringLiteral("ID Token parsing failed"));

    const OICTokenRequest& request = *response.request();
    const QUrl& issuer = request.configuration()->issuer();
    // An empty configured issuer skips this check. Otherwise the comparison is exact, without the
    // trailing-slash leniency of sameIssuer.
    if (!issuer.isEmpty() && idToken->issuer() != issuer)
        return failed(OICErrorCodeIDTokenFailedValidationError, QStringLiteral("Issuer mismatch"));

    // OpenID Connect Core 3.1.3.7: the client must be among the audiences, and an authorized party,
    // when named, must be the client itself.
    if (!idToken->audience().contains(request.clientID()))
        return failed(OICErrorCodeIDTokenFailedValidationError, QStringLiteral("Audience mismatch"));
    // An absent "azp" is undefined and passes. A non-string "azp" turns into an empty string,
    // which does not match a non-empty client ID.
    const QJsonValue azp = idToken->claims().value(QStringLiteral("azp"));
    if (!azp.isUndefined() && azp.toString() != request.clientID())
        return failed(OICErrorCodeIDTokenFailedValidationError, QStringLiteral("Authorized party mismatch"));

    const QDateTime now = OICClock::now();
    // A negative number of seconds means the expiry is already past; a token expiring at exactly
    // this second still passes.
    if (now.secsTo(idToken->expiresAt()) < 0)
        return failed(OICErrorCodeIDTokenFailedValidationError, QStringLiteral("ID Token expired"));
    // qAbs makes the tolerance apply in both directions, so an issue time too far in the future
    // fails as well as one too far in the past.
    if (qAbs(now.secsTo(idToken->issuedAt())) > kIssuedAtTolerance)
        return failed(OICErrorCodeIDTokenFailedValidationError,
                      QStringLiteral("Issued at time is more than %1 seconds before or after the current time")
                          .arg(kIssuedAtTolerance));

    // The nonce is compared only for the code grant, with an original request whose nonce is
    // non-null. An empty but non-null nonce is still compared, and refresh grants never reach the
    // comparison.
    if (request.grantType() == OICGrantTypeAuthorizationCode && original && original->request()
        && !original->request()->nonce().isNull() && idToken->nonce() != original->request()->nonce())
        return failed(OICErrorCodeIDTokenFailedValidationError, QStringLiteral("Nonce mismatch"));
    return OICError();
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthorizationService::presentAuthorizationRequest(
    OICAuthorizationRequest::Ptr request, std::shared_ptr<OICExternalUserAgent> externalUserAgent,
    AuthorizationCallback callback)
{
    // The session runs the flow and is returned to the caller, who must keep it until the callback
    // has run.
    auto session = std::make_shared<OICAuthorizationSession>(std::move(request));
    session->presentAuthorizationWithExternalUserAgent(std::move(externalUserAgent), std::move(callback));
    return session;
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthorizationService::presentAuthorizationRequest(
    OICAuthorizationRequest::Ptr request, AuthorizationCallback callback)
{
    // The default user agent, with no window; the window overloads below differ only in what they
    // pass to its constructor.
    return presentAuthorizationRequest(std::move(request), std::make_shared<OICExternalUserAgentMac>(),
                                       std::move(callback));
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthorizationService::presentAuthorizationRequest(
    OICAuthorizationRequest::Ptr request, QObject* presentingWindow, AuthorizationCallback callback)
{
    return presentAuthorizationRequest(std::move(request), std::make_shared<OICExternalUserAgentMac>(presentingWindow),
                                       std::move(callback));
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthorizationService::presentAuthorizationRequest(
    OICAuthorizationRequest::Ptr request, QObject* presentingWindow, bool prefersEphemeralSession,
    AuthorizationCallback callback)
{
    return presentAuthorizationRequest(
        std::move(request), std::make_shared<OICExternalUserAgentMac>(presentingWindow, prefersEphemeralSession),
        std::move(callback));
}

std::shared_ptr<OICExternalUserAgentSession> OICAuthorizationService::presentEndSessionRequest(
    OICEndSessionRequest::Ptr request, std::shared_ptr<OICExternalUserAgent> externalUserAgent,
    EndSessionCallback callback)
{
    auto session = std::make_shared<OICEndSessionImplementation>(std::move(request));
    session->presentWithExternalUserAgent(std::move(externalUserAgent), std::move(callback));
    return session;
}

void OICAuthorizationService::performRegistrationRequest(OICRegistrationRequest::Ptr request,
                                                         RegistrationCallback completion)
{
    // Both a null request and a request that cannot be serialized give the same JSON serialization
    // error.
    const std::optional<OICHTTPRequest> httpRequest = request ? request->URLRequest() : std::nullopt;
    if (!httpRequest) {
        post(std::move(completion), OICRegistrationResponse::Ptr(),
             OICErrorUtilities::errorWithCode(OICErrorCodeJSONSerializationError, {},
                                              QStringLiteral("The registration request could not be serialized as JSON.")));
        return;
    }
    if (!OICURLChecks::isAllowedEndpoint(httpRequest->url)) {
        post(std::move(completion), OICRegistrationResponse::Ptr(),
             OICURLChecks::insecureEndpointError(httpRequest->url));
        return;
    }
    OICHTTPFetch::send(*httpRequest, OICHTTPFetch::Redirects::Refuse,
                       [request, completion = std::move(completion)](const OICHTTPFetch::Result& result) {
        // Messages name the configuration's registration endpoint, not the URL of the HTTP
        // request.
        const QString url = urlText(request->configuration()->registrationEndpoint());
        if (result.transportError) {
            completion(nullptr, OICErrorUtilities::errorWithCode(
                                    OICErrorCodeNetworkError, result.transportError,
                                    QStringLiteral("Connection error making registration request to '%1': %2.")
                                        .arg(url, result.transportError.description)));
            return;
        }
        // Both 200 and 201 count as success. Unlike the token path, only status 400 with an
        // "error" field becomes an OAuth error; 401 or 403 become server errors.
        if (result.status != 200 && result.status != 201) {
            const OICError httpError = OICErrorUtilities::HTTPErrorWithHTTPResponse(result.status, result.body);
            const QJsonDocument document = QJsonDocument::fromJson(result.body);
            if (result.status == 400 && document.isObject() && document.object().contains(OICOAuthErrorFieldError)) {
                completion(nullptr, OICErrorUtilities::OAuthErrorWithDomain(OICOAuthRegistrationErrorDomain,
                                                                            document.object(), httpError));
                return;
            }
            completion(nullptr, OICErrorUtilities::errorWithCode(
                                    OICErrorCodeServerError, httpError,
                                    QStringLiteral("Non-200/201 HTTP response (%1) making registration request to '%2'.")
                                        .arg(result.status)
                                        .arg(url)));
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(result.body, &parseError);
        // A failed parse leaves a null document. A non-null document here was valid JSON that is
        // not an object (for example "[]"), so its parser description, which would name no error,
        // is replaced.
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            OICError parserError = OICErrorUtilities::JSONParserError(parseError);
            if (!document.isNull())
                parserError.description = QStringLiteral("The response is not a JSON object.");
            completion(nullptr, OICErrorUtilities::errorWithCode(
                                    OICErrorCodeJSONDeserializationError, parserError,
                                    QStringLiteral("JSON error parsing registration response: %1")
                                        .arg(parserError.description)));
            return;
        }
        OICRegistrationResponse::Ptr response =
            OICRegistrationResponse::create(request, document.object().toVariantMap());
        // create may still refuse an object, for example one without the fields it needs; that is
        // reported as a construction error, not as a JSON error.
        if (!response) {
            completion(nullptr, OICErrorUtilities::errorWithCode(OICErrorCodeRegistrationResponseConstructionError, {},
                                                                 QStringLiteral("Registration response invalid.")));
            return;
        }
        completion(response, OICError());
    });
}
