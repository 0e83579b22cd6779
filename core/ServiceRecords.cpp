/*
 * Turns the generated service message objects into the plain QVariantMap records the rest of the
 * program reads, one function per message type. Each field goes through a small put helper that
 * inserts the key only when the message carries a value, normalizing it on the way: numeric ids
 * become qint64 or are dropped, dates become UTC, and empty string lists and empty addresses are
 * left out. Person and participant records share one builder. Appointment lists can pass a
 * SharedParticipants table so that repeated equal participants reuse one record. Picture fetching
 * is gated by a process-wide hook that the contacts synchronization installs, guarded by a mutex.
 */
#include "ServiceRecords.h"

#include "AlarmMessages.h"
#include "AppointmentDateRangeMessages.h"
#include "AppointmentRecords.h"
#include "PersonRecords.h"
#include "RecordValues.h"
#include "SelectionMessages.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <cmath>

namespace {

// Guards fetchPictureHook, which any thread may replace while others read it.
QMutex hookMutex;
// Empty by default, and then shouldFetchPictureForPersonID answers true.
ServiceRecords::ShouldFetchPicture fetchPictureHook;

void putString(QVariantMap& record, const QString& key, const std::optional<QString>& value)
{
    if (value)
        record.insert(key, *value);
}

// An identity the server sent as a number. One that is no whole number within the 64-bit range
// ("nan", "1e300") is left out: converted, all of them would become the same identity.
void putId(QVariantMap& record, const QString& key, const std::optional<double>& value)
{
    if (!value)
        return;
    if (const std::optional<qint64> id = RecordValues::integer(*value))
        record.insert(key, *id);
}

void putDouble(QVariantMap& record, const QString& key, const std::optional<double>& value)
{
    if (value)
        record.insert(key, *value);
}

void putDate(QVariantMap& record, const QString& key, const std::optional<QDateTime>& value)
{
    if (value)
        record.insert(key, value->toUTC());
}

void putBool(QVariantMap& record, const QString& key, const std::optional<bool>& value)
{
    if (value)
        record.insert(key, *value);
}

// A null list pointer gives an empty list, which putList then leaves out of the record.
QStringList itemsOf(const std::shared_ptr<tns2_ArrayOfstring>& list)
{
    return list ? QStringList(list->string()) : QStringList();
}

void putList(QVariantMap& record, const QString& key, const QStringList& items)
{
    if (!items.isEmpty())
        record.insert(key, items);
}

void putAddress(QVariantMap& record, const QString& key, const std::shared_ptr<tns1_AddressData>& address)
{
    if (std::optional<QVariantMap> made = ServiceRecords::addressRecord(address.get()))
        record.insert(key, *made);
}

} // namespace

// The 9e15 bound keeps the value within the range where a double still holds every whole number,
// so the conversion cannot round. For example, 42.0 becomes qint64 42, while 2.5 and 1e16 stay
// double. NaN fails the floor test, and infinity fails the bound, so both stay double.
QVariant ServiceRecords::recordNumber(double value)
{
    if (std::floor(value) == value && std::abs(value) < 9.0e15)
        return qint64(value);
    return value;
}

QVariantMap ServiceRecords::alarmRecord(const tns1_RuzeDerAlarmData& alarm)
{
    QVariantMap record;
    putDate(record, QStringLiteral("AlarmTime"), alarm.AlarmTime());
    putId(record, QStringLiteral("AppointmentId"), alarm.AppointmentId());
    putString(record, QStringLiteral("AppointmentText"), alarm.AppointmentText());
    putString(record, QStringLiteral("ContactDepartment"), alarm.ContactDepartment());
    putString(record, QStringLiteral("ContactFullName"), alarm.ContactFullName());
    putId(record, QStringLiteral("ContactId"), alarm.ContactId());
    putString(record, QStringLiteral("ContactName"), alarm.ContactName());
    putDate(record, QStringLiteral("EndDate"), alarm.EndDate());
    putString(record, QStringLiteral("FormalName"), alarm.FormalName());
    putBool(record, QStringLiteral("IsAssignment"), alarm.IsAssignment());
    putBool(record, QStringLiteral("IsInvitation"), alarm.IsInvitation());
    putBool(record, QStringLiteral("IsTentative"), alarm.IsTentative());
    putString(record, QStringLiteral("Location"), alarm.Location());
    putString(record, QStringLiteral("PersonFullName"), alarm.PersonFullName());
    putId(record, QStringLiteral("PersonId"), alarm.PersonId());
    putId(record, QStringLiteral("ProjectId"), alarm.ProjectId());
    putString(record, QStringLiteral("ProjectName"), alarm.ProjectName());
    putId(record, QStringLiteral("SaleId"), alarm.SaleId());
    putString(record, QStringLiteral("SaleName"), alarm.SaleName());
    putDate(record, QStringLiteral("StartTime"), alarm.StartTime());
    putString(record, QStringLiteral("TaskName"), alarm.TaskName());
    return record;
}

