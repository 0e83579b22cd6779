// The service records and the center's non-transfer wrappers against the loopback CRM server.
#include "CommunicationTestSupport.h"

#include "RuzeDerMessages.h"
#include "SFHFKeychainUtils.h"
#include "ServiceRecords.h"
#include "USGlobals.h"

#include <QMap>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Wraps a list of strings in the shared array type that the generated record setters take.
std::shared_ptr<tns2_ArrayOfstring> strings(const QStringList& items)
{
    auto list = std::make_shared<tns2_ArrayOfstring>();
    list->string() = items;
    return list;
}

// ---- Records ----

TEST(ServiceRecordsTest, PersonPresenceRules)
{
    tns1_PersonData person;
    person.setPersonId(7);
    person.setPersonLastName(QStringLiteral("Berg"));
    // Private phones are set but empty, so the record falls back to the two contact phones.
    person.setPhonePrivate(strings({}));
    person.setPhoneContact(strings({ "+1 1", "+1 2" }));
    // An empty URL list leaves the key out rather than sending an empty list.
    person.setUrl(strings({}));
    // An address whose only field is type 0 counts as no address.
    auto typeOnly = std::make_shared<tns1_AddressData>();
    typeOnly->setAddressType(tns1_AddressType(0));
    person.setStreetAddress(typeOnly);
    auto postal = std::make_shared<tns1_AddressData>();
    postal->setCity(QStringLiteral("Graz"));
    postal->setAddressType(tns1_AddressType_enumFromString(QStringLiteral("PostalAddress")));
    postal->setLatitude(47.07);
    person.setPostalAddress(postal);
    // A picture id is set, but no fetcher is passed to personRecord, so the id is dropped from the
    // record.
    person.setPersonPictureId(99);

    const QVariantMap record = ServiceRecords::personRecord(person, "site");
    EXPECT_EQ(record.value("PersonId"), QVariant(qint64(7)));
    EXPECT_EQ(record.value("PhoneContact").toStringList(), QStringList({ "+1 1", "+1 2" }));
    EXPECT_EQ(record.value("PhonePrivate").toStringList(), QStringList({ "+1 1", "+1 2" })) << "falls back to the contact phones";
    EXPECT_FALSE(record.contains("Url")) << "an empty list is not sent on";
    EXPECT_FALSE(record.contains("StreetAddress")) << "an address with only type 0 is no address";
    EXPECT_FALSE(record.contains("PersonPictureId")) << "pictures only when asked for";
    const QVariantMap address = record.value("PostalAddress").toMap();
    EXPECT_EQ(address.value("City").toString(), QStringLiteral("Graz"));
    EXPECT_EQ(address.value("AddressType").toString(), QStringLiteral("PostalAddress"));
    // The latitude keeps its double type rather than becoming text.
    EXPECT_EQ(address.value("Latitude").typeId(), QMetaType::Double);
    // A field that was never set is absent, not present and empty.
    EXPECT_FALSE(record.contains("PersonFirstName"));
}

TEST(ServiceRecordsTest, PicturesFollowTheHook)
{
    tns1_PersonData person;
    person.setPersonId(7);
    person.setPersonPictureId(99);
    QList<qint64> fetched;
    const ServiceRecords::PictureFetcher fetch = [&](qint64 id) {
        fetched.append(id);
        return std::optional<QByteArray>("png");
    };
    QVariantMap record = ServiceRecords::personRecord(person, "site", fetch);
    EXPECT_EQ(record.value("PersonPictureId"), QVariant(qint64(99)));
    EXPECT_EQ(record.value("PersonPicture").toByteArray(), QByteArray("png"));
    EXPECT_EQ(fetched, QList<qint64> { 7 });

    // The hook is static process-wide state. It gets the person id and the site name; returning
    // false for "site" skips the fetch and also drops the picture id.
    ServiceRecords::setShouldFetchPictureHook([](qint64, const QString& site) { return site != QLatin1String("site"); });
    record = ServiceRecords::personRecord(person, "site", fetch);
    // The hook is cleared before the checks so that it cannot leak into later tests.
    ServiceRecords::setShouldFetchPictureHook(nullptr);
    EXPECT_FALSE(record.contains("PersonPictureId"));
    // The fetcher was not called a second time.
    EXPECT_EQ(fetched.size(), 1);
}

