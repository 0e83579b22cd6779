// Persons of a CRM selection to contacts of the group "Velmora".

#include "TAAddressbookUtility.h"

#include "Log.h"
#include "SyncLog.h"
#include "SyncRecords.h"
#include "TASynchronizationManager.h"

using SyncRecords::field;
using SyncRecords::text;

namespace {

const QString kABPersonID = QStringLiteral("ABPersonID");
const QString kUsedInEvent = QString::fromLatin1(TAAddressbookUtility::kUsedInEventKey);
const QString kInSelection = QString::fromLatin1(TAAddressbookUtility::kInSelectionKey);
const QString kWork = QStringLiteral("work");

// A binding the contacts run keeps for a member of the selection.
QVariantMap selectionMember(QVariantMap binding)
{
    // The binding arrives by value, so the caller's map stays unchanged; the flag marks the copy
    // as still belonging to the current selection.
    binding.insert(kInSelection, true);
    return binding;
}

// Skips empty values and any value already present, whatever its label, and falls back to "work"
// for an empty label; e.g. with "555" stored as "mobile", adding "555" as "work" changes nothing,
// so the first label a number gets is the one it keeps.
void addLabeled(QList<LabeledValue>& list, const QString& value, const QString& label)
{
    if (value.isEmpty())
        return;
    for (const LabeledValue& entry : list)
        if (entry.value == value)
            return;
    list.append({label.isEmpty() ? kWork : label, value});
}

} // namespace

// Reads the members of the group named by kVelmoraName from the address book.
QList<Contact> TAAddressbookUtility::cnContactsInVelmoraGroup()
{
    return addressbook()->groupMembers(QString::fromLatin1(kVelmoraName));
}

std::optional<QVariantList> TAAddressbookUtility::synchronizeAddressbookWith(const QList<QVariantMap>& persons,
                                                                             const QVariantMap& site)
{
    // Logs the size of the selection, then does all the work in synchronizeCNContactStoreWith.
    VLOG(lcSync).noquote() << QStringLiteral("synchronizeAddressbookWith: checking %1 persons").arg(persons.size());
    return synchronizeCNContactStoreWith(persons, site);
}

// Indexes the persons by personKey and drops persons whose key is empty; QHash::insert overwrites,
// so when two persons share a key the later one in the list wins.
QHash<QString, QVariantMap> TAAddressbookUtility::personDictArrayToDictionary(const QList<QVariantMap>& persons)
{
    QHash<QString, QVariantMap> selection;
    for (const QVariantMap& person : persons) {
        const QString key = personKey(person);
        if (!key.isEmpty())
            selection.insert(key, person);
    }
    return selection;
}

// Returns the bindings whose key has no person in the selection, i.e. copies that left it; a
// binding without a key is logged and is neither kept nor returned.
QVariantList TAAddressbookUtility::findSynchedPersons(const QVariantList& bindings,
                                                     const QHash<QString, QVariantMap>& selection, const QVariantMap& site)
{
    Q_UNUSED(site);
    QVariantList missing;
    for (const QVariant& value : bindings) {
        const QString key = personKey(value.toMap());
        if (key.isEmpty()) {
            qCWarning(lcSync) << "Got no PersonId or ContactId in binding!";
            continue;
        }
        if (!selection.contains(key))
            missing.append(value);
    }
    return missing;
}

std::optional<Contact> TAAddressbookUtility::cnContactForABPersonUID(const QString& uid)
{
    return abPersonForABPersonUID(uid);
}

