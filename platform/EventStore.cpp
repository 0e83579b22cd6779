/*
 * Keeps calendar events as one iCalendar file per event, in a folder per calendar that also holds
 * displayname and color files, and reads and writes them through libical. A cached index per
 * calendar lists file names first and reads each file only when needed. A read records the file's
 * UID, times, ownership and a fingerprint of the bytes seen. saveEvent and removeEvent only queue
 * changes. commit applies them, refuses any file that changed since it was read or appeared since,
 * then syncs each touched folder and drops its index. render edits a clone of the parsed
 * component, so properties the store does not map survive.
 */
#include "EventStore.h"

#include "Clock.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <libical/ical.h>

#include <sys/stat.h>

namespace {

// Text as it reads back from a file: a carriage return, alone or before a line feed, reads as a line
// feed.
QString normalizedText(QString result)
{
    // Pairs go first: "a\r\nb" becomes "a\nb", not "a\n\nb" as the single-character pass alone
    // would give.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // libical drops other control characters when it writes, and blanks around the text when it reads.
    result.removeIf([](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t'); });
    // Only spaces and tabs are trimmed, from both ends: "  Lunch \t" reads back as "Lunch".
    while (result.endsWith(QLatin1Char(' ')) || result.endsWith(QLatin1Char('\t')))
        result.chop(1);
    while (result.startsWith(QLatin1Char(' ')) || result.startsWith(QLatin1Char('\t')))
        result.remove(0, 1);
    return result;
}

// Text of a property.
QString text(const char* value)
{
    // A missing property value reads as an empty string, the same as no property at all.
    return value ? normalizedText(QString::fromUtf8(value)) : QString();
}

// The _r variant hands back a buffer the caller owns, hence the free. A null result serializes as
// empty bytes.
QByteArray serialize(icalcomponent* component)
{
    char* bytes = icalcomponent_as_ical_string_r(component);
    QByteArray result(bytes ? bytes : "");
    free(bytes);
    return result;
}

// Converted to UTC so that every instant the store produces compares in one time spec.
QDateTime localMidnight(const QDate& date)
{
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toUTC();
}

// The instant of an iCalendar time: UTC and TZID times through libical's zones, floating times as
// local time. Dates give local midnight. Invalid for a null or impossible time.
QDateTime instant(const icaltimetype& t)
{
    // A date that is never a calendar day, or an hour past range, gives an invalid instant, and
    // parse then rejects the event.
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t))
        return {};
    const QDate date(t.year, t.month, t.day);
    if (!date.isValid())
        return {};
    // An all-day value ignores any zone: it always starts at local midnight of its date.
    if (t.is_date)
        return localMidnight(date);
    const QTime time(t.hour, t.minute, t.second);
    if (!time.isValid())
        return {};
    // A value with a zone (UTC or a TZID) goes through libical's conversion. Without one it is
    // floating and taken as local wall time.
    if (t.zone)
        return QDateTime::fromSecsSinceEpoch(qint64(icaltime_as_timet_with_zone(t, t.zone)), Qt::UTC);
    return QDateTime(date, time, Qt::LocalTime).toUTC();
}

icaltimetype utcTime(const QDateTime& when)
{
    // Whole seconds only: the milliseconds of `when` are dropped, so a written time reads back
    // truncated.
    return icaltime_from_timet_with_zone(time_t(when.toSecsSinceEpoch()), 0, icaltimezone_get_utc_timezone());
}

icaltimetype dateValue(const QDate& date)
{
    // Starts from the null date so that is_date is set and the time fields stay zero; only the day
    // is filled in.
    icaltimetype t = icaltime_null_date();
    t.year = date.year();
    t.month = date.month();
    t.day = date.day();
    return t;
}

void removeAll(icalcomponent* component, icalproperty_kind kind)
{
    // Always takes the first match again, because the property just removed can no longer serve as
    // an iterator. Removal alone does not free it.
    while (icalproperty* property = icalcomponent_get_first_property(component, kind)) {
        icalcomponent_remove_property(component, property);
        icalproperty_free(property);
    }
}

// Sets a text property in place (keeping its position), adds it when missing, removes it when empty.
void setText(icalcomponent* component, icalproperty_kind kind, const QString& value,
             icalproperty* (*make)(const char*), void (*set)(icalproperty*, const char*),
             const char* (*get)(const icalproperty*))
{
    icalproperty* property = icalcomponent_get_first_property(component, kind);
    if (value.isEmpty()) {
        removeAll(component, kind);
        return;
    }
    // Kept in a named array so constData stays valid for the whole call into libical.
    const QByteArray utf8 = value.toUtf8();
    if (!property) {
        icalcomponent_add_property(component, make(utf8.constData()));
        return;
    }
    // A value that differs from the stored one only in what reading drops (leading blanks) leaves the
    // property as it is: it would otherwise count as a change on every run.
    if (QString::fromUtf8(get(property)) == normalizedText(value))
        return;
    set(property, utf8.constData());
}

// Replaces a time in place, keeping the property's position. TZID and VALUE parameters from the
// old value are cleared first, so a leftover zone or date type cannot reinterpret the new value. A
// UTC value with a stale TZID would otherwise read in that zone. Date values get VALUE=DATE back.
void setTime(icalcomponent* component, icalproperty_kind kind, const icaltimetype& value,
             icalproperty* (*make)(icaltimetype), void (*set)(icalproperty*, icaltimetype))
{
    icalproperty* property = icalcomponent_get_first_property(component, kind);
    if (!property) {
        icalcomponent_add_property(component, make(value));
        return;
    }
    icalproperty_remove_parameter_by_kind(property, ICAL_TZID_PARAMETER);
    icalproperty_remove_parameter_by_kind(property, ICAL_VALUE_PARAMETER);
    set(property, value);
    if (value.is_date)
        icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
}

// Line breaks are removed, not turned into spaces: "a\r\nb" becomes "ab".
QString normalizedUrl(QString url)
{
    url.remove(QLatin1Char('\r'));
    url.remove(QLatin1Char('\n'));
    return url;
}

constexpr const char* kSiteProperty = "X-VELMORA-SITE";
constexpr const char* kAppointmentProperty = "X-VELMORA-APPOINTMENT-ID";

// Finds the first X- property whose name matches, ignoring case; null when there is none.
icalproperty* markProperty(icalcomponent* vevent, const char* name)
{
    for (icalproperty* p = icalcomponent_get_first_property(vevent, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(vevent, ICAL_X_PROPERTY)) {
        const char* xName = icalproperty_get_x_name(p);
        if (xName && qstricmp(xName, name) == 0)
            return p;
    }
    return nullptr;
}

// Empty when the mark is absent, the same as a mark with an empty value.
QString markValue(icalcomponent* vevent, const char* name)
{
    icalproperty* property = markProperty(vevent, name);
    return property ? text(icalproperty_get_x(property)) : QString();
}

// Sets one of our X- marks in place (an unchanged event serializes as before), removes it when empty.
void setMark(icalcomponent* vevent, const char* name, const QString& value)
{
    // Every copy of the mark is removed, duplicates included. The lookup restarts after each free.
    icalproperty* property = markProperty(vevent, name);
    if (value.isEmpty()) {
        while (property) {
            icalcomponent_remove_property(vevent, property);
            icalproperty_free(property);
            property = markProperty(vevent, name);
        }
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    if (property) {
        // Compared as it reads back, so a value that differs only in what reading normalizes
        // leaves the bytes untouched.
        if (text(icalproperty_get_x(property)) != value)
            icalproperty_set_x(property, utf8.constData());
        return;
    }
    property = icalproperty_new_x(utf8.constData());
    icalproperty_set_x_name(property, name);
    icalcomponent_add_property(vevent, property);
}

void applyFields(icalcomponent* vevent, const CalendarEvent& event)
{
    // An empty UID leaves whatever UID the file has. saveEvent fills it from the id before
    // rendering.
    if (!event.uid.isEmpty())
        setText(vevent, ICAL_UID_PROPERTY, event.uid, icalproperty_new_uid, icalproperty_set_uid,
            icalproperty_get_uid);
    setText(vevent, ICAL_SUMMARY_PROPERTY, event.summary, icalproperty_new_summary, icalproperty_set_summary,
            icalproperty_get_summary);
    // DTEND is always written below, so any DURATION is removed to leave the event a single end.
    removeAll(vevent, ICAL_DURATION_PROPERTY);
    if (event.allDay) {
        // The all-day end is an exclusive date: the day holding the instant just before the end,
        // plus one. An end at midnight after day D gives D+1. An end at noon of D+1 gives D+2. An
        // end at or before the start still gives a one-day event.
        const QDate startDate = event.start.toLocalTime().date();
        QDate endDate = event.end.addMSecs(-1).toLocalTime().date().addDays(1);
        if (endDate <= startDate)
            endDate = startDate.addDays(1);
        setTime(vevent, ICAL_DTSTART_PROPERTY, dateValue(startDate), icalproperty_new_dtstart, icalproperty_set_dtstart);
        setTime(vevent, ICAL_DTEND_PROPERTY, dateValue(endDate), icalproperty_new_dtend, icalproperty_set_dtend);
    } else {
        // Timed events are written in UTC; a missing end is written as the start, giving a
        // zero-length event.
        setTime(vevent, ICAL_DTSTART_PROPERTY, utcTime(event.start), icalproperty_new_dtstart, icalproperty_set_dtstart);
        setTime(vevent, ICAL_DTEND_PROPERTY, utcTime(event.end.isValid() ? event.end : event.start),
                icalproperty_new_dtend, icalproperty_set_dtend);
    }
    setText(vevent, ICAL_LOCATION_PROPERTY, event.location, icalproperty_new_location, icalproperty_set_location,
            icalproperty_get_location);
    setText(vevent, ICAL_URL_PROPERTY, normalizedUrl(event.url), icalproperty_new_url, icalproperty_set_url,
            icalproperty_get_url);
    setText(vevent, ICAL_DESCRIPTION_PROPERTY, event.notes, icalproperty_new_description, icalproperty_set_description,
            icalproperty_get_description);
    setMark(vevent, kSiteProperty, event.site);
    setMark(vevent, kAppointmentProperty, event.appointmentId);
}

// Marks the file as written by this store, which is what isOwn checks through PRODID. DTSTAMP and
// LAST-MODIFIED become `now`. CREATED is set only for a new event, or one that lacks it. SEQUENCE
// restarts at 0 for a new event and otherwise goes up by one, so a stored 3 becomes 4.
void stamp(icalcomponent* calendar, icalcomponent* vevent, const QDateTime& now, bool isNew)
{
    removeAll(calendar, ICAL_VERSION_PROPERTY);
    removeAll(calendar, ICAL_PRODID_PROPERTY);
    icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar, icalproperty_new_prodid(EventStore::kProductId));
    const icaltimetype when = utcTime(now);
    setTime(vevent, ICAL_DTSTAMP_PROPERTY, when, icalproperty_new_dtstamp, icalproperty_set_dtstamp);
    if (isNew || !icalcomponent_get_first_property(vevent, ICAL_CREATED_PROPERTY))
        setTime(vevent, ICAL_CREATED_PROPERTY, when, icalproperty_new_created, icalproperty_set_created);
    setTime(vevent, ICAL_LASTMODIFIED_PROPERTY, when, icalproperty_new_lastmodified, icalproperty_set_lastmodified);
    const int sequence = isNew ? 0 : icalcomponent_get_sequence(vevent) + 1;
    if (icalproperty* property = icalcomponent_get_first_property(vevent, ICAL_SEQUENCE_PROPERTY))
        icalproperty_set_sequence(property, sequence);
    else
        icalcomponent_add_property(vevent, icalproperty_new_sequence(sequence));
}

// Builds a folder name from a title. It lowercases, keeps ASCII letters, digits, '_' and '-', and
// turns everything else into '-', non-ASCII letters included. "My Work!" gives "my-work-". The
// result is cut to 100 characters and loses its leading dashes. A title with nothing left gives
// "calendar".
QString slug(const QString& title)
{
    QString name;
    for (const QChar c : title.toLower()) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        name += keep ? c : QLatin1Char('-');
    }
    name = name.left(100);
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("calendar") : name;
}

// Whether anything stands at `path`, a dangling link included (one lstat).
bool isTaken(const QString& path)
{
    // lstat does not follow links, so a link to nothing still counts as taken where an existence
    // check through the link would not.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

Error storeError(int code, const QString& message)
{
    // Every failure of the store carries its error domain.
    return Error(QString::fromLatin1(EventStore::kErrorDomain), code, message);
}

} // namespace

// Whether this event, once written and read back, would equal `stored`. Text fields are compared
// after the normalization reading applies. The appointment id counts only when `stored` has one.
bool CalendarEvent::readsBackAs(const CalendarEvent& stored) const
{
    return uid == stored.uid && start == stored.start && end == stored.end && allDay == stored.allDay
        && url == stored.url && site == stored.site
        && (stored.appointmentId.isEmpty() || appointmentId == stored.appointmentId)
        && normalizedText(summary) == stored.summary
        && normalizedText(location) == stored.location && normalizedText(notes) == stored.notes;
}

// Exact comparison of the mapped fields; the parsed component, calendarId, id and fieldsOnly are
// not compared.
bool CalendarEvent::sameFields(const CalendarEvent& other) const
{
    return uid == other.uid && summary == other.summary && start == other.start && end == other.end
        && allDay == other.allDay && location == other.location && url == other.url && notes == other.notes
        && site == other.site && appointmentId == other.appointmentId;
}

// An event is this store's own when its calendar's PRODID is this store's. It also needs either a
// site mark, or a UID that equals its file id and is an upper-case UUID, which is what newEvent
// creates. An event without a parsed component is never own.
bool EventStore::isOwn(const CalendarEvent& event)
{
    if (!event.component)
        return false;
    icalproperty* prodid = icalcomponent_get_first_property(event.component.get(), ICAL_PRODID_PROPERTY);
    if (!prodid || text(icalproperty_get_prodid(prodid)) != QLatin1String(kProductId))
        return false;
    return !event.site.isEmpty() || (event.uid == event.id && VdirFiles::isUpperCaseUuid(event.uid));
}

EventStore::EventStore(QString root)
    : m_root(std::move(root))
{
}

EventStore::~EventStore() = default;

QString EventStore::calendarPath(const QString& calendarId) const
{
    // No check of calendarId here: callers test isSafeComponent before they touch the path.
    return QDir(m_root).filePath(calendarId);
}

VdirFiles::StoreAuthorization EventStore::authorizationStatus() const
{
    return VdirFiles::authorizeRoot(m_root);
}

QList<EventStore::Calendar> EventStore::calendars() const
{
    QList<Calendar> result;
    // Sorted by name. Folders whose names fail isSafeComponent are skipped, and a missing
    // displayname falls back to the folder name.
    const QFileInfoList folders = QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& folder : folders) {
        const QString id = folder.fileName();
        if (!VdirFiles::isSafeComponent(id))
            continue;
        const QString title = VdirFiles::readMetadata(folder.filePath() + QStringLiteral("/displayname"));
        result.append({id, title.isEmpty() ? id : title, VdirFiles::readMetadata(folder.filePath() + QStringLiteral("/color"))});
    }
    return result;
}

