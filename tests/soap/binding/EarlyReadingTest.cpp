// Replies are read while they are parsed: records as soon as they are complete (their content then
// freed) and binary fields straight from their text. What comes out must be exactly what reading the
// whole tree gives. Each case is one reply fed to an operation as if it came off the wire, beside the
// reply element read from a fully built tree.
#include "BasicHttpBinding_RuzeDer5BindingOperations.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BindingTestSupport.h"
#include "ReplyRecordTaker.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SoapRuntime.h"
#include "USGlobals.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

#include <libxml/parser.h>

#include <cstring>
#include <functional>

namespace {

using Response = std::shared_ptr<BasicHttpBinding_RuzeDer5BindingResponse>;

// Runs one canned reply through a real operation object by calling its connection callbacks
// directly: the whole reply in a single data call, then the finish call, and only after both is
// the response taken. The taker stays null unless a test passes one.
template <class Operation, class Request>
Response readAsOperation(const QByteArray& reply, ReplyRecordTaker* taker = nullptr)
{
    // The service is set up before a binding is built from it.
    RuzeDerServerSvc::initialize();
    const auto binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(
        QStringLiteral("http://127.0.0.1:9/Services/RodoRod2.svc"));
    // The request is a default-constructed object; only the reply matters to these tests.
    const auto operation = std::make_shared<Operation>(binding, nullptr, std::make_shared<Request>(), QString(),
                                                       QString(), QStringLiteral("t"));
    operation->setRecordTaker(taker);
    operation->connectionDidReceiveData(reply);
    operation->connectionDidFinishLoading();
    return operation->response();
}

// The written form of a message, for comparing two objects field by field.
QByteArray written(const RuzeDerMessage& message)
{
    // Writes the message under the fixed element name Reply and makes it the root, so two objects
    // read from different places compare by their fields alone.
    SoapXmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNodePtr node = message.xmlNodeForDoc(doc.get(), QStringLiteral("Reply"));
    xmlDocSetRootElement(doc.get(), node);
    return SoapRuntime::nodeBytes(doc.get(), node);
}

// The body parts as the whole tree gives them: every reply element read with `read`, faults by text.
QStringList fromWholeTree(const QByteArray& reply, const char* replyElement,
                          const std::function<std::shared_ptr<RuzeDerMessage>(const xmlNode*)>& read)
{
    QStringList parts;
    // NOBLANKS drops the blank text that envelope() places around the body, leaving only elements
    // to walk.
    const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(reply, XML_PARSE_NOBLANKS | XML_PARSE_COMPACT);
    // A reply the parser rejects gives the same single error entry that fromOperation gives for a
    // failed operation, so the two lists stay comparable.
    if (!doc)
        return { QStringLiteral("error") };
    // Walks the root's children; a successful parse is taken to have a root element.
    for (const xmlNode* part = xmlDocGetRootElement(doc.get())->children; part; part = part->next) {
        if (part->type != XML_ELEMENT_NODE || std::strcmp(RuzeDerFieldWalk::localName(part), "Body") != 0)
            continue;
        // Cleared at each Body element, so if an envelope held more than one, only the last would
        // count.
        parts.clear();
        for (const xmlNode* child = part->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            // Reply elements and faults are recorded in document order; any other element in the
            // body is skipped, as it gives the operation no body part either.
            if (std::strcmp(RuzeDerFieldWalk::localName(child), replyElement) == 0)
                parts.append(QString::fromUtf8(written(*read(child))));
            else if (std::strcmp(RuzeDerFieldWalk::localName(child), "Fault") == 0)
                parts.append(QStringLiteral("Fault:") + TASOAPFault::deserializeNode(child).faultstring());
        }
    }
    return parts;
}

// Brings the operation's response into the same list shape: a failed response is just error, a
// fault is its text after Fault:, a record is its written form.
QStringList fromOperation(const BasicHttpBinding_RuzeDer5BindingResponse& response)
{
    if (response.error().isSet())
        return { QStringLiteral("error") };
    QStringList parts;
    // A response without body parts gives an empty list rather than an error.
    for (const BasicHttpBinding_RuzeDer5BindingBodyPart& part : response.bodyParts().value_or(QList<BasicHttpBinding_RuzeDer5BindingBodyPart>())) {
        if (const auto* fault = std::get_if<TASOAPFault>(&part))
            parts.append(QStringLiteral("Fault:") + fault->faultstring());
        else
            parts.append(QString::fromUtf8(written(*std::get<std::shared_ptr<RuzeDerMessage>>(part))));
    }
    return parts;
}

// Wraps a body in a SOAP envelope with a header, declaring the prefixes s, i and a that the case
// bodies use.
QByteArray envelope(const QByteArray& body)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
                      " xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:a=\"{svc}\">\n"
                      "<s:Header><h:ResponseCode xmlns:h=\"{svc}\">OK</h:ResponseCode></s:Header>\n"
                      "<s:Body>\n" + body + "\n</s:Body></s:Envelope>";
    // The body has already been joined in, so its own {svc} placeholders are replaced by the
    // service namespace as well.
    return text.replace("{svc}", USGlobals::serviceNamespaceURI().toUtf8());
}