// A long list names the same persons again and again: equal participants share one record, and a
// participant whose fields differ (or who has no id) keeps a record of its own.
TEST(ServiceRecordsTest, EqualParticipantsOfAListShareOneRecord)
{
    // The id is optional, and the status is set only when non-empty, so an empty string means no
    // Status field.
    auto participant = [](std::optional<double> id, const QString& name, const QString& status) {
        auto made = std::make_shared<tns1_ParticipantData>();
        if (id)
            made->setPersonId(*id);
        made->setPersonFullName(name);
        if (!status.isEmpty())
            made->setStatus(tns1_ParticipantStatus_enumFromString(status));
        return made;
    };
    auto appointmentWith = [](qint64 id, const QList<std::shared_ptr<tns1_ParticipantData>>& people) {
        auto appointment = std::make_shared<tns1_AppointmentData>();
        appointment->setAppointmentId(double(id));
        auto list = std::make_shared<tns1_ArrayOfParticipantData>();
        for (const auto& person : people)
            list->addParticipantData(person);
        appointment->setParticipants(list);
        return appointment;
    };
    // One SharedParticipants cache spans both calls, so a record made for the first appointment
    // can be reused for the second.
    ServiceRecords::SharedParticipants shared;
    const QVariantList first = ServiceRecords::appointmentRecord(
        *appointmentWith(1, {participant(5, "Ann Berg", {}), participant(6, "Bo Lind", "Seen"), participant({}, "Guest", {})}),
        &shared)->value("Participants").toList();
    // Bo Lind loses his status here, and Guest still has no id.
    const QVariantList second = ServiceRecords::appointmentRecord(
        *appointmentWith(2, {participant(5, "Ann Berg", {}), participant(6, "Bo Lind", {}), participant({}, "Guest", {})}),
        &shared)->value("Participants").toList();
    ASSERT_EQ(first.size(), 3);
    ASSERT_EQ(second.size(), 3);
    // isSharedWith compares the underlying map data, not just its values. Ann is equal in both
    // lists, so both hold the same record.
    EXPECT_TRUE(first[0].toMap().isSharedWith(second[0].toMap()));
    // Bo's records differ in Status, so each keeps its own.
    EXPECT_FALSE(first[1].toMap().isSharedWith(second[1].toMap()));
    EXPECT_EQ(first[1].toMap().value("Status").toString(), QStringLiteral("Seen"));
    EXPECT_FALSE(second[1].toMap().contains("Status"));
    // Without an id, Guest is never shared, even though both records are alike.
    EXPECT_FALSE(first[2].toMap().isSharedWith(second[2].toMap()));
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].toMap().value("PersonFullName"), second[i].toMap().value("PersonFullName")) << i;
    }
}

