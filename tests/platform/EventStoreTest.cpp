/*
 * Tests the event store against a temporary folder of calendar files. Each test gets a fresh store
 * on a "calendars" root, one calendar made in SetUp, and a manual clock fixed at 2 March 2026
 * 09:00 UTC, so the stamps the store writes can be predicted. Events go in through saveEvent and
 * reach the disk only at commit. The tests then read the files directly, or through a second store
 * on the same root, so they check what is really on disk. Several tests edit or remove files
 * behind the store's back between a read and a commit, and expect ChangedOnDisk instead of an
 * overwrite. The last test compares VdirFiles::fileNames with the listing QDir gives.
 */
#include "EventStore.h"

#include "GoldenFile.h"
#include "ManualClock.h"
#include "TestSupport.h"
#include "VdirFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace {

// Hour and minute default to zero, so utc(2026, 3, 1) is midnight UTC at the start of 1 March.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

class EventStoreTest : public testing::Test {
protected:
    // The order matters here. The store needs root, and the calendar made last gives calendarId,
    // which eventPath and every test use. NewCalendarHasItsMetadataFilesWithoutNewline expects
    // that id to be "velmora".
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("calendars");
        store = std::make_unique<EventStore>(root);
        ASSERT_EQ(store->authorizationStatus(), VdirFiles::StoreAuthorization::Authorized);
        const std::optional<EventStore::Calendar> made = store->createCalendar("Velmora", "#FF0000");
        ASSERT_TRUE(made.has_value());
        calendarId = made->id;
    }

    // Builds the path the store keeps an event under, root/calendarId/id.ics, for example
    // ".../calendars/velmora/kept.ics". Tests use it to plant, edit or read files without going
    // through the store.
    QString eventPath(const QString& id) const { return QStringLiteral("%1/%2/%3.ics").arg(root, calendarId, id); }

    // Starts from newEvent so that the store assigns the id and UID. Only the summary and the two
    // times are set here.
    CalendarEvent makeEvent(const QString& summary, const QDateTime& start, const QDateTime& end)
    {
        CalendarEvent event = store->newEvent(calendarId);
        event.summary = summary;
        event.start = start;
        event.end = end;
        return event;
    }

    // `count` ten-minute events from March 3, every ten minutes, titled "<prefix> <n>".
    void saveEvents(int count, const QString& prefix)
    {
        // Each start is i × 600 seconds after 3 March 00:00 UTC, and each end is 300 seconds after
        // its start. For example, i = 2 runs from 00:20 to 00:25.
        for (int i = 0; i < count; ++i)
            store->saveEvent(makeEvent(QStringLiteral("%1 %2").arg(prefix).arg(i), utc(2026, 3, 3).addSecs(i * 600LL),
                                       utc(2026, 3, 3).addSecs(i * 600LL + 300)));
    }

    // Members are built in declaration order, so clock exists before clockScope is given it.
    // Members are destroyed in reverse order, so store goes before the temporary folder it works
    // in.
    ManualClock clock{utc(2026, 3, 2, 9)};
    ManualClock::Scope clockScope{clock};
    QTemporaryDir dir;
    QString root;
    QString calendarId;
    std::unique_ptr<EventStore> store;
};

TEST_F(EventStoreTest, NewCalendarHasItsMetadataFilesWithoutNewline)
{
    EXPECT_EQ(calendarId, "velmora");
    EXPECT_EQ(TestSupport::readFile(root + "/velmora/displayname"), "Velmora");
    EXPECT_EQ(TestSupport::readFile(root + "/velmora/color"), "#FF0000");
    // QFile permission bits 0x0070 are the group's and 0x0007 are others', so the calendar folder
    // must give neither group nor others any access.
    EXPECT_EQ(QFileInfo(root + "/velmora").permissions() & 0x0077, 0);
    const std::optional<EventStore::Calendar> second = store->createCalendar("Velmora", "#00FF00");
    ASSERT_TRUE(second.has_value());
    // A second calendar with the same display name takes the next free id, with a "-2" suffix.
    EXPECT_EQ(second->id, "velmora-2");
    EXPECT_EQ(store->calendars(), (QList<EventStore::Calendar>{{"velmora", "Velmora", "#FF0000"},
                                                              {"velmora-2", "Velmora", "#00FF00"}}));
}

