#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcSoapBinding)

// The request and reply trace of a binding (its logXMLInOut switch), with secrets taken out: the text of
// Password and Ticket elements and the values of the Authorization and cookie headers are replaced by
// Log::redact() forms.
namespace SoapTrace {

QString redactedXml(const QString& xml);
QString redactedHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers);

} // namespace SoapTrace
