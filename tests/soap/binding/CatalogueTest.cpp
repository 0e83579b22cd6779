// Every operation of the catalogue against the loopback CRM server: the server accepts the SOAPAction
// and Body element (it answers anything else with a fault), and the reply reads into its typed class.
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BindingTestSupport.h"
#include "CrmServer.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using Binding = std::shared_ptr<BasicHttpBinding_RuzeDer5Binding>;
using Response = BasicHttpBinding_RuzeDer5Binding::Response;

const QString kVersion = QStringLiteral("13.4.4.0");
const QString kTicket = QStringLiteral("7T-catalogue");
const QByteArray kDocument = "The quick brown fox jumps over the lazy dog.";

// The single reply object of class T of a successful call.
template <class T>
std::shared_ptr<T> replyOf(const Response& response)
{
    EXPECT_FALSE(response->error().isSet()) << response->error().toString().toStdString();
    EXPECT_FALSE(response->fault().has_value()) << response->fault()->faultstring().toStdString();
    EXPECT_TRUE(response->headers() && !response->headers()->isEmpty() && response->headers()->value(0).toInt() == 1);
    const QList<std::shared_ptr<T>> parts = response->bodyPartsOfClass<T>();
    EXPECT_EQ(parts.size(), 1);
    EXPECT_EQ(response->bodyParts()->size(), 1);
    return parts.value(0);
}

QDateTime utc(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc());
}

struct CatalogueCase {
    const char* operation;
    std::function<void(const Binding&, Fixtures::CrmServer&)> run;
};

class CatalogueTest : public testing::TestWithParam<CatalogueCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.issueTicket(kTicket);
        server.withModel([](Fixtures::CrmModel& model) {
            model.users.insert(QStringLiteral("anna"), QStringLiteral("secret"));
            model.siteUrl = QStringLiteral("https://crm.example.com/");
            model.vlUsername = QStringLiteral("anna");
            model.systemInfo = { { QStringLiteral("CompanyName"), QStringLiteral("Velmora AG") },
                                 { QStringLiteral("BuildLabel"), QStringLiteral("b42") } };
            model.documents[4711].fileName = QStringLiteral("Offer [2024].docx");
            model.documents[4711].content = kDocument;
            model.documents[-12].fileName = QStringLiteral("Letter.dotx");
            model.documents[-12].content = "template bytes";
            model.documents[-12].languageCode = QStringLiteral("de");
            model.alarms.append({ { QStringLiteral("AppointmentId"), 17 },
                                  { QStringLiteral("AlarmTime"), utc(2024, 5, 1, 8) },
                                  { QStringLiteral("AppointmentText"), QStringLiteral("Call Anna") } });
            model.pollingInterval = 5;
            model.syncRangeStart = utc(2024, 4, 1);
            model.syncRangeEnd = utc(2024, 9, 30);
            model.appointments.append(
                { { QStringLiteral("AppointmentId"), 21 },
                  { QStringLiteral("StartTime"), utc(2024, 5, 2, 9) },
                  { QStringLiteral("Participants"),
                    QVariantList { QVariantMap { { QStringLiteral("PersonId"), 3 },
                                                 { QStringLiteral("Status"), QStringLiteral("Accepted") } } } } });
            model.appointments.append({ { QStringLiteral("AppointmentId"), 22 },
                                        { QStringLiteral("StartTime"), utc(2025, 1, 1) } });
            model.selections.append({ 5, QStringLiteral("Customers Berlin"), { 3 } });
            model.selections.append({ 6, QStringLiteral("Suppliers"), {} });
            model.persons.insert(3, { { QStringLiteral("PersonId"), 3 },
                                      { QStringLiteral("PersonFullName"), QStringLiteral("Anna Müller") },
                                      { QStringLiteral("EMail"),
                                        QStringList { QStringLiteral("anna@example.com"), QStringLiteral("a@m.de") } } });
            model.pictures.insert(3, QByteArray("\x89PNG\r\n", 6));
        });
        binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl());
    }

    TestSessionContext context;
    Fixtures::CrmServer server;
    Binding binding;
};

