/*
 * Checks scope tokens against the allowed character set, joins them into one space-separated
 * string, and splits such a string back.
 */
#include "OICScopeUtilities.h"

#include "OICDefines.h"

bool OICScopeUtilities::isValidScope(const QString& scope)
{
    if (scope.isEmpty())
        return false;
    for (const QChar c : scope) {
        const ushort u = c.unicode();
        // Allows 0x21, 0x23-0x5B and 0x5D-0x7E, so a space, a double quote, a backslash or any
        // non-ASCII character fails; "read write" is refused.
        if (!(u == 0x21 || (u >= 0x23 && u <= 0x5B) || (u >= 0x5D && u <= 0x7E)))
            return false;
    }
    return true;
}

QString OICScopeUtilities::scopesWithArray(const QStringList& scopes)
{
    for (const QString& scope : scopes) {
        if (scope.isEmpty()) {
            qCCritical(lcOAuth) << "Found illegal empty scope string.";
            return QString();
        }
        if (!isValidScope(scope)) {
            qCCritical(lcOAuth) << "Found illegal character in scope string.";
            return QString();
        }
    }
    return scopes.join(QLatin1Char(' '));
}

QStringList OICScopeUtilities::scopesArrayWithString(const QString& scopes)
{
    return scopes.split(QLatin1Char(' '));
}