// A record without "PersonId" is returned as it is and not remembered. Otherwise operator[] makes
// an empty slot on first sight, and the record is stored there and returned.
QVariant ServiceRecords::SharedParticipants::share(QVariantMap record)
{
    const QVariant id = record.value(QStringLiteral("PersonId"));
    if (!id.isValid())
        return record;
    QVariant& seen = m_byPersonId[id.toLongLong()];
    // When the new record equals the stored one, the stored QVariant is returned instead of the
    // new map, so every equal occurrence refers to the first one's data.
    if (seen.isValid() && seen.toMap() == record)
        return seen;
    // A differing record for the same id replaces the stored one, so later matches compare against
    // the newest. For example, with person 7 seen as A, A, B, A, the second A shares the first, B
    // replaces it, and the last A is stored afresh.
    seen = std::move(record);
    return seen;
}

std::optional<QVariantMap> ServiceRecords::appointmentRecord(const tns1_AppointmentData& appointment,
                                                             SharedParticipants* shared)
{
    // Checks the id before building anything: an absent id and one that RecordValues::integer
    // rejects both drop the whole appointment.
    if (!appointment.AppointmentId() || !RecordValues::integer(*appointment.AppointmentId()))
        return std::nullopt;
    QVariantMap record;
    putId(record, QStringLiteral("AppointmentId"), appointment.AppointmentId());
    putDate(record, QStringLiteral("StartTime"), appointment.StartTime());
    putDate(record, QStringLiteral("EndDate"), appointment.EndDate());
    putBool(record, QStringLiteral("IsAllDay"), appointment.IsAllDay());
    putBool(record, QStringLiteral("HasAlarm"), appointment.HasAlarm());
    putDate(record, QStringLiteral("AlarmTime"), appointment.AlarmTime());
    putString(record, QStringLiteral("TaskName"), appointment.TaskName());
    putString(record, QStringLiteral("Location"), appointment.Location());
    putDouble(record, QStringLiteral("Latitude"), appointment.Latitude());
    putDouble(record, QStringLiteral("Longitude"), appointment.Longitude());
    putString(record, QStringLiteral("AppointmentText"), appointment.AppointmentText());
    putBool(record, QStringLiteral("IsInvitation"), appointment.IsInvitation());
    putBool(record, QStringLiteral("IsAssignment"), appointment.IsAssignment());
    putBool(record, QStringLiteral("IsTentative"), appointment.IsTentative());
    putBool(record, QStringLiteral("IsBusy"), appointment.IsBusy());
    putId(record, QStringLiteral("ContactId"), appointment.ContactId());
    putString(record, QStringLiteral("ContactName"), appointment.ContactName());
    putString(record, QStringLiteral("ContactDepartment"), appointment.ContactDepartment());
    putString(record, QStringLiteral("ContactFullName"), appointment.ContactFullName());
    putId(record, QStringLiteral("PersonId"), appointment.PersonId());
    putString(record, QStringLiteral("PersonFullName"), appointment.PersonFullName());
    putString(record, QStringLiteral("PersonFormalName"), appointment.PersonFormalName());
    putId(record, QStringLiteral("ProjectId"), appointment.ProjectId());
    putString(record, QStringLiteral("ProjectName"), appointment.ProjectName());
    putId(record, QStringLiteral("SaleId"), appointment.SaleId());
    putString(record, QStringLiteral("SaleName"), appointment.SaleName());
    // An appointment whose participant array is present but empty still gets an empty
    // "Participants" list. Only an absent array leaves the key out.
    if (const std::shared_ptr<tns1_ArrayOfParticipantData> participants = appointment.Participants()) {
        QVariantList list;
        list.reserve(participants->ParticipantData().size());
        for (const std::shared_ptr<tns1_ParticipantData>& participant : participants->ParticipantData()) {
            QVariantMap made = participantRecord(*participant);
            // Without a sharing table, every participant keeps its own freshly built map.
            list.append(shared ? shared->share(std::move(made)) : QVariant(std::move(made)));
        }
        record.insert(QStringLiteral("Participants"), list);
    }
    return record;
}