// The name picks the golden file platform/golden/<name>.ics and, without its dashes, the name of
// the test instance.
struct GoldenEventCase {
    const char* name;
    QDateTime start;
    QDateTime end;
    bool allDay;
};

class EventGolden : public EventStoreTest, public testing::WithParamInterface<GoldenEventCase> {};

TEST_P(EventGolden, WrittenBytesMatchAndReadBack)
{
    // The expected bytes of the all-day case depend on the local zone. The test asserts TZ instead
    // of setting it, so it must be run with Europe/Berlin.
    ASSERT_EQ(qgetenv("TZ"), "Europe/Berlin");
    CalendarEvent event = makeEvent("Kick-off – Größenplanung, Phase 1; \"quoted\"", GetParam().start, GetParam().end);
    // A fixed id and UID keep the written bytes identical from run to run, so they can match the
    // golden file.
    event.id = event.uid = "4B3F0C1E-2A7D-4E55-9C61-0F1E2D3C4B5A";
    event.allDay = GetParam().allDay;
    event.location = "Raum 4.12, Hauptstraße 1";
    event.url = "velmora:appointment.main?appointment_id=42&db_id=7";
    // Forty U+20AC signs take three UTF-8 bytes each, 120 bytes in all. That makes the line fold,
    // and a fold could fall inside one of these sequences.
    event.notes = "Anna Schmidt - Accepted\nBernd Meier\n Source: https://crm.example.test/\n"
                  + QString(40, QChar(0x20AC));
    store->saveEvent(event);
    ASSERT_TRUE(store->commit());
    const QByteArray bytes = TestSupport::readFile(eventPath(event.id));
    GoldenFile::expectEqual(QStringLiteral("platform/golden/%1.ics").arg(GetParam().name), bytes);
    // Splitting on '\n' leaves each line's '\r' in place, so the 76-byte limit is 75 bytes of
    // content plus the CR.
    for (const QByteArray& line : bytes.split('\n')) {
        EXPECT_LE(line.size(), 76);
        QStringDecoder utf8(QStringDecoder::Utf8);
        utf8.decode(line);
        EXPECT_FALSE(utf8.hasError()) << "a line was cut inside a UTF-8 sequence: " << line.toStdString();
    }
    // CRLF followed by a space is a folded continuation line. Its presence shows that folding
    // happened at all.
    EXPECT_TRUE(bytes.contains("\r\n "));

    // Reading back must give the same fields as were saved. On failure, the start and end are
    // printed, because those are what the zone cases change.
    const std::optional<CalendarEvent> read = store->event(calendarId, event.id);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->sameFields(event)) << read->start.toString(Qt::ISODate).toStdString() << " "
                                          << read->end.toString(Qt::ISODate).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventGolden,
    testing::Values(GoldenEventCase{"timed", utc(2026, 3, 5, 13, 30), utc(2026, 3, 5, 15), false},
                    // Berlin switches to summer time on 29 March 2026: 28 March 00:00 is 23:00 UTC,
                    // 31 March 00:00 is 22:00 UTC.
                    GoldenEventCase{"allday-dst", utc(2026, 3, 27, 23), utc(2026, 3, 30, 22), true}),
    [](const testing::TestParamInfo<GoldenEventCase>& info) {
        // gtest allows only letters, digits and underscores in parameter names, so "allday-dst"
        // becomes "alldaydst".
        std::string name = info.param.name;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

TEST_F(EventStoreTest, AlarmsAndUnknownPropertiesSurviveARewrite)
{
    const QByteArray original =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\nUID:other-uid@example.test\r\nDTSTAMP:20260101T000000Z\r\nSEQUENCE:3\r\n"
        "DTSTART;TZID=Europe/Berlin:20260310T100000\r\nDTEND;TZID=Europe/Berlin:20260310T110000\r\n"
        "SUMMARY:Dentist\r\nX-OTHER-APP-FLAG:keep me\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    // The file name differs from the UID, as a sync tool may name files. The lookup below must
    // therefore find the event by its UID.
    ASSERT_TRUE(TestSupport::writeFile(eventPath("sync-tool-name"), original));

    // Found by file name and by UID; times in a named zone become UTC.
    std::optional<CalendarEvent> event = store->event(calendarId, "other-uid@example.test");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->id, "sync-tool-name");
    // Before the switch on 29 March, Berlin is UTC+1, so 10:00 local time on 10 March is 09:00
    // UTC.
    EXPECT_EQ(event->start, utc(2026, 3, 10, 9));
    EXPECT_EQ(event->end, utc(2026, 3, 10, 10));

    event->summary = "Dentist (moved)";
    event->start = event->start.addDays(1);
    event->end = event->end.addDays(1);
    store->saveEvent(*event);
    ASSERT_TRUE(store->commit());
    const QByteArray rewritten = TestSupport::readFile(eventPath("sync-tool-name"));
    EXPECT_TRUE(rewritten.contains("BEGIN:VALARM\r\n"));
    EXPECT_TRUE(rewritten.contains("TRIGGER:-PT15M\r\n"));
    EXPECT_TRUE(rewritten.contains("X-OTHER-APP-FLAG:keep me\r\n"));
    // Moved by one day, the start is written in UTC form with Z, not in the named zone.
    EXPECT_TRUE(rewritten.contains("DTSTART:20260311T090000Z\r\n"));
    // The rewrite raises SEQUENCE from 3 to 4 and stamps LAST-MODIFIED with the manual clock's
    // time.
    EXPECT_TRUE(rewritten.contains("SEQUENCE:4\r\n"));
    EXPECT_TRUE(rewritten.contains("LAST-MODIFIED:20260302T090000Z\r\n"));
    EXPECT_TRUE(rewritten.contains("PRODID:-//Velmora//Velmora Web Extensions//EN\r\n"));
}

