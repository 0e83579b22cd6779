// The exact requests the binding sends: request line, headers and envelope bytes, compared with golden
// files (tests/soap/binding/golden/<case>.http; the server's port is written as <port>).
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BasicHttpBinding_RuzeDer5Binding_envelope.h"
#include "BindingTestSupport.h"
#include "CrmServer.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Binding = std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>;

// One golden case: its name, which also selects golden/<name>.http, and a call that must send
// exactly one request through the given binding.
struct RequestCase {
    const char* name;
    std::function<void(const Binding&)> call;
};

// Sent as both version arguments, so the two version header entries in the golden files carry the
// same text.
const QString kVersion = QStringLiteral("13.4.4.0");
// Issued to the server in every case, so the ticket in the golden requests is the same text on
// each run.
const QString kTicket = QStringLiteral("7T-golden-ticket");

// The request as text, with the server's port and the user's languages replaced so that the text is
// stable.
QByteArray requestText(const Fixtures::HttpRequest& request, quint16 port)
{
    // Rebuilds the request as text: the request line, each header in the order received, a blank
    // line, then the body. Accept-Language depends on the user's locale, so its value is masked.
    QByteArray text = request.method + ' ' + request.target + " HTTP/1.1\n";
    for (const auto& [name, value] : request.headers)
        text += name + ": " + (name == "Accept-Language" ? QByteArray("<languages>") : value) + '\n';
    text += '\n' + request.body;
    return text.replace(":" + QByteArray::number(port), ":<port>");
}

class RequestGoldenTest : public testing::TestWithParam<RequestCase> {
protected:
    TestSessionContext context;
    Fixtures::CrmServer server;
};

TEST_P(RequestGoldenTest, MatchesGoldenFile)
{
    // The server must run before the ticket is issued and its service URL is registered as a site
    // with a Username for the session context.
    ASSERT_TRUE(server.start());
    server.issueTicket(kTicket);
    context.addSite(server.serviceUrl(), { { QStringLiteral("Username"), QStringLiteral("anna") } });
    const Binding binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl());
    ASSERT_TRUE(binding);

    // The call's result is ignored; only the bytes that reached the server are checked.
    GetParam().call(binding);

    const QList<Fixtures::HttpRequest> requests = server.http().requests();
    // Exactly one request: a retry or an extra call made by the operation would fail here before
    // any file is compared.
    ASSERT_EQ(requests.size(), 1);
    const QByteArray actual = requestText(requests.first(), server.http().port());
    const QString goldenPath = TestSupport::sourcePath(QStringLiteral("soap/binding/golden/%1.http")
                                                           .arg(QLatin1String(GetParam().name)));
    // With the update variable set, the golden file is rewritten from the actual request before
    // the comparison, so the comparison then passes and the change shows up in the file itself.
    if (qEnvironmentVariableIsSet("VELMORA_UPDATE_GOLDEN")) {
        ASSERT_TRUE(TestSupport::writeFile(goldenPath, actual));
    }
    // Compared as std::string so that a mismatch prints both texts in full, followed by the path
    // of the golden file.
    EXPECT_EQ(actual.toStdString(), TestSupport::readFile(goldenPath).toStdString()) << "golden file " << goldenPath.toStdString();
}

// Builds whole-hour UTC times, so the dates written into the envelope do not depend on the
// machine's time zone.
QDateTime utc(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc());
}

