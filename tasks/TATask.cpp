/*
 * Implements the task base class: identity, attributes, URL and creation date sit behind one mutex
 * and every getter returns a copy, while state and type are atomics read without any lock. A task
 * is made fresh, from a given identifier, or from a stored property-list record that is used only
 * when it is complete. Site name, service address and folder path are computed on each call from
 * the current URL and identifier. Writing the record shares a second mutex with beginEnding(), so
 * once ending is set no later write can make the task folder again.
 */
#include "TATask.h"

#include "Clock.h"
#include "PropertyList.h"
#include "RecordValues.h"
#include "RuzeDerConfigurationManager.h"
#include "TATaskManager.h"
#include "TaskHooks.h"
#include "TasksLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUuid>

namespace {

// An upper-case UUID without braces: 36 characters, hyphens included.
QString newTaskId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

TATask::TATask()
    : m_taskID(newTaskId())
    , m_createdDate(Clock::instance().now())
{
}

TATask::TATask(const QString& taskId)
    : m_state(rawValue(TaTaskStatus::incomplete))
    , m_taskID(taskId)
    , m_createdDate(Clock::instance().now())
{
}

// Delegates to TATask() first, so a rejected record still leaves a fresh identifier and the
// current time in place before the state is set to incomplete.
TATask::TATask(const QVariantMap& propertyList)
    : TATask()
{
    const QVariant taskId = propertyList.value(QStringLiteral("TaskId"));
    const QVariant created = propertyList.value(QStringLiteral("CreatedDate"));
    const QVariant attributes = propertyList.value(QStringLiteral("Attributes"));
    const QVariant url = propertyList.value(QStringLiteral("TaskURL"));
    const QVariant state = propertyList.value(QStringLiteral("State"));
    // A TaskURL that is not a string gives an empty QUrl, which fails the check below; StrictMode
    // rejects a malformed string instead of repairing it.
    const QUrl parsedUrl = url.typeId() == QMetaType::QString
        ? QUrl(url.toString(), QUrl::StrictMode) : QUrl();
    const bool complete = taskId.typeId() == QMetaType::QString
        && created.typeId() == QMetaType::QDateTime && created.toDateTime().isValid()
        && attributes.typeId() == QMetaType::QVariantMap
        && parsedUrl.isValid() && !parsedUrl.isEmpty()
        && RecordValues::isNumber(state);
    if (!complete) {
        m_state = rawValue(TaTaskStatus::incomplete);
        return;
    }
    m_taskID = taskId.toString();
    // Stored in UTC, whatever zone the record used.
    m_createdDate = created.toDateTime().toUTC();
    m_attributes = withoutTicket(attributes.toMap());
    m_taskURL = withoutTicket(parsedUrl);
    m_state = rawValue(taTaskStatusFromRaw(state.toLongLong()).value_or(TaTaskStatus::created));
}

TATask::~TATask() = default;

QString TATask::taskID() const
{
    QMutexLocker lock(&m_mutex);
    return m_taskID;
}

void TATask::setTaskID(const QString& taskId)
{
    QMutexLocker lock(&m_mutex);
    m_taskID = taskId;
}

QVariantMap TATask::attributes() const
{
    QMutexLocker lock(&m_mutex);
    return m_attributes;
}

void TATask::setAttributes(const QVariantMap& attributes)
{
    // The ticket is stripped before the lock is taken, so the critical section is only the
    // assignment.
    QVariantMap cleaned = withoutTicket(attributes);
    QMutexLocker lock(&m_mutex);
    m_attributes = std::move(cleaned);
}

QUrl TATask::taskURL() const
{
    QMutexLocker lock(&m_mutex);
    return m_taskURL;
}

void TATask::setTaskURL(const QUrl& url)
{
    QUrl cleaned = withoutTicket(url);
    QMutexLocker lock(&m_mutex);
    m_taskURL = std::move(cleaned);
}

QDateTime TATask::createdDate() const
{
    QMutexLocker lock(&m_mutex);
    return m_createdDate;
}

void TATask::setCreatedDate(const QDateTime& date)
{
    QMutexLocker lock(&m_mutex);
    m_createdDate = date;
}

QString TATask::sitename() const
{
    // taskURL() takes and releases the task lock, so the site lookup runs with no task lock held.
    const QUrl url = taskURL();
    if (url.isEmpty())
        return QString();
    return RuzeDerConfigurationManager::siteNameForURL(url);
}

QString TATask::serviceURL() const
{
    return serviceURLStringForURL(taskURL());
}

QString TATask::taskPath() const
{
    // For a support folder /s and identifier AB12 this gives /s/AB12. It reaches the shared task
    // manager, which is created here if none exists yet.
    return TATaskManager::sharedTaskManager().applicationSupportPath() + u'/' + taskID();
}

QVariant TATask::objectForKey(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_attributes.value(key);
}

void TATask::beginEnding()
{
    QMutexLocker lock(&m_recordMutex);
    m_ending = true;
}

void TATask::start() {}
void TATask::cancel() {}
void TATask::end() {}
void TATask::serializeTask() {}

QString TATask::description() const
{
    // The state is shown as its raw number, not as a name.
    return QStringLiteral("Task %1 (type %2, state %3)").arg(taskID()).arg(type()).arg(rawValue(state()));
}

QString TATask::filename() const
{
    return QString();
}

void TATask::giveBackDocument() {}

bool TATask::keepsTaskFolder() const
{
    return false;
}

bool TATask::holdsEnd() const
{
    return false;
}

bool TATask::readyToEnd()
{
    return true;
}

bool TATask::isEditing() const
{
    return state() == TaTaskStatus::editing;
}

bool TATask::isResumed() const
{
    return state() == TaTaskStatus::resumed;
}

bool TATask::isUnderInvestigation() const
{
    return state() == TaTaskStatus::markedForInvestigation;
}

bool TATask::endUnderWay() const
{
    // The base class counts a task as ending once beginEnding() has run.
    return isEnding();
}

std::shared_ptr<TATask> TATask::fromVariant(const QVariant& value)
{
    // A value that holds no TATaskPtr gives an empty pointer, which every caller checks.
    return value.canConvert<TATaskPtr>() ? value.value<TATaskPtr>() : TATaskPtr();
}

QString TATask::serviceURLStringForURL(const QUrl& url)
{
    if (url.isEmpty())
        return QString();
    const int port = url.port();
    const QString portPart = port >= 0 && port != 80 ? QStringLiteral(":%1").arg(port) : QString();
    return QStringLiteral("%1://%2%3%4").arg(url.scheme(), url.host(), portPart, url.path());
}

bool TATask::writeTaskRecord(const QVariantMap& record, const QString& folderFailureText,
                             const QString& writeFailureText) const
{
    // Held for the whole write, so beginEnding() waits on it: a write already past this check
    // finishes before ending is set, and none starts after.
    QMutexLocker ending(&m_recordMutex);
    if (m_ending)
        return false;
    const QString folder = taskPath();
    const QFileInfo info(folder);
    // A dangling symlink does not exist but is a link, so no folder is made over it; the check
    // below then refuses it.
    if (!info.exists() && !info.isSymLink()) {
        // mkdir, not mkpath: a missing application-support folder means the task has nowhere to go.
        if (QDir().mkdir(folder))
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        else
            qCWarning(lcTasks).noquote() << folderFailureText + QStringLiteral("the folder %1 could not be made").arg(folder);
    }
    // Converted only to test that the record can be represented; the XML itself is not used.
    const auto xml = PropertyList::toXml(record);
    if (!xml)
        return false;
    const QFileInfo written(folder);
    // A failed mkdir above also ends here, so that case is logged a second time with the write
    // text.
    if (!written.isDir() || written.isSymLink()) {
        qCWarning(lcTasks).noquote() << writeFailureText + QStringLiteral("%1 is not a task folder").arg(folder);
        return false;
    }
    Error error;
    if (!PropertyList::write(folder + QStringLiteral("/task.plist"), record, &error)) {
        qCWarning(lcTasks).noquote() << writeFailureText + error.message;
        return false;
    }
    return true;
}
