/*
 * Runs TAAddressbookUtility against calendar and contact folders inside a temporary directory. The
 * fixture points XDG_DATA_HOME and the task manager's support path there, and sets a ManualClock
 * to 2026-01-31 12:00 UTC. Helpers write vCards and events that either carry the program's marks,
 * its PRODID and an X-VELMORA-SITE line, or lack them. They also write a timers.plist holding one
 * calendar binding and one person binding for a site. The tests check what opening, clearing and
 * exporting do to those files.
 */
#include "TAAddressbookUtility.h"

#include "ManualClock.h"
#include "PropertyList.h"
#include "SerialQueue.h"
#include "TATaskManager.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray card(const QByteArray& uid, const QByteArray& body)
{
    // Builds a 3.0 card with the given UID and body lines. Without the program's marks it stands
    // for a card the user wrote.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\n" + body + "END:VCARD\r\n";
}

// A card and an event as the program writes them: its PRODID and the site mark.
QByteArray ownCard(const QByteArray& uid, const QByteArray& body)
{
    return card(uid, "PRODID:-//Velmora//Velmora Web Extensions//EN\r\n" + body + "X-VELMORA-SITE:https://crm.test/\r\n");
}

QByteArray event(const QByteArray& uid, const QByteArray& prodid = "-//Velmora//Velmora Web Extensions//EN",
                 const QByteArray& extra = "X-VELMORA-SITE:https://crm.test/\r\n")
{
    // The defaults give an event the program's PRODID and site mark. Passing another PRODID and
    // extra lines makes a user's event.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:" + prodid + "\r\nBEGIN:VEVENT\r\nUID:" + uid
        + "\r\nDTSTART:20260302T100000Z\r\n" + extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

class AddressbookUtilityTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedDataHome = qgetenv("XDG_DATA_HOME");
        // Calendars resolve to dir/velmora-web-extensions/calendars and contacts to .../contacts,
        // which the paths below repeat.
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        TATaskManager::sharedTaskManager().setApplicationSupportPath(dir.filePath("support"));
        QDir().mkpath(dir.filePath("support"));
        timersPath = dir.filePath("support/timers.plist");
        calendars = dir.filePath("velmora-web-extensions/calendars");
        contacts = dir.filePath("velmora-web-extensions/contacts");
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", savedDataHome); }

    void writeTimers()
    {
        // "calsync_" plus the site holds event bindings (E1 to appointment 1). "adrsync_" plus the
        // site holds person bindings (person 7 to card "anna").
        const QVariantMap timers{
            {"calsync_https://crm.test/", QVariantMap{{"eventIDs", QVariantList{QVariantMap{{"EventUID", "E1"}, {"AppointmentId", 1}}}}}},
            {"adrsync_https://crm.test/", QVariantMap{{"abPersons", QVariantList{QVariantMap{{"PersonId", 7}, {"ABPersonID", "anna"}}}}}}};
        ASSERT_TRUE(PropertyList::write(timersPath, timers));
    }

    ManualClock clock{QDateTime(QDate(2026, 1, 31), QTime(12, 0), Qt::UTC)};
    // Members are built in declaration order, so clock exists before the scope that takes it.
    ManualClock::Scope clockScope{clock};
    QTemporaryDir dir;
    QByteArray savedDataHome;
    QString timersPath;
    QString calendars;
    QString contacts;
};

TEST_F(AddressbookUtilityTest, AnExistingVelmoraCalendarIsReusedAndTheTimersFileUntouched)
{
    // The folder already has a displayname, so it counts as an existing calendar.
    ASSERT_TRUE(TestSupport::writeFile(calendars + "/velmora/displayname", "Velmora"));
    ASSERT_TRUE(TestSupport::writeFile(calendars + "/velmora/keep.ics", "not even a calendar"));
    writeTimers();
    const QByteArray timers = TestSupport::readFile(timersPath);

    TAAddressbookUtility utility;
    EXPECT_TRUE(utility.accessGrantedOk());
    EXPECT_EQ(utility.velmoraEKCalendar(), "velmora");
    EXPECT_EQ(utility.velmoraCNGroup(), "Velmora");
    // Reusing the calendar rewrites nothing: the timers file stays byte for byte, the foreign
    // keep.ics stays, and no color file is added.
    EXPECT_EQ(TestSupport::readFile(timersPath), timers);
    EXPECT_TRUE(QFileInfo::exists(calendars + "/velmora/keep.ics"));
    EXPECT_FALSE(QFileInfo::exists(calendars + "/velmora/color"));
}

