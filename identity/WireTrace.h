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

// `xml` with the text of every "Password" element and of every claim "Value" replaced by redact(),
// judged on the parsed tree (CDATA and comments hide nothing). Bytes that are not an XML document are
// never shown: only their size and the parser's complaint.
QString redactedXml(const QByteArray& xml);

// Header fields one per line as "Name: value", with "Cookie", "Set-Cookie" and "Authorization"
// values redacted.
QString redactedHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers);

} // namespace WireTrace
} // namespace orvane
