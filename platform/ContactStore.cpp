/*
 * Keeps an in-memory index of vCard files, one folder per address book under a root, and writes
 * changes back only to the default folder. ensureIndex() scans lazily and maps ids and UIDs to
 * positions in m_entries; those positions stay valid because removed entries are only flagged.
 * Entries written by execute() keep their raw bytes until read() parses them. ContactSaveRequest
 * gathers changes per contact id, and execute() applies them after checking each file against the
 * fingerprint taken when it was read. reset() and refresh() move live entries into m_previous, so
 * the next scan can reuse unchanged ones.
 */
#include "ContactStore.h"

#include "Clock.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the card's bytes hold our PRODID line (a short line: never folded).
bool hasOurProductId(const QByteArray& bytes)
{
    // The product line counts only as a whole line: it must start the file or follow "\n", and end
    // at the file's end or at "\r" or "\n". A PRODID with a longer value therefore does not match,
    // so the loop keeps searching from the next position.
    static const QByteArray line = QByteArray("PRODID:") + VCard::kProductId;
    for (qsizetype at = bytes.indexOf(line); at >= 0; at = bytes.indexOf(line, at + 1)) {
        const bool lineStart = at == 0 || bytes.at(at - 1) == '\n';
        const qsizetype end = at + line.size();
        const bool lineEnd = end == bytes.size() || bytes.at(end) == '\r' || bytes.at(end) == '\n';
        if (lineStart && lineEnd)
            return true;
    }
    return false;
}

const VCardProperty* siteProperty(const Contact& contact)
{
    for (const VCardProperty& property : contact.otherProperties)
        if (property.group.isEmpty() && property.name == QLatin1String(ContactStore::kSiteProperty))
            return &property;
    return nullptr;
}

// The rule of ContactStore::isOwn on a file's bytes and its card.
bool isOwnCard(const QByteArray& bytes, const Contact& contact, const QString& id)
{
    // A card is ours only when it has our PRODID and either carries the site mark or has a UID
    // equal to its file name for which VdirFiles::isUpperCaseUuid holds.
    return hasOurProductId(bytes) && (siteProperty(contact) || (contact.uid == id && VdirFiles::isUpperCaseUuid(id)));
}

} // namespace

ContactSaveRequest::Change& ContactSaveRequest::changeFor(const Contact& contact)
{
    // Changes merge per contact id: a second call for the same id returns the same Change, so
    // effects apply in call order. For example, addContact then deleteContact leaves isNew and
    // deleted both set, and execute() writes nothing.
    if (auto found = m_changeAt.constFind(contact.id); found != m_changeAt.constEnd())
        return m_changes[*found];
    m_changeAt.insert(contact.id, m_changes.size());
    m_changes.append(Change{contact, false, false, {}});
    return m_changes.last();
}

void ContactSaveRequest::addContact(const Contact& contact)
{
    Contact added = contact;
    // A contact without an id gets a fresh upper-case UUID, and a missing UID takes that id. The
    // file name and UID then agree, so isOwnCard recognises the card without a site mark.
    if (added.id.isEmpty())
        added.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (added.uid.isEmpty())
        added.uid = added.id;
    Change& change = changeFor(added);
    change.contact = added;
    change.isNew = true;
    change.deleted = false;
}

void ContactSaveRequest::updateContact(const Contact& contact)
{
    Change& change = changeFor(contact);
    // The UID already held for this change survives an update that carries none. For example,
    // after addContact gave UID X, an updateContact with an empty UID keeps X.
    const QString uid = change.contact.uid;
    change.contact = contact;
    if (change.contact.uid.isEmpty())
        change.contact.uid = uid;
}

void ContactSaveRequest::deleteContact(const Contact& contact)
{
    changeFor(contact).deleted = true;
}

void ContactSaveRequest::addMember(const Contact& contact, const QString& group)
{
    // Membership edits are queued in order and replayed by execute(), so adding then removing a
    // group leaves the contact out of it.
    changeFor(contact).membership.append({true, group});
}

void ContactSaveRequest::removeMember(const Contact& contact, const QString& group)
{
    changeFor(contact).membership.append({false, group});
}

ContactStore::ContactStore(QString root)
    : m_root(std::move(root))
{
}

QString ContactStore::defaultContainerPath() const
{
    return QDir(m_root).filePath(QString::fromLatin1(kDefaultContainer));
}

VdirFiles::StoreAuthorization ContactStore::authorizationStatus() const
{
    return VdirFiles::authorizeRoot(m_root);
}

