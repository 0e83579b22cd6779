// Exact bytes of the elements that request objects write, as the binding puts them into the Body,
// and of the record fields whose writing has rules of their own (enumerations, xsi:type, lists).

#include "MessageTestSupport.h"
#include "RuzeDerMessages.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using MessageTest::utc;

struct WritingCase {
    const char* name;
    std::function<std::shared_ptr<RuzeDerMessage>()> make;
    const char* element;
    const char* expected;
    const char* prefix = "";
};

// googletest finds this overload by argument-dependent lookup and uses it when a case fails, so
// the output names the case instead of dumping the raw bytes of the struct.
void PrintTo(const WritingCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture is empty because each case carries all of its data in the parameter, so runs share
// no setup and no state.
class MessageWriting : public testing::TestWithParam<WritingCase> {};

TEST_P(MessageWriting, WritesExactElement)
{
    // The message is built here, inside the test, so each run gets a fresh object and no case can
    // see values set by another case.
    const WritingCase& c = GetParam();
    const std::shared_ptr<RuzeDerMessage> message = c.make();
    // The comparison is on raw bytes, so element order, the self-closing form, attribute quoting
    // and escaping must all match exactly. The element names and prefixes are plain ASCII, so
    // converting them from Latin-1 leaves them unchanged.
    EXPECT_EQ(MessageTest::written(*message, QString::fromLatin1(c.element),
                                   QString::fromLatin1(c.prefix)),
              QByteArray(c.expected));
}

// Returns a default-constructed message with no setter called, for the cases where nothing is set.
// As a plain function it converts to the std::function member of WritingCase.
template <class C>
std::shared_ptr<RuzeDerMessage> empty()
{
    return std::make_shared<C>();
}

// Builds a tns2 string list whose items keep the given order. An empty literal is still added as
// an item, and the import case expects it written as <tns2:string/>.
std::shared_ptr<tns2_ArrayOfstring> strings(std::initializer_list<const char*> items)
{
    auto list = std::make_shared<tns2_ArrayOfstring>();
    for (const char* item : items)
        list->addString(QString::fromUtf8(item));
    return list;
}

// Session and system.
const WritingCase sessionCases[] = {
    {"AuthenticateBothFields",
     [] {
         // Setters are called in a different order from the one the bytes show, and Password still
         // comes before UserName, so the writer fixes the order itself. The password's <, & and >
         // come out as &lt;, &amp; and &gt;.
         auto m = std::make_shared<tns1_Authenticate>();
         m->setUserName(QStringLiteral("anna"));
         m->setPassword(QStringLiteral("p<&>w"));
         return m;
     },
     "Authenticate",
     "<tns1:Authenticate><tns1:Password>p&lt;&amp;&gt;w</tns1:Password>"
     "<tns1:UserName>anna</tns1:UserName></tns1:Authenticate>"},
    {"AuthenticateUserNameOnly",
     [] {
         // The unset Password produces no element at all, not an empty one.
         auto m = std::make_shared<tns1_Authenticate>();
         m->setUserName(QStringLiteral("anna"));
         return m;
     },
     "Authenticate", "<tns1:Authenticate><tns1:UserName>anna</tns1:UserName></tns1:Authenticate>"},
    {"AuthenticateEmptyPassword",
     [] {
         auto m = std::make_shared<tns1_Authenticate>();
         // An empty string that has been set differs from an unset one: it is written as the
         // self-closing <tns1:Password/>.
         m->setPassword(QStringLiteral(""));
         m->setUserName(QStringLiteral("anna"));
         return m;
     },
     "Authenticate",
     "<tns1:Authenticate><tns1:Password/><tns1:UserName>anna</tns1:UserName></tns1:Authenticate>"},
    {"AuthenticateNoFields", empty<tns1_Authenticate>, "Authenticate", "<tns1:Authenticate/>"},
    {"Hello", empty<tns1_Hello>, "Hello", "<tns1:Hello/>"},
    {"HelloWithGivenPrefix", empty<tns1_Hello>, "Hello", "<h:Hello/>", "h"},
    {"GetSystemInfo", empty<tns1_GetSystemInfo>, "GetSystemInfo", "<tns1:GetSystemInfo/>"},
};
// The generator turns each case's name into the test name suffix, for example
// Session/MessageWriting.WritesExactElement/Hello. googletest requires these suffixes to be unique
// within a suite and made only of letters, digits and underscores, and every name in these tables
// meets that rule.
INSTANTIATE_TEST_SUITE_P(Session, MessageWriting, testing::ValuesIn(sessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reading and writing documents.
const WritingCase documentStreamCases[] = {
    {"GetDocumentInfo",
     [] {
         auto m = std::make_shared<tns1_GetDocumentInfo>();
         // Integer ids are written in plain decimal, with no padding or sign.
         m->setDocumentId(4711);
         return m;
     },
     "GetDocumentInfo",
     "<tns1:GetDocumentInfo><tns1:DocumentId>4711</tns1:DocumentId></tns1:GetDocumentInfo>"},
    {"BeginReadStream",
     [] {
         auto m = std::make_shared<tns1_BeginReadStream>();
         m->setDocumentId(4711);
         return m;
     },
     "BeginReadStream",
     "<tns1:BeginReadStream><tns1:DocumentId>4711</tns1:DocumentId></tns1:BeginReadStream>"},
    {"ReadStreamPartAsSent",
     [] {
         auto m = std::make_shared<tns1_ReadStreamPart>();
         m->setStreamId(QStringLiteral("s-1"));
         // Length takes a double. Here 2048.0 is written as "2048" with no fractional part, while
         // the 0.5 in the next case keeps its decimal point.
         m->setLength(2048.0);
         return m;
     },
     "ReadStreamPart",
     "<tns1:ReadStreamPart><tns1:Length>2048</tns1:Length><tns1:StreamId>s-1</tns1:StreamId>"
     "</tns1:ReadStreamPart>"},
    {"ReadStreamPartAllFields",
     [] {
         auto m = std::make_shared<tns1_ReadStreamPart>();
         // StreamPosition is set first but written last, after Length and StreamId.
         m->setStreamPosition(1048576);
         m->setStreamId(QStringLiteral("s-1"));
         m->setLength(0.5);
         return m;
     },
     "ReadStreamPart",
     "<tns1:ReadStreamPart><tns1:Length>0.5</tns1:Length><tns1:StreamId>s-1</tns1:StreamId>"
     "<tns1:StreamPosition>1048576</tns1:StreamPosition></tns1:ReadStreamPart>"},
    {"EndReadStreamAsSent", empty<tns1_EndReadStream>, "EndReadStream", "<tns1:EndReadStream/>"},
    {"EndReadStreamAllFields",
     [] {
         auto m = std::make_shared<tns1_EndReadStream>();
         m->setStreamId(QStringLiteral("s-1"));
         m->setDocumentId(4711);
         return m;
     },
     "EndReadStream",
     "<tns1:EndReadStream><tns1:DocumentId>4711</tns1:DocumentId>"
     "<tns1:StreamId>s-1</tns1:StreamId></tns1:EndReadStream>"},
    {"BeginWriteStreamAsSent",
     [] {
         auto m = std::make_shared<tns1_BeginWriteStream>();
         // Booleans are written as lowercase true and false.
         m->setSupportsLocking(true);
         m->setDocumentId(4711);
         return m;
     },
     "BeginWriteStream",
     "<tns1:BeginWriteStream><tns1:DocumentId>4711</tns1:DocumentId>"
     "<tns1:SupportsLocking>true</tns1:SupportsLocking></tns1:BeginWriteStream>"},
    {"BeginWriteStreamAllFields",
     [] {
         auto m = std::make_shared<tns1_BeginWriteStream>();
         m->setSupportsLocking(true);
         m->setOriginalChecksum(QStringLiteral("c1"));
         // A flag set to false is still written, as
         // <tns1:ForceOverwrite>false</tns1:ForceOverwrite>. Only a flag that is never set is left
         // out.
         m->setForceOverwrite(false);
         m->setDocumentId(4711);
         return m;
     },
     "BeginWriteStream",
     "<tns1:BeginWriteStream><tns1:DocumentId>4711</tns1:DocumentId>"
     "<tns1:ForceOverwrite>false</tns1:ForceOverwrite>"
     "<tns1:OriginalChecksum>c1</tns1:OriginalChecksum>"
     "<tns1:SupportsLocking>true</tns1:SupportsLocking></tns1:BeginWriteStream>"},
    {"WriteStreamPart",
     [] {
         auto m = std::make_shared<tns1_WriteStreamPart>();
         m->setStreamPosition(2097152);
         m->setStreamId(QStringLiteral("w-9"));
         m->setDocumentId(4711);
         // DocumentData is written base64-encoded. The five bytes of "hello" become the eight
         // characters aGVsbG8=, and the single "=" pads the final group, which holds only two
         // bytes.
         m->setDocumentData(QByteArray("hello"));
         return m;
     },
     "WriteStreamPart",
     "<tns1:WriteStreamPart><tns1:DocumentData>aGVsbG8=</tns1:DocumentData>"
     "<tns1:DocumentId>4711</tns1:DocumentId><tns1:StreamId>w-9</tns1:StreamId>"
     "<tns1:StreamPosition>2097152</tns1:StreamPosition></tns1:WriteStreamPart>"},
    {"WriteStreamPartEmptyData",
     [] {
         auto m = std::make_shared<tns1_WriteStreamPart>();
         // A set but empty byte array gives <tns1:DocumentData/>. A StreamPosition of 0 is still
         // written because it has been set.
         m->setDocumentData(QByteArray());
         m->setStreamPosition(0);
         return m;
     },
     "WriteStreamPart",
     "<tns1:WriteStreamPart><tns1:DocumentData/>"
     "<tns1:StreamPosition>0</tns1:StreamPosition></tns1:WriteStreamPart>"},
    {"EndWriteStreamCompleted",
     [] {
         auto m = std::make_shared<tns1_EndWriteStream>();
         // This case and the next differ only in whether SupportsLocking is set. When it is not
         // set, the element is missing from the output.
         m->setSupportsLocking(true);
         m->setStreamId(QStringLiteral("w-9"));
         m->setDocumentId(4711);
         return m;
     },
     "EndWriteStream",
     "<tns1:EndWriteStream><tns1:DocumentId>4711</tns1:DocumentId>"
     "<tns1:StreamId>w-9</tns1:StreamId><tns1:SupportsLocking>true</tns1:SupportsLocking>"
     "</tns1:EndWriteStream>"},
    {"EndWriteStreamCancelled",
     [] {
         auto m = std::make_shared<tns1_EndWriteStream>();
         m->setDocumentId(4711);
         m->setStreamId(QStringLiteral("w-9"));
         return m;
     },
     "EndWriteStream",
     "<tns1:EndWriteStream><tns1:DocumentId>4711</tns1:DocumentId>"
     "<tns1:StreamId>w-9</tns1:StreamId></tns1:EndWriteStream>"},
};
INSTANTIATE_TEST_SUITE_P(DocumentStreams, MessageWriting, testing::ValuesIn(documentStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Templates: the document stream messages with LanguageCode.
const WritingCase templateStreamCases[] = {
    {"BeginReadTemplateStreamWithoutLanguage",
     [] {
         auto m = std::make_shared<tns1_BeginReadTemplateStream>();
         // Negative ids are written with a leading minus sign. LanguageCode is never set here, so
         // it does not appear.
         m->setDocumentId(-5);
         return m;
     },
     "BeginReadTemplateStream",
     "<tns1:BeginReadTemplateStream><tns1:DocumentId>-5</tns1:DocumentId>"
     "</tns1:BeginReadTemplateStream>"},
    {"BeginReadTemplateStreamWithLanguage",
     [] {
         auto m = std::make_shared<tns1_BeginReadTemplateStream>();
         // LanguageCode is set first but is written after DocumentId, the type's fixed place for
         // it.
         m->setLanguageCode(QStringLiteral("de"));
         m->setDocumentId(-5);
         return m;
     },
     "BeginReadTemplateStream",
     "<tns1:BeginReadTemplateStream><tns1:DocumentId>-5</tns1:DocumentId>"
     "<tns1:LanguageCode>de</tns1:LanguageCode></tns1:BeginReadTemplateStream>"},
    {"ReadTemplateStreamPartAsSent",
     [] {
         auto m = std::make_shared<tns1_ReadTemplateStreamPart>();
         m->setStreamId(QStringLiteral("t-1"));
         // An integer passed to setLength is written as "5000", the same form the double 2048.0
         // gets above.
         m->setLength(5000);
         return m;
     },
     "ReadTemplateStreamPart",
     "<tns1:ReadTemplateStreamPart><tns1:Length>5000</tns1:Length>"
     "<tns1:StreamId>t-1</tns1:StreamId></tns1:ReadTemplateStreamPart>"},
    {"EndReadTemplateStreamAsSent", empty<tns1_EndReadTemplateStream>, "EndReadTemplateStream",
     "<tns1:EndReadTemplateStream/>"},
    {"EndReadTemplateStreamAllFields",
     [] {
         auto m = std::make_shared<tns1_EndReadTemplateStream>();
         m->setStreamId(QStringLiteral("t-1"));
         // All three fields are set, and they come out as DocumentId, LanguageCode, StreamId
         // whatever the order of the setter calls.
         m->setLanguageCode(QStringLiteral("fr"));
         m->setDocumentId(-5);
         return m;
     },
     "EndReadTemplateStream",
     "<tns1:EndReadTemplateStream><tns1:DocumentId>-5</tns1:DocumentId>"
     "<tns1:LanguageCode>fr</tns1:LanguageCode><tns1:StreamId>t-1</tns1:StreamId>"
     "</tns1:EndReadTemplateStream>"},
    {"BeginWriteTemplateStreamAllFields",
     [] {
         auto m = std::make_shared<tns1_BeginWriteTemplateStream>();
         // All five fields are set. ForceOverwrite and LanguageCode fall between DocumentId and
         // OriginalChecksum in the output.
         m->setSupportsLocking(true);
         m->setOriginalChecksum(QStringLiteral("c1"));
         m->setLanguageCode(QStringLiteral("de"));
         m->setForceOverwrite(true);
         m->setDocumentId(-5);
         return m;
     },
     "BeginWriteTemplateStream",
     "<tns1:BeginWriteTemplateStream><tns1:DocumentId>-5</tns1:DocumentId>"
     "<tns1:ForceOverwrite>true</tns1:ForceOverwrite><tns1:LanguageCode>de</tns1:LanguageCode>"
     "<tns1:OriginalChecksum>c1</tns1:OriginalChecksum>"
     "<tns1:SupportsLocking>true</tns1:SupportsLocking></tns1:BeginWriteTemplateStream>"},
    {"WriteTemplateStreamPart",
     [] {
         auto m = std::make_shared<tns1_WriteTemplateStreamPart>();
         m->setStreamPosition(1048576);
         m->setStreamId(QStringLiteral("t-2"));
         m->setDocumentId(-5);
         // The explicit length 2 is needed because the data starts with a NUL byte, and the
         // char-pointer constructor alone would stop at it. The two bytes fill only three base64
         // characters, so one "=" is added, giving AP8=.
         m->setDocumentData(QByteArray("\x00\xff", 2));
         return m;
     },
     "WriteTemplateStreamPart",
     "<tns1:WriteTemplateStreamPart><tns1:DocumentData>AP8=</tns1:DocumentData>"
     "<tns1:DocumentId>-5</tns1:DocumentId><tns1:StreamId>t-2</tns1:StreamId>"
     "<tns1:StreamPosition>1048576</tns1:StreamPosition></tns1:WriteTemplateStreamPart>"},
    {"EndWriteTemplateStreamEmptyLanguage",
     [] {
         auto m = std::make_shared<tns1_EndWriteTemplateStream>();
         m->setSupportsLocking(true);
         m->setStreamId(QStringLiteral("t-2"));
         // An empty LanguageCode that has been set is written as <tns1:LanguageCode/>, keeping its
         // place between DocumentId and StreamId.
         m->setLanguageCode(QStringLiteral(""));
         m->setDocumentId(-5);
         return m;
     },
     "EndWriteTemplateStream",
     "<tns1:EndWriteTemplateStream><tns1:DocumentId>-5</tns1:DocumentId><tns1:LanguageCode/>"
     "<tns1:StreamId>t-2</tns1:StreamId><tns1:SupportsLocking>true</tns1:SupportsLocking>"
     "</tns1:EndWriteTemplateStream>"},
};
// All five suites instantiate the same MessageWriting test. Their first argument becomes the
// leading part of each test name, which keeps names apart across suites.
INSTANTIATE_TEST_SUITE_P(TemplateStreams, MessageWriting, testing::ValuesIn(templateStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Alarms, appointments, selections and persons.
const WritingCase crmDataCases[] = {
    {"GetAlarmsInvitationsOnly",
     [] {
         auto m = std::make_shared<tns1_GetAlarms>();
         // Only IncludeInvitations is set, so the other two GetAlarms fields are missing from the
         // output.
         m->setIncludeInvitations(true);
         return m;
     },
     "GetAlarms",
     "<tns1:GetAlarms><tns1:IncludeInvitations>true</tns1:IncludeInvitations></tns1:GetAlarms>"},
    {"GetAlarmsShowAlarmsBefore",
     [] {
         auto m = std::make_shared<tns1_GetAlarms>();
         m->setIncludeInvitations(true);
         m->setIncludeAllAppointments(true);
         // The lead time is written as a plain integer. In the output it comes first, ahead of the
         // two flags that were set before it.
         m->setDefaultAlarmLeadTimeInMinutes(15);
         return m;
     },
     "GetAlarms",
     "<tns1:GetAlarms><tns1:DefaultAlarmLeadTimeInMinutes>15</tns1:DefaultAlarmLeadTimeInMinutes>"
     "<tns1:IncludeAllAppointments>true</tns1:IncludeAllAppointments>"
     "<tns1:IncludeInvitations>true</tns1:IncludeInvitations></tns1:GetAlarms>"},
    {"GetAppointmentSyncDateRange", empty<tns1_GetAppointmentSyncDateRange>,
     "GetAppointmentSyncDateRange", "<tns1:GetAppointmentSyncDateRange/>"},
    {"GetAppointmentsInDateRangeBothDates",
     [] {
         auto m = std::make_shared<tns1_GetAppointmentsInDateRange>();
         // EndDate is set before StartDate but is written after it. Values from utc show as
         // ISO-8601 date and time, with seconds and a trailing Z.
         m->setEndDate(utc(2024, 6, 30, 22, 0, 0));
         m->setStartDate(utc(2024, 5, 1, 8, 30, 0));
         return m;
     },
     "GetAppointmentsInDateRange",
     "<tns1:GetAppointmentsInDateRange><tns1:StartDate>2024-05-01T08:30:00Z</tns1:StartDate>"
     "<tns1:EndDate>2024-06-30T22:00:00Z</tns1:EndDate></tns1:GetAppointmentsInDateRange>"},
    {"GetAppointmentsInDateRangeNoEnd",
     [] {
         auto m = std::make_shared<tns1_GetAppointmentsInDateRange>();
         // Without an EndDate only StartDate appears; no empty EndDate element is written.
         m->setStartDate(utc(2024, 5, 1, 8, 30, 0));
         return m;
     },
     "GetAppointmentsInDateRange",
     "<tns1:GetAppointmentsInDateRange><tns1:StartDate>2024-05-01T08:30:00Z</tns1:StartDate>"
     "</tns1:GetAppointmentsInDateRange>"},
    {"GetSelections",
     [] {
         auto m = std::make_shared<tns1_GetSelections>();
         // Non-ASCII letters pass through as raw UTF-8 bytes rather than character references.
         // Only the ampersand is escaped.
         m->setSearchTerm(QStringLiteral("Müller & Söhne"));
         return m;
     },
     "GetSelections",
     "<tns1:GetSelections><tns1:SearchTerm>M\xc3\xbcller &amp; S\xc3\xb6hne</tns1:SearchTerm>"
     "</tns1:GetSelections>"},
    {"GetSelectionsWithoutTerm", empty<tns1_GetSelections>, "GetSelections",
     "<tns1:GetSelections/>"},
    {"GetSelectionPersonMembers",
     [] {
         auto m = std::make_shared<tns1_GetSelectionPersonMembers>();
         m->setSelectionId(12);
         return m;
     },
     "GetSelectionPersonMembers",
     "<tns1:GetSelectionPersonMembers><tns1:SelectionId>12</tns1:SelectionId>"
     "</tns1:GetSelectionPersonMembers>"},
    {"GetPersonPicture",
     [] {
         auto m = std::make_shared<tns1_GetPersonPicture>();
         m->setPersonId(77);
         return m;
     },
     "GetPersonPicture",
     "<tns1:GetPersonPicture><tns1:PersonId>77</tns1:PersonId></tns1:GetPersonPicture>"},
    {"AddressTypeOutsideEnumeration",
     [] {
         // The record is written under the element name the case supplies, PostalAddress here and
         // StreetAddress in the next case, so one type serves several element names. The cast
         // value 9 produces the empty <tns1:AddressType/>.
         auto m = std::make_shared<tns1_AddressData>();
         m->setAddress1(QStringLiteral("Main St 1"));
         m->setAddressType(tns1_AddressType(9));
         m->setAddressId(3);
         return m;
     },
     "PostalAddress",
     "<tns1:PostalAddress><tns1:AddressId>3</tns1:AddressId><tns1:AddressType/>"
     "<tns1:Address1>Main St 1</tns1:Address1></tns1:PostalAddress>"},
    {"AddressTypeUnset",
     [] {
         auto m = std::make_shared<tns1_AddressData>();
         m->setLatitude(52.5);
         // Setting tns1_AddressType_none leaves AddressType out entirely, while Latitude 52.5
         // keeps its decimal form.
         m->setAddressType(tns1_AddressType_none);
         return m;
     },
     "StreetAddress",
     "<tns1:StreetAddress><tns1:Latitude>52.5</tns1:Latitude></tns1:StreetAddress>"},
    {"ParticipantListItem",
     [] {
         // Each list item gets an xsi:type attribute naming its own type. The status enumeration
         // is written by name, Accepted, not as a number.
         auto participant = std::make_shared<tns1_ParticipantData>();
         participant->setStatus(tns1_ParticipantStatus_Accepted);
         participant->setPersonId(4);
         auto list = std::make_shared<tns1_ArrayOfParticipantData>();
         list->addParticipantData(participant);
         // The null entry is skipped: the list holds two entries, but only one ParticipantData
         // element is written.
         list->addParticipantData(nullptr);
         return list;
     },
     "Participants",
     "<tns1:Participants><tns1:ParticipantData xsi:type=\"tns1:ParticipantData\">"
     "<tns1:PersonId>4</tns1:PersonId><tns1:Status>Accepted</tns1:Status>"
     "</tns1:ParticipantData></tns1:Participants>"},
    {"PersonWithStringLists",
     [] {
         auto m = std::make_shared<tns1_PersonData>();
         m->setPersonId(4);
         // An empty but present string list is written as <tns1:PhoneMobile/>. The items of EMail
         // use the tns2 prefix and the element name string, while the field element itself keeps
         // tns1.
         m->setPhoneMobile(std::make_shared<tns2_ArrayOfstring>());
         m->setEMail(strings({"a@example.com", "b@example.com"}));
         return m;
     },
     "PersonData",
     "<tns1:PersonData><tns1:PersonId>4</tns1:PersonId><tns1:PhoneMobile/>"
     "<tns1:EMail><tns2:string>a@example.com</tns2:string><tns2:string>b@example.com</tns2:string>"
     "</tns1:EMail></tns1:PersonData>"},
};
INSTANTIATE_TEST_SUITE_P(CrmData, MessageWriting, testing::ValuesIn(crmDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The address-import upload.
const WritingCase importCases[] = {
    {"UploadImportDataOneRow",
     [] {
         auto m = std::make_shared<tns1_UploadImportData>();
         // The output order is Rows, ColumnDefs, BatchTaskId, the reverse of the setter calls, and
         // nested records and lists are written in full inside Rows.
         m->setBatchTaskId(42);
         m->setColumnDefs(strings({"contact.name", "person.firstname", "person.lastname"}));
         auto line = std::make_shared<tns1_ImportLine>();
         line->setSelected(true);
         // The empty middle value stays an item, written as <tns2:string/>, so the row still has
         // three values for the three column names. The angle brackets in the first value are
         // escaped.
         line->setValues(strings({"Velmora <AG>", "", "Berg"}));
         auto rows = std::make_shared<tns1_ArrayOfImportLine>();
         rows->addImportLine(line);
         m->setRows(rows);
         return m;
     },
     "UploadImportData",
     "<tns1:UploadImportData><tns1:Rows><tns1:ImportLine><tns1:Values>"
     "<tns2:string>Velmora &lt;AG&gt;</tns2:string><tns2:string/><tns2:string>Berg</tns2:string>"
     "</tns1:Values><tns1:Selected>true</tns1:Selected></tns1:ImportLine></tns1:Rows>"
     "<tns1:ColumnDefs><tns2:string>contact.name</tns2:string>"
     "<tns2:string>person.firstname</tns2:string><tns2:string>person.lastname</tns2:string>"
     "</tns1:ColumnDefs><tns1:BatchTaskId>42</tns1:BatchTaskId></tns1:UploadImportData>"},
    {"UploadImportDataEmptyRows",
     [] {
         auto m = std::make_shared<tns1_UploadImportData>();
         // An empty Rows list is written as <tns1:Rows/>. The unset ColumnDefs and BatchTaskId are
         // left out.
         m->setRows(std::make_shared<tns1_ArrayOfImportLine>());
         return m;
     },
     "UploadImportData", "<tns1:UploadImportData><tns1:Rows/></tns1:UploadImportData>"},
    {"ImportLineEmptyValuesNoSelected",
     [] {
         auto m = std::make_shared<tns1_ImportLine>();
         // Selected is never set, so it is left out, while the empty Values list still appears as
         // a self-closing element.
         m->setValues(std::make_shared<tns2_ArrayOfstring>());
         return m;
     },
     "ImportLine", "<tns1:ImportLine><tns1:Values/></tns1:ImportLine>"},
    {"StringListOwnPrefix",
     [] {
         // Written as the top-level element, the list takes its own tns2 prefix. The nullopt item
         // is skipped, so only the "x" entry is written.
         auto list = strings({"x"});
         list->addString(std::nullopt);
         return list;
     },
     "ArrayOfstring", "<tns2:ArrayOfstring><tns2:string>x</tns2:string></tns2:ArrayOfstring>"},
};
INSTANTIATE_TEST_SUITE_P(Import, MessageWriting, testing::ValuesIn(importCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Check-out and check-in (RuzeDer6): requests under "...Request" element names, the status under the
// contract's own prefix.
const WritingCase checkoutCases[] = {
    {"GetCheckoutStatusRequest",
     [] {
         // The check-out records are written under element names ending in Request, and their
         // fields carry the tns1 prefix like the other messages.
         auto m = std::make_shared<RuzeDerServerSvc_GetCheckoutStatusRequest>();
         m->setDocumentId(4711);
         return m;
     },
     "GetCheckoutStatusRequest",
     "<tns1:GetCheckoutStatusRequest><tns1:DocumentId>4711</tns1:DocumentId>"
     "</tns1:GetCheckoutStatusRequest>"},
    {"CheckoutDocumentRequest",
     [] {
         auto m = std::make_shared<RuzeDerServerSvc_CheckoutDocumentRequest>();
         m->setDocumentId(12);
         return m;
     },
     "CheckoutDocumentRequest",
     "<tns1:CheckoutDocumentRequest><tns1:DocumentId>12</tns1:DocumentId>"
     "</tns1:CheckoutDocumentRequest>"},
    {"CheckinDocumentRequest",
     [] {
         auto m = std::make_shared<RuzeDerServerSvc_CheckinDocumentRequest>();
         m->setDocumentId(4711);
         return m;
     },
     "CheckinDocumentRequest",
     "<tns1:CheckinDocumentRequest><tns1:DocumentId>4711</tns1:DocumentId>"
     "</tns1:CheckinDocumentRequest>"},
    {"CheckinDocumentRequestWithoutId", empty<RuzeDerServerSvc_CheckinDocumentRequest>,
     "CheckinDocumentRequest", "<tns1:CheckinDocumentRequest/>"},
    {"GetCheckoutStatusResponse",
     [] {
         auto m = std::make_shared<RuzeDerServerSvc_GetCheckoutStatusResponse>();
         // Only the status field carries the RuzeDerServerSvc prefix; its sibling CheckedOutBy and
         // the wrapper use tns1. The status is written by its enumerator name, even though it is
         // set before CheckedOutBy and is written after it.
         m->setCheckoutStatus(RuzeDerServerSvc_CheckoutStatus_CheckedOutOwn);
         m->setCheckedOutBy(QStringLiteral("anna"));
         return m;
     },
     "GetCheckoutStatusResponse",
     "<tns1:GetCheckoutStatusResponse><tns1:CheckedOutBy>anna</tns1:CheckedOutBy>"
     "<RuzeDerServerSvc:CheckoutStatus>CheckedOutOwn</RuzeDerServerSvc:CheckoutStatus>"
     "</tns1:GetCheckoutStatusResponse>"},
    {"CheckoutStatusOutsideEnumeration",
     [] {
         auto m = std::make_shared<RuzeDerServerSvc_CheckoutDocumentResponse>();
         // The cast value 5 gives an empty <RuzeDerServerSvc:CheckoutStatus/>. Leaving the status
         // unset, as in the next case, gives no element at all.
         m->setCheckoutStatus(RuzeDerServerSvc_CheckoutStatus(5));
         return m;
     },
     "CheckoutDocumentResponse",
     "<tns1:CheckoutDocumentResponse><RuzeDerServerSvc:CheckoutStatus/>"
     "</tns1:CheckoutDocumentResponse>"},
    {"CheckoutStatusUnset", empty<RuzeDerServerSvc_CheckoutDocumentResponse>,
     "CheckoutDocumentResponse", "<tns1:CheckoutDocumentResponse/>"},
};
INSTANTIATE_TEST_SUITE_P(Checkout, MessageWriting, testing::ValuesIn(checkoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
