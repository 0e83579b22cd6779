// The service operations of the communication center: one wrapper per web-service operation that
// builds the request, makes the call on the caller's thread, checks the reply and hands out plain
// records.
#include "RuzeDerCommunicationCenter.h"

#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "CommunicationCenterKeys.h"
#include "DocumentTransfer.h"
#include "Log.h"
#include "Orvane.h"
#include "ReplyRecordTaker.h"
#include "RuzeDerConfigurationManager.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"
#include "SFHFKeychainUtils.h"
#include "ServiceRecords.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QLoggingCategory>

#include <utility>


// Only declares lcCommunication, which the qCInfo, qCWarning and VLOG lines below use;
// Q_DECLARE_LOGGING_CATEGORY needs a matching Q_LOGGING_CATEGORY definition in one translation
// unit for the program to link.
Q_DECLARE_LOGGING_CATEGORY(lcCommunication)

using namespace CommunicationCenterKeys;

namespace {


// Builds a binding from the site record's service URL. A record without kServiceURL, or with an
// empty one, gives nullptr, and the callers test for that before making any operation call.
RuzeDerCommunicationCenter::Binding bindingForRecord(const QVariantMap& site)
{
    const QString serviceURL = site.value(kServiceURL).toString();
    if (serviceURL.isEmpty())
        return nullptr;
    return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(serviceURL);
}

// The error of a failed wrapper call: the reply's own error, else "server denied access" (403);
// a SOAP fault among the body parts makes it "SOAPLayerError" (404). Only when asked for and a reply
// exists.
void setErrorFromReply(const RuzeDerCommunicationCenter::Response& response, Error* error)
{
    // Nothing is written without both an error slot and a reply, so a null response leaves *error
    // as it was.
    if (!error || !response)
        return;
    // The reply's own error comes before the generic 403 one; the fault check below then replaces
    // either of them.
    if (response->error())
        *error = response->error();
    else
        *error = Error(QString::fromLatin1(RuzeDerCommunicationCenter::kServerDeniedErrorDomain), 403,
                       QStringLiteral("The server denied access"));
    // This is checked last, so a fault wins over anything set above; faultstring() fills %1, so a
    // fault string "Invalid ticket" gives "The server answered with a fault: Invalid ticket".
    if (response->fault())
        *error = Error(QString::fromLatin1(RuzeDerCommunicationCenter::kSOAPLayerErrorDomain), 404,
                       QStringLiteral("The server answered with a fault: %1").arg(response->fault()->faultstring()));
}

// Empties a sink that a failed attempt wrote into.
bool resetSink(QIODevice& sink)
{
    // A file is truncated and rewound so that a retry writes from offset 0 with no stale tail from
    // the failed attempt; the result is false if either step fails.
    if (auto* file = qobject_cast<QFileDevice*>(&sink))
        return file->resize(0) && file->seek(0);
    if (auto* buffer = qobject_cast<QBuffer*>(&sink)) {
        // Clearing the byte array before seeking means data() afterwards holds only what the next
        // attempt writes.
        buffer->buffer().clear();
        return buffer->seek(0);
    }
    // Any other device can only be rewound, not emptied. Being at 0 already counts as success,
    // otherwise seek(0) decides, and a sequential device that cannot seek back returns false here.
    return sink.pos() == 0 || sink.seek(0);
}

// Takes the records out of a parsed list and hands each to `convert`, letting it go at once: the
// reply's objects are freed while the converted records are made, so a long list is not held twice.
template <typename Record, typename Convert>
void takeEach(QList<std::shared_ptr<Record>>& records, Convert convert)
{
    // std::exchange empties the parsed list before the loop starts, so `records` holds nothing
    // afterwards, even for a caller that reads it again.
    QList<std::shared_ptr<Record>> taken = std::exchange(records, {});
    for (std::shared_ptr<Record>& record : taken) {
        // convert gets a reference only, so it must copy whatever it needs, because the next line
        // drops this list's owning pointer.
        convert(*record);
        // Resetting here frees the record now if nothing else shares it, instead of waiting until
        // `taken` goes out of scope after the loop.
        record.reset();
    }
}

// Makes the record of each appointment of a list reply while the reply is parsed, so that the objects
// of a long list never exist all at once; a list that the reply names twice keeps its last, as the
// reply does.
class AppointmentRecordTaker final : public ReplyRecordTaker {
public:
    // Drops the records of an earlier parse so one taker can serve several parses without mixing
    // them; m_participants is deliberately kept, so sharing carries across parses.
    void parseStarted() override
    {
        m_pending.clear();
        m_byList.clear();
    }
    bool take(const std::shared_ptr<RuzeDerMessage>& record) override
    {
        // Any other message type returns false, which is how the taker reports that it did not
        // take the record.
        const auto* appointment = dynamic_cast<const tns1_AppointmentData*>(record.get());
        if (!appointment)
            return false;
        // The record waits in m_pending until the enclosing field ends, because the list it
        // belongs to is not known yet at this point.
        makeRecord(*appointment, m_pending);
        return true;
    }
    // Pending records are attached to whichever field ends after them; a field with nothing
    // pending adds no entry, so fields other than appointment lists do not grow m_byList.
    void fieldEnded(const std::shared_ptr<RuzeDerMessage>& field) override
    {
        // The list is held with its records, so that no later list can take its address.
        if (!m_pending.isEmpty())
            m_byList.append({field, std::exchange(m_pending, {})});
    }
    // Appends the record of `appointment` (none without an id) to `records`; the participants of all
    // the reply's appointments share their equal records.
    void makeRecord(const tns1_AppointmentData& appointment, QList<QVariantMap>& records)
    {
        // Moving out of the optional puts the map into the list without copying it; an appointment
        // that yields nullopt adds nothing.
        if (std::optional<QVariantMap> made = ServiceRecords::appointmentRecord(appointment, &m_participants))
            records.append(std::move(*made));
    }
    // The records made from the items of `list`, in their order; they leave the taker.
    QList<QVariantMap> recordsOf(const std::shared_ptr<tns1_ArrayOfAppointmentData>& list)
    {
        // Lists are matched by object identity, not by content, so `list` must be the very object
        // that ended as a field during this parse.
        for (auto& [field, records] : m_byList) {
            // Casting to the base type makes the parsed list pointer comparable with the stored
            // field pointer.
            if (field.get() == static_cast<const RuzeDerMessage*>(list.get()))
                return std::exchange(records, {});
        }
        // An unknown list gives an empty result; so does asking a second time for the same list,
        // because the first call exchanged its records out.
        return {};
    }

private:
    // Lives as long as the taker, so participant records are shared across every appointment of
    // every parse this taker sees.
    ServiceRecords::SharedParticipants m_participants;
    // Records made since the last field ended and not yet tied to a list.
    QList<QVariantMap> m_pending;
    // Each ended list field paired with its records, in the order the fields ended; holding the
    // pointer keeps that object alive.
    QList<std::pair<std::shared_ptr<RuzeDerMessage>, QList<QVariantMap>>> m_byList;
};

// The bytes a download wrote into memory; empty when it failed.
QByteArray intoMemory(const std::function<bool(QIODevice&)>& download)
{
    // The buffer is local, and its bytes leave it only through the QByteArray returned by value.
    QBuffer buffer;
    // Opened ReadWrite so the download can write into it and resetSink can seek it back to 0 for a
    // second attempt.
    buffer.open(QIODevice::ReadWrite);
    // Any partial bytes of a failed download are discarded along with the buffer.
    if (!download(buffer))
        return QByteArray();
    return buffer.data();
}

} // namespace

