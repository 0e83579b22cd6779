#pragma once

#include "CommunicationTestSupport.h"
#include "TaskTestSupport.h"

// A task manager of its own over the communication center's test set-up (loopback CRM server, site
// store, recording alerts), with a recording task presenter.
class TaskServerTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        ASSERT_TRUE(m_support.isValid());
        manager = &TestTaskManager::install(m_support.path());
        TaskPresenter::setInstance(presenter);
    }
    void TearDown() override
    {
        settle();
        TestTaskManager::install(QString());
        TaskPresenter::setInstance(nullptr);
        CommunicationTest::TearDown();
    }

    // Waits until the task queue and then the main thread have done what is queued so far.
    void settle()
    {
        manager->taskQueue().sync([] {});
        drainMainQueue();
    }

    QTemporaryDir m_support;
    TestTaskManager* manager = nullptr;
    std::shared_ptr<RecordingTaskPresenter> presenter = std::make_shared<RecordingTaskPresenter>();
};