std::optional<EventStore::Calendar> EventStore::createCalendar(const QString& title, const QString& color, Error* error)
{
    // Checked before any folder is made, so a store that cannot be written gets a clear
    // AccessDenied.
    if (authorizationStatus() != VdirFiles::StoreAuthorization::Authorized) {
        setError(error, storeError(AccessDenied, QStringLiteral("The calendar folder %1 cannot be written").arg(m_root)));
        return std::nullopt;
    }
    const QString base = slug(title);
    QString id = base;
    // Tries base, base-2, base-3 and so on. "Work" with "work" present becomes "work-2". A
    // dangling link also counts as taken, since exists() alone follows it.
    for (int n = 2; QFileInfo(calendarPath(id)).exists() || QFileInfo(calendarPath(id)).isSymLink(); ++n)
        id = QStringLiteral("%1-%2").arg(base).arg(n);
    const QString path = calendarPath(id);
    if (!QDir(m_root).mkdir(id)) {
        setError(error, storeError(WriteFailed, QStringLiteral("Cannot create the calendar folder %1").arg(path)));
        return std::nullopt;
    }
    // Owner-only access (read, write, search) to the new folder.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString domain = QString::fromLatin1(kErrorDomain);
    // writeFile has already filled *error on failure; the folder is left in place.
    if (!VdirFiles::writeFile(path + QStringLiteral("/displayname"), title.toUtf8(), error, domain)
        || !VdirFiles::writeFile(path + QStringLiteral("/color"), color.toUtf8(), error, domain))
        return std::nullopt;
    // index() caches an empty index for a folder asked for before it existed, so any such entry is
    // dropped.
    m_indexes.remove(id);
    return Calendar{id, title, color};
}

