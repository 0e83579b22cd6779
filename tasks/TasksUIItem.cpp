/*
 * Turns a task into a row of the tasks window; a null task gives a row holding only that null
 * pointer, with empty fields.
 */
#include "TasksUIItem.h"

#include "TAAlarmTask.h"

TasksUIItem TasksUIItem::fromTask(const TATaskPtr& task)
{
    TasksUIItem item;
    item.rawTask = task;
    if (!task)
        return item;
    const QUrl url = task->taskURL();
    item.id = url.isEmpty() ? QString() : url.toString(QUrl::FullyEncoded);
    item.description = task->description();
    item.siteName = task->sitename();
    const QVariant company = task->objectForKey(QStringLiteral("CompanyName"));
    // An absent attribute leaves companyName unset.
    if (company.isValid())
        item.companyName = company.toString();
    item.isAlarm = std::dynamic_pointer_cast<TAAlarmTask>(task) != nullptr;
    return item;
}
