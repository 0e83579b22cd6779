/*
 * Holds the names that the OpenID Connect client's classes share: error domains and the keys of an
 * error's details, protocol values for response types, scopes, grant types and the S256 challenge
 * method, and the parameter names of dynamic client registration. Errors pair one of the domains
 * with a code from the two enums. OICErrorUtilities builds them, and the external user agent flows
 * raise them. The general enum serves the general domain only, while the three OAuth domains share
 * the second enum, so the same number means different things in different domains.
 */
#pragma once

#include <QLoggingCategory>
#include <QString>

// Names shared by every class of the OpenID Connect client: error domains and keys, response types,
// scopes, grant types and the parameters of dynamic client registration.
Q_DECLARE_LOGGING_CATEGORY(lcOAuth)

inline const QString OICGeneralErrorDomain = QStringLiteral("com.velmora.oidc.general");
// This and the next two domains are the only ones that isOAuthErrorDomain accepts, so only they
// can carry a parsed OAuth error response.
inline const QString OICOAuthAuthorizationErrorDomain = QStringLiteral("com.velmora.oidc.oauth_authorization");
inline const QString OICOAuthTokenErrorDomain = QStringLiteral("com.velmora.oidc.oauth_token");
inline const QString OICOAuthRegistrationErrorDomain = QStringLiteral("com.velmora.oidc.oauth_registration");
inline const QString OICResourceServerAuthorizationErrorDomain = QStringLiteral("com.velmora.oidc.resourceserver");
// Its code is the HTTP status itself, not an enum value.
inline const QString OICHTTPErrorDomain = QStringLiteral("com.velmora.oidc.remote-http");
// Key in OICError::userInfo under which the server's OAuth error response is stored as a variant
// map.
inline const QString OICOAuthErrorResponseErrorKey = QStringLiteral("OICOAuthErrorResponseErrorKey");
inline const QString OICOAuthErrorFieldError = QStringLiteral("error");
inline const QString OICOAuthErrorFieldErrorDescription = QStringLiteral("error_description");
inline const QString OICOAuthErrorFieldErrorURI = QStringLiteral("error_uri");
// Logged as a warning when a matching redirect reaches a flow that has already delivered its
// result.
inline const QString OICOAuthExceptionInvalidAuthorizationFlow = QStringLiteral(
    "An OAuth redirect was sent to a OICExternalUserAgentSession after it already completed.");
inline const QString OICOAuthExceptionInvalidTokenRequestNullRedirectURL = QStringLiteral(
    "A OICTokenRequest was created with a grant_type that requires a redirectURL, but a null redirectURL was given");

inline const QString OICResponseTypeCode = QStringLiteral("code");
inline const QString OICResponseTypeIDToken = QStringLiteral("id_token");
inline const QString OICResponseTypeToken = QStringLiteral("token");
inline const QString OICScopeOpenID = QStringLiteral("openid");
inline const QString OICScopeProfile = QStringLiteral("profile");
inline const QString OICScopeEmail = QStringLiteral("email");
inline const QString OICScopeAddress = QStringLiteral("address");
inline const QString OICScopePhone = QStringLiteral("phone");
inline const QString OICGrantTypeAuthorizationCode = QStringLiteral("authorization_code");
inline const QString OICGrantTypeRefreshToken = QStringLiteral("refresh_token");
inline const QString OICGrantTypePassword = QStringLiteral("password");
inline const QString OICGrantTypeClientCredentials = QStringLiteral("client_credentials");
inline const QString OICOAuthorizationRequestCodeChallengeMethodS256 = QStringLiteral("S256");

// Parameter names and the native application type used in dynamic client registration requests and
// responses.
inline const QString OICApplicationTypeNative = QStringLiteral("native");
inline const QString OICApplicationTypeParam = QStringLiteral("application_type");
inline const QString OICRedirectURIsParam = QStringLiteral("redirect_uris");
inline const QString OICResponseTypesParam = QStringLiteral("response_types");
inline const QString OICGrantTypesParam = QStringLiteral("grant_types");
inline const QString OICSubjectTypeParam = QStringLiteral("subject_type");
inline const QString OICTokenEndpointAuthenticationMethodParam = QStringLiteral("token_endpoint_auth_method");
inline const QString OICClientIDParam = QStringLiteral("client_id");
inline const QString OICClientIDIssuedAtParam = QStringLiteral("client_id_issued_at");
inline const QString OICClientSecretParam = QStringLiteral("client_secret");
inline const QString OICClientSecretExpirestAtParam = QStringLiteral("client_secret_expires_at");
inline const QString OICRegistrationAccessTokenParam = QStringLiteral("registration_access_token");
inline const QString OICRegistrationClientURIParam = QStringLiteral("registration_client_uri");

// Codes of the general domain.
enum OICErrorCode {
    OICErrorCodeInvalidDiscoveryDocument = -2,
    OICErrorCodeUserCanceledAuthorizationFlow = -3,
    OICErrorCodeProgramCanceledAuthorizationFlow = -4,
    OICErrorCodeNetworkError = -5,
    OICErrorCodeServerError = -6,
    OICErrorCodeJSONDeserializationError = -7,
    OICErrorCodeTokenResponseConstructionError = -8,
    // Also raised when an agent refuses to present a request or is missing.
    OICErrorCodeSafariOpenError = -9,
    OICErrorCodeBrowserOpenError = -10,
    OICErrorCodeTokenRefreshError = -11,
    OICErrorCodeRegistrationResponseConstructionError = -12,
    OICErrorCodeJSONSerializationError = -13,
    OICErrorCodeIDTokenParsingError = -14,
    OICErrorCodeIDTokenFailedValidationError = -15,
    // Raised before anything is shown when the request URL fails the endpoint check.
    OICErrorCodeInsecureEndpoint = -16,
    // Raised when no state can be generated, for example by OICEndSessionRequest::generate.
    OICErrorCodeRandomSourceFailed = -17,
};

// Codes of the three OAuth domains.
enum OICErrorCodeOAuth {
    OICErrorCodeOAuthInvalidRequest = -2,
    OICErrorCodeOAuthUnauthorizedClient = -3,
    OICErrorCodeOAuthAccessDenied = -4,
    OICErrorCodeOAuthUnsupportedResponseType = -5,
    OICErrorCodeOAuthInvalidScope = -6,
    OICErrorCodeOAuthServerError = -7,
    OICErrorCodeOAuthTemporarilyUnavailable = -8,
    OICErrorCodeOAuthInvalidClient = -9,
    OICErrorCodeOAuthInvalidGrant = -10,
    OICErrorCodeOAuthUnsupportedGrantType = -11,
    // Any "error" string not in the known table maps here.
    OICErrorCodeOAuthOther = -61440,
    OICErrorCodeOAuthAuthorizationClientError = -61439, // the redirect's state does not match the request
};
