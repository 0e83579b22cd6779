/*
 * Runs the server's stream protocol for one transfer: a begin call opens a stream and returns its
 * id, part calls each move at most kPartSize bytes, and an end call closes it. DocumentOps and
 * TemplateOps supply the message types and binding member pointers, so one body of downloadWith
 * and uploadWith serves both kinds of stream. Downloads keep several part requests pending through
 * OrderedCalls and take the replies oldest first. Uploads read and prepare the next part while the
 * current one is with the server. Cancellation is polled through the center before each part, and
 * the free-space reader is one process-wide atomic function pointer.
 */
#include "DocumentTransfer.h"

#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingOperations.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "CommunicationCenterKeys.h"
#include "Log.h"
#include "OrderedCalls.h"
#include "RecordValues.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerMessages.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QLoggingCategory>

#include <atomic>
#include <deque>
#include <limits>
#include <utility>

#include <sys/statvfs.h>

Q_DECLARE_LOGGING_CATEGORY(lcCommunication)

namespace {

using Binding = BasicHttpBinding_RuzeDer5Binding;
using Response = RuzeDerCommunicationCenter::Response;

// The three strings every binding operation takes after its request. They are gathered once per
// transfer, so the begin, part and end calls all send the same values.
struct CallHeaders {
    QString assemblyVersion;
    QString fileVersion;
    QString ticket;
};

// The operations and messages of the document streams.
struct DocumentOps {
    using BeginRead = tns1_BeginReadStream;
    using BeginReadResponse = tns1_BeginReadStreamResponse;
    using ReadPart = tns1_ReadStreamPart;
    using ReadPartResponse = tns1_ReadStreamPartResponse;
    using EndRead = tns1_EndReadStream;
    using BeginWrite = tns1_BeginWriteStream;
    using BeginWriteResponse = tns1_BeginWriteStreamResponse;
    using WritePart = tns1_WriteStreamPart;
    using WritePartOperation = BasicHttpBinding_RuzeDer5Binding_WriteStreamPart;
    using EndWrite = tns1_EndWriteStream;
    // Picks "template" or "document" in upload messages and keeps the end-of-read warning quiet
    // for templates.
    static constexpr bool isTemplate = false;
    // Member pointers, so the shared loops call the matching binding operation through call() or
    // readPartAsync without branching on the stream kind.
    static constexpr auto beginRead = &Binding::BeginReadStreamUsingParameters;
    static constexpr auto readPartAsync = &Binding::ReadStreamPartAsyncUsingParameters;
    static constexpr auto endRead = &Binding::EndReadStreamUsingParameters;
    static constexpr auto beginWrite = &Binding::BeginWriteStreamUsingParameters;
    static constexpr auto endWrite = &Binding::EndWriteStreamUsingParameters;
    // Does nothing for documents, so the shared loops can call setLanguage on every request
    // unconditionally.
    template <class Request>
    static void setLanguage(Request&, const QString&) { }
};

// The same for templates: the requests that name the template carry its language variant.
struct TemplateOps {
    using BeginRead = tns1_BeginReadTemplateStream;
    using BeginReadResponse = tns1_BeginReadTemplateStreamResponse;
    using ReadPart = tns1_ReadTemplateStreamPart;
    using ReadPartResponse = tns1_ReadTemplateStreamPartResponse;
    using EndRead = tns1_EndReadTemplateStream;
    using BeginWrite = tns1_BeginWriteTemplateStream;
    using BeginWriteResponse = tns1_BeginWriteTemplateStreamResponse;
    using WritePart = tns1_WriteTemplateStreamPart;
    using WritePartOperation = BasicHttpBinding_RuzeDer5Binding_WriteTemplateStreamPart;
    using EndWrite = tns1_EndWriteTemplateStream;
    static constexpr bool isTemplate = true;
    static constexpr auto beginRead = &Binding::BeginReadTemplateStreamUsingParameters;
    static constexpr auto readPartAsync = &Binding::ReadTemplateStreamPartAsyncUsingParameters;
    static constexpr auto endRead = &Binding::EndReadTemplateStreamUsingParameters;
    static constexpr auto beginWrite = &Binding::BeginWriteTemplateStreamUsingParameters;
    static constexpr auto endWrite = &Binding::EndWriteTemplateStreamUsingParameters;
    template <class Request>
    static void setLanguage(Request& request, const QString& languageCode)
    {
        // An empty code leaves the request's language unset rather than sending an empty value.
        if (!languageCode.isEmpty())
            request.setLanguageCode(languageCode);
    }
};

// One synchronous call of a stream operation with the call's header values.
template <class Request>
Response call(Binding& binding, Response (Binding::*operation)(std::shared_ptr<Request>, const QString&, const QString&, const QString&),
              std::shared_ptr<Request> request, const CallHeaders& headers)
{
    // Calls the chosen member of the binding, moving the request in and appending the three header
    // values in their fixed order.
    return (binding.*operation)(std::move(request), headers.assemblyVersion, headers.fileVersion, headers.ticket);
}

// A failure of this transfer, naming the reply's own error when it carries one.
Error failureOf(DocumentTransfer::Code code, const QString& text, const Response& reply)
{
    // The reply's own error, when present, is appended in parentheses after the transfer's text. A
    // null reply or one without an error leaves the text as given.
    QString message = text;
    if (reply && reply->error())
        message += QStringLiteral(" (%1)").arg(reply->error().toString());
    return DocumentTransfer::makeError(code, message);
}

// Free bytes are f_bavail (blocks available to unprivileged users) times f_frsize. The product is
// taken in long double so it cannot overflow, then clamped to the qint64 maximum. For example,
// 1000 blocks of 4096 bytes give 4096000.
std::optional<qint64> freeSpaceOnDisk(int descriptor)
{
    struct statvfs status {};
    if (::fstatvfs(descriptor, &status) != 0)
        return std::nullopt;
    const long double free = static_cast<long double>(status.f_bavail) * static_cast<long double>(status.f_frsize);
    if (free >= static_cast<long double>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(free);
}

// Atomic because setFreeSpaceReader may swap the reader while a download on another thread loads
// it. roomFor loads it once per call.
std::atomic<DocumentTransfer::FreeSpaceReader> freeSpaceReader { &freeSpaceOnDisk };

// The bytes a download into `sink` may take: what its file system has free less the margin, for a
// file; `otherwise` for a sink in memory.
qint64 roomFor(QIODevice& sink, qint64 otherwise)
{
    // Only file devices with an open descriptor (handle() >= 0) are measured. A buffer in memory,
    // a closed file or a failed read of the free space yields `otherwise`.
    auto* file = qobject_cast<QFileDevice*>(&sink);
    const std::optional<qint64> free = file && file->handle() >= 0 ? freeSpaceReader.load()(file->handle()) : std::nullopt;
    if (!free)
        return otherwise;
    // Free space of 100 MiB less the 64 MiB margin gives 36 MiB. With 10 MiB free the result is
    // clamped to 0, which refuses any announced length.
    return qMax<qint64>(0, *free - DocumentTransfer::kFreeSpaceMargin);
}

// Returns the reply's header entry at `index` as text, or an empty string when the reply or its
// headers are missing. It is used only in upload warnings.
QString headerEntry(const Response& response, int index)
{
    if (!response || !response->headers())
        return QString();
    return response->headers()->value(index).toString();
}

} // namespace

DocumentTransfer::DocumentTransfer(RuzeDerCommunicationCenter& center, std::shared_ptr<Binding> binding,
                                   QString ticket, QString taskId, Stream stream, QString languageCode)
    : m_center(center)
    , m_binding(std::move(binding))
    , m_ticket(std::move(ticket))
    , m_taskId(std::move(taskId))
    , m_stream(stream)
    , m_languageCode(std::move(languageCode))
{
}

void DocumentTransfer::setFreeSpaceReader(FreeSpaceReader reader)
{
    // A null reader puts fstatvfs back rather than leaving no reader at all.
    freeSpaceReader = reader ? reader : &freeSpaceOnDisk;
}

Error DocumentTransfer::makeError(Code code, const QString& message)
{
    // Every error of this class shares kErrorDomain, so callers tell failures apart by code.
    return Error(QString::fromLatin1(kErrorDomain), code, message);
}

// Polls the center for this task id. On the first cancel seen, it unregisters the id, so the
// caller must not rely on it still being registered afterwards.
bool DocumentTransfer::cancelled()
{
    if (m_center.continueWithTaskID(m_taskId))
        return false;
    m_center.unregisterTaskIdForCanceling(m_taskId);
    return true;
}

qint64 DocumentTransfer::downloadLimit()
{
    // A value of another kind (<true/> would convert to a limit of one byte) counts as unset.
    const std::optional<qint64> limit =
        RecordValues::integer(CommunicationCenterKeys::configuration().valueForKey(QString::fromLatin1(kDownloadLimitKey)));
    // Zero or a negative number also falls back to the default: a configured 0 gives 4 GiB.
    return limit && *limit > 0 ? *limit : kDefaultDownloadLimit;
}

bool DocumentTransfer::download(qint64 documentId, QIODevice& sink, Error* error)
{
    // Without a binding the transfer fails with NoBinding before any call reaches the network.
    if (!m_binding) {
        setError(error, makeError(NoBinding, QStringLiteral("The site has no service address")));
        return false;
    }
    return m_stream == Stream::Template ? downloadWith<TemplateOps>(documentId, sink, error)
                                        : downloadWith<DocumentOps>(documentId, sink, error);
}

DocumentTransfer::UploadResult DocumentTransfer::upload(const QString& path, qint64 documentId, Error* error)
{
    // Same guard as download. Nothing was opened, so no abort end is needed.
    if (!m_binding) {
        setError(error, makeError(NoBinding, QStringLiteral("The site has no service address")));
        return UploadResult::Failed;
    }
    return m_stream == Stream::Template ? uploadWith<TemplateOps>(path, documentId, error)
                                        : uploadWith<DocumentOps>(path, documentId, error);
}

template <class Ops>
bool DocumentTransfer::downloadWith(qint64 documentId, QIODevice& sink, Error* error)
{
    // Read once, so every part request, including those sent asynchronously, carries identical
    // headers.
    const CallHeaders headers { m_center.assemblyVersion(), m_center.fileVersion(), m_ticket };
    auto begin = std::make_shared<typename Ops::BeginRead>();
    begin->setDocumentId(double(documentId));
    Ops::setLanguage(*begin, m_languageCode);
    // A rejected begin returns before any stream exists, so no end call is sent on this path.
    const Response opened = call(*m_binding, Ops::beginRead, begin, headers);
    if (!m_center.isValidResponseNum(opened)) {
        setError(error, failureOf(BeginFailed, QStringLiteral("The server did not open the document"), opened));
        return false;
    }
    const auto streams = opened->template bodyPartsOfClass<typename Ops::BeginReadResponse>();
    // A reply that is accepted but names no stream id fails the same way as a rejected one.
    if (streams.isEmpty() || !streams.first()->StreamId()) {
        setError(error, makeError(BeginFailed, QStringLiteral("The server opened no stream for the document")));
        return false;
    }
    const QString streamId = *streams.first()->StreamId();
    // 0 or absent: unknown, read until a part comes back short.
    const double announced = streams.first()->Length().value_or(0);
    // Anything below one byte, including an absent length, is treated as unknown.
    const bool lengthKnown = announced >= 1;
    const qint64 unknownLengthLimit = downloadLimit();
    // For a memory sink, room equals the download limit, so limit and room coincide.
    const qint64 room = roomFor(sink, unknownLengthLimit);
    const qint64 limit = qMin(unknownLengthLimit, room);
    // The announced length is kept only if it is strictly below the room. Announced 10 MiB with 36
    // MiB of room gives a length of 10 MiB. Announced 100 MiB gives 0, which together with
    // lengthKnown marks a refusal. An unknown length always leaves `length` at 0.
    const qint64 length = lengthKnown && announced < double(room) ? qint64(announced) : 0;

    Error failure;
    // The refusal only sets `failure`, so the read loop never runs but the end call still closes
    // the opened stream.
    if (lengthKnown && length == 0) {
        qCWarning(lcCommunication).noquote() << QStringLiteral("Refusing a document of %1 bytes: the disk has room for %2")
                                                    .arg(announced, 0, 'f', 0).arg(room);
        failure = makeError(SinkFailed, QStringLiteral("The document (%1 bytes) does not fit on the disk")
                                            .arg(announced, 0, 'f', 0));
    }
    // With a known length the next parts are asked for while the current one is stored, each on a
    // connection of its own; they are taken in order. Without one a part may be the last, so each is
    // asked for only after the one before.
    const int partsInFlight = lengthKnown ? kPartsInFlight : 1;
    OrderedCalls calls;
    std::deque<qint64> asked; // the length of each part on its way, oldest first
    qint64 next = 0; // where the next part to ask for begins
    // Each request asks for kPartSize bytes or, with a known length, the remainder. A 2.5 MiB
    // document is asked for as 1 MiB at 0, 1 MiB at 1 MiB and 0.5 MiB at 2 MiB. `asked` records
    // each size so its reply can be checked against it. The request is captured by value so it
    // outlives this lambda. Headers and the binding are captured by reference, which stays valid
    // because every call is dropped before the function returns.
    const auto askForPart = [&] {
        const qint64 size = lengthKnown ? qMin(kPartSize, length - next) : kPartSize;
        auto part = std::make_shared<typename Ops::ReadPart>();
        part->setStreamId(streamId);
        part->setLength(double(size));
        part->setStreamPosition(double(next));
        asked.push_back(size);
        next += size;
        calls.start([&, part](OrderedCalls::Delegate delegate) {
            ((*m_binding).*Ops::readPartAsync)(part, headers.assemblyVersion, headers.fileVersion, headers.ticket,
                                               std::move(delegate));
        });
    };

    qint64 offset = 0;
    // 0 is posted before the first part, even for a download that then fails.
    m_center.postProgress(0, m_taskId);
    while (!failure) {
        if (cancelled()) {
            failure = makeError(Cancelled, QStringLiteral("The download was cancelled"));
            qCInfo(lcCommunication) << "Did cancel download";
            break;
        }
        // With a known length, asking stops once `next` reaches it: for 2.5 MiB with 4 in flight,
        // only three parts are ever pending. With an unknown length `length` is 0, so a part is
        // asked for only when none is pending, one at a time.
        while (calls.pending() < partsInFlight && (calls.pending() == 0 || next < length))
            askForPart();
        // `asked` and the calls are both oldest first, so the front size belongs to the reply
        // taken next.
        const qint64 askedSize = asked.front();
        asked.pop_front();
        const Response reply = calls.takeFirst();
        // A reply the center does not accept is treated like one without a part, ending in
        // PartFailed with the reply's error.
        const auto parts = m_center.isValidResponseNum(reply)
            ? reply->template bodyPartsOfClass<typename Ops::ReadPartResponse>()
            : QList<std::shared_ptr<typename Ops::ReadPartResponse>>();
        if (parts.isEmpty()) {
            qCWarning(lcCommunication) << "ReadStreamPartFailed";
            failure = failureOf(PartFailed, QStringLiteral("Reading the part at %1 failed").arg(offset), reply);
            break;
        }
        const QByteArray bytes = parts.first()->Response().value_or(QByteArray());
        // No part may exceed what was asked. With a known length every ask stays within the
        // remainder, so this check keeps the sink at or below the announced length.
        if (bytes.size() > askedSize) {
            failure = makeError(TooManyBytes, QStringLiteral("The server sent more bytes than the document holds"));
            break;
        }
        // Checked before writing, so the sink never passes the limit. At a 4 GiB limit with offset
        // 4 GiB minus 100 bytes, a 1 MiB part is refused.
        if (!lengthKnown && bytes.size() > limit - offset) {
            qCWarning(lcCommunication) << "A document of unknown length went beyond" << limit << "bytes";
            failure = makeError(TooManyBytes, QStringLiteral("The document went beyond %1 bytes without an end").arg(limit));
            break;
        }
        // An empty part ends a known-length download early. With an unknown length it is a short
        // part and ends the download successfully below.
        if (bytes.isEmpty() && lengthKnown) {
            failure = makeError(StreamEndedEarly,
                                QStringLiteral("The document ended after %1 of %2 bytes").arg(offset).arg(length));
            break;
        }
        // A partial write counts as a failure, as the sink's state is then unknown.
        if (!bytes.isEmpty() && sink.write(bytes) != bytes.size()) {
            failure = makeError(SinkFailed, QStringLiteral("Could not store the document: %1").arg(sink.errorString()));
            break;
        }
        offset += bytes.size();
        // An unknown length ends on the first short part: parts of 1 MiB, 1 MiB and 300 KiB end
        // the download at 2.3 MiB.
        if (lengthKnown ? offset >= length : bytes.size() < askedSize)
            break;
        // For example, the part at 0 asked for 1 MiB returns 600 KiB. The pending parts from 1 MiB
        // onward are discarded and asking resumes at 600 KiB.
        if (bytes.size() < askedSize) {
            // A short part of a known length: the parts asked for after it begin at the wrong place.
            calls.dropAll();
            asked.clear();
            next = offset;
        }
        // Capped at 99 so that 100 is posted only after a successful end. 5 MiB of 10 MiB posts
        // 50.
        if (lengthKnown)
            m_center.postProgress(qMin<qint64>(offset * 100 / length, 99), m_taskId);
    }
    // Parts still on their way are waited for (and dropped) before the stream is closed.
    calls.dropAll();

    // The stream is closed in every case.
    const Response ended = call(*m_binding, Ops::endRead, std::make_shared<typename Ops::EndRead>(), headers);
    // The end call has already been sent on failure; its reply is ignored, and the earlier failure
    // is what gets reported.
    if (failure) {
        setError(error, failure);
        return false;
    }
    // Templates skip the warning but fail with EndFailed just the same.
    if (!m_center.isValidResponseNum(ended)) {
        if (!Ops::isTemplate)
            qCWarning(lcCommunication) << "Read document end response not valid!";
        setError(error, makeError(EndFailed, QStringLiteral("The server did not close the document's stream")));
        return false;
    }
    m_center.postProgress(100, m_taskId);
    return true;
}

template <class Ops>
DocumentTransfer::UploadResult DocumentTransfer::uploadWith(const QString& path, qint64 documentId, Error* error)
{
    // Shared by the begin, every part operation and the end call of this upload.
    const CallHeaders headers { m_center.assemblyVersion(), m_center.fileVersion(), m_ticket };
    const QString kind = Ops::isTemplate ? QStringLiteral("template") : QStringLiteral("document");
    // Sets the caller's error only for a non-empty failure. A completed upload leaves `error`
    // untouched.
    auto finish = [&](UploadResult result, const Error& failure = Error()) {
        if (failure)
            setError(error, failure);
        return result;
    };

    QFile file(path);
    // An unreadable file fails before any server call, so no stream exists and no abort is sent.
    if (!file.open(QIODevice::ReadOnly))
        return finish(UploadResult::Failed, makeError(FileUnreadable, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())));
    const qint64 total = file.size();
    // Empty files are refused as Failed, not BeginFailed, again without contacting the server.
    if (total <= 0)
        return finish(UploadResult::Failed, makeError(EmptyFile, QStringLiteral("The file %1 is empty").arg(path)));

