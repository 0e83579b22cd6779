#pragma once

#include "TaTaskStatus.h"

#include <QDateTime>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>

// One unit of work the application carries out for the user: a document's editing round trip, an
// appointment alarm, an address import, the offer of a new version. The base class of all tasks.
//
// Tasks are always held by std::shared_ptr (TATaskPtr); notifications carry that pointer as their
// object (toVariant()/fromVariant()), watchers keep a std::weak_ptr.
//
// Thread safety: every field may be read and written from any thread; getters return copies.
//
// Tickets: a command URL carries the web client's ticket in its query, and an alarm task carries its
// site record. Neither may reach a task record, a log line or a window, so setAttributes() drops the
// "Ticket" key and setTaskURL() drops the "Ticket" query item.
class TATask : public std::enable_shared_from_this<TATask> {
public:
    // State `created`, type 0, a new upper-case UUID, no attributes, no URL, created now.
    TATask();
    // As above, but with the given identifier and state `incomplete`.
    explicit TATask(const QString& taskId);
    // Takes "TaskId" (string), "CreatedDate" (date), "Attributes" (dictionary), "TaskURL" (string of
    // a valid URL) and "State" (number) when all five are there and well typed; a "State" outside
    // 0...8 gives `created`. Otherwise the record is ignored as a whole: state `incomplete` and a
    // fresh identity. "Type" is not read; type is 0.
    explicit TATask(const QVariantMap& propertyList);
    virtual ~TATask();

    TATask(const TATask&) = delete;
    TATask& operator=(const TATask&) = delete;

    TaTaskStatus state() const { return static_cast<TaTaskStatus>(m_state.load()); }
    void setState(TaTaskStatus state) { m_state = rawValue(state); }
    qint32 type() const { return m_type.load(); }
    void setType(qint32 type) { m_type = type; }

    QString taskID() const;
    void setTaskID(const QString& taskId);
    QVariantMap attributes() const;
    void setAttributes(const QVariantMap& attributes);
    QUrl taskURL() const;
    void setTaskURL(const QUrl& url);
    QDateTime createdDate() const;
    void setCreatedDate(const QDateTime& date);

    // The site name of the task URL; empty without one.
    QString sitename() const;
    // The service address of the task URL (scheme, host, ":port" unless 80, path); empty without one.
    QString serviceURL() const;
    // The task folder: the application-support folder, "/", the identifier.
    QString taskPath() const;
    // The attribute under `key`; null when absent.
    QVariant objectForKey(const QString& key) const;

    // Start the work, cancel it, stop watching, write the record. The base class does nothing.
    virtual void start();
    virtual void cancel();
    virtual void end();
    virtual void serializeTask();

    // The clean-up of the task has begun: from now on no record is written (a write running on
    // another thread finishes first), so the task folder is never made again once it is removed.
    void beginEnding();
    bool isEnding() const { return m_ending.load(); }

    // One line about the task for logs and windows.
    virtual QString description() const;

    // The local file name of a document task; empty for other tasks.
    virtual QString filename() const;

    // Clean-up hooks, called while the task folder still exists: give a document back on the server,
    // and whether the folder must stay (a document with edits not yet sent). Defaults: nothing, no.
    virtual void giveBackDocument();
    virtual bool keepsTaskFolder() const;
    // Whether the task waits for the user instead of ending (its end notifications are ignored).
    virtual bool holdsEnd() const;
    // Asked by the clean-up before anything is given back: whether the end may go on. A task that
    // answers no stays as it is, registered, with its folder. Default: yes.
    virtual bool readyToEnd();

    // What the task manager asks of a task's life. The defaults read the state; a document task
    // answers from its editing session.
    // Being edited: its copy is open for editing.
    virtual bool isEditing() const;
    // Taken up again and waiting for the user or for its watch: from a record, or held after a
    // failed closing upload.
    virtual bool isResumed() const;
    // Its end waits for its last changes to be sent.
    virtual bool isUnderInvestigation() const;
    // Its end is under way or over: nothing new joins it.
    virtual bool endUnderWay() const;

    QVariant toVariant() { return QVariant::fromValue(shared_from_this()); }
    static std::shared_ptr<TATask> fromVariant(const QVariant& value);

    // The service address of a URL as the communication center builds it; empty for an empty URL.
    static QString serviceURLStringForURL(const QUrl& url);

protected:
    // Writes `record` as "task.plist" into the task folder, whole and atomically (mode 0600). The
    // folder is created (mode 0700) when nothing is at its path, never its parents. Failures are
    // logged with the two given texts followed by the reason; a record that cannot be turned into
    // a property list is not written and not logged. Nothing is written once the task is ending.
    // Returns whether the file was written.
    bool writeTaskRecord(const QVariantMap& record, const QString& folderFailureText,
                         const QString& writeFailureText) const;

private:
    std::atomic<int> m_state { rawValue(TaTaskStatus::created) };
    std::atomic<qint32> m_type { 0 };
    mutable QMutex m_mutex;
    mutable QMutex m_recordMutex;
    std::atomic<bool> m_ending { false };
    QString m_taskID;
    QVariantMap m_attributes;
    QUrl m_taskURL;
    QDateTime m_createdDate;
};

using TATaskPtr = std::shared_ptr<TATask>;

Q_DECLARE_METATYPE(TATaskPtr)