TEST_F(EventStoreTest, AnUnchangedCommitWritesNoFile)
{
    // The events run from 3 March to 9999 × 600 seconds later, about 69.4 days on, which is 11
    // May. All of them fall inside the March–June window read below.
    constexpr int kEvents = 10000;
    saveEvents(kEvents, "Event");
    ASSERT_TRUE(store->commit());
    ASSERT_EQ(store->filesWritten(), kEvents);
    QHash<QString, QDateTime> modified;
    for (const QFileInfo& file : QDir(root + "/velmora").entryInfoList({"*.ics"}, QDir::Files))
        modified.insert(file.filePath(), file.lastModified());

    // A fresh store reads the folder an hour later by the manual clock, and saves every event
    // exactly as it was read.
    clock.advance(3600);
    EventStore fresh(root);
    const QList<CalendarEvent> events = fresh.eventsBetween({calendarId}, utc(2026, 3, 1), utc(2026, 6, 1));
    ASSERT_EQ(events.size(), kEvents);
    for (const CalendarEvent& event : events)
        fresh.saveEvent(event);
    ASSERT_TRUE(fresh.commit());
    EXPECT_EQ(fresh.filesWritten(), 0);
    for (const QFileInfo& file : QDir(root + "/velmora").entryInfoList({"*.ics"}, QDir::Files))
        EXPECT_EQ(file.lastModified(), modified.value(file.filePath()));
}

