#pragma once

// Shared set-up of the document task's tests: the loopback CRM server with a site and a document, the
// real communication center, a task manager over a temporary folder, a recording presenter, and an
// opener that starts nothing itself but lets the test start the fake editor on the opened copy.

#include "CommunicationTestSupport.h"
#include "LaunchKeeper.h"
#include "Log.h"
#include "PropertyList.h"
#include "RecordingTaskPresenter.h"
#include "TADocumentTask.h"
#include "TaskTestSupport.h"
#include "FileUtility.h"
#include "Workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QUuid>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The fake editor of tests/support on one document, in one of its modes ("hold", "office",
// "gedit", "vim"; see FakeEditor.cpp). Started with plain pipes, so that any thread may start it and
// any other talk to it.
class FakeEditor {
public:
    // `delayMs`: the editor runs but waits before it opens the file; `startLateMs`: a shell waits
    // before it becomes the editor (the editor's process does not run yet).
    FakeEditor(const QString& program, const QString& path, int delayMs = 0, const QString& mode = QStringLiteral("hold"),
               const QString& instanceSocket = {}, int startLateMs = 0)
    {
        int input[2];
        int output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        QByteArray programBytes = QFile::encodeName(program);
        QList<QByteArray> arguments { programBytes, QFile::encodeName(path), QByteArray::number(delayMs),
                                      mode.toUtf8(), QFile::encodeName(instanceSocket) };
        if (startLateMs > 0) {
            arguments.prepend(QByteArray("sleep ") + QByteArray::number(startLateMs / 1000.0) + "; exec \"$0\" \"$@\"");
            arguments.prepend("-c");
            arguments.prepend("/bin/sh");
            programBytes = "/bin/sh";
        }
        std::vector<char*> argv;
        for (const QByteArray& argument : arguments)
            argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::execv(programBytes.constData(), argv.data());
            ::_exit(127);
        }
        EXPECT_GT(m_pid, 0);
        ::close(input[0]);
        ::close(output[1]);
        m_toEditor = input[1];
        m_fromEditor = output[0];
    }
    // An editor that another program started (a launcher of the desktop's opener), talked to through
    // the two descriptors given (owned from now on); `pid` (when known) is killed at the end.
    struct Attached {
        int toEditor;
        int fromEditor;
    };
    explicit FakeEditor(Attached ends)
        : m_toEditor(ends.toEditor)
        , m_fromEditor(ends.fromEditor)
    {
    }
    ~FakeEditor()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap();
        }
        ::close(m_toEditor);
        ::close(m_fromEditor);
    }

    // Waits until the editor has opened a file.
    bool waitOpen(int timeoutMs = 15000) { return nextLine(timeoutMs) == "open"; }
    // A second instance that handed its file to the running one and exited.
    bool waitHandedOver(int timeoutMs = 15000)
    {
        const bool handed = nextLine(timeoutMs) == "handed over";
        reap();
        return handed;
    }
    qint64 pid() const { return m_pid; }
    // Sends one command ("inplace TEXT", "rename TEXT", "recreate TEXT", "close"); its answer.
    QByteArray command(const QByteArray& line)
    {
        const QByteArray sent = line + '\n';
        if (::write(m_toEditor, sent.constData(), size_t(sent.size())) != sent.size())
            return {};
        const QByteArray answer = nextLine(15000);
        if (line == "close")
            reap();
        return answer;
    }

private:
    void reap()
    {
        if (m_pid > 0 && ::waitpid(pid_t(m_pid), nullptr, 0) == m_pid)
            m_pid = 0;
    }
    QByteArray nextLine(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_buffer.contains('\n')) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0)
                return {};
            pollfd watched { m_fromEditor, POLLIN, 0 };
            if (::poll(&watched, 1, int(left)) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = ::read(m_fromEditor, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            m_buffer.append(chunk, got);
        }
        const qsizetype end = m_buffer.indexOf('\n');
        const QByteArray line = m_buffer.left(end).trimmed();
        m_buffer.remove(0, end + 1);
        return line;
    }

    qint64 m_pid = 0;
    int m_toEditor = -1;
    int m_fromEditor = -1;
    QByteArray m_buffer;
};

