#include "NotificationCenter.h"

#include <QRecursiveMutex>
#include <QThread>

#include <algorithm>
#include <atomic>

struct NotificationCenter::Entry {
    ObserverId id = 0;
    QString name;
    QVariant object;
    Callback callback;
    QObject* owner = nullptr;
    QMetaObject::Connection ownerConnection;
    std::atomic<bool> removed { false };
    // Held while the callback runs; removal takes it to wait for a running delivery. Recursive so an
    // observer may remove itself from inside its own callback.
    QRecursiveMutex callMutex;
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString& name, Callback callback,
                                                               const QVariant& object)
{
    return addObserver(nullptr, name, std::move(callback), object);
}

NotificationCenter::ObserverId NotificationCenter::addObserver(QObject* owner, const QString& name,
                                                               Callback callback, const QVariant& object)
{
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->object = object;
    entry->callback = std::move(callback);
    entry->owner = owner;
    {
        QMutexLocker locker(&m_mutex);
        entry->id = m_nextId++;
        m_entries.push_back(entry);
    }
    if (owner) {
        const ObserverId id = entry->id;
        // Direct connection: destroyed() is emitted on the owner's thread while it is still alive.
        entry->ownerConnection = QObject::connect(owner, &QObject::destroyed, [this, id] { removeObserver(id); });
    }
    return entry->id;
}

void NotificationCenter::detach(const std::shared_ptr<Entry>& entry)
{
    entry->removed.store(true);
    if (entry->ownerConnection)
        QObject::disconnect(entry->ownerConnection);
    // Wait for a delivery in progress on another thread.
    entry->callMutex.lock();
    entry->callMutex.unlock();
}

void NotificationCenter::removeObserver(ObserverId id)
{
    std::shared_ptr<Entry> found;
    {
        QMutexLocker locker(&m_mutex);
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const auto& e) { return e->id == id; });
        if (it == m_entries.end())
            return;
        found = *it;
        m_entries.erase(it);
    }
    detach(found);
}

void NotificationCenter::removeObservers(QObject* owner)
{
    if (!owner)
        return;
    std::vector<std::shared_ptr<Entry>> found;
    {
        QMutexLocker locker(&m_mutex);
        auto it = std::stable_partition(m_entries.begin(), m_entries.end(),
                                        [owner](const auto& e) { return e->owner != owner; });
        found.assign(it, m_entries.end());
        m_entries.erase(it, m_entries.end());
    }
    for (const auto& entry : found)
        detach(entry);
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    post(Notification { name, object, userInfo });
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Entry>> targets;
    {
        QMutexLocker locker(&m_mutex);
        for (const auto& entry : m_entries) {
            if (entry->name != notification.name)
                continue;
            if (!entry->object.isNull() && !(entry->object == notification.object))
                continue;
            targets.push_back(entry);
        }
    }
    for (const auto& entry : targets) {
        QMutexLocker callLock(&entry->callMutex);
        if (entry->removed.load())
            continue;
        entry->callback(notification);
    }
}