// Each list is compared only when both the person and the contact have entries, so an empty side
// counts as a match. Every PhoneDirect number must be on the contact, at least one e-mail must be
// shared, and at least one contact address must match; e.g. direct ["1","2"] against contact
// phones ["1"] gives false. The other phone fields are not compared.
bool TAAddressbookUtility::matchesLists(const QVariantMap& person, const Contact& contact)
{
    const QStringList direct = field(person, QStringLiteral("PhoneDirect")).toStringList();
    if (!direct.isEmpty() && !contact.phones.isEmpty()) {
        for (const QString& number : direct)
            if (std::none_of(contact.phones.begin(), contact.phones.end(), [&](const LabeledValue& p) { return p.value == number; }))
                return false;
    }
    const QStringList emails = field(person, QStringLiteral("EMail")).toStringList();
    if (!emails.isEmpty() && !contact.emails.isEmpty()) {
        const bool any = std::any_of(emails.begin(), emails.end(), [&](const QString& email) {
            return std::any_of(contact.emails.begin(), contact.emails.end(), [&](const LabeledValue& e) { return e.value == email; });
        });
        if (!any)
            return false;
    }
    const QVariantMap personAddress = field(person, QStringLiteral("PersonAddress")).toMap();
    // The test is whether the field exists, not whether its map has entries: a present but empty
    // address map makes address() false for every postal address, so a contact that has addresses
    // then fails.
    if (field(person, QStringLiteral("PersonAddress")).isValid() && !contact.addresses.isEmpty()) {
        if (std::none_of(contact.addresses.begin(), contact.addresses.end(),
                         [&](const PostalAddress& a) { return address(a, personAddress); }))
            return false;
    }
    return true;
}

bool TAAddressbookUtility::personDictMatchesCNContact(const QVariantMap& person, const Contact& contact)
{
    // An empty person never matches, even a contact with an equal name key.
    if (person.isEmpty())
        return false;
    return nameKey(person) == nameKey(contact) && matchesLists(person, contact);
}

std::optional<Contact> TAAddressbookUtility::findCNContactForPersonDict(const QVariantMap& person)
{
    // Uses the group of the current run when one exists, otherwise the group this class caches
    // between calls; the first candidate with the same name key whose lists match wins. Unlike the
    // loop in synchronizeCNContactStoreWith, no contact is skipped for having been taken already.
    GroupIndex& group = groupIndex(m_run ? m_run->group : m_contactsGroup);
    for (const QString& id : group.byName.value(nameKey(person)))
        if (matchesLists(person, group.byId[id]))
            return group.byId[id];
    return std::nullopt;
}

// The street may equal any of Address1 to Address3, while city, state and zip code must match
// exactly; the country is never compared, and an empty map matches nothing.
bool TAAddressbookUtility::address(const PostalAddress& postal, const QVariantMap& addressDict)
{
    if (addressDict.isEmpty())
        return false;
    const QString street = postal.street;
    const bool streetMatches = street == text(addressDict, QStringLiteral("Address1"))
        || street == text(addressDict, QStringLiteral("Address2")) || street == text(addressDict, QStringLiteral("Address3"));
    return streetMatches && postal.city == text(addressDict, QStringLiteral("City"))
        && postal.region == text(addressDict, QStringLiteral("State"))
        && postal.postalCode == text(addressDict, QStringLiteral("ZipCode"));
}

void TAAddressbookUtility::addPhoneNumberToCNContact(Contact& contact, const QString& phone, const QString& label)
{
    addLabeled(contact.phones, phone, label);
}

void TAAddressbookUtility::addEmailToCNContact(Contact& contact, const QString& email, const QString& label)
{
    addLabeled(contact.emails, email, label);
}

void TAAddressbookUtility::addUrlToCNContact(Contact& contact, const QString& url, const QString& label)
{
    addLabeled(contact.urls, url, label);
}

void TAAddressbookUtility::addAddressToCNContact(Contact& contact, const QVariantMap& addressDict, const QString& label,
                                                 const QString& country)
{
    // An empty map adds nothing, and neither does one that an existing address already matches.
    if (addressDict.isEmpty())
        return;
    for (const PostalAddress& existing : contact.addresses)
        if (address(existing, addressDict))
            return;
    PostalAddress made;
    made.label = label.isEmpty() ? kWork : label;
    // Only Address1 is stored as the street, so a map whose Address2 equals an existing street
    // counts as present, while a new map loses its Address2 and Address3.
    made.street = text(addressDict, QStringLiteral("Address1"));
    made.city = text(addressDict, QStringLiteral("City"));
    made.region = text(addressDict, QStringLiteral("State"));
    made.postalCode = text(addressDict, QStringLiteral("ZipCode"));
    made.country = country;
    contact.addresses.append(made);
}

