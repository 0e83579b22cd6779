// Appointments to events of the calendar "Velmora", and their participants into the group "Velmora".

#include "TAAddressbookUtility.h"

#include "Log.h"
#include "RuzeDerConfigurationManager.h"
#include "SyncLog.h"
#include "SyncRecords.h"
#include "TASynchronizationManager.h"

#include <QUrl>

using SyncRecords::field;
using SyncRecords::text;

namespace {

const QString kAppointmentId = QStringLiteral("AppointmentId");
const QString kEventUID = QStringLiteral("EventUID");
const QString kSitename = QStringLiteral("Sitename");
const QString kABPersonID = QStringLiteral("ABPersonID");
// The three binding keys take their spelling from the header's constants, so bindings written here
// and read by other code name the same fields.
const QString kUsedInEvent = QString::fromLatin1(TAAddressbookUtility::kUsedInEventKey);
const QString kInSelection = QString::fromLatin1(TAAddressbookUtility::kInSelectionKey);
const QString kParticipants = QString::fromLatin1(TAAddressbookUtility::kParticipantsKey);


// Title, start and end as the event file would hold them.
QString contentKey(const QString& title, const QDateTime& start, const QDateTime& end, bool allDay)
{
    // Example: an all-day appointment that starts on day D and ends at 00:00 of day D+2 loses one
    // millisecond, which lands on D+1, and one day is added back, giving the end date D+2; an end
    // at 10:00 of D+2 gives D+3.
    if (allDay) {
        const QDate startDate = start.toLocalTime().date();
        QDate endDate = end.isValid() ? end.addMSecs(-1).toLocalTime().date().addDays(1) : QDate();
        // A missing end, or an end date not after the start date, makes a one-day event, so such
        // appointments still get a usable key.
        if (!endDate.isValid() || endDate <= startDate)
            endDate = startDate.addDays(1);
        // The leading "D" or "T" keeps all-day and timed keys apart, so an all-day event never
        // matches a timed appointment with the same title.
        return QStringLiteral("D|%1|%2|%3").arg(startDate.toString(Qt::ISODate), endDate.toString(Qt::ISODate), title);
    }
    // A missing end counts as the start, so an appointment without an end matches an event whose
    // end equals its start.
    const QDateTime realEnd = end.isValid() ? end : start;
    // Whole seconds since the epoch make the key independent of time zone and drop millisecond
    // differences.
    return QStringLiteral("T|%1|%2|%3").arg(start.toSecsSinceEpoch()).arg(realEnd.toSecsSinceEpoch()).arg(title);
}

QString eventKey(const CalendarEvent& event)
{
    // A stored all-day event's start and end are taken as their local dates as they stand, while
    // contentKey moves an appointment's end to the day after its last instant; both sides must
    // give the same text for a match by content.
    if (event.allDay)
        return QStringLiteral("D|%1|%2|%3")
            .arg(event.start.toLocalTime().date().toString(Qt::ISODate), event.end.toLocalTime().date().toString(Qt::ISODate),
                 event.summary);
    // Timed events build their key through contentKey itself, so both sides format it the same
    // way.
    return contentKey(event.summary, event.start, event.end, false);
}

QString sourceLine(const QVariantMap& site)
{
    // The line has a leading blank and a trailing newline and always closes the notes;
    // hasSourceLine looks for exactly this text.
    return QStringLiteral(" Source: %1\n").arg(site.value(kSitename).toString());
}

// Whether the notes name the site as their source. A text read back from a calendar file may have
// lost its leading blank (notes without participant lines).
bool hasSourceLine(const QString& notes, const QString& line)
{
    // Example: notes written as " Source: S\n" and read back as "Source: S\n" fail the first test
    // but pass the second, because the line without its first character starts the text.
    return notes.contains(line) || notes.startsWith(line.mid(1));
}

} // namespace

QString TAAddressbookUtility::eventTitleForAppointment(const QVariantMap& appointment)
{
    // The title's first part is the task name.
    const QString type = text(appointment, QStringLiteral("TaskName"));
    const QVariant subject = field(appointment, QStringLiteral("AppointmentText"));
    // Without an "AppointmentText" the title is the task name alone, which may be empty.
    if (!subject.isValid())
        return type;
    // Only when the record has no "TaskName" key does the subject stand alone; example:
    // {AppointmentText: "Review"} gives "Review", and {TaskName: "Call", AppointmentText:
    // "Review"} gives "Call - Review".
    if (type.isEmpty() && !appointment.contains(QStringLiteral("TaskName")))
        return subject.toString();
    return QStringLiteral("%1 - %2").arg(type, subject.toString());
}

