#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class tns1_AddressData;
class tns1_AppointmentData;
class tns1_GetAppointmentSyncDateRangeResponse;
class tns1_ParticipantData;
class tns1_PersonData;
class tns1_RuzeDerAlarmData;
class tns1_SelectionData;

// The plain records that the service operations hand to the rest of the program, made from the
// generated message objects. A key is present only when the server sent its value (string lists:
// only when non-empty). Values: ids qint64, coordinates double, dates UTC QDateTime, booleans bool,
// pictures QByteArray, string lists QStringList, nested records QVariantMap, record lists QVariantList.
namespace ServiceRecords {

// A number the server sent, as a record value: whole numbers as qint64, others as double.
QVariant recordNumber(double value);

QVariantMap alarmRecord(const tns1_RuzeDerAlarmData& alarm);

// The participants of a list of appointments: the same persons come again and again, and a record
// equal to one made before (same "PersonId", same fields) is kept as a shared copy of it.
class SharedParticipants {
public:
    QVariant share(QVariantMap record);

private:
    QHash<qint64, QVariant> m_byPersonId;
};

// nullopt for an appointment without an integer "AppointmentId" (the calendar could never find it
// again).
// With `shared`, participants equal to ones of earlier appointments share their records.
std::optional<QVariantMap> appointmentRecord(const tns1_AppointmentData& appointment,
                                             SharedParticipants* shared = nullptr);

// nullopt when the address carries none of the record's fields.
std::optional<QVariantMap> addressRecord(const tns1_AddressData* address);

// Fetches the picture of a person (the GetPersonPicture call); nullopt when there is none.
using PictureFetcher = std::function<std::optional<QByteArray>(qint64 personId)>;

// The person record. With a fetcher, "PersonPictureId" and "PersonPicture" are added when the person
// has a picture id and shouldFetchPictureForPersonID() agrees.
QVariantMap personRecord(const tns1_PersonData& person, const QString& sitename,
                         const PictureFetcher& fetchPicture = {});

// The person record without pictures, plus "Status" when the participant status is set.
QVariantMap participantRecord(const tns1_ParticipantData& participant);

QVariantMap selectionRecord(const tns1_SelectionData& selection);

// "startDate" / "endDate".
QVariantMap dateRangeRecord(const tns1_GetAppointmentSyncDateRangeResponse& range);

// Whether the picture of a person of a site is to be fetched; the contacts synchronization installs
// its rule (default: always). Thread-safe.
using ShouldFetchPicture = std::function<bool(qint64 personId, const QString& sitename)>;
void setShouldFetchPictureHook(ShouldFetchPicture hook);
bool shouldFetchPictureForPersonID(qint64 personId, const QString& sitename);

} // namespace ServiceRecords
