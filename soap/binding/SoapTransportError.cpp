#include "SoapTransportError.h"

namespace SoapTransportError {

Error make(Code code)
{
    return Error(QString::fromLatin1(kDomain), code, UrlLoadingErrorTable::descriptionForCode(code));
}

Error fromNetworkError(QNetworkReply::NetworkError error, bool certificateRejected)
{
    // The binding's own time-out is reported before Qt's error is looked at.
    return make(UrlLoadingErrorTable::codeForNetworkError(error, false, certificateRejected));
}

QString localizedStringForStatusCode(int status)
{
    return UrlLoadingErrorTable::localizedStringForStatusCode(status);
}

} // namespace SoapTransportError