QString TAAddressbookUtility::eventNotesForAppointment(const QVariantMap& appointment, const QVariantMap& site)
{
    QString notes;
    // Each participant gives one line, named by "PersonFullName" or else "ContactFullName"; a
    // participant with neither gets no line.
    for (const QVariant& value : field(appointment, QStringLiteral("Participants")).toList()) {
        const QVariantMap participant = value.toMap();
        QString name = text(participant, QStringLiteral("PersonFullName"));
        if (name.isEmpty())
            name = text(participant, QStringLiteral("ContactFullName"));
        if (name.isEmpty())
            continue;
        const QVariant status = field(participant, QStringLiteral("Status"));
        // The status follows the name after " - " when present; example: name "A" with status
        // "Accepted" gives "A - Accepted\n".
        notes += QStringLiteral("%1%2\n").arg(name, status.isValid() ? QStringLiteral(" - %1").arg(status.toString()) : QString());
    }
    // The source line comes last, so notes without participant lines start with it; that is the
    // case hasSourceLine allows for.
    return notes + sourceLine(site);
}

// Steps, in order: check the calendar, drop bindings of appointments gone from the batch, index
// the calendar window and the site's unbound copies, make or update one event per appointment,
// remove unclaimed copies, commit, then write the participants' contacts and bindings.
std::optional<QVariantList> TAAddressbookUtility::synchronizeCalendarWith(const QList<QVariantMap>& appointments,
                                                                          const QVariantMap& site)
{
    VLOG(lcSync).noquote() << QStringLiteral("synchronizeCalendarWith: checking %1 appointments").arg(appointments.size());
    // Without the calendar nothing is read or changed and the caller gets no binding list.
    if (!checkEKCalendar())
        return std::nullopt;
    // The manager may be null; every use below checks it and falls back to empty bindings.
    TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();

    // Each appointment once; a later record with the same id replaces an earlier one.
    QList<qint64> order;
    QHash<qint64, QVariantMap> byId;
    order.reserve(appointments.size());
    byId.reserve(appointments.size());
    for (const QVariantMap& appointment : appointments) {
        const QVariant id = field(appointment, kAppointmentId);
        // A record without "AppointmentId" is left out: nothing could bind its event.
        if (!id.isValid())
            continue;
        if (!byId.contains(id.toLongLong()))
            order.append(id.toLongLong());
        byId.insert(id.toLongLong(), appointment);
    }

    const QVariantList previous = manager ? manager->syncedEventIDsForSite(site).value_or(QVariantList()) : QVariantList();
    QVariantList removals;
    QHash<qint64, QVariantMap> bindings;
    for (const QVariant& value : previous) {
        const QVariantMap binding = value.toMap();
        const QVariant id = binding.value(kAppointmentId);
        // A previous binding without an appointment id, or for an appointment missing from this
        // batch, goes to removal with its event; the others are kept by id for
        // ekeventForAppoinmentDict to reuse their events.
        if (!id.isValid() || !byId.contains(id.toLongLong()))
            removals.append(binding);
        else
            bindings.insert(id.toLongLong(), binding);
    }
    // The removal commits on its own, before the run's state is built from the calendar.
    if (!removals.isEmpty())
        clearCalendarSyncForEventIDs(removals);

    // The window is read once, with the events' fields only: most events are only compared, and the
    // few that are rewritten are read again. Matching by content takes only events of this site that no
    // binding names.
    m_run = std::make_unique<CalendarRun>();
    m_run->site = site;
    // These are the identifiers bound by every site, so an event any site's binding names is never
    // matched by content nor treated as an unbound copy.
    const QSet<QString> bound = manager ? manager->allSyncedEventIDs() : QSet<QString>();
    const QString source = sourceLine(site);
    QList<CalendarEvent> window = velmoraEKEvents(EventStore::Reading::FieldsOnly);
    m_run->windowById.reserve(window.size());
    for (CalendarEvent& event : window) {
        // A copy that names its appointment is found by that alone.
        if (!bound.contains(event.id) && !bound.contains(event.uid) && event.appointmentId.isEmpty()
            && hasSourceLine(event.notes, source))
            m_run->unclaimedByContent[eventKey(event)].append(event.id);
        // The identifier is copied first because the event is moved into the map on the next line.
        const QString id = event.id;
        m_run->windowById.insert(id, std::move(event));
    }
    // The moved-from list is emptied; from here the run's map holds the window.
    window.clear();
    // The site's copies that no binding names, in or out of the window: a run stopped between its
    // files and its bindings left them. Each is taken over by the appointment it names; the rest go
    // at the end of the run.
    const QString sitename = site.value(kSitename).toString();
    // The list covers every event this program wrote in the calendar, so copies outside the window
    // are found too.
    for (const EventStore::OwnEvent& copy : ekEventStore()->ownEvents(m_velmoraEKCalendar)) {
        if (copy.site != sitename || bound.contains(copy.id) || bound.contains(copy.uid))
            continue;
        m_run->unboundCopies.append(copy.id);
        // Only the first copy naming an appointment is recorded for it; any later one stays in
        // unboundCopies and is removed at the end unless some appointment claims it.
        if (!copy.appointmentId.isEmpty() && !m_run->unboundByAppointment.contains(copy.appointmentId))
            m_run->unboundByAppointment.insert(copy.appointmentId, copy.id);
    }
    // The site's person bindings, keyed by personKey, let addParticipantsToAddressBook find each
    // participant's contact and let the loop below name the contacts an appointment uses.
    if (manager)
        m_run->personBindings = dictionaryFromPersonBindings(manager->syncedABPersonsForSite(site));

    // The answer is taken once for the whole run and used for every appointment.
    const bool copiesParticipants = TASynchronizationManager::copiesParticipants(site);
    QVariantList result;
    for (const qint64 id : std::as_const(order)) {
        const QVariantMap& appointment = *byId.constFind(id);
        // Appointments whose task is "Document" get no event and no binding in the result.
        if (text(appointment, QStringLiteral("TaskName")) == QLatin1String("Document"))
            continue;
        // The previous bindings let the event bound earlier be reused instead of a new one being
        // made.
        const std::optional<CalendarEvent> event = ekeventForAppoinmentDict(appointment, site, bindings);
        if (!event)
            continue;
        // The binding stores the event's identifier under "EventUID" and the appointment id as a
        // number.
        QVariantMap made{{kEventUID, event->id}, {kAppointmentId, id}};
        // Which contacts the copied appointment uses, kept with it so that a removal of persons
        // (another run, a restart later) knows them.
        if (copiesParticipants) {
            QVariantList cards;
            for (const QVariant& participant : field(appointment, QStringLiteral("Participants")).toList()) {
                // ekeventForAppoinmentDict has already run for this appointment, so personBindings
                // also holds the bindings this run just made for its participants; a contact named
                // twice is listed once.
                const QString card = m_run->personBindings.value(personKey(participant.toMap())).value(kABPersonID).toString();
                if (!card.isEmpty() && !cards.contains(card))
                    cards.append(card);
            }
            // The key is set only when at least one participant has a bound contact.
            if (!cards.isEmpty())
                made.insert(kParticipants, cards);
        }
        // An unchanged binding is taken from the site's list, not kept as a copy: both lists are held
        // until this one replaces the site's.
        const auto old = bindings.constFind(id);
        result.append(old != bindings.constEnd() && *old == made ? *old : made);
    }

    // Each unbound copy of the site that no appointment of this run claimed is removed; only
    // removals the store reports as done are counted.
    int orphans = 0;
    for (const QString& id : std::as_const(m_run->unboundCopies))
        if (!m_run->claimed.contains(id) && ekEventStore()->removeEvent(m_velmoraEKCalendar, id))
            ++orphans;
    if (orphans > 0)
        qCInfo(lcSync).noquote() << QStringLiteral("Removing %1 events of the site that no appointment claims").arg(orphans);

    // One commit writes all saves and removals of the run; a failure is only logged and the
    // bindings are still returned.
    Error error;
    if (!ekEventStore()->commit(&error))
        qCWarning(lcSync).noquote() << QStringLiteral("Commiting events failed with error: %1").arg(error.toString());
    ekEventStore()->reset();

    // The site's contacts that no binding names and no participant of this run took go with the
    // participants' changes.
    if (m_run->group) {
        QSet<QString> taken;
        // Every contact a binding of the site names, old or made in this run, counts as taken.
        for (const QVariantMap& binding : std::as_const(m_run->personBindings))
            taken.insert(binding.value(kABPersonID).toString());
        int unclaimed = 0;
        // A copy handed to a participant got a binding and so is in taken; the rest of the site's
        // unbound copies that the store lets this program write are deleted.
        for (const QString& id : std::as_const(participantCopies().ids)) {
            if (taken.contains(id) || !addressbook()->isWritable(id))
                continue;
            // The deletion goes into the same save request as the new participants, so one execute
            // applies both.
            m_run->contacts.deleteContact(m_run->group->byId.value(id));
            ++unclaimed;
        }
        if (unclaimed > 0)
            qCInfo(lcSync).noquote() << QStringLiteral("Removing %1 contacts of the site that no participant claims").arg(unclaimed);
    }

    // The participants' contacts and bindings, written once.
    if (!m_run->contacts.isEmpty() && !addressbook()->execute(m_run->contacts, &error))
        qCWarning(lcSync).noquote() << "Saving new participants in addressbook failed" << error.message;
    if (manager && !m_run->newPersonBindings.isEmpty())
        manager->insertAddressBindingDictsForSite(m_run->newPersonBindings, site, false);
    // Dropping the run state ends the run: ekeventForAppoinmentDict then works without it and
    // addParticipantsToAddressBook does nothing.
    m_run.reset();

    VLOG(lcSync) << "synchronizeCalendarWith: finished";
    // The result holds one binding per copied appointment, in the order the appointments first
    // appeared.
    return result;
}

