/*
 * Declares the discovery document type: a validated JSON object behind a shared pointer to const,
 * with one getter per document field. URL getters return QUrl, list-valued fields return the raw
 * QJsonArray, and boolean fields apply a per-field default when the key is absent.
 */
#pragma once

#include "OICError.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <memory>

// A parsed OpenID Connect Discovery document. Immutable; every property is read from the document.
class OICServiceDiscovery {
    // Only this class can create a Token, so outside code must go through the factories.
    struct Token {};

public:
    using Ptr = std::shared_ptr<const OICServiceDiscovery>;

    // Stores the object as is; validation happens in the factories before this runs.
    OICServiceDiscovery(Token, QJsonObject dictionary);

    // Null with *error set when the text is not JSON (-7), not an object (-2) or lacks a required
    // field (-2).
    static Ptr fromJSON(const QString& json, OICError* error = nullptr);
    static Ptr fromJSONData(const QByteArray& data, OICError* error = nullptr);
    // Validates with dictionaryHasRequiredFields and returns null when that check fails.
    static Ptr fromDictionary(const QJsonObject& dictionary, OICError* error = nullptr);

    // Checks the fields the client needs: each present, and the URL-valued ones URLs.
    static bool dictionaryHasRequiredFields(const QJsonObject& dictionary, OICError* error = nullptr);

    // The raw object, for reading fields that have no getter.
    const QJsonObject& discoveryDictionary() const { return m_dictionary; }

    QUrl issuer() const;
    QUrl authorizationEndpoint() const;
    QUrl deviceAuthorizationEndpoint() const;
    QUrl tokenEndpoint() const;
    QUrl userinfoEndpoint() const;
    QUrl jwksURL() const;
    QUrl registrationEndpoint() const;
    QUrl endSessionEndpoint() const;
    QUrl serviceDocumentation() const;
    QUrl OPPolicyURI() const;
    QUrl OPTosURI() const;

    // Empty when the key is absent or is not an array; the elements are not type-checked.
    QJsonArray scopesSupported() const;
    QJsonArray responseTypesSupported() const;
    QJsonArray responseModesSupported() const;
    QJsonArray grantTypesSupported() const;
    QJsonArray acrValuesSupported() const;
    QJsonArray subjectTypesSupported() const;
    QJsonArray IDTokenSigningAlgorithmValuesSupported() const;
    QJsonArray IDTokenEncryptionAlgorithmValuesSupported() const;
    QJsonArray IDTokenEncryptionEncodingValuesSupported() const;
    QJsonArray userinfoSigningAlgorithmValuesSupported() const;
    QJsonArray userinfoEncryptionAlgorithmValuesSupported() const;
    QJsonArray userinfoEncryptionEncodingValuesSupported() const;
    QJsonArray requestObjectSigningAlgorithmValuesSupported() const;
    QJsonArray requestObjectEncryptionAlgorithmValuesSupported() const;
    QJsonArray requestObjectEncryptionEncodingValuesSupported() const;
    QJsonArray tokenEndpointAuthMethodsSupported() const;
    QJsonArray tokenEndpointAuthSigningAlgorithmValuesSupported() const;
    QJsonArray displayValuesSupported() const;
    QJsonArray claimTypesSupported() const;
    QJsonArray claimsSupported() const;
    QJsonArray claimsLocalesSupported() const;
    QJsonArray UILocalesSupported() const;

    // False when absent; a JSON number counts as true when nonzero.
    bool claimsParameterSupported() const;
    bool requestParameterSupported() const;
    // True when the document does not say (OpenID Connect Discovery's default).
    bool requestURIParameterSupported() const;
    bool requireRequestURIRegistration() const;

    QString description() const;

    QCborValue toCbor() const;
    static Ptr fromCbor(const QCborValue& archive);

private:
    // Shared readers behind every getter; flag's second argument is the value used when the key is
    // absent.
    QUrl url(const char* key) const;
    QJsonArray array(const char* key) const;
    bool flag(const char* key, bool absent = false) const;

    QJsonObject m_dictionary;
};
