#include "SoapTrace.h"

#include "Log.h"

#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcSoapBinding, "velmora.soap.binding")

namespace SoapTrace {

QString redactedXml(const QString& xml)
{
    // The text of <Password>, <tns1:Password>, <h:Ticket>, ... up to the next tag.
    static const QRegularExpression secret(
        QStringLiteral("(<(?:[A-Za-z_][\\w.-]*:)?(?:Password|Ticket)(?:\\s[^>]*)?>)([^<]*)"));
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = secret.globalMatch(xml);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(xml).mid(copied, match.capturedEnd(1) - copied);
        if (match.capturedLength(2) > 0)
            result += Log::redact(match.captured(2));
        copied = match.capturedEnd(2);
    }
    result += QStringView(xml).mid(copied);
    return result;
}

QString redactedHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    QString text;
    for (const auto& [name, value] : headers) {
        const QByteArray lower = name.toLower();
        const bool secret = lower == "authorization" || lower == "proxy-authorization" || lower == "cookie"
            || lower == "set-cookie";
        text += QString::fromLatin1(name) + QStringLiteral(": ")
            + (secret ? Log::redact(QString::fromLatin1(value)) : QString::fromLatin1(value)) + QLatin1Char('\n');
    }
    return text;
}

} // namespace SoapTrace