void TAAddressbookUtility::populateCNContact(Contact& contact, const QVariantMap& person, const QVariantMap& site)
{
    Q_UNUSED(site);
    auto set = [&person](QString& target, const char* key) { SyncRecords::setIfPresent(target, person, key); };
    set(contact.givenName, "PersonFirstName");
    set(contact.familyName, "PersonLastName");
    set(contact.middleName, "PersonMiddleName");
    set(contact.organization, "ContactFullName");
    set(contact.department, "ContactDepartment");
    set(contact.prefix, "PersonMrMrs");
    // The academic title is used only when PersonMrMrs left the prefix empty.
    if (contact.prefix.isEmpty())
        set(contact.prefix, "PersonAcademicTitle");
    set(contact.jobTitle, "PersonTitle");
    const QByteArray picture = field(person, QStringLiteral("PersonPicture")).toByteArray();
    // An existing photo stays when the person brings no picture.
    if (!picture.isEmpty())
        contact.photo = picture;
    // Each pair is a person field and the label its numbers get; since addLabeled skips
    // duplicates, a number listed under both PhoneDirect and PhoneMobile stays labeled "work".
    const QList<QPair<const char*, const char*>> phones{
        {"PhoneDirect", "work"}, {"PhoneMobile", "mobile"}, {"PhonePrivate", "home"}, {"PhoneOther", "other"}, {"PhoneFax", "work fax"}};
    for (const auto& [key, label] : phones)
        for (const QString& number : field(person, QString::fromLatin1(key)).toStringList())
            addPhoneNumberToCNContact(contact, number, QString::fromLatin1(label));
    for (const QString& email : field(person, QStringLiteral("EMail")).toStringList())
        addEmailToCNContact(contact, email, kWork);
    for (const QString& url : field(person, QStringLiteral("Url")).toStringList())
        addUrlToCNContact(contact, url, kWork);
    // Addresses are rebuilt from the person on every run, whereas phones, e-mails and URLs are
    // only added to, so an address removed in the CRM disappears here but an old phone number
    // stays.
    contact.addresses.clear();
    const QString country = text(person, QStringLiteral("PersonCountry"));
    // The three maps share one label and the person's country; a map equal to one already added is
    // skipped by addAddressToCNContact.
    for (const char* key : {"PostalAddress", "StreetAddress", "PersonAddress"})
        addAddressToCNContact(contact, field(person, QString::fromLatin1(key)).toMap(), kWork, country);
}