std::optional<QVariantMap> ServiceRecords::addressRecord(const tns1_AddressData* address)
{
    if (!address)
        return std::nullopt;
    QVariantMap record;
    putId(record, QStringLiteral("AddressId"), address->AddressId());
    // A type of 0 is not recorded, and neither is one the enum has no text for.
    if (address->AddressType() != 0) {
        const QString type = tns1_AddressType_stringFromEnum(address->AddressType());
        if (!type.isEmpty())
            record.insert(QStringLiteral("AddressType"), type);
    }
    putString(record, QStringLiteral("Address1"), address->Address1());
    putString(record, QStringLiteral("Address2"), address->Address2());
    putString(record, QStringLiteral("Address3"), address->Address3());
    putString(record, QStringLiteral("City"), address->City());
    putString(record, QStringLiteral("County"), address->County());
    putString(record, QStringLiteral("ZipCode"), address->ZipCode());
    putString(record, QStringLiteral("State"), address->State());
    putDouble(record, QStringLiteral("Latitude"), address->Latitude());
    putString(record, QStringLiteral("FormattedAddress"), address->FormattedAddress());
    putDouble(record, QStringLiteral("Longitude"), address->Longitude());
    // The type counts as content, so an address carrying only a non-zero AddressType still yields
    // a record.
    if (record.isEmpty())
        return std::nullopt;
    return record;
}

