#pragma once

#include "AppPaths.h"
#include "Error.h"
#include "VCard.h"
#include "VdirFiles.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Changes to the contacts store, collected and then written at once by ContactStore::execute.
// A contact touched several times is written once with its final content.
class ContactSaveRequest {
public:
    // A new contact, written into the default address book. A contact without id gets a new one
    // (id = UID = a new UUID); use ContactStore::newContact to know it beforehand.
    void addContact(const Contact& contact);
    void updateContact(const Contact& contact);
    void deleteContact(const Contact& contact);
    // Group membership is the exact value `group` in the contact's CATEGORIES; other categories stay.
    void addMember(const Contact& contact, const QString& group);
    void removeMember(const Contact& contact, const QString& group);

    bool isEmpty() const { return m_changes.isEmpty(); }

private:
    friend class ContactStore;
    struct Change {
        Contact contact;
        bool isNew = false;
        bool deleted = false;
        QList<QPair<bool, QString>> membership;  // (add?, group) in call order
    };
    Change& changeFor(const Contact& contact);

    QList<Change> m_changes;
    QHash<QString, qsizetype> m_changeAt;  // contact id -> its change
};

// A contacts store kept as vdir folders: one folder per address book under the root, one "<id>.vcf"
// per contact. New contacts go into "default"; the other address books (folders or links to folders
// directly in the root) are read, never written. Not thread-safe: one thread uses a store at a time.
class ContactStore {
public:
    static constexpr const char* kErrorDomain = "ContactStoreError";
    enum Code { AccessDenied = 1, WriteFailed = 2, NotFound = 3, ChangedOnDisk = 4, NotOurs = 5 };
    static constexpr const char* kDefaultContainer = "default";

    explicit ContactStore(QString root = AppPaths::contactsPath());

    const QString& rootPath() const { return m_root; }
    QString defaultContainerPath() const;

    VdirFiles::StoreAuthorization authorizationStatus() const;

    // Every contact of every address book: folder, then file-name order. Read once into an index;
    // unreadable files are skipped with one log line each.
    QList<Contact> contacts();
    // "<id>.vcf", else the contact with that UID. An unsafe id is not found.
    std::optional<Contact> contact(const QString& id);
    // The members of a group: contacts whose CATEGORIES hold exactly `group`. A group always exists.
    QList<Contact> groupMembers(const QString& group);
    // Whether the contact's file lies in the default address book (the only one we write) and holds
    // only this card.
    bool isWritable(const QString& id);

    Contact newContact() const;

    // The property that names the site a contact was copied from.
    static constexpr const char* kSiteProperty = "X-VELMORA-SITE";
    // Sets that property (in place when there is one).
    static void markSite(Contact& contact, const QString& site);
    // Sets one of our X- properties (ungrouped, `name` in upper case) in place, adds it when missing,
    // removes it when `value` is empty.
    static void setMark(Contact& contact, const char* name, const QString& value);
    // The value of that property; empty when the contact has none.
    static QString mark(const Contact& contact, const char* name);
    // Whether this program wrote the contact's file: our PRODID, and either the site property or, for
    // a file written before the property existed, the identifier form we always used (the file name
    // is the UID, a UUID in upper case).
    bool isOwn(const QString& id);

    // Writes each touched file once, in the default address book only, after checking that the file
    // is unchanged since it was read. Files that changed on disk, or that lie elsewhere, are left as
    // they are and reported; the rest is written. Each file replaces its old version by rename; the
    // folder's new state is made durable once at the end.
    bool execute(const ContactSaveRequest& request, Error* error = nullptr);

    // Removes the contacts these ids name (as contact() finds them) that this program wrote (isOwn),
    // that are members of `group` and that are writable; every other contact is left as it is, and a
    // file changed on disk since it was read is reported. Until the store has been read whole, only the
    // files the ids name are read. The folder is made durable once at the end.
    bool removeOwnMembers(const QStringList& ids, const QString& group, Error* error = nullptr);

    // Drops the index; the next read scans the folders anew. A card whose file is still exactly what
    // was read (size, time and content) is taken over from the old index instead of parsed again.
    void reset();
    // Makes the next read see the folders as they are now, at little cost when little changed: the
    // folders are listed again, and a file whose status (inode, size, modification and change time)
    // is what it was when it was read is taken over without being read; any other file is read as
    // reset() reads it.
    void refresh();

private:
    struct Entry {
        QString id;  // the file name without ".vcf"
        // Null until read() reads `unread`: a card this store wrote is parsed only when asked for.
        std::shared_ptr<const Contact> contact;
        QString container;
        VdirFiles::Fingerprint fingerprint;
        bool singleCard = true;  // a file of several cards is never rewritten: the others would be lost
        bool own = false;
        bool removed = false;  // deleted by execute(); skipped until the next scan
        QByteArray unread;
        // The file's status when it was read; none for a file this store wrote.
        std::optional<VdirFiles::FileStatus> status;
    };
    void ensureIndex();
    // Finds a contact by file name, else by UID; the entry found is read (its contact is set).
    Entry* entryFor(const QString& id);
    void read(Entry& entry);
    void readAll();
    QString pathOf(const Entry& entry) const;
    Entry writtenEntry(Contact contact, const QByteArray& bytes, VdirFiles::Fingerprint fingerprint);
    bool removeEntry(Entry& entry);
    void index(qsizetype at);
    void unindex(qsizetype at);

    QString m_root;
    bool m_indexed = false;
    QList<Entry> m_entries;
    // Every entry with that file name or UID, in store order; the first one is the one found.
    QHash<QString, QList<qsizetype>> m_byId;
    QHash<QString, QList<qsizetype>> m_byUid;  // read entries only
    qsizetype m_unread = 0;
    // The entries of the index reset() dropped, by "<container>/<id>", until the next scan.
    QHash<QString, Entry> m_previous;
    // Whether the next scan takes an entry over by its file's status alone (refresh()).
    bool m_trustStatus = false;
};
