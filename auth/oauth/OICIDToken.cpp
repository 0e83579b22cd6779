/*
 * Reads an ID token's header and claims without checking its signature. fromIDTokenString splits
 * the text on dots and decodes the first two sections through parseJWTSection and
 * base64urlNoPaddingDecode. It then runs the claims through claimMap, so each known claim is
 * converted and type-checked before it is copied into the token's members. A token that lacks any
 * of the five required claims after that check yields null.
 */
#include "OICIDToken.h"

#include "OICDefines.h"
#include "OICFieldMapping.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QVariant audienceConversion(const QVariant& value)
{
    // A single audience string becomes a one-element list. A list with any non-string item, or a
    // value of any other type, gives an invalid QVariant, which hasType rejects.
    if (value.typeId() == QMetaType::QString)
        return QStringList{value.toString()};
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant& item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return QVariant();
            list.append(item.toString());
        }
        return list;
    }
    return QVariant();
}

const OICFieldMapping::Map& claimMap()
{
    using Type = OICFieldMapping::Type;
    // Keys are claim names, and the mapped fields use the same keys. exp and iat hold seconds
    // since the epoch.
    static const OICFieldMapping::Map map = {
        {QStringLiteral("iss"), {QStringLiteral("issuer"), Type::Url, OICFieldMapping::URLConversion()}},
        {QStringLiteral("sub"), {QStringLiteral("subject"), Type::String, {}}},
        {QStringLiteral("aud"), {QStringLiteral("audience"), Type::StringList, audienceConversion}},
        {QStringLiteral("exp"), {QStringLiteral("expiresAt"), Type::Date, OICFieldMapping::dateEpochConversion()}},
        {QStringLiteral("iat"), {QStringLiteral("issuedAt"), Type::Date, OICFieldMapping::dateEpochConversion()}},
        {QStringLiteral("nonce"), {QStringLiteral("nonce"), Type::String, {}}},
    };
    return map;
}

} // namespace

OICIDToken::OICIDToken(Token)
{
}

OICIDToken::Ptr OICIDToken::fromIDTokenString(const QString& idToken)
{
    const QStringList sections = idToken.split(QLatin1Char('.'));
    // Only the first two sections are read, so a text with two sections and no signature is
    // accepted.
    if (sections.size() < 2)
        return nullptr;
    const std::optional<QJsonObject> header = parseJWTSection(sections.at(0));
    const std::optional<QJsonObject> claims = parseJWTSection(sections.at(1));
    if (!header || !claims)
        return nullptr;

    QVariantMap fields;
    // A claim that fails conversion stays out of `fields`, so a required claim that is present but
    // malformed fails like a missing one; for example, iss given as a number. The remainder is
    // discarded.
    std::ignore = OICFieldMapping::remainingParametersWithMap(claimMap(), claims->toVariantMap(), fields);
    static const char* const required[] = {"iss", "sub", "aud", "exp", "iat"};
    for (const char* key : required)
        if (!fields.contains(QLatin1String(key)))
            return nullptr;

    auto token = std::make_shared<OICIDToken>(Token());
    token->m_header = *header;
    token->m_claims = *claims;
    token->m_issuer = fields.value(QStringLiteral("iss")).toUrl();
    token->m_subject = fields.value(QStringLiteral("sub")).toString();
    token->m_audience = fields.value(QStringLiteral("aud")).toStringList();
    token->m_expiresAt = fields.value(QStringLiteral("exp")).toDateTime();
    token->m_issuedAt = fields.value(QStringLiteral("iat")).toDateTime();
    // nonce is optional; without it the member is a null string.
    token->m_nonce = fields.value(QStringLiteral("nonce")).toString();
    return token;
}

std::optional<QJsonObject> OICIDToken::parseJWTSection(const QString& section)
{
    const std::optional<QByteArray> decoded = base64urlNoPaddingDecode(section);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError) {
        // The section is token material: its length only.
        qCWarning(lcOAuth).noquote() << QStringLiteral("Error %1 parsing token payload %2")
                                            .arg(error.errorString(),
                                                 QStringLiteral("(%1 characters)").arg(section.size()));
        return std::nullopt;
    }
    // Valid JSON that is an array or a scalar is refused as well.
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QByteArray> OICIDToken::base64urlNoPaddingDecode(const QString& text)
{
    // toLatin1 turns characters outside Latin-1 into '?', which is not base64, so the strict
    // decode fails.
    QByteArray data = text.toLatin1();
    data.replace('-', '+').replace('_', '/');
    // Padding is restored to a multiple of four; for example, a 6-character section gets two '='.
    while (data.size() % 4 != 0)
        data.append('=');
    const auto result = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}