void ContactStore::ensureIndex()
{
    if (m_indexed)
        return;
    m_indexed = true;
    m_entries.clear();
    m_byId.clear();
    m_byUid.clear();
    m_unread = 0;
    // Address books are the root's subfolders in name order, which fixes store order and so the
    // order contacts() returns.
    const QFileInfoList books = QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& book : books) {
        const QString container = book.fileName();
        const QString folder = book.filePath() + QLatin1Char('/');
        // Links to folders count at this level only; below it no link is followed (readFile does not).
        const QStringList names = VdirFiles::fileNames(book.filePath(), QLatin1StringView(".vcf"));
        m_entries.reserve(m_entries.size() + names.size());
        m_byId.reserve(m_byId.size() + names.size());
        m_byUid.reserve(m_byUid.size() + names.size());
        for (const QString& name : names) {
            // chopped(4) drops ".vcf". An id that isSafeComponent rejects is never indexed, so it
            // never reaches pathOf().
            const QString id = name.chopped(4);
            if (!VdirFiles::isSafeComponent(id))
                continue;
            const QString path = folder + name;
            const auto kept = m_previous.find(container + QLatin1Char('/') + id);
            // Moves the kept entry into the new list under the current folder name. An entry still
            // holding raw bytes counts toward m_unread again, since the counter restarted at zero
            // for this scan.
            const auto takeOver = [&] {
                kept->container = container;
                if (!kept->contact)
                    ++m_unread;
                m_entries.append(std::move(*kept));
                index(m_entries.size() - 1);
            };
            // After refresh(), an entry is taken over without reading its file when its recorded
            // status equals the current one. After reset(), or with no recorded status, the file
            // is read and the content fingerprint decides.
            if (m_trustStatus && kept != m_previous.end() && kept->status && kept->status == VdirFiles::fileStatus(path)) {
                takeOver();
                continue;
            }
            VdirFiles::Fingerprint fingerprint;
            VdirFiles::FileStatus status;
            bool tooLarge = false;
            const std::optional<QByteArray> bytes = VdirFiles::readFile(path, VCard::kMaximumSize, &fingerprint, &tooLarge, &status);
            if (!bytes) {
                if (tooLarge)
                    qCWarning(lcPlatform) << "Skipping a contact file larger than 16 MiB:" << name;
                continue;
            }
            // The bytes are unchanged, so the kept parse is reused and only the status is renewed;
            // the next refresh() can then skip the read.
            if (kept != m_previous.end() && kept->fingerprint == fingerprint) {
                kept->status = status;
                takeOver();
                continue;
            }
            Error error;
            bool moreCards = false;
            std::optional<Contact> contact = VCard::read(*bytes, &error, &moreCards);
            if (!contact) {
                qCWarning(lcPlatform).noquote() << "Skipping a contact file that cannot be read:" << name << error.message;
                continue;
            }
            contact->id = id;
            const bool own = isOwnCard(*bytes, *contact, id);
            // singleCard is false when the file holds further cards, which makes the entry
            // read-only for execute() and removeOwnMembers().
            m_entries.append({id, std::make_shared<const Contact>(std::move(*contact)), container, std::move(fingerprint),
                              !moreCards, own, false, {}, status});
            index(m_entries.size() - 1);
        }
    }
    // m_previous is emptied whether or not its entries were taken over, so files gone since the
    // last scan drop out here.
    m_previous.clear();
    m_trustStatus = false;
}

QList<Contact> ContactStore::contacts()
{
    readAll();
    QList<Contact> result;
    result.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        if (!entry.removed)
            result.append(*entry.contact);
    return result;
}

namespace {

// Keeps each list of entries in store order, whatever order the entries are indexed in.
void insertInOrder(QList<qsizetype>& list, qsizetype at)
{
    // lower_bound keeps each list sorted by position, so first() is the earliest entry in store
    // order; for example, inserting 3 into [1,5] gives [1,3,5].
    list.insert(std::lower_bound(list.begin(), list.end(), at) - list.begin(), at);
}

} // namespace

void ContactStore::index(qsizetype at)
{
    const Entry& entry = m_entries.at(at);
    insertInOrder(m_byId[entry.id], at);
    // An entry still holding raw bytes has no contact and so no UID key yet; read() adds that key
    // once the card is parsed.
    if (entry.contact && !entry.contact->uid.isEmpty())
        insertInOrder(m_byUid[entry.contact->uid], at);
}

