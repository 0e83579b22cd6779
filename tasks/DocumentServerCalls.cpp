/*
 * Wraps the communication center's calls for one document task. document() gathers the site name,
 * the site's current ticket, the document number and the binding. Each call that needs them either
 * takes that bundle or rebuilds it, so a ticket renewed by checkTicket() is the one the upload
 * uses. center() installs the task attribute lookup every time it is reached.
 */
#include "DocumentServerCalls.h"

#include "Error.h"
#include "RuzeDerConfigurationManager.h"
#include "TADocumentTask.h"
#include "TATaskManager.h"
#include "TasksLog.h"

namespace {

QString stringValue(const QVariant& value)
{
    // Only a real string counts. A ticket or "DocumentId" stored as a number or any other type
    // reads as empty, and so counts as missing.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

DocumentServerCalls::DocumentServerCalls(const TATask& task)
    : m_task(task)
{
}

RuzeDerCommunicationCenter& DocumentServerCalls::center()
{
    RuzeDerCommunicationCenter& shared = RuzeDerCommunicationCenter::sharedCommunicationCenter();
    // The lookup is installed again on every call. An id with no existing task gives an empty
    // attribute map.
    shared.setTaskAttributesLookup([](const QString& taskId) {
        const TATaskPtr task = TATaskManager::sharedTaskManager().findExistingTaskForTaskId(taskId);
        return task ? task->attributes() : QVariantMap();
    });
    return shared;
}

QVariantMap DocumentServerCalls::siteRecord(const QString& siteName)
{
    if (siteName.isEmpty())
        return {};
    return RuzeDerConfigurationManager::sharedConfigurationManager().siteWithName(siteName);
}

std::optional<DocumentServerCalls::Document> DocumentServerCalls::document() const
{
    Document document;
    document.siteName = m_task.sitename();
    // The site record is fetched afresh here, so a ticket renewed since the last call is the one
    // used.
    document.ticket = stringValue(siteRecord(document.siteName).value(QStringLiteral("Ticket")));
    const std::optional<qint32> documentId =
        TADocumentTask::documentIdFromText(stringValue(m_task.objectForKey(QStringLiteral("DocumentId"))));
    // The binding is fetched only after both the ticket and the document number are known.
    if (document.ticket.isEmpty() || !documentId)
        return std::nullopt;
    document.documentId = *documentId;
    document.binding = center().bindingForSitename(document.siteName);
    return document;
}

QString DocumentServerCalls::fileName(const Document& document)
{
    return center().getDocumentWithId(document.documentId, document.ticket, document.binding);
}

bool DocumentServerCalls::download(const Document& document, const QString& fileName, QIODevice& sink, Error* error) const
{
    return center().downloadFileWithDocumentID(document.documentId, fileName, document.ticket, document.binding,
                                               m_task.taskID(), sink, error);
}

bool DocumentServerCalls::shouldBeReadOnly(const Document& document) const
{
    return center().getShouldLockFileForDocumentCheckoutStatusWithDocumentID(document.documentId, document.ticket,
                                                                            document.binding, m_task.taskID());
}

bool DocumentServerCalls::checkTicket(const QVariantMap& site, bool* signInWaits) const
{
    RuzeDerCommunicationCenter& communication = center();
    const QString siteName = m_task.sitename();
    *signInWaits = false;
    if (communication.checkHello(stringValue(site.value(QStringLiteral("Ticket"))), siteName, true))
        return true;
    // The site's ticket checks wait for its open login window: the user is shown where.
    *signInWaits = communication.isLoginInProgressForSite(siteName);
    if (*signInWaits)
        communication.bringWaitingSignInToFront();
    return false;
}

bool DocumentServerCalls::upload(const QString& path, Error* error) const
{
    // The ticket as the check made it.
    const std::optional<Document> target = document();
    // A missing ticket or document number fails before any server call. The message is set only if
    // an error object was passed.
    if (!target) {
        if (error)
            error->message = QStringLiteral("no ticket or document number");
        return false;
    }
    return center().uploadFile(path, target->documentId, target->ticket, target->binding, m_task.taskID(), error);
}

EditingSession::CheckedOut DocumentServerCalls::checkoutState() const
{
    const std::optional<Document> target = document();
    if (!target)
        return EditingSession::CheckedOut::CannotTell;
    // The server's silence (no value) maps to CannotTell rather than to No.
    const std::optional<bool> result = center().checkedOutStateForDocumentId(target->documentId, target->ticket, target->binding);
    VLOG(lcTasks).noquote() << "Document checkout status: "
            + QString::fromLatin1(!result ? "the server did not say" : *result ? "true" : "false");
    if (!result)
        return EditingSession::CheckedOut::CannotTell;
    return *result ? EditingSession::CheckedOut::Yes : EditingSession::CheckedOut::No;
}

bool DocumentServerCalls::checkIn() const
{
    const std::optional<Document> target = document();
    // Without a ticket or a document number, the check-in reports failure without calling the
    // server.
    if (!target)
        return false;
    const bool result = center().checkinDocumentWithId(target->documentId, target->ticket, target->binding, m_task.taskID());
    VLOG(lcTasks).noquote() << "Checked in document with task id: " + m_task.taskID() + " ("
            + QString::fromLatin1(result ? "true" : "false") + ")";
    return result;
}

void DocumentServerCalls::cancelTransfer() const
{
    // Stopping works only through the task id registered with the center. This call itself ends
    // nothing.
    center().registerTaskIdForCanceling(m_task.taskID());
}