TEST_F(AddressbookUtilityTest, ANewCalendarGetsItsMetadataAndDropsOnlyTheCalendarBindings)
{
    writeTimers();
    TAAddressbookUtility utility;
    EXPECT_EQ(utility.velmoraEKCalendar(), "velmora");
    EXPECT_EQ(TestSupport::readFile(calendars + "/velmora/displayname"), "Velmora");
    // A newly made calendar gets both metadata files.
    EXPECT_EQ(TestSupport::readFile(calendars + "/velmora/color"), "#FF0000");

    const QVariantMap timers = PropertyList::read(timersPath).value_or(QVariant()).toMap();
    // Only the calendar bindings are emptied, because a new calendar cannot hold the old events.
    // The person binding survives.
    EXPECT_EQ(timers.value("calsync_https://crm.test/").toMap(), QVariantMap{});
    EXPECT_EQ(timers.value("adrsync_https://crm.test/").toMap().value("abPersons").toList().size(), 1);
}

TEST_F(AddressbookUtilityTest, ClearingTheCalendarLeavesNeighboursAndLinkTargets)
{
    ASSERT_TRUE(TestSupport::writeFile(calendars + "/personal/displayname", "Personal"));
    ASSERT_TRUE(TestSupport::writeFile(calendars + "/personal/a.ics", "neighbour"));
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath("outside/target.ics"), "target"));
    // A symlinked folder beside the calendar checks that clearing does not follow links out of the
    // tree.
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), calendars + "/linked"));
    writeTimers();
    TAAddressbookUtility utility;
    // The link is made after the utility has created the velmora folder, pointing outside the
    // temporary tree's calendars.
    ASSERT_TRUE(QFile::link(dir.filePath("outside/target.ics"), calendars + "/velmora/link.ics"));
    // old.ics carries the program's marks, while users.ics has another PRODID and no site mark.
    ASSERT_TRUE(TestSupport::writeFile(calendars + "/velmora/old.ics", event("old")));
    const QByteArray users = event("users", "-//khal//EN", "SUMMARY:Dentist\r\n");
    ASSERT_TRUE(TestSupport::writeFile(calendars + "/velmora/users.ics", users));
    bool recreated = false;
    // The handler must fire when clearing succeeds.
    utility.setCalendarRecreatedHandler([&] { recreated = true; });

    EXPECT_TRUE(utility.clearVelmoraCalendar());
    EXPECT_TRUE(recreated);
    EXPECT_FALSE(QFileInfo::exists(calendars + "/velmora/old.ics"));
    // Only what the program wrote goes: the user's event and a link stay as they are.
    EXPECT_EQ(TestSupport::readFile(calendars + "/velmora/users.ics"), users);
    EXPECT_TRUE(QFileInfo(calendars + "/velmora/link.ics").isSymLink());
    EXPECT_EQ(TestSupport::readFile(calendars + "/velmora/displayname"), "Velmora");
    EXPECT_EQ(TestSupport::readFile(dir.filePath("outside/target.ics")), "target");
    EXPECT_EQ(TestSupport::readFile(calendars + "/personal/a.ics"), "neighbour");
    EXPECT_TRUE(QFileInfo(calendars + "/linked").isSymLink());
    // Clearing the calendar must not drop the person bindings.
    const QVariantMap timers = PropertyList::read(timersPath).value_or(QVariant()).toMap();
    EXPECT_TRUE(timers.contains("adrsync_https://crm.test/"));
}

TEST_F(AddressbookUtilityTest, ClearingFromAnotherThreadRunsOnTheWorkQueue)
{
    TAAddressbookUtility utility;
    ASSERT_TRUE(TestSupport::writeFile(calendars + "/velmora/old.ics", event("old")));
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/default/member.vcf", ownCard("m", "FN:M\r\nCATEGORIES:Velmora\r\n")));
    SerialQueue queue("com.velmora.ruzeder_cal_addr");
    utility.setWorkQueue(&queue);
    EXPECT_TRUE(utility.clearVelmoraCalendar());
    EXPECT_TRUE(utility.clearVelmoraAddressbookGroup());
    // The empty sync returns only after the work queued before it has run, so the checks below see
    // the deletions.
    queue.sync([] {});
    EXPECT_FALSE(QFileInfo::exists(calendars + "/velmora/old.ics"));
    EXPECT_FALSE(QFileInfo::exists(contacts + "/default/member.vcf"));
}