void ContactStore::unindex(qsizetype at)
{
    const Entry& entry = m_entries.at(at);
    // Both maps are cleaned. The UID map is skipped for an unread entry, since that entry was
    // never put in it.
    for (auto* map : {&m_byId, &m_byUid}) {
        if (map == &m_byUid && !entry.contact)
            continue;
        const QString& key = map == &m_byId ? entry.id : entry.contact->uid;
        auto found = map->find(key);
        if (found == map->end())
            continue;
        // A key is dropped once its last position is gone, so the lookups in entryFor never find
        // an empty list to call first() on.
        found->removeOne(at);
        if (found->isEmpty())
            map->erase(found);
    }
}

void ContactStore::read(Entry& entry)
{
    if (entry.contact)
        return;
    // A card that fails to parse becomes an empty contact that still keeps its id, not an error.
    // The raw bytes are freed once the card is parsed.
    Contact contact = VCard::read(entry.unread).value_or(Contact{});
    contact.id = entry.id;
    entry.own = isOwnCard(entry.unread, contact, entry.id);
    entry.contact = std::make_shared<const Contact>(std::move(contact));
    entry.unread.clear();
    --m_unread;
    if (!entry.contact->uid.isEmpty() && !entry.removed)
        insertInOrder(m_byUid[entry.contact->uid], &entry - m_entries.data());
}

void ContactStore::readAll()
{
    ensureIndex();
    for (qsizetype at = 0; m_unread > 0 && at < m_entries.size(); ++at)
        read(m_entries[at]);
}

ContactStore::Entry* ContactStore::entryFor(const QString& id)
{
    if (!VdirFiles::isSafeComponent(id))
        return nullptr;
    ensureIndex();
    Entry* entry = nullptr;
    // A file-name match reads only that one entry. The whole store is read only when the id may be
    // a UID, and then the first entry in store order with that UID wins.
    if (auto found = m_byId.constFind(id); found != m_byId.constEnd()) {
        entry = &m_entries[found->first()];
    } else {
        // A UID is known only once the card is read.
        readAll();
        if (auto byUid = m_byUid.constFind(id); byUid != m_byUid.constEnd())
            entry = &m_entries[byUid->first()];
    }
    if (entry)
        read(*entry);
    return entry;
}

std::optional<Contact> ContactStore::contact(const QString& id)
{
    if (const Entry* entry = entryFor(id))
        return *entry->contact;
    return std::nullopt;
}

QList<Contact> ContactStore::groupMembers(const QString& group)
{
    readAll();
    QList<Contact> members;
    members.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        if (!entry.removed && entry.contact->categories.contains(group))
            members.append(*entry.contact);
    return members;
}

bool ContactStore::isOwn(const QString& id)
{
    const Entry* entry = entryFor(id);
    return entry && entry->own;
}

void ContactStore::markSite(Contact& contact, const QString& site)
{
    setMark(contact, kSiteProperty, site);
}

void ContactStore::setMark(Contact& contact, const char* name, const QString& value)
{
    auto& properties = contact.otherProperties;
    const auto isMark = [name](const VCardProperty& property) {
        return property.group.isEmpty() && property.name == QLatin1String(name);
    };
    // An empty value removes every ungrouped property of that name. A non-empty value replaces the
    // first match's value, or else appends a new property.
    if (value.isEmpty()) {
        properties.removeIf(isMark);
        return;
    }
    if (const auto found = std::find_if(properties.begin(), properties.end(), isMark); found != properties.end()) {
        found->value = value;
        return;
    }
    properties.append({{}, QString::fromLatin1(name), {}, value});
}

QString ContactStore::mark(const Contact& contact, const char* name)
{
    for (const VCardProperty& property : contact.otherProperties)
        if (property.group.isEmpty() && property.name == QLatin1String(name))
            return property.value;
    return {};
}

bool ContactStore::isWritable(const QString& id)
{
    const Entry* entry = entryFor(id);
    // Only single-card files in the default folder may be written; cards in other address books
    // stay read-only.
    return entry && entry->container == QLatin1String(kDefaultContainer) && entry->singleCard;
}

Contact ContactStore::newContact() const
{
    Contact contact;
    contact.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    contact.uid = contact.id;
    return contact;
}

QString ContactStore::pathOf(const Entry& entry) const
{
    return m_root + QLatin1Char('/') + entry.container + QLatin1Char('/') + entry.id + QStringLiteral(".vcf");
}