const RequestCase kRequestCases[] = {
    { "Hello",
      [](const Binding& binding) {
          binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), kVersion, kVersion, kTicket);
      } },
    { "Authenticate",
      [](const Binding& binding) {
          auto request = std::make_shared<tns1_Authenticate>();
          request->setUserName(QStringLiteral("anna"));
          // The password holds &, < and >, so the golden file records how these characters are
          // escaped in the envelope.
          request->setPassword(QStringLiteral("s3cret & <more>"));
          binding->AuthenticateUsingParameters(request);
      } },
    { "AuthenticateImplicit", [](const Binding& binding) { binding->AuthenticateImplicitUsing(); } },
    { "GetAppointmentsInDateRange",
      [](const Binding& binding) {
          auto request = std::make_shared<tns1_GetAppointmentsInDateRange>();
          request->setStartDate(utc(2024, 5, 1));
          // An end time of 22:00 rather than midnight, so the golden file also shows how the hour
          // is written.
          request->setEndDate(utc(2024, 7, 31, 22));
          binding->GetAppointmentsInDateRangeUsingParameters(request, kVersion, kVersion, kTicket);
      } },
    { "UploadImportData",
      [](const Binding& binding) {
          auto values = std::make_shared<tns2_ArrayOfstring>();
          values->addString(QStringLiteral("Velmora AG"));
          values->addString(QStringLiteral("Anna Müller"));
          auto line = std::make_shared<tns1_ImportLine>();
          line->setValues(values);
          line->setSelected(true);
          auto rows = std::make_shared<tns1_ArrayOfImportLine>();
          rows->addImportLine(line);
          auto columns = std::make_shared<tns2_ArrayOfstring>();
          columns->addString(QStringLiteral("contact.name"));
          columns->addString(QStringLiteral("person.firstname"));
          auto request = std::make_shared<tns1_UploadImportData>();
          request->setRows(rows);
          request->setColumnDefs(columns);
          request->setBatchTaskId(42);
          binding->UploadImportDataUsingParameters(request, kVersion, kVersion, kTicket);
      } },
    { "BeginReadTemplateStream",
      [](const Binding& binding) {
          auto request = std::make_shared<tns1_BeginReadTemplateStream>();
          // A negative id, so the golden file records how signed values are written.
          request->setDocumentId(-12);
          request->setLanguageCode(QStringLiteral("de"));
          binding->BeginReadTemplateStreamUsingParameters(request, kVersion, kVersion, kTicket);
      } },
    { "CheckinDocument",
      [](const Binding& binding) {
          auto request = std::make_shared<RuzeDerServerSvc_CheckinDocumentRequest>();
          request->setDocumentId(4711);
          binding->CheckinDocumentUsingParameters(request, kVersion, kVersion, kTicket);
      } },
    { "HelloWithoutTicket",
      [](const Binding& binding) {
          // A null ticket; the golden file records the request sent when no ticket is given.
          binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), kVersion, kVersion, QString());
      } },
};

INSTANTIATE_TEST_SUITE_P(Operations, RequestGoldenTest, testing::ValuesIn(kRequestCases),
                         [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// The envelope writer on its own: what is left out when there is nothing to write.
TEST(EnvelopeTest, LeavesOutEmptyHeaderAndBody)
{
    // Called before the shared envelope instance is used.
    RuzeDerServerSvc::initialize();
    const QString bare
        = BasicHttpBinding_RuzeDer5Binding_envelope::sharedInstance().serializedFormUsingHeaderElements({}, {}, {});
    EXPECT_FALSE(bare.contains(QLatin1String("soap:Header")));
    EXPECT_FALSE(bare.contains(QLatin1String("soap:Body")));
    EXPECT_TRUE(bare.startsWith(QLatin1String("<?xml version=\"1.0\"?>\n<soap:Envelope ")));

    const QString headerOnly = BasicHttpBinding_RuzeDer5Binding_envelope::sharedInstance().serializedFormUsingHeaderElements(
        { { QStringLiteral("AssemblyVersion"), QStringLiteral("1") }, { QStringLiteral("Ticket"), QStringLiteral("t") } },
        {}, {});
    // The h: namespace is declared once, on the header, not once for each entry.
    EXPECT_EQ(headerOnly.count(QLatin1String("xmlns:h=")), 1);
    EXPECT_TRUE(headerOnly.contains(QLatin1String("<h:AssemblyVersion>1</h:AssemblyVersion>")));
    EXPECT_FALSE(headerOnly.contains(QLatin1String("soap:Body")));
}

} // namespace