TEST_F(AddressbookUtilityTest, DeniedAccessGivesNoAndCreatesNothing)
{
    QDir().mkpath(dir.filePath("velmora-web-extensions"));
    // A file where the calendars folder belongs makes the folder impossible to create, which the
    // utility treats as denied access.
    ASSERT_TRUE(TestSupport::writeFile(calendars, "a file where the folder belongs"));
    TAAddressbookUtility utility;
    EXPECT_FALSE(utility.accessGrantedOk());
    EXPECT_FALSE(utility.checkEKCalendar());
    EXPECT_FALSE(utility.clearVelmoraCalendar());
    EXPECT_TRUE(utility.velmoraEKEvents().isEmpty());
    // The file is neither replaced nor removed.
    EXPECT_TRUE(QFileInfo(calendars).isFile());
}

TEST_F(AddressbookUtilityTest, ClearingTheGroupDeletesOnlyItsMembersInTheDefaultBook)
{
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/default/member.vcf", ownCard("m", "FN:M\r\nCATEGORIES:Velmora\r\n")));
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/default/friend.vcf", card("f", "FN:F\r\nCATEGORIES:Friends\r\n")));
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/default/filed.vcf", card("u", "FN:U\r\nCATEGORIES:Velmora\r\n")));
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/mine/tagged.vcf", ownCard("t", "FN:T\r\nCATEGORIES:Velmora\r\n")));
    TAAddressbookUtility utility;
    // Clearing returns false because an own card tagged Velmora outside the default book remains.
    EXPECT_FALSE(utility.clearVelmoraAddressbookGroup());  // the member in "mine" stays and is reported
    EXPECT_FALSE(QFileInfo::exists(contacts + "/default/member.vcf"));
    EXPECT_TRUE(QFileInfo::exists(contacts + "/default/friend.vcf"));
    // filed.vcf is in the group but lacks the program's marks, so it is kept.
    EXPECT_TRUE(QFileInfo::exists(contacts + "/default/filed.vcf"));  // the user's own card in the group
    EXPECT_TRUE(QFileInfo::exists(contacts + "/mine/tagged.vcf"));
}

TEST_F(AddressbookUtilityTest, MonthsCountInTheGregorianCalendarFromTheClock)
{
    TAAddressbookUtility utility;
    // Months are clamped to the month's end: Jan 31 plus 1 gives Feb 28, minus 1 gives Dec 31, and
    // plus 3 gives Apr 30, each at 12:00.
    EXPECT_EQ(utility.dateMonthsFromNow(1), QDateTime(QDate(2026, 2, 28), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(utility.dateMonthsFromNow(-1), QDateTime(QDate(2025, 12, 31), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(utility.dateMonthsFromNow(3), QDateTime(QDate(2026, 4, 30), QTime(12, 0), Qt::UTC));
}

TEST_F(AddressbookUtilityTest, GroupMembersAreNeverExported)
{
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/default/member.vcf", card("m", "N:Member;Max;;;\r\nCATEGORIES:Velmora\r\n")));
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/mine/own.vcf", card("o", "N:Own;Olga;;;\r\nCATEGORIES:Friends\r\n")));
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/mine/team.vcf", card("g", "FN:Team\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n")));
    // Nothing of this card is exported: its row would be empty.
    ASSERT_TRUE(TestSupport::writeFile(contacts + "/mine/void.vcf", card("v", "FN:Only a display name\r\n")));
    TAAddressbookUtility utility;
    // The key is "member", as the file is named, not its UID "m".
    EXPECT_EQ(utility.personsExceptedFromImport().keys(), QStringList{"member"});
    std::optional<QList<QStringList>> rows = utility.addressesToExportForSite({});
    ASSERT_TRUE(rows.has_value());
    // Only Olga is exported. The group member is excepted, and neither the group card nor the card
    // with only a display name gives a row.
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->first().value(1), "Olga");

    // Out of the group, the person is exported too.
    ContactSaveRequest request;
    // Taking the card out of the group makes it count as an ordinary person again.
    request.removeMember(*utility.contactStore()->contact("member"), "Velmora");
    ASSERT_TRUE(utility.contactStore()->execute(request));
    rows = utility.addressesToExportForSite({});
    ASSERT_EQ(rows->size(), 2);
    EXPECT_EQ(rows->first().value(1), "Max");
}

} // namespace