bool EventStore::removeCalendar(const QString& calendarId, Error* error)
{
    const QString path = calendarPath(calendarId);
    const QFileInfo info(path);
    // A link is refused so that the folder it points at is never emptied.
    if (!VdirFiles::isSafeComponent(calendarId) || info.isSymLink()) {
        setError(error, storeError(Unsafe, QStringLiteral("Refusing to remove the calendar %1").arg(calendarId)));
        return false;
    }
    if (!info.isDir()) {
        setError(error, storeError(NotFound, QStringLiteral("No calendar %1").arg(calendarId)));
        return false;
    }
    // Cached entries and queued changes for this calendar are forgotten before deletion, so a
    // later commit cannot recreate files in it.
    m_indexes.remove(calendarId);
    m_writes.removeIf([&](const PendingWrite& w) { return w.calendarId == calendarId; });
    m_removals.removeIf([&](const PendingRemoval& r) { return r.calendarId == calendarId; });
    QDir folder(path);
    bool removed = true;
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link is removed itself, never what it points at.
        if (entry.isDir() && !entry.isSymLink()) {
            removed = false;
            continue;
        }
        // The removal comes first in the expression, so every entry is still tried after one
        // fails.
        removed = QFile::remove(entry.filePath()) && removed;
    }
    if (!removed || !QDir(m_root).rmdir(calendarId)) {
        setError(error, storeError(WriteFailed, QStringLiteral("Could not remove everything in %1").arg(path)));
        return false;
    }
    return true;
}