// ---- Alarms ----

std::optional<QList<QVariantMap>> RuzeDerCommunicationCenter::getAlarmsForSitename(const QString& sitename,
                                                                                   const QString& ticket)
{
    // The site record supplies both the request options and the service URL; the binding is built
    // only after the request is filled in.
    const QVariantMap site = configuration().siteWithName(sitename);
    auto request = std::make_shared<tns1_GetAlarms>();
    // Invitations are always requested, while appointments in general are requested only when the
    // site's ShowAlarmsBefore flag is set.
    request->setIncludeInvitations(true);
    if (site.value(QStringLiteral("ShowAlarmsBefore")).toBool()) {
        request->setIncludeAllAppointments(true);
        // MinutesBefore is sent only when the key exists, so a site without it leaves the lead
        // time unset in the request; a stored 15 is sent as 15.0.
        if (site.contains(QStringLiteral("MinutesBefore")))
            request->setDefaultAlarmLeadTimeInMinutes(site.value(QStringLiteral("MinutesBefore")).toDouble());
    }
    const Binding binding = bindingForRecord(site);
    if (!binding)
        return std::nullopt;
    // The call runs synchronously on this thread. The ticket used is the caller's argument, not
    // the one stored in the site.
    const Response response = binding->GetAlarmsUsingParameters(request, assemblyVersion(), fileVersion(), ticket);
    // A valid reply with no body parts counts as failure (nullopt), whereas parts that hold no
    // alarms give an empty list.
    if (!isValidResponseNum(response) || !response->bodyParts() || response->bodyParts()->isEmpty())
        return std::nullopt;
    QList<QVariantMap> alarms;
    // Only GetAlarms response parts are read, and the alarms of several parts are appended in
    // order.
    for (const auto& part : response->bodyPartsOfClass<tns1_GetAlarmsResponse>()) {
        const std::shared_ptr<tns1_RuzeDerMultiAlarmData> data = part->Response();
        if (!data)
            continue;
        QVariantMap keys;
        // Each timing value is stored only when present; a part with neither value stores nothing,
        // so values stored earlier stay in the site.
        if (data->PollingInterval())
            keys.insert(QStringLiteral("PollingInterval"), ServiceRecords::recordNumber(*data->PollingInterval()));
        if (data->SilentAfter())
            keys.insert(QStringLiteral("SilentAfter"), ServiceRecords::recordNumber(*data->SilentAfter()));
        if (!keys.isEmpty())
            storeSiteKeys(sitename, keys);
        if (const auto list = data->Alarms()) {
            for (const auto& alarm : list->RuzeDerAlarmData())
                alarms.append(ServiceRecords::alarmRecord(*alarm));
        }
    }
    return alarms;
}