// One parameterized case: the body, the reply element to look for in the whole tree, how to run it
// as an operation, and how to read one element on its own.
struct EarlyCase {
    const char* name;
    QByteArray body;
    const char* replyElement;
    std::function<Response(const QByteArray&)> operation;
    std::function<std::shared_ptr<RuzeDerMessage>(const xmlNode*)> read;
    // Otherwise the number of entries both readers must give, faults included.
    int expectedParts; // -1: the reply does not parse
};

// Ties the generated operation, request and reply types of one operation into a case; the lambdas
// capture nothing, and only the template arguments pick the types.
template <class Operation, class Request, class Reply>
EarlyCase readCase(const char* name, const char* replyElement, QByteArray body, int expectedParts)
{
    return EarlyCase { name, std::move(body), replyElement,
                       [](const QByteArray& reply) { return readAsOperation<Operation, Request>(reply); },
                       [](const xmlNode* node) -> std::shared_ptr<RuzeDerMessage> { return Reply::deserializeNode(node); },
                       expectedParts };
}

// Appointment query cases; one reply element is expected unless stated.
EarlyCase appointments(const char* name, QByteArray inner, int expectedParts = 1)
{
    return readCase<BasicHttpBinding_RuzeDer5Binding_GetAppointmentsInDateRange, tns1_GetAppointmentsInDateRange,
                    tns1_GetAppointmentsInDateRangeResponse>(name, "GetAppointmentsInDateRangeResponse", std::move(inner),
                                                             expectedParts);
}

// Document part cases, read through ReadStreamPart; one reply element is expected unless stated.
EarlyCase documentPart(const char* name, QByteArray inner, int expectedParts = 1)
{
    return readCase<BasicHttpBinding_RuzeDer5Binding_ReadStreamPart, tns1_ReadStreamPart, tns1_ReadStreamPartResponse>(
        name, "ReadStreamPartResponse", std::move(inner), expectedParts);
}

// Three participants: one with an explicit type and an array of e-mail strings in another
// namespace, one with an escaped ampersand and a comment, one whose declared type is no known
// class. Placed inside appointments, they give list items records that have lists of their own.
const QByteArray kParticipants
    = "<a:Participants>"
      "<a:ParticipantData i:type=\"a:ParticipantData\"><a:PersonId>7</a:PersonId><a:Status>Accepted</a:Status>"
      "<a:EMail xmlns:b=\"http://schemas.microsoft.com/2003/10/Serialization/Arrays\"><b:string>x@y.at</b:string>"
      "<b:string>z@y.at</b:string></a:EMail></a:ParticipantData>"
      "<a:ParticipantData><a:PersonFullName>Anna &amp; Bert</a:PersonFullName><!-- note --></a:ParticipantData>"
      "<a:ParticipantData i:type=\"a:NoSuchClass\"><a:PersonId>8</a:PersonId></a:ParticipantData>"
      "</a:Participants>";

