/*
 * Builds the shared error value and formats it for log lines as domain, parenthesised code, then
 * message.
 */
#include "Error.h"

#include <utility>

Error::Error(QString errorDomain, int errorCode, QString errorMessage)
    : domain(std::move(errorDomain))
    , code(errorCode)
    , message(std::move(errorMessage))
{
}

QString Error::toString() const
{
    return QStringLiteral("%1 (%2): %3").arg(domain).arg(code).arg(message);
}
