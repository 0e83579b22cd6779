// Reading reply and record elements: each sample is read with its class and written back, so the
// expected bytes show every field that was read, in wire order (children in other orders, other
// prefixes, unknown elements, duplicates, empty elements, enumerations and xsi:types in the input).

#include "MessageTestSupport.h"
#include "RuzeDerMessages.h"

#include <gtest/gtest.h>

namespace {

using MessageTest::Reader;
using MessageTest::readerFor;

// One table row holds a reader for the class under test, an input fragment, and the exact bytes
// that class writes back after reading it.
struct ReadingCase {
    const char* name;
    // Type-erased through readerFor, so rows of different message classes fit in one array.
    Reader reader;
    const char* input;    // "{svc}" stands for the service namespace URI
    // Carries no xmlns attributes because written declares every prefix on the envelope root.
    const char* expected; // what the object read writes back under the same element name
};

// Found by argument-dependent lookup; gtest prints the row's name in failure messages instead of
// its raw fields.
void PrintTo(const ReadingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplyReading : public testing::TestWithParam<ReadingCase> {
protected:
    // Each INSTANTIATE_TEST_SUITE_P below forms its own suite, so this runs once per table and
    // re-applies the same prefix mapping before any row is read or written.
    static void SetUpTestSuite() { MessageTest::registerNamespaces(); }
};

TEST_P(ReplyReading, ReadsFieldsInWireOrder)
{
    const ReadingCase& c = GetParam();
    // parsed owns the document and stays in scope while the message is read from its element.
    const MessageTest::Fragment parsed = MessageTest::parse(c.input);
    // ASSERT stops the test, so a fragment that failed to parse or held no element is never
    // dereferenced.
    ASSERT_NE(parsed.element, nullptr);
    const std::shared_ptr<RuzeDerMessage> message = c.reader(parsed.element);
    // A null result fails the row here rather than being dereferenced inside written.
    ASSERT_NE(message, nullptr);
    // libxml2 stores the local name without its prefix, so input "a:GetSystemInfoResponse" is
    // written back as GetSystemInfoResponse under the prefix the class chooses, mostly tns1.
    const QString elementName = QString::fromUtf8(reinterpret_cast<const char*>(parsed.element->name));
    // Comparing exact bytes checks field order, escaping, and which empty or unknown inputs were
    // dropped.
    EXPECT_EQ(MessageTest::written(*message, elementName), QByteArray(c.expected));
}

// AuthenticateResult is not read, and the ticket's "&amp;" is written back escaped the same way.
// An empty Ticket element comes back as no Ticket at all. In the system-info row the comment, the
// whitespace and the processing instruction are skipped. BuildLabel is matched despite the
// unregistered q9 prefix, and BranchName is matched with no namespace at all. Unknown is dropped,
// and the five fields come out alphabetically: AssemblyVersion, BranchName, BuildLabel,
// CompanyName, FileVersion.
const ReadingCase sessionReplies[] = {
    {"AuthenticateResponse", readerFor<tns1_AuthenticateResponse>(),
     "<AuthenticateResponse xmlns=\"{svc}\"><AuthenticateResult>1</AuthenticateResult>"
     "<Ticket>7T-a&amp;b</Ticket></AuthenticateResponse>",
     "<tns1:AuthenticateResponse><tns1:Ticket>7T-a&amp;b</tns1:Ticket></tns1:AuthenticateResponse>"},
    {"AuthenticateResponseEmptyTicket", readerFor<tns1_AuthenticateResponse>(),
     "<AuthenticateResponse xmlns=\"{svc}\"><Ticket/></AuthenticateResponse>",
     "<tns1:AuthenticateResponse/>"},
    {"HelloResponseIgnoresChildren", readerFor<tns1_HelloResponse>(),
     "<HelloResponse xmlns=\"{svc}\"><Ticket>x</Ticket></HelloResponse>", "<tns1:HelloResponse/>"},
    {"GetSystemInfoResponseAnyOrder", readerFor<tns1_GetSystemInfoResponse>(),
     "<a:GetSystemInfoResponse><!-- note --><a:FileVersion>13.4.4.1</a:FileVersion>\n  "
     "<?pi x?><a:CompanyName>Velmora</a:CompanyName><q9:BuildLabel>b7</q9:BuildLabel>"
     "<BranchName>main</BranchName><a:AssemblyVersion>13.4</a:AssemblyVersion>"
     "<a:Unknown>x</a:Unknown></a:GetSystemInfoResponse>",
     "<tns1:GetSystemInfoResponse><tns1:AssemblyVersion>13.4</tns1:AssemblyVersion>"
     "<tns1:BranchName>main</tns1:BranchName><tns1:BuildLabel>b7</tns1:BuildLabel>"
     "<tns1:CompanyName>Velmora</tns1:CompanyName><tns1:FileVersion>13.4.4.1</tns1:FileVersion>"
     "</tns1:GetSystemInfoResponse>"},
    {"GetSystemInfoResponseCompanyOnly", readerFor<tns1_GetSystemInfoResponse>(),
     "<GetSystemInfoResponse><CompanyName>Velmora</CompanyName></GetSystemInfoResponse>",
     "<tns1:GetSystemInfoResponse><tns1:CompanyName>Velmora</tns1:CompanyName>"
     "</tns1:GetSystemInfoResponse>"},
};
// The generator uses each row's name as the test name, so names must be unique within a table and
// contain only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Session, ReplyReading, testing::ValuesIn(sessionReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// Of the duplicate StreamId children, the later value "second" is written back, after FileName and
// Length. Base64 data split by a newline is written back without it, with Length before Response.
// A Length of 0 is still written while an empty Response is not, and "@@@" in a template part
// comes back as no Response. The Result, StreamId and X children of the end and write replies are
// not read, leaving empty elements.
const ReadingCase documentStreamReplies[] = {
    {"GetDocumentInfoResponse", readerFor<tns1_GetDocumentInfoResponse>(),
     "<GetDocumentInfoResponse><FileName>Offer [2024].docx</FileName></GetDocumentInfoResponse>",
     "<tns1:GetDocumentInfoResponse><tns1:FileName>Offer [2024].docx</tns1:FileName>"
     "</tns1:GetDocumentInfoResponse>"},
    {"BeginReadStreamResponseLastDuplicateWins", readerFor<tns1_BeginReadStreamResponse>(),
     "<BeginReadStreamResponse><StreamId>first</StreamId><Length>2048</Length>"
     "<FileName>a.docx</FileName><StreamId>second</StreamId></BeginReadStreamResponse>",
     "<tns1:BeginReadStreamResponse><tns1:FileName>a.docx</tns1:FileName>"
     "<tns1:Length>2048</tns1:Length><tns1:StreamId>second</tns1:StreamId>"
     "</tns1:BeginReadStreamResponse>"},
    {"ReadStreamPartResponse", readerFor<tns1_ReadStreamPartResponse>(),
     "<ReadStreamPartResponse><Response>aGVs\nbG8=</Response><Length>5</Length>"
     "</ReadStreamPartResponse>",
     "<tns1:ReadStreamPartResponse><tns1:Length>5</tns1:Length>"
     "<tns1:Response>aGVsbG8=</tns1:Response></tns1:ReadStreamPartResponse>"},
    {"ReadStreamPartResponseEmptyData", readerFor<tns1_ReadStreamPartResponse>(),
     "<ReadStreamPartResponse><Length>0</Length><Response/></ReadStreamPartResponse>",
     "<tns1:ReadStreamPartResponse><tns1:Length>0</tns1:Length></tns1:ReadStreamPartResponse>"},
    {"EndReadStreamResponse", readerFor<tns1_EndReadStreamResponse>(),
     "<EndReadStreamResponse><Result>1</Result></EndReadStreamResponse>",
     "<tns1:EndReadStreamResponse/>"},
    {"BeginWriteStreamResponse", readerFor<tns1_BeginWriteStreamResponse>(),
     "<BeginWriteStreamResponse><StreamId>w-9</StreamId></BeginWriteStreamResponse>",
     "<tns1:BeginWriteStreamResponse><tns1:StreamId>w-9</tns1:StreamId>"
     "</tns1:BeginWriteStreamResponse>"},
    {"WriteStreamPartResponse", readerFor<tns1_WriteStreamPartResponse>(),
     "<WriteStreamPartResponse/>", "<tns1:WriteStreamPartResponse/>"},
    {"EndWriteStreamResponse", readerFor<tns1_EndWriteStreamResponse>(),
     "<EndWriteStreamResponse><StreamId>w-9</StreamId></EndWriteStreamResponse>",
     "<tns1:EndWriteStreamResponse/>"},
    // The template twins.
    {"BeginReadTemplateStreamResponse", readerFor<tns1_BeginReadTemplateStreamResponse>(),
     "<BeginReadTemplateStreamResponse><Length>12</Length><StreamId>t-1</StreamId>"
     "<FileName>Letter.dotx</FileName></BeginReadTemplateStreamResponse>",
     "<tns1:BeginReadTemplateStreamResponse><tns1:FileName>Letter.dotx</tns1:FileName>"
     "<tns1:Length>12</tns1:Length><tns1:StreamId>t-1</tns1:StreamId>"
     "</tns1:BeginReadTemplateStreamResponse>"},
    {"ReadTemplateStreamPartResponse", readerFor<tns1_ReadTemplateStreamPartResponse>(),
     "<ReadTemplateStreamPartResponse><Response>AP8=</Response><Length>2</Length>"
     "</ReadTemplateStreamPartResponse>",
     "<tns1:ReadTemplateStreamPartResponse><tns1:Length>2</tns1:Length>"
     "<tns1:Response>AP8=</tns1:Response></tns1:ReadTemplateStreamPartResponse>"},
    {"ReadTemplateStreamPartResponseBadBase64", readerFor<tns1_ReadTemplateStreamPartResponse>(),
     "<ReadTemplateStreamPartResponse><Response>@@@</Response></ReadTemplateStreamPartResponse>",
     "<tns1:ReadTemplateStreamPartResponse/>"},
    {"EndReadTemplateStreamResponse", readerFor<tns1_EndReadTemplateStreamResponse>(),
     "<EndReadTemplateStreamResponse/>", "<tns1:EndReadTemplateStreamResponse/>"},
    {"BeginWriteTemplateStreamResponse", readerFor<tns1_BeginWriteTemplateStreamResponse>(),
     "<BeginWriteTemplateStreamResponse><StreamId>t-2</StreamId></BeginWriteTemplateStreamResponse>",
     "<tns1:BeginWriteTemplateStreamResponse><tns1:StreamId>t-2</tns1:StreamId>"
     "</tns1:BeginWriteTemplateStreamResponse>"},
    {"WriteTemplateStreamPartResponse", readerFor<tns1_WriteTemplateStreamPartResponse>(),
     "<WriteTemplateStreamPartResponse><X/></WriteTemplateStreamPartResponse>",
     "<tns1:WriteTemplateStreamPartResponse/>"},
    {"EndWriteTemplateStreamResponse", readerFor<tns1_EndWriteTemplateStreamResponse>(),
     "<EndWriteTemplateStreamResponse/>", "<tns1:EndWriteTemplateStreamResponse/>"},
};
// A failing row here is reported as DocumentStreams/ReplyReading.ReadsFieldsInWireOrder/ followed
// by the row name, for example GetDocumentInfoResponse.
INSTANTIATE_TEST_SUITE_P(DocumentStreams, ReplyReading, testing::ValuesIn(documentStreamReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// Response declares its own prefix b for the service namespace and lists its children in reverse;
// the output order is Alarms, PollingInterval, SilentAfter. In the first alarm, seventeen fields
// come out alphabetically from AlarmTime to StartTime, followed by a second run of
// ContactDepartment, ContactFullName, FormalName and TaskName, 21 in all. The Other element
// between alarms is skipped, and the second alarm's Extra child is dropped, keeping only
// AppointmentId 9. An empty Alarms list is written back as an empty element, while a missing one
// stays missing.
const ReadingCase alarmReplies[] = {
    {"GetAlarmsResponse", readerFor<tns1_GetAlarmsResponse>(),
     "<GetAlarmsResponse xmlns=\"{svc}\"><Response xmlns:b=\"{svc}\">"
     "<b:SilentAfter>60</b:SilentAfter>"
     "<b:Alarms>"
     "<b:RuzeDerAlarmData>"
     "<b:TaskName>Call</b:TaskName><b:FormalName>Dr. Berg</b:FormalName>"
     "<b:ContactFullName>Velmora AG</b:ContactFullName><b:ContactDepartment>Sales</b:ContactDepartment>"
     "<b:StartTime>2024-05-01T10:00:00Z</b:StartTime><b:SaleName>Deal</b:SaleName>"
     "<b:SaleId>8</b:SaleId><b:ProjectName>Roll-out</b:ProjectName><b:ProjectId>7</b:ProjectId>"
     "<b:PersonId>6</b:PersonId><b:PersonFullName>Anna Berg</b:PersonFullName>"
     "<b:Location>Room 1</b:Location><b:IsTentative>false</b:IsTentative>"
     "<b:IsInvitation>true</b:IsInvitation><b:IsAssignment>false</b:IsAssignment>"
     "<b:EndDate>2024-05-01T11:00:00Z</b:EndDate><b:ContactName>Velmora</b:ContactName>"
     "<b:ContactId>5</b:ContactId><b:AppointmentText>Review</b:AppointmentText>"
     "<b:AppointmentId>4</b:AppointmentId><b:AlarmTime>2024-05-01T09:45:00Z</b:AlarmTime>"
     "</b:RuzeDerAlarmData>"
     "<b:Other>ignored</b:Other>"
     "<b:RuzeDerAlarmData><b:Extra>1</b:Extra><b:AppointmentId>9</b:AppointmentId>"
     "</b:RuzeDerAlarmData>"
     "</b:Alarms>"
     "<b:PollingInterval>15</b:PollingInterval>"
     "</Response></GetAlarmsResponse>",
     "<tns1:GetAlarmsResponse><tns1:Response><tns1:Alarms>"
     "<tns1:RuzeDerAlarmData><tns1:AlarmTime>2024-05-01T09:45:00Z</tns1:AlarmTime>"
     "<tns1:AppointmentId>4</tns1:AppointmentId><tns1:AppointmentText>Review</tns1:AppointmentText>"
     "<tns1:ContactId>5</tns1:ContactId><tns1:ContactName>Velmora</tns1:ContactName>"
     "<tns1:EndDate>2024-05-01T11:00:00Z</tns1:EndDate>"
     "<tns1:IsAssignment>false</tns1:IsAssignment><tns1:IsInvitation>true</tns1:IsInvitation>"
     "<tns1:IsTentative>false</tns1:IsTentative><tns1:Location>Room 1</tns1:Location>"
     "<tns1:PersonFullName>Anna Berg</tns1:PersonFullName><tns1:PersonId>6</tns1:PersonId>"
     "<tns1:ProjectId>7</tns1:ProjectId><tns1:ProjectName>Roll-out</tns1:ProjectName>"
     "<tns1:SaleId>8</tns1:SaleId><tns1:SaleName>Deal</tns1:SaleName>"
     "<tns1:StartTime>2024-05-01T10:00:00Z</tns1:StartTime>"
     "<tns1:ContactDepartment>Sales</tns1:ContactDepartment>"
     "<tns1:ContactFullName>Velmora AG</tns1:ContactFullName>"
     "<tns1:FormalName>Dr. Berg</tns1:FormalName><tns1:TaskName>Call</tns1:TaskName>"
     "</tns1:RuzeDerAlarmData>"
     "<tns1:RuzeDerAlarmData><tns1:AppointmentId>9</tns1:AppointmentId></tns1:RuzeDerAlarmData>"
     "</tns1:Alarms><tns1:PollingInterval>15</tns1:PollingInterval>"
     "<tns1:SilentAfter>60</tns1:SilentAfter></tns1:Response></tns1:GetAlarmsResponse>"},
    {"GetAlarmsResponseEmptyAlarms", readerFor<tns1_GetAlarmsResponse>(),
     "<GetAlarmsResponse><Response><Alarms/></Response></GetAlarmsResponse>",
     "<tns1:GetAlarmsResponse><tns1:Response><tns1:Alarms/></tns1:Response>"
     "</tns1:GetAlarmsResponse>"},
    {"GetAlarmsResponseWithoutAlarms", readerFor<tns1_GetAlarmsResponse>(),
     "<GetAlarmsResponse><Response><PollingInterval>5</PollingInterval></Response>"
     "</GetAlarmsResponse>",
     "<tns1:GetAlarmsResponse><tns1:Response><tns1:PollingInterval>5</tns1:PollingInterval>"
     "</tns1:Response></tns1:GetAlarmsResponse>"},
};
INSTANTIATE_TEST_SUITE_P(Alarms, ReplyReading, testing::ValuesIn(alarmReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// EndDate 2024-07-01T00:00:00+02:00 comes back as 2024-06-30T22:00:00Z, two hours earlier in UTC,
// and StartDate is written first. In the list, "Declined" is kept, but the participant with
// lower-case "accepted" keeps only PersonId. The NoSuchType participant and the Unknown-typed
// appointment are dropped, and IsAllDay "maybe" is not written. Every participant gains
// xsi:type="tns1:ParticipantData". The empty AppointmentData stays as an empty element, so two of
// the three appointments remain.
const ReadingCase appointmentReplies[] = {
    {"GetAppointmentSyncDateRangeResponseReversed",
     readerFor<tns1_GetAppointmentSyncDateRangeResponse>(),
     "<GetAppointmentSyncDateRangeResponse><EndDate>2024-07-01T00:00:00+02:00</EndDate>"
     "<StartDate>2024-04-01T00:00:00Z</StartDate></GetAppointmentSyncDateRangeResponse>",
     "<tns1:GetAppointmentSyncDateRangeResponse><tns1:StartDate>2024-04-01T00:00:00Z</tns1:StartDate>"
     "<tns1:EndDate>2024-06-30T22:00:00Z</tns1:EndDate></tns1:GetAppointmentSyncDateRangeResponse>"},
    {"GetAppointmentSyncDateRangeResponseStartOnly",
     readerFor<tns1_GetAppointmentSyncDateRangeResponse>(),
     "<GetAppointmentSyncDateRangeResponse><StartDate>2024-04-01T00:00:00Z</StartDate>"
     "</GetAppointmentSyncDateRangeResponse>",
     "<tns1:GetAppointmentSyncDateRangeResponse><tns1:StartDate>2024-04-01T00:00:00Z</tns1:StartDate>"
     "</tns1:GetAppointmentSyncDateRangeResponse>"},
    {"GetAppointmentsInDateRangeResponse", readerFor<tns1_GetAppointmentsInDateRangeResponse>(),
     "<GetAppointmentsInDateRangeResponse><Appointments>"
     "<a:AppointmentData>"
     "<a:Participants>"
     "<a:ParticipantData><a:Status>Declined</a:Status><a:PersonId>21</a:PersonId></a:ParticipantData>"
     "<a:ParticipantData xsi:type=\"a:ParticipantData\"><a:PersonId>22</a:PersonId>"
     "<a:Status>accepted</a:Status></a:ParticipantData>"
     "<a:ParticipantData xsi:type=\"a:NoSuchType\"><a:PersonId>23</a:PersonId></a:ParticipantData>"
     "</a:Participants>"
     "<a:SaleName>Deal</a:SaleName><a:SaleId>8</a:SaleId><a:ProjectName>P</a:ProjectName>"
     "<a:ProjectId>7</a:ProjectId><a:PersonFormalName>Dr. Berg</a:PersonFormalName>"
     "<a:PersonFullName>Anna Berg</a:PersonFullName><a:PersonId>6</a:PersonId>"
     "<a:ContactFullName>Velmora AG</a:ContactFullName><a:ContactDepartment>Sales</a:ContactDepartment>"
     "<a:ContactName>Velmora</a:ContactName><a:ContactId>5</a:ContactId><a:IsBusy>true</a:IsBusy>"
     "<a:IsCompleted>false</a:IsCompleted><a:IsTentative>false</a:IsTentative>"
     "<a:IsAssignment>false</a:IsAssignment><a:IsInvitation>true</a:IsInvitation>"
     "<a:AppointmentText>Review</a:AppointmentText><a:Longitude>13.4</a:Longitude>"
     "<a:Latitude>52.5</a:Latitude><a:Location>Room 1</a:Location><a:TaskName>Meeting</a:TaskName>"
     "<a:AlarmTime>2024-05-01T09:45:00Z</a:AlarmTime><a:HasAlarm>true</a:HasAlarm>"
     "<a:IsAllDay>maybe</a:IsAllDay><a:EndDate>2024-05-01T11:00:00Z</a:EndDate>"
     "<a:StartTime>2024-05-01T10:00:00Z</a:StartTime><a:AppointmentId>4</a:AppointmentId>"
     "</a:AppointmentData>"
     "<a:AppointmentData xsi:type=\"a:Unknown\"><a:AppointmentId>5</a:AppointmentId></a:AppointmentData>"
     "<a:AppointmentData/>"
     "</Appointments></GetAppointmentsInDateRangeResponse>",
     "<tns1:GetAppointmentsInDateRangeResponse><tns1:Appointments>"
     "<tns1:AppointmentData><tns1:AppointmentId>4</tns1:AppointmentId>"
     "<tns1:StartTime>2024-05-01T10:00:00Z</tns1:StartTime>"
     "<tns1:EndDate>2024-05-01T11:00:00Z</tns1:EndDate><tns1:HasAlarm>true</tns1:HasAlarm>"
     "<tns1:AlarmTime>2024-05-01T09:45:00Z</tns1:AlarmTime><tns1:TaskName>Meeting</tns1:TaskName>"
     "<tns1:Location>Room 1</tns1:Location><tns1:Latitude>52.5</tns1:Latitude>"
     "<tns1:Longitude>13.4</tns1:Longitude><tns1:AppointmentText>Review</tns1:AppointmentText>"
     "<tns1:IsInvitation>true</tns1:IsInvitation><tns1:IsAssignment>false</tns1:IsAssignment>"
     "<tns1:IsTentative>false</tns1:IsTentative><tns1:IsCompleted>false</tns1:IsCompleted>"
     "<tns1:IsBusy>true</tns1:IsBusy><tns1:ContactId>5</tns1:ContactId>"
     "<tns1:ContactName>Velmora</tns1:ContactName><tns1:ContactDepartment>Sales</tns1:ContactDepartment>"
     "<tns1:ContactFullName>Velmora AG</tns1:ContactFullName><tns1:PersonId>6</tns1:PersonId>"
     "<tns1:PersonFullName>Anna Berg</tns1:PersonFullName>"
     "<tns1:PersonFormalName>Dr. Berg</tns1:PersonFormalName><tns1:ProjectId>7</tns1:ProjectId>"
     "<tns1:ProjectName>P</tns1:ProjectName><tns1:SaleId>8</tns1:SaleId>"
     "<tns1:SaleName>Deal</tns1:SaleName>"
     "<tns1:Participants>"
     "<tns1:ParticipantData xsi:type=\"tns1:ParticipantData\"><tns1:PersonId>21</tns1:PersonId>"
     "<tns1:Status>Declined</tns1:Status></tns1:ParticipantData>"
     "<tns1:ParticipantData xsi:type=\"tns1:ParticipantData\"><tns1:PersonId>22</tns1:PersonId>"
     "</tns1:ParticipantData>"
     "</tns1:Participants></tns1:AppointmentData>"
     "<tns1:AppointmentData/>"
     "</tns1:Appointments></tns1:GetAppointmentsInDateRangeResponse>"},
    {"GetAppointmentsInDateRangeResponseEmptyList",
     readerFor<tns1_GetAppointmentsInDateRangeResponse>(),
     "<GetAppointmentsInDateRangeResponse><Appointments/></GetAppointmentsInDateRangeResponse>",
     "<tns1:GetAppointmentsInDateRangeResponse><tns1:Appointments/>"
     "</tns1:GetAppointmentsInDateRangeResponse>"},
};
// An appointment is written in the order AppointmentId, StartTime, EndDate, HasAlarm, AlarmTime
// and so on, with Participants last. This is not the alphabetical order the alarm records use, so
// each class keeps its own wire order.
INSTANTIATE_TEST_SUITE_P(Appointments, ReplyReading, testing::ValuesIn(appointmentReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// PersonData arrives in reverse order with the arrays namespace under prefix b, and its strings
// come back under tns2. The expected PersonData has no Status, so "Accepted" is dropped.
// PostalAddress keeps ZipCode but loses AddressType "postaladdress", while "PersonAddress" and
// "StreetAddress" match. The empty PhoneMobile list is kept as an empty element. The participant
// row writes the person fields first and Status last, with xsi:type="tns1:ParticipantData" on the
// element.
const ReadingCase personRecords[] = {
    {"PersonData", readerFor<tns1_PersonData>(),
     "<PersonData xmlns:b=\"http://schemas.microsoft.com/2003/10/Serialization/Arrays\">"
     "<PersonPictureId>99</PersonPictureId><PersonCountry>DE</PersonCountry>"
     "<PersonAddress><City>Berlin</City><AddressType>PersonAddress</AddressType></PersonAddress>"
     "<ContactCountry>AT</ContactCountry>"
     "<PostalAddress><AddressType>postaladdress</AddressType><ZipCode>1010</ZipCode></PostalAddress>"
     "<StreetAddress><Longitude>16.37</Longitude><FormattedAddress>Ring 1, Wien</FormattedAddress>"
     "<Latitude>48.2</Latitude><State>W</State><ZipCode>1010</ZipCode><County>Wien</County>"
     "<City>Wien</City><Address3>c</Address3><Address2>b</Address2><Address1>Ring 1</Address1>"
     "<AddressType>StreetAddress</AddressType><AddressId>31</AddressId></StreetAddress>"
     "<Url><b:string>https://velmora.example/anna</b:string></Url>"
     "<ContactUrl><b:string>https://velmora.example</b:string></ContactUrl>"
     "<Voip><b:string>sip:anna@velmora.example</b:string></Voip>"
     "<Messenger><b:string>anna.b</b:string></Messenger>"
     "<EMail><b:string>anna@velmora.example</b:string><b:string>a.berg@velmora.example</b:string></EMail>"
     "<PhoneFax><b:string>+43 1 3</b:string></PhoneFax>"
     "<PhonePrivate><b:string>+43 1 2</b:string></PhonePrivate>"
     "<PhoneMobile/>"
     "<PhoneDirect><b:string>+43 1 1</b:string></PhoneDirect>"
     "<PhoneContact><b:string>+43 1 0</b:string></PhoneContact>"
     "<PersonFormalName>Dr. Anna Berg</PersonFormalName><PersonFullName>Anna Berg</PersonFullName>"
     "<PersonAcademicTitle>Dr.</PersonAcademicTitle><PersonMrMrs>Ms</PersonMrMrs>"
     "<PersonPosition>Head</PersonPosition><PersonTitle>CEO</PersonTitle>"
     "<PersonLastName>Berg</PersonLastName><PersonMiddleName>M</PersonMiddleName>"
     "<PersonFirstName>Anna</PersonFirstName><ContactBusiness>IT</ContactBusiness>"
     "<ContactCategory>A</ContactCategory><ContactFullName>Velmora AG</ContactFullName>"
     "<ContactDepartment>Sales</ContactDepartment><ContactName>Velmora</ContactName>"
     "<ContactId>5</ContactId><PersonId>6</PersonId><Status>Accepted</Status>"
     "</PersonData>",
     "<tns1:PersonData><tns1:PersonId>6</tns1:PersonId><tns1:ContactId>5</tns1:ContactId>"
     "<tns1:ContactName>Velmora</tns1:ContactName><tns1:ContactDepartment>Sales</tns1:ContactDepartment>"
     "<tns1:ContactFullName>Velmora AG</tns1:ContactFullName><tns1:ContactCategory>A</tns1:ContactCategory>"
     "<tns1:ContactBusiness>IT</tns1:ContactBusiness><tns1:PersonFirstName>Anna</tns1:PersonFirstName>"
     "<tns1:PersonMiddleName>M</tns1:PersonMiddleName><tns1:PersonLastName>Berg</tns1:PersonLastName>"
     "<tns1:PersonTitle>CEO</tns1:PersonTitle><tns1:PersonPosition>Head</tns1:PersonPosition>"
     "<tns1:PersonMrMrs>Ms</tns1:PersonMrMrs><tns1:PersonAcademicTitle>Dr.</tns1:PersonAcademicTitle>"
     "<tns1:PersonFullName>Anna Berg</tns1:PersonFullName>"
     "<tns1:PersonFormalName>Dr. Anna Berg</tns1:PersonFormalName>"
     "<tns1:PhoneContact><tns2:string>+43 1 0</tns2:string></tns1:PhoneContact>"
     "<tns1:PhoneDirect><tns2:string>+43 1 1</tns2:string></tns1:PhoneDirect>"
     "<tns1:PhoneMobile/>"
     "<tns1:PhonePrivate><tns2:string>+43 1 2</tns2:string></tns1:PhonePrivate>"
     "<tns1:PhoneFax><tns2:string>+43 1 3</tns2:string></tns1:PhoneFax>"
     "<tns1:EMail><tns2:string>anna@velmora.example</tns2:string>"
     "<tns2:string>a.berg@velmora.example</tns2:string></tns1:EMail>"
     "<tns1:Messenger><tns2:string>anna.b</tns2:string></tns1:Messenger>"
     "<tns1:Voip><tns2:string>sip:anna@velmora.example</tns2:string></tns1:Voip>"
     "<tns1:ContactUrl><tns2:string>https://velmora.example</tns2:string></tns1:ContactUrl>"
     "<tns1:Url><tns2:string>https://velmora.example/anna</tns2:string></tns1:Url>"
     "<tns1:StreetAddress><tns1:AddressId>31</tns1:AddressId>"
     "<tns1:AddressType>StreetAddress</tns1:AddressType><tns1:Address1>Ring 1</tns1:Address1>"
     "<tns1:Address2>b</tns1:Address2><tns1:Address3>c</tns1:Address3><tns1:City>Wien</tns1:City>"
     "<tns1:County>Wien</tns1:County><tns1:ZipCode>1010</tns1:ZipCode><tns1:State>W</tns1:State>"
     "<tns1:Latitude>48.2</tns1:Latitude><tns1:FormattedAddress>Ring 1, Wien</tns1:FormattedAddress>"
     "<tns1:Longitude>16.37</tns1:Longitude></tns1:StreetAddress>"
     "<tns1:PostalAddress><tns1:ZipCode>1010</tns1:ZipCode></tns1:PostalAddress>"
     "<tns1:ContactCountry>AT</tns1:ContactCountry>"
     "<tns1:PersonAddress><tns1:AddressType>PersonAddress</tns1:AddressType>"
     "<tns1:City>Berlin</tns1:City></tns1:PersonAddress>"
     "<tns1:PersonCountry>DE</tns1:PersonCountry><tns1:PersonPictureId>99</tns1:PersonPictureId>"
     "</tns1:PersonData>"},
    {"ParticipantDataRunsPersonFieldsFirst", readerFor<tns1_ParticipantData>(),
     "<ParticipantData><Status>Seen</Status><EMail><tns2:string>x@velmora.example</tns2:string></EMail>"
     "<PersonId>4</PersonId></ParticipantData>",
     "<tns1:ParticipantData xsi:type=\"tns1:ParticipantData\"><tns1:PersonId>4</tns1:PersonId>"
     "<tns1:EMail><tns2:string>x@velmora.example</tns2:string></tns1:EMail>"
     "<tns1:Status>Seen</tns1:Status></tns1:ParticipantData>"},
};
// The StreetAddress output shows the address wire order: AddressId, AddressType, Address1 to
// Address3, City, County, ZipCode, State, Latitude, FormattedAddress, Longitude. This follows
// neither the input order nor the alphabet.
INSTANTIATE_TEST_SUITE_P(Persons, ReplyReading, testing::ValuesIn(personRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// The Note element inside Selections is skipped, and a selection without SelectionId keeps only
// its name; SelectionId precedes SelectionName. Among the members, the Nonexistent-typed entry
// with PersonId 2 is dropped, leaving three. The entry typed a:ParticipantData keeps its
// PersonData element name but gains xsi:type="tns1:ParticipantData" and its Status, written after
// PersonId. Plain entries carry no xsi:type. Picture data passes through unchanged, and an empty
// Image is omitted.
const ReadingCase selectionReplies[] = {
    {"GetSelectionsResponse", readerFor<tns1_GetSelectionsResponse>(),
     "<GetSelectionsResponse><Selections>"
     "<SelectionData><SelectionName>Key accounts</SelectionName><SelectionId>12</SelectionId>"
     "</SelectionData>"
     "<Note/>"
     "<SelectionData><SelectionName>Only a name</SelectionName></SelectionData>"
     "</Selections></GetSelectionsResponse>",
     "<tns1:GetSelectionsResponse><tns1:Selections>"
     "<tns1:SelectionData><tns1:SelectionId>12</tns1:SelectionId>"
     "<tns1:SelectionName>Key accounts</tns1:SelectionName></tns1:SelectionData>"
     "<tns1:SelectionData><tns1:SelectionName>Only a name</tns1:SelectionName></tns1:SelectionData>"
     "</tns1:Selections></tns1:GetSelectionsResponse>"},
    {"GetSelectionsResponseEmptyList", readerFor<tns1_GetSelectionsResponse>(),
     "<GetSelectionsResponse><Selections/></GetSelectionsResponse>",
     "<tns1:GetSelectionsResponse><tns1:Selections/></tns1:GetSelectionsResponse>"},
    {"GetSelectionsResponseWithoutList", readerFor<tns1_GetSelectionsResponse>(),
     "<GetSelectionsResponse/>", "<tns1:GetSelectionsResponse/>"},
    {"GetSelectionPersonMembersResponse", readerFor<tns1_GetSelectionPersonMembersResponse>(),
     "<GetSelectionPersonMembersResponse><Persons>"
     "<PersonData><PersonId>1</PersonId></PersonData>"
     "<PersonData xsi:type=\"a:Nonexistent\"><PersonId>2</PersonId></PersonData>"
     "<PersonData xsi:type=\"a:ParticipantData\"><Status>Accepted</Status><PersonId>3</PersonId>"
     "</PersonData>"
     "<PersonData><PersonId>4</PersonId></PersonData>"
     "</Persons></GetSelectionPersonMembersResponse>",
     "<tns1:GetSelectionPersonMembersResponse><tns1:Persons>"
     "<tns1:PersonData><tns1:PersonId>1</tns1:PersonId></tns1:PersonData>"
     "<tns1:PersonData xsi:type=\"tns1:ParticipantData\"><tns1:PersonId>3</tns1:PersonId>"
     "<tns1:Status>Accepted</tns1:Status></tns1:PersonData>"
     "<tns1:PersonData><tns1:PersonId>4</tns1:PersonId></tns1:PersonData>"
     "</tns1:Persons></tns1:GetSelectionPersonMembersResponse>"},
    {"GetPersonPictureResponse", readerFor<tns1_GetPersonPictureResponse>(),
     "<GetPersonPictureResponse><Image>iVBORw0KGgo=</Image></GetPersonPictureResponse>",
     "<tns1:GetPersonPictureResponse><tns1:Image>iVBORw0KGgo=</tns1:Image>"
     "</tns1:GetPersonPictureResponse>"},
    {"GetPersonPictureResponseEmptyImage", readerFor<tns1_GetPersonPictureResponse>(),
     "<GetPersonPictureResponse><Image></Image></GetPersonPictureResponse>",
     "<tns1:GetPersonPictureResponse/>"},
};
// The two list rows separate an empty Selections, written back as an empty element, from a missing
// one, which leaves the reply with no children.
INSTANTIATE_TEST_SUITE_P(Selections, ReplyReading, testing::ValuesIn(selectionReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// The Rows root is written back as tns1:Rows because the element name comes from the input. In the
// first line, the empty tns2:string and the tns2:other are dropped, leaving a and c, and Values is
// written before Selected. The Other sibling of the lines is skipped, and the second line keeps an
// empty Values. UploadImportData is written as Rows, ColumnDefs, BatchTaskId, the reverse of the
// input. The response drops Rows altogether. ArrayOfstring writes tns2 for itself and its items,
// and accepts unprefixed and q9 items alike.
const ReadingCase importRecords[] = {
    {"ArrayOfImportLine", readerFor<tns1_ArrayOfImportLine>(),
     "<Rows><ImportLine><Selected>true</Selected><Values><tns2:string>a</tns2:string>"
     "<tns2:string/><tns2:other>x</tns2:other><tns2:string>c</tns2:string></Values></ImportLine>"
     "<Other/><ImportLine><Values/></ImportLine></Rows>",
     "<tns1:Rows><tns1:ImportLine><tns1:Values><tns2:string>a</tns2:string>"
     "<tns2:string>c</tns2:string></tns1:Values><tns1:Selected>true</tns1:Selected></tns1:ImportLine>"
     "<tns1:ImportLine><tns1:Values/></tns1:ImportLine></tns1:Rows>"},
    {"UploadImportData", readerFor<tns1_UploadImportData>(),
     "<UploadImportData><BatchTaskId>42</BatchTaskId><ColumnDefs><tns2:string>contact.name</tns2:string>"
     "</ColumnDefs><Rows/></UploadImportData>",
     "<tns1:UploadImportData><tns1:Rows/><tns1:ColumnDefs><tns2:string>contact.name</tns2:string>"
     "</tns1:ColumnDefs><tns1:BatchTaskId>42</tns1:BatchTaskId></tns1:UploadImportData>"},
    {"UploadImportDataResponse", readerFor<tns1_UploadImportDataResponse>(),
     "<UploadImportDataResponse><Rows/></UploadImportDataResponse>",
     "<tns1:UploadImportDataResponse/>"},
    {"StringListWritesOwnPrefix", readerFor<tns2_ArrayOfstring>(),
     "<ArrayOfstring><string>one</string><q9:string>two</q9:string></ArrayOfstring>",
     "<tns2:ArrayOfstring><tns2:string>one</tns2:string><tns2:string>two</tns2:string>"
     "</tns2:ArrayOfstring>"},
};
INSTANTIATE_TEST_SUITE_P(Import, ReplyReading, testing::ValuesIn(importRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// The reply arrives in a default namespace with CheckedOutBy under prefix a. CheckedOutBy is
// written with tns1, and CheckoutStatus is written last with the RuzeDerServerSvc prefix that
// written declares on the envelope. Of two CheckoutStatus children, the later one, CheckedOutOwn,
// is kept. The checkin reply does not write its status at all.
const ReadingCase checkoutReplies[] = {
    {"GetCheckoutStatusResponse", readerFor<RuzeDerServerSvc_GetCheckoutStatusResponse>(),
     "<GetCheckoutStatusResponse xmlns=\"http://tempuri.org/\"><CheckoutStatus>CheckedOutOther"
     "</CheckoutStatus><a:CheckedOutBy>anna</a:CheckedOutBy></GetCheckoutStatusResponse>",
     "<tns1:GetCheckoutStatusResponse><tns1:CheckedOutBy>anna</tns1:CheckedOutBy>"
     "<RuzeDerServerSvc:CheckoutStatus>CheckedOutOther</RuzeDerServerSvc:CheckoutStatus>"
     "</tns1:GetCheckoutStatusResponse>"},
    {"GetCheckoutStatusResponseOnlyCheckedOutBy",
     readerFor<RuzeDerServerSvc_GetCheckoutStatusResponse>(),
     "<GetCheckoutStatusResponse><CheckedOutBy>anna</CheckedOutBy></GetCheckoutStatusResponse>",
     "<tns1:GetCheckoutStatusResponse><tns1:CheckedOutBy>anna</tns1:CheckedOutBy>"
     "</tns1:GetCheckoutStatusResponse>"},
    {"CheckoutDocumentResponseLastStatusWins",
     readerFor<RuzeDerServerSvc_CheckoutDocumentResponse>(),
     "<CheckoutDocumentResponse><CheckoutStatus>NotSupported</CheckoutStatus>"
     "<CheckoutStatus>CheckedOutOwn</CheckoutStatus></CheckoutDocumentResponse>",
     "<tns1:CheckoutDocumentResponse>"
     "<RuzeDerServerSvc:CheckoutStatus>CheckedOutOwn</RuzeDerServerSvc:CheckoutStatus>"
     "</tns1:CheckoutDocumentResponse>"},
    {"CheckinDocumentResponse", readerFor<RuzeDerServerSvc_CheckinDocumentResponse>(),
     "<CheckinDocumentResponse><CheckoutStatus>NotCheckedOut</CheckoutStatus>"
     "</CheckinDocumentResponse>",
     "<tns1:CheckinDocumentResponse/>"},
};
INSTANTIATE_TEST_SUITE_P(Checkout, ReplyReading, testing::ValuesIn(checkoutReplies),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
