#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

// A named in-process event.
struct Notification {
    QString name;
    QVariant object;     // the sender's object: a record, or a pointer to a task; may be null
    QVariantMap userInfo;
};

// Process-wide broadcaster of named notifications.
//
// post() delivers synchronously, on the posting thread, to every observer registered for the name
// (and, when the observer gave one, for an equal object). The observer list is copied under the lock
// and called outside it, so observers may post, add or remove observers themselves. Observers that
// touch widgets must hop to the main thread on their own (MainQueue::post).
//
// An observer registered with an owner is removed when the owner is destroyed. removeObserver()
// waits for a delivery of that observer running on another thread to finish, so after it returns the
// observer is never called again.
class NotificationCenter {
public:
    using ObserverId = quint64;
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Registers `callback` for notifications named `name`; when `object` is not null, only for those
    // whose object equals it. The returned id removes the observer.
    ObserverId addObserver(const QString& name, Callback callback, const QVariant& object = {});

    // Same, tied to `owner`: the observer is removed when `owner` is destroyed.
    ObserverId addObserver(QObject* owner, const QString& name, Callback callback, const QVariant& object = {});

    void removeObserver(ObserverId id);
    void removeObservers(QObject* owner);

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
    void post(const Notification& notification);

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    struct Entry;
    void detach(const std::shared_ptr<Entry>& entry);

    QMutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    ObserverId m_nextId = 1;
};