// Returns the cached index, building it from file names on first use. A folder that is missing or
// badly named yields an empty index that is still cached. An entry's id is its file name without
// the last extension, so "ABC.ics" gives "ABC". byId maps each id to its position in entries.
EventStore::CalendarIndex& EventStore::index(const QString& calendarId)
{
    auto found = m_indexes.find(calendarId);
    if (found != m_indexes.end())
        return *found;
    CalendarIndex& index = m_indexes[calendarId];
    const QString folder = calendarPath(calendarId);
    if (!VdirFiles::isSafeComponent(calendarId) || !QFileInfo(folder).isDir())
        return index;
    // Names only: a file is read when its event is first asked for, and never for a removal by id.
    const QStringList names = VdirFiles::fileNames(folder, QLatin1StringView(".ics"));
    index.entries.reserve(names.size());
    index.byId.reserve(names.size());
    for (const QString& name : names) {
        const QString id = name.left(name.lastIndexOf(QLatin1Char('.')));
        if (!VdirFiles::isSafeComponent(id))
            continue;
        index.byId.insert(id, index.entries.size());
        IndexEntry entry;
        entry.id = id;
        entry.path = folder + QLatin1Char('/') + name;
        index.entries.append(std::move(entry));
    }
    return index;
}

// Reads every file still only listed, so that UIDs are known; `complete` keeps later calls from
// reading again.
EventStore::CalendarIndex& EventStore::readIndex(const QString& calendarId)
{
    CalendarIndex& calendar = index(calendarId);
    if (calendar.complete)
        return calendar;
    for (IndexEntry& entry : calendar.entries)
        if (entry.state == EntryState::Listed)
            load(calendarId, entry);
    indexUids(calendar);
    return calendar;
}