TEST(ServiceRecordsTest, AppointmentsAndParticipants)
{
    tns1_AppointmentData appointment;
    // appointmentRecord returns an optional, which is empty when AppointmentId is unset.
    EXPECT_FALSE(ServiceRecords::appointmentRecord(appointment)) << "no AppointmentId, no record";
    appointment.setAppointmentId(12);
    appointment.setIsAllDay(false);
    appointment.setStartTime(QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC));
    EXPECT_FALSE(ServiceRecords::appointmentRecord(appointment)->contains("Participants"));

    auto participants = std::make_shared<tns1_ArrayOfParticipantData>();
    appointment.setParticipants(participants);
    EXPECT_EQ(ServiceRecords::appointmentRecord(appointment)->value("Participants").toList(), QVariantList());

    auto seen = std::make_shared<tns1_ParticipantData>();
    seen->setPersonFullName(QStringLiteral("Ann Berg"));
    seen->setStatus(tns1_ParticipantStatus_enumFromString(QStringLiteral("Seen")));
    auto unknown = std::make_shared<tns1_ParticipantData>();
    unknown->setPersonFullName(QStringLiteral("Bo Lind"));
    participants->addParticipantData(seen);
    participants->addParticipantData(unknown);
    const QVariantMap record = *ServiceRecords::appointmentRecord(appointment);
    const QVariantList list = record.value("Participants").toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toMap().value("Status").toString(), QStringLiteral("Seen"));
    EXPECT_FALSE(list[1].toMap().contains("Status"));
    // Types survive the conversion: IsAllDay stays a bool, the double id 12 becomes a qint64, and
    // the start time keeps its UTC spec.
    EXPECT_EQ(record.value("IsAllDay").typeId(), QMetaType::Bool);
    EXPECT_EQ(record.value("AppointmentId"), QVariant(qint64(12)));
    EXPECT_EQ(record.value("StartTime").toDateTime().timeSpec(), Qt::UTC);
}

// ---- Wrappers ----

class OperationsTest : public CommunicationTest {
protected:
    // Every test here runs against a site whose Username is "anna"; the server, store, center and
    // ticket members come from CommunicationTest.
    void SetUp() override
    {
        CommunicationTest::SetUp();
        addSite({ { "Username", "anna" } });
    }
};

TEST_F(OperationsTest, AlarmsStoreThePollingSettings)
{
    // withModel edits the loopback server's state before the call.
    server.withModel([](Fixtures::CrmModel& model) {
        model.pollingInterval = 5;
        model.silentAfter = 30;
        model.alarms.append({ { "AppointmentId", qint64(3) }, { "TaskName", "Call Bo" }, { "IsAssignment", true } });
    });
    QVariantMap site = store->siteWithName(siteName());
    site.insert("ShowAlarmsBefore", true);
    site.insert("MinutesBefore", qint64(15));
    store->updateSite(site);

    const auto alarms = center->getAlarmsForSitename(siteName(), ticket);
    ASSERT_TRUE(alarms);
    ASSERT_EQ(alarms->size(), 1);
    EXPECT_EQ(alarms->first().value("TaskName").toString(), QStringLiteral("Call Bo"));
    EXPECT_EQ(alarms->first().value("IsAssignment"), QVariant(true));
    // The polling values in the reply (5 and 30) are written back into the stored site, not just
    // returned.
    const QVariantMap stored = store->siteWithName(siteName());
    EXPECT_EQ(stored.value("PollingInterval"), QVariant(qint64(5)));
    EXPECT_EQ(stored.value("SilentAfter"), QVariant(qint64(30)));
    const auto request = server.lastCall("GetAlarms");
    EXPECT_EQ(request->field("IncludeInvitations"), QStringLiteral("true"));
    EXPECT_EQ(request->field("IncludeAllAppointments"), QStringLiteral("true"));
    EXPECT_EQ(request->integerField("DefaultAlarmLeadTimeInMinutes"), 15);

    // A refused ticket gives an empty optional, not an empty list.
    EXPECT_FALSE(center->getAlarmsForSitename(siteName(), "7T-unknown")) << "a refused ticket gives no list";
}

