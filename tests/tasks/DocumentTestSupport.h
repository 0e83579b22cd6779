#pragma once

// Shared set-up of the document task's tests: the loopback CRM server with a site and a document, the
// real communication center, a task manager over a temporary folder, a recording presenter, and an
// opener that starts nothing itself but lets the test start the fake editor on the opened copy.

#include "CommunicationTestSupport.h"
#include "Log.h"
#include "PropertyList.h"
#include "RecordingTaskPresenter.h"
#include "TADocumentTask.h"
#include "TaskTestSupport.h"
#include "Workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

// The fake editor of tests/support, holding one document open.
class FakeEditor {
public:
    explicit FakeEditor(const QString& path, int delayMs = 0)
    {
        m_process.setProgram(QStringLiteral(VELMORA_FAKE_EDITOR));
        m_process.setArguments({ path, QString::number(delayMs) });
        m_process.start();
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~FakeEditor()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits until the editor holds the file.
    bool waitOpen(int timeoutMs = 15000) { return nextLine(timeoutMs) == "open"; }
    // Sends one command ("inplace TEXT", "rename TEXT", "recreate TEXT", "close"); its answer.
    QByteArray command(const QByteArray& line)
    {
        m_process.write(line + '\n');
        const QByteArray answer = nextLine(15000);
        if (line == "close")
            m_process.waitForFinished();
        return answer;
    }

private:
    QByteArray nextLine(int timeoutMs)
    {
        if (!TestSupport::waitUntil([this] { return m_process.canReadLine(); }, timeoutMs))
            return {};
        return m_process.readLine().trimmed();
    }
    QProcess m_process;
};

class DocumentTest : public CommunicationTest {
protected:
    static constexpr qint64 kDocumentId = 42;

    void SetUp() override
    {
        CommunicationTest::SetUp();
        ASSERT_TRUE(m_support.isValid());
        manager = &TestTaskManager::install(m_support.path());
        TaskPresenter::setInstance(presenter);
        TADocumentTask::setObserverIntervalMs(300);
        Log::setVerbose(true);
        Workspace::setOpener([this](const QUrl& url) {
            QMutexLocker lock(&m_openedMutex);
            m_opened.append(url.toLocalFile());
            return true;
        });
        addSite();
        putDocument(kDocumentId, QStringLiteral("Offer.docx"), "version 1", QStringLiteral("CheckedOutOwn"));
    }

    void TearDown() override
    {
        for (const TATaskPtr& task : manager->tasks())
            task->end();
        manager->taskQueue().sync([] {});
        QThreadPool::globalInstance()->waitForDone();
        drainMainQueue();
        TestTaskManager::install(QString());
        TaskPresenter::setInstance(nullptr);
        Workspace::setOpener({});
        TADocumentTask::setObserverIntervalMs(0);
        Log::setVerbose(false);
        CommunicationTest::TearDown();
    }

    void putDocument(qint64 id, const QString& name, const QByteArray& content,
                     const QString& status = QStringLiteral("CheckedOutOwn"))
    {
        server.withModel([&](Fixtures::CrmModel& model) {
            model.documents[id].fileName = name;
            model.documents[id].content = content;
            model.documents[id].checkoutStatus = status;
        });
    }
    void setSiteSetting(const QString& key, const QVariant& value)
    {
        QVariantMap site = store->siteWithName(siteName());
        site.insert(key, value);
        store->updateSite(site);
    }
    QByteArray serverContent(qint64 id = kDocumentId) const { return server.model().documents.value(id).content; }
    int uploads(qint64 id = kDocumentId) const { return server.model().documents.value(id).uploadsCompleted; }
    int callCount(const QString& operation) const { return int(operationsCalled().count(operation)); }

    // The web client's command for a document, as the communication center hands it over.
    std::shared_ptr<TADocumentTask> command(const QString& documentId = QStringLiteral("42"),
                                            const QVariantMap& extra = {})
    {
        QUrl url(server.serviceUrl());
        url.setQuery(QStringLiteral("Module=VlDwa&DocumentId=%1&Ticket=%2")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(documentId)), ticket));
        QVariantMap attributes { { "Module", "VlDwa" }, { "DocumentId", documentId }, { "Ticket", ticket } };
        attributes.insert(extra);
        const TATaskPtr task = TATaskManager::taskForURL(url, attributes);
        EXPECT_TRUE(task);
        manager->registerTask(task);
        return std::dynamic_pointer_cast<TADocumentTask>(task);
    }

    // The paths handed to the opener so far.
    QStringList opened() const
    {
        QMutexLocker lock(&m_openedMutex);
        return m_opened;
    }
    // Waits for the next open request and starts the fake editor on it.
    std::unique_ptr<FakeEditor> editorForNextOpen(int delayMs = 0)
    {
        const qsizetype seen = m_editorsStarted;
        if (!TestSupport::waitUntil([&] { return opened().size() > seen; }, 15000))
            return nullptr;
        ++m_editorsStarted;
        return std::make_unique<FakeEditor>(opened().at(seen), delayMs);
    }
    // A started task that is editing its copy in the fake editor.
    std::unique_ptr<FakeEditor> openInEditor(const std::shared_ptr<TADocumentTask>& task)
    {
        auto editor = editorForNextOpen();
        EXPECT_TRUE(editor && editor->waitOpen());
        EXPECT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing; }, 15000));
        // Only a document seen open can be seen closed.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return task->hasSeenWindowOpen(); }, 15000));
        return editor;
    }

    QVariantMap record(const TATaskPtr& task) const
    {
        return PropertyList::read(task->taskPath() + "/task.plist", nullptr).value_or(QVariant()).toMap();
    }
    bool registered(const TATaskPtr& task) const { return manager->isRegistered(task); }
    bool waitGone(const TATaskPtr& task, int timeoutMs = 20000)
    {
        return TestSupport::waitUntil([&] { return !registered(task) && !QFileInfo::exists(task->taskPath()); },
                                      timeoutMs);
    }
    static int mode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    QTemporaryDir m_support;
    TestTaskManager* manager = nullptr;
    std::shared_ptr<RecordingTaskPresenter> presenter = std::make_shared<RecordingTaskPresenter>();

private:
    mutable QMutex m_openedMutex;
    QStringList m_opened;
    qsizetype m_editorsStarted = 0;
};
