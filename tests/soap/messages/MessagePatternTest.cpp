// What every message class shares: registration by name, the empty shape, typed field values, list
// adders and the xsi:type rule for fields and list items.

#include "MessageTestSupport.h"
#include "RuzeDerMessages.h"
#include "SOAPSigner.h"
#include "USTypeRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using MessageTest::read;
using MessageTest::utc;

// Runs MessageTest::registerNamespaces once before the suite's first test, so every test finds the
// prefixes already set.
class MessagePattern : public testing::Test {
protected:
    static void SetUpTestSuite() { MessageTest::registerNamespaces(); }
};

// One message class: its name as a string, and a factory that returns a new object of it as the
// base type.
struct ClassEntry {
    const char* name;
    std::function<std::shared_ptr<RuzeDerMessage>()> make;
};

// Expands the class list macro once per class; #Class turns each class into the name kept in the
// entry.
std::vector<ClassEntry> allClasses()
{
    std::vector<ClassEntry> classes;
#define VELMORA_ENTRY(Class) \
    classes.push_back({#Class, [] { return std::shared_ptr<RuzeDerMessage>(std::make_shared<Class>()); }});
    VELMORA_RUZEDER_MESSAGE_CLASSES(VELMORA_ENTRY)
#undef VELMORA_ENTRY
    return classes;
}

// For each class, checks that it is registered under its own name, that it starts without
// attributes, that it has the namespace prefix its name calls for, and that it writes as an empty
// element.
TEST_F(MessagePattern, EveryClassIsRegisteredUnderItsNameAndStartsEmpty)
{
    // The registry look-up below depends on this registration; without it, classNamed finds
    // nothing and the ASSERT stops the test.
    registerRuzeDerMessageClasses();
    const std::vector<ClassEntry> classes = allClasses();
    // Pins the length of the class list, so a class added to or dropped from the macro fails here.
    EXPECT_EQ(classes.size(), 67u);
    // Collected so the test can check at the end that no name appears twice in the list.
    std::set<std::string> names;
    for (const ClassEntry& entry : classes) {
        SCOPED_TRACE(entry.name);
        names.insert(entry.name);
        const std::shared_ptr<RuzeDerMessage> message = entry.make();
        EXPECT_EQ(message->className(), QString::fromLatin1(entry.name));
        EXPECT_TRUE(message->attributes().isEmpty());

        // The registry must know each class by name, and its create() must build an object of that
        // same class.
        const RuzeDerClassInfo* info = USTypeRegistry::sharedInstance().classNamed<RuzeDerClassInfo>(
            QString::fromLatin1(entry.name));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->create()->className(), QString::fromLatin1(entry.name));

        // Only names that start with "tns2_" take the tns2 prefix; every other class,
        // RuzeDerServerSvc ones included, writes under tns1.
        const bool tns2 = std::string(entry.name).starts_with("tns2_");
        EXPECT_EQ(message->nsPrefix(), tns2 ? QStringLiteral("tns2") : QStringLiteral("tns1"));

        // Nothing set: an element without children (only the participant marks its type).
        const QByteArray expected = std::string(entry.name) == "tns1_ParticipantData"
            ? QByteArray("<tns1:X xsi:type=\"tns1:ParticipantData\"/>")
            : (tns2 ? QByteArray("<tns2:X/>") : QByteArray("<tns1:X/>"));
        // The participant alone writes xsi:type even when empty; every other class writes a bare
        // empty element.
        EXPECT_EQ(MessageTest::written(*message, QStringLiteral("X")), expected);
    }
    EXPECT_EQ(names.size(), classes.size());
}

// Checks at compile time which families derive from RuzeDerSignedMessage; the RuzeDerServerSvc
// request does not.
TEST_F(MessagePattern, SignerSlotOnlyInTns1AndTns2Families)
{
    static_assert(std::is_base_of_v<RuzeDerSignedMessage, tns1_Hello>);
    static_assert(std::is_base_of_v<RuzeDerSignedMessage, tns2_ArrayOfstring>);
    static_assert(std::is_base_of_v<RuzeDerSignedMessage, tns1_ParticipantData>);
    static_assert(!std::is_base_of_v<RuzeDerSignedMessage, RuzeDerServerSvc_CheckinDocumentRequest>);
    tns1_Hello hello;
    EXPECT_EQ(hello.soapSigner(), nullptr);
    // The signer is kept beside the object: each object has its own, and it goes with the object.
    const auto signer = std::make_shared<SOAPSigner>(nullptr);
    // Observes how many owners the signer has without becoming one itself.
    std::weak_ptr<SOAPSigner> held = signer;
    {
        // This object takes the shared signer and is destroyed at the end of the block, which must
        // drop its reference.
        tns1_Hello other;
        other.setSoapSigner(signer);
        hello.setSoapSigner(std::make_shared<SOAPSigner>(nullptr));
        EXPECT_EQ(other.soapSigner(), signer);
        EXPECT_NE(hello.soapSigner(), signer);
    }
    hello.setSoapSigner(nullptr);
    EXPECT_EQ(hello.soapSigner(), nullptr);
    // Once other is gone and hello's slot is cleared, only `signer` owns it; a count above 1 would
    // mean a message kept a copy.
    EXPECT_EQ(held.use_count(), 1); // only the local reference is left
}

// Covers a large number read as a double, a UTC date, the letter case of booleans, entity decoding
// done once, and non-numeric text in a number field.
TEST_F(MessagePattern, ReadsTypedValues)
{
    const auto reply = read<tns1_GetAlarmsResponse>(
        "<GetAlarmsResponse><Response><PollingInterval>1048576</PollingInterval><Alarms>"
        "<RuzeDerAlarmData><AlarmTime>2024-05-01T09:45:00Z</AlarmTime><IsInvitation>true</IsInvitation>"
        "<IsTentative>TRUE</IsTentative><AppointmentText>a &lt; b &amp;amp; c</AppointmentText>"
        "<ContactId>abc</ContactId></RuzeDerAlarmData></Alarms></Response></GetAlarmsResponse>");
    ASSERT_NE(reply->Response(), nullptr);
    // 1048576 reads exactly as 1048576.0; fields that are absent, such as SilentAfter, stay
    // nullopt.
    EXPECT_EQ(reply->Response()->PollingInterval(), std::optional<double>(1048576.0));
    EXPECT_EQ(reply->Response()->SilentAfter(), std::nullopt);
    ASSERT_NE(reply->Response()->Alarms(), nullptr);
    ASSERT_EQ(reply->Response()->Alarms()->RuzeDerAlarmData().size(), 1);
    const auto alarm = reply->Response()->Alarms()->RuzeDerAlarmData().first();
    EXPECT_EQ(alarm->AlarmTime(), std::optional<QDateTime>(utc(2024, 5, 1, 9, 45, 0)));
    EXPECT_EQ(alarm->IsInvitation(), std::optional<bool>(true));
    EXPECT_EQ(alarm->IsTentative(), std::nullopt); // only "true" and "false" are booleans
    // The XML "&amp;amp;" decodes once to "&amp;", so the field holds the literal text "&amp;" and
    // not "&".
    EXPECT_EQ(alarm->AppointmentText(), std::optional<QString>(QStringLiteral("a < b &amp; c")));
    EXPECT_EQ(alarm->ContactId(), std::optional<double>(0.0)); // no number reads as 0
    EXPECT_EQ(alarm->EndDate(), std::nullopt);
}

// With xsi:nil, each kind reads as it reads no text: a string, a boolean, a date and the Base64
// Response give nullopt, a number gives 0.0, and a list gives an object with no items.
TEST_F(MessagePattern, NilElementsReadAsTheirKindReadsNoText)
{
    const auto record = read<tns1_AppointmentData>(
        "<AppointmentData><AppointmentText xsi:nil=\"true\"/><AppointmentId xsi:nil=\"true\"/>"
        "<IsAllDay xsi:nil=\"true\"/><StartTime xsi:nil=\"true\"/>"
        "<Participants xsi:nil=\"true\"/></AppointmentData>");
    EXPECT_EQ(record->AppointmentText(), std::nullopt);
    EXPECT_EQ(record->AppointmentId(), std::optional<double>(0.0));
    EXPECT_EQ(record->IsAllDay(), std::nullopt);
    EXPECT_EQ(record->StartTime(), std::nullopt);
    ASSERT_NE(record->Participants(), nullptr);
    EXPECT_TRUE(record->Participants()->ParticipantData().isEmpty());

    const auto part = read<tns1_ReadStreamPartResponse>(
        "<ReadStreamPartResponse><Response xsi:nil=\"true\"/></ReadStreamPartResponse>");
    EXPECT_EQ(part->Response(), std::nullopt);
}

// A participant in the list gets both the person fields it inherits and its own Status; a
// PersonData read of the same fields keeps its own class.
TEST_F(MessagePattern, ParticipantChainsThePersonFields)
{
    const auto list = read<tns1_ArrayOfParticipantData>(
        "<Participants><ParticipantData><PersonLastName>Berg</PersonLastName>"
        "<Status>Declined</Status></ParticipantData></Participants>");
    ASSERT_EQ(list->ParticipantData().size(), 1);
    const std::shared_ptr<tns1_ParticipantData> participant = list->ParticipantData().first();
    EXPECT_EQ(participant->className(), QStringLiteral("tns1_ParticipantData"));
    EXPECT_EQ(participant->PersonLastName(), std::optional<QString>(QStringLiteral("Berg")));
    EXPECT_EQ(participant->Status(), tns1_ParticipantStatus_Declined);

    const auto person = read<tns1_PersonData>(
        "<PersonData><PersonLastName>Berg</PersonLastName><Status>Declined</Status></PersonData>");
    EXPECT_EQ(person->className(), QStringLiteral("tns1_PersonData"));
    EXPECT_EQ(person->PersonLastName(), std::optional<QString>(QStringLiteral("Berg")));
}

// Each row gives an item's xsi:type, whether the item is kept in the list, and whether it becomes
// a participant instead of a plain person.
TEST_F(MessagePattern, XsiTypeOfAListItemChoosesItsClass)
{
    struct Case {
        const char* type; // the attribute, or nullptr for none
        bool kept;
        bool participant;
    };
    const Case cases[] = {
        {nullptr, true, false},
        {"a:PersonData", true, false},
        {"a:ParticipantData", true, true},
        {"tns1_ParticipantData", true, true},   // no prefix: the value is the class name
        {"a:SelectionData", false, false},      // a known class that is no person
        {"a:NoSuchClass", false, false},
        {"q9:PersonData", false, false},        // namespace without a class prefix
        {"zz:PersonData", false, false},        // prefix bound by no declaration
        {"xs:string", false, false},
        {"PersonData", false, false},
    };
    // An item is dropped when its type names no class, names a class that is not a person, or uses
    // a prefix that maps to no class prefix. A bare value must be a full class name such as
    // "tns1_ParticipantData", so "PersonData" alone is dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(none)");
        const QByteArray attribute =
            c.type ? QByteArray(" xsi:type=\"") + c.type + "\"" : QByteArray();
        const QByteArray fragment = "<Persons><PersonData" + attribute
            + "><PersonId>1</PersonId><Status>Seen</Status></PersonData></Persons>";
        const auto list = read<tns1_ArrayOfPersonData>(fragment.constData());
        ASSERT_EQ(list->PersonData().size(), c.kept ? 1 : 0);
        if (!c.kept)
            continue;
        const auto item = list->PersonData().first();
        EXPECT_EQ(item->PersonId(), std::optional<double>(1.0));
        // The cast succeeds only when the xsi:type chose the participant class.
        const auto participant = std::dynamic_pointer_cast<tns1_ParticipantData>(item);
        EXPECT_EQ(participant != nullptr, c.participant);
        if (participant) {
            EXPECT_EQ(participant->Status(), tns1_ParticipantStatus_Seen);
        }
    }
}

