/*
 * Out-of-line entry points over the runtime copy's URL-loading table, plus a builder for errors
 * tagged with that table's domain.
 */
#include "UrlLoadingError.h"

namespace orvane::UrlLoadingError {

int codeForNetworkError(QNetworkReply::NetworkError error, bool timedOut, bool certificateRejected)
{
    return Table::codeForNetworkError(error, timedOut, certificateRejected);
}

OVError error(int code, const QString& message)
{
    return OVError{QString::fromLatin1(domain), code, message};
}

QString localizedStringForStatusCode(int status)
{
    return Table::localizedStringForStatusCode(status);
}

} // namespace orvane::UrlLoadingError