std::optional<QList<QVariantMap>> RuzeDerCommunicationCenter::getAlarmsForSite(const QVariantMap& site)
{
    // An empty site record fails before any network call is made.
    if (site.isEmpty())
        return std::nullopt;
    const QString name = site.value(kSitename).toString();
    const QString user = site.value(kUsername).toString();
    QString ticket = site.value(kTicket).toString();
    // With no ticket, one login is tried with the keychain password, and the new ticket is stored
    // in the site before the hello check uses it.
    if (ticket.isEmpty()) {
        qCInfo(lcCommunication).noquote() << QStringLiteral("No ticket for: %1").arg(name);
        if (!user.isEmpty() && !name.isEmpty())
            ticket = ticketForAuthenticateWithUsername(user, SFHFKeychainUtils::getPasswordForUsername(user, name), name);
        if (ticket.isEmpty())
            return std::nullopt;
        storeSiteKeys(name, { { kTicket, ticket } });
    }
    // The check may log in again (storing a new ticket) and rename the site: the alarms are asked
    // with what the site holds after it.
    const auto alarmsAfterCheck = [this, &name]() -> std::optional<QList<QVariantMap>> {
        // The site is read afresh rather than taken from `site`, which is the caller's copy from
        // before the check.
        const QVariantMap current = currentSite(name);
        const QString currentName = current.value(kSitename).toString();
        const QString currentTicket = current.value(kTicket).toString();
        // If either value is missing after the check there is no usable login, so no alarm call is
        // made.
        if (currentName.isEmpty() || currentTicket.isEmpty())
            return std::nullopt;
        return getAlarmsForSitename(currentName, currentTicket);
    };
    // First try: if the ticket as it stands passes the check, the alarms follow directly.
    if (checkHello(ticket, name, false))
        return alarmsAfterCheck();
    // A site that needs federated login is not retried with a password. The check runs once more
    // with true, its result is discarded, and the call returns nullopt whatever happened.
    if (site.value(QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey)).toBool()) {
        std::ignore = checkHello(ticket, name, true);
        return std::nullopt;
    }
    // The password path needs both names, because the keychain lookup is keyed by them.
    if (user.isEmpty() || name.isEmpty())
        return std::nullopt;
    const QString password = SFHFKeychainUtils::getPasswordForUsername(user, name);
    // A null password (none stored) skips the login and re-checks the old ticket, while an empty
    // but non-null one still attempts a login.
    if (!password.isNull()) {
        ticket = ticketForAuthenticateWithUsername(user, password, name);
        if (ticket.isEmpty())
            return std::nullopt;
        storeSiteKeys(name, { { kTicket, ticket } });
    }
    // Last try with the ticket now held: the fresh one, or, when no password was stored, the same
    // one that failed the first check.
    if (checkHello(ticket, name, false))
        return alarmsAfterCheck();
    return std::nullopt;
}

std::optional<QList<QVariantMap>> RuzeDerCommunicationCenter::getAlarmsForSitename(const QString& sitename)
{
    // An empty name fails without any site lookup.
    if (sitename.isEmpty())
        return std::nullopt;
    return getAlarmsForSite(configuration().siteWithName(sitename));
}

std::optional<QList<QVariantMap>> RuzeDerCommunicationCenter::getAlarmsForTaskURL(const QUrl& url)
{
    // If siteNameForURL gives an empty name, the overload below returns nullopt without looking
    // anything up.
    return getAlarmsForSitename(RuzeDerConfigurationManager::siteNameForURL(url));
}

// ---- Document transfers ----

bool RuzeDerCommunicationCenter::download(bool isTemplate, qint64 documentId, const QString& ticket,
                                          const Binding& binding, const QString& taskId, QIODevice& sink, Error* error)
{
    // Templates use the Template stream and the task's language code, while documents pass an
    // empty language. A new transfer is built per call, so no state carries over between
    // downloads.
    DocumentTransfer transfer(*this, binding, ticket, taskId,
                              isTemplate ? DocumentTransfer::Stream::Template : DocumentTransfer::Stream::Document,
                              isTemplate ? languageCodeForTask(taskId) : QString());
    // Bytes are written from the sink's current position; the result and any error come from the
    // transfer alone.
    return transfer.download(documentId, sink, error);
}

// The file name is unused; documents and templates differ only in the stream that download()
// selects.
bool RuzeDerCommunicationCenter::readDocument(qint64 documentId, const QString&, const QString& ticket,
                                              const Binding& binding, const QString& taskId, QIODevice& sink,
                                              Error* error)
{
    return download(false, documentId, ticket, binding, taskId, sink, error);
}

// The in-memory form makes the same call into a fresh buffer, and any failure gives an empty
// QByteArray.
QByteArray RuzeDerCommunicationCenter::readDocument(qint64 documentId, const QString& filename, const QString& ticket,
                                                    const Binding& binding, const QString& taskId, Error* error)
{
    return intoMemory([&](QIODevice& sink) { return readDocument(documentId, filename, ticket, binding, taskId, sink, error); });
}

// Same as readDocument except that the template stream and the task's language code are used.
bool RuzeDerCommunicationCenter::readTemplate(qint64 documentId, const QString&, const QString& ticket,
                                              const Binding& binding, const QString& taskId, QIODevice& sink,
                                              Error* error)
{
    return download(true, documentId, ticket, binding, taskId, sink, error);
}

QByteArray RuzeDerCommunicationCenter::readTemplate(qint64 documentId, const QString& filename, const QString& ticket,
                                                    const Binding& binding, const QString& taskId, Error* error)
{
    return intoMemory([&](QIODevice& sink) { return readTemplate(documentId, filename, ticket, binding, taskId, sink, error); });
}

