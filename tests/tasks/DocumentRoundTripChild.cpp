// A run of the program's document side in a process of its own, for tests that kill it: reads the
// saved tasks of the support folder, then, when given a document, starts its "VlDwa" command. Reports
// on standard output, one line each: "OPEN <path>" for every document opened, "RESUME <task id>" for
// every task offered in the resume toaster, "ASK <task id>" for every check-in question shown and
// "HIDE <task id>" for every one taken away. With --desktop-opener, documents are opened as the
// program opens them, through the desktop's opener below the launch keeper, and not reported.
// "STARTED" follows once the saved tasks have been taken up (and opened, when they are).
//
// Obeys one command a line on standard input, as the windows and the tests would:
//   answer <task id> yes|no   the check-in question's answer
//   resume <task id> upload|open|discard
//                             the resume toaster's button
//   probes <task id>          prints "PROBES <task id> <n>": how many times the task has looked at
//                             its editor, or "none" when no such task is registered
//
//   velmora_document_child [--desktop-opener] SUPPORT_FOLDER CONFIGURATION_FOLDER SERVICE_URL [DOCUMENT_ID]
#include "LaunchKeeper.h"
#include "Reachability.h"
#include "SerialQueue.h"
#include "TADocumentTask.h"
#include "TATaskManager.h"
#include "TaskPresenter.h"
#include "TestConfigurationStore.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>

#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

QMutex outputMutex;

void report(const QString& line)
{
    QMutexLocker lock(&outputMutex);
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

class ReportingPresenter : public TaskPresenter {
public:
    void showResumeToaster(const TATaskPtr& task) override { report(QStringLiteral("RESUME ") + task->taskID()); }
    void showCheckinQuestion(const QVariantMap& record) override
    {
        report(QStringLiteral("ASK ") + record.value(QStringLiteral("TaskId")).toString());
    }
    void hideCheckinQuestion(const QString& taskId) override { report(QStringLiteral("HIDE ") + taskId); }
};

void obey(const QString& line, TATaskManager& manager)
{
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2)
        return;
    const auto task = std::dynamic_pointer_cast<TADocumentTask>(manager.findExistingTaskForTaskId(words.at(1)));
    if (words.size() == 3 && words.first() == QStringLiteral("answer")) {
        manager.checkinQuestionAnswered(words.at(1), words.at(2) == QStringLiteral("yes"));
    } else if (words.size() == 3 && words.first() == QStringLiteral("resume") && task) {
        const QString choice = words.at(2);
        if (choice == QStringLiteral("upload"))
            task->userAct(TADocumentTask::UserAct::ResumeUpload);
        else if (choice == QStringLiteral("open"))
            task->userAct(TADocumentTask::UserAct::ResumeOpen);
        else if (choice == QStringLiteral("discard"))
            task->userAct(TADocumentTask::UserAct::ResumeDiscard);
    } else if (words.size() == 2 && words.first() == QStringLiteral("probes")) {
        const bool watched = task && manager.isRegistered(task);
        const QString probes = watched ? QString::number(task->probesDone()) : QStringLiteral("none");
        report(QStringLiteral("PROBES %1 %2").arg(words.at(1), probes));
    }
}

// Reads the commands of standard input as they come, on the main thread.
void obeyStandardInput(TATaskManager& manager)
{
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pending, &manager] {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            notifier->setEnabled(false);
            return;
        }
        pending->append(buffer, got);
        for (qsizetype end; (end = pending->indexOf('\n')) >= 0;) {
            const QString line = QString::fromLocal8Bit(pending->left(end)).trimmed();
            pending->remove(0, end + 1);
            obey(line, manager);
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool desktopOpener = argc > 1 && std::strcmp(argv[1], "--desktop-opener") == 0;
    if (desktopOpener) {
        --argc;
        ++argv;
    }
    if (argc < 4)
        return 2;
    xmlInitParser();
    Reachability::setStatusOverride(Reachability::Reachable);
    TestConfigurationStore::install(QString::fromLocal8Bit(argv[2]));
    TaskPresenter::setInstance(std::make_shared<ReportingPresenter>());
    if (desktopOpener) {
        LaunchKeeper::setKeeperProgram(QStringLiteral(VELMORA_LAUNCH));
    } else {
        Workspace::setOpener([](const QUrl& url) {
            report(QStringLiteral("OPEN ") + url.toLocalFile());
            return true;
        });
    }
    TADocumentTask::setObserverIntervalMs(300);
    TATaskManager& manager = TATaskManager::sharedTaskManager();
    manager.setApplicationSupportPath(QString::fromLocal8Bit(argv[1]));
    manager.reinstateSerializedTasks();
    // The resumed tasks have been opened (or not) on the task queue.
    manager.taskQueue().sync([] {});
    if (argc > 4) {
        QUrl url(QString::fromLocal8Bit(argv[3]));
        const QString documentId = QString::fromLocal8Bit(argv[4]);
        url.setQuery(QStringLiteral("Module=VlDwa&DocumentId=") + documentId);
        manager.registerTask(TATaskManager::taskForURL(url, { { "Module", "VlDwa" }, { "DocumentId", documentId } }));
    }
    obeyStandardInput(manager);
    report(QStringLiteral("STARTED"));
    return app.exec();
}