QVariantMap ServiceRecords::personRecord(const tns1_PersonData& person, const QString& sitename,
                                         const PictureFetcher& fetchPicture)
{
    QVariantMap record;
    putId(record, QStringLiteral("PersonId"), person.PersonId());
    putId(record, QStringLiteral("ContactId"), person.ContactId());
    putString(record, QStringLiteral("ContactName"), person.ContactName());
    putString(record, QStringLiteral("ContactDepartment"), person.ContactDepartment());
    putString(record, QStringLiteral("ContactFullName"), person.ContactFullName());
    putString(record, QStringLiteral("ContactCategory"), person.ContactCategory());
    putString(record, QStringLiteral("ContactBusiness"), person.ContactBusiness());
    putString(record, QStringLiteral("PersonFirstName"), person.PersonFirstName());
    putString(record, QStringLiteral("PersonMiddleName"), person.PersonMiddleName());
    putString(record, QStringLiteral("PersonLastName"), person.PersonLastName());
    putString(record, QStringLiteral("PersonTitle"), person.PersonTitle());
    putString(record, QStringLiteral("PersonPosition"), person.PersonPosition());
    putString(record, QStringLiteral("PersonMrMrs"), person.PersonMrMrs());
    putString(record, QStringLiteral("PersonAcademicTitle"), person.PersonAcademicTitle());
    putString(record, QStringLiteral("PersonFullName"), person.PersonFullName());
    putString(record, QStringLiteral("PersonFormalName"), person.PersonFormalName());
    const QStringList contactPhones = itemsOf(person.PhoneContact());
    putList(record, QStringLiteral("PhoneContact"), contactPhones);
    putList(record, QStringLiteral("PhoneDirect"), itemsOf(person.PhoneDirect()));
    putList(record, QStringLiteral("PhoneMobile"), itemsOf(person.PhoneMobile()));
    const QStringList privatePhones = itemsOf(person.PhonePrivate());
    // When the person has no private numbers, the contact phone numbers fill "PhonePrivate".
    // "PhoneContact" keeps them as well, so the same numbers can appear under both keys.
    putList(record, QStringLiteral("PhonePrivate"), privatePhones.isEmpty() ? contactPhones : privatePhones);
    putList(record, QStringLiteral("PhoneFax"), itemsOf(person.PhoneFax()));
    putList(record, QStringLiteral("EMail"), itemsOf(person.EMail()));
    putList(record, QStringLiteral("Messenger"), itemsOf(person.Messenger()));
    putList(record, QStringLiteral("Voip"), itemsOf(person.Voip()));
    putList(record, QStringLiteral("ContactUrl"), itemsOf(person.ContactUrl()));
    putList(record, QStringLiteral("Url"), itemsOf(person.Url()));
    putAddress(record, QStringLiteral("StreetAddress"), person.StreetAddress());
    putAddress(record, QStringLiteral("PostalAddress"), person.PostalAddress());
    putString(record, QStringLiteral("ContactCountry"), person.ContactCountry());
    putAddress(record, QStringLiteral("PersonAddress"), person.PersonAddress());
    putString(record, QStringLiteral("PersonCountry"), person.PersonCountry());
    // Pictures need a fetcher, a picture id and a person id. participantRecord passes no fetcher,
    // so participants never get pictures.
    if (fetchPicture && person.PersonPictureId() && person.PersonId()) {
        const qint64 personId = qint64(*person.PersonId());
        // The hook is consulted before anything about the picture is recorded, so a refused person
        // gets neither key.
        if (shouldFetchPictureForPersonID(personId, sitename)) {
            // The picture id is recorded even when the fetch below returns nullopt, so a record
            // can carry "PersonPictureId" without "PersonPicture".
            record.insert(QStringLiteral("PersonPictureId"), qint64(*person.PersonPictureId()));
            // The fetch runs synchronously, once per person, inside the record building.
            if (std::optional<QByteArray> picture = fetchPicture(personId))
                record.insert(QStringLiteral("PersonPicture"), *picture);
        }
    }
    return record;
}

QVariantMap ServiceRecords::participantRecord(const tns1_ParticipantData& participant)
{
    // The empty sitename and absent fetcher mean the picture branch of personRecord is never
    // taken.
    QVariantMap record = personRecord(participant, QString());
    // Status 0 is treated as unset and leaves "Status" out, as does a value the enum has no text
    // for.
    if (participant.Status() != 0) {
        const QString status = tns1_ParticipantStatus_stringFromEnum(participant.Status());
        if (!status.isEmpty())
            record.insert(QStringLiteral("Status"), status);
    }
    return record;
}

QVariantMap ServiceRecords::selectionRecord(const tns1_SelectionData& selection)
{
    QVariantMap record;
    putId(record, QStringLiteral("SelectionId"), selection.SelectionId());
    putString(record, QStringLiteral("SelectionName"), selection.SelectionName());
    return record;
}

QVariantMap ServiceRecords::dateRangeRecord(const tns1_GetAppointmentSyncDateRangeResponse& range)
{
    QVariantMap record;
    // The keys are lower-case, unlike the other records.
    putDate(record, QStringLiteral("startDate"), range.StartDate());
    putDate(record, QStringLiteral("endDate"), range.EndDate());
    return record;
}

void ServiceRecords::setShouldFetchPictureHook(ShouldFetchPicture hook)
{
    QMutexLocker lock(&hookMutex);
    fetchPictureHook = std::move(hook);
}

bool ServiceRecords::shouldFetchPictureForPersonID(qint64 personId, const QString& sitename)
{
    // Copies the hook under the lock and calls it after releasing the lock. A slow hook therefore
    // does not block setShouldFetchPictureHook, and a hook that installs a new hook does not
    // deadlock on the non-recursive mutex.
    ShouldFetchPicture hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = fetchPictureHook;
    }
    return hook ? hook(personId, sitename) : true;
}