// Only read entries with a UID are mapped. For a duplicate UID the first entry in the list wins.
void EventStore::indexUids(CalendarIndex& calendar)
{
    calendar.byUid.clear();
    for (qsizetype i = 0; i < calendar.entries.size(); ++i) {
        const IndexEntry& entry = calendar.entries.at(i);
        if (entry.state == EntryState::Read && !entry.uid.isEmpty() && !calendar.byUid.contains(entry.uid))
            calendar.byUid.insert(entry.uid, i);
    }
    calendar.complete = true;
}

// Looks up the file name first and falls back to the UID only after reading the whole calendar. A
// name whose file is unreadable also falls through to the UID lookup. The pointer refers into the
// cached index, which commit and removeCalendar drop.
EventStore::IndexEntry* EventStore::entryFor(const QString& calendarId, const QString& id)
{
    if (!VdirFiles::isSafeComponent(id))
        return nullptr;
    CalendarIndex& calendar = index(calendarId);
    if (auto found = calendar.byId.constFind(id);
        found != calendar.byId.constEnd() && calendar.entries.at(*found).state != EntryState::Unreadable)
        return &calendar.entries[*found];
    // Another name: the UIDs are known once every file was read.
    readIndex(calendarId);
    if (auto found = calendar.byUid.constFind(id); found != calendar.byUid.constEnd())
        return &calendar.entries[*found];
    return nullptr;
}

std::optional<CalendarEvent> EventStore::load(const QString& calendarId, IndexEntry& entry)
{
    VdirFiles::Fingerprint seen;
    bool tooLarge = false;
    // The fingerprint describes exactly the bytes parsed here.
    const std::optional<QByteArray> bytes = VdirFiles::readFile(entry.path, kMaximumFileSize, &seen, &tooLarge);
    std::optional<CalendarEvent> event = bytes ? parse(*bytes) : std::nullopt;
    if (!event) {
        entry.state = EntryState::Unreadable;
        // A file that went away or cannot be opened is passed over quietly.
        if ((!bytes && !tooLarge) || m_reported.contains(entry.path))
            return std::nullopt;
        const QString name = QFileInfo(entry.path).fileName();
        if (tooLarge)
            qCWarning(lcPlatform) << "Skipping an event file larger than 4 MiB:" << name;
        else
            qCWarning(lcPlatform) << "Skipping an event file that cannot be read:" << name;
        m_reported.insert(entry.path);
        return std::nullopt;
    }
    event->calendarId = calendarId;
    event->id = entry.id;
    // On success the entry's index fields are refreshed from the event, so time filtering and UID
    // lookup follow the file as last read.
    entry.state = EntryState::Read;
    entry.uid = event->uid;
    entry.start = event->start;
    entry.end = event->end;
    entry.own = isOwn(*event);
    entry.site = event->site;
    entry.appointmentId = event->appointmentId;
    // What the caller saw is what a later write or removal checks the file against.
    entry.fingerprint = seen;
    return event;
}

// Always reads the file again, so the result and the entry's fingerprint reflect the disk now
// rather than an earlier read.
std::optional<CalendarEvent> EventStore::event(const QString& calendarId, const QString& id)
{
    IndexEntry* entry = entryFor(calendarId, id);
    if (!entry)
        return std::nullopt;
    return load(calendarId, *entry);
}