ContactStore::Entry ContactStore::writtenEntry(Contact contact, const QByteArray& bytes, VdirFiles::Fingerprint fingerprint)
{
    static const QString container = QString::fromLatin1(kDefaultContainer);
    // A written entry always lies in the default folder and is single-card; own stays false until
    // its bytes are examined.
    Entry entry{contact.id, nullptr, container, std::move(fingerprint), true, false, false, {}, {}};
    if (bytes.size() > VCard::kMaximumSize) {
        // Too large to read back: the index keeps what was written.
        entry.own = isOwnCard(bytes, contact, contact.id);
        entry.contact = std::make_shared<const Contact>(std::move(contact));
        return entry;
    }
    // What the index holds is what the file says, read when first asked for: a contact written and
    // never looked at again (the common case) is not parsed a second time.
    entry.unread = bytes;
    ++m_unread;
    return entry;
}

bool ContactStore::execute(const ContactSaveRequest& request, Error* error)
{
    ensureIndex();
    // A failing change is recorded and the loop moves on to the next change; the result and *error
    // come from problems.report().
    VdirFiles::Problems problems{QString::fromLatin1(kErrorDomain)};
    const QString domain = QString::fromLatin1(kErrorDomain);
    const QString folder = defaultContainerPath();
    const QDateTime now = Clock::instance().now();
    bool touched = false;
    // Stays unset until the first new contact, then caches whether the folder was authorized and
    // made.
    std::optional<bool> folderReady;

    for (const ContactSaveRequest::Change& change : request.m_changes) {
        // A contact added and deleted within one request never reaches the disk.
        if (change.isNew && change.deleted)
            continue;
        Contact result = change.contact;
        // Replay example: with categories [A], the edits add B, remove A, add B give [B], because
        // an add of a group already present is ignored.
        for (const auto& [add, group] : change.membership) {
            if (add && !result.categories.contains(group))
                result.categories.append(group);
            else if (!add)
                result.categories.removeAll(group);
        }
        if (!VdirFiles::isSafeComponent(result.id)) {
            problems.add(NotFound, QStringLiteral("Not writing a contact with the unsafe id %1").arg(result.id.left(64)));
            continue;
        }
        Entry* entry = change.isNew ? nullptr : entryFor(result.id);
        if (!change.isNew) {
            if (!entry) {
                problems.add(NotFound, QStringLiteral("No contact %1").arg(result.id));
                continue;
            }
            if (entry->container != QLatin1String(kDefaultContainer)) {
                problems.add(NotOurs, QStringLiteral("Contact %1 lies in the address book %2, which is never written")
                                  .arg(result.id, entry->container));
                continue;
            }
            if (!entry->singleCard) {
                problems.add(NotOurs, QStringLiteral("Contact %1 shares its file with other cards; left as it is").arg(result.id));
                continue;
            }
            // The found entry's id replaces the requested one, because entryFor may have matched a
            // UID and the file is named by the id.
            result.id = entry->id;
            // An update that changes nothing writes nothing, so the file need not be read again for it.
            if (!change.deleted && result == *entry->contact)
                continue;
            // A fingerprint mismatch means the file was rewritten after it was indexed. Writing or
            // deleting would discard that change, so the change is reported and skipped.
            if (!VdirFiles::isUnchanged(pathOf(*entry), entry->fingerprint)) {
                problems.add(ChangedOnDisk, QStringLiteral("Contact %1 changed on disk since it was read; left as it is").arg(result.id));
                continue;
            }
            if (change.deleted) {
                if (!removeEntry(*entry)) {
                    problems.add(WriteFailed, QStringLiteral("Cannot remove contact %1").arg(result.id));
                    continue;
                }
                touched = true;
                continue;
            }
        }
        const QString path = change.isNew ? folder + QLatin1Char('/') + result.id + QStringLiteral(".vcf") : pathOf(*entry);
        if (change.isNew) {
            // The folder is checked (and made) once per call, not once per new contact.
            if (!folderReady)
                folderReady = authorizationStatus() == VdirFiles::StoreAuthorization::Authorized
                    && VdirFiles::makePrivateFolders(folder, m_root);
            struct stat status {};
            // The new file must not exist yet. lstat succeeding (even on a dangling link) or
            // failing with anything but ENOENT refuses the add, so an existing file is never
            // overwritten under a fresh id.
            if (!*folderReady || ::lstat(QFile::encodeName(path).constData(), &status) == 0 || errno != ENOENT) {
                problems.add(WriteFailed, QStringLiteral("Cannot add contact %1").arg(result.id));
                continue;
            }
        }
        const QByteArray bytes = VCard::write(result, now);
        Error writeError;
        VdirFiles::Fingerprint written;
        if (!VdirFiles::writeFile(path, bytes, &writeError, domain, &written)) {
            problems.add(WriteFailed, writeError.message);
            continue;
        }
        touched = true;
        if (entry) {
            // An updated entry is reindexed in place and keeps its position. Its old UID key is
            // removed first, because the written card may carry a different UID.
            const qsizetype at = entry - m_entries.data();
            unindex(at);
            *entry = writtenEntry(std::move(result), bytes, std::move(written));
            index(at);
        } else {
            m_entries.append(writtenEntry(std::move(result), bytes, std::move(written)));
            index(m_entries.size() - 1);
        }
    }
    if (touched)
        VdirFiles::makeDurable(folder);
    return problems.report(error);
}