// Negative ids are tried first as templates and then as documents, while non-negative ids go
// straight to the document stream.
bool RuzeDerCommunicationCenter::downloadFileWithDocumentID(qint64 documentId, const QString& filename,
                                                            const QString& ticket, const Binding& binding,
                                                            const QString& taskId, QIODevice& sink, Error* error)
{
    // Fails on a null name, not on an empty one (QString() is null, an empty literal is not), or
    // on a missing binding, before any transfer starts.
    if (filename.isNull() || !binding) {
        setError(error, DocumentTransfer::makeError(DocumentTransfer::NoBinding,
                                                    QStringLiteral("No file name or no connection to the site")));
        return false;
    }
    if (documentId < 0) {
        Error templateError;
        // The start position makes the template attempt succeed only if it wrote at least one
        // byte: a sink at 0 that is still at 0 after a successful call falls through to the
        // document read.
        const qint64 start = sink.pos();
        if (readTemplate(documentId, filename, ticket, binding, taskId, sink, &templateError) && sink.pos() > start)
            return true;
        // A cancel stops both attempts. Only the Cancelled code in DocumentTransfer's domain
        // counts, so the same number from another domain still falls back to the document read.
        if (templateError.code == DocumentTransfer::Cancelled
            && templateError.domain == QLatin1String(DocumentTransfer::kErrorDomain)) {
            setError(error, templateError);
            return false;
        }
        // No template bytes: the same id may name a document.
        if (!resetSink(sink)) {
            // If the sink could not be emptied, the document would be appended after template
            // bytes, so the call fails instead.
            setError(error, DocumentTransfer::makeError(DocumentTransfer::SinkFailed,
                                                        QStringLiteral("Could not empty the download's file")));
            return false;
        }
    }
    // Reached for every non-negative id, and for a negative id whose template read failed or wrote
    // nothing. The template's own error is dropped here, and the document read fills *error.
    return readDocument(documentId, filename, ticket, binding, taskId, sink, error);
}

QByteArray RuzeDerCommunicationCenter::downloadFileWithDocumentID(qint64 documentId, const QString& filename,
                                                                  const QString& ticket, const Binding& binding,
                                                                  const QString& taskId, Error* error)
{
    return intoMemory([&](QIODevice& sink) {
        return downloadFileWithDocumentID(documentId, filename, ticket, binding, taskId, sink, error);
    });
}

// Uploads through the document stream; the task id is unregistered for canceling after the
// transfer, whatever its result.
bool RuzeDerCommunicationCenter::uploadDocument(const QString& path, qint64 documentId, const QString& ticket,
                                                const Binding& binding, const QString& taskId, Error* error)
{
    DocumentTransfer transfer(*this, binding, ticket, taskId, DocumentTransfer::Stream::Document);
    // Only Completed counts as success; every other UploadResult gives false.
    const bool completed = transfer.upload(path, documentId, error) == DocumentTransfer::UploadResult::Completed;
    unregisterTaskIdForCanceling(taskId);
    return completed;
}

bool RuzeDerCommunicationCenter::uploadTemplate(const QString& path, qint64 documentId, const QString& ticket,
                                                const Binding& binding, const QString& taskId, Error* error)
{
    // Templates send the task's language code along with the upload.
    DocumentTransfer transfer(*this, binding, ticket, taskId, DocumentTransfer::Stream::Template,
                              languageCodeForTask(taskId));
    const bool completed = transfer.upload(path, documentId, error) == DocumentTransfer::UploadResult::Completed;
    unregisterTaskIdForCanceling(taskId);
    return completed;
}

bool RuzeDerCommunicationCenter::uploadFile(const QString& path, qint64 documentId, const QString& ticket,
                                            const Binding& binding, const QString& taskId, Error* error)
{
    // An empty path fails without touching the cancel registration, unlike the missing-file case
    // below.
    if (path.isEmpty()) {
        setError(error, DocumentTransfer::makeError(DocumentTransfer::FileUnreadable, QStringLiteral("No file to upload")));
        return false;
    }
    // Checked just before the transfer starts; the task id is unregistered here because no
    // transfer will run to do it.
    if (!QFile::exists(path)) {
        qCWarning(lcCommunication).noquote() << QStringLiteral("File disappeared before upload! file: %1").arg(path);
        setError(error, DocumentTransfer::makeError(DocumentTransfer::FileUnreadable,
                                                    QStringLiteral("The file %1 disappeared before the upload").arg(path)));
        unregisterTaskIdForCanceling(taskId);
        return false;
    }
    // Negative ids try the template stream first.
    if (documentId < 0) {
        DocumentTransfer transfer(*this, binding, ticket, taskId, DocumentTransfer::Stream::Template,
                                  languageCodeForTask(taskId));
        // Only a template stream that could not be begun falls back to the document stream (a
        // cancel registered meanwhile stays registered for it).
        const DocumentTransfer::UploadResult result = transfer.upload(path, documentId, error);
        // Any result other than BeginFailed is final: Completed means success, and a template
        // upload that began and then failed is not retried as a document.
        if (result != DocumentTransfer::UploadResult::BeginFailed) {
            unregisterTaskIdForCanceling(taskId);
            return result == DocumentTransfer::UploadResult::Completed;
        }
    }
    // Reached for non-negative ids and after a BeginFailed template attempt; uploadDocument builds
    // its own transfer and unregisters the task id itself.
    return uploadDocument(path, documentId, ticket, binding, taskId, error);
}

