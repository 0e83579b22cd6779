/*
 * Converts client errors into platform errors and log text, and defines the lcOAuth logging
 * category.
 */
#include "OICError.h"

#include "OICDefines.h"

Error OICError::toError() const
{
    return Error(domain, code, description);
}

QString OICError::toString() const
{
    return QStringLiteral("%1 (%2): %3").arg(domain).arg(code).arg(description);
}

Q_LOGGING_CATEGORY(lcOAuth, "velmora.auth.oauth")