TEST_F(EventStoreTest, UnsafeIdsAreNotFound)
{
    // x.ics lies one level above the calendar folder, so an id of "../x" would reach it if ids
    // were taken as paths.
    ASSERT_TRUE(TestSupport::writeFile(root + "/x.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    // Ids with path separators, a leading dot, nothing at all or a space are refused. None of them
    // maps to a file.
    for (const char* id : {"../x", "a/b", ".hidden", "", "white space"})
        EXPECT_FALSE(store->event(calendarId, id).has_value()) << id;
    EXPECT_FALSE(store->removeCalendar("../calendars"));
}

TEST_F(EventStoreTest, BrokenFilesAreSkippedAndLeftAsTheyAre)
{
    // This event has no DTSTART. The test expects such a file to be skipped rather than reported.
    const QByteArray broken = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:no start\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const QByteArray garbage = "\x00\x01 not a calendar";
    ASSERT_TRUE(TestSupport::writeFile(eventPath("broken"), broken));
    ASSERT_TRUE(TestSupport::writeFile(eventPath("garbage"), garbage));
    store->saveEvent(makeEvent("Good", utc(2026, 3, 4, 8), utc(2026, 3, 4, 9)));
    // A commit of another event leaves the unreadable files byte for byte as they were.
    ASSERT_TRUE(store->commit());

    const QList<CalendarEvent> events = store->eventsBetween({calendarId}, utc(2026, 1, 1), utc(2027, 1, 1));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().summary, "Good");
    EXPECT_FALSE(store->event(calendarId, "broken").has_value());
    EXPECT_EQ(TestSupport::readFile(eventPath("broken")), broken);
    EXPECT_EQ(TestSupport::readFile(eventPath("garbage")), garbage);
}

TEST_F(EventStoreTest, AFileChangedOnDiskIsNeitherOverwrittenNorRemoved)
{
    CalendarEvent event = makeEvent("Mine", utc(2026, 3, 4, 8), utc(2026, 3, 4, 9));
    store->saveEvent(event);
    ASSERT_TRUE(store->commit());
    std::optional<CalendarEvent> read = store->event(calendarId, event.id);
    ASSERT_TRUE(read.has_value());

    QByteArray edited = TestSupport::readFile(eventPath(event.id));
    edited.replace("SUMMARY:Mine", "SUMMARY:Edited by the user");
    ASSERT_TRUE(TestSupport::writeFile(eventPath(event.id), edited));
    read->summary = "Overwrite";
    store->saveEvent(*read);
    Error error;
    // commit reports failure through its result and, when given an Error, through the error's
    // code.
    EXPECT_FALSE(store->commit(&error));
    EXPECT_EQ(error.code, EventStore::ChangedOnDisk);
    // Removing the event whose file changed is refused in the same way, and the user's edit stays
    // on disk.
    store->removeEvent(*read);
    EXPECT_FALSE(store->commit(&error));
    EXPECT_EQ(TestSupport::readFile(eventPath(event.id)), edited);
}

// A window read with the events' fields only: saving one reads its file again for what the store does
// not map, and a file edited or removed after the read stays the user's.
TEST_F(EventStoreTest, AnEventReadWithItsFieldsOnlyIsWrittenFromItsFileAsRead)
{
    // Builds one event file with the given UID and summary. It has the extras the store does not
    // map: SEQUENCE, an unknown X- property and an alarm.
    const auto file = [](const char* uid, const char* summary) {
        return QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VEVENT\r\nUID:") + uid
            + "\r\nDTSTAMP:20260101T000000Z\r\nSEQUENCE:3\r\nDTSTART:20260310T090000Z\r\nDTEND:20260310T100000Z\r\n"
              "SUMMARY:" + summary + "\r\nX-OTHER-APP-FLAG:keep me\r\n"
              "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
              "END:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    for (const char* id : {"kept", "unchanged", "edited", "removed"})
        ASSERT_TRUE(TestSupport::writeFile(eventPath(id), file(id, "Dentist")));

    QHash<QString, CalendarEvent> read;
    for (const CalendarEvent& event :
         store->eventsBetween({calendarId}, utc(2026, 3, 1), utc(2026, 4, 1), EventStore::Reading::FieldsOnly)) {
        EXPECT_FALSE(event.component) << event.id.toStdString();
        EXPECT_TRUE(event.fieldsOnly && event.isStored()) << event.id.toStdString();
        read.insert(event.id, event);
    }
    ASSERT_EQ(read.size(), 4);
    EXPECT_EQ(read["kept"].summary, "Dentist");

    // Edited after the read: same size, another text.
    const QByteArray edited = file("edited", "Dentizt");
    // "Dentizt" has as many bytes as "Dentist", so the file keeps its old size. The test expects
    // the change to be found all the same.
    ASSERT_TRUE(TestSupport::writeFile(eventPath("edited"), edited));
    ASSERT_TRUE(QFile::remove(eventPath("removed")));
    for (const char* id : {"kept", "edited", "removed"}) {
        read[id].summary = "Dentist (moved)";
        store->saveEvent(read[id]);
    }
    // Saved exactly as it was read, this event is expected to leave its file alone.
    store->saveEvent(read["unchanged"]);
    Error error;
    // The commit fails as a whole, yet it still writes "kept". filesWritten is 1, and the message
    // names both refused files.
    EXPECT_FALSE(store->commit(&error));
    EXPECT_EQ(error.code, EventStore::ChangedOnDisk);
    EXPECT_TRUE(error.message.contains("edited.ics")) << error.message.toStdString();
    EXPECT_TRUE(error.message.contains("removed.ics")) << error.message.toStdString();
    EXPECT_EQ(store->filesWritten(), 1);

    const QByteArray rewritten = TestSupport::readFile(eventPath("kept"));
    EXPECT_TRUE(rewritten.contains("SUMMARY:Dentist (moved)\r\n"));
    EXPECT_TRUE(rewritten.contains("TRIGGER:-PT15M\r\n"));
    EXPECT_TRUE(rewritten.contains("X-OTHER-APP-FLAG:keep me\r\n"));
    EXPECT_TRUE(rewritten.contains("SEQUENCE:4\r\n"));
    EXPECT_EQ(TestSupport::readFile(eventPath("unchanged")), file("unchanged", "Dentist"));
    EXPECT_EQ(TestSupport::readFile(eventPath("edited")), edited);
    // The removed file stays removed. A save of an event read before its file was deleted does not
    // bring the file back.
    EXPECT_FALSE(QFileInfo::exists(eventPath("removed")));
}

// Removal by id, as the bindings name events: the named file only, found by file name or by UID,
// and still not one that changed on disk before the commit.
TEST_F(EventStoreTest, RemovalByIdTakesOnlyTheNamedEvent)
{
    const CalendarEvent byName = makeEvent("by name", utc(2026, 3, 4, 8), utc(2026, 3, 4, 9));
    const CalendarEvent edited = makeEvent("edited", utc(2026, 3, 4, 10), utc(2026, 3, 4, 11));
    store->saveEvent(byName);
    store->saveEvent(edited);
    ASSERT_TRUE(store->commit());
    // The file comes from another program and is never saved through the store. A removal must
    // never reach it.
    const QByteArray other = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//khal//EN\r\nBEGIN:VEVENT\r\n"
                             "UID:theirs@example.test\r\nDTSTART:20260305T080000Z\r\nSUMMARY:Theirs\r\n"
                             "END:VEVENT\r\nEND:VCALENDAR\r\n";
    QByteArray byUid = other;
    byUid.replace("theirs@example.test", "bound-uid@example.test");
    ASSERT_TRUE(TestSupport::writeFile(eventPath("user-event"), other));
    ASSERT_TRUE(TestSupport::writeFile(eventPath("renamed"), byUid));

    // This store has read nothing yet. It must find each event by its id alone, either as a file
    // name or as a UID.
    EventStore fresh(root);
    EXPECT_TRUE(fresh.removeEvent(calendarId, byName.id));
    EXPECT_TRUE(fresh.removeEvent(calendarId, "bound-uid@example.test"));
    EXPECT_TRUE(fresh.removeEvent(calendarId, edited.id));
    // An id with no matching file gives false, and so does an id that looks like a path.
    EXPECT_FALSE(fresh.removeEvent(calendarId, "missing"));
    EXPECT_FALSE(fresh.removeEvent(calendarId, "../user-event"));
    // This edit comes after removeEvent but before the commit, so the commit must find it and
    // refuse.
    QByteArray changed = TestSupport::readFile(eventPath(edited.id));
    changed.replace("SUMMARY:edited", "SUMMARY:Edited by the user");
    ASSERT_TRUE(TestSupport::writeFile(eventPath(edited.id), changed));
    Error error;
    EXPECT_FALSE(fresh.commit(&error));
    EXPECT_EQ(error.code, EventStore::ChangedOnDisk);

    EXPECT_FALSE(QFileInfo::exists(eventPath(byName.id)));
    EXPECT_FALSE(QFileInfo::exists(eventPath("renamed")));
    EXPECT_EQ(TestSupport::readFile(eventPath(edited.id)), changed);
    EXPECT_EQ(TestSupport::readFile(eventPath("user-event")), other);
}

TEST_F(EventStoreTest, EventsBetweenFindsOverlapsOnly)
{
    // The window below is [1 February, 1 March). "before" ends ahead of it and is left out.
    // "across the start" overlaps its start and is found.
    store->saveEvent(makeEvent("before", utc(2026, 1, 1, 8), utc(2026, 1, 1, 9)));
    store->saveEvent(makeEvent("across the start", utc(2026, 1, 31, 23), utc(2026, 2, 1, 1)));
    store->saveEvent(makeEvent("inside", utc(2026, 2, 10, 8), utc(2026, 2, 10, 9)));
    // This event starts exactly at the window's end. Leaving it out shows that the end bound is
    // exclusive.
    store->saveEvent(makeEvent("at the end", utc(2026, 3, 1), utc(2026, 3, 1, 1)));
    ASSERT_TRUE(store->commit());
    QStringList found;
    for (const CalendarEvent& event : store->eventsBetween({calendarId}, utc(2026, 2, 1), utc(2026, 3, 1)))
        found << event.summary;
    found.sort();
    EXPECT_EQ(found, (QStringList{"across the start", "inside"}));
}

TEST_F(EventStoreTest, TheSiteMarkIsKeptAndAMarkedEventIsNotRewrittenUnchanged)
{
    CalendarEvent event = makeEvent("Meeting - Topic", utc(2026, 3, 3, 10), utc(2026, 3, 3, 11));
    // Notes of an appointment without participant lines: the file loses the leading blank.
    event.notes = " Source: crm.example.test\n";
    event.site = "crm.example.test";
    event.appointmentId = "7";
    event.url = "velmora:appointment.main?appointment_id=7";
    store->saveEvent(event);
    ASSERT_TRUE(store->commit());
    const QByteArray bytes = TestSupport::readFile(eventPath(event.id));
    EXPECT_TRUE(bytes.contains("X-VELMORA-SITE:crm.example.test\r\n"));
    EXPECT_TRUE(bytes.contains("X-VELMORA-APPOINTMENT-ID:7\r\n"));

    EventStore fresh(root);
    std::optional<CalendarEvent> read = fresh.event(calendarId, event.id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->site, "crm.example.test");
    EXPECT_EQ(read->appointmentId, "7");
    EXPECT_TRUE(EventStore::isOwn(*read));
    // A run leaves it alone when the appointment's fields read back as the file's; a changed field does not.
    EXPECT_TRUE(event.readsBackAs(*read));
    for (const auto& change : std::vector<std::function<void(CalendarEvent&)>>{
             [](CalendarEvent& e) { e.notes = " Source: other.example.test\n"; },
             [](CalendarEvent& e) { e.summary += " (moved)"; },
             [](CalendarEvent& e) { e.end = e.end.addSecs(60); },
             [](CalendarEvent& e) { e.site = "other.example.test"; },
             [](CalendarEvent& e) { e.appointmentId = "8"; }}) {
        CalendarEvent changed = event;
        change(changed);
        EXPECT_FALSE(changed.readsBackAs(*read));
    }
    // A copy written before the appointment mark existed is not rewritten only to gain it.
    CalendarEvent older = *read;
    // With the appointment id cleared, the older copy still matches. A missing mark alone does not
    // cause a rewrite.
    older.appointmentId.clear();
    EXPECT_TRUE(event.readsBackAs(older));
    // What a run does with an unchanged appointment: the read event with the same fields again.
    read->summary = event.summary;
    read->start = event.start;
    read->end = event.end;
    read->notes = event.notes;
    read->site = event.site;
    read->url = event.url;
    fresh.saveEvent(*read);
    ASSERT_TRUE(fresh.commit());
    EXPECT_EQ(fresh.filesWritten(), 0);

    // Another site's mark replaces it in place.
    read->site = "other.example.test";
    fresh.saveEvent(*read);
    ASSERT_TRUE(fresh.commit());
    EXPECT_EQ(EventStore(root).event(calendarId, event.id)->site, "other.example.test");
}

TEST_F(EventStoreTest, OwnEventsListsEveryCopyWithItsMarksAndNothingElse)
{
    // The event lies in September. ownEvents is expected to list it anyway, since that method
    // takes no time window.
    CalendarEvent marked = makeEvent("Marked", utc(2026, 9, 3, 10), utc(2026, 9, 3, 11));  // far outside any window
    marked.site = "crm.example.test";
    marked.appointmentId = "42";
    CalendarEvent older = makeEvent("Older copy", utc(2026, 3, 3, 10), utc(2026, 3, 3, 11));
    store->saveEvent(marked);
    store->saveEvent(older);
    ASSERT_TRUE(store->commit());
    // This file was not written by the store, although it carries the site mark. ownEvents must
    // leave it out.
    ASSERT_TRUE(TestSupport::writeFile(eventPath("user"), "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Someone//Else//EN\r\n"
                                                          "BEGIN:VEVENT\r\nUID:user\r\nDTSTART:20260303T100000Z\r\n"
                                                          "X-VELMORA-SITE:crm.example.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
    EventStore fresh(root);
    QStringList listed;
    for (const EventStore::OwnEvent& own : fresh.ownEvents(calendarId))
        listed << QStringList{own.id == marked.id ? "marked" : own.id == older.id ? "older" : own.id, own.site, own.appointmentId}.join('|');
    listed.sort();
    // The older copy has neither site nor appointment id, so both of its fields are empty:
    // "older||".
    EXPECT_EQ(listed.join(' ').toStdString(), "marked|crm.example.test|42 older||");
}

TEST_F(EventStoreTest, ACommitKilledBetweenTwoWritesLeavesEveryFileOldOrNew)
{
    constexpr int kEvents = 3000;
    saveEvents(kEvents, "Old");
    ASSERT_TRUE(store->commit());

    // A child process rewrites every event and is killed while it does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EventStore rewriting(root);
            for (CalendarEvent event : rewriting.eventsBetween({calendarId}, utc(2026, 1, 1), utc(2027, 1, 1))) {
                event.summary.replace("Old", "New");
                rewriting.saveEvent(event);
            }
            std::thread killer([] {
                // About 30 ms into the commit, the child kills itself with SIGKILL. That signal
                // cannot be caught, so commit gets no chance to clean up.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                std::raise(SIGKILL);
            });
            rewriting.commit();
            killer.join();
        },
        testing::KilledBySignal(SIGKILL), "");

    int rewritten = 0;
    const QFileInfoList files = QDir(root + "/velmora").entryInfoList({"*.ics"}, QDir::Files);
    // The folder must still hold exactly one .ics file for each event, with no extra or missing
    // names.
    ASSERT_EQ(files.size(), kEvents);
    for (const QFileInfo& file : files) {
        const std::optional<CalendarEvent> event = EventStore::parse(TestSupport::readFile(file.filePath()));
        ASSERT_TRUE(event.has_value()) << file.fileName().toStdString();
        EXPECT_TRUE(event->summary.startsWith("Old ") || event->summary.startsWith("New ")) << event->summary.toStdString();
        rewritten += event->summary.startsWith("New ");
    }
    // What a reader of the folder sees is complete; the killed run's unfinished file is hidden.
    RecordProperty("rewritten", rewritten);
}

TEST(VdirFilesTest, FileNamesListsTheRegularFilesQDirWouldList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    // Besides plain names, the list has a name that is not ASCII, a hidden file, other suffixes, a
    // file called just "ics", and an upper-case suffix.
    for (const char* name : {"b.ics", "A.ics", "c.ICS", "Z.ics", "\xc3\xa4.ics", ".hidden.ics", "note.txt", "x.icsx", "ics"})
        ASSERT_TRUE(TestSupport::writeFile(QDir(folder).filePath(QString::fromUtf8(name)), "x"));
    // A folder, a symlink and a FIFO are named like event files, but none of them is a regular
    // file, so none may be listed.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("folder.ics")));
    ASSERT_TRUE(QFile::link(QDir(folder).filePath(QStringLiteral("b.ics")), QDir(folder).filePath(QStringLiteral("link.ics"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(folder).filePath(QStringLiteral("pipe.ics"))).constData(), 0600), 0);

    const QStringList listed = VdirFiles::fileNames(folder, QLatin1StringView(".ics"));
    // QDir name filters ignore case by default, so c.ICS is listed. Sorting by name puts
    // upper-case letters before lower-case ones.
    EXPECT_EQ(listed, (QStringList{"A.ics", "Z.ics", "b.ics", "c.ICS", QString::fromUtf8("\xc3\xa4.ics")}));
    EXPECT_EQ(listed, QDir(folder).entryList({QStringLiteral("*.ics")}, QDir::Files | QDir::NoSymLinks, QDir::Name));
    // A folder that does not exist yields an empty list.
    EXPECT_TRUE(VdirFiles::fileNames(QDir(folder).filePath(QStringLiteral("missing")), QLatin1StringView(".ics")).isEmpty());
}

} // namespace
