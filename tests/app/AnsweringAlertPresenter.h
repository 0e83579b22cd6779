#pragma once

#include "AlertPresenter.h"
#include "MainQueue.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

// Records alerts and questions; every question is answered with its first button, from the main
// queue, as a user clicking it would.
class AnsweringAlertPresenter : public AlertPresenter {
public:
    void showAlert(const QString& text) override
    {
        QMutexLocker lock(&m_mutex);
        m_texts << text;
    }
    void showAlert(const QString& text, const QString&) override { showAlert(text); }
    void dismissAlert(const QString&) override {}

    void ask(const QString& text, const QStringList&, std::function<void(int)> answer) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_texts << text;
        }
        MainQueue::post([answer = std::move(answer)] {
            if (answer)
                answer(0);
        });
    }

    QStringList texts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_texts;
};
