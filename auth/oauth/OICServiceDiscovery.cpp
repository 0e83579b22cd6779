/*
 * Parses and validates an OpenID Connect Discovery document and exposes its values through typed
 * getters. Text goes through fromJSON or fromJSONData, then fromDictionary, which stores the
 * object only when dictionaryHasRequiredFields accepts it. fromCbor re-enters at fromDictionary,
 * so a restored document is checked again. Getters read the stored JSON object on each call
 * through three helpers, url, array and flag. The error out-parameter is optional everywhere and
 * is written only on failure.
 */
#include "OICServiceDiscovery.h"

#include "OICArchive.h"
#include "OICDefines.h"
#include "OICErrorUtilities.h"
#include "OICURLChecks.h"

#include <QJsonDocument>

namespace {
const QString className = QStringLiteral("OICServiceDiscovery");
}

OICServiceDiscovery::OICServiceDiscovery(Token, QJsonObject dictionary)
    : m_dictionary(std::move(dictionary))
{
}

OICServiceDiscovery::Ptr OICServiceDiscovery::fromJSON(const QString& json, OICError* error)
{
    // The text is encoded as UTF-8 before parsing, so both entry points share one parser.
    return fromJSONData(json.toUtf8(), error);
}

OICServiceDiscovery::Ptr OICServiceDiscovery::fromJSONData(const QByteArray& data, OICError* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // A syntax error maps to the JSON deserialization code, passing along the converted parser
    // error and the parser's own message.
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = OICErrorUtilities::errorWithCode(OICErrorCodeJSONDeserializationError,
                                                      OICErrorUtilities::JSONParserError(parseError),
                                                      parseError.errorString());
        return nullptr;
    }
    // Valid JSON that is an array or a scalar is refused with the invalid-document code.
    if (!document.isObject()) {
        if (error)
            *error = OICErrorUtilities::errorWithCode(OICErrorCodeInvalidDiscoveryDocument, {},
                                                      QStringLiteral("Discovery document isn't a dictionary"));
        return nullptr;
    }
    return fromDictionary(document.object(), error);
}

OICServiceDiscovery::Ptr OICServiceDiscovery::fromDictionary(const QJsonObject& dictionary, OICError* error)
{
    if (!dictionaryHasRequiredFields(dictionary, error))
        return nullptr;
    // The whole object is kept, including fields that no getter reads.
    return std::make_shared<const OICServiceDiscovery>(Token(), dictionary);
}

bool OICServiceDiscovery::dictionaryHasRequiredFields(const QJsonObject& dictionary, OICError* error)
{
    static const char* const required[] = {"issuer", "authorization_endpoint", "token_endpoint", "jwks_uri",
                                           "response_types_supported", "subject_types_supported",
                                           "id_token_signing_alg_values_supported"};
    // A key that is missing or set to JSON null fails, while an empty string or an empty array
    // still passes this loop. The first missing key in list order is the one reported.
    for (const char* key : required) {
        const QJsonValue value = dictionary.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            if (error)
                *error = OICErrorUtilities::errorWithCode(OICErrorCodeInvalidDiscoveryDocument, {},
                                                          QStringLiteral("Missing field: %1").arg(QLatin1String(key)));
            return false;
        }
    }
    // The browser is sent to the authorization endpoint, so it must be a URL as much as the others.
    static const char* const urls[] = {"issuer", "authorization_endpoint", "token_endpoint", "jwks_uri"};
    for (const char* key : urls) {
        // Runs only after every required field is present, so a missing issuer reports Missing
        // field rather than Invalid URL. A non-string value reads as an empty string here.
        if (OICURLChecks::urlFromString(dictionary.value(QLatin1String(key)).toString()).isEmpty()) {
            if (error)
                *error = OICErrorUtilities::errorWithCode(OICErrorCodeInvalidDiscoveryDocument, {},
                                                          QStringLiteral("Invalid URL: %1").arg(QLatin1String(key)));
            return false;
        }
    }
    return true;
}

QUrl OICServiceDiscovery::url(const char* key) const
{
    // Uses the same conversion as the required-field check, so a getter and the check agree on a
    // value. An absent or non-string key reaches urlFromString as an empty string.
    return OICURLChecks::urlFromString(m_dictionary.value(QLatin1String(key)).toString());
}

QJsonArray OICServiceDiscovery::array(const char* key) const
{
    // An absent key, or a value that is not an array, gives an empty array.
    return m_dictionary.value(QLatin1String(key)).toArray();
}

// Only an absent key takes the default. A value of 1 or any other nonzero number gives true and 0
// gives false. An explicit null, or a string such as "true", gives false, even for
// requestURIParameterSupported, whose default is true.
bool OICServiceDiscovery::flag(const char* key, bool absent) const
{
    const QJsonValue value = m_dictionary.value(QLatin1String(key));
    if (value.isUndefined())
        return absent;
    if (value.isDouble())
        return value.toDouble() != 0;
    return value.toBool();
}

