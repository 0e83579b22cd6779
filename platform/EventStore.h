#pragma once

#include "AppPaths.h"
#include "Error.h"
#include "VdirFiles.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct icalcomponent_impl;

// An event of the calendar store. What the store does not map (alarms, attendees, X- properties)
// stays in `component` and survives a rewrite.
struct CalendarEvent {
    QString calendarId;
    QString id;  // base name of its file
    QString uid;
    QString summary;
    QDateTime start;  // UTC
    QDateTime end;    // UTC
    bool allDay = false;
    QString location;
    QString url;
    QString notes;
    // The site whose copy this event is (X-VELMORA-SITE); empty for an event of someone else.
    QString site;
    // The CRM appointment this event copies (X-VELMORA-APPOINTMENT-ID); empty for an event of someone
    // else and for a copy written before the mark existed.
    QString appointmentId;
    // The whole VCALENDAR as read; null for an event not stored yet, and for one read with its fields
    // only.
    std::shared_ptr<icalcomponent_impl> component;
    // Read from its file with its fields only (EventStore::Reading::FieldsOnly): saving it reads the
    // file again for what the store does not map.
    bool fieldsOnly = false;

    // Whether the event was read from a file (with or without its component).
    bool isStored() const { return component || fieldsOnly; }

    // The mapped fields, without identity and component.
    bool sameFields(const CalendarEvent& other) const;
    // Whether these fields, written, would read back as the fields of `stored` (an event as read):
    // texts are compared the way a file gives them back. A stored event without an appointment mark
    // reads back as any: a copy is not rewritten only to gain the mark.
    bool readsBackAs(const CalendarEvent& stored) const;
};

// A calendar store kept as a vdir folder: one folder per calendar with the files "displayname" and
// "color", and one "<id>.ics" per event holding one VCALENDAR with one VEVENT. Reads and writes
// through libical, whose zone cache is shared and not thread-safe: every event store of the process is
// used from one thread (the store adapter's work queue).
//
// Changes are collected by saveEvent/removeEvent and written by commit(). A file that changed on
// disk since it was read is never overwritten or deleted.
class EventStore {
public:
    static constexpr const char* kErrorDomain = "EventStoreError";
    enum Code { AccessDenied = 1, WriteFailed = 2, NotFound = 3, ChangedOnDisk = 4, Unsafe = 5 };
    static constexpr qint64 kMaximumFileSize = 4 * 1024 * 1024;
    static constexpr const char* kProductId = "-//Velmora//Velmora Web Extensions//EN";

    struct Calendar {
        QString id;  // folder name
        QString title;
        QString color;
        bool operator==(const Calendar&) const = default;
    };

    explicit EventStore(QString root = AppPaths::calendarsPath());
    ~EventStore();

    const QString& rootPath() const { return m_root; }
    QString calendarPath(const QString& calendarId) const;

    // Known at once: authorized when the root exists or can be made and is writable.
    VdirFiles::StoreAuthorization authorizationStatus() const;

    // Calendars in folder-name order (folders and links to folders directly in the root).
    QList<Calendar> calendars() const;
    // A new calendar whose folder is named from the title, made unique.
    std::optional<Calendar> createCalendar(const QString& title, const QString& color, Error* error = nullptr);
    // Deletes the calendar's own entries and its folder. Refuses links and anything that is not a
    // folder directly in the root.
    bool removeCalendar(const QString& calendarId, Error* error = nullptr);
    // Removes the events of the calendar that this program wrote (isOwn) and commits; every other
    // file stays. Pending changes of the calendar are dropped first.
    bool removeOwnEvents(const QString& calendarId, Error* error = nullptr);
    // Whether this program wrote the event: our PRODID, and either the site mark or, for a file
    // written before the mark existed, the identifier form we always used (the file name is the UID, a
    // UUID in upper case).
    static bool isOwn(const CalendarEvent& event);
    // What the index knows of an event this program wrote.
    struct OwnEvent {
        QString id;
        QString uid;
        QString site;
        QString appointmentId;
    };
    // The events of the calendar that this program wrote (isOwn), in file-name order. Every file of
    // the calendar is read once for it (files an earlier read took in are not read again).
    QList<OwnEvent> ownEvents(const QString& calendarId);

