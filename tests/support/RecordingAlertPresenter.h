#pragma once

#include "AlertPresenter.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// An alert presenter that shows nothing: it records the alerts in their order, keeps the keys of
// those shown under a key that are still up, and answers every question as dismissed.
class RecordingAlertPresenter : public AlertPresenter {
public:
    void showAlert(const QString& text) override
    {
        QMutexLocker lock(&m_mutex);
        m_alerts.append(text);
    }
    void showAlert(const QString& text, const QString& key) override
    {
        QMutexLocker lock(&m_mutex);
        m_alerts.append(text);
        m_up.insert(key);
    }
    void dismissAlert(const QString& key) override
    {
        QMutexLocker lock(&m_mutex);
        m_up.remove(key);
    }
    // The keys of the alerts shown under a key that are still up.
    QStringList keysUp() const
    {
        QMutexLocker lock(&m_mutex);
        return QStringList(m_up.cbegin(), m_up.cend());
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
    QSet<QString> m_up;
};