TEST_P(CatalogueTest, CallsTheOperation)
{
    GetParam().run(binding, server);
    const std::optional<Fixtures::CrmCall> call = server.lastCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->operation, QLatin1String(GetParam().operation));
    EXPECT_EQ(call->soapAction, Fixtures::CrmServer::soapActionFor(call->operation));
}

// Opens a read stream on a document or template and returns its id.
template <class Begin, class BeginReply>
QString openReadStream(const Binding& binding, double documentId,
                       Response (BasicHttpBinding_RuzeDer5Binding::*entry)(std::shared_ptr<Begin>, const QString&,
                                                                            const QString&, const QString&))
{
    auto begin = std::make_shared<Begin>();
    begin->setDocumentId(documentId);
    const auto reply = replyOf<BeginReply>(((*binding).*entry)(begin, kVersion, kVersion, kTicket));
    return reply ? reply->StreamId().value_or(QString()) : QString();
}

// Opens a write stream on a document or template and returns its id.
template <class Begin, class BeginReply>
std::optional<QString> openWriteStream(const Binding& binding, double documentId,
                                       Response (BasicHttpBinding_RuzeDer5Binding::*entry)(std::shared_ptr<Begin>,
                                                                                            const QString&, const QString&,
                                                                                            const QString&))
{
    auto begin = std::make_shared<Begin>();
    begin->setDocumentId(documentId);
    const auto reply = replyOf<BeginReply>(((*binding).*entry)(begin, kVersion, kVersion, kTicket));
    return reply ? reply->StreamId() : std::nullopt;
}