// A field follows the same xsi:type rule as a list item, but the element's own prefix is ignored.
TEST_F(MessagePattern, XsiTypeOfAFieldChoosesItsClass)
{
    // A scalar named by a type of the XML Schema namespace names no class.
    const auto reply = read<tns1_AuthenticateResponse>(
        "<AuthenticateResponse><Ticket xsi:type=\"xs:string\">7T</Ticket></AuthenticateResponse>");
    // xs:string names no class, so the field stays unset even though its text is plain.
    EXPECT_EQ(reply->Ticket(), std::nullopt);

    // A prefix bound to any namespace fills the field like no prefix.
    const auto prefixed = read<tns1_AuthenticateResponse>(
        "<AuthenticateResponse><h:Ticket xmlns:h=\"urn:other\">7T</h:Ticket></AuthenticateResponse>");
    EXPECT_EQ(prefixed->Ticket(), std::optional<QString>(QStringLiteral("7T")));

    const auto person = read<tns1_PersonData>(
        "<PersonData><StreetAddress xsi:type=\"a:AddressData\"><City>Wien</City></StreetAddress>"
        "<PostalAddress xsi:type=\"a:PersonData\"><City>Graz</City></PostalAddress>"
        "<EMail xsi:type=\"a:Missing\"><tns2:string>x</tns2:string></EMail></PersonData>");
    ASSERT_NE(person->StreetAddress(), nullptr);
    EXPECT_EQ(person->StreetAddress()->City(), std::optional<QString>(QStringLiteral("Wien")));
    // AddressData is accepted for an address field, but PersonData and an unknown type leave their
    // fields null.
    EXPECT_EQ(person->PostalAddress(), nullptr);
    EXPECT_EQ(person->EMail(), nullptr);
}