QList<CalendarEvent> EventStore::eventsBetween(const QStringList& calendarIds, const QDateTime& start, const QDateTime& end,
                                               Reading reading)
{
    // For the window 10:00 to 11:00, an event from 9:00 to 10:00 is out because it ends as the
    // window starts. One starting at 11:00 is out. A zero-length one at 10:00 is in: an end at or
    // before its start counts the start alone.
    const auto overlaps = [&](const QDateTime& from, const QDateTime& to) {
        return from < end && (to > start || (to <= from && from >= start));
    };
    QList<CalendarEvent> result;
    for (const QString& calendarId : calendarIds) {
        CalendarIndex& calendar = index(calendarId);
        for (IndexEntry& entry : calendar.entries) {
            // A file not read yet is read once, for its index fields and its event together.
            if (entry.state == EntryState::Unreadable
                || (entry.state == EntryState::Read && !overlaps(entry.start, entry.end)))
                continue;
            std::optional<CalendarEvent> event = load(calendarId, entry);
            if (!event || !overlaps(event->start, event->end))
                continue;
            // The component is dropped; saveEvent then rereads the file for the properties the
            // store does not map.
            if (reading == Reading::FieldsOnly) {
                event->component.reset();
                event->fieldsOnly = true;
            }
            result.append(std::move(*event));
        }
        // Every listed file was read in the loop above, so the UIDs can be indexed without reading
        // again.
        if (!calendar.complete)
            indexUids(calendar);
    }
    return result;
}

CalendarEvent EventStore::newEvent(const QString& calendarId) const
{
    CalendarEvent event;
    event.calendarId = calendarId;
    // An upper-case UUID, used as both file name and UID. That pairing is one of the ways isOwn
    // recognizes the store's own events. Nothing is written until saveEvent and commit.
    event.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    event.uid = event.id;
    return event;
}

void EventStore::saveEvent(const CalendarEvent& source)
{
    if (!VdirFiles::isSafeComponent(source.id) || !VdirFiles::isSafeComponent(source.calendarId)) {
        qCWarning(lcPlatform) << "Not saving an event with an unsafe name:" << source.id;
        return;
    }
    CalendarEvent event = source;
    if (event.uid.isEmpty())
        event.uid = event.id;
    const QString path = calendarPath(event.calendarId) + QLatin1Char('/') + event.id + QStringLiteral(".ics");
    // An earlier queued write of this file is cancelled first, so the latest save wins even when
    // it renders no change and queues nothing.
    dropPendingWrite(path);
    IndexEntry* entry = nullptr;
    CalendarIndex& calendar = index(event.calendarId);
    if (auto found = calendar.byId.constFind(event.id); found != calendar.byId.constEnd()) {
        entry = &calendar.entries[*found];
        // An entry known only by name is read so that its state and fingerprint are known.
        if (entry->state == EntryState::Listed)
            load(event.calendarId, *entry);
        if (entry->state != EntryState::Read)
            entry = nullptr;  // a file that does not read as an event is never overwritten
    }
    if (!entry) {
        event.component.reset();  // a copy of an event from elsewhere is written as a new file
    } else if (!event.component && event.fieldsOnly) {
        // What the store does not map comes from the file, and only from the file as it was read.
        VdirFiles::Fingerprint seen;
        // The save is refused, and reported at commit as ChangedOnDisk, when the file is gone or
        // its bytes no longer match the fingerprint of the read.
        const std::optional<QByteArray> bytes = VdirFiles::readFile(entry->path, kMaximumFileSize, &seen);
        const std::optional<CalendarEvent> current = bytes && seen == entry->fingerprint ? parse(*bytes) : std::nullopt;
        if (!current) {
            m_changedSinceRead.append(QFileInfo(path).fileName());
            return;
        }
        event.component = current->component;
    }
    bool changed = true;
    // render compares against the component the event was read with; an unchanged result queues
    // nothing.
    const QByteArray bytes = render(event, Clock::instance().now(), &changed);
    if (!changed)
        return;
    // Only an existing file gets a fingerprint. Without one, commit insists that nothing stands at
    // the path.
    PendingWrite write{event.calendarId, event.id, path, bytes, std::nullopt};
    if (entry)
        write.fingerprint = entry->fingerprint;
    // m_writeAt holds each path's position in m_writes, so a second save replaces the queued write
    // in place and keeps its order.
    if (auto found = m_writeAt.constFind(path); found != m_writeAt.constEnd()) {
        m_writes[*found] = write;
    } else {
        m_writeAt.insert(path, m_writes.size());
        m_writes.append(write);
    }
}

void EventStore::dropPendingWrite(const QString& path)
{
    // Marked rather than removed, so the positions stored in m_writeAt stay valid.
    if (auto found = m_writeAt.constFind(path); found != m_writeAt.constEnd())
        m_writes[*found].dropped = true;
}