const CatalogueCase kCases[] = {
    { "AuthenticateImplicit",
      [](const Binding& binding, Fixtures::CrmServer&) {
          const auto reply = replyOf<tns1_AuthenticateResponse>(binding->AuthenticateImplicitUsing());
          ASSERT_TRUE(reply);
          EXPECT_TRUE(reply->Ticket().value_or(QString()).startsWith(QLatin1String("7T-")));
      } },
    { "Authenticate",
      [](const Binding& binding, Fixtures::CrmServer& server) {
          auto request = std::make_shared<tns1_Authenticate>();
          request->setUserName(QStringLiteral("anna"));
          request->setPassword(QStringLiteral("secret"));
          const auto reply = replyOf<tns1_AuthenticateResponse>(binding->AuthenticateUsingParameters(request));
          ASSERT_TRUE(reply && reply->Ticket());
          EXPECT_TRUE(server.model().validTickets.contains(*reply->Ticket()));
          EXPECT_FALSE(server.lastCall()->hasHeader);
      } },
    { "Hello",
      [](const Binding& binding, Fixtures::CrmServer&) {
          const Response response = binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), kVersion, kVersion, kTicket);
          EXPECT_TRUE(replyOf<tns1_HelloResponse>(response));
          EXPECT_EQ(response->headers()->value(4).toString(), QLatin1String("https://crm.example.com/"));
          EXPECT_EQ(response->headers()->value(5).toString(), QLatin1String("anna"));
      } },
    { "GetDocumentInfo",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<tns1_GetDocumentInfo>();
          request->setDocumentId(4711);
          const auto reply = replyOf<tns1_GetDocumentInfoResponse>(
              binding->GetDocumentInfoUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->FileName(), QStringLiteral("Offer [2024].docx"));
      } },
    { "BeginReadStream",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<tns1_BeginReadStream>();
          request->setDocumentId(4711);
          const auto reply = replyOf<tns1_BeginReadStreamResponse>(
              binding->BeginReadStreamUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->Length(), double(kDocument.size()));
          EXPECT_FALSE(reply->StreamId().value_or(QString()).isEmpty());
      } },
    { "ReadStreamPart",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto part = std::make_shared<tns1_ReadStreamPart>();
          part->setStreamId(openReadStream<tns1_BeginReadStream, tns1_BeginReadStreamResponse>(
              binding, 4711, &BasicHttpBinding_RuzeDer5Binding::BeginReadStreamUsingParameters));
          part->setLength(double(kDocument.size()));
          const auto reply = replyOf<tns1_ReadStreamPartResponse>(
              binding->ReadStreamPartUsingParameters(part, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->Response(), kDocument);
      } },
    { "EndReadStream",
      [](const Binding& binding, Fixtures::CrmServer&) {
          EXPECT_TRUE(replyOf<tns1_EndReadStreamResponse>(binding->EndReadStreamUsingParameters(
              std::make_shared<tns1_EndReadStream>(), kVersion, kVersion, kTicket)));
      } },
    { "BeginWriteStream",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<tns1_BeginWriteStream>();
          request->setDocumentId(4711);
          request->setSupportsLocking(true);
          const auto reply = replyOf<tns1_BeginWriteStreamResponse>(
              binding->BeginWriteStreamUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_FALSE(reply->StreamId().value_or(QString()).isEmpty());
      } },
    { "WriteStreamPart",
      [](const Binding& binding, Fixtures::CrmServer&) {
          const std::optional<QString> stream = openWriteStream<tns1_BeginWriteStream, tns1_BeginWriteStreamResponse>(
              binding, 4711, &BasicHttpBinding_RuzeDer5Binding::BeginWriteStreamUsingParameters);
          ASSERT_TRUE(stream);
          auto part = std::make_shared<tns1_WriteStreamPart>();
          part->setStreamId(stream);
          part->setStreamPosition(0);
          part->setDocumentId(4711);
          part->setDocumentData(QByteArray("new content"));
          EXPECT_TRUE(replyOf<tns1_WriteStreamPartResponse>(
              binding->WriteStreamPartUsingParameters(part, kVersion, kVersion, kTicket)));
      } },
    { "EndWriteStream",
      [](const Binding& binding, Fixtures::CrmServer& server) {
          const std::optional<QString> stream = openWriteStream<tns1_BeginWriteStream, tns1_BeginWriteStreamResponse>(
              binding, 4711, &BasicHttpBinding_RuzeDer5Binding::BeginWriteStreamUsingParameters);
          ASSERT_TRUE(stream);
          auto part = std::make_shared<tns1_WriteStreamPart>();
          part->setStreamId(stream);
          part->setStreamPosition(0);
          part->setDocumentData(QByteArray("new content"));
          replyOf<tns1_WriteStreamPartResponse>(binding->WriteStreamPartUsingParameters(part, kVersion, kVersion, kTicket));
          auto end = std::make_shared<tns1_EndWriteStream>();
          end->setDocumentId(4711);
          end->setStreamId(stream);
          end->setSupportsLocking(true);
          EXPECT_TRUE(replyOf<tns1_EndWriteStreamResponse>(
              binding->EndWriteStreamUsingParameters(end, kVersion, kVersion, kTicket)));
          EXPECT_EQ(server.model().documents.value(4711).content, QByteArray("new content"));
      } },
    { "GetSystemInfo",
      [](const Binding& binding, Fixtures::CrmServer&) {
          const auto reply = replyOf<tns1_GetSystemInfoResponse>(binding->GetSystemInfoUsingParameters(
              std::make_shared<tns1_GetSystemInfo>(), kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->CompanyName(), QStringLiteral("Velmora AG"));
          EXPECT_EQ(reply->BuildLabel(), QStringLiteral("b42"));
          EXPECT_FALSE(reply->BranchName().has_value());
      } },
    { "GetAlarms",
      [](const Binding& binding, Fixtures::CrmServer& server) {
          auto request = std::make_shared<tns1_GetAlarms>();
          request->setIncludeInvitations(true);
          const auto reply = replyOf<tns1_GetAlarmsResponse>(
              binding->GetAlarmsUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply && reply->Response() && reply->Response()->Alarms());
          EXPECT_EQ(reply->Response()->PollingInterval(), 5.0);
          const auto alarms = reply->Response()->Alarms()->RuzeDerAlarmData();
          ASSERT_EQ(alarms.size(), 1);
          EXPECT_EQ(alarms[0]->AppointmentId(), 17.0);
          EXPECT_EQ(alarms[0]->AlarmTime(), utc(2024, 5, 1, 8));
          EXPECT_EQ(server.lastCall()->field(QStringLiteral("IncludeInvitations")), QStringLiteral("true"));
      } },
    { "GetAppointmentSyncDateRange",
      [](const Binding& binding, Fixtures::CrmServer&) {
          const auto reply = replyOf<tns1_GetAppointmentSyncDateRangeResponse>(
              binding->GetAppointmentSyncDateRangeUsingParameters(std::make_shared<tns1_GetAppointmentSyncDateRange>(),
                                                                   kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->StartDate(), utc(2024, 4, 1));
          EXPECT_EQ(reply->EndDate(), utc(2024, 9, 30));
      } },
    { "GetAppointmentsInDateRange",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<tns1_GetAppointmentsInDateRange>();
          request->setStartDate(utc(2024, 4, 1));
          request->setEndDate(utc(2024, 9, 30));
          const auto reply = replyOf<tns1_GetAppointmentsInDateRangeResponse>(
              binding->GetAppointmentsInDateRangeUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply && reply->Appointments());
          const auto appointments = reply->Appointments()->AppointmentData();
          ASSERT_EQ(appointments.size(), 1);
          EXPECT_EQ(appointments[0]->AppointmentId(), 21.0);
          ASSERT_TRUE(appointments[0]->Participants());
          const auto participants = appointments[0]->Participants()->ParticipantData();
          ASSERT_EQ(participants.size(), 1);
          EXPECT_EQ(participants[0]->Status(), tns1_ParticipantStatus_Accepted);
      } },
    { "GetSelections",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<tns1_GetSelections>();
          request->setSearchTerm(QStringLiteral("berlin"));
          const auto reply = replyOf<tns1_GetSelectionsResponse>(
              binding->GetSelectionsUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply && reply->Selections());
          const auto selections = reply->Selections()->SelectionData();
          ASSERT_EQ(selections.size(), 1);
          EXPECT_EQ(selections[0]->SelectionName(), QStringLiteral("Customers Berlin"));
      } },
    { "GetSelectionPersonMembers",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<tns1_GetSelectionPersonMembers>();
          request->setSelectionId(5);
          const auto reply = replyOf<tns1_GetSelectionPersonMembersResponse>(
              binding->GetSelectionPersonMembersUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply && reply->Persons());
          const auto persons = reply->Persons()->PersonData();
          ASSERT_EQ(persons.size(), 1);
          EXPECT_EQ(persons[0]->PersonFullName(), QStringLiteral("Anna Müller"));
          ASSERT_TRUE(persons[0]->EMail());
          EXPECT_EQ(persons[0]->EMail()->string(), QStringList({ QStringLiteral("anna@example.com"), QStringLiteral("a@m.de") }));
      } },
    { "GetPersonPicture",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<tns1_GetPersonPicture>();
          request->setPersonId(3);
          const auto reply = replyOf<tns1_GetPersonPictureResponse>(
              binding->GetPersonPictureUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->Image(), QByteArray("\x89PNG\r\n", 6));
      } },
    { "UploadImportData",
      [](const Binding& binding, Fixtures::CrmServer& server) {
          auto values = std::make_shared<tns2_ArrayOfstring>();
          values->addString(QStringLiteral("Velmora AG"));
          auto line = std::make_shared<tns1_ImportLine>();
          line->setValues(values);
          line->setSelected(true);
          auto rows = std::make_shared<tns1_ArrayOfImportLine>();
          rows->addImportLine(line);
          auto columns = std::make_shared<tns2_ArrayOfstring>();
          columns->addString(QStringLiteral("contact.name"));
          auto request = std::make_shared<tns1_UploadImportData>();
          request->setRows(rows);
          request->setColumnDefs(columns);
          request->setBatchTaskId(42);
          EXPECT_TRUE(replyOf<tns1_UploadImportDataResponse>(
              binding->UploadImportDataUsingParameters(request, kVersion, kVersion, kTicket)));
          const QList<Fixtures::CrmImport> imports = server.model().imports;
          ASSERT_EQ(imports.size(), 1);
          EXPECT_EQ(imports[0].batchTaskId, 42);
          EXPECT_EQ(imports[0].columnDefs, QStringList { QStringLiteral("contact.name") });
          EXPECT_EQ(imports[0].rows, QList<QStringList> { QStringList { QStringLiteral("Velmora AG") } });
      } },
    { "BeginReadTemplateStream",
      [](const Binding& binding, Fixtures::CrmServer& server) {
          auto request = std::make_shared<tns1_BeginReadTemplateStream>();
          request->setDocumentId(-12);
          request->setLanguageCode(QStringLiteral("de"));
          const auto reply = replyOf<tns1_BeginReadTemplateStreamResponse>(
              binding->BeginReadTemplateStreamUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->FileName(), QStringLiteral("Letter.dotx"));
          EXPECT_EQ(server.model().streams.value(*reply->StreamId()).languageCode, QLatin1String("de"));
      } },
    { "ReadTemplateStreamPart",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto part = std::make_shared<tns1_ReadTemplateStreamPart>();
          part->setStreamId(openReadStream<tns1_BeginReadTemplateStream, tns1_BeginReadTemplateStreamResponse>(
              binding, -12, &BasicHttpBinding_RuzeDer5Binding::BeginReadTemplateStreamUsingParameters));
          part->setLength(100);
          const auto reply = replyOf<tns1_ReadTemplateStreamPartResponse>(
              binding->ReadTemplateStreamPartUsingParameters(part, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->Response(), QByteArray("template bytes"));
      } },
    { "EndReadTemplateStream",
      [](const Binding& binding, Fixtures::CrmServer&) {
          EXPECT_TRUE(replyOf<tns1_EndReadTemplateStreamResponse>(binding->EndReadTemplateStreamUsingParameters(
              std::make_shared<tns1_EndReadTemplateStream>(), kVersion, kVersion, kTicket)));
      } },
    { "BeginWriteTemplateStream",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<tns1_BeginWriteTemplateStream>();
          request->setDocumentId(-12);
          request->setSupportsLocking(true);
          const auto reply = replyOf<tns1_BeginWriteTemplateStreamResponse>(
              binding->BeginWriteTemplateStreamUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_TRUE(reply->StreamId().has_value());
      } },
    { "WriteTemplateStreamPart",
      [](const Binding& binding, Fixtures::CrmServer&) {
          const std::optional<QString> stream
              = openWriteStream<tns1_BeginWriteTemplateStream, tns1_BeginWriteTemplateStreamResponse>(
                  binding, -12, &BasicHttpBinding_RuzeDer5Binding::BeginWriteTemplateStreamUsingParameters);
          ASSERT_TRUE(stream);
          auto part = std::make_shared<tns1_WriteTemplateStreamPart>();
          part->setStreamId(stream);
          part->setStreamPosition(0);
          part->setDocumentData(QByteArray("new template"));
          EXPECT_TRUE(replyOf<tns1_WriteTemplateStreamPartResponse>(
              binding->WriteTemplateStreamPartUsingParameters(part, kVersion, kVersion, kTicket)));
      } },
    { "EndWriteTemplateStream",
      [](const Binding& binding, Fixtures::CrmServer& server) {
          const std::optional<QString> stream
              = openWriteStream<tns1_BeginWriteTemplateStream, tns1_BeginWriteTemplateStreamResponse>(
                  binding, -12, &BasicHttpBinding_RuzeDer5Binding::BeginWriteTemplateStreamUsingParameters);
          ASSERT_TRUE(stream);
          // A cancelled upload: the end request without SupportsLocking leaves the template unchanged.
          auto end = std::make_shared<tns1_EndWriteTemplateStream>();
          end->setDocumentId(-12);
          end->setStreamId(stream);
          EXPECT_TRUE(replyOf<tns1_EndWriteTemplateStreamResponse>(
              binding->EndWriteTemplateStreamUsingParameters(end, kVersion, kVersion, kTicket)));
          EXPECT_EQ(server.model().documents.value(-12).content, QByteArray("template bytes"));
      } },
    { "GetCheckoutStatus",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<RuzeDerServerSvc_GetCheckoutStatusRequest>();
          request->setDocumentId(4711);
          const auto reply = replyOf<RuzeDerServerSvc_GetCheckoutStatusResponse>(
              binding->GetCheckoutStatusUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->CheckoutStatus(), RuzeDerServerSvc_CheckoutStatus_NotCheckedOut);
      } },
    { "CheckoutDocument",
      [](const Binding& binding, Fixtures::CrmServer&) {
          auto request = std::make_shared<RuzeDerServerSvc_CheckoutDocumentRequest>();
          request->setDocumentId(4711);
          const auto reply = replyOf<RuzeDerServerSvc_CheckoutDocumentResponse>(
              binding->CheckoutDocumentUsingParameters(request, kVersion, kVersion, kTicket));
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply->CheckoutStatus(), RuzeDerServerSvc_CheckoutStatus_CheckedOutOwn);
      } },
    { "CheckinDocument",
      [](const Binding& binding, Fixtures::CrmServer& server) {
          server.withModel([](Fixtures::CrmModel& model) {
              model.documents[4711].checkoutStatus = QStringLiteral("CheckedOutOwn");
          });
          auto request = std::make_shared<RuzeDerServerSvc_CheckinDocumentRequest>();
          request->setDocumentId(4711);
          EXPECT_TRUE(replyOf<RuzeDerServerSvc_CheckinDocumentResponse>(
              binding->CheckinDocumentUsingParameters(request, kVersion, kVersion, kTicket)));
          EXPECT_EQ(server.model().documents.value(4711).checkoutStatus, QLatin1String("NotCheckedOut"));
      } },
};

