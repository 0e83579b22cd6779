/*
 * Turns a folder's inotify events into debounced change calls. start() opens a non-blocking
 * inotify descriptor, adds one watch, and hands the descriptor to a Watcher. The Watcher is moved
 * to the shared watcher thread and armed there by a queued call. On that thread it drains every
 * readable event and restarts a quiet timer, starting a maximum-delay timer only at a burst's
 * first event; whichever timer fires first calls onChanged under the shared mutex. The owner's
 * destructor sets the stopped flag under that mutex, then queues the Watcher's deletion on its own
 * thread, which also closes the descriptor.
 */
#include "FolderWatch.h"

#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QRecursiveMutex>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// start() adds IN_ONLYDIR and IN_DONT_FOLLOW to these, so the path is watched only when it is
// itself a folder, not a link to one.
constexpr quint32 kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE
    | IN_DELETE_SELF | IN_MOVE_SELF;

// The one thread that reads every watch's events; made on first use, never stopped.
QThread* watcherThread()
{
    static QThread* thread = [] {
        auto* made = new QThread;
        made->setObjectName(QStringLiteral("FolderWatch"));
        made->start();
        return made;
    }();
    return thread;
}

} // namespace

// What the owner and the watcher thread share: the call and whether it may still be made.
struct FolderWatch::Shared {
    // Recursive, so that onChanged may destroy its own FolderWatch: the destructor's lock then
    // re-enters, on the same thread, the lock that fire() holds.
    QRecursiveMutex mutex;
    bool stopped = false;
    std::function<void()> onChanged;
};

// Lives on the watcher thread: owns the inotify descriptor and the burst timers.
class FolderWatch::Watcher : public QObject {
public:
    Watcher(int fd, std::shared_ptr<Shared> shared)
        : m_fd(fd)
        , m_shared(std::move(shared))
    {
    }
    // Runs on the watcher thread through the queued delete; closing the descriptor drops its
    // watch.
    ~Watcher() override { ::close(m_fd); }

    // Runs on the watcher thread once the object lives there.
    void arm()
    {
        // Made here rather than in the constructor, so the timers and notifier are created on the
        // watcher thread and fire there.
        m_quiet = new QTimer(this);
        m_quiet->setSingleShot(true);
        m_quiet->setInterval(kQuietMs);
        m_max = new QTimer(this);
        m_max->setSingleShot(true);
        m_max->setInterval(kMaxDelayMs);
        connect(m_quiet, &QTimer::timeout, this, &Watcher::fire);
        connect(m_max, &QTimer::timeout, this, &Watcher::fire);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Watcher::readEvents);
    }

private:
    void readEvents()
    {
        // The events are never parsed, since any event counts as a change. The loop reads until
        // the non-blocking descriptor is empty, so the notifier does not fire again for events
        // already read.
        alignas(struct inotify_event) char buffer[4096];
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            any = true;
        }
        if (!any)
            return;
        // Each read restarts the quiet timer, but the max timer starts only at a burst's first
        // event. With events every 100 ms, the quiet timer never expires, and the max timer fires
        // after 2000 ms.
        m_quiet->start();
        if (!m_max->isActive())
            m_max->start();
    }

    void fire()
    {
        // Both are stopped, so the other timer cannot give a second call for the same burst.
        m_quiet->stop();
        m_max->stop();
        // While fire() holds the lock, the destructor cannot set stopped, so no call begins after
        // the destructor returns.
        QMutexLocker lock(&m_shared->mutex);
        if (!m_shared->stopped && m_shared->onChanged)
            m_shared->onChanged();
    }

    int m_fd;
    std::shared_ptr<Shared> m_shared;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_quiet = nullptr;
    QTimer* m_max = nullptr;
};

FolderWatch::FolderWatch(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

std::unique_ptr<FolderWatch> FolderWatch::start(const QString& folder, std::function<void()> onChanged,
                                                QString* error)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    if (::inotify_add_watch(fd, QFile::encodeName(folder).constData(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    shared->onChanged = std::move(onChanged);
    auto* watcher = new Watcher(fd, shared);
    watcher->moveToThread(watcherThread());
    // Queued, so that arm() runs on the watcher thread after the move.
    QMetaObject::invokeMethod(watcher, [watcher] { watcher->arm(); }, Qt::QueuedConnection);
    std::unique_ptr<FolderWatch> watch(new FolderWatch(shared));
    watch->m_watcher = watcher;
    return watch;
}

FolderWatch::~FolderWatch()
{
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->stopped = true;
    }
    // Deleted by a queued call on its own thread, where its timers and notifier live. Shared
    // outlives both owners through the shared_ptr.
    QMetaObject::invokeMethod(m_watcher, [watcher = m_watcher] { delete watcher; }, Qt::QueuedConnection);
}
