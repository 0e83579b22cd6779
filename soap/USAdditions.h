#pragma once

// The scalar kinds of SOAP message fields: each writes itself as one XML element and reads itself back
// from one element. One small static class per kind:
//   USString (QString), USNumber (double; qint64 written exactly), USDate (QDateTime), USData (QByteArray),
//   USDecimalNumber (program build only); booleans are the class USBoolean (USBoolean.h).
// Writers: xmlNodeForDoc(doc, value, elementName, elementNSPrefix) returns a new element of `doc`, not
// attached, named "prefix:elementName" when the prefix is non-empty, else the bare name; the caller
// attaches it. Readers: deserializeNode(element) returns the value or std::nullopt ("nil").
// Numbers are written and read independent of the process locale.

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <libxml/tree.h>

#include <optional>

SOAP_RUNTIME_BEGIN_NAMESPACE

class USString {
public:
    // A null or empty value gives an element without content.
    static xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, const QString& value, const QString& elementName,
                                    const QString& elementNSPrefix = QString());
    // The element's text (SoapRuntime::elementText); no text gives std::nullopt. The text is taken
    // as libxml2 decoded it; it is not unescaped a second time.
    static std::optional<QString> deserializeNode(const xmlNode* node);

    // "&" -> "&amp;" first, then "<" -> "&lt;", ">" -> "&gt;" (the identity build also escapes the
    // two quotation marks, after "&" and before "<").
    static QString stringByEscapingXML(const QString& text);
    // "&amp;" -> "&", then "&quot;", "&apos;", "&lt;", "&gt;", each over the whole string in that order.
    static QString stringByUnescapingXML(const QString& text);
    // The escaped string as UTF-8 bytes.
    static QByteArray xmlString(const QString& text);
};

class USNumber {
public:
    // The decimal text of the value: integral values up to 2^63 without fraction or exponent ("12"),
    // others in the shortest form that reads back exactly ("1.5", "1e+300"); NaN and infinities in
    // their XML Schema forms ("NaN", "INF", "-INF").
    static QString stringValue(double value);
    static QString stringValue(qint64 value);
    static xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, double value, const QString& elementName,
                                    const QString& elementNSPrefix = QString());
    static xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, qint64 value, const QString& elementName,
                                    const QString& elementNSPrefix = QString());
    // The element's text as a double; text that is not a number, or no text, gives 0. Only a null
    // node gives std::nullopt.
    static std::optional<double> deserializeNode(const xmlNode* node);
    // A leading decimal number of `text` (after white space), as a double; 0 when there is none.
    static double doubleValue(const QString& text);
    // The same for ASCII text given as bytes.
    static double doubleValue(QByteArrayView text);
};

#ifndef ORVANE_RUNTIME
// A decimal number kept as its normalised decimal text (no binary rounding). Nothing in the system
// declares a decimal field; the kind exists for completeness of the runtime.
class USDecimalNumber {
public:
    USDecimalNumber() = default;
    // The leading decimal number of `text` ([sign] digits [. digits] [exponent]); not a number: NaN.
    static USDecimalNumber decimalNumberWithString(const QString& text);
    // Replaces "," by "." and makes a decimal number of the result.
    static USDecimalNumber deserializeString(const QString& text);

    bool isNaN() const { return m_text.isEmpty(); }
    // The decimal text, or "NaN".
    QString stringValue() const;

    static xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, const USDecimalNumber& value,
                                    const QString& elementName,
                                    const QString& elementNSPrefix = QString());
    // decimalNumberWithString of the element's text; no text gives std::nullopt.
    static std::optional<USDecimalNumber> deserializeNode(const xmlNode* node);

    bool operator==(const USDecimalNumber&) const = default;

private:
    QString m_text;
};
#endif

class USDate {
public:
    // ISO8601Unparsing::ISO8601DateString (UTC, "2024-05-01T08:30:00Z").
    static xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, const QDateTime& value,
                                    const QString& elementName,
                                    const QString& elementNSPrefix = QString());
    // ISO8601Parsing::dateWithString of the element's text (a UTC QDateTime); no text or text that
    // does not parse gives std::nullopt.
    static std::optional<QDateTime> deserializeNode(const xmlNode* node);
};

class USData {
public:
    // MBBase64::base64Encoding, one line.
    static xmlNodePtr xmlNodeForDoc(xmlDocPtr doc, const QByteArray& value,
                                    const QString& elementName,
                                    const QString& elementNSPrefix = QString());
    // Null node or no text: std::nullopt; else MBBase64::dataWithBase64EncodedString (bad Base64
    // gives std::nullopt).
    static std::optional<QByteArray> deserializeNode(const xmlNode* node);
};

SOAP_RUNTIME_END_NAMESPACE