// Identities that are no whole numbers within 64 bits once all became -9223372036854775808, so that
// the alarm memory took every such alarm for the same one. They are left out of the record.
TEST_F(OperationsTest, AnAlarmIdentityThatIsNoIntegerIsLeftOut)
{
    // Each string fails to be a whole number within 64 bits: 1e300 is far too large, NaN and the
    // two INFs are not finite, 9223372036854775808 is one past the largest qint64, and 1.5 has a
    // fraction.
    const QStringList notIntegers { "1e300", "NaN", "INF", "-INF", "9223372036854775808", "1.5" };
    server.withModel([&](Fixtures::CrmModel& model) {
        for (const QString& id : notIntegers)
            model.alarms.append({ { "AppointmentId", id }, { "TaskName", id } });
        // The lowest qint64 itself is kept, so the check is a range check and not a sign check.
        model.alarms.append({ { "AppointmentId", "-9223372036854775808" }, { "TaskName", "lowest" } });
        model.alarms.append({ { "AppointmentId", "12" }, { "TaskName", "twelve" } });
    });
    const auto alarms = center->getAlarmsForSitename(siteName(), ticket);
    ASSERT_TRUE(alarms);
    // The alarms are keyed by TaskName, which the model set to the id string, so each bad id can
    // be found again.
    QMap<QString, QVariant> ids;
    for (const QVariantMap& alarm : *alarms)
        ids.insert(alarm.value("TaskName").toString(), alarm.value("AppointmentId"));
    for (const QString& id : notIntegers) {
        ASSERT_TRUE(ids.contains(id)) << id.toStdString();
        // value() gives an invalid QVariant both for a missing key and for an invalid stored
        // value; either way, no number came through.
        EXPECT_FALSE(ids.value(id).isValid()) << id.toStdString() << " became " << ids.value(id).toString().toStdString();
    }
    EXPECT_EQ(ids.value("lowest"), QVariant(std::numeric_limits<qint64>::min()));
    EXPECT_EQ(ids.value("twelve"), QVariant(qint64(12)));
}

TEST_F(OperationsTest, AlarmsForASiteLogInAgainWhenTheTicketIsStale)
{
    QVariantMap site = store->siteWithName(siteName());
    site.insert("Ticket", "7T-stale");
    store->updateSite(site);
    server.withModel([](Fixtures::CrmModel& model) {
        model.users.insert("anna", "secret");
        model.alarms.append({ { "AppointmentId", qint64(3) } });
    });
    // The password is stored under the site name and the site's Username, matching the user added
    // to the model.
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna", "secret", siteName(), false));
    const auto alarms = center->getAlarmsForTaskURL(QUrl(server.serviceUrl()));
    // The item is deleted before the assertions so that a failed ASSERT cannot leave it in the
    // keyring; std::ignore discards the result.
    std::ignore = SFHFKeychainUtils::deleteItemForUsername("anna", siteName());
    ASSERT_TRUE(alarms);
    EXPECT_EQ(alarms->size(), 1);
    EXPECT_TRUE(operationsCalled().contains("Authenticate"));
}

TEST_F(OperationsTest, CheckoutStatusFromTheLastPart)
{
    // Two reply parts: the decision follows the last one.
    auto twoParts = [this](const QString& first, const QString& second) {
        // The handler builds a normal reply and copies everything between the body tags. It then
        // inserts a second copy, with the status replaced, just before "</s:Body>", so the body
        // holds two parts.
        server.http().route(QString::fromLatin1(Fixtures::CrmServer::kServicePath), [=](const Fixtures::HttpRequest&) {
            Fixtures::CrmReply reply;
            reply.body = Fixtures::XmlNode(QString());
            reply.body->add(QStringLiteral("CheckoutStatus"), first);
            QByteArray envelope = Fixtures::CrmServer::replyEnvelope("GetCheckoutStatus", reply);
            // Adding 8, the length of "<s:Body>", moves begin past the opening tag.
            const qsizetype begin = envelope.indexOf("<s:Body>") + 8;
            const qsizetype end = envelope.indexOf("</s:Body>");
            QByteArray part = envelope.mid(begin, end - begin);
            // replace changes part in place and returns it, and inserting at end places the copy
            // after the first part.
            envelope.insert(end, part.replace(first.toUtf8(), second.toUtf8()));
            return Fixtures::HttpResponse::xml(envelope);
        });
    };
    auto binding = center->bindingForSitename(siteName());
    twoParts("CheckedOutOther", "CheckedOutOwn");
    EXPECT_TRUE(center->isCheckedOutForDocumentId(1, ticket, binding, {}));
    EXPECT_FALSE(center->getShouldLockFileForDocumentCheckoutStatusWithDocumentID(1, ticket, binding, {}));
    twoParts("CheckedOutOwn", "NotCheckedOut");
    EXPECT_FALSE(center->isCheckedOutForDocumentId(1, ticket, binding, {}));
    EXPECT_TRUE(center->getShouldLockFileForDocumentCheckoutStatusWithDocumentID(1, ticket, binding, {}));
}

