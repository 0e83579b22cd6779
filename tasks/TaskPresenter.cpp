/*
 * Every presenter member here is a do-nothing default. instance() returns the installed presenter
 * or, when none is installed, one shared do-nothing presenter. A mutex guards the installed
 * pointer, and callers get their own shared_ptr, so a presenter stays alive while in use even if
 * setInstance replaces it.
 */
#include "TaskPresenter.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex presenterMutex;
std::shared_ptr<TaskPresenter> installedPresenter;

} // namespace

void TaskPresenter::showProgressToaster(const TATaskPtr&) {}
void TaskPresenter::setToasterDescription(const QString&, const QString&) {}
void TaskPresenter::setToasterProgress(const QString&, double) {}
void TaskPresenter::hideToaster(const QString&) {}
// The default presenter registers nothing, so no key is ever shown.
bool TaskPresenter::isToasterShown(const QString&) const { return false; }
void TaskPresenter::showResumeToaster(const TATaskPtr&) {}
void TaskPresenter::showUploadFailedToaster(const QString&, const QString&, UploadProblem) {}
void TaskPresenter::showNewVersionToaster(int, const QString&, const QString&) {}
void TaskPresenter::showAlarmToaster(const TATaskPtr&) {}
void TaskPresenter::showAddressUploadToaster(const TATaskPtr&) {}
void TaskPresenter::showCheckinQuestion(const QVariantMap&) {}
void TaskPresenter::hideCheckinQuestion(const QString&) {}

std::shared_ptr<TaskPresenter> TaskPresenter::instance()
{
    // The function-local static is built once, on the first call, with thread-safe initialisation.
    static const std::shared_ptr<TaskPresenter> nothingShown = std::make_shared<TaskPresenter>();
    QMutexLocker lock(&presenterMutex);
    return installedPresenter ? installedPresenter : nothingShown;
}

void TaskPresenter::setInstance(std::shared_ptr<TaskPresenter> presenter)
{
    QMutexLocker lock(&presenterMutex);
    installedPresenter = std::move(presenter);
}
