// The URL-loading codes that both service layers report transport failures in.
#include "UrlLoadingErrorTable.h"

#include <gtest/gtest.h>

namespace {

using Table = UrlLoadingErrorTable;

TEST(UrlLoadingErrorTable, MapsQtErrorsToNegativeCodes)
{
    struct Case {
        const char* name;
        QNetworkReply::NetworkError error;
        bool timedOut;
        bool certificateRejected;
        int code;
    };
    const Case cases[] = {
        {"Refused", QNetworkReply::ConnectionRefusedError, false, false, -1004},
        {"ProxyRefused", QNetworkReply::ProxyConnectionRefusedError, false, false, -1004},
        {"NoSuchHost", QNetworkReply::HostNotFoundError, false, false, -1003},
        {"NoSuchProxy", QNetworkReply::ProxyNotFoundError, false, false, -1003},
        {"Closed", QNetworkReply::RemoteHostClosedError, false, false, -1005},
        {"ProxyClosed", QNetworkReply::ProxyConnectionClosedError, false, false, -1005},
        {"Timeout", QNetworkReply::TimeoutError, false, false, -1001},
        {"ProxyTimeout", QNetworkReply::ProxyTimeoutError, false, false, -1001},
        {"AbortedByUs", QNetworkReply::OperationCanceledError, false, false, -999},
        {"AbortedByOurTimeOut", QNetworkReply::OperationCanceledError, true, false, -1001},
        {"TlsHandshake", QNetworkReply::SslHandshakeFailedError, false, false, -1200},
        {"UntrustedCertificate", QNetworkReply::SslHandshakeFailedError, false, true, -1202},
        {"Offline", QNetworkReply::TemporaryNetworkFailureError, false, false, -1009},
        {"TooManyRedirects", QNetworkReply::TooManyRedirectsError, false, false, -1007},
        {"InsecureRedirect", QNetworkReply::InsecureRedirectError, false, false, -1007},
        {"UnknownScheme", QNetworkReply::ProtocolUnknownError, false, false, -1002},
        {"CredentialsRefused", QNetworkReply::AuthenticationRequiredError, false, false, -1012},
        {"Other", QNetworkReply::UnknownNetworkError, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Table::codeForNetworkError(c.error, c.timedOut, c.certificateRejected), c.code);
    }
    EXPECT_EQ(Table::descriptionForCode(Table::TimedOut), QStringLiteral("The request timed out."));
    EXPECT_EQ(Table::descriptionForCode(-4242), Table::descriptionForCode(Table::Unknown));
    EXPECT_EQ(QByteArray(Table::kDomain), "NSURLErrorDomain");
}

TEST(UrlLoadingErrorTable, NamesHttpStatusesOrTheirClass)
{
    struct Case { int status; const char* text; };
    const Case cases[] = {
        {404, "not found"}, {500, "internal server error"}, {429, "too many requests"},
        {418, "client error"}, {599, "server error"}, {600, "server error"}, {302, "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(Table::localizedStringForStatusCode(c.status), QLatin1String(c.text));
    }
}

} // namespace
