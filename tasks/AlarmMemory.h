#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <optional>

// What the user decided about the alarms of the sites, so that the next poll does not undo it: the
// alarms the user ended ("Dismiss", "View appointment") and the ones snoozed, each with the alarm time
// the server reported at that moment. The CRM server keeps returning an alarm until its appointment
// ends; an ended alarm stays away while the server reports the same time, and a snooze holds while
// it does. A new alarm time on the server is a new alarm.
//
// An alarm is known by its site name and its integer "AppointmentId" (the alarm record carries no
// other identity); one entry per alarm. Alarm times count in whole seconds, as the file keeps them,
// and within the range its dates hold (PropertyList::storableDate): a time beyond it counts as the
// nearest one the file can hold.
//
// The entries live in one property-list file ("alarms.plist" in the application-support folder),
// written whole and atomically with mode 0600 after every change (replacing a link there, never
// writing through it; a failed write is logged), and read when the object is made. An entry goes
// once its appointment's "EndDate" has passed, 30 days after it was recorded when the alarm has no
// end, and a snooze once its time has come; at most kMaxEntries are kept, the oldest going first. A
// missing file counts as empty; one that cannot be read (or is beyond PropertyList::kSmallFile) is
// set aside (PropertyList::setAside) and the memory starts empty.
//
// Thread safety: every member may be called from any thread.
class AlarmMemory {
public:
    static constexpr qsizetype kMaxEntries = 1000;
    static constexpr qint64 kKeepWithoutEndSeconds = 30 * 24 * 60 * 60;
    static constexpr const char* kFileName = "alarms.plist";

    explicit AlarmMemory(const QString& path);

    QString path() const { return m_path; }

    // Whether the user ended this alarm of `sitename` while the server reported the same alarm time.
    bool isEnded(const QString& sitename, const QVariantMap& alarm) const;
    // Until when the user snoozed this alarm, while the server still reports the alarm time it had
    // then and that time has not come yet.
    std::optional<QDateTime> snoozedUntil(const QString& sitename, const QVariantMap& alarm) const;

    // Records the alarm as ended, or as snoozed until `until`, replacing what was known about it. An
    // alarm record without "AppointmentId" or "AlarmTime", or an empty site name, records nothing.
    void rememberEnded(const QString& sitename, const QVariantMap& alarm);
    void rememberSnooze(const QString& sitename, const QVariantMap& alarm, const QDateTime& until);

    // Drops every entry of the site; moves the entries of a renamed site to its new name.
    void forgetSite(const QString& sitename);
    void renameSite(const QString& oldSitename, const QString& newSitename);

    // "AppointmentId" as an integer: an integer, a real without fraction, or text holding an integer
    // (RecordValues::integer). None for anything else ("1e300", "nan", 2.5): such an alarm is never
    // taken for another one.
    static std::optional<qint64> appointmentId(const QVariantMap& alarm);

private:
    struct Entry {
        QString sitename;
        qint64 appointmentId = 0;
        QDateTime alarmTime;
        std::optional<QDateTime> endDate;
        QDateTime recordedAt;
        // Set for a snooze, absent for an ended alarm.
        std::optional<QDateTime> snoozedUntil;
    };

    void load();
    // Drops what is no longer needed and cuts the list to kMaxEntries; whether anything went.
    bool pruneLocked();
    void writeLocked() const;
    const Entry* findLocked(const QString& sitename, const QVariantMap& alarm) const;
    void rememberLocked(const QString& sitename, const QVariantMap& alarm, std::optional<QDateTime> until);

    const QString m_path;
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
};