    auto begin = std::make_shared<typename Ops::BeginWrite>();
    begin->setDocumentId(double(documentId));
    Ops::setLanguage(*begin, m_languageCode);
    begin->setSupportsLocking(true);
    const Response opened = call(*m_binding, Ops::beginWrite, begin, headers);
    // BeginFailed is a separate result, letting the caller tell a refusal to open from a failure
    // after the stream existed.
    if (!m_center.isValidResponseNum(opened)) {
        qCWarning(lcCommunication).noquote() << QStringLiteral("Begin write stream validation failed!!! - %1").arg(headerEntry(opened, 0));
        return finish(UploadResult::BeginFailed,
                      failureOf(BeginFailed, QStringLiteral("The server refused to take the %1").arg(kind), opened));
    }
    const auto streams = opened->template bodyPartsOfClass<typename Ops::BeginWriteResponse>();
    if (streams.isEmpty() || !streams.first()->StreamId()) {
        qCWarning(lcCommunication).noquote() << QStringLiteral("Begin write stream failed!!! - %1").arg(headerEntry(opened, 0));
        return finish(UploadResult::BeginFailed, makeError(BeginFailed, QStringLiteral("The server opened no stream for the %1").arg(kind)));
    }
    const QString streamId = *streams.first()->StreamId();

