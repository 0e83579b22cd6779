#pragma once

#include "TATask.h"

#include <QString>
#include <QVariantMap>

#include <memory>

// What the task engine shows on screen: progress, resume, new-version, alarm and address-upload
// toasters (with their registry and stacking), and the check-in question. The window side
// (tasks/widgets) implements it and installs it once at start-up; tests install a recording one.
// Until one is installed nothing is shown.
//
// The task manager calls every member on the main thread, except isToasterShown(), which any thread
// may call. Toasters are keyed by the task's identifier, a resume toaster by "rp-" and the identifier.
class TaskPresenter {
public:
    virtual ~TaskPresenter() = default;

    // The progress toaster of a task (shown, or brought up again when it is already there).
    virtual void showProgressToaster(const TATaskPtr& task);
    // The description line / progress (0-100) of the toaster of that task, when one is shown.
    virtual void setToasterDescription(const QString& taskId, const QString& text);
    virtual void setToasterProgress(const QString& taskId, double percent);
    // Closes the toaster under `key`, forgets it and restacks the others. Nothing when none is shown.
    virtual void hideToaster(const QString& key);
    // Whether a toaster is registered under `key`. Any thread.
    virtual bool isToasterShown(const QString& key) const;

    virtual void showResumeToaster(const TATaskPtr& task);
    // Why a saved version of a document was not sent.
    enum class UploadProblem {
        // The upload failed (the server refused it, or could not be reached).
        Failed,
        // The copy is no longer a regular file (replaced by a link): it is never sent.
        NotARegularFile,
        // The site's ticket checks wait for its open login window.
        SignInWaiting,
    };
    // Tells that a saved version of the document `filename` was not sent, naming it (key "uf-" and
    // the task's identifier).
    virtual void showUploadFailedToaster(const QString& taskId, const QString& filename, UploadProblem problem);
    // `type` is the reply code (2 available, 4 required); `url` the download page.
    virtual void showNewVersionToaster(int type, const QString& message, const QString& url);
    virtual void showAlarmToaster(const TATaskPtr& task);
    virtual void showAddressUploadToaster(const TATaskPtr& task);
    // Asks whether a checked-out document goes back; `record` is the document task's record. Its
    // "CheckinQuestion" says which question: "AfterCertainEnd" (or none) asks whether the user is
    // done editing, "AfterUncertainEnd" tells that the editor cannot be watched and offers Done
    // editing. Asking again for the same task brings up the one question, reading as the record says.
    // Either is shown without taking the keyboard, where toasters show.
    virtual void showCheckinQuestion(const QVariantMap& record);
    // Takes the check-in question of the task away unanswered (the user saved the document again).
    virtual void hideCheckinQuestion(const QString& taskId);

    // The keys of a task's resume toaster and of its failed-upload toaster (its progress toaster's key
    // is the task's identifier itself).
    static QString resumeToasterKey(const QString& taskId) { return QStringLiteral("rp-") + taskId; }
    static QString uploadFailedToasterKey(const QString& taskId) { return QStringLiteral("uf-") + taskId; }

    // The installed presenter, or the do-nothing one.
    static std::shared_ptr<TaskPresenter> instance();
    // Installs a presenter; nullptr restores the do-nothing one.
    static void setInstance(std::shared_ptr<TaskPresenter> presenter);
};