TEST_F(OperationsTest, ACheckoutStateTellsAFailedCallFromNotCheckedOut)
{
    const auto binding = center->bindingForSitename(siteName());
    const struct {
        const char* status;
        std::optional<bool> checkedOut;
    } cases[] = { { "CheckedOutOwn", true }, { "CheckedOutOther", true }, { "NotCheckedOut", false }, { "NotSupported", false } };
    for (const auto& c : cases) {
        server.withModel([&](Fixtures::CrmModel& model) { model.documents[1].checkoutStatus = QString::fromLatin1(c.status); });
        EXPECT_EQ(center->checkedOutStateForDocumentId(1, ticket, binding), c.checkedOut) << c.status;
    }
    // failNext breaks only the next GetCheckoutStatus call.
    server.failNext(Fixtures::CrmFailure::SoapFault500, "GetCheckoutStatus");
    // A failure, an unknown document and a null binding all give nullopt, which stays distinct
    // from the false of "not checked out".
    EXPECT_EQ(center->checkedOutStateForDocumentId(1, ticket, binding), std::nullopt) << "a failed call";
    EXPECT_EQ(center->checkedOutStateForDocumentId(7, ticket, binding), std::nullopt) << "a document the server does not know";
    EXPECT_EQ(center->checkedOutStateForDocumentId(1, ticket, nullptr), std::nullopt) << "no binding";
}

TEST_F(OperationsTest, DocumentNameAndCheckin)
{
    server.withModel([](Fixtures::CrmModel& model) {
        model.documents[1].fileName = "Offer [final].docx";
        model.documents[2].fileName = "Offer final].docx";
    });
    EXPECT_EQ(center->getDocumentWithId(1, ticket, siteName()), QStringLiteral("Offer (final).docx"));
    EXPECT_EQ(center->getDocumentWithId(2, ticket, siteName()), QStringLiteral("Offer final].docx"));
    EXPECT_TRUE(center->getDocumentWithId(3, ticket, siteName()).isNull());
    EXPECT_TRUE(center->checkinDocumentWithId(1, ticket, center->bindingForSitename(siteName()), {}));
}

TEST_F(OperationsTest, SystemInfoAndSelectionsBySiteName)
{
    server.withModel([](Fixtures::CrmModel& model) {
        model.systemInfo = { { "CompanyName", "Acme" }, { "FileVersion", "9.1" } };
        model.selections.append({ 4, "Customers", { 7 } });
        model.selections.append({ 5, "Partners", {} });
    });
    const auto info = center->getSystemInfoForSite(siteName());
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (QVariantMap { { "CompanyName", "Acme" }, { "FileVersion", "9.1" } }));

    Error error;
    // The term "cust" matches only "Customers". The record carries just the id and the name, not
    // the member list from the model.
    const auto selections = center->getSelections("cust", siteName(), &error);
    ASSERT_TRUE(selections);
    EXPECT_EQ(*selections, (QList<QVariantMap> { { { "SelectionId", qint64(4) }, { "SelectionName", "Customers" } } }));

    // An unknown site has no ticket, so the call returns an empty optional.
    EXPECT_FALSE(center->getSystemInfoForSite("https://unknown:443/")) << "no site, no ticket";
    EXPECT_TRUE(center->getSelectionsWithSearchTerm("x", siteName(), "7T-unknown", &error).isEmpty());
}

