#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace orvane {

// Forms of requests and replies fit for the log (the binding's logXMLInOut tracing): secrets are
// replaced by their length.
namespace WireTrace {

// A secret as "<redacted, N chars>".
QString redact(const QString& secret);

// `xml` with the text of every "Password" element and of every claim "Value" replaced by redact().
// Bytes that are not an XML document are returned as they are when `rawWhenNotXml` is set, else
// only their length is given.
QString redactedXml(const QByteArray& xml, bool rawWhenNotXml);

// Header fields one per line as "Name: value", with "Cookie", "Set-Cookie" and "Authorization"
// values redacted.
QString redactedHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers);

} // namespace WireTrace
} // namespace orvane