// ---- Check-out, check-in, document name ----

namespace {

// The check-out status of the last body part whose value is a known status (below 5), or 0 (also
// for a failed call).
int checkoutStatus(RuzeDerCommunicationCenter& center, qint64 documentId, const QString& ticket,
                   const RuzeDerCommunicationCenter::Binding& binding)
{
    // No binding and a failed call both give 0, the same value as a reply with no usable part.
    if (!binding)
        return 0;
    auto request = std::make_shared<RuzeDerServerSvc_GetCheckoutStatusRequest>();
    request->setDocumentId(double(documentId));
    const auto response = binding->GetCheckoutStatusUsingParameters(request, center.assemblyVersion(),
                                                                    center.fileVersion(), ticket);
    if (!center.isValidResponseNum(response))
        return 0;
    int status = 0;
    for (const auto& part : response->bodyPartsOfClass<RuzeDerServerSvc_GetCheckoutStatusResponse>()) {
        // Later parts override earlier ones, and a value of 5 or more is skipped, keeping the
        // previous one; for example, parts with 2 and 7 give 2.
        if (part->CheckoutStatus() < 5)
            status = part->CheckoutStatus();
    }
    return status;
}

} // namespace

bool RuzeDerCommunicationCenter::getShouldLockFileForDocumentCheckoutStatusWithDocumentID(
    qint64 documentId, const QString& ticket, const Binding& binding, const QString&)
{
    // Locks when nobody holds the document or another user does; any other status does not lock.
    // The unnamed last parameter is unused.
    const int status = checkoutStatus(*this, documentId, ticket, binding);
    return status == RuzeDerServerSvc_CheckoutStatus_NotCheckedOut || status == RuzeDerServerSvc_CheckoutStatus_CheckedOutOther;
}

bool RuzeDerCommunicationCenter::isCheckedOutForDocumentId(qint64 documentId, const QString& ticket,
                                                           const Binding& binding, const QString&)
{
    // True when the document is checked out by anyone, whether the caller or another user.
    const int status = checkoutStatus(*this, documentId, ticket, binding);
    return status == RuzeDerServerSvc_CheckoutStatus_CheckedOutOwn || status == RuzeDerServerSvc_CheckoutStatus_CheckedOutOther;
}

std::optional<bool> RuzeDerCommunicationCenter::checkedOutStateForDocumentId(qint64 documentId, const QString& ticket,
                                                                            const Binding& binding)
{
    // Unlike the two bool forms, this separates checked out, not checked out and unknown: any
    // status other than the four listed gives nullopt.
    switch (checkoutStatus(*this, documentId, ticket, binding)) {
    case RuzeDerServerSvc_CheckoutStatus_CheckedOutOwn:
    case RuzeDerServerSvc_CheckoutStatus_CheckedOutOther:
        return true;
    case RuzeDerServerSvc_CheckoutStatus_NotCheckedOut:
    case RuzeDerServerSvc_CheckoutStatus_NotSupported:
        return false;
    default:
        return std::nullopt;
    }
}

bool RuzeDerCommunicationCenter::checkinDocumentWithId(qint64 documentId, const QString& ticket,
                                                       const Binding& binding, const QString&)
{
    // Success means only that the reply was valid; no body part is read.
    if (!binding)
        return false;
    auto request = std::make_shared<RuzeDerServerSvc_CheckinDocumentRequest>();
    request->setDocumentId(double(documentId));
    return isValidResponseNum(binding->CheckinDocumentUsingParameters(request, assemblyVersion(), fileVersion(), ticket));
}

RuzeDerCommunicationCenter::Binding RuzeDerCommunicationCenter::bindingForSitename(const QString& sitename)
{
    // The site is looked up on every call, and no binding is cached here.
    return bindingForRecord(configuration().siteWithName(sitename));
}

QString RuzeDerCommunicationCenter::getDocumentWithId(qint64 documentId, const QString& ticket, const QString& sitename)
{
    return getDocumentWithId(documentId, ticket, bindingForSitename(sitename));
}

QString RuzeDerCommunicationCenter::getDocumentWithId(qint64 documentId, const QString& ticket, const Binding& binding)
{
    if (!binding)
        return QString();
    auto request = std::make_shared<tns1_GetDocumentInfo>();
    request->setDocumentId(double(documentId));
    const Response response = binding->GetDocumentInfoUsingParameters(request, assemblyVersion(), fileVersion(), ticket);
    if (!isValidResponseNum(response))
        return QString();
    // With several parts the last one's file name is used, and a part with no FileName gives an
    // empty name.
    const auto parts = response->bodyPartsOfClass<tns1_GetDocumentInfoResponse>();
    if (parts.isEmpty())
        return QString();
    QString name = parts.last()->FileName().value_or(QString());
    // Square brackets become round ones, so "Report [v2].pdf" becomes "Report (v2).pdf"; the
    // contains check skips both replace passes when there is no '['.
    if (name.contains(QLatin1Char('[')))
        name.replace(QLatin1Char('['), QLatin1Char('(')).replace(QLatin1Char(']'), QLatin1Char(')'));
    return name;
}

// ---- System info, selections, persons, appointments ----

