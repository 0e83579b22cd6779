#pragma once

#include "TaskPresenter.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>
#include <QVariantMap>

// A task presenter that draws nothing: it records every call and keeps the set of toaster keys that
// would be on screen. Header only; tests that use it link velmora_tasks.
class RecordingTaskPresenter : public TaskPresenter {
public:
    struct Call {
        QString what;    // the member's name, e.g. "showAlarmToaster"
        QString key;     // task identifier or toaster key
        QString text;    // description, message
        double number = 0;
        TATaskPtr task;
    };

    void showProgressToaster(const TATaskPtr& task) override { record({ "showProgressToaster", task->taskID(), {}, 0, task }, task->taskID()); }
    void setToasterDescription(const QString& taskId, const QString& text) override { record({ "setToasterDescription", taskId, text, 0, {} }); }
    void setToasterProgress(const QString& taskId, double percent) override { record({ "setToasterProgress", taskId, {}, percent, {} }); }
    void hideToaster(const QString& key) override
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append({ "hideToaster", key, {}, 0, {} });
        m_shown.remove(key);
    }
    bool isToasterShown(const QString& key) const override
    {
        QMutexLocker lock(&m_mutex);
        return m_shown.contains(key);
    }
    void showResumeToaster(const TATaskPtr& task) override { record({ "showResumeToaster", task->taskID(), {}, 0, task }, "rp-" + task->taskID()); }
    // `number` is the problem (0 failed, 1 not a regular file).
    void showUploadFailedToaster(const QString& taskId, const QString& filename, UploadProblem problem) override
    {
        record({ "showUploadFailedToaster", taskId, filename, double(int(problem)), {} }, "uf-" + taskId);
    }
    void showNewVersionToaster(int type, const QString& message, const QString& url) override { record({ "showNewVersionToaster", url, message, double(type), {} }); }
    void showAlarmToaster(const TATaskPtr& task) override { record({ "showAlarmToaster", task->taskID(), {}, 0, task }, task->taskID()); }
    void showAddressUploadToaster(const TATaskPtr& task) override { record({ "showAddressUploadToaster", task->taskID(), {}, 0, task }, task->taskID()); }
    // The text is the question's kind the record carries ("CheckinQuestion").
    void showCheckinQuestion(const QVariantMap& record_) override
    {
        record({ "showCheckinQuestion", record_.value("TaskId").toString(), record_.value("CheckinQuestion").toString(), 0, {} });
    }
    void hideCheckinQuestion(const QString& taskId) override { record({ "hideCheckinQuestion", taskId, {}, 0, {} }); }

    QList<Call> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    // The calls of one member, in order.
    QList<Call> calls(const QString& what) const
    {
        QList<Call> result;
        for (const Call& call : calls())
            if (call.what == what)
                result.append(call);
        return result;
    }
    int count(const QString& what, const QString& key = {}) const
    {
        int n = 0;
        for (const Call& call : calls(what))
            n += key.isEmpty() || call.key == key;
        return n;
    }

private:
    void record(const Call& call, const QString& shownKey = {})
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append(call);
        if (!shownKey.isEmpty())
            m_shown.insert(shownKey);
    }

    mutable QMutex m_mutex;
    QList<Call> m_calls;
    QSet<QString> m_shown;
};
