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

bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::AuthenticationRequiredError)
        return false;
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

QString localizedStringForStatusCode(int status)
{
    return UrlLoadingErrorTable::localizedStringForStatusCode(status);
}

} // namespace SoapTransportError