QString RuzeDerCommunicationCenter::checkedTicketForSite(QString& sitename)
{
    // `sitename` is updated in place: after a passing check, the caller gets the site's current
    // name and ticket, either of which the check may have changed.
    if (sitename.isEmpty())
        return QString();
    const QString ticket = configuration().siteWithName(sitename).value(kTicket).toString();
    // Only the stored ticket is checked; unlike getAlarmsForSite, there is no login retry with a
    // password here.
    if (ticket.isEmpty() || !checkHello(ticket, sitename, false))
        return QString();
    const QVariantMap current = currentSite(sitename);
    // If the site is gone after the check, an empty ticket is returned and `sitename` keeps its
    // old value.
    if (current.isEmpty())
        return QString();
    sitename = current.value(kSitename).toString();
    return current.value(kTicket).toString();
}

QVariantMap RuzeDerCommunicationCenter::getSystemInfoForSite(const QString& sitename, const QString& ticket)
{
    // Returned empty for a missing binding or a failed call alike, so an empty map cannot be told
    // apart from a reply with no fields.
    QVariantMap info;
    const Binding binding = bindingForSitename(sitename);
    if (!binding)
        return info;
    const Response response = binding->GetSystemInfoUsingParameters(std::make_shared<tns1_GetSystemInfo>(),
                                                                     assemblyVersion(), fileVersion(), ticket);
    if (!isValidResponseNum(response))
        return info;
    for (const auto& part : response->bodyPartsOfClass<tns1_GetSystemInfoResponse>()) {
        // Each optional field is copied only when present, under its Latin-1 key name; with
        // several parts, a later part's value replaces an earlier one under the same key.
        const std::pair<const char*, std::optional<QString>> fields[] = {
            { "CompanyName", part->CompanyName() }, { "AssemblyVersion", part->AssemblyVersion() },
            { "BranchName", part->BranchName() },   { "BuildLabel", part->BuildLabel() },
            { "FileVersion", part->FileVersion() },
        };
        for (const auto& [key, value] : fields) {
            if (value)
                info.insert(QString::fromLatin1(key), *value);
        }
    }
    return info;
}

std::optional<QVariantMap> RuzeDerCommunicationCenter::getSystemInfoForSite(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    QString sitename = name;
    // Works on a copy so that the name as the check leaves it is used without changing the
    // caller's string.
    const QString ticket = checkedTicketForSite(sitename);
    if (ticket.isEmpty()) {
        qCInfo(lcCommunication) << "Unable to load SystemInfos";
        return std::nullopt;
    }
    // A map is always returned from here on, empty if the system-info call itself failed; only a
    // missing ticket gives nullopt.
    const QVariantMap info = getSystemInfoForSite(sitename, ticket);
    VLOG(lcCommunication) << "sysInfoDict:" << info;
    return info;
}

QList<QVariantMap> RuzeDerCommunicationCenter::getSelectionsWithSearchTerm(const QString& searchTerm,
                                                                           const QString& sitename,
                                                                           const QString& ticket, Error* error)
{
    QList<QVariantMap> selections;
    const Binding binding = bindingForSitename(sitename);
    // No binding returns an empty list and leaves *error untouched.
    if (!binding)
        return selections;
    auto request = std::make_shared<tns1_GetSelections>();
    request->setSearchTerm(searchTerm);
    const Response response = binding->GetSelectionsUsingParameters(request, assemblyVersion(), fileVersion(), ticket);
    if (!isValidResponseNum(response)) {
        // A call that never got an answer says nothing about what the server offers: its transport
        // error is reported as it is, not as a reply without a result.
        if (response && response->error() && !response->fault())
            setError(error, response->error());
        else
            std::ignore = checkErrorConditionForResponse(response, error);
        return selections;
    }
    // Selections from all matching parts are appended in reply order.
    for (const auto& part : response->bodyPartsOfClass<tns1_GetSelectionsResponse>()) {
        if (const auto list = part->Selections()) {
            for (const auto& selection : list->SelectionData())
                selections.append(ServiceRecords::selectionRecord(*selection));
        }
    }
    return selections;
}

std::optional<QList<QVariantMap>> RuzeDerCommunicationCenter::getSelections(const QString& searchTerm,
                                                                            const QString& name, Error* error)
{
    QString sitename = name;
    // nullopt means there was no checked ticket; an empty list can still come back, with *error
    // set by the call.
    const QString ticket = checkedTicketForSite(sitename);
    if (ticket.isEmpty())
        return std::nullopt;
    return getSelectionsWithSearchTerm(searchTerm, sitename, ticket, error);
}

std::optional<QByteArray> RuzeDerCommunicationCenter::getPersonPictureForPersonID(qint64 personId,
                                                                                  const QString& sitename,
                                                                                  const QString& ticket, Error* error)
{
    // No binding gives nullopt without setting *error.
    const Binding binding = bindingForSitename(sitename);
    if (!binding)
        return std::nullopt;
    auto request = std::make_shared<tns1_GetPersonPicture>();
    request->setPersonId(double(personId));
    const Response response = binding->GetPersonPictureUsingParameters(request, assemblyVersion(), fileVersion(), ticket);
    if (!isValidResponseNum(response)) {
        setErrorFromReply(response, error);
        return std::nullopt;
    }
    std::optional<QByteArray> image;
    for (const auto& part : response->bodyPartsOfClass<tns1_GetPersonPictureResponse>()) {
        // Empty images are skipped and, among several non-empty ones, the last wins; a reply with
        // none gives nullopt rather than an empty array.
        if (part->Image() && !part->Image()->isEmpty())
            image = part->Image();
    }
    return image;
}