void EventStore::removeEvent(const CalendarEvent& event)
{
    // Matches by file id only, never by UID. An event not in the index queues nothing.
    if (!VdirFiles::isSafeComponent(event.id))
        return;
    CalendarIndex& calendar = index(event.calendarId);
    if (auto found = calendar.byId.constFind(event.id); found != calendar.byId.constEnd())
        remove(event.calendarId, calendar.entries[*found]);
}

bool EventStore::removeEvent(const QString& calendarId, const QString& id)
{
    // False when no file has that name or UID.
    IndexEntry* entry = entryFor(calendarId, id);
    if (!entry)
        return false;
    remove(calendarId, *entry);
    return true;
}

void EventStore::remove(const QString& calendarId, IndexEntry& entry)
{
    // A file that does not read as an event is never removed.
    if (entry.state == EntryState::Unreadable)
        return;
    // When the file is already gone, nothing is queued.
    if (entry.state == EntryState::Listed) {
        // Not read yet: commit removes the file only while it stays as it is now.
        VdirFiles::Fingerprint seen;
        if (!VdirFiles::readFile(entry.path, kMaximumFileSize, &seen))
            return;
        entry.fingerprint = seen;
    }
    // A queued write of the same file is cancelled, so the removal is the last word.
    dropPendingWrite(entry.path);
    m_removals.append({calendarId, entry.path, entry.fingerprint});
}

bool EventStore::commit(Error* error)
{
    VdirFiles::Problems problems{QString::fromLatin1(kErrorDomain)};
    QSet<QString> touched;
    // All queues are emptied before any work: each change is tried once, and a refused one is not
    // kept for the next commit.
    const QList<PendingWrite> writes = std::exchange(m_writes, {});
    m_writeAt.clear();
    const QList<PendingRemoval> removals = std::exchange(m_removals, {});
    const auto refuseChanged = [&problems](const QString& name) {
        problems.add(ChangedOnDisk, QStringLiteral("%1 changed on disk since it was read; not overwritten").arg(name));
    };
    // Refusals found by saveEvent are reported here, together with the rest.
    for (const QString& name : std::exchange(m_changedSinceRead, {}))
        refuseChanged(name);
    for (const PendingWrite& write : writes) {
        if (write.dropped)
            continue;
        if (write.fingerprint) {
            VdirFiles::Fingerprint seen;
            // The file is read again and its fingerprint compared with the one taken when the
            // event was read.
            const std::optional<QByteArray> current = VdirFiles::readFile(write.path, write.fingerprint->size, &seen);
            if (!current || seen != *write.fingerprint) {
                refuseChanged(QFileInfo(write.path).fileName());
                continue;
            }
            // Identical bytes on disk need no write and do not mark the calendar as touched.
            if (*current == write.bytes)
                continue;
        } else if (isTaken(write.path)) {
            problems.add(ChangedOnDisk, QStringLiteral("%1 appeared on disk; not overwritten").arg(QFileInfo(write.path).fileName()));
            continue;
        }
        Error writeError;
        if (!VdirFiles::writeFile(write.path, write.bytes, &writeError, QString::fromLatin1(kErrorDomain))) {
            problems.add(WriteFailed, writeError.message);
            continue;
        }
        ++m_filesWritten;
        touched.insert(write.calendarId);
    }
    for (const PendingRemoval& removal : removals) {
        // A removal goes ahead only while the file is as it was when read or listed.
        if (!VdirFiles::isUnchanged(removal.path, removal.fingerprint)) {
            problems.add(ChangedOnDisk, QStringLiteral("%1 changed on disk since it was read; not removed")
                                    .arg(QFileInfo(removal.path).fileName()));
            continue;
        }
        if (!QFile::remove(removal.path)) {
            problems.add(WriteFailed, QStringLiteral("Cannot remove %1").arg(removal.path));
            continue;
        }
        touched.insert(removal.calendarId);
    }
    // One sync for the whole commit: every file above was replaced by rename, so a crash before
    // this point leaves each of them old or new.
    for (const QString& calendarId : touched) {
        // The index of each touched calendar is dropped, so the next access lists the folder
        // again.
        m_indexes.remove(calendarId);
        VdirFiles::makeDurable(calendarPath(calendarId));
    }
    // Every problem is collected, and one report covers them all; the return value says whether
    // anything failed.
    return problems.report(error);
}

QList<EventStore::OwnEvent> EventStore::ownEvents(const QString& calendarId)
{
    QList<OwnEvent> result;
    // The whole calendar is read, so files only listed so far are judged too.
    for (const IndexEntry& entry : readIndex(calendarId).entries)
        if (entry.state == EntryState::Read && entry.own)
            result.append({entry.id, entry.uid, entry.site, entry.appointmentId});
    return result;
}

