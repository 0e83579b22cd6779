#pragma once

#include "ManualClock.h"
#include "NotificationCenter.h"
#include "RecordingTaskPresenter.h"
#include "SerialQueue.h"
#include "TAAlarmTask.h"
#include "TATaskManager.h"
#include "TestConfigurationStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// A task manager of its own for each test, over the test's folder.
class TestTaskManager : public TATaskManager {
public:
    using TATaskManager::timedCheckAlarmsForSite;

    // Fires the alarm poll timer the manager holds for `sitename`, as its interval running out does;
    // false when it holds none.
    bool firePollTimer(const QString& sitename)
    {
        QTimer* timer = checkAlarmTimer(sitename);
        return timer && QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    }

    static TestTaskManager& install(const QString& supportPath)
    {
        std::unique_ptr<TestTaskManager> manager(new TestTaskManager);
        manager->setApplicationSupportPath(supportPath);
        TestTaskManager& result = *manager;
        setInstance(std::move(manager));
        return result;
    }
};

// The registered alarm tasks, in registry order.
inline QList<std::shared_ptr<TAAlarmTask>> registeredAlarmTasks(const TATaskManager& manager)
{
    QList<std::shared_ptr<TAAlarmTask>> result;
    for (const TATaskPtr& task : manager.tasks())
        if (auto alarmTask = std::dynamic_pointer_cast<TAAlarmTask>(task))
            result.append(alarmTask);
    return result;
}

// A plain task that counts what the manager asks of it.
class CountingTask : public TATask {
public:
    using TATask::TATask;

    void start() override { ++starts; }
    void cancel() override
    {
        ++cancels;
        NotificationCenter::defaultCenter().post("TATaskCancelledNotification", toVariant());
    }
    void end() override { ++ends; }
    QString filename() const override { return name; }

    std::atomic<int> starts { 0 };
    std::atomic<int> cancels { 0 };
    std::atomic<int> ends { 0 };
    QString name;
};

// A fresh application-support folder, configuration store, task manager and recording presenter,
// and a manual clock.
class TaskEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_clockScope = std::make_unique<ManualClock::Scope>(m_clock);
        ASSERT_TRUE(m_dir.isValid());
        m_support = m_dir.path() + "/support";
        ASSERT_TRUE(QDir().mkpath(m_support));
        m_store = &TestConfigurationStore::install(m_dir.path() + "/configuration");
        m_manager = &TestTaskManager::install(m_support);
        m_presenter = std::make_shared<RecordingTaskPresenter>();
        TaskPresenter::setInstance(m_presenter);
    }

    void TearDown() override
    {
        // Let work queued for the main thread by this test run before the manager goes.
        QCoreApplication::processEvents();
        TestTaskManager::install(QString());
        TaskPresenter::setInstance(nullptr);
        m_clockScope.reset();
    }

    // Waits until the task queue and then the main thread have done what is queued so far.
    void settle()
    {
        m_manager->taskQueue().sync([] {});
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    ManualClock m_clock;
    std::unique_ptr<ManualClock::Scope> m_clockScope;

    QTemporaryDir m_dir;
    QString m_support;
    TestConfigurationStore* m_store = nullptr;
    TestTaskManager* m_manager = nullptr;
    std::shared_ptr<RecordingTaskPresenter> m_presenter;
};