// Base64 text longer than the pieces the parser is given, so that its bytes go from the reply straight
// to the decoder (the plain text path) wherever nothing in them needs libxml2.
const QByteArray kLongText = QByteArray("YWJjZGVm").repeated(12'500);

// Length stays 3 whatever the text holds, since both readers take it as written; an empty end
// leaves the reply cut off inside the text.
QByteArray longPart(const QByteArray& text, const QByteArray& end = "</Response></ReadStreamPartResponse>")
{
    return "<ReadStreamPartResponse xmlns=\"{svc}\"><Length>3</Length><Response>" + text + end;
}

// Holds only a TestSessionContext, alive for the whole case.
class EarlyReading : public testing::TestWithParam<EarlyCase> {
protected:
    TestSessionContext context;
};

// Each case is checked twice: the early reading must equal the whole tree's reading entry for
// entry, and must have the expected count, or be the single error entry for a reply that does not
// parse.
TEST_P(EarlyReading, GivesWhatTheWholeTreeGives)
{
    const EarlyCase& c = GetParam();
    const QByteArray reply = envelope(c.body);
    const QStringList early = fromOperation(*c.operation(reply));
    EXPECT_EQ(early, fromWholeTree(reply, c.replyElement, c.read));
    if (c.expectedParts < 0)
        EXPECT_EQ(early, QStringList { QStringLiteral("error") });
    else
        EXPECT_EQ(early.size(), c.expectedParts) << early.join(QLatin1Char('\n')).toStdString();
}

// Case names become the test names, so each must be unique and made of letters and digits.
// ReplyElementTwiceAndAFault expects three entries, the two reply elements and the fault between
// them, in document order; BrokenAfterCompleteRecords breaks off after one complete record, so
// nothing read before the break may survive into the result.
INSTANTIATE_TEST_SUITE_P(
    Replies, EarlyReading,
    testing::Values(
        appointments("ListWithNestedRecords",
                     "<GetAppointmentsInDateRangeResponse xmlns=\"{svc}\"><Appointments>"
                     "<AppointmentData><AppointmentId>1</AppointmentId><StartTime>2024-05-01T10:00:00Z</StartTime>"
                     "<TaskName>Call</TaskName>" + kParticipants + "</AppointmentData>\n  "
                     "<AppointmentData><AppointmentId>2</AppointmentId><AppointmentId>3</AppointmentId>"
                     "<Unknown><TaskName>inner</TaskName></Unknown><IsAllDay>true</IsAllDay></AppointmentData>"
                     "<AppointmentData/>"
                     "<AppointmentData i:type=\"a:NoSuchClass\"><AppointmentId>4</AppointmentId></AppointmentData>"
                     "<AppointmentData i:type=\"a:AppointmentData\"><AppointmentId>5</AppointmentId>" + kParticipants
                     + "</AppointmentData>"
                     "</Appointments></GetAppointmentsInDateRangeResponse>"),
        appointments("TwoListsTheLastWins",
                     "<GetAppointmentsInDateRangeResponse xmlns=\"{svc}\">"
                     "<Appointments><AppointmentData><AppointmentId>1</AppointmentId></AppointmentData></Appointments>"
                     "<Appointments><AppointmentData><AppointmentId>2</AppointmentId></AppointmentData></Appointments>"
                     "</GetAppointmentsInDateRangeResponse>"),
        appointments("ReplyElementTwiceAndAFault",
                     "<GetAppointmentsInDateRangeResponse xmlns=\"{svc}\"><Appointments/></GetAppointmentsInDateRangeResponse>"
                     "<s:Fault><faultcode>s:Server</faultcode><faultstring>late</faultstring></s:Fault>"
                     "<GetAppointmentsInDateRangeResponse xmlns=\"{svc}\"/>", 3),
        appointments("BrokenAfterCompleteRecords",
                     "<GetAppointmentsInDateRangeResponse xmlns=\"{svc}\"><Appointments>"
                     "<AppointmentData><AppointmentId>1</AppointmentId></AppointmentData>"
                     "<AppointmentData><AppointmentId>2</AppointmentId></Appointments>", -1),
        documentPart("PartInOneText",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Length>3</Length><Response>YWJj</Response></ReadStreamPartResponse>"),
        documentPart("PartTextAroundACommentAndCdata",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Response>\n  YWJj<!-- c -->ZGVm\r\n<![CDATA[Z2hp]]>&#97;Q==\n"
                     "</Response></ReadStreamPartResponse>"),
        documentPart("PartWithAByteOrderMarkFirst",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Response>&#xFEFF;YWJj</Response></ReadStreamPartResponse>"),
        documentPart("PartOnlyBlank",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Response>  </Response></ReadStreamPartResponse>"),
        documentPart("PartEmpty",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Response/><Length>0</Length></ReadStreamPartResponse>"),
        documentPart("PartNotBase64",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Response>YWJj!</Response></ReadStreamPartResponse>"),
        documentPart("PartOfAnotherType",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Response i:type=\"a:Blob\">YWJj</Response></ReadStreamPartResponse>"),
        documentPart("PartWithAChildElement",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Response>YW<x>ZZZZ</x>Jj</Response></ReadStreamPartResponse>"),
        documentPart("PartTwiceTheLastWins",
                     "<ReadStreamPartResponse xmlns=\"{svc}\"><Response>YWJj</Response><Response>ZGVm</Response></ReadStreamPartResponse>"),
        documentPart("LongPartWellFormed", longPart(kLongText + "\r\n" + kLongText + "Q==\n")),
        documentPart("LongPartWithEntities", longPart(kLongText + "&#89;WJj&#x20;&#10;" + kLongText)),
        documentPart("LongPartWithAnEntityGivingNoBase64", longPart(kLongText + "&amp;" + kLongText)),
        documentPart("LongPartWithCdata", longPart(kLongText + "<![CDATA[YWJj]]>" + kLongText + "<![CDATA[<&>]]>")),
        documentPart("LongPartWithAComment", longPart(kLongText + "<!-- YWJj -->" + kLongText)),
        documentPart("LongPartWithAChildElement", longPart(kLongText + "<x>ZZZZ</x>" + kLongText)),
        documentPart("LongPartWithAnInvalidByte", longPart(kLongText + "\x01" + kLongText), -1),
        documentPart("LongPartWithAVerticalTab", longPart(kLongText + "\v" + kLongText), -1),
        documentPart("LongPartWithACdataEnd", longPart(kLongText + "]]>" + kLongText), -1),
        documentPart("LongPartNotBase64", longPart(kLongText + "!" + kLongText)),
        documentPart("LongPartNonAscii", longPart(kLongText + "\xc3\xa4" + kLongText)),
        documentPart("LongPartAfterAByteOrderMark", longPart("\xef\xbb\xbf" + kLongText)),
        documentPart("LongPartTruncated", longPart(kLongText, ""), -1),
        documentPart("LongPartOverThePartSize", longPart(kLongText.repeated(20))),
        readCase<BasicHttpBinding_RuzeDer5Binding_GetSelectionPersonMembers, tns1_GetSelectionPersonMembers,
                 tns1_GetSelectionPersonMembersResponse>(
            "PersonsWithAddresses", "GetSelectionPersonMembersResponse",
            "<GetSelectionPersonMembersResponse xmlns=\"{svc}\"><Persons><PersonData><PersonId>1</PersonId>"
            "<StreetAddress><City>Wien</City><Latitude>48.2</Latitude></StreetAddress></PersonData>"
            "<PersonData><PersonPictureId>9</PersonPictureId></PersonData></Persons></GetSelectionPersonMembersResponse>",
            1)),
    [](const testing::TestParamInfo<EarlyCase>& info) { return info.param.name; });

// A reply in UTF-16 (byte order mark first, declared as such) reads as the same reply in UTF-8, early
// and as a whole tree alike; so does one in a declared single-byte encoding. A NUL character and text
// after the document, and a broken reply, are judged alike too.
TEST(EarlyReadingEncodings, RepliesInOtherEncodingsReadAsInUtf8)
{
    TestSessionContext context;
    struct Encoding {
        const char* name;
        const char* declared;
        QStringConverter::Encoding encoding;
    };
    // Two UTF-16 byte orders and one single-byte encoding; the non-ASCII letter in the appointment
    // case exists in Latin-1, so that reply can be encoded without loss.
    const Encoding encodings[] = { { "UTF-16LE", "utf-16", QStringConverter::Utf16LE },
                                   { "UTF-16BE", "utf-16", QStringConverter::Utf16BE },
                                   { "ISO-8859-1", "iso-8859-1", QStringConverter::Latin1 } };
    // The UTF-8 reading of each case is the reference: long text, text cut off, and nested records
    // with a non-ASCII letter.
    const EarlyCase cases[] = {
        documentPart("LongPart", longPart(kLongText + "\r\n" + kLongText + "Q==\n")),
        documentPart("LongPartTruncated", longPart(kLongText, ""), -1),
        appointments("ListWithNestedRecords",
                     "<GetAppointmentsInDateRangeResponse xmlns=\"{svc}\"><Appointments><AppointmentData>"
                     "<AppointmentId>1</AppointmentId><TaskName>Gespr\xc3\xa4" "ch</TaskName>" + kParticipants
                     + "</AppointmentData></Appointments></GetAppointmentsInDateRangeResponse>"),
    };
    for (const EarlyCase& c : cases) {
        const QByteArray utf8 = envelope(c.body);
        const QStringList expected = fromOperation(*c.operation(utf8));
        // Checks the reference itself; a broken reply must still give exactly one entry, the error
        // marker.
        EXPECT_EQ(expected.size(), c.expectedParts < 0 ? 1 : c.expectedParts) << c.name;
        for (const Encoding& e : encodings) {
            SCOPED_TRACE(std::string(c.name) + " in " + e.name);
            QString text = QString::fromUtf8(utf8);
            // Only the declared encoding changes; the characters of the reply stay the same.
            text.replace(QLatin1String("encoding=\"utf-8\""), QStringLiteral("encoding=\"%1\"").arg(QLatin1String(e.declared)));
            // UTF-16 replies start with a byte order mark; the Latin-1 reply has none and is
            // identified by its declaration alone.
            const bool byteOrderMark = e.encoding != QStringConverter::Latin1;
            QStringEncoder encoder(e.encoding, byteOrderMark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
            const QByteArray reply = encoder.encode(text);
            // A NUL character followed by more text, encoded the same way and placed after the
            // closing tag.
            const QByteArray after = encoder.encode(QString(QChar(0)) + QStringLiteral("after"));
            // Each encoded reply is tried as it is and with that tail appended, and both readers
            // must give the UTF-8 reference either way.
            for (const QByteArray& tail : { QByteArray(), after }) {
                EXPECT_EQ(fromOperation(*c.operation(reply + tail)), expected);
                EXPECT_EQ(fromWholeTree(reply + tail, c.replyElement, c.read), expected);
            }
        }
    }
}

// Takes the appointments with the ids it is given and tells what it was offered.
class TestTaker final : public ReplyRecordTaker {
public:
    // The ids of the appointments to take; any other record is left in place.
    explicit TestTaker(QList<double> ids) : m_ids(std::move(ids)) {}
    // Counts parse starts; the taker test expects exactly one for one reply.
    void parseStarted() override { ++parses; }
    // Notes every record it is offered, a dash when the record is no appointment or has no id, and
    // takes it only when its id is among the given ones; returning false leaves the record where
    // the reply put it.
    bool take(const std::shared_ptr<RuzeDerMessage>& record) override
    {
        const auto appointment = std::dynamic_pointer_cast<tns1_AppointmentData>(record);
        const std::optional<double> id = appointment ? appointment->AppointmentId() : std::nullopt;
        offered.append(id ? QString::number(*id) : QStringLiteral("-"));
        if (!id || !m_ids.contains(*id))
            return false;
        taken.append(record);
        return true;
    }
    // Keeps every list field in the order the fields end, so the test can later compare them by
    // identity.
    void fieldEnded(const std::shared_ptr<RuzeDerMessage>& field) override { fields.append(field); }

    int parses = 0;
    QStringList offered;
    QList<std::shared_ptr<RuzeDerMessage>> taken;
    QList<std::shared_ptr<RuzeDerMessage>> fields;

private:
    QList<double> m_ids;
};

// A taker gets each item of the reply's lists whole (nested records included) as soon as it is read;
// what it takes is left out of its list, and everything else reads as the whole tree gives it.
TEST(EarlyReadingTaker, TakesTheItemsOfTheReplysListsAsTheyAreRead)
{
    TestSessionContext context;
    // Two Appointments lists in one reply: the first with id 9, the second with ids 1 and 2, an
    // item with no content, and id 5.
    const QByteArray reply = envelope(
        "<GetAppointmentsInDateRangeResponse xmlns=\"{svc}\">"
        "<Appointments><AppointmentData><AppointmentId>9</AppointmentId></AppointmentData></Appointments>"
        "<Appointments>"
        "<AppointmentData><AppointmentId>1</AppointmentId><TaskName>Call</TaskName>" + kParticipants + "</AppointmentData>"
        "<AppointmentData><AppointmentId>2</AppointmentId>" + kParticipants + "</AppointmentData>"
        "<AppointmentData/>"
        "<AppointmentData i:type=\"a:AppointmentData\"><AppointmentId>5</AppointmentId>" + kParticipants
        + "</AppointmentData>"
        "</Appointments></GetAppointmentsInDateRangeResponse>");
    // With ids 1, 5 and 9, the items 9, 1 and 5 are taken, while 2 and the empty item stay.
    TestTaker taker({ 1, 5, 9 });
    const Response response
        = readAsOperation<BasicHttpBinding_RuzeDer5Binding_GetAppointmentsInDateRange, tns1_GetAppointmentsInDateRange>(
            reply, &taker);
    ASSERT_FALSE(response->error().isSet());
    EXPECT_EQ(taker.parses, 1);
    // Offers follow document order, and the empty item, having no id, shows as a dash. The
    // participants inside the appointments are never offered.
    EXPECT_EQ(taker.offered, QStringList({ "9", "1", "2", "-", "5" }));

    // The whole tree's last list, item by item, beside what the operation and the taker hold.
    const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(reply, XML_PARSE_NOBLANKS | XML_PARSE_COMPACT);
    // With NOBLANKS the root's first child is the Header element; the loop steps on to Body.
    const xmlNode* replyElement = xmlDocGetRootElement(doc.get())->children;
    while (std::strcmp(RuzeDerFieldWalk::localName(replyElement), "Body") != 0)
        replyElement = replyElement->next;
    // The reply element is Body's first child, because the parse dropped the newlines around it.
    replyElement = replyElement->children;
    // Read as a whole tree, the second list replaces the first, so this holds the four items of
    // the second list.
    const auto whole = tns1_GetAppointmentsInDateRangeResponse::deserializeNode(replyElement)->Appointments()->AppointmentData();
    ASSERT_EQ(whole.size(), 4);

    const auto parts = response->bodyPartsOfClass<tns1_GetAppointmentsInDateRangeResponse>();
    ASSERT_EQ(parts.size(), 1);
    const auto list = parts.first()->Appointments();
    // Only the two items not taken remain: id 2, which is whole.at(1), and the empty item, which
    // is whole.at(2).
    ASSERT_EQ(list->AppointmentData().size(), 2);
    EXPECT_EQ(written(*list->AppointmentData().at(0)), written(*whole.at(1)));
    EXPECT_EQ(written(*list->AppointmentData().at(1)), written(*whole.at(2)));
    // Taken in the order 9, 1, 5; id 9 came from the list the reply later dropped, so it has no
    // counterpart in whole.
    ASSERT_EQ(taker.taken.size(), 3);
    EXPECT_EQ(written(*taker.taken.at(1)), written(*whole.at(0)));
    EXPECT_EQ(written(*taker.taken.at(2)), written(*whole.at(3)));
    // Both lists ended; the reply holds the second, the one the taken items 1 and 5 came from.
    ASSERT_EQ(taker.fields.size(), 2);
    // The list the reply holds is the very object handed to fieldEnded when that list ended.
    EXPECT_EQ(taker.fields.at(1).get(), static_cast<const RuzeDerMessage*>(list.get()));
}

// A document part's text is held to libxml2's limit for one text node, as it was in the tree.
TEST(EarlyReadingLimits, RefusesATextLongerThanLibxml2Allows)
{
    TestSessionContext context;
    // One length at the limit and one four characters past it; the test expects the first to parse
    // as a tree and the second not.
    for (const qsizetype length : { qsizetype(10'000'000), qsizetype(10'000'004) }) {
        SCOPED_TRACE(length);
        const QByteArray reply = envelope("<ReadStreamPartResponse xmlns=\"{svc}\"><Response>" + QByteArray(length, 'A')
                                          + "</Response></ReadStreamPartResponse>");
        const bool parsesAsTree = SoapRuntime::soapRuntimeParse(reply, XML_PARSE_NOBLANKS | XML_PARSE_COMPACT) != nullptr;
        const Response response = readAsOperation<BasicHttpBinding_RuzeDer5Binding_ReadStreamPart, tns1_ReadStreamPart>(reply);
        // The operation must fail exactly when the tree parse fails, so early reading accepts no
        // longer text than the tree does.
        EXPECT_EQ(!response->error().isSet(), parsesAsTree);
        EXPECT_EQ(parsesAsTree, length <= 10'000'000);
        if (parsesAsTree) {
            const auto parts = response->bodyPartsOfClass<tns1_ReadStreamPartResponse>();
            ASSERT_EQ(parts.size(), 1);
            // Every four Base64 characters give three bytes: 10,000,000 characters decode to
            // 7,500,000 bytes.
            EXPECT_EQ(parts.first()->Response().value_or(QByteArray()).size(), length / 4 * 3);
        }
    }
}

} // namespace
