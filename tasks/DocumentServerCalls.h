#pragma once

#include "EditingSession.h"
#include "RuzeDerCommunicationCenter.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class QIODevice;
class TATask;
struct Error;

// The server calls about the document of one document task, on the task's site through the
// communication center: its file name and bytes, whether its copy is to be read-only, the upload of a
// new version, whether the server has it checked out, and its check-in. The task decides when and
// what follows; these only call and report.
//
// Each call is synchronous on the calling thread (the communication center runs a local event loop
// while it waits): never from the GUI thread's windows. The task is not owned and must outlive the
// object; the site's ticket is read afresh for every call, since a ticket check may have renewed it.
class DocumentServerCalls {
public:
    explicit DocumentServerCalls(const TATask& task);

    // What a call about the document needs.
    struct Document {
        QString siteName;
        QString ticket;
        qint32 documentId = 0;
        RuzeDerCommunicationCenter::Binding binding;
    };
    // The task's document on its site, with the site's ticket as it is now; nothing without a ticket
    // or a whole document number ("DocumentId").
    std::optional<Document> document() const;

    // The document's file name as the server names it; a null string when the call failed.
    static QString fileName(const Document& document);
    // Streams the document into `sink` (empty and writable); false means its content is to be
    // discarded, with the reason in *error.
    bool download(const Document& document, const QString& fileName, QIODevice& sink, Error* error) const;
    // Whether the copy is to be read-only: the server has the document checked out to nobody or to
    // another user.
    bool shouldBeReadOnly(const Document& document) const;

    // Checks the ticket of `site` (the site record) before an upload; a login window may open. False
    // when the check failed; *signInWaits then tells whether the site's login window waits for the
    // user (it was brought to the front).
    bool checkTicket(const QVariantMap& site, bool* signInWaits) const;
    // Sends the file at `path` as the document's new version; whether every byte reached the server.
    bool upload(const QString& path, Error* error) const;

    // Whether the server has the document checked out (to this user or another); CannotTell when the
    // call failed, or without a ticket or a document number.
    EditingSession::CheckedOut checkoutState() const;
    // Whether the server accepted the check-in.
    bool checkIn() const;

    // Stops the task's running transfer.
    void cancelTransfer() const;

    // The communication center, with the task engine's attribute look-up installed (templates read the
    // task's "LanguageCode" through it).
    static RuzeDerCommunicationCenter& center();
    // The configuration store's record of the site; empty for an empty name or an unknown site.
    static QVariantMap siteRecord(const QString& siteName);

private:
    const TATask& m_task;
};