#ifdef VELMORA_DOCUMENT_CHILD
// The document side in a child process, which a test may kill.
class DocumentChild {
public:
    DocumentChild(const QStringList& arguments)
    {
        m_process.setProgram(QStringLiteral(VELMORA_DOCUMENT_CHILD));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~DocumentChild() { kill(); }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill(); // SIGKILL
            m_process.waitForFinished();
        }
    }
    // Ends it as a desktop session or "pkill" does.
    void terminate()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate(); // SIGTERM
            if (!m_process.waitForFinished(20000))
                kill();
        }
    }
    // Waits for a line starting with `prefix`, of the lines after the first `from` it printed; the
    // rest of it.
    std::optional<QString> waitFor(const QString& prefix, int timeoutMs = 20000, qsizetype from = 0)
    {
        std::optional<QString> found;
        TestSupport::waitUntil([&] {
            readLines();
            for (const QString& line : m_lines.mid(from)) {
                if (line.startsWith(prefix)) {
                    found = line.mid(prefix.size()).trimmed();
                    return true;
                }
            }
            return false;
        }, timeoutMs);
        return found;
    }
    QStringList lines()
    {
        readLines();
        return m_lines;
    }
    // How many of the lines it printed so far start with `prefix`.
    int count(const QString& prefix)
    {
        readLines();
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(),
                                 [&](const QString& line) { return line.startsWith(prefix); }));
    }
    // Sends a command (see DocumentRoundTripChild.cpp).
    bool send(const QByteArray& line)
    {
        const QByteArray sent = line + '\n';
        return m_process.write(sent) == sent.size() && m_process.waitForBytesWritten(10000);
    }
    // How many times the task has looked at its editor; nothing when it is not registered.
    std::optional<int> probesDone(const QString& taskId)
    {
        const qsizetype from = lines().size();
        const QString prefix = QStringLiteral("PROBES ") + taskId + u' ';
        if (!send("probes " + taskId.toUtf8()))
            return std::nullopt;
        const std::optional<QString> answer = waitFor(prefix, 20000, from);
        bool number = false;
        const int probes = answer ? answer->toInt(&number) : 0;
        return number ? std::optional<int>(probes) : std::nullopt;
    }
    // Waits until the task has looked at its editor `count` more times; false when it is not
    // registered (any more), or when `stopEarly` holds first.
    bool waitForProbes(const QString& taskId, int count, int timeoutMs = 60000,
                       const std::function<bool()>& stopEarly = {})
    {
        const std::optional<int> start = probesDone(taskId);
        if (!start)
            return false;
        std::optional<int> now = start;
        // Asked every tenth of a second, not as fast as the answers come.
        QElapsedTimer asked;
        asked.start();
        TestSupport::waitUntil([&] {
            if (stopEarly && stopEarly())
                return true;
            if (asked.elapsed() < 100)
                return false;
            asked.restart();
            now = probesDone(taskId);
            return !now || *now >= *start + count;
        }, timeoutMs);
        return now && *now >= *start + count;
    }

private:
    void readLines()
    {
        while (m_process.canReadLine())
            m_lines.append(QString::fromLocal8Bit(m_process.readLine()).trimmed());
    }

    QProcess m_process;
    QStringList m_lines;
};

#endif

// Blocks an operation's n-th call until released, answering it normally afterwards; open once the
// test ends, however it ends.
struct Gate {
    std::shared_ptr<QSemaphore> entered = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();

    ~Gate() { open(); }

