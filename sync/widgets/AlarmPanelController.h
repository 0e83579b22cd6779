#pragma once

#include "AlarmToasterPresentation.h"
#include "SwiftUIToasterPanelController.h"

#include <QVariantMap>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class TAAlarmTask;
class TATask;

// The alarm toaster: the appointment's time, title, detail, contact and location on the brand's
// toaster card, with "View appointment" (opens the appointment in the CRM web client and ends the
// alarm), "Remind me in 5 min" (snoozes it for 300 seconds) and "Dismiss" (ends it). An ended or
// snoozed alarm is remembered with the server's alarm time (TATaskManager), so polls leave it be.
//
// Main thread only. View waits for the server's ticket check; its button is disabled meanwhile.
class AlarmPanelController : public SwiftUIToasterPanelController {
    Q_OBJECT
public:
    static constexpr QSize kSize{340, 220};
    static constexpr double kRemindLaterSeconds = 300.0;

    // Opens a deep link of a site in the browser.
    using DeepLinkHandler = std::function<void(const QString& link, const QVariantMap& site)>;

    explicit AlarmPanelController(QObject* parent = nullptr);
    ~AlarmPanelController() override;

    const std::shared_ptr<TAAlarmTask>& task() const { return m_task; }
    // Keeps the task and builds the view from its record (once: later record changes do not show).
    void setTask(const std::shared_ptr<TAAlarmTask>& task);

    const AlarmToasterPresentation& presentation() const { return m_presentation; }
    QPushButton* viewButton() const { return m_viewButton; }
    QPushButton* remindButton() const { return m_remindButton; }
    QPushButton* dismissButton() const { return m_dismissButton; }

    void viewAppointmentAction();
    void postponeAlarmAction();
    void dismissAlarmToasterAction();

    // The toaster of an alarm task (nullptr for any other task); the toaster presenter's factory.
    static SwiftUIToasterPanelController* forTask(const std::shared_ptr<TATask>& task);

    // Replaces what View opens links with (tests); an empty function restores the communication
    // center's deep-link opening.
    static void setDeepLinkHandler(DeepLinkHandler handler);

private:
    void rebuildView();
    static void endAlarm(const std::shared_ptr<TAAlarmTask>& task);

    std::shared_ptr<TAAlarmTask> m_task;
    AlarmToasterPresentation m_presentation;
    QPushButton* m_viewButton = nullptr;
    QPushButton* m_remindButton = nullptr;
    QPushButton* m_dismissButton = nullptr;
};
