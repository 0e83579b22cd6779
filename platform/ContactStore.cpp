#include "ContactStore.h"

#include "Clock.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

// Whether the card's bytes hold our PRODID line (a short line: never folded).
bool hasOurProductId(const QByteArray& bytes)
{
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
    return hasOurProductId(bytes) && (siteProperty(contact) || (contact.uid == id && VdirFiles::isUpperCaseUuid(id)));
}

} // namespace

ContactSaveRequest::Change& ContactSaveRequest::changeFor(const Contact& contact)
{
    if (auto found = m_changeAt.constFind(contact.id); found != m_changeAt.constEnd())
        return m_changes[*found];
    m_changeAt.insert(contact.id, m_changes.size());
    m_changes.append(Change{contact, false, false, {}});
    return m_changes.last();
}

void ContactSaveRequest::addContact(const Contact& contact)
{
    Contact added = contact;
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
    const QFileInfoList books = QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& book : books) {
        // Links to folders count at this level only; below it no link is followed.
        const QFileInfoList files = QDir(book.filePath())
                                        .entryInfoList({QStringLiteral("*.vcf")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& file : files) {
            const QString id = file.completeBaseName();
            if (!VdirFiles::isSafeComponent(id))
                continue;
            if (file.size() > VCard::kMaximumSize) {
                qCWarning(lcPlatform) << "Skipping a contact file larger than 16 MiB:" << file.fileName();
                continue;
            }
            QFile input(file.filePath());
            if (!input.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = input.readAll();
            Error error;
            bool moreCards = false;
            std::optional<Contact> contact = VCard::read(bytes, &error, &moreCards);
            if (!contact) {
                qCWarning(lcPlatform).noquote() << "Skipping a contact file that cannot be read:" << file.fileName()
                                                << error.message;
                continue;
            }
            contact->id = id;
            m_entries.append({*contact, book.fileName(), file.filePath(), VdirFiles::fingerprint(file.filePath(), bytes),
                              !moreCards, isOwnCard(bytes, *contact, id)});
            index(m_entries.size() - 1);
        }
    }
}

QList<Contact> ContactStore::contacts()
{
    ensureIndex();
    QList<Contact> result;
    result.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        if (!entry.removed)
            result.append(entry.contact);
    return result;
}

void ContactStore::index(qsizetype at)
{
    const Contact& contact = m_entries.at(at).contact;
    m_byId[contact.id].append(at);
    if (!contact.uid.isEmpty())
        m_byUid[contact.uid].append(at);
}

void ContactStore::unindex(qsizetype at)
{
    const Contact& contact = m_entries.at(at).contact;
    for (auto* map : {&m_byId, &m_byUid}) {
        const QString& key = map == &m_byId ? contact.id : contact.uid;
        auto found = map->find(key);
        if (found == map->end())
            continue;
        found->removeOne(at);
        if (found->isEmpty())
            map->erase(found);
    }
}

ContactStore::Entry* ContactStore::entryFor(const QString& id)
{
    if (!VdirFiles::isSafeComponent(id))
        return nullptr;
    ensureIndex();
    if (auto found = m_byId.constFind(id); found != m_byId.constEnd())
        return &m_entries[found->first()];
    if (auto found = m_byUid.constFind(id); found != m_byUid.constEnd())
        return &m_entries[found->first()];
    return nullptr;
}

std::optional<Contact> ContactStore::contact(const QString& id)
{
    if (const Entry* entry = entryFor(id))
        return entry->contact;
    return std::nullopt;
}

QList<Contact> ContactStore::groupMembers(const QString& group)
{
    ensureIndex();
    QList<Contact> members;
    for (const Entry& entry : m_entries)
        if (!entry.removed && entry.contact.categories.contains(group))
            members.append(entry.contact);
    return members;
}

bool ContactStore::isOwn(const QString& id)
{
    const Entry* entry = entryFor(id);
    return entry && entry->own;
}

void ContactStore::markSite(Contact& contact, const QString& site)
{
    for (VCardProperty& property : contact.otherProperties) {
        if (property.group.isEmpty() && property.name == QLatin1String(kSiteProperty)) {
            property.value = site;
            return;
        }
    }
    contact.otherProperties.append({{}, QString::fromLatin1(kSiteProperty), {}, site});
}

bool ContactStore::isWritable(const QString& id)
{
    const Entry* entry = entryFor(id);
    return entry && entry->container == QLatin1String(kDefaultContainer) && entry->singleCard;
}

Contact ContactStore::newContact() const
{
    Contact contact;
    contact.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    contact.uid = contact.id;
    return contact;
}

bool ContactStore::execute(const ContactSaveRequest& request, Error* error)
{
    ensureIndex();
    VdirFiles::Problems problems{QString::fromLatin1(kErrorDomain)};
    const QString domain = QString::fromLatin1(kErrorDomain);
    const QString folder = defaultContainerPath();
    bool touched = false;
    std::optional<bool> folderReady;

    for (const ContactSaveRequest::Change& change : request.m_changes) {
        Contact result = change.contact;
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
        if (change.isNew && change.deleted)
            continue;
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
            if (!VdirFiles::isUnchanged(entry->path, entry->fingerprint)) {
                problems.add(ChangedOnDisk, QStringLiteral("Contact %1 changed on disk since it was read; left as it is").arg(result.id));
                continue;
            }
            if (change.deleted) {
                if (!QFile::remove(entry->path)) {
                    problems.add(WriteFailed, QStringLiteral("Cannot remove contact %1").arg(result.id));
                    continue;
                }
                // Left in place and skipped: removing it from the list would move every later entry.
                const qsizetype at = entry - m_entries.data();
                unindex(at);
                entry->removed = true;
                touched = true;
                continue;
            }
            Contact current = entry->contact;
            result.id = current.id;
            if (result == current)
                continue;
        }
        const QString path = change.isNew ? folder + QLatin1Char('/') + result.id + QStringLiteral(".vcf") : entry->path;
        if (change.isNew) {
            // The folder is checked (and made) once per call, not once per new contact.
            if (!folderReady)
                folderReady = authorizationStatus() == VdirFiles::StoreAuthorization::Authorized
                    && VdirFiles::makePrivateFolders(folder, m_root);
            if (!*folderReady || QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
                problems.add(WriteFailed, QStringLiteral("Cannot add contact %1").arg(result.id));
                continue;
            }
        }
        const QByteArray bytes = VCard::write(result, Clock::instance().now());
        Error writeError;
        if (!VdirFiles::writeFile(path, bytes, &writeError, domain)) {
            problems.add(WriteFailed, writeError.message);
            continue;
        }
        // What is in the index is what the file now says.
        Contact stored = VCard::read(bytes).value_or(result);
        stored.id = result.id;
        touched = true;
        const Entry updated{stored, QString::fromLatin1(kDefaultContainer), path, VdirFiles::fingerprint(path, bytes),
                            true, isOwnCard(bytes, stored, result.id)};
        if (entry) {
            const qsizetype at = entry - m_entries.data();
            unindex(at);
            *entry = updated;
            index(at);
        } else {
            m_entries.append(updated);
            index(m_entries.size() - 1);
        }
    }
    if (touched)
        VdirFiles::makeDurable(folder);
    return problems.report(error);
}

void ContactStore::reset()
{
    m_indexed = false;
    m_entries.clear();
    m_byId.clear();
    m_byUid.clear();
}
