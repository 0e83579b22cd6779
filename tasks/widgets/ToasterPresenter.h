#pragma once

#include "TaskPresenter.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>

class AskForCheckinViewController;
class SwiftUIToasterPanelController;
class QObject;

// The task engine's windows: the toaster registry and its stack in the bottom-right corner of the
// primary screen, the progress, new-version and alarm toasters, and the open check-in questions,
// which stack below the toasters in the same corner.
//
// Toasters and questions appear without taking the keyboard from the window the user works in. Registry keys are a
// task's identifier, or "rp-" and the identifier for a resume toaster; the first toaster of a key
// stays, and asking again for a toaster that is on screen brings that one up again.
//
// Every member runs on the main thread, except isToasterShown() and taskPanelIDs(), which any thread
// may call; showCheckinQuestion() hops to the main thread by itself.
class ToasterPresenter : public TaskPresenter {
public:
    // Makes the alarm toaster of a task (the synchronization side provides it).
    using ToasterFactory = std::function<SwiftUIToasterPanelController*(const TATaskPtr&)>;

    ToasterPresenter();
    ~ToasterPresenter() override;

    void setAlarmToasterFactory(ToasterFactory factory);
    // Makes the toaster of an address-book upload (sync/ provides it; tasks/ does not link sync/).
    void setAddressUploadToasterFactory(ToasterFactory factory);

    void showProgressToaster(const TATaskPtr& task) override;
    void setToasterDescription(const QString& taskId, const QString& text) override;
    void setToasterProgress(const QString& taskId, double percent) override;
    void hideToaster(const QString& key) override;
    void showAddressUploadToaster(const TATaskPtr& task) override;
    bool isToasterShown(const QString& key) const override;
    void showResumeToaster(const TATaskPtr& task) override;
    void showUploadFailedToaster(const QString& taskId, const QString& filename, UploadProblem problem) override;
    void showNewVersionToaster(int type, const QString& message, const QString& url) override;
    void showAlarmToaster(const TATaskPtr& task) override;
    void showCheckinQuestion(const QVariantMap& record) override;
    void hideCheckinQuestion(const QString& taskId) override;

    // The registry. Registering takes ownership; a key in use keeps its toaster and the new one is
    // deleted (false). Unregistering forgets the key and restacks; the toaster itself is left to the
    // caller.
    bool registerToasterPanelController(const QString& key, SwiftUIToasterPanelController* controller);
    SwiftUIToasterPanelController* unregisterToasterPanel(const QString& key);
    SwiftUIToasterPanelController* toaster(const QString& key) const;
    QStringList taskPanelIDs() const;

    // Puts the newest toaster (the last key) at the bottom of the toasters, above the open questions,
    // and pushes the others above it.
    void placeNewestToaster();
    // Stacks the open questions and the toasters again from the bottom, newest first.
    void reCalculateToasterFrames();

    // The open check-in questions.
    QList<AskForCheckinViewController*> listOfAskForCheckinViewController() const;
    // Forgets an open question (deleted later) and restacks the others.
    void removeAskForCheckinViewController(AskForCheckinViewController* controller);
    // The key an open check-in question has in the stack.
    static QString checkinQuestionKey(const QString& taskId);

    // The area toasters stack in: the primary screen's available geometry.
    static QRect toasterArea();

private:
    // Registers, shows without activation and places a new toaster; false when the key was taken.
    bool present(const QString& key, SwiftUIToasterPanelController* controller);
    void applyFrames(bool newest);

    mutable QMutex m_idsMutex;
    QStringList m_taskPanelIDs;
    QHash<QString, QPointer<SwiftUIToasterPanelController>> m_taskPanels;
    ToasterFactory m_alarmToasterFactory;
    ToasterFactory m_addressUploadToasterFactory;
    QList<QPointer<AskForCheckinViewController>> m_checkinQuestions;
    // Parent of the toasters and questions: they go when the presenter goes.
    QObject* m_owner;
};