QList<QVariantMap> RuzeDerCommunicationCenter::getSelectionPersonMembersForSelectionID(
    std::optional<qint64> selectionId, const QString& sitename, const QString& ticket, bool fetchPicture, Error* error)
{
    VLOG(lcCommunication).noquote() << QStringLiteral("GetSelectionPersonMembersUsingParameters for site: %1").arg(sitename);
    QList<QVariantMap> persons;
    const Binding binding = bindingForSitename(sitename);
    // A missing selection id returns before any call is made, although the binding has already
    // been built.
    if (!selectionId || !binding)
        return persons;
    auto request = std::make_shared<tns1_GetSelectionPersonMembers>();
    request->setSelectionId(double(*selectionId));
    const Response response = binding->GetSelectionPersonMembersUsingParameters(request, assemblyVersion(),
                                                                                fileVersion(), ticket);
    if (!isValidResponseNum(response)) {
        setErrorFromReply(response, error);
        VLOG(lcCommunication).noquote() << QStringLiteral("GetSelectionPersonMembersUsingParameters failed with error: %1")
                                               .arg(error ? error->toString() : QString());
        return persons;
    }
    for (const auto& part : response->bodyPartsOfClass<tns1_GetSelectionPersonMembersResponse>()) {
        if (const auto list = part->Persons()) {
            // Reserving grows the capacity to fit this part's persons on top of those appended
            // from earlier parts.
            persons.reserve(persons.size() + list->PersonData().size());
            // Each person becomes a record while the parsed list empties; with fetchPicture, a
            // fetcher that can make one picture call per person, on this thread, is passed along.
            takeEach(list->PersonData(), [&](const tns1_PersonData& person) {
                persons.append(personDataDictFromPersonData(person, sitename, ticket, fetchPicture));
            });
        }
    }
    return persons;
}

std::optional<QList<QVariantMap>> RuzeDerCommunicationCenter::getSelectionPersonMembersForSelectionID(
    std::optional<qint64> selectionId, const QString& name, bool fetchPicture, Error* error)
{
    QString sitename = name;
    const QString ticket = checkedTicketForSite(sitename);
    if (ticket.isEmpty())
        return std::nullopt;
    return getSelectionPersonMembersForSelectionID(selectionId, sitename, ticket, fetchPicture, error);
}

std::optional<QVariantMap> RuzeDerCommunicationCenter::getAppointmentsSyncDateRangeForSitename(const QString& sitename,
                                                                                               const QString& ticket,
                                                                                               Error* error)
{
    const Binding binding = bindingForSitename(sitename);
    if (!binding)
        return std::nullopt;
    const Response response = binding->GetAppointmentSyncDateRangeUsingParameters(
        std::make_shared<tns1_GetAppointmentSyncDateRange>(), assemblyVersion(), fileVersion(), ticket);
    // A reply that carries an error returns nullopt before the validity check, so
    // setErrorFromReply is not reached and *error stays unset in that case.
    if (response->error())
        return std::nullopt;
    if (!isValidResponseNum(response)) {
        setErrorFromReply(response, error);
        return std::nullopt;
    }
    const auto parts = response->bodyPartsOfClass<tns1_GetAppointmentSyncDateRangeResponse>();
    // Only the last part is used for the date range.
    if (parts.isEmpty())
        return std::nullopt;
    return ServiceRecords::dateRangeRecord(*parts.last());
}

QList<QVariantMap> RuzeDerCommunicationCenter::getAppointmentsFromDate(const QDateTime& start, const QDateTime& end,
                                                                       const QString& sitename, const QString& ticket,
                                                                       Error* error)
{
    VLOG(lcCommunication).noquote() << QStringLiteral("GetAppointmentsInDateRangeUsingParameters for site: %1").arg(sitename);
    QList<QVariantMap> appointments;
    const Binding binding = bindingForSitename(sitename);
    if (!binding)
        return appointments;
    auto request = std::make_shared<tns1_GetAppointmentsInDateRange>();
    request->setStartDate(start);
    request->setEndDate(end);
    // The taker must outlive both the call and recordsOf below, because it holds the records made
    // during parsing until they are collected.
    AppointmentRecordTaker taker;
    const Response response = [&] {
        // The Scope lives only inside this lambda and ends as soon as the call returns, so the
        // taker is registered for this one parse only.
        const ReplyRecordTaker::Scope scope(&taker);
        return binding->GetAppointmentsInDateRangeUsingParameters(request, assemblyVersion(), fileVersion(), ticket);
    }();
    if (!isValidResponseNum(response)) {
        setErrorFromReply(response, error);
        VLOG(lcCommunication).noquote() << QStringLiteral("GetAppointmentsInDateRangeUsingParameters failed with error: %1")
                                               .arg(error ? error->toString() : QString());
        return appointments;
    }
    for (const auto& part : response->bodyPartsOfClass<tns1_GetAppointmentsInDateRangeResponse>()) {
        if (const auto list = part->Appointments()) {
            // Records the taker made during parsing come first, in reply order, followed by any
            // items still left in the list.
            appointments.append(taker.recordsOf(list));
            // What the parse did not hand over (none, unless the reply was read elsewhere).
            appointments.reserve(appointments.size() + list->AppointmentData().size());
            // The same taker is used, so participant sharing also covers appointments converted
            // here.
            takeEach(list->AppointmentData(),
                     [&](const tns1_AppointmentData& appointment) { taker.makeRecord(appointment, appointments); });
        }
    }
    return appointments;
}