bool ContactStore::removeEntry(Entry& entry)
{
    if (::unlink(QFile::encodeName(pathOf(entry)).constData()) != 0)
        return false;
    // Left in place and skipped: removing it from the list would move every later entry.
    unindex(&entry - m_entries.data());
    entry.removed = true;
    return true;
}

bool ContactStore::removeOwnMembers(const QStringList& ids, const QString& group, Error* error)
{
    VdirFiles::Problems problems{QString::fromLatin1(kErrorDomain)};
    const QString folder = defaultContainerPath() + QLatin1Char('/');
    bool touched = false;
    QSet<QString> seen;
    QStringList elsewhere;
    for (const QString& id : ids) {
        if (!VdirFiles::isSafeComponent(id) || seen.contains(id))
            continue;
        seen.insert(id);
        // Once an index exists, every id goes through entryFor, which also resolves UIDs.
        if (m_indexed) {
            elsewhere << id;
            continue;
        }
        // Without an index only the named file is read, never the whole store. A file that cannot be
        // read this way (missing, a link, not a card) leaves the id to the index: it may be a UID.
        const QString path = folder + id + QStringLiteral(".vcf");
        const std::optional<QByteArray> bytes = VdirFiles::readFile(path, VCard::kMaximumSize);
        bool moreCards = false;
        // Only the properties that decide removal are parsed: UID and the site mark for ownership,
        // and CATEGORIES for membership.
        static const QList<QByteArray> decisive{"UID", "CATEGORIES", kSiteProperty};
        const std::optional<Contact> contact = bytes ? VCard::readOnly(*bytes, decisive, nullptr, &moreCards) : std::nullopt;
        if (!contact) {
            elsewhere << id;
            continue;
        }
        // A multi-card file, a card outside the group or a card not ours is left alone, and its id
        // is not passed on to the index.
        if (moreCards || !contact->categories.contains(group) || !isOwnCard(*bytes, *contact, id))
            continue;
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            problems.add(WriteFailed, QStringLiteral("Cannot remove contact %1").arg(id));
            continue;
        }
        touched = true;
    }
    for (const QString& id : std::as_const(elsewhere)) {
        Entry* entry = entryFor(id);
        // Applies the same rule as the direct path, plus the folder and fingerprint checks that
        // only the index can supply.
        if (!entry || entry->container != QLatin1String(kDefaultContainer) || !entry->singleCard || !entry->own
            || !entry->contact->categories.contains(group))
            continue;
        if (!VdirFiles::isUnchanged(pathOf(*entry), entry->fingerprint)) {
            problems.add(ChangedOnDisk, QStringLiteral("Contact %1 changed on disk since it was read; left as it is").arg(id));
            continue;
        }
        if (!removeEntry(*entry)) {
            problems.add(WriteFailed, QStringLiteral("Cannot remove contact %1").arg(id));
            continue;
        }
        touched = true;
    }
    if (touched)
        VdirFiles::makeDurable(defaultContainerPath());
    return problems.report(error);
}

void ContactStore::refresh()
{
    if (!m_indexed)
        return;
    reset();
    // Set after reset(), which clears it, so the next scan trusts the file status of entries kept
    // from this index.
    m_trustStatus = true;
}

void ContactStore::reset()
{
    // Only an existing index is carried over. Removed entries are dropped, and the rest are moved
    // into m_previous keyed by folder and id, for the next ensureIndex() to match.
    if (m_indexed) {
        m_previous.clear();
        m_previous.reserve(m_entries.size());
        for (Entry& entry : m_entries)
            if (!entry.removed)
                m_previous.insert(entry.container + QLatin1Char('/') + entry.id, std::move(entry));
    }
    m_indexed = false;
    m_trustStatus = false;
    m_entries.clear();
    m_byId.clear();
    m_byUid.clear();
    m_unread = 0;
}
