#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcSoapBinding)

// The request and reply trace of a binding (its logXMLInOut switch), with secrets taken out: the text of
// Password elements (length only) and Ticket elements, and the values of the Authorization and cookie
// headers are replaced by Log::redact() forms. Documents are judged on their parsed tree, so CDATA and
// comments hide nothing; bytes that do not parse are given only by size and the parser's complaint.
namespace SoapTrace {

QString redactedXml(const QByteArray& xml);
QString redactedHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers);

} // namespace SoapTrace