// The event is looked for in this order: the one the previous binding names, an unbound copy
// naming the appointment, an unbound copy of the site with the same title and times, and else a
// new event.
std::optional<CalendarEvent> TAAddressbookUtility::ekeventForAppoinmentDict(const QVariantMap& appointment,
                                                                           const QVariantMap& site,
                                                                           const QHash<qint64, QVariantMap>& bindings)
{
    // An empty record is the only case that returns no event.
    if (appointment.isEmpty())
        return std::nullopt;
    EventStore* store = ekEventStore();
    const QVariant appointmentId = field(appointment, kAppointmentId);
    const QString title = eventTitleForAppointment(appointment);
    // Times are held in UTC; contentKey turns them to local dates for all-day keys.
    const QDateTime start = field(appointment, QStringLiteral("StartTime")).toDateTime().toUTC();
    const QDateTime end = field(appointment, QStringLiteral("EndDate")).toDateTime().toUTC();
    const bool allDay = field(appointment, QStringLiteral("IsAllDay")).toBool();

    std::optional<CalendarEvent> event;
    if (appointmentId.isValid()) {
        // The event identifier comes from the appointment's previous binding; it is empty when the
        // appointment had none.
        const QString uid = bindings.value(appointmentId.toLongLong()).value(kEventUID).toString();
        if (uid.isEmpty()) {
            VLOG(lcSync).noquote() << QStringLiteral("Did not find event by UID appointmentID: %1").arg(appointmentId.toLongLong());
        } else if (!m_run || !m_run->claimed.contains(uid)) {
            // The window copy avoids a read from the store; an event outside the window is read on
            // its own.
            if (m_run && m_run->windowById.contains(uid))
                event = m_run->windowById.value(uid);
            else
                event = store->event(m_velmoraEKCalendar, uid);
        }
    }
    if (!event && m_run && appointmentId.isValid()) {
        // The key is the appointment id as decimal text, the same form written into
        // event->appointmentId below.
        const QString copy = m_run->unboundByAppointment.value(QString::number(appointmentId.toLongLong()));
        if (!copy.isEmpty() && !m_run->claimed.contains(copy)) {
            event = m_run->windowById.contains(copy) ? m_run->windowById.value(copy) : store->event(m_velmoraEKCalendar, copy);
            if (event) {
                VLOG(lcSync).noquote() << QStringLiteral("Took over event %1 of appointment %2").arg(copy).arg(appointmentId.toLongLong());
            }
        }
    }
    if (!event && m_run) {
        // The list is taken by reference and consumed with takeFirst, so each content match serves
        // one appointment at most; claimed events are skipped.
        QStringList& candidates = m_run->unclaimedByContent[contentKey(title, start, end, allDay)];
        while (!candidates.isEmpty() && !event) {
            const QString id = candidates.takeFirst();
            if (!m_run->claimed.contains(id)) {
                event = m_run->windowById.value(id);
                VLOG(lcSync).noquote() << QStringLiteral("Found event by comparing title and dates: event %1 for appointment %2")
                                              .arg(id)
                                              .arg(appointmentId.toLongLong());
            }
        }
    }
    if (!event) {
        event = store->newEvent(m_velmoraEKCalendar);
        VLOG(lcSync).noquote() << QStringLiteral("Added new event %1 for appointment %2").arg(event->id).arg(appointmentId.toLongLong());
    }
    // Every event returned in a run is claimed, new ones included, so no later lookup of the run
    // can take it.
    if (m_run)
        m_run->claimed.insert(event->id);
    // The event as it was read, to leave it alone when the appointment brings nothing new.
    const std::optional<CalendarEvent> stored = event->isStored() ? event : std::nullopt;

    event->summary = title;
    event->start = start;
    event->end = end;
    event->calendarId = m_velmoraEKCalendar;
    event->allDay = allDay;
    // Without a "Location" the event keeps the location it had.
    if (const QVariant location = field(appointment, QStringLiteral("Location")); location.isValid())
        event->location = location.toString();

    const QString serviceURL = site.value(QStringLiteral("ServiceURL")).toString();
    // Only appointments of the site whose ServiceURL equals the default site's get a link; for
    // others the event's URL is left as it was.
    if (appointmentId.isValid() && !serviceURL.isEmpty()
        && serviceURL == RuzeDerConfigurationManager::sharedConfigurationManager().defaultSite().value(QStringLiteral("ServiceURL")).toString()) {
        // Assignments link to the invitations view rather than to the appointment.
        if (field(appointment, QStringLiteral("IsAssignment")).toBool()) {
            event->url = QStringLiteral("velmora:invitations");
        } else {
            const QString serial = site.value(QStringLiteral("SerialNumber")).toString();
            // Example: serial number "A B" and appointment 42 give
            // "velmora:appointment.main?appointment_id=42&db_id=A%20B"; without a "SerialNumber"
            // key the "&db_id" part is left out.
            const QString database = site.contains(QStringLiteral("SerialNumber"))
                ? QStringLiteral("&db_id=%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(serial)))
                : QString();
            event->url = QStringLiteral("velmora:appointment.main?appointment_id=%1%2").arg(appointmentId.toLongLong()).arg(database);
        }
    }

    const QVariant participants = field(appointment, QStringLiteral("Participants"));
    // Participants are handled only inside a run; addParticipantsToAddressBook returns at once
    // without one.
    if (TASynchronizationManager::copiesParticipants(site) && !participants.toList().isEmpty())
        addParticipantsToAddressBook(participants.toList(), site);

    // The notes are rewritten each time so that they always end with the site's source line.
    event->notes = eventNotesForAppointment(appointment, site);
    event->site = site.value(kSitename).toString();
    if (appointmentId.isValid())
        event->appointmentId = QString::number(appointmentId.toLongLong());
    // Rendering and comparing the whole file is the costly part of a run that changes nothing; an event
    // whose fields would read back as they were read needs neither.
    if (!stored || !event->readsBackAs(*stored))
        store->saveEvent(*event);
    return event;
}

void TAAddressbookUtility::clearCalendarSyncForEventIDs(const QVariantList& bindings)
{
    // Without a site name only the events the bindings name are removed.
    clearCalendarCopiesForSite(bindings, {}, {});
}

void TAAddressbookUtility::clearCalendarCopiesForSite(const QVariantList& bindings, const QString& sitename,
                                                      const QSet<QString>& boundElsewhere)
{
    EventStore* store = ekEventStore();
    // Without the calendar nothing is removed or committed.
    if (!checkEKCalendar())
        return;
    QSet<QString> named;
    int notFound = 0;
    for (const QVariant& value : bindings) {
        const QString uid = value.toMap().value(kEventUID).toString();
        // Every named identifier is kept for the sweep below, including those another site still
        // binds.
        named.insert(uid);
        // An event another site's binding also names stays.
        if (boundElsewhere.contains(uid))
            continue;
        if (!store->removeEvent(m_velmoraEKCalendar, uid))
            ++notFound;
    }
    // Events the user or an earlier removal took away already: one line for all of them.
    if (notFound > 0)
        qCInfo(lcSync).noquote() << QStringLiteral("Could not find %1 of the %2 bound events for removal; they were gone already")
                                        .arg(notFound)
                                        .arg(bindings.size());
    // The count starts at the number of bindings, removed or not, and is used only in the failure
    // log.
    int count = int(bindings.size());
    // The sweep runs only with a site name and looks at this program's events of that site only.
    if (!sitename.isEmpty()) {
        for (const EventStore::OwnEvent& copy : store->ownEvents(m_velmoraEKCalendar)) {
            // An event stays when it belongs to another site, when the bindings name it (handled
            // above), or when another site binds it.
            const bool keep = copy.site != sitename || named.contains(copy.id) || named.contains(copy.uid)
                || boundElsewhere.contains(copy.id) || boundElsewhere.contains(copy.uid);
            if (!keep && store->removeEvent(m_velmoraEKCalendar, copy.id))
                ++count;
        }
    }
    Error error;
    // One commit writes all removals.
    if (!store->commit(&error))
        qCWarning(lcSync).noquote() << QStringLiteral("Commiting removal of %1 events failed with error: %2")
                                           .arg(count)
                                           .arg(error.toString());
    store->reset();
}

// ---------------------------------------------------------------------------------------------
// Participants

QHash<QString, QVariantMap> TAAddressbookUtility::dictionaryFromPersonBindings(const QVariantList& bindings)
{
    QHash<QString, QVariantMap> index;
    index.reserve(bindings.size());
    for (const QVariant& value : bindings) {
        const QVariantMap binding = value.toMap();
        // A binding without a key is dropped; a later binding with the same key replaces an
        // earlier one.
        const QString key = personKey(binding);
        if (!key.isEmpty())
            index.insert(key, binding);
    }
    return index;
}

void TAAddressbookUtility::markCopy(Contact& contact, const QVariantMap& record, const QVariantMap& site)
{
    // A person record's "PersonId" takes precedence; only a record without one is marked by its
    // "ContactId", as an organization.
    ContactStore::markSite(contact, site.value(kSitename).toString());
    if (const QVariant person = field(record, QStringLiteral("PersonId")); person.isValid())
        ContactStore::setMark(contact, kPersonIdProperty, QString::number(person.toLongLong()));
    else if (const QVariant organization = field(record, QStringLiteral("ContactId")); organization.isValid())
        ContactStore::setMark(contact, kContactIdProperty, QString::number(organization.toLongLong()));
}

QString TAAddressbookUtility::copiedPersonKey(const Contact& contact)
{
    // Example: a "PersonId" mark "17" gives "17" and a "ContactId" mark "9" gives "org_9", the
    // same keys personKey makes; a mark that does not parse as a number gives nothing.
    bool ok = false;
    if (const qint64 person = ContactStore::mark(contact, kPersonIdProperty).toLongLong(&ok); ok)
        return QString::number(person);
    if (const qint64 organization = ContactStore::mark(contact, kContactIdProperty).toLongLong(&ok); ok)
        return QStringLiteral("org_%1").arg(organization);
    return {};
}

TAAddressbookUtility::UnboundCopies TAAddressbookUtility::unboundCopies(const GroupIndex& group, const QString& sitename,
                                                                         const QSet<QString>& bound)
{
    UnboundCopies copies;
    ContactStore* store = addressbook();
    for (auto it = group.byId.cbegin(); it != group.byId.cend(); ++it)
        if (!bound.contains(it.key()) && ContactStore::mark(*it, ContactStore::kSiteProperty) == sitename
            && store->isOwn(it.key()))
            copies.ids.append(it.key());
    // Sorting makes "the first copy" of a key independent of the hash order.
    copies.ids.sort();
    for (const QString& id : std::as_const(copies.ids)) {
        const QString key = copiedPersonKey(group.byId[id]);
        // The smallest identifier naming a key wins; the other copies with that key stay only in
        // ids.
        if (!key.isEmpty() && !copies.byKey.contains(key))
            copies.byKey.insert(key, id);
    }
    return copies;
}

QString TAAddressbookUtility::personKey(const QVariantMap& record)
{
    // Example: {PersonId: 17, ContactId: 9} gives "17" and {ContactId: 9} gives "org_9".
    if (const QVariant person = field(record, QStringLiteral("PersonId")); person.isValid())
        return QString::number(person.toLongLong());
    if (const QVariant contact = field(record, QStringLiteral("ContactId")); contact.isValid())
        return QStringLiteral("org_%1").arg(contact.toLongLong());
    return {};
}

void TAAddressbookUtility::GroupIndex::add(Contact contact)
{
    // The identifier is copied before the contact is moved into byId.
    const QString id = contact.id;
    // A name list keeps the order in which members were added, so findPersonForPersonDict takes
    // the earliest match.
    byName[nameKey(contact)].append(id);
    byId.insert(id, std::move(contact));
}

void TAAddressbookUtility::GroupIndex::remove(const QString& id)
{
    if (const auto found = byId.constFind(id); found != byId.constEnd()) {
        // The member is taken out of its name list too, so a lookup by name no longer returns it.
        byName[nameKey(*found)].removeAll(id);
        byId.erase(found);
    }
}

TAAddressbookUtility::GroupIndex& TAAddressbookUtility::groupIndex(std::optional<GroupIndex>& slot)
{
    // The group is read from the store once per slot; later changes reach it only through add and
    // remove.
    if (!slot) {
        slot.emplace();
        QList<Contact> members = cnContactsInVelmoraGroup();
        slot->byId.reserve(members.size());
        slot->byName.reserve(members.size());
        for (Contact& member : members)
            slot->add(std::move(member));
    }
    return *slot;
}

QString TAAddressbookUtility::nameKey(const QVariantMap& person)
{
    // The five fields are joined with the unit separator, so "ab" and "c" never give the same key
    // as "a" and "bc"; the order matches the Contact overload below, which populateABPerson fills
    // from these same keys.
    return QStringList{text(person, QStringLiteral("PersonFirstName")), text(person, QStringLiteral("PersonLastName")),
                       text(person, QStringLiteral("PersonMiddleName")), text(person, QStringLiteral("ContactFullName")),
                       text(person, QStringLiteral("ContactDepartment"))}
        .join(QChar(0x1f));
}

QString TAAddressbookUtility::nameKey(const Contact& contact)
{
    return QStringList{contact.givenName, contact.familyName, contact.middleName, contact.organization, contact.department}
        .join(QChar(0x1f));
}

std::optional<Contact> TAAddressbookUtility::abPersonForABPersonUID(const QString& uid)
{
    if (uid.isEmpty())
        return std::nullopt;
    // A calendar run uses its own index, a contacts run the other one.
    GroupIndex& group = groupIndex(m_run ? m_run->group : m_contactsGroup);
    if (const auto found = group.byId.constFind(uid); found != group.byId.constEnd())
        return *found;
    return std::nullopt;
}

std::optional<Contact> TAAddressbookUtility::findPersonForPersonDict(const QVariantMap& participant)
{
    GroupIndex& group = groupIndex(m_run ? m_run->group : m_contactsGroup);
    // Only members whose name key matches are checked, then their prefix, job title and lists; a
    // contact outside the group is never returned.
    for (const QString& id : group.byName.value(nameKey(participant))) {
        const Contact& contact = group.byId[id];
        if (contact.prefix == text(participant, QStringLiteral("PersonMrMrs"))
            && contact.jobTitle == text(participant, QStringLiteral("PersonTitle")) && matchesLists(participant, contact))
            return contact;
    }
    return std::nullopt;
}

TAAddressbookUtility::UnboundCopies& TAAddressbookUtility::participantCopies()
{
    // The copies are found once per run, against the contact ids bound by every site.
    if (!m_run->participantCopies) {
        TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
        m_run->participantCopies = unboundCopies(groupIndex(m_run->group), m_run->site.value(kSitename).toString(),
                                                 manager ? manager->allSyncedABPersonIDs() : QSet<QString>());
    }
    return *m_run->participantCopies;
}

void TAAddressbookUtility::addParticipantsToAddressBook(const QVariantList& participants, const QVariantMap& site)
{
    // Outside a calendar run there is no group index or save request to work with.
    if (!m_run)
        return;
    GroupIndex& group = groupIndex(m_run->group);
    const QString velmora = QString::fromLatin1(kVelmoraName);
    for (const QVariant& value : participants) {
        const QVariantMap participant = value.toMap();
        const QString key = personKey(participant);
        // A person's first appearance in a run settles its contact and binding; a person attends many
        // appointments, and looking again would find what the first look left.
        if (key.isEmpty() || m_run->personsHandled.contains(key))
            continue;
        m_run->personsHandled.insert(key);
        // A participant without "PersonId" is treated as an organization.
        const bool organization = !field(participant, QStringLiteral("PersonId")).isValid();
        const auto binding = m_run->personBindings.constFind(key);
        const bool hasBinding = binding != m_run->personBindings.constEnd();
        std::optional<Contact> person;
        // The bound contact is looked up in the group only; a bound contact no longer in the group
        // counts as not found.
        if (hasBinding)
            person = abPersonForABPersonUID(binding->value(kABPersonID).toString());
        if (!person) {
            // take() removes the entry, so one unbound copy is handed to one person at most.
            if (const QString copy = participantCopies().byKey.take(key); !copy.isEmpty())
                person = abPersonForABPersonUID(copy);
        }
        if (!person)
            person = findPersonForPersonDict(participant);
        if (!person && hasBinding)
            continue;  // the user deleted it: not made again
        // An organization that already has a binding and a contact is left as it stands, binding
        // included.
        if (person && organization && hasBinding)
            continue;
        // Only a new contact is filled from the participant; a contact found by any route keeps
        // its fields.
        if (!person) {
            Contact made = addressbook()->newContact();
            populateABPerson(made, participant, site, organization);
            // The category makes the contact a member of the group; adding it to the index lets a
            // later participant with the same name find it before the save request is executed.
            made.categories.append(velmora);
            markCopy(made, participant, site);
            m_run->contacts.addContact(made);
            group.add(made);
            person = made;
        }
        // The mark 2 records that the binding was made or refreshed for a participant.
        QVariantMap made{{kABPersonID, person->id}, {kUsedInEvent, 2}};
        // The person may be a member of the selection as well; that stays known.
        if (hasBinding && binding->value(kInSelection).toBool())
            made.insert(kInSelection, true);
        if (organization)
            made.insert(QStringLiteral("ContactId"), field(participant, QStringLiteral("ContactId")).toLongLong());
        else
            made.insert(QStringLiteral("PersonId"), field(participant, QStringLiteral("PersonId")).toLongLong());
        // "hasPicture" is set whenever the contact has a photo, which
        // shouldFetchPictureForPersonID reads.
        if (!person->photo.isEmpty())
            made.insert(QStringLiteral("hasPicture"), true);
        // An unchanged binding is not written again, so newPersonBindings holds only changes.
        if (hasBinding && *binding == made)
            continue;
        m_run->personBindings.insert(key, made);
        m_run->newPersonBindings.append(made);
    }
}

void TAAddressbookUtility::populateABPerson(Contact& person, const QVariantMap& participant, const QVariantMap& site,
                                            bool organization)
{
    Q_UNUSED(site);
    auto set = [&participant](QString& target, const char* key) { SyncRecords::setIfPresent(target, participant, key); };
    set(person.organization, "ContactFullName");
    // An organization gets only its name, phones, URLs and addresses from the record.
    if (!organization) {
        set(person.givenName, "PersonFirstName");
        set(person.familyName, "PersonLastName");
        set(person.middleName, "PersonMiddleName");
        set(person.department, "ContactDepartment");
        set(person.prefix, "PersonMrMrs");
        set(person.suffix, "PersonAcademicTitle");
        set(person.jobTitle, "PersonTitle");
        const QByteArray picture = field(participant, QStringLiteral("PersonPicture")).toByteArray();
        if (!picture.isEmpty())
            person.photo = picture;
    }
    // Phones are rebuilt from the record; each key may hold several numbers and each number gets
    // the key's label.
    person.phones.clear();
    const QList<QPair<const char*, const char*>> phones{
        {"PhoneDirect", "work"}, {"PhoneMobile", "mobile"}, {"PhonePrivate", "main"}, {"PhoneOther", "pager"}, {"PhoneFax", "work fax"}};
    for (const auto& [key, label] : phones)
        for (const QString& number : field(participant, QString::fromLatin1(key)).toStringList())
            person.phones.append({QString::fromLatin1(label), number});
    if (!organization) {
        // Emails are rebuilt for persons only; an organization keeps the emails it had.
        person.emails.clear();
        for (const QString& email : field(participant, QStringLiteral("EMail")).toStringList())
            person.emails.append({QStringLiteral("work"), email});
    }
    person.urls.clear();
    // Persons and organizations read their URLs and country from different keys.
    for (const QString& url : field(participant, organization ? QStringLiteral("ContactUrl") : QStringLiteral("Url")).toStringList())
        person.urls.append({QStringLiteral("work"), url});
    person.addresses.clear();
    const QString country = text(participant, organization ? QStringLiteral("ContactCountry") : QStringLiteral("PersonCountry"));
    // Each of the three address kinds gives one entry when its map is not empty.
    const QList<QPair<const char*, const char*>> addresses{{"PostalAddress", "work"}, {"StreetAddress", "work"}, {"PersonAddress", "home"}};
    for (const auto& [key, label] : addresses) {
        const QVariantMap address = field(participant, QString::fromLatin1(key)).toMap();
        if (!address.isEmpty())
            populateAddressMultiValue(person.addresses, address, QString::fromLatin1(label), country);
    }
}

void TAAddressbookUtility::populateAddressMultiValue(QList<PostalAddress>& addresses, const QVariantMap& address,
                                                     const QString& label, const QString& country)
{
    PostalAddress made;
    made.label = label;
    QStringList street;
    // Street lines that are present are joined with spaces; example: Address1 "Main St 1" and
    // Address3 "Floor 2" give "Main St 1 Floor 2".
    for (const char* key : {"Address1", "Address2", "Address3"})
        if (const QVariant line = field(address, QString::fromLatin1(key)); line.isValid())
            street.append(line.toString());
    made.street = street.join(QLatin1Char(' '));
    made.city = text(address, QStringLiteral("City"));
    // "State" is used when present, otherwise "County".
    made.region = field(address, QStringLiteral("State")).isValid() ? text(address, QStringLiteral("State"))
                                                                     : text(address, QStringLiteral("County"));
    made.postalCode = text(address, QStringLiteral("ZipCode"));
    const bool hasPart = !street.isEmpty() || field(address, QStringLiteral("City")).isValid()
        || field(address, QStringLiteral("State")).isValid() || field(address, QStringLiteral("County")).isValid()
        || field(address, QStringLiteral("ZipCode")).isValid();
    // The country is set only when the address has some other part, so a bare country makes no
    // address with content.
    if (!country.isEmpty() && hasPart)
        made.country = country;
    addresses.append(made);
}