QUrl OICServiceDiscovery::issuer() const { return url("issuer"); }
QUrl OICServiceDiscovery::authorizationEndpoint() const { return url("authorization_endpoint"); }
QUrl OICServiceDiscovery::deviceAuthorizationEndpoint() const { return url("device_authorization_endpoint"); }
QUrl OICServiceDiscovery::tokenEndpoint() const { return url("token_endpoint"); }
QUrl OICServiceDiscovery::userinfoEndpoint() const { return url("userinfo_endpoint"); }
QUrl OICServiceDiscovery::jwksURL() const { return url("jwks_uri"); }
QUrl OICServiceDiscovery::registrationEndpoint() const { return url("registration_endpoint"); }
QUrl OICServiceDiscovery::endSessionEndpoint() const { return url("end_session_endpoint"); }
QUrl OICServiceDiscovery::serviceDocumentation() const { return url("service_documentation"); }
QUrl OICServiceDiscovery::OPPolicyURI() const { return url("op_policy_uri"); }
QUrl OICServiceDiscovery::OPTosURI() const { return url("op_tos_uri"); }

QJsonArray OICServiceDiscovery::scopesSupported() const { return array("scopes_supported"); }
QJsonArray OICServiceDiscovery::responseTypesSupported() const { return array("response_types_supported"); }
QJsonArray OICServiceDiscovery::responseModesSupported() const { return array("response_modes_supported"); }
QJsonArray OICServiceDiscovery::grantTypesSupported() const { return array("grant_types_supported"); }
QJsonArray OICServiceDiscovery::acrValuesSupported() const { return array("acr_values_supported"); }
QJsonArray OICServiceDiscovery::subjectTypesSupported() const { return array("subject_types_supported"); }
QJsonArray OICServiceDiscovery::IDTokenSigningAlgorithmValuesSupported() const
{
    return array("id_token_signing_alg_values_supported");
}
QJsonArray OICServiceDiscovery::IDTokenEncryptionAlgorithmValuesSupported() const
{
    return array("id_token_encryption_alg_values_supported");
}
QJsonArray OICServiceDiscovery::IDTokenEncryptionEncodingValuesSupported() const
{
    return array("id_token_encryption_enc_values_supported");
}
QJsonArray OICServiceDiscovery::userinfoSigningAlgorithmValuesSupported() const
{
    return array("userinfo_signing_alg_values_supported");
}
QJsonArray OICServiceDiscovery::userinfoEncryptionAlgorithmValuesSupported() const
{
    return array("userinfo_encryption_alg_values_supported");
}
QJsonArray OICServiceDiscovery::userinfoEncryptionEncodingValuesSupported() const
{
    return array("userinfo_encryption_enc_values_supported");
}
QJsonArray OICServiceDiscovery::requestObjectSigningAlgorithmValuesSupported() const
{
    return array("request_object_signing_alg_values_supported");
}
QJsonArray OICServiceDiscovery::requestObjectEncryptionAlgorithmValuesSupported() const
{
    return array("request_object_encryption_alg_values_supported");
}
QJsonArray OICServiceDiscovery::requestObjectEncryptionEncodingValuesSupported() const
{
    return array("request_object_encryption_enc_values_supported");
}
QJsonArray OICServiceDiscovery::tokenEndpointAuthMethodsSupported() const
{
    return array("token_endpoint_auth_methods_supported");
}
QJsonArray OICServiceDiscovery::tokenEndpointAuthSigningAlgorithmValuesSupported() const
{
    return array("token_endpoint_auth_signing_alg_values_supported");
}
QJsonArray OICServiceDiscovery::displayValuesSupported() const { return array("display_values_supported"); }
QJsonArray OICServiceDiscovery::claimTypesSupported() const { return array("claim_types_supported"); }
QJsonArray OICServiceDiscovery::claimsSupported() const { return array("claims_supported"); }
QJsonArray OICServiceDiscovery::claimsLocalesSupported() const { return array("claims_locales_supported"); }
QJsonArray OICServiceDiscovery::UILocalesSupported() const { return array("ui_locales_supported"); }

bool OICServiceDiscovery::claimsParameterSupported() const { return flag("claims_parameter_supported"); }
bool OICServiceDiscovery::requestParameterSupported() const { return flag("request_parameter_supported"); }
bool OICServiceDiscovery::requestURIParameterSupported() const
{
    // The only flag that passes true as its absent default.
    return flag("request_uri_parameter_supported", true);
}
bool OICServiceDiscovery::requireRequestURIRegistration() const
{
    return flag("require_request_uri_registration");
}

QString OICServiceDiscovery::description() const
{
    // Prints the stored object as compact JSON, with no value masked.
    return QStringLiteral("<OICServiceDiscovery: %1>")
        .arg(QString::fromUtf8(QJsonDocument(m_dictionary).toJson(QJsonDocument::Compact)));
}

QCborValue OICServiceDiscovery::toCbor() const
{
    QCborMap map = OICArchive::begin(className);
    // The object is stored through a QVariantMap, so the archive holds the JSON values in their
    // variant form.
    OICArchive::writeJsonMap(map, QStringLiteral("discoveryDictionary"), m_dictionary.toVariantMap());
    return map;
}

OICServiceDiscovery::Ptr OICServiceDiscovery::fromCbor(const QCborValue& archive)
{
    if (!OICArchive::isClass(archive, className))
        return nullptr;
    QVariantMap dictionary;
    // A wrong class tag or an unreadable map gives null. The rebuilt object then goes through
    // fromDictionary, so a stored document missing a required field is refused, with no error
    // reported.
    if (!OICArchive::readJsonMap(archive.toMap(), QStringLiteral("discoveryDictionary"), dictionary))
        return nullptr;
    return fromDictionary(QJsonObject::fromVariantMap(dictionary));
}