TEST_F(OperationsTest, MembersWithPictures)
{
    server.withModel([](Fixtures::CrmModel& model) {
        model.selections.append({ 4, "Customers", { 7, 8 } });
        model.persons.insert(7, { { "PersonId", qint64(7) }, { "PersonLastName", "Berg" }, { "PersonPictureId", qint64(70) } });
        model.persons.insert(8, { { "PersonId", qint64(8) }, { "PersonLastName", "Lind" } });
        model.pictures.insert(7, QByteArray("picture-bytes"));
    });
    Error error;
    // With pictures requested, person 7's bytes are fetched and its picture id 70 is kept. Person
    // 8 has no picture id, so neither key is present.
    const auto members = center->getSelectionPersonMembersForSelectionID(4, siteName(), true, &error);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 2);
    EXPECT_EQ(members->at(0).value("PersonPicture").toByteArray(), QByteArray("picture-bytes"));
    EXPECT_EQ(members->at(0).value("PersonPictureId"), QVariant(qint64(70)));
    EXPECT_FALSE(members->at(1).contains("PersonPictureId"));
    // A missing selection id yields an empty list.
    EXPECT_TRUE(center->getSelectionPersonMembersForSelectionID(std::nullopt, siteName(), ticket, true, &error).isEmpty());

    // The error is reset so that the domain and code checked next come from this call alone.
    error = Error();
    EXPECT_FALSE(center->getPersonPictureForPersonID(7, siteName(), "7T-unknown", &error));
    EXPECT_EQ(error.domain, QString::fromLatin1(RuzeDerCommunicationCenter::kServerDeniedErrorDomain));
    // A refused ticket is reported as 403 in the center's server-denied domain.
    EXPECT_EQ(error.code, 403);
}

TEST_F(OperationsTest, AppointmentsAndTheirRange)
{
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime end(QDate(2026, 12, 31), QTime(0, 0), Qt::UTC);
    server.withModel([&](Fixtures::CrmModel& model) {
        model.syncRangeStart = start;
        model.syncRangeEnd = end;
        model.appointments.append({ { "AppointmentId", qint64(1) }, { "StartTime", start.addDays(3) }, { "TaskName", "Kept" } });
        model.appointments.append({ { "StartTime", start.addDays(4) }, { "TaskName", "No id" } });
    });
    Error error;
    const auto range = center->getAppointmentsSyncDateRangeForSitename(siteName(), ticket, &error);
    ASSERT_TRUE(range);
    // The sync range comes back under the keys startDate and endDate.
    EXPECT_EQ(range->value("startDate").toDateTime(), start);
    EXPECT_EQ(range->value("endDate").toDateTime(), end);

    const auto appointments = center->getAppointmentsFromDate(start, end, siteName(), ticket, &error);
    // The appointment without an AppointmentId is dropped, so only "Kept" remains.
    ASSERT_EQ(appointments.size(), 1);
    EXPECT_EQ(appointments.first().value("TaskName").toString(), QStringLiteral("Kept"));

    server.failNext(Fixtures::CrmFailure::SoapFault500, "GetAppointmentsInDateRange");
    EXPECT_TRUE(center->getAppointmentsFromDate(start, end, siteName(), ticket, &error).isEmpty());
    EXPECT_EQ(error.domain, QStringLiteral("SOAPLayerError"));
    // A SOAP fault yields an empty list and an error in domain "SOAPLayerError" with code 404,
    // which the test pins as it stands.
    EXPECT_EQ(error.code, 404);
}

