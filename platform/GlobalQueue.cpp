/*
 * Hands each work item to Qt's global thread pool; calls are neither ordered nor awaited.
 */
#include "GlobalQueue.h"

#include <QThreadPool>

void GlobalQueue::async(std::function<void()> work)
{
    QThreadPool::globalInstance()->start(std::move(work));
}
