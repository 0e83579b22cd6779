#pragma once

// Set-up shared by the tests of URL commands, deep links and tenant statuses on the communication
// center: the center's test fixture plus a presenter whose questions the test answers, a recording
// browser opener and the identity login service on the CRM server.

#include "CommunicationTestSupport.h"
#include "LogCapture.h"
#include "LoginServiceTestSupport.h"
#include "OrvaneLoginServiceHandler.h"
#include "RecordingTaskPresenter.h"
#include "SerialQueue.h"
#include "TAAlarmTask.h"
#include "TaskTestSupport.h"
#include "Workspace.h"

#include <QThreadPool>

#include <functional>

// Keeps the questions open until the test answers them.
class QuestionPresenter : public AlertPresenter {
public:
    struct Question {
        QString text;
        QStringList buttons;
        std::function<void(int)> answer;
        int defaultButton = -1;
        int escapeButton = -1;
    };

    void showAlert(const QString& text) override { alerts << text; }
    void showAlert(const QString& text, const QString&) override { alerts << text; }
    void dismissAlert(const QString&) override {}
    // A question's last button is its default and its Escape button.
    void ask(const QString& text, const QStringList& buttons, std::function<void(int)> answer) override
    {
        const int last = int(buttons.size()) - 1;
        questions.append({ text, buttons, std::move(answer), last, last });
    }
    // Answers the oldest open question (main thread, like the window side).
    void answer(int button)
    {
        ASSERT_FALSE(questions.isEmpty());
        auto reply = questions.takeFirst().answer;
        reply(button);
    }

    QStringList alerts;
    QList<Question> questions;
};

class UrlCommandCenterTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        ASSERT_TRUE(m_taskFolder.isValid());
        tasks = &TestTaskManager::install(m_taskFolder.path());
        TaskPresenter::setInstance(taskPresenter);
        AlertPresenter::setInstance(presenter);
        // Document tasks open their files from the task queue.
        Workspace::setOpener([this](const QUrl& url) {
            QMutexLocker lock(&m_openedMutex);
            m_opened.append(url);
            return true;
        });
        loginService = std::make_unique<Fixtures::OrvaneLoginServiceHandler>(server.http(),
                                                                              LoginServiceTestSupport::serviceNamespace());
        Fixtures::OrvaneLoginServiceHandler::Requirements notFederated;
        notFederated.success = "true";
        notFederated.isFederatedLoginRequired = "false";
        loginService->answerRequirements(notFederated);
    }
    void TearDown() override
    {
        // Background requirement checks must not outlive this test's store.
        QThreadPool::globalInstance()->waitForDone();
        settleTasks();
        TestTaskManager::install(QString());
        TaskPresenter::setInstance(nullptr);
        Workspace::setOpener({});
        CommunicationTest::TearDown();
    }

    void settleTasks()
    {
        tasks->taskQueue().sync([] {});
        drainMainQueue();
    }
    // The server's alarms: one due in ten minutes, so that an "Alarm" command registers a task.
    void serveAlarm()
    {
        server.withModel([this](Fixtures::CrmModel& model) {
            model.alarms = { { { "AppointmentId", qint64(31) }, { "AlarmTime", clock.now().addSecs(600) },
                               { "TaskName", "Meeting" } } };
        });
    }
    // The calls in which the task manager fetched the alarms of an "Alarm" command.
    int alarmFetches() const { return int(operationsCalled().count("GetAlarms")); }

    // A command for the CRM server's site, as the web client sends it (without the scheme prefix).
    QString command(const QString& query) const { return server.serviceUrl() + QLatin1Char('?') + query; }

    TestTaskManager* tasks = nullptr;
    std::shared_ptr<RecordingTaskPresenter> taskPresenter = std::make_shared<RecordingTaskPresenter>();
    std::shared_ptr<QuestionPresenter> presenter = std::make_shared<QuestionPresenter>();
    std::unique_ptr<Fixtures::OrvaneLoginServiceHandler> loginService;
    // What was opened with the desktop's programs (browser, document applications).
    QList<QUrl> opened() const
    {
        QMutexLocker lock(&m_openedMutex);
        return m_opened;
    }
    QString taskFolder() const { return m_taskFolder.path(); }

private:
    QTemporaryDir m_taskFolder;
    mutable QMutex m_openedMutex;
    QList<QUrl> m_opened;
};
