/*
 * Keeps a mutex-guarded list of entries for ended and snoozed alarms, loaded from the
 * property-list file by the constructor. Each entry is keyed by site name and appointment id, and
 * matched against the alarm time the server reports. Every public change takes the lock, edits the
 * list, prunes it and writes the whole file while still holding the lock. Lookups also skip
 * entries that have expired but not yet been pruned, so the answer follows the clock even between
 * writes.
 */
#include "AlarmMemory.h"

#include "Clock.h"
#include "PropertyList.h"
#include "RecordValues.h"
#include "TasksLog.h"

#include <QMutexLocker>

#include <algorithm>
#include <tuple>

namespace {

const QString kVersion = QStringLiteral("Version");
const QString kAlarms = QStringLiteral("Alarms");
const QString kSitename = QStringLiteral("Sitename");
const QString kAppointmentId = QStringLiteral("AppointmentId");
const QString kAlarmTime = QStringLiteral("AlarmTime");
const QString kEndDate = QStringLiteral("EndDate");
const QString kRecordedAt = QStringLiteral("RecordedAt");
const QString kSnoozedUntil = QStringLiteral("SnoozedUntil");
constexpr qint64 kFormatVersion = 1;

// The file keeps dates in whole seconds within the range of a property-list date; every time is
// compared and stored that way, or an alarm time with milliseconds would no longer match after a
// restart, and one the file cannot hold (an appointment ending after January 2069) would make every
// later write of the file fail.
std::optional<QDateTime> alarmTime(const QVariantMap& alarm)
{
    // A missing or unreadable "AlarmTime" gives no time, and then the alarm can be neither found
    // nor recorded.
    const std::optional<QDateTime> time = RecordValues::date(alarm.value(kAlarmTime));
    return time ? std::optional<QDateTime>(PropertyList::storableDate(*time)) : std::nullopt;
}

} // namespace

AlarmMemory::AlarmMemory(const QString& path)
    : m_path(path)
{
    // load() takes the mutex itself. Nothing else can reach the object during construction.
    load();
}

std::optional<qint64> AlarmMemory::appointmentId(const QVariantMap& alarm)
{
    return RecordValues::integer(alarm.value(kAppointmentId));
}

bool AlarmMemory::isEnded(const QString& sitename, const QVariantMap& alarm) const
{
    QMutexLocker lock(&m_mutex);
    const Entry* entry = findLocked(sitename, alarm);
    // A found entry with a snooze is not an ended alarm. A snooze whose time has come is never
    // found at all.
    return entry && !entry->snoozedUntil;
}

std::optional<QDateTime> AlarmMemory::snoozedUntil(const QString& sitename, const QVariantMap& alarm) const
{
    QMutexLocker lock(&m_mutex);
    const Entry* entry = findLocked(sitename, alarm);
    return entry ? entry->snoozedUntil : std::nullopt;
}

void AlarmMemory::rememberEnded(const QString& sitename, const QVariantMap& alarm)
{
    QMutexLocker lock(&m_mutex);
    rememberLocked(sitename, alarm, std::nullopt);
}

void AlarmMemory::rememberSnooze(const QString& sitename, const QVariantMap& alarm, const QDateTime& until)
{
    QMutexLocker lock(&m_mutex);
    rememberLocked(sitename, alarm, PropertyList::storableDate(until));
}

void AlarmMemory::forgetSite(const QString& sitename)
{
    QMutexLocker lock(&m_mutex);
    // A write happens only when something was removed, so forgetting an unknown site leaves the
    // file untouched.
    const qsizetype removed =
        m_entries.removeIf([&sitename](const Entry& entry) { return entry.sitename == sitename; });
    if (removed > 0) {
        pruneLocked();
        writeLocked();
    }
}