// The adders drop only nullopt and nullptr. An empty string is kept, and it equals QString() in
// the comparison.
TEST_F(MessagePattern, AddersIgnoreNull)
{
    tns2_ArrayOfstring strings;
    strings.addString(std::nullopt);
    strings.addString(QStringLiteral(""));
    strings.addString(QStringLiteral("x"));
    EXPECT_EQ(strings.string(), QList<QString>({QString(), QStringLiteral("x")}));

    tns1_ArrayOfImportLine rows;
    rows.addImportLine(nullptr);
    rows.addImportLine(std::make_shared<tns1_ImportLine>());
    EXPECT_EQ(rows.ImportLine().size(), 1);

    // An empty string item reads as no string and is dropped; the items after it move up.
    const auto read = MessageTest::read<tns2_ArrayOfstring>(
        "<Values><string>a</string><string></string><string>c</string></Values>");
    EXPECT_EQ(read->string(), QList<QString>({QStringLiteral("a"), QStringLiteral("c")}));
}

// What the string kind reads, one element at a time, from the last child named `name`.
std::optional<QString> plainText(const xmlNode* record, const char* name)
{
    // Stays nullopt when no child has that name; each match overwrites the last, so the last
    // element wins, like the field rule.
    std::optional<QString> text;
    for (const xmlNode* child = record->children; child; child = child->next) {
        // Compares the local name only, so a prefixed child matches too.
        if (child->type == XML_ELEMENT_NODE && std::strcmp(RuzeDerFieldWalk::localName(child), name) == 0)
            text = RuzeDerKind::StringValue::read(child);
    }
    return text;
}