    // Each part is read from the file and its envelope written while the part before travels: once
    // that part's request has gone out whole, as the server works on it. The part is sent only after
    // the one before was taken, so the server gets them in order and none after a failure.
    struct ReadyPart {
        qint64 offset = 0;
        qint64 size = 0;
        // Reserved by calls.prepare() before the request exists. It is handed both to the
        // operation and later to calls.start, which pairs this part's reply with it.
        OrderedCalls::Delegate delegate;
        std::shared_ptr<typename Ops::WritePartOperation> operation;
    };
    OrderedCalls calls;
    // A part without an operation: the file could not be read.
    const auto preparePart = [&](qint64 offset, Error* readFailure) {
        // The file is read from its current position, not from `offset`, so parts must be prepared
        // strictly in order. A 2.5 MiB file yields parts of 1 MiB, 1 MiB and 0.5 MiB.
        const qint64 size = qMin(kPartSize, total - offset);
        const QByteArray chunk = file.read(size);
        if (chunk.size() != size) {
            *readFailure = makeError(FileUnreadable, QStringLiteral("Reading %1 failed at %2: %3").arg(path).arg(offset).arg(file.errorString()));
            return ReadyPart();
        }
        auto part = std::make_shared<typename Ops::WritePart>();
        part->setStreamId(streamId);
        part->setStreamPosition(double(offset));
        part->setDocumentData(chunk);
        part->setDocumentId(double(documentId));
        ReadyPart ready { offset, size, calls.prepare(), nullptr };
        ready.operation = std::make_shared<typename Ops::WritePartOperation>(m_binding, ready.delegate, std::move(part),
                                                                             headers.assemblyVersion, headers.fileVersion,
                                                                             headers.ticket);
        ready.operation->prepare();
        return ready;
    };

