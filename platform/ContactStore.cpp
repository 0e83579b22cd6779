#include "ContactStore.h"

#include "Clock.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

ContactSaveRequest::Change& ContactSaveRequest::changeFor(const Contact& contact)
{
    for (Change& change : m_changes)
        if (change.contact.id == contact.id)
            return change;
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
            if (!m_byId.contains(id))
                m_byId.insert(id, m_entries.size());
            m_entries.append({*contact, book.fileName(), file.filePath(), VdirFiles::fingerprint(file.filePath(), bytes),
                              !moreCards});
        }
    }
}

QList<Contact> ContactStore::contacts()
{
    ensureIndex();
    QList<Contact> result;
    result.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        result.append(entry.contact);
    return result;
}

ContactStore::Entry* ContactStore::entryFor(const QString& id)
{
    if (!VdirFiles::isSafeComponent(id))
        return nullptr;
    ensureIndex();
    if (auto found = m_byId.constFind(id); found != m_byId.constEnd())
        return &m_entries[*found];
    for (Entry& entry : m_entries)
        if (entry.contact.uid == id)
            return &entry;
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
        if (entry.contact.categories.contains(group))
            members.append(entry.contact);
    return members;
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
                const qsizetype at = entry - m_entries.data();
                m_entries.removeAt(at);
                m_byId.clear();
                for (qsizetype i = 0; i < m_entries.size(); ++i)
                    if (!m_byId.contains(m_entries.at(i).contact.id))
                        m_byId.insert(m_entries.at(i).contact.id, i);
                continue;
            }
            Contact current = entry->contact;
            result.id = current.id;
            if (result == current)
                continue;
        }
        const QString path = change.isNew ? folder + QLatin1Char('/') + result.id + QStringLiteral(".vcf") : entry->path;
        if (change.isNew) {
            if (authorizationStatus() != VdirFiles::StoreAuthorization::Authorized
                || !VdirFiles::makePrivateFolders(folder, m_root) || QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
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
        const Entry updated{stored, QString::fromLatin1(kDefaultContainer), path, VdirFiles::fingerprint(path, bytes)};
        if (entry) {
            *entry = updated;
        } else {
            m_byId.insert(result.id, m_entries.size());
            m_entries.append(updated);
        }
    }
    return problems.report(error);
}

void ContactStore::reset()
{
    m_indexed = false;
    m_entries.clear();
    m_byId.clear();
}