std::optional<QVariantList> TAAddressbookUtility::synchronizeCNContactStoreWith(const QList<QVariantMap>& persons,
                                                                                const QVariantMap& site)
{
    VLOG(lcSync).noquote() << QStringLiteral("synchronizeCNAddressbookWith: checking %1 persons").arg(persons.size());
    // An unusable contact store yields nullopt rather than an empty list, which would mean no
    // bindings at all.
    if (!checkCNAddressbook())
        return std::nullopt;
    TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
    const QHash<QString, QVariantMap> selection = personDictArrayToDictionary(persons);
    // Without a manager there are no bindings, so persons find their contacts only through the
    // site's unbound copies or by name and lists.
    const QVariantList bindings = manager ? manager->syncedABPersonsForSite(site) : QVariantList();
    const QSet<QString> bound = manager ? manager->allSyncedABPersonIDs() : QSet<QString>();

    QVariantList result;
    // Bindings of persons who left the selection are cleared first; those the clearing keeps go
    // into the result unchanged.
    const QVariantList missing = findSynchedPersons(bindings, selection, site);
    if (!missing.isEmpty())
        result += clearAddressbookSyncForCNPersonIDs(missing, site);
    const QHash<QString, QVariantMap> bindingIndex = dictionaryFromPersonBindings(bindings);

    // Drops the cached group so the index is read from the store as it is now, not from an earlier
    // run.
    m_contactsGroup.reset();
    GroupIndex& group = groupIndex(m_contactsGroup);
    const QString velmora = QString::fromLatin1(kVelmoraName);
    ContactSaveRequest* request = saveRequest();
    UnboundCopies copies = unboundCopies(group, site.value(QStringLiteral("Sitename")).toString(), bound);
    QSet<QString> done;
    QSet<QString> taken;
    for (const QVariantMap& listed : persons) {
        const QString key = personKey(listed);
        // A key listed twice is handled once, using the person the selection holds for it, which
        // is the last one listed.
        if (key.isEmpty() || done.contains(key))
            continue;
        done.insert(key);
        const QVariantMap& person = selection[key];
        // A record without PersonId is treated as an organization and bound by its ContactId.
        const bool organization = !field(person, QStringLiteral("PersonId")).isValid();
        const auto binding = bindingIndex.constFind(key);
        const bool hasBinding = binding != bindingIndex.constEnd();

        std::optional<Contact> contact;
        if (hasBinding)
            contact = cnContactForABPersonUID(binding->value(kABPersonID).toString());
        // take() removes the copy from the map on every pass; the taken set keeps two persons from
        // claiming one contact.
        if (const QString copy = copies.byKey.take(key); !contact && !copy.isEmpty() && !taken.contains(copy))
            contact = group.byId.value(copy);
        if (!contact) {
            for (const QString& id : group.byName.value(nameKey(person))) {
                if (!taken.contains(id) && matchesLists(person, group.byId[id])) {
                    contact = group.byId[id];
                    break;
                }
            }
        }
        // A bound person whose contact is gone gets no new contact; the old binding is kept so the
        // next run does not create one either.
        if (!contact && hasBinding) {
            result.append(selectionMember(*binding));  // the user deleted it: not made again
            continue;
        }
        const bool isNew = !contact;
        if (isNew)
            contact = addressbook()->newContact();
        // New contacts count as taken too, so the orphan pass below cannot delete a contact that
        // was just created.
        taken.insert(contact->id);
        // An organization that is already bound keeps its binding, and its contact is not
        // rewritten.
        if (organization && hasBinding) {
            result.append(selectionMember(*binding));
            continue;
        }
        populateCNContact(*contact, person, site);
        // The category is what puts the contact in the group that groupMembers reads.
        if (!contact->categories.contains(velmora))
            contact->categories.append(velmora);
        if (isNew) {
            // Only newly created contacts are marked as this site's copy; updated ones keep the
            // mark they already have.
            markCopy(*contact, person, site);
            request->addContact(*contact);
        } else {
            request->updateContact(*contact);
        }
        QVariantMap made{{kABPersonID, contact->id}, {kInSelection, true}};
        // A participant of a copied appointment as well: its contact stays when it leaves the selection.
        if (hasBinding && binding->contains(kUsedInEvent))
            made.insert(kUsedInEvent, binding->value(kUsedInEvent));
        if (organization)
            made.insert(QStringLiteral("ContactId"), field(person, QStringLiteral("ContactId")).toLongLong());
        else
            made.insert(QStringLiteral("PersonId"), field(person, QStringLiteral("PersonId")).toLongLong());
        if (!contact->photo.isEmpty())
            made.insert(QStringLiteral("hasPicture"), true);
        // The new binding carries the contact id, the flag for selection membership, the CRM id
        // and, when there is a photo, hasPicture.
        result.append(made);
    }
    // The site's copies that no binding names and no person of the selection took.
    for (const QVariant& value : std::as_const(result))
        taken.insert(value.toMap().value(kABPersonID).toString());
    // The result, including the bindings kept above, has been added to taken, so only copies of
    // the site that no binding names and no person matched are counted here.
    int orphans = 0;
    for (const QString& id : std::as_const(copies.ids)) {
        // Contacts in address books that cannot be written are left alone.
        if (taken.contains(id) || !addressbook()->isWritable(id))
            continue;
        request->deleteContact(group.byId.value(id));
        ++orphans;
    }
    if (orphans > 0)
        qCInfo(lcSync).noquote() << QStringLiteral("Removing %1 contacts of the site that no person claims").arg(orphans);

    Error error;
    // All additions, updates and deletions are committed in one request; a failure is only logged
    // and the bindings are still returned.
    if (!addressbook()->execute(*request, &error))
        qCWarning(lcSync).noquote() << QStringLiteral("Committing changes to contactstore failed: %1").arg(error.toString());
    // Clears the save request and the group cache so the next run starts from the store.
    setSaveRequest(nullptr);
    m_contactsGroup.reset();
    VLOG(lcSync) << "synchronizeAddressbookWith: finished";
    return result;
}

