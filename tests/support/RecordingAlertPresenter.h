#pragma once

#include "AlertPresenter.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <functional>

// An alert presenter that shows nothing: it records the alerts in their order and answers every
// question as dismissed.
class RecordingAlertPresenter : public AlertPresenter {
public:
    void showAlert(const QString& text) override
    {
        QMutexLocker lock(&m_mutex);
        m_alerts.append(text);
    }
    void ask(const QString&, const QStringList&, std::function<void(int)> answer) override
    {
        if (answer)
            answer(-1);
    }
    QStringList alerts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_alerts;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_alerts;
};