    Error failure;
    // If the first read fails, the loop never runs and the failure path sends the abort end for
    // the already opened stream.
    ReadyPart ready = preparePart(0, &failure);
    while (ready.operation) {
        if (cancelled()) {
            failure = makeError(Cancelled, QStringLiteral("The upload was cancelled"));
            break;
        }
        // Empties `ready`. For the last part none is prepared, so the loop ends after this part's
        // reply.
        const ReadyPart current = std::exchange(ready, ReadyPart());
        VLOG(lcCommunication).noquote() << QStringLiteral("upload %1 offset: %2 datalength: %3").arg(kind).arg(current.offset).arg(total);
        // Progress before each part: offset 1 MiB of 4 MiB posts 25. 100 is never posted inside
        // the loop.
        m_center.postProgress(current.offset * 100 / total, m_taskId);
        calls.start(current.delegate, [&] { m_binding->performAsynchronousOperation(current.operation); });
        // A failed read of the next part counts only after this part went through, as it would
        // have without reading ahead.
        Error readFailure;
        const qint64 next = current.offset + current.size;
        if (next < total) {
            // Reading the next chunk begins only once the current request has fully gone out,
            // overlapping file reading with the server's work.
            calls.waitUntilFirstSent();
            ready = preparePart(next, &readFailure);
        }
        // Waits for the current part's reply. The next part is not sent until the loop's following
        // pass.
        const Response written = calls.takeFirst();
        // A refusal by the server is reported ahead of a read failure of the next part.
        if (!m_center.isValidResponseNum(written)) {
            qCWarning(lcCommunication) << "WriteResponse not valid!!!";
            failure = failureOf(PartFailed, QStringLiteral("The server refused the part at %1").arg(current.offset), written);
            break;
        }
        if (readFailure) {
            failure = readFailure;
            break;
        }
    }

    // The abort end carries no locking flag, and its reply is ignored: the upload is reported as
    // Failed whatever it returns.
    if (failure) {
        // Only the abort end: the server drops the parts and keeps the document as it was.
        auto abort = std::make_shared<typename Ops::EndWrite>();
        abort->setDocumentId(double(documentId));
        abort->setStreamId(streamId);
        Ops::setLanguage(*abort, m_languageCode);
        std::ignore = call(*m_binding, Ops::endWrite, abort, headers);
        return finish(UploadResult::Failed, failure);
    }

    auto end = std::make_shared<typename Ops::EndWrite>();
    end->setDocumentId(double(documentId));
    end->setStreamId(streamId);
    Ops::setLanguage(*end, m_languageCode);
    end->setSupportsLocking(true);
    // Only this end, sent after every part was accepted, sets the locking flag and completes the
    // upload.
    const Response ended = call(*m_binding, Ops::endWrite, end, headers);
    if (!m_center.isValidResponseNum(ended)) {
        return finish(UploadResult::Failed,
                      failureOf(EndFailed, QStringLiteral("The server did not complete the %1").arg(kind), ended));
    }
    // 100 is posted only for a completed upload.
    m_center.postProgress(100, m_taskId);
    return finish(UploadResult::Completed);
}