// A server answering in UTF-16 (either byte order, with a byte order mark) gives the same records as
// one answering in UTF-8: alarms, appointments made while the reply is read, and system information.
TEST_F(OperationsTest, RepliesInUtf16GiveWhatUtf8RepliesGive)
{
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    server.withModel([&](Fixtures::CrmModel& model) {
        model.systemInfo = { { "CompanyName", "Müller & Söhne" } };
        model.alarms.append({ { "AppointmentId", qint64(3) }, { "TaskName", "Anruf bei Jörg €" } });
        model.syncRangeStart = start;
        model.syncRangeEnd = start.addDays(30);
        model.appointments.append({ { "AppointmentId", qint64(1) }, { "StartTime", start.addDays(3) }, { "TaskName", "Besprechung 日本" },
                                    { "Participants", QVariantList { QVariantMap { { "PersonId", qint64(7) }, { "PersonFullName", "Åsa Ørn" } } } } });
    });
    // The three results are bundled so that each encoding's reads can be compared with the UTF-8
    // reads as a whole.
    struct Read {
        std::optional<QList<QVariantMap>> alarms;
        QList<QVariantMap> appointments;
        std::optional<QVariantMap> systemInfo;
    };
    const auto read = [&] {
        Error error;
        return Read { center->getAlarmsForSitename(siteName(), ticket),
                      center->getAppointmentsFromDate(start, start.addDays(30), siteName(), ticket, &error),
                      center->getSystemInfoForSite(siteName()) };
    };
    const Read utf8 = read();
    ASSERT_TRUE(utf8.alarms && utf8.systemInfo);
    ASSERT_EQ(utf8.appointments.size(), 1);
    EXPECT_EQ(utf8.systemInfo->value("CompanyName").toString(), QStringLiteral("Müller & Söhne"));
    // setReplyEncoding stays in force after the pass, so the big-endian pass follows the
    // little-endian one on the same server.
    for (const auto encoding : { Fixtures::CrmReplyEncoding::Utf16LE, Fixtures::CrmReplyEncoding::Utf16BE }) {
        SCOPED_TRACE(encoding == Fixtures::CrmReplyEncoding::Utf16LE ? "little-endian" : "big-endian");
        const int before = server.encodedReplies();
        server.setReplyEncoding(encoding);
        const Read utf16 = read();
        // A rise of at least 3 in encodedReplies proves the three calls were really answered in
        // UTF-16.
        EXPECT_GE(server.encodedReplies() - before, 3);
        EXPECT_EQ(utf16.alarms, utf8.alarms);
        EXPECT_EQ(utf16.appointments, utf8.appointments);
        EXPECT_EQ(utf16.systemInfo, utf8.systemInfo);
    }
}

