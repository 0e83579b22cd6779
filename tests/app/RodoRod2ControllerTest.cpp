#include "RodoRod2Controller.h"

#include "MainQueue.h"
#include "NotificationCenter.h"
#include "RecordingAlertPresenter.h"
#include "SerialQueue.h"
#include "TestConfigurationStore.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

// Reaches the controller's protected constructor and replaces the process exit.
class RodoRod2ControllerTestAccess : public RodoRod2Controller {
public:
    QList<int> exits;

protected:
    void exitProcess(int status) override { exits << status; }
};

namespace {

class RecordingWindows : public ControllerWindows {
public:
    bool activateStatusMenu(const QList<MenuRow>& menuRows) override
    {
        rows = menuRows;
        return iconPresent;
    }
    void setLoginSubmenu(const QList<LoginSubmenuEntry>& entries) override
    {
        submenus << entries;
        submenuOnMainThread = submenuOnMainThread && MainQueue::isCurrent();
    }
    void popUpStatusMenu() override { ++popUps; }
    void showAboutPanel() override { ++aboutShown; }
    void showTasksWindow() override { ++tasksShown; }

    bool iconPresent = true;
    QList<MenuRow> rows;
    QList<QList<LoginSubmenuEntry>> submenus;
    bool submenuOnMainThread = true;
    int popUps = 0;
    int aboutShown = 0;
    int tasksShown = 0;
};

QVariantMap site(const QString& name, const QString& company = {})
{
    QVariantMap record{{QStringLiteral("Sitename"), name}, {QStringLiteral("ServiceURL"), name + QStringLiteral("/Services/RodoRod2.svc")}};
    if (!company.isEmpty())
        record.insert(QStringLiteral("CompanyName"), company);
    return record;
}

class RodoRod2ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = &TestConfigurationStore::install(m_dir.filePath(QStringLiteral("support")),
                                                   m_dir.filePath(QStringLiteral("Downloads")));
        AlertPresenter::setInstance(m_alerts);
        m_controller.setWindows(m_windows);
    }
    void TearDown() override { AlertPresenter::setInstance(nullptr); }

    QStringList rowKeys() const
    {
        QStringList keys;
        for (const MenuRow& row : m_windows->rows)
            keys << (row.kind == MenuRow::Kind::Separator ? QStringLiteral("-") : row.key);
        return keys;
    }
    void choose(const QString& key, const MenuSender& sender = {})
    {
        for (const MenuRow& row : m_windows->rows) {
            if (row.key == key)
                row.action(sender);
        }
    }

    QTemporaryDir m_dir;
    TestConfigurationStore* m_store = nullptr;
    std::shared_ptr<RecordingAlertPresenter> m_alerts = std::make_shared<RecordingAlertPresenter>();
    std::shared_ptr<RecordingWindows> m_windows = std::make_shared<RecordingWindows>();
    RodoRod2ControllerTestAccess m_controller;
};

TEST_F(RodoRod2ControllerTest, StartWithoutSitesWarnsAndBuildsTheMenuOnce)
{
    m_controller.start();
    m_controller.start();
    m_controller.activateStatusMenu();
    EXPECT_EQ(m_alerts->texts(), QStringList{QStringLiteral("MISSING_CONFIG_ALERT_MESSAGE")});
    EXPECT_EQ(rowKeys(), (QStringList{QStringLiteral("APPMENU_LOGIN"), QStringLiteral("-"), QStringLiteral("APPMENU_TASKS"),
                                      QStringLiteral("-"), QStringLiteral("APPMENU_ABOUT"), QStringLiteral("-"),
                                      QStringLiteral("APPMENU_QUIT")}));
    EXPECT_TRUE(m_windows->rows.front().isLoginEntry);
    ASSERT_NE(m_controller.alarmQueue(), nullptr);
    EXPECT_EQ(m_controller.alarmQueue()->label(), QStringLiteral("com.velmora.rodorod2_alarms"));
    EXPECT_EQ(m_controller.calendarAndAddressbookQueue()->label(), QStringLiteral("com.velmora.rodorod2_cal_addr"));

    choose(QStringLiteral("APPMENU_ABOUT"));
    EXPECT_EQ(m_windows->aboutShown, 1);
    choose(QStringLiteral("APPMENU_TASKS"));
    EXPECT_EQ(m_windows->tasksShown, 1);
    choose(QStringLiteral("APPMENU_LOGIN"), MenuSender{QStringLiteral("Log In"), {}});
    EXPECT_EQ(m_alerts->texts().last(), QStringLiteral("NO_SITES_DEFINED_MESSAGE_TEXT"));
    choose(QStringLiteral("APPMENU_QUIT"));
    EXPECT_EQ(m_controller.exits, QList<int>{0});
}

TEST_F(RodoRod2ControllerTest, MissingOwlIconEndsWithStatusOne)
{
    m_windows->iconPresent = false;
    m_store->updateSite(site(QStringLiteral("https://a.example:443")));
    m_controller.start();
    EXPECT_EQ(m_controller.exits, QList<int>{1});
}

TEST_F(RodoRod2ControllerTest, SubmenuFollowsTheSiteListOnTheMainThread)
{
    m_store->updateSite(site(QStringLiteral("https://a.example:443")));
    m_controller.start();
    ASSERT_EQ(m_windows->submenus.size(), 1);
    EXPECT_TRUE(m_windows->submenus.last().isEmpty()); // one site: no submenu
    EXPECT_TRUE(m_alerts->texts().isEmpty());

    // A worker thread changes the site list.
    std::thread worker([this] {
        m_store->updateSite(site(QStringLiteral("https://b.example:443"), QStringLiteral("Beta Corp")));
        NotificationCenter::defaultCenter().post(QStringLiteral("SiteListChangedNotification"));
    });
    worker.join();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_windows->submenus.size() == 2; }));
    EXPECT_TRUE(m_windows->submenuOnMainThread);
    const QList<LoginSubmenuEntry> entries = m_windows->submenus.last();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].title, QStringLiteral("https://a.example:443"));
    EXPECT_EQ(entries[1].title, QStringLiteral("Beta Corp"));
    EXPECT_EQ(entries[1].site.value(QStringLiteral("Sitename")), QStringLiteral("https://b.example:443"));
}

} // namespace