void AlarmMemory::renameSite(const QString& oldSitename, const QString& newSitename)
{
    // Renaming to the same name, or to an empty one, changes nothing. An empty site name could
    // never be found again.
    if (oldSitename == newSitename || newSitename.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    bool changed = false;
    for (Entry& entry : m_entries) {
        if (entry.sitename == oldSitename) {
            entry.sitename = newSitename;
            changed = true;
        }
    }
    if (changed) {
        // Pruning runs before the write, so a rename also drops entries that have expired since
        // the last change.
        pruneLocked();
        writeLocked();
    }
}

const AlarmMemory::Entry* AlarmMemory::findLocked(const QString& sitename, const QVariantMap& alarm) const
{
    const std::optional<qint64> id = appointmentId(alarm);
    const std::optional<QDateTime> time = alarmTime(alarm);
    // The same three conditions guard rememberLocked(), so anything that could not be recorded is
    // never found.
    if (sitename.isEmpty() || !id || !time)
        return nullptr;
    const QDateTime now = Clock::instance().now();
    for (const Entry& entry : m_entries) {
        if (entry.sitename != sitename || entry.appointmentId != *id || entry.alarmTime != *time)
            continue;
        // The appointment has ended, so the entry no longer counts, even before pruneLocked()
        // removes it.
        if (entry.endDate && *entry.endDate <= now)
            return nullptr;
        if (entry.snoozedUntil && *entry.snoozedUntil <= now)
            return nullptr;
        return &entry;
    }
    return nullptr;
}

void AlarmMemory::rememberLocked(const QString& sitename, const QVariantMap& alarm, std::optional<QDateTime> until)
{
    const std::optional<qint64> id = appointmentId(alarm);
    const std::optional<QDateTime> time = alarmTime(alarm);
    if (sitename.isEmpty() || !id || !time)
        return;
    // The match ignores the alarm time. Recording an alarm with a new time therefore replaces its
    // old entry, which keeps one entry per alarm.
    m_entries.removeIf([&](const Entry& entry) { return entry.sitename == sitename && entry.appointmentId == *id; });
    Entry entry;
    entry.sitename = sitename;
    entry.appointmentId = *id;
    entry.alarmTime = *time;
    if (const std::optional<QDateTime> end = RecordValues::date(alarm.value(kEndDate)))
        entry.endDate = PropertyList::storableDate(*end);
    // recordedAt drives both the 30-day expiry of entries without an end date and the oldest-first
    // cut.
    entry.recordedAt = PropertyList::storableDate(Clock::instance().now());
    entry.snoozedUntil = until;
    m_entries.append(entry);
    pruneLocked();
    writeLocked();
}

bool AlarmMemory::pruneLocked()
{
    const QDateTime now = Clock::instance().now();
    const qsizetype before = m_entries.size();
    // A passed snooze removes the entry whatever its end date. Otherwise the end date decides.
    // Without either, age decides: an entry recorded 31 days ago is 2,678,400 seconds old, which
    // is at least 2,592,000, so it goes.
    m_entries.removeIf([&now](const Entry& entry) {
        if (entry.snoozedUntil && *entry.snoozedUntil <= now)
            return true;
        if (entry.endDate)
            return *entry.endDate <= now;
        return entry.recordedAt.secsTo(now) >= kKeepWithoutEndSeconds;
    });
    // With 1,003 entries left, the list is sorted by recordedAt and the first three, the oldest,
    // are removed. The sort also leaves the list in that order.
    if (m_entries.size() > kMaxEntries) {
        // Stable: of entries recorded in the same second, the one added last stays.
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.recordedAt < b.recordedAt; });
        m_entries.remove(0, m_entries.size() - kMaxEntries);
    }
    return m_entries.size() != before;
}

void AlarmMemory::load()
{
    Error error;
    const std::optional<QVariant> root = PropertyList::read(m_path, &error);
    // A missing file means an empty memory. Nothing is written until the first change.
    if (!root && error.code == PropertyList::FileNotFound)
        return;
    // A root that is not a dictionary is treated like an unreadable file.
    if (!root || root->typeId() != QMetaType::QVariantMap) {
        // Kept for whoever wants to look at it; the next write starts a new file.
        const std::optional<QString> aside = PropertyList::setAside(m_path);
        qCWarning(lcTasks).noquote() << "The record of ended alarms could not be read and starts empty:"
                                     << (root ? QStringLiteral("not a dictionary") : error.toString())
                                     << (aside ? QStringLiteral("(kept as %1)").arg(*aside)
                                               : QStringLiteral("(it could not be set aside)"));
        return;
    }
    const QVariantList alarms = root->toMap().value(kAlarms).toList();
    QMutexLocker lock(&m_mutex);
    for (const QVariant& item : alarms) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap record = item.toMap();
        // In the file, "AppointmentId" must be stored as a number. Text holding digits is skipped
        // here, even though appointmentId() accepts it in an alarm record.
        const std::optional<qint64> id = RecordValues::isNumber(record.value(kAppointmentId))
            ? RecordValues::integer(record.value(kAppointmentId))
            : std::nullopt;
        const std::optional<QDateTime> time = RecordValues::date(record.value(kAlarmTime));
        const std::optional<QDateTime> recordedAt = RecordValues::date(record.value(kRecordedAt));
        // A record without a text site name, a whole id, an alarm time or a recording time is
        // dropped. The differing count then makes load() rewrite the file.
        if (record.value(kSitename).typeId() != QMetaType::QString || !id || !time || !recordedAt)
            continue;
        Entry entry;
        entry.sitename = record.value(kSitename).toString();
        entry.appointmentId = *id;
        entry.alarmTime = *time;
        entry.endDate = RecordValues::date(record.value(kEndDate));
        entry.recordedAt = *recordedAt;
        entry.snoozedUntil = RecordValues::date(record.value(kSnoozedUntil));
        if (entry.sitename.isEmpty())
            continue;
        m_entries.append(entry);
    }
    // A file that holds more than it should (an older or a hand-edited one) is cut back at once.
    if (pruneLocked() || alarms.size() != m_entries.size())
        writeLocked();
}

void AlarmMemory::writeLocked() const
{
    QVariantList alarms;
    alarms.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        // The optional end and snooze dates are added only when present. An absent "SnoozedUntil"
        // key is what marks an ended alarm when the file is read back.
        QVariantMap record { { kSitename, entry.sitename },
                             { kAppointmentId, entry.appointmentId },
                             { kAlarmTime, entry.alarmTime },
                             { kRecordedAt, entry.recordedAt } };
        if (entry.endDate)
            record.insert(kEndDate, *entry.endDate);
        if (entry.snoozedUntil)
            record.insert(kSnoozedUntil, *entry.snoozedUntil);
        alarms.append(record);
    }
    // A failed write is logged by PropertyList; the entries stay known for this run.
    std::ignore = PropertyList::write(m_path, QVariantMap { { kVersion, kFormatVersion }, { kAlarms, alarms } });
}