// The records are made while the reply is parsed: a reply that names its list twice gives its last
// list, participants stay whole, and a reply that breaks after complete appointments gives none.
TEST_F(OperationsTest, AppointmentsAreMadeAsTheReplyIsRead)
{
    auto answer = [this](const QByteArray& body) {
        // The envelope is left open, so each caller supplies the rest of the body. "{svc}" is a
        // placeholder that is swapped for the service namespace.
        QByteArray reply = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                           "<s:Header><h:ResponseCode xmlns:h=\"{svc}\">OK</h:ResponseCode></s:Header>"
                           "<s:Body><GetAppointmentsInDateRangeResponse xmlns=\"{svc}\">" + body;
        reply.replace("{svc}", USGlobals::serviceNamespaceURI().toUtf8());
        // The reply is captured by value and served to every request on the service path.
        server.http().route(QString::fromLatin1(Fixtures::CrmServer::kServicePath), [reply](const Fixtures::HttpRequest&) {
            return Fixtures::HttpResponse::withBody(200, "text/xml; charset=utf-8", reply);
        });
    };
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const QByteArray participants = "<Participants><ParticipantData><PersonId>7</PersonId><Status>Accepted</Status>"
                                    "<EMail xmlns:b=\"http://schemas.microsoft.com/2003/10/Serialization/Arrays\">"
                                    "<b:string>anna@example.test</b:string></EMail></ParticipantData>"
                                    "<ParticipantData><PersonId>8</PersonId></ParticipantData></Participants>";
    // The reply names Appointments twice. Only the last list counts: from it, id 2 and id 3 are
    // kept, and the entry without an id is dropped. The first list's id 1 never appears.
    answer("<Appointments><AppointmentData><AppointmentId>1</AppointmentId></AppointmentData></Appointments>"
           "<Appointments><AppointmentData><AppointmentId>2</AppointmentId><TaskName>Call</TaskName>" + participants
           + "</AppointmentData><AppointmentData><TaskName>No id</TaskName></AppointmentData>"
             "<AppointmentData><AppointmentId>3</AppointmentId>" + participants + "</AppointmentData></Appointments>"
             "</GetAppointmentsInDateRangeResponse></s:Body></s:Envelope>");
    Error error;
    const QList<QVariantMap> appointments = center->getAppointmentsFromDate(start, start.addDays(30), siteName(), ticket, &error);
    EXPECT_FALSE(error.isSet()) << error.toString().toStdString();
    ASSERT_EQ(appointments.size(), 2);
    EXPECT_EQ(appointments.at(0).value("AppointmentId"), QVariant(qint64(2)));
    EXPECT_EQ(appointments.at(0).value("TaskName").toString(), QStringLiteral("Call"));
    EXPECT_EQ(appointments.at(1).value("AppointmentId"), QVariant(qint64(3)));
    for (const QVariantMap& appointment : appointments) {
        const QVariantList people = appointment.value("Participants").toList();
        ASSERT_EQ(people.size(), 2);
        EXPECT_EQ(people.at(0).toMap().value("PersonId"), QVariant(qint64(7)));
        EXPECT_EQ(people.at(0).toMap().value("Status").toString(), QStringLiteral("Accepted"));
        EXPECT_EQ(people.at(0).toMap().value("EMail").toStringList(), QStringList{ "anna@example.test" });
        EXPECT_EQ(people.at(1).toMap().value("PersonId"), QVariant(qint64(8)));
    }

    // This reply breaks off: the second AppointmentData and the envelope are never closed. Even
    // the complete appointment 1 is not returned, and the error is set.
    answer("<Appointments><AppointmentData><AppointmentId>1</AppointmentId></AppointmentData>"
           "<AppointmentData><AppointmentId>2</AppointmentId></Appointments>");
    EXPECT_TRUE(center->getAppointmentsFromDate(start, start.addDays(30), siteName(), ticket, &error).isEmpty());
    EXPECT_TRUE(error.isSet());
}

TEST_F(OperationsTest, ImportRowsGoUpWithTheirColumns)
{
    const QStringList columns = RuzeDerCommunicationCenter::importColumnDefinitions();
    // The fixed column list has 77 entries: index 36 is "contact.url", indices 37 to 40 are four
    // "person.email" columns, and the last is "contact.fax".
    ASSERT_EQ(columns.size(), 77);
    EXPECT_EQ(columns.first(), QStringLiteral("contact.name"));
    EXPECT_EQ(columns[36], QStringLiteral("contact.url"));
    EXPECT_EQ(columns.mid(37, 4), QStringList(4, QStringLiteral("person.email")));
    EXPECT_EQ(columns.last(), QStringLiteral("contact.fax"));

    // QStringList(77) holds 77 empty strings; only column 0 is filled.
    QStringList row(77);
    row[0] = QStringLiteral("Acme");
    center->uploadAddresses({ row }, store->siteWithName(siteName()), 31);
    const auto imports = server.model().imports;
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports.first().batchTaskId, 31);
    EXPECT_EQ(imports.first().columnDefs, columns);
    ASSERT_EQ(imports.first().rows.size(), 1);
    EXPECT_EQ(imports.first().rows.first().first(), QStringLiteral("Acme"));
    // The uploaded row arrives marked as selected.
    EXPECT_EQ(imports.first().selected.first(), std::optional<bool>(true));
}

} // namespace
