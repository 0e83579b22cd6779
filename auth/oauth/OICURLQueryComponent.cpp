/*
 * Holds query or form parameters as a sorted map from each name to the list of its values. The map
 * is filled by parsing a URL or by addParameter, and is written back as an encoded query, a
 * dictionary or a redacted description.
 */
#include "OICURLQueryComponent.h"

#include "OICTokenUtilities.h"

namespace {

QString encodeQueryPart(const QString& text)
{
    // Beyond these characters, toPercentEncoding keeps only letters, digits and "-._~". So "&",
    // "=", "+" and spaces are encoded, and a value cannot break the pairs apart.
    static const QByteArray allowed = QByteArrayLiteral("-._~!$'()*,;:@/?");
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(allowed));
}

QString decodeQueryPart(const QString& text)
{
    return QUrl::fromPercentEncoding(text.toLatin1());
}

} // namespace

OICURLQueryComponent::OICURLQueryComponent(const QUrl& url)
{
    QString query = url.query(QUrl::FullyEncoded);
    // Plus is turned into an encoded space before decoding, because fromPercentEncoding would keep
    // it as it is. A literal plus arrives as %2B and survives.
    query.replace(QLatin1Char('+'), QStringLiteral("%20"));
    const QStringList items = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Example: "a=1&a=2&b" gives a with ["1", "2"] and b with one null value; empty items from
        // "&&" were already dropped by the split.
        if (equals < 0)
            addParameter(decodeQueryPart(item), QString());
        else
            addParameter(decodeQueryPart(item.left(equals)), decodeQueryPart(item.mid(equals + 1)));
    }
}

void OICURLQueryComponent::addParameter(const QString& name, const QString& value)
{
    m_parameters[name].append(value);
}

void OICURLQueryComponent::addParameters(const QMap<QString, QString>& parameters)
{
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        addParameter(it.key(), it.value());
}

QStringList OICURLQueryComponent::parameters() const
{
    return m_parameters.keys();
}

QStringList OICURLQueryComponent::valuesForParameter(const QString& name) const
{
    return m_parameters.value(name);
}

QVariantMap OICURLQueryComponent::dictionaryValue() const
{
    QVariantMap result;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        // Each stored name has at least one value, because addParameter always appends, so the
        // choice here is one value versus several.
        if (it.value().size() == 1)
            result.insert(it.key(), it.value().first());
        else
            result.insert(it.key(), it.value());
    }
    return result;
}

QString OICURLQueryComponent::URLEncodedParameters() const
{
    QStringList pairs;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        for (const QString& value : it.value()) {
            // A null value writes the bare name and an empty one writes "name=", which keeps the
            // difference the parser reads back.
            if (value.isNull())
                pairs.append(encodeQueryPart(it.key()));
            else
                pairs.append(encodeQueryPart(it.key()) + QLatin1Char('=') + encodeQueryPart(value));
        }
    }
    return pairs.join(QLatin1Char('&'));
}

QUrl OICURLQueryComponent::URLByReplacingQueryInURL(const QUrl& url) const
{
    QUrl result = url;
    result.setQuery(URLEncodedParameters(), QUrl::StrictMode);
    return result;
}

QString OICURLQueryComponent::description(const QStringList& redact) const
{
    QStringList pairs;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        for (const QString& value : it.value()) {
            const QString shown = redact.contains(it.key()) ? OICTokenUtilities::redact(value) : value;
            pairs.append(it.key() + QLatin1Char('=') + shown);
        }
    }
    return pairs.join(QLatin1Char('&'));
}