INSTANTIATE_TEST_SUITE_P(AllOperations, CatalogueTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CatalogueCase>& info) { return std::string(info.param.operation); });

// A server may answer in UTF-16: every reply, with its byte order mark in either order, reads as the
// same reply in UTF-8 does (the case's own checks), documents parts and non-ASCII texts included.
class CatalogueInUtf16Test : public CatalogueTest {
protected:
    void runIn(Fixtures::CrmReplyEncoding encoding)
    {
        server.setReplyEncoding(encoding);
        GetParam().run(binding, server);
        EXPECT_GT(server.encodedReplies(), 0);
    }
};

TEST_P(CatalogueInUtf16Test, LittleEndianRepliesReadAsUtf8Ones)
{
    runIn(Fixtures::CrmReplyEncoding::Utf16LE);
}

TEST_P(CatalogueInUtf16Test, BigEndianRepliesReadAsUtf8Ones)
{
    runIn(Fixtures::CrmReplyEncoding::Utf16BE);
}

INSTANTIATE_TEST_SUITE_P(AllOperations, CatalogueInUtf16Test, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CatalogueCase>& info) { return std::string(info.param.operation); });

TEST(CatalogueCoverageTest, EveryOperationOfTheServiceHasACase)
{
    QStringList covered;
    for (const CatalogueCase& c : kCases)
        covered.append(QLatin1String(c.operation));
    EXPECT_EQ(covered, Fixtures::CrmServer::operations());
}

TEST(CatalogueTicketTest, AnUnknownTicketIsRefusedInTheReplyHeader)
{
    TestSessionContext context;
    Fixtures::CrmServer server;
    ASSERT_TRUE(server.start());
    const auto response = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl())
                              ->HelloUsingParameters(std::make_shared<tns1_Hello>(), kVersion, kVersion,
                                                     QStringLiteral("7T-unknown"));
    EXPECT_FALSE(response->error().isSet());
    ASSERT_TRUE(response->headers());
    EXPECT_EQ(response->headers()->value(0).toInt(), int(tns1_RodoRod2ResponseCode_AuthenticationFailed));
}

} // namespace
