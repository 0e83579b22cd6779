// A run of the program's document side in a process of its own, for tests that kill it: reads the
// saved tasks of the support folder, then, when given a document, starts its "VlDwa" command. Reports
// on standard output, one line each: "OPEN <path>" for every document opened and "RESUME <task id>"
// for every task offered in the resume toaster. With --desktop-opener, documents are opened as the
// program opens them, through the desktop's opener below the launch keeper, and not reported.
// "STARTED" follows once the saved tasks have been taken up (and opened, when they are).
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

#include <libxml/parser.h>

#include <cstdio>
#include <cstring>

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
};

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
    report(QStringLiteral("STARTED"));
    return app.exec();
}