    // "<id>.ics" of the calendar, else the event with that UID. An unsafe id is not found.
    std::optional<CalendarEvent> event(const QString& calendarId, const QString& id);
    // How much of an event a read keeps. FieldsOnly drops the parsed file as soon as its fields are
    // taken: a large window then does not hold every event's whole calendar at once.
    enum class Reading { Whole, FieldsOnly };
    // Events of the calendars that overlap [start, end).
    QList<CalendarEvent> eventsBetween(const QStringList& calendarIds, const QDateTime& start, const QDateTime& end,
                                       Reading reading = Reading::Whole);
    // A new event (id = UID = a new UUID); nothing is written before commit().
    CalendarEvent newEvent(const QString& calendarId) const;
    // Marks the event for writing. An event whose content would not change is not written. An event
    // read with its fields only is written from its file read again, and only while that file is still
    // as it was read (else commit reports it changed on disk).
    void saveEvent(const CalendarEvent& event);
    // Marks the event's file ("<id>.ics") for removal.
    void removeEvent(const CalendarEvent& event);
    // Marks the event with that id ("<id>.ics", else the event with that UID) for removal, without
    // reading the event itself. False when there is none.
    bool removeEvent(const QString& calendarId, const QString& id);
    // Writes the pending files atomically, then deletes the pending removals, then makes the folders'
    // new state durable with one sync. Every file that could not be written or deleted (changed on
    // disk, I/O error) is reported; the others are done.
    bool commit(Error* error = nullptr);
    // Drops pending changes and the index.
    void reset();
    // Number of files written by commits since the store was made (for tests).
    int filesWritten() const { return m_filesWritten; }

    // The event of an .ics file's bytes. Nothing for bytes that do not parse, lack a VEVENT or DTSTART,
    // or exceed 4 MiB.
    static std::optional<CalendarEvent> parse(const QByteArray& bytes);
    // The bytes of the event; a changed or new event gets `now` as DTSTAMP and LAST-MODIFIED (and
    // CREATED when new) and a raised SEQUENCE. `changed` tells whether the content differs from the
    // component the event was read from.
    static QByteArray render(const CalendarEvent& event, const QDateTime& now, bool* changed = nullptr);

private:
    // An index entry starts as a file name; its fields are filled when the file is first read.
    enum class EntryState { Listed, Read, Unreadable };
    struct IndexEntry {
        QString id;
        QString path;
        EntryState state = EntryState::Listed;
        QString uid;
        QDateTime start;
        QDateTime end;
        VdirFiles::Fingerprint fingerprint;  // of the last read (or, for a removal, the last look)
        bool own = false;
        QString site;
        QString appointmentId;
    };
    struct CalendarIndex {
        QList<IndexEntry> entries;
        QHash<QString, qsizetype> byId;
        QHash<QString, qsizetype> byUid;  // the first entry with that UID; filled once every file was read
        bool complete = false;            // every file was read
    };
    struct PendingWrite {
        QString calendarId;
        QString id;
        QString path;
        QByteArray bytes;
        std::optional<VdirFiles::Fingerprint> fingerprint;  // none for a new file
        bool dropped = false;  // replaced by "nothing to write" or by a removal
    };
    struct PendingRemoval {
        QString calendarId;
        QString path;
        VdirFiles::Fingerprint fingerprint;
    };

    // The calendar's entries as listed (names only).
    CalendarIndex& index(const QString& calendarId);
    // The calendar's entries with every file read.
    CalendarIndex& readIndex(const QString& calendarId);
    void indexUids(CalendarIndex& calendar);
    // Reads the entry's file: its fields and fingerprint go to the entry, the event to the caller.
    std::optional<CalendarEvent> load(const QString& calendarId, IndexEntry& entry);
    IndexEntry* entryFor(const QString& calendarId, const QString& id);
    void remove(const QString& calendarId, IndexEntry& entry);
    void dropPendingWrite(const QString& path);

    QString m_root;
    QHash<QString, CalendarIndex> m_indexes;
    QSet<QString> m_reported;  // unreadable files already logged since the last reset()
    QList<PendingWrite> m_writes;
    QHash<QString, qsizetype> m_writeAt;  // path -> its pending write
    QList<PendingRemoval> m_removals;
    QStringList m_changedSinceRead;  // file names refused by saveEvent, reported by the next commit
    int m_filesWritten = 0;
};