QVariantList TAAddressbookUtility::clearAddressbookSyncForPersonIDs(const QVariantList& bindings, const QVariantMap& site)
{
    return clearAddressbookSyncForCNPersonIDs(bindings, site);
}

// Bindings handed in are those of copies that left the selection; the ones returned are those
// still kept for appointments.
QVariantList TAAddressbookUtility::clearAddressbookSyncForCNPersonIDs(const QVariantList& bindings, const QVariantMap& site)
{
    QVariantList remaining;
    if (!bindings.isEmpty()) {
        // A contact another site's binding names too is still that site's copy: only this site's
        // binding goes.
        TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
        // Without a manager or a site, both sets stay empty, so every binding without kUsedInEvent
        // has its contact removed.
        const QSet<QString> boundElsewhere = manager && !site.isEmpty()
            ? manager->allSyncedABPersonIDs(site.value(QStringLiteral("Sitename")).toString())
            : QSet<QString>();
        // A contact an appointment the site still copies uses stays, whatever its mark says: the
        // appointment lets it go when it goes.
        const QSet<QString> inUse = manager && !site.isEmpty()
            ? manager->participantCardsInUse(site.value(QStringLiteral("Sitename")).toString())
            : QSet<QString>();
        QStringList unused;
        for (const QVariant& value : bindings) {
            QVariantMap binding = value.toMap();
            // What stays here is no member of the selection any more.
            binding.remove(kInSelection);
            if (inUse.contains(binding.value(kABPersonID).toString())) {
                // A contact still in use is pinned at 2: one later clearing lowers it to 1, and
                // the clearing after that drops the key.
                binding.insert(kUsedInEvent, 2);
                remaining.append(binding);
                continue;
            }
            if (binding.contains(kUsedInEvent)) {
                // The count drops by one per clearing, e.g. 3 becomes 2 and 1 drops the key, but
                // the binding itself is kept this time either way.
                const qint64 count = binding.value(kUsedInEvent).toLongLong();
                if (count >= 2)
                    binding.insert(kUsedInEvent, count - 1);
                else
                    binding.remove(kUsedInEvent);
                remaining.append(binding);
                continue;
            }
            // A contact that another binding still names is not removed; only its binding here
            // goes.
            if (const QString id = binding.value(kABPersonID).toString(); !boundElsewhere.contains(id))
                unused.append(id);
        }
        removeCopiedContacts(unused);
    }
    // The site is recorded for a later recheck, at most once per Sitename.
    if (!site.isEmpty()) {
        const QString name = site.value(QStringLiteral("Sitename")).toString();
        const bool known = std::any_of(m_sitesForRecheckPersons.begin(), m_sitesForRecheckPersons.end(),
                                       [&](const QVariant& s) { return s.toMap().value(QStringLiteral("Sitename")).toString() == name; });
        if (!known)
            m_sitesForRecheckPersons.append(site);
    }
    return remaining;
}

void TAAddressbookUtility::removeCopiedContacts(const QStringList& ids, const QString& sitename,
                                                const QSet<QString>& boundElsewhere)
{
    // Starts from the given ids; with a sitename, every group member whose site mark equals it and
    // no other binding names is added, so an id can appear twice in the list.
    QStringList removed = ids;
    if (!sitename.isEmpty()) {
        // The copies as the folder holds them now, not as an earlier run read them.
        addressbook()->refresh();
        for (const Contact& member : cnContactsInVelmoraGroup())
            if (!boundElsewhere.contains(member.id) && ContactStore::mark(member, ContactStore::kSiteProperty) == sitename)
                removed.append(member.id);
    }
    if (removed.isEmpty())
        return;
    // Only a contact that is still ours: one we wrote, in the group, in the address book we write.
    Error error;
    // Removal goes through removeOwnMembers with the group name, and a failure is only logged.
    if (!addressbook()->removeOwnMembers(removed, QString::fromLatin1(kVelmoraName), &error))
        qCWarning(lcSync).noquote() << QStringLiteral("Save delete persons failed. Error: %1").arg(error.toString());
}

bool TAAddressbookUtility::shouldFetchPictureForPersonID(qint64 personId, const QString& sitename)
{
    TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
    // Without a manager the picture is always fetched.
    return manager ? manager->shouldFetchPictureForPersonID(personId, sitename) : true;
}
