#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// The parameters of a URL query or a form body. A name can carry several values, kept in the order
// they were added; a value may be null (an item without "=").
class OICURLQueryComponent {
public:
    OICURLQueryComponent() = default;
    // Parses the URL's query: "+" means a space, names and values are percent-decoded.
    explicit OICURLQueryComponent(const QUrl& url);

    void addParameter(const QString& name, const QString& value);
    void addParameters(const QMap<QString, QString>& parameters);

    QStringList parameters() const;
    QStringList valuesForParameter(const QString& name) const;
    // Name -> the single value (a QString), or the list of values (a QStringList) where it has several.
    QVariantMap dictionaryValue() const;

    // The encoded query: names and values percent-encoded as UTF-8 except unreserved characters and
    // "!$'()*,;:@/?", so "+" goes as "%2B". Names in sorted order.
    QString URLEncodedParameters() const;
    QUrl URLByReplacingQueryInURL(const QUrl& url) const;

    // Names with values, for description(); `redact` lists names whose values are secrets.
    QString description(const QStringList& redact = {}) const;

private:
    QMap<QString, QStringList> m_parameters;
};