bool EventStore::removeOwnEvents(const QString& calendarId, Error* error)
{
    // Queued changes in this calendar are cancelled, and every own event is queued for removal.
    // Committing at once also applies the changes queued for other calendars.
    for (PendingWrite& write : m_writes)
        if (write.calendarId == calendarId)
            write.dropped = true;
    m_removals.removeIf([&](const PendingRemoval& removal) { return removal.calendarId == calendarId; });
    for (const IndexEntry& entry : readIndex(calendarId).entries)
        if (entry.state == EntryState::Read && entry.own)
            m_removals.append({calendarId, entry.path, entry.fingerprint});
    return commit(error);
}

// Also forgets which unreadable files were reported, so they warn again on their next read.
void EventStore::reset()
{
    m_writes.clear();
    m_writeAt.clear();
    m_removals.clear();
    m_changedSinceRead.clear();
    m_indexes.clear();
    m_reported.clear();
}

std::optional<CalendarEvent> EventStore::parse(const QByteArray& bytes)
{
    // Bytes over the size limit are rejected before parsing.
    if (bytes.size() > kMaximumFileSize)
        return std::nullopt;
    icalcomponent* root = icalparser_parse_string(bytes.constData());
    if (!root)
        return std::nullopt;
    // Wrapped at once so that every early return frees the parsed tree; the event later keeps the
    // whole calendar, not just the VEVENT.
    std::shared_ptr<icalcomponent> calendar(root, icalcomponent_free);
    if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT)
        return std::nullopt;
    icalcomponent* vevent = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    // Only the first VEVENT is read, and it must have a DTSTART.
    if (!vevent || !icalcomponent_get_first_property(vevent, ICAL_DTSTART_PROPERTY))
        return std::nullopt;

    CalendarEvent event;
    const icaltimetype start = icalcomponent_get_dtstart(vevent);
    event.start = instant(start);
    if (!event.start.isValid())
        return std::nullopt;
    event.allDay = start.is_date;
    // Either DTEND or DURATION gives an end. With neither, the null time gives an invalid end.
    const bool hasEnd = icalcomponent_get_first_property(vevent, ICAL_DTEND_PROPERTY)
        || icalcomponent_get_first_property(vevent, ICAL_DURATION_PROPERTY);
    const icaltimetype endTime = hasEnd ? icalcomponent_get_dtend(vevent) : icaltime_null_time();
    const QDateTime end = instant(endTime);
    if (event.allDay) {
        const QDate startDate(start.year, start.month, start.day);
        // A date end is taken as it is. A timed end gives the day of the instant just before it,
        // plus one, so a noon end on D+1 gives D+2. A missing end, or one not after the start,
        // gives one day.
        QDate endDate = !end.isValid() ? QDate()
            : endTime.is_date ? QDate(endTime.year, endTime.month, endTime.day)
                              : end.addMSecs(-1).toLocalTime().date().addDays(1);
        if (!endDate.isValid() || endDate <= startDate)
            endDate = startDate.addDays(1);
        event.end = localMidnight(endDate);
        if (!event.end.isValid())
            return std::nullopt;
    } else {
        // A timed event without an end reads as zero length.
        event.end = end.isValid() ? end : event.start;
    }
    event.uid = text(icalcomponent_get_uid(vevent));
    event.summary = text(icalcomponent_get_summary(vevent));
    event.location = text(icalcomponent_get_location(vevent));
    event.notes = text(icalcomponent_get_description(vevent));
    if (icalproperty* url = icalcomponent_get_first_property(vevent, ICAL_URL_PROPERTY))
        event.url = text(icalproperty_get_url(url)).remove(QLatin1Char('\n'));  // a URI holds no line break
    event.site = markValue(vevent, kSiteProperty);
    event.appointmentId = markValue(vevent, kAppointmentProperty);
    event.component = calendar;
    return event;
}

QByteArray EventStore::render(const CalendarEvent& event, const QDateTime& now, bool* changed)
{
    // The cached component is cloned, never edited, so a failed or unchanged render leaves the
    // event as it was read. A missing VEVENT is added.
    const bool isNew = !event.component;
    icalcomponent* calendar = isNew ? icalcomponent_new(ICAL_VCALENDAR_COMPONENT)
                                    : icalcomponent_new_clone(event.component.get());
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> owner(calendar, icalcomponent_free);
    icalcomponent* vevent = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    if (!vevent) {
        vevent = icalcomponent_new(ICAL_VEVENT_COMPONENT);
        icalcomponent_add_component(calendar, vevent);
    }
    applyFields(vevent, event);
    // Compared before stamping: an unchanged event keeps its bytes, SEQUENCE and timestamps. A new
    // event always counts as changed.
    if (!isNew) {
        const QByteArray candidate = serialize(calendar);
        if (candidate == serialize(event.component.get())) {
            if (changed)
                *changed = false;
            return candidate;
        }
    }
    if (changed)
        *changed = true;
    stamp(calendar, vevent, now, isNew);
    return serialize(calendar);
}
