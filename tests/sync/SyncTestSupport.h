#pragma once

// A synchronization manager against the loopback CRM: stores in temporary XDG folders, the real
// communication center, the injected clock, and helpers that run the queues dry instead of waiting.

#include "CommunicationTestSupport.h"

#include "ContactStore.h"
#include "EventStore.h"
#include "PropertyList.h"
#include "SerialQueue.h"
#include "TAAddressbookUtility.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"
#include "WallClockTimer.h"

#include <QDir>
#include <QTemporaryDir>

class SyncTest : public CommunicationTest {
protected:
    using Kind = TASynchronizationManager::Kind;

    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        QDir().mkpath(m_data.filePath("support"));
        TATaskManager::sharedTaskManager().setApplicationSupportPath(m_data.filePath("support"));
        CommunicationTest::SetUp();
        utility = std::make_unique<TAAddressbookUtility>();
        TAAddressbookUtility::setInstance(utility.get());
    }

    void TearDown() override
    {
        manager.reset();
        drainMainQueue();
        TAAddressbookUtility::setInstance(nullptr);
        utility.reset();
        CommunicationTest::TearDown();
        qputenv("XDG_DATA_HOME", m_savedDataHome);
    }

    // Makes the manager and lets its first check run.
    void start()
    {
        manager = std::make_unique<TASynchronizationManager>();
        settle();
    }

    // Runs the sync queue dry, then the main queue, until nothing is left.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            if (manager) {
                manager->importQueue().sync([] {});
                manager->calendarAndAddressbookQueue().sync([] {});
            }
            drainMainQueue();
        }
    }

    // Moves the clock and lets the due timers fire.
    void advance(qint64 seconds)
    {
        clock.advance(seconds);
        WallClockTimer::checkAll();
        settle();
    }

    QVariantMap syncSite(const QVariantMap& extra = {})
    {
        QVariantMap site{{"AutoLogin", true}, {"SyncCalendar", true}, {"SyncParticipants", true}};
        site.insert(extra);
        return addSite(site);
    }
    // The server's appointment range: a week back to two months ahead.
    void openSyncRange()
    {
        server.withModel([this](Fixtures::CrmModel& model) {
            model.syncRangeStart = clock.now().addDays(-7);
            model.syncRangeEnd = clock.now().addDays(60);
        });
    }
    QVariantMap stored() const { return store->siteWithName(siteName()); }
    // The appointments the server gives.
    void setAppointments(const QList<QVariantMap>& appointments)
    {
        server.withModel([&](Fixtures::CrmModel& model) { model.appointments = appointments; });
    }

    QString timersPath() const { return m_data.filePath("support/timers.plist"); }
    QVariantMap timersFile() const { return PropertyList::read(timersPath()).value_or(QVariant()).toMap(); }
    QString calendarFolder() const { return m_data.filePath("velmora-web-extensions/calendars/velmora"); }
    QString contactsFolder() const { return m_data.filePath("velmora-web-extensions/contacts/default"); }

    QList<CalendarEvent> events()
    {
        EventStore events;
        return events.eventsBetween({"velmora"}, QDateTime(QDate(2000, 1, 1), QTime(), Qt::UTC),
                                    QDateTime(QDate(2100, 1, 1), QTime(), Qt::UTC));
    }
    QList<Contact> contacts()
    {
        ContactStore store;
        return store.contacts();
    }
    QList<Contact> groupMembers()
    {
        ContactStore store;
        return store.groupMembers("Velmora");
    }
    QVariantList eventBindings() { return manager->syncedEventIDsForSite(stored()).value_or(QVariantList()); }
    QVariantList personBindings() { return manager->syncedABPersonsForSite(stored()); }

    std::unique_ptr<TAAddressbookUtility> utility;
    std::unique_ptr<TASynchronizationManager> manager;

private:
    QTemporaryDir m_data;
    QByteArray m_savedDataHome;
};