// Fails if presence, content, null-ness or length differ between the record's field and the
// element read on its own.
void expectSameText(const std::optional<QString>& read, const std::optional<QString>& plain,
                    const char* name)
{
    SCOPED_TRACE(name);
    ASSERT_EQ(read.has_value(), plain.has_value());
    if (!read)
        return;
    EXPECT_EQ(*read, *plain);
    EXPECT_EQ(read->isNull(), plain->isNull());
    EXPECT_EQ(read->size(), plain->size());
    // Reads one unit past the end: a string cut out of a shared block must still end in a
    // terminator.
    EXPECT_EQ(read->utf16()[read->size()], 0); // terminated like every string's text
}

// A record's string fields are read together into one block of text: each must still read as its
// element's own text does alone, outlive the document, and change without touching the others.
TEST_F(MessagePattern, StringFieldsOfARecordReadAsTheirOwnTexts)
{
    // Declared outside the block so the record outlives the parsed document, which is freed when
    // the block ends.
    std::shared_ptr<tns1_AppointmentData> record;
    {
        // Covers entities, CDATA, a character reference beyond 16 bits, BOM bytes inside content,
        // empty content, a scalar xsi:type, repeated names, and a comment and processing
        // instruction inside text.
        const MessageTest::Fragment parsed = MessageTest::parse(
            "<AppointmentData>"
            "<TaskName>Besprechung</TaskName>"
            "<Location>Hauptstra\xC3\x9F" "e 12, Wien</Location>"
            "<AppointmentText>a &amp; b<![CDATA[ <c> ]]>&#x1F600;&#38;d</AppointmentText>"
            "<ContactName>\xEF\xBB\xBFVelmora</ContactName>"
            "<ContactDepartment/>"
            "<ContactFullName><![CDATA[]]></ContactFullName>"
            "<PersonFullName xsi:type=\"xs:string\">Anna</PersonFullName>"
            "<PersonFormalName>first</PersonFormalName><PersonFormalName>second</PersonFormalName>"
            "<ProjectName>Rollout</ProjectName><ProjectName xsi:type=\"xs:string\">x</ProjectName>"
            "<SaleName><!-- c -->Li<?pi x?>zenzen</SaleName>"
            "<Participants><ParticipantData><PersonFirstName>J\xC3\xB6rg</PersonFirstName>"
            "<ContactName>Velmora</ContactName><Status>Accepted</Status>"
            "<PersonLastName>Berg</PersonLastName></ParticipantData></Participants>"
            "</AppointmentData>");
        ASSERT_NE(parsed.element, nullptr);
        record = tns1_AppointmentData::deserializeNode(parsed.element);

// For each field, compares the record's value with what the string kind reads from the last
// element of that name.
#define VELMORA_SAME_TEXT(Name) expectSameText(record->Name(), plainText(parsed.element, #Name), #Name);
        VELMORA_SAME_TEXT(TaskName)
        VELMORA_SAME_TEXT(Location)
        VELMORA_SAME_TEXT(AppointmentText)
        VELMORA_SAME_TEXT(ContactName)
        VELMORA_SAME_TEXT(ContactDepartment)
        VELMORA_SAME_TEXT(ContactFullName)
        VELMORA_SAME_TEXT(PersonFullName)
        VELMORA_SAME_TEXT(PersonFormalName)
        VELMORA_SAME_TEXT(ProjectName)
        VELMORA_SAME_TEXT(SaleName)
#undef VELMORA_SAME_TEXT
    }

    // The document is freed by this point, so these values must be held by the record itself.
    EXPECT_EQ(record->TaskName(), std::optional<QString>(QStringLiteral("Besprechung")));
    EXPECT_EQ(record->Location(), std::optional<QString>(QString::fromUtf8("Hauptstraße 12, Wien")));
    EXPECT_EQ(record->AppointmentText(),
              std::optional<QString>(QString::fromUtf8("a & b <c> \xF0\x9F\x98\x80&d")));
    EXPECT_EQ(record->ContactName(), std::optional<QString>(QString::fromUtf8("\xEF\xBB\xBFVelmora")));
    // An empty element reads as no string.
    EXPECT_EQ(record->ContactDepartment(), std::nullopt);
    EXPECT_EQ(record->PersonFullName(), std::nullopt); // a scalar xsi:type leaves a field unset
    EXPECT_EQ(record->PersonFormalName(), std::optional<QString>(QStringLiteral("second")));
    EXPECT_EQ(record->ProjectName(), std::nullopt); // the last element wins, also when it reads as none
    EXPECT_EQ(record->SaleName(), std::optional<QString>(QStringLiteral("Lizenzen")));
    ASSERT_NE(record->Participants(), nullptr);
    ASSERT_EQ(record->Participants()->ParticipantData().size(), 1);
    const auto participant = record->Participants()->ParticipantData().first();
    EXPECT_EQ(participant->PersonFirstName(), std::optional<QString>(QString::fromUtf8("Jörg")));
    EXPECT_EQ(participant->ContactName(), std::optional<QString>(QStringLiteral("Velmora")));
    EXPECT_EQ(participant->PersonLastName(), std::optional<QString>(QStringLiteral("Berg")));
    EXPECT_EQ(participant->Status(), tns1_ParticipantStatus_Accepted);

    // A string changed while its neighbours in the block live leaves them alone.
    QString task = *record->TaskName();
    // Appending to the copy must leave the record's TaskName and its neighbour Location as they
    // were.
    task.append(QStringLiteral(" am Montag"));
    EXPECT_EQ(task, QStringLiteral("Besprechung am Montag"));
    EXPECT_EQ(record->TaskName(), std::optional<QString>(QStringLiteral("Besprechung")));
    EXPECT_EQ(record->Location(), std::optional<QString>(QString::fromUtf8("Hauptstraße 12, Wien")));

    // The last string left of the block may grow over its released neighbours.
    QString location = *record->Location();
    QString text = *record->AppointmentText();
    // Frees the record while copies of its Location and AppointmentText still live; participant is
    // held on its own.
    record.reset();
    EXPECT_EQ(text, QString::fromUtf8("a & b <c> \xF0\x9F\x98\x80&d"));
    location.append(QStringLiteral(" Mitte"));
    EXPECT_EQ(location, QString::fromUtf8("Hauptstraße 12, Wien Mitte"));
    // Clearing text releases its share, so the appends after it may grow location into space that
    // neighbouring strings no longer use.
    text.clear();
    location.append(QString(200, QLatin1Char('x')));
    EXPECT_EQ(location, QString::fromUtf8("Hauptstraße 12, Wien Mitte") + QString(200, QLatin1Char('x')));
    // The participant, held apart from the freed record, still reads its own strings.
    EXPECT_EQ(participant->PersonFirstName(), std::optional<QString>(QString::fromUtf8("Jörg")));
}

} // namespace
