#pragma once

#include "Error.h"

#include <QString>

#include <memory>
#include <optional>

class BasicHttpBinding_RuzeDer5Binding;
class QIODevice;
class RuzeDerCommunicationCenter;

// The stream loops behind the communication center's document and template transfers. Documents
// move in parts of at most kPartSize bytes, so neither side holds a whole document in memory.
//
// A download of known length asks for the next parts while it stores the current one; the parts are
// written in order, and a failed or cancelled download waits for the parts still on their way before
// the stream is closed. A download succeeds only when every announced byte arrived (or, with an
// unknown length, until a part comes back short) and the stream was closed without error. It never writes more than the
// announced length; an unknown length is bounded by the download limit, and neither may go beyond
// what the sink's file system can hold. An upload succeeds only when
// every byte of the file reached the server and the stream was completed; after a failed part or a
// cancel only the abort end (which drops the parts) is sent, so a partial upload is never committed.
//
// Progress goes out through the center as "TATaskChangedProgressStateNotification" on the calling
// thread: 0 first, 100 only after a complete transfer. Failures are reported to the caller only (it
// tells the user, naming the document). Synchronous; one transfer per object.
class DocumentTransfer {
public:
    static constexpr qint64 kPartSize = 1048576;
    // A download of known length keeps this many parts asked for: the next ones travel while the
    // current one is stored (on a quiet loopback 4 parts make a 64 MiB download about 1.4 times as
    // fast as 2, and 6 no faster than 4).
    static constexpr int kPartsInFlight = 4;
    // A download without an announced length ends with TooManyBytes beyond this many bytes, unless
    // the configuration sets another limit under kDownloadLimitKey (a positive whole number of bytes,
    // RecordValues::integer; any other value counts as unset).
    static constexpr qint64 kDefaultDownloadLimit = qint64(4) * 1024 * 1024 * 1024;
    static constexpr const char* kDownloadLimitKey = "DownloadSizeLimit";
    // Room a download into a file leaves free on its file system: an announced length beyond the
    // free space less this is refused (SinkFailed) before the first part is read. A download into
    // memory may announce at most the download limit.
    static constexpr qint64 kFreeSpaceMargin = qint64(64) * 1024 * 1024;
    // Reads the free space (bytes) of the file system a file descriptor is on; none when it cannot be
    // read. fstatvfs(2) unless replaced: a test stands in a disk of a known size, as other processes
    // change the free space of a real one. nullptr restores fstatvfs(2).
    using FreeSpaceReader = std::optional<qint64> (*)(int descriptor);
    static void setFreeSpaceReader(FreeSpaceReader reader);
    static constexpr const char* kErrorDomain = "DocumentTransferError";
    enum Code {
        Cancelled = 1,
        BeginFailed,
        PartFailed,
        StreamEndedEarly,
        TooManyBytes,
        EndFailed,
        SinkFailed,
        FileUnreadable,
        EmptyFile,
        NoBinding,
    };

    enum class Stream { Document, Template };
    enum class UploadResult { Completed, BeginFailed, Failed };

    // `languageCode` is sent with template streams when not empty; `taskId` (may be empty) is the
    // id the cancel registry knows the transfer by.
    DocumentTransfer(RuzeDerCommunicationCenter& center, std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding,
                     QString ticket, QString taskId, Stream stream, QString languageCode = {});

    // Writes the document's bytes to `sink` as they arrive. On false the sink holds a partial
    // document that the caller must discard.
    bool download(qint64 documentId, QIODevice& sink, Error* error);

    // Uploads the file at `path`, one part at a time; the next part is read and its request written
    // while the one before is with the server, and sent only after that one was accepted. The task
    // id stays registered for canceling unless this upload noticed the cancel; the caller
    // unregisters it when done.
    UploadResult upload(const QString& path, qint64 documentId, Error* error);

    static Error makeError(Code code, const QString& message);

private:
    template <class Ops>
    bool downloadWith(qint64 documentId, QIODevice& sink, Error* error);
    template <class Ops>
    UploadResult uploadWith(const QString& path, qint64 documentId, Error* error);
    bool cancelled();
    static qint64 downloadLimit();

    RuzeDerCommunicationCenter& m_center;
    std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> m_binding;
    QString m_ticket;
    QString m_taskId;
    Stream m_stream;
    QString m_languageCode;
};