    void install(Fixtures::CrmServer& server, const QString& operation, int n)
    {
        auto standard = Fixtures::defaultCrmOperationHandlers().value(operation);
        auto count = std::make_shared<std::atomic<int>>(0);
        server.setOperationHandler(operation, [=, entered = entered, release = release](
                                                  const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
            if (++*count == n) {
                entered->release();
                release->acquire();
            }
            return standard(call, model);
        });
    }
    bool waitEntered() { return TestSupport::waitUntil([this] { return entered->available() > 0; }, 20000); }
    void open() { release->release(100); }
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
        // The launch keeper built beside the program.
        LaunchKeeper::setKeeperProgram(QStringLiteral(VELMORA_LAUNCH));
        Workspace::setOpener([this](const QUrl& url) {
            QMutexLocker lock(&m_openedMutex);
            m_opened.append(url.toLocalFile());
            return true;
        });
        installDefaultEditor();
        addSite();
        putDocument(kDocumentId, QStringLiteral("Offer.docx"), "version 1", QStringLiteral("CheckedOutOwn"));
    }

    // The desktop's default application of the documents is a copy of the fake editor of this test's
    // own, so that the editors of tests running beside this one are other programs.
    void installDefaultEditor()
    {
        ASSERT_TRUE(m_xdg.isValid());
        const QString root = m_xdg.path();
        m_xdgFolders.emplace(root);
        editorProgram = root + "/bin/velmora-fake-editor";
        ASSERT_TRUE(QDir().mkpath(root + "/bin"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_FAKE_EDITOR), editorProgram));
        ASSERT_TRUE(QFile::setPermissions(editorProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(TestSupport::writeFile(root + "/data/applications/velmora-fake-editor.desktop",
            "[Desktop Entry]\nType=Application\nName=Fake Editor\nExec=\"" + editorProgram.toUtf8() + "\" %f\n"));
        setDefaultApplication("velmora-fake-editor.desktop");
    }
    // Names the default application of every document type of these tests.
    void setDefaultApplication(const QByteArray& desktopId)
    {
        QByteArray list = "[Default Applications]\n";
        for (const char* type : { "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                  "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                                  "text/plain", "application/octet-stream", "application/zip", "application/xml",
                                  "application/x-plist" })
            list += QByteArray(type) + '=' + desktopId + ";\n";
        ASSERT_TRUE(TestSupport::writeFile(m_xdg.path() + "/config/mimeapps.list", list));
    }
    // The program starts the fake editor itself, in `mode`, as it would start the desktop's opener:
    // the editor is the process started for the copy. The editors started so far are launched().
    void launchEditorsAs(const QString& mode, int delayMs = 0, int startLateMs = 0)
    {
        const QString socket = m_xdg.path() + "/editor-instance";
        Workspace::setLauncher([this, mode, delayMs, socket, startLateMs](const QString& path) -> std::optional<qint64> {
            QMutexLocker lock(&m_openedMutex);
            m_opened.append(path);
            m_launched.push_back(std::make_unique<FakeEditor>(editorProgram, path, delayMs, mode, socket, startLateMs));
            return m_launched.back()->pid();
        });
    }
    // A command whose copy only the launch made for it shows: the default application is another
    // program, and the editor started for the copy reads it and lets go of it (as gedit does), or
    // behaves as `mode` says (FakeEditor.cpp). The task, and its editor once the task has seen it open
    // (none when it did not).
    std::pair<std::shared_ptr<TADocumentTask>, FakeEditor*> commandShownByItsLaunch(const QString& mode = "gedit")
    {
        EXPECT_TRUE(TestSupport::writeFile(m_xdg.path() + "/data/applications/velmora-elsewhere.desktop",
            "[Desktop Entry]\nType=Application\nName=Elsewhere\nExec=/bin/true %f\n"));
        setDefaultApplication("velmora-elsewhere.desktop");
        launchEditorsAs(mode);
        const auto task = command();
        FakeEditor* editor = launched(0);
        const bool seen = editor && editor->waitOpen()
            && TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing && task->hasSeenWindowOpen(); }, 15000);
        return { task, seen ? editor : nullptr };
    }
    FakeEditor* launched(qsizetype index)
    {
        if (!TestSupport::waitUntil([&] {
                QMutexLocker lock(&m_openedMutex);
                return qsizetype(m_launched.size()) > index;
            }, 15000))
            return nullptr;
        QMutexLocker lock(&m_openedMutex);
        return m_launched.at(std::size_t(index)).get();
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
        Workspace::setLauncher({});
        setDesktopWindowSource({});
        {
            QMutexLocker lock(&m_openedMutex);
            m_launched.clear();
        }
        m_xdgFolders.reset();
        TADocumentTask::setObserverIntervalMs(0);
        LaunchKeeper::setKeeperProgram(QString());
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
        return std::make_unique<FakeEditor>(editorProgram, opened().at(seen), delayMs);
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

    // Replaces the task's copy by a link to a file of private bytes outside the task folders; returns
    // that file's path (the caller removes it), empty on failure.
    QString replaceCopyWithLink(const TATaskPtr& task)
    {
        const QString secret = m_support.path() + "/../velmora-secret-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString copy = task->taskPath() + "/" + task->filename();
        if (!TestSupport::writeFile(secret, "private bytes") || !QFile::remove(copy) || !QFile::link(secret, copy))
            return {};
        return secret;
    }

    // A document open in the fake editor with an edit the server has not got: the site sends only on
    // close.
    struct EditedCopy {
        std::shared_ptr<TADocumentTask> task;
        std::unique_ptr<FakeEditor> editor;
    };
    EditedCopy editedWithoutSending()
    {
        setSiteSetting("UploadOnlyOnClose", true);
        EditedCopy copy { command(), nullptr };
        copy.editor = openInEditor(copy.task);
        EXPECT_TRUE(copy.editor && copy.editor->command("inplace version 2") == "ok");
        EXPECT_TRUE(TestSupport::waitUntil([&] { return copy.task->hasUnsentEdits(); }));
        return copy;
    }

    // Waits until the task has looked at its editor `count` more times: what the task decides is
    // decided by then, however slowly the machine runs.
    static bool waitForProbes(const TATaskPtr& task, int count, int timeoutMs = 60000)
    {
        const auto document = std::dynamic_pointer_cast<TADocumentTask>(task);
        if (!document)
            return false;
        const int target = document->probesDone() + count;
        return TestSupport::waitUntil([&] { return document->probesDone() >= target; }, timeoutMs);
    }

    // How the editor's quit ends the document: at once, where the program saw the document's own
    // editor end (a process that held the copy, showed its own window naming it, ran the default
    // application's own program where none ran before, or the instance it was handed to); or with the
    // notice, whose Done editing gives it back, where the program cannot tell that editor from one
    // that handed the copy on (one that reads it and lets go, started through a launcher script).
    enum class QuitEnds { ForCertain, WithTheNotice };

    // The editor still runs a while after it opened the copy: the task stays; its save is sent, and
    // quitting the editor checks the document in, as `ends` says.
    void keepsEditingThenSavesAndQuits(FakeEditor& editor, const std::shared_ptr<TADocumentTask>& task,
                                       QuitEnds ends = QuitEnds::ForCertain)
    {
        waitForProbes(task, 6);
        ASSERT_TRUE(registered(task));
        ASSERT_TRUE(QFileInfo::exists(task->filePath()));
        EXPECT_EQ(callCount("CheckinDocument"), 0);
        ASSERT_EQ(editor.command("rename version 2"), "ok") << "the editor can save into the task folder";
        ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == "version 2"; }, 15000));
        if (ends == QuitEnds::ForCertain) {
            ASSERT_TRUE(waitEditorKnown(task));
        }
        // A read of the editor's that a look caught (a busy machine slows it down) makes its quit a
        // certain end all the same.
        const bool notice = ends == QuitEnds::WithTheNotice && !task->editorProcessKnown();
        ASSERT_EQ(editor.command("close"), "ok");
        if (notice) {
            ASSERT_TRUE(waitAsked(task, 1, 60000)) << "no notice after the editor quit";
            EXPECT_EQ(presenter->calls("showCheckinQuestion").last().text, "AfterUncertainEnd");
            EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy went before the user's word";
            EXPECT_EQ(callCount("CheckinDocument"), 0) << "checked in before the user's word";
            answerCheckinQuestion(task, true);
        }
        ASSERT_TRUE(waitGone(task));
        EXPECT_EQ(callCount("CheckinDocument"), 1);
    }

    // Waits until a process known to be the editor's own was seen: its end is then a certain one (an
    // editor that quits within moments may have been a client handing the copy over).
    bool waitEditorKnown(const std::shared_ptr<TADocumentTask>& task, int timeoutMs = 60000)
    {
        return TestSupport::waitUntil([&] { return task->editorProcessKnown(); }, timeoutMs);
    }

    // The editor keeps the copy open (held at the probes before and after a save of `version`, as an
    // office suite holds what it shows), then lets go of it and runs on: the document was closed, or
    // not, the program cannot tell.
    void keepsThenLetsGo(FakeEditor& editor, const std::shared_ptr<TADocumentTask>& task,
                         const QByteArray& version = "version 2")
    {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return task->seesTheEditorHolding(); }, 15000));
        ASSERT_EQ(editor.command("inplace " + version), "ok");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent() == version; }, 15000)) << "the save was not sent";
        ASSERT_TRUE(TestSupport::waitUntil([&] { return task->editorKeepsTheCopy(); }, 15000))
            << "the hold across the save was not seen to last";
        ASSERT_EQ(editor.command("leave"), "ok");
    }

    // How many times the check-in question of the task has been asked.
    int asked(const TATaskPtr& task) const { return presenter->count("showCheckinQuestion", task->taskID()); }
    // Waits until the check-in question of the task has been asked `count` times.
    bool waitAsked(const TATaskPtr& task, int count = 1, int timeoutMs = 30000)
    {
        return TestSupport::waitUntil([&] { return asked(task) >= count; }, timeoutMs);
    }
    // Answers the check-in question as its window does for a task that waits for the answer.
    void answerCheckinQuestion(const std::shared_ptr<TADocumentTask>& task, bool yes)
    {
        manager->checkinQuestionAnswered(task->taskID(), yes);
    }

    // A restart: the running manager and its tasks are gone, a new one reads the task folders.
    void restart()
    {
        for (const TATaskPtr& task : manager->tasks())
            task->end();
        manager->taskQueue().sync([] {});
        QThreadPool::globalInstance()->waitForDone();
        drainMainQueue();
        server.clearCalls();
        manager = &TestTaskManager::install(m_support.path());
        manager->reinstateSerializedTasks();
        manager->taskQueue().sync([] {});
        drainMainQueue();
    }

    QVariantMap record(const TATaskPtr& task) const
    {
        return PropertyList::read(task->taskPath() + "/task.plist", nullptr).value_or(QVariant()).toMap();
    }
    bool registered(const TATaskPtr& task) const { return manager->isRegistered(task); }
    // Whether the task has ended and its folder is gone.
    bool gone(const TATaskPtr& task) const { return !registered(task) && !QFileInfo::exists(task->taskPath()); }
    bool waitGone(const TATaskPtr& task, int timeoutMs = 20000)
    {
        return TestSupport::waitUntil([&] { return gone(task); }, timeoutMs);
    }
    static int mode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    QTemporaryDir m_support;
    QTemporaryDir m_xdg;
    QString editorProgram;
    TestTaskManager* manager = nullptr;
    std::shared_ptr<RecordingTaskPresenter> presenter = std::make_shared<RecordingTaskPresenter>();

private:
    mutable QMutex m_openedMutex;
    QStringList m_opened;
    std::vector<std::unique_ptr<FakeEditor>> m_launched;
    std::optional<TestSupport::PrivateXdgFolders> m_xdgFolders;
    qsizetype m_editorsStarted = 0;
};