// ---- Address import ----

QStringList RuzeDerCommunicationCenter::importColumnDefinitions()
{
    // The order here is the column order sent with an upload, and each uploaded row carries its
    // values position by position against it.
    QStringList columns {
        QStringLiteral("contact.name"), QStringLiteral("person.firstname"), QStringLiteral("person.middlename"),
        QStringLiteral("person.lastname"), QStringLiteral("person.mrmrs"), QStringLiteral("person.title"),
        QStringLiteral("person.birthdate"),
        QStringLiteral("person.email"), QStringLiteral("person.privatephones"), QStringLiteral("person.faxes"),
        QStringLiteral("person.mobilephones"), QStringLiteral("person.officephones"), QStringLiteral("person.country"),
        QStringLiteral("person.url"),
        QStringLiteral("person.address1"), QStringLiteral("person.address2"), QStringLiteral("person.city"),
        QStringLiteral("person.state"), QStringLiteral("person.zipcode"), QStringLiteral("person.department"),
        QStringLiteral("person.chat"), QStringLiteral("person.info"),
        QStringLiteral("contact.country"), QStringLiteral("contact.department"), QStringLiteral("contact.email"),
        QStringLiteral("contact.phone"), QStringLiteral("contact.fax"), QStringLiteral("contact.info"),
        QStringLiteral("contact.postaladdress1"), QStringLiteral("contact.postalcity"),
        QStringLiteral("contact.postalstate"), QStringLiteral("contact.postalzipcode"),
        QStringLiteral("contact.streetaddress1"), QStringLiteral("contact.streetcity"),
        QStringLiteral("contact.streetstate"), QStringLiteral("contact.streetzipcode"), QStringLiteral("contact.url"),
    };
    // Four more of each, in blocks.
    for (const char* repeated : { "person.email", "contact.email", "person.url", "contact.url", "person.privatephones",
                                  "person.faxes", "person.mobilephones", "person.officephones", "contact.phone",
                                  "contact.fax" }) {
        // Each name gets four copies in a row, so person.email is repeated four times, then
        // contact.email, and so on, giving 37 + 10 × 4 = 77 columns in all.
        for (int i = 0; i < 4; ++i)
            columns.append(QString::fromLatin1(repeated));
    }
    return columns;
}

void RuzeDerCommunicationCenter::uploadAddresses(const QList<QStringList>& rows, const QVariantMap& site, qint64 batchId)
{
    // Both the binding and the ticket come from the passed site record, not from a fresh lookup.
    const Binding binding = bindingForRecord(site);
    if (!binding) {
        qCWarning(lcCommunication) << "Import Failed! ";
        return;
    }
    auto request = std::make_shared<tns1_UploadImportData>();
    request->setBatchTaskId(double(batchId));
    auto columns = std::make_shared<tns2_ArrayOfstring>();
    // The column definitions are rebuilt for every upload.
    columns->string() = importColumnDefinitions();
    request->setColumnDefs(columns);
    auto lines = std::make_shared<tns1_ArrayOfImportLine>();
    for (const QStringList& row : rows) {
        auto line = std::make_shared<tns1_ImportLine>();
        auto values = std::make_shared<tns2_ArrayOfstring>();
        // Each row is sent as given, and its length is not compared with the column count.
        values->string() = row;
        line->setValues(values);
        // Every line is marked as selected.
        line->setSelected(true);
        lines->addImportLine(line);
    }
    request->setRows(lines);
    // The result is only logged; the method returns nothing, so callers cannot see whether the
    // import failed.
    const Response response = binding->UploadImportDataUsingParameters(request, assemblyVersion(), fileVersion(),
                                                                       site.value(kTicket).toString());
    if (!isValidResponseNum(response))
        qCWarning(lcCommunication) << "Import Failed! ";
}

// ---- Records ----

std::optional<QVariantMap> RuzeDerCommunicationCenter::addressDataDictFromAddressData(const tns1_AddressData* address,
                                                                                      const QString&, const QString&,
                                                                                      Error*)
{
    // The file name, ticket and error arguments are ignored, and the pointer is passed to
    // addressRecord as it is.
    return ServiceRecords::addressRecord(address);
}

QVariantMap RuzeDerCommunicationCenter::personDataDictFromPersonData(const tns1_PersonData& person,
                                                                     const QString& sitename, const QString& ticket,
                                                                     bool fetchPicture)
{
    // The fetcher stays empty when fetchPicture is false.
    ServiceRecords::PictureFetcher fetcher;
    if (fetchPicture) {
        // A picture that cannot be had leaves only that person without one: its failure is logged
        // here and never becomes the member call's error.
        fetcher = [this, sitename, ticket](qint64 personId) {
            Error pictureError;
            std::optional<QByteArray> picture = getPersonPictureForPersonID(personId, sitename, ticket, &pictureError);
            // Error converts to bool here; a set error is logged with the person id, and whatever
            // the picture call returned is passed on anyway.
            if (pictureError)
                qCWarning(lcCommunication).noquote() << QStringLiteral("The picture of person %1 could not be fetched: %2")
                                                            .arg(personId)
                                                            .arg(pictureError.toString());
            return picture;
        };
    }
    return ServiceRecords::personRecord(person, sitename, fetcher);
}
