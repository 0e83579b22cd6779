/*
 * Backs the preferences window: it lists the stored sites, fills a settings form for the selected
 * one, saves the fields that changed, and starts or stops copying contacts and appointments.
 * populatePreferencesPanel() reads the site list and chooses a site. setSelectedSite() builds the
 * view from the stored record and drops the remembered form and selections. save() and
 * settingChanged() compare the form with m_shownForm and write the changed keys in one store
 * update, then start synchronization or copies. Records are re-read by site name before use, so
 * the store's current record wins over the cached list. Selection searches ask the communication
 * center and keep their results in m_selections, plus a short list of recent searches.
 */
#include "PreferencesLogic.h"

#include "AlertPresenter.h"
#include "CommunicationCenterKeys.h"
#include "Error.h"
#include "LoginPanelLogic.h"
#include "MainQueue.h"
#include "RodoRod2Controller.h"
#include "RuzeDerCommunicationCenter.h"
#include "SFHFKeychainUtils.h"
#include "SerialQueue.h"
#include "TAAddressbookUtility.h"
#include "TADocumentTask.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"

#include <Orvane.h>

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPreferences, "velmora.preferences")

using namespace CommunicationCenterKeys;

namespace {

const QString kIsDefault = QStringLiteral("IsDefault");
const QString kCompanyName = QStringLiteral("CompanyName");
const QString kShowAlarmsBefore = QStringLiteral("ShowAlarmsBefore");
const QString kMinutesBefore = QStringLiteral("MinutesBefore");
const QString kUploadOnlyOnClose = QStringLiteral("UploadOnlyOnClose");
const QString kAskForCheckin = QStringLiteral("AskForCheckin");
const QString kSyncParticipants = QStringLiteral("SyncParticipants");
const QString kSyncCalendar = QStringLiteral("SyncCalendar");
const QString kSyncCalendarRate = QStringLiteral("SyncCalendarRate");
const QString kSyncAddressbook = QStringLiteral("SyncAddressbook");
const QString kSyncAddressbookRate = QStringLiteral("SyncAddressbookRate");
const QString kSelectionDict = QStringLiteral("SyncAddressbookVLSelectionDict");
const QString kSelectionId = QStringLiteral("SelectionId");
const QString kSelectionName = QStringLiteral("SelectionName");
const QString kNotSupported = QStringLiteral("ZerAvozAPINotSupported");

RuzeDerCommunicationCenter& center()
{
    return RuzeDerCommunicationCenter::sharedCommunicationCenter();
}

bool isFederated(const QVariantMap& site)
{
    // A site that needs federated login counts as logging in automatically, and its credentials
    // are not editable in the form.
    return site.value(QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey)).toBool();
}

// The Domain record of the site's host; empty when there is none.
QVariantMap domainOfSite(const QString& sitename)
{
    const QString host = configuration().domainForSiteName(sitename);
    return host.isEmpty() ? QVariantMap() : configuration().domainDictWithName(host);
}

// A removed key (the store drops keys with an invalid value).
const QVariant kRemove;

// Booleans are stored as true or absent, never false; e.g. unticking a box yields kRemove, and the
// store drops the key.
QVariant onOrRemoved(bool on)
{
    return on ? QVariant(true) : kRemove;
}

// Compares only SelectionId. A stored record without an id never matches, so a first selection
// always counts as new. Ids compare as 64-bit integers, so 5 and "5" match.
bool sameSelection(const QVariantMap& stored, const QVariantMap& selection)
{
    const QVariant storedId = stored.value(kSelectionId);
    return storedId.isValid() && storedId.toLongLong() == selection.value(kSelectionId).toLongLong();
}

} // namespace

// ---- Rules ----

bool PreferencesLogic::effectiveAutoLogin(const QVariantMap& site)
{
    // True from the first of three sources: the site's own AutoLogin, the AutoLogin of its host's
    // domain, or federated login. E.g. a site without AutoLogin on a domain that has it counts as
    // logging in automatically.
    if (site.value(kAutoLogin).toBool())
        return true;
    const QVariantMap domain = domainOfSite(site.value(kSitename).toString());
    if (!domain.isEmpty() && domain.value(kAutoLogin).toBool())
        return true;
    return isFederated(site);
}

bool PreferencesLogic::canSynchronize(const QVariantMap& site)
{
    // A site flagged as not supporting the API cannot synchronize, even when it logs in
    // automatically.
    return effectiveAutoLogin(site) && !site.value(kNotSupported).toBool();
}

QString PreferencesLogic::rateTitle(double seconds)
{
    // Rounds to whole minutes, then picks the largest unit that divides them exactly. E.g. 7200 s
    // is 120 min, which gives the plural hours key with 2. 5400 s is 90 min, not a whole number of
    // hours, which gives the minutes key with 90. 604800 s is 10080 min, which gives the singular
    // week key.
    const qint64 minutes = qRound64(seconds / 60.0);
    struct Unit {
        qint64 minutes;
        const char* one;
        const char* many;
    };
    static const Unit units[] = {{7 * 24 * 60, "PREFERENCES_RATE_WEEK", "PREFERENCES_RATE_WEEKS"},
                                 {24 * 60, "PREFERENCES_RATE_DAY", "PREFERENCES_RATE_DAYS"},
                                 {60, "PREFERENCES_RATE_HOUR", "PREFERENCES_RATE_HOURS"},
                                 {1, "PREFERENCES_RATE_MINUTE", "PREFERENCES_RATE_MINUTES"}};
    for (const Unit& unit : units) {
        if (minutes >= unit.minutes && minutes % unit.minutes == 0) {
            const qint64 count = minutes / unit.minutes;
            return count == 1 ? qtTrId(unit.one) : qtTrId(unit.many).arg(count);
        }
    }
    // Reached only for less than one minute after rounding, e.g. 20 s rounds to 0 and shows as the
    // minutes text with 0.
    return qtTrId("PREFERENCES_RATE_MINUTES").arg(minutes);
}

QStringList PreferencesLogic::calendarRateTitles()
{
    QStringList titles;
    // One title per rate index, in index order, so the title at position i describes rate index i.
    for (int index = 0; index < kRateCount; ++index)
        titles << rateTitle(TASynchronizationManager::timeIntervalForCalendarSyncRate(index));
    return titles;
}

QStringList PreferencesLogic::addressbookRateTitles()
{
    QStringList titles;
    for (int index = 0; index < kRateCount; ++index)
        titles << rateTitle(TASynchronizationManager::timeIntervalForAddressbookSyncRate(index));
    return titles;
}

QString PreferencesLogic::countMessage(const char* key, int count)
{
    // A translation containing %1 gets the count in place; otherwise the count is appended after a
    // space, e.g. "Done" with 3 gives "Done 3".
    const QString text = qtTrId(key);
    return text.contains(QLatin1String("%1")) ? text.arg(count) : QStringLiteral("%1 %2").arg(text).arg(count);
}

bool PreferencesLogic::checkNetwork()
{
    // Shows the alert itself, so callers simply return on false.
    if (center().networkIsReachable())
        return true;
    AlertPresenter::instance().showAlert(qtTrId("NO_INTERNET_ACCESS_ERROR"));
    return false;
}

// ---- The site list ----

SiteSettingsView PreferencesLogic::populatePreferencesPanel()
{
    // Clearing the set of servers that could not tell their company name lets them be asked again
    // on each fill. When there are sites but no default, the first one becomes the default, and
    // the list is re-read so it matches the store after that change.
    RuzeDerConfigurationManager& store = configuration();
    m_companyNameUnavailable.clear();
    m_siteList = store.siteList();
    QVariantMap site = store.defaultSite();
    if (site.isEmpty() && !m_siteList.isEmpty()) {
        site = m_siteList.first();
        store.setDefaultSite(site);
        m_siteList = store.siteList();
    }
    return setSelectedSite(site.isEmpty() ? std::nullopt : std::optional<QVariantMap>(site));
}

std::optional<QVariantMap> PreferencesLogic::selectedSite() const
{
    // Re-read by name so that saves made since are seen. A site no longer in the store falls back
    // to the remembered record instead of vanishing.
    if (!m_selectedSite)
        return std::nullopt;
    const QVariantMap stored = configuration().siteWithName(m_selectedSite->value(kSitename).toString());
    return stored.isEmpty() ? m_selectedSite : stored;
}

int PreferencesLogic::indexOfSelectedSite() const
{
    if (!m_selectedSite)
        return -1;
    // Matched by service URL, not by name. Returns -1 when nothing is selected or no listed record
    // has that URL.
    const QVariant url = m_selectedSite->value(kServiceURL);
    for (int index = 0; index < m_siteList.size(); ++index) {
        if (m_siteList.at(index).value(kServiceURL) == url)
            return index;
    }
    return -1;
}

SiteSwitcher PreferencesLogic::updateSitePopup()
{
    SiteSwitcher switcher;
    // No sites shows a message and one site shows its organization as text. Only two or more sites
    // bring the popup with the delete and default controls. Titles of the form "organization
    // (sitename)" are built in every case, and each one may ask a server for its company name.
    if (m_siteList.isEmpty()) {
        switcher.organizationText = qtTrId("NO_SITES_DEFINED_MESSAGE_TEXT");
    } else if (m_siteList.size() == 1) {
        switcher.organizationText = organizationNameForSiteDict(m_siteList.first());
    } else {
        switcher.showPopup = true;
        switcher.deleteEnabled = true;
        switcher.defaultCheckboxVisible = true;
    }
    for (const QVariantMap& site : m_siteList)
        switcher.popupTitles << QStringLiteral("%1 (%2)").arg(organizationNameForSiteDict(site), site.value(kSitename).toString());
    switcher.currentIndex = indexOfSelectedSite();
    return switcher;
}

QString PreferencesLogic::organizationNameForSiteDict(const std::optional<QVariantMap>& site)
{
    const QString unknown = QStringLiteral("...");
    if (!site)
        return unknown;
    const QString company = site->value(kCompanyName).toString();
    if (site->contains(kCompanyName) && LoginPanelLogic::isKnownCompanyName(company))
        return company;
    const QString sitename = site->value(kSitename).toString();
    // A server that could not tell is asked again the next time the window is filled, not on every
    // change of the pop-up: each question may wait for a time-out.
    if (m_companyNameUnavailable.contains(sitename))
        return unknown;
    const std::optional<QVariantMap> info = center().getSystemInfoForSite(sitename);
    if (!info || !info->contains(kCompanyName)) {
        qCInfo(lcPreferences) << "Company name not available";
        m_companyNameUnavailable.insert(sitename);
        return unknown;
    }
    // The server sends the name percent-encoded; it is stored and shown decoded.
    const QString name = LoginPanelLogic::decodeCompanyName(info->value(kCompanyName).toString());
    // The decoded name is stored and patched into every listed record of that site, so later popup
    // rebuilds find it without asking again.
    configuration().updateSiteKeys(sitename, {{kCompanyName, name}});
    for (QVariantMap& listed : m_siteList) {
        if (listed.value(kSitename).toString() == sitename)
            listed.insert(kCompanyName, name);
    }
    return name;
}

SiteSettingsView PreferencesLogic::setSelectedSite(const std::optional<QVariantMap>& given)
{
    // The selections and the remembered form belong to the previous site, so both are dropped
    // first, even when the same site is set again.
    m_selections.clear();
    m_shownForm.reset();
    // The list was read when the window was filled; what was saved since is in the store.
    std::optional<QVariantMap> site = given;
    if (site) {
        const QVariantMap stored = configuration().siteWithName(site->value(kSitename).toString());
        if (!stored.isEmpty())
            site = stored;
    }
    // True only when a site was already selected and the new one has the same name. It decides
    // below whether the recent searches survive.
    m_didSetSameSite = m_selectedSite && site
        && m_selectedSite->value(kSitename).toString() == site->value(kSitename).toString();
    m_selectedSite = site;

    SiteSettingsView view;
    if (!site)
        return view;
    SiteSettingsForm& form = view.form;
    const QString sitename = site->value(kSitename).toString();
    const QString host = configuration().domainForSiteName(sitename);
    const QVariantMap domain = host.isEmpty() ? QVariantMap() : configuration().domainDictWithName(host);

    // The box is ticked by the site's or its domain's AutoLogin. Unlike effectiveAutoLogin,
    // federated login alone does not tick it; it only makes the credentials read-only.
    form.rememberPassword = site->value(kAutoLogin).toBool() || (!domain.isEmpty() && domain.value(kAutoLogin).toBool());
    view.credentialsEditable = !isFederated(*site);
    form.isDefault = site->value(kIsDefault).toBool();
    form.askForCheckin = site->value(kAskForCheckin).toBool();
    form.showAlarmsBefore = site->value(kShowAlarmsBefore).toBool();
    form.uploadOnlyOnClose = site->value(kUploadOnlyOnClose).toBool();
    // The contacts store can always remove what it copied, so the box follows the setting alone, with
    // the synchronization's default.
    form.syncParticipants = TASynchronizationManager::copiesParticipants(*site);

    QString username = site->value(kUsername).toString();
    QString service = sitename;
    // Without a user on the site, the domain's user is shown, and its password is read from the
    // keychain under the host instead of the site name. E.g. a site "a" on host "h" with only a
    // domain user reads the item stored for "h".
    if (username.isEmpty() && !domain.isEmpty()) {
        username = domain.value(kUsername).toString();
        service = host;
    }
    if (!username.isEmpty()) {
        form.username = username;
        Error error;
        const QString password = SFHFKeychainUtils::getPasswordForUsername(username, service, &error);
        // On a keychain error the password field keeps what it shows instead of being cleared.
        if (error) {
            qCWarning(lcPreferences).noquote() << QStringLiteral("getting password for username in keychain failed. %1").arg(error.message);
            view.keepPasswordField = true;
        } else {
            form.password = password.isNull() ? QString() : password;
        }
    }

    // An absent MinutesBefore shows as "0". An absent rate leaves the view's own default in place.
    form.minutesBefore = site->contains(kMinutesBefore) ? site->value(kMinutesBefore).toString() : QStringLiteral("0");
    form.syncAddressbook = site->value(kSyncAddressbook).toBool();
    if (site->contains(kSyncAddressbookRate))
        view.addressbookRate = site->value(kSyncAddressbookRate).toInt();
    form.syncCalendar = site->value(kSyncCalendar).toBool();
    if (site->contains(kSyncCalendarRate))
        view.calendarRate = site->value(kSyncCalendarRate).toInt();
    form.selectionName = site->value(kSelectionDict).toMap().value(kSelectionName).toString();
    // Recent searches survive only a refill for the same site.
    if (!m_didSetSameSite)
        m_recentSearches.clear();
    return view;
}

bool PreferencesLogic::canSynchronizeSelectedSite() const
{
    const std::optional<QVariantMap> site = selectedSite();
    return site && canSynchronize(*site);
}

bool PreferencesLogic::showsZeroErrorCountersButton()
{
    return center().checkDebugMode();
}

bool PreferencesLogic::showsResetLoginDelayButton() const
{
    return center().CanceledLoginCounter() > 1.0;
}

// ---- Saving ----

void PreferencesLogic::reportKeychainFailure(const char* key, const QString& sitename, const QString& reason)
{
    qCWarning(lcPreferences).noquote() << QStringLiteral("The keyring item of %1 could not be changed: %2").arg(sitename, reason);
    AlertPresenter::instance().showAlert(qtTrId(key).arg(reason));
}

void PreferencesLogic::save(const SiteSettingsForm& form)
{
    // Nothing is saved without a selected site that has a name, nor for a site already removed
    // from the store.
    if (!m_selectedSite)
        return;
    const QString sitename = m_selectedSite->value(kSitename).toString();
    if (sitename.isEmpty())
        return;
    // Only what the user changed is stored: a value left alone keeps what the record holds (an unset
    // key stays unset, and a user name the server reported stays).
    const std::optional<SiteSettingsForm> shown = m_shownForm;
    // Without a remembered form every field counts as changed, so all of them are written. With
    // one, a field counts only when it differs from what was shown, e.g. "10" shown and "10" in
    // the form is left alone.
    const auto changed = [&shown, &form](auto SiteSettingsForm::*member) {
        return !shown || form.*member != (*shown).*member;
    };
    // An unchanged form returns before the store is read at all.
    if (shown && form == *shown)
        return;
    RuzeDerConfigurationManager& store = configuration();
    const QVariantMap before = store.siteWithName(sitename);
    if (before.isEmpty()) {
        qCWarning(lcPreferences).noquote() << "Not saving the settings of" << sitename << "which is gone";
        return;
    }
    QVariantMap keys;

    // Log-in.
    if (!changed(&SiteSettingsForm::rememberPassword) && !changed(&SiteSettingsForm::username)
        && !changed(&SiteSettingsForm::password)) {
        // Left alone.
    } else if (!form.rememberPassword) {
        // Unticking removes AutoLogin and Username from the host's domain record too; otherwise
        // setSelectedSite would still tick the box from the domain.
        keys.insert(kAutoLogin, kRemove);
        keys.insert(kUsername, kRemove);
        QVariantMap domain = domainOfSite(sitename);
        if (!domain.isEmpty()) {
            domain.remove(kAutoLogin);
            domain.remove(kUsername);
            store.updateDomain(domain);
        }
    } else {
        Error error;
        // A typed password is stored under the site name. An empty one deletes an existing item,
        // checked first so that a missing item is not reported as a failed removal. Keychain
        // failures are alerted, but the keys are saved anyway.
        if (!form.username.isEmpty()) {
            keys.insert(kUsername, form.username);
            if (!form.password.isEmpty()) {
                if (!SFHFKeychainUtils::storeUsername(form.username, form.password, sitename, true, &error))
                    reportKeychainFailure("PREFERENCES_PASSWORD_NOT_STORED", sitename, error.message);
            } else if (!SFHFKeychainUtils::getPasswordForUsername(form.username, sitename).isNull()
                       && !SFHFKeychainUtils::deleteItemForUsername(form.username, sitename, &error)) {
                reportKeychainFailure("PREFERENCES_PASSWORD_NOT_REMOVED", sitename, error.message);
            }
        } else if (isFederated(before)) {
            if (center().debugMode())
                qCInfo(lcPreferences) << "Skipping deleting user";
        } else {
            // Otherwise the previous user's keychain item is removed if present, and Username is
            // cleared.
            const QString storedUser = before.value(kUsername).toString();
            if (!storedUser.isEmpty() && !SFHFKeychainUtils::getPasswordForUsername(storedUser, sitename).isNull()
                && !SFHFKeychainUtils::deleteItemForUsername(storedUser, sitename, &error)) {
                reportKeychainFailure("PREFERENCES_PASSWORD_NOT_REMOVED", sitename, error.message);
            }
            keys.insert(kUsername, kRemove);
        }
        // Every ticked branch ends with AutoLogin on, including the one with no user.
        keys.insert(kAutoLogin, true);
    }

    // Alarms and documents.
    const bool alarmsChanged = changed(&SiteSettingsForm::showAlarmsBefore)
        && form.showAlarmsBefore != before.value(kShowAlarmsBefore).toBool();
    if (changed(&SiteSettingsForm::showAlarmsBefore))
        keys.insert(kShowAlarmsBefore, onOrRemoved(form.showAlarmsBefore));
    if (changed(&SiteSettingsForm::uploadOnlyOnClose))
        keys.insert(kUploadOnlyOnClose, onOrRemoved(form.uploadOnlyOnClose));
    if (changed(&SiteSettingsForm::syncParticipants))
        keys.insert(kSyncParticipants, form.syncParticipants);
    // Minutes are stored as an integer. Empty or non-numeric text, e.g. "abc", writes nothing and
    // keeps the stored value.
    if (changed(&SiteSettingsForm::minutesBefore) && !form.minutesBefore.isEmpty()) {
        bool ok = false;
        const int minutes = form.minutesBefore.toInt(&ok);
        if (ok)
            keys.insert(kMinutesBefore, minutes);
    }
    if (!changed(&SiteSettingsForm::isDefault)) {
        // Left alone.
    } else if (form.isDefault) {
        // Becoming the default goes through setDefaultSite on a copy of the stored record, not
        // through a key. Unticking only removes this site's IsDefault key.
        QVariantMap site = before;
        store.setDefaultSite(site);
    } else {
        keys.insert(kIsDefault, kRemove);
    }
    if (changed(&SiteSettingsForm::askForCheckin))
        keys.insert(kAskForCheckin, onOrRemoved(form.askForCheckin));

    // The selection whose persons are copied.
    std::optional<QVariantMap> newSelection;
    if (!changed(&SiteSettingsForm::selectionName)) {
        // Left alone.
    } else if (form.selectionName.isEmpty()) {
        keys.insert(kSelectionDict, kRemove);
    } else if (const std::optional<QVariantMap> selection = selectionDictFromSelectionName(form.selectionName, form.selectionName)) {
        if (!sameSelection(before.value(kSelectionDict).toMap(), *selection)) {
            keys.insert(kSelectionDict, *selection);
            if (form.syncAddressbook)
                newSelection = selection;
        }
    }

    // Synchronization.
    const bool addressbookChanged = changed(&SiteSettingsForm::syncAddressbook) || changed(&SiteSettingsForm::addressbookRate);
    if (!addressbookChanged) {
        // Left alone.
    } else if (form.syncAddressbook) {
        keys.insert(kSyncAddressbook, true);
        keys.insert(kSyncAddressbookRate, form.addressbookRate);
    } else {
        keys.insert(kSyncAddressbook, kRemove);
    }
    const bool calendarChanged = changed(&SiteSettingsForm::syncCalendar) || changed(&SiteSettingsForm::calendarRate);
    if (!calendarChanged) {
        // Left alone.
    } else if (form.syncCalendar) {
        keys.insert(kSyncCalendar, true);
        keys.insert(kSyncCalendarRate, form.calendarRate);
    } else {
        keys.insert(kSyncCalendar, kRemove);
    }

    // All keys go to the store in one update; a kRemove value drops its key.
    if (!keys.isEmpty())
        store.updateSiteKeys(sitename, keys);
    // Re-read so that m_selectedSite reflects the store, including a default set through
    // setDefaultSite.
    const QVariantMap stored = store.siteWithName(sitename);
    if (!stored.isEmpty())
        m_selectedSite = stored;
    // What is shown now is what the next save compares with.
    if (shown)
        m_shownForm = form;

    // Pending alarm tasks are cancelled only when the setting really differs from the stored
    // record; saving the same value again cancels nothing.
    if (alarmsChanged)
        TATaskManager::sharedTaskManager().cancelAlarmTasksForSitename(sitename);
    if (newSelection)
        copyContacts(sitename, *newSelection, true);
    // Synchronization is started from the stored record only when it was switched on or its rate
    // changed; switching off is handled in settingChanged().
    if (TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager(); manager && !stored.isEmpty()) {
        if (form.syncAddressbook && addressbookChanged)
            manager->setAddressbookSynchronizationForSite(stored);
        if (form.syncCalendar && calendarChanged)
            manager->setCalendarSynchronizationForSite(stored);
    }
}

void PreferencesLogic::settingChanged(SyncKind kind, const SiteSettingsForm& form)
{
    // Switching a kind off stops its timer and removes what it copied before the save. Switching
    // on is left to save(), which starts synchronization from the stored record.
    TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
    const std::optional<QVariantMap> site = selectedSite();
    if (manager && site) {
        if (kind == SyncKind::Addressbook && !form.syncAddressbook) {
            manager->clearAddressbookSychronizationTimerForSite(*site);
            manager->removeABPersonsForSite(*site);
        } else if (kind == SyncKind::Calendar && !form.syncCalendar) {
            manager->clearCalendarSychronizationTimerForSite(*site);
            manager->removeEventsForSite(*site);
        }
    }
    // Saved before the timers are checked, so that the check sees the switched setting.
    save(form);
    if (manager)
        manager->checkTimers();
}

std::optional<SiteSettingsView> PreferencesLogic::deleteSite(int tableRow, const QString& usernameText)
{
    // The row is only bounds-checked; the site removed is the selected one, as re-read from the
    // store.
    if (tableRow < 0 || tableRow >= m_siteList.size() || !m_selectedSite)
        return std::nullopt;
    const QVariantMap site = *selectedSite();
    const QString sitename = site.value(kSitename).toString();
    if (sitename.isEmpty())
        return std::nullopt;
    TATaskManager& tasks = TATaskManager::sharedTaskManager();
    // Order: alarm tasks and the alarm timer, then the keychain item under the typed user name,
    // then the record, then the synchronization's state for the site. A keychain failure is
    // alerted but does not stop the deletion.
    tasks.cancelAlarmTasksForSitename(sitename);
    tasks.removeAlarmTimerForSitename(sitename);
    if (!usernameText.isEmpty()) {
        Error error;
        if (!SFHFKeychainUtils::deleteItemForUsername(usernameText, sitename, &error))
            reportKeychainFailure("PREFERENCES_PASSWORD_NOT_REMOVED", sitename, error.message);
    }
    configuration().removeSite(site);
    if (TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager())
        manager->forgetSite(site);
    // With no site selected, the refill's setSelectedSite sees no previous site, so when a site
    // remains the recent searches are cleared.
    setSelectedSite(std::nullopt);
    return populatePreferencesPanel();
}

QString PreferencesLogic::deleteSiteQuestion(int tableRow) const
{
    const std::optional<QVariantMap> site = selectedSite();
    // An empty question means none is needed: an invalid row, no site, or no open document with a
    // display name.
    if (tableRow < 0 || tableRow >= m_siteList.size() || !site)
        return QString();
    const QString sitename = site->value(kSitename).toString();
    QStringList names;
    for (const TATaskPtr& task : TATaskManager::sharedTaskManager().documentsOfSite(sitename)) {
        const QString name = TADocumentTask::displayName(*task);
        if (!name.isEmpty())
            names << name;
    }
    if (names.isEmpty())
        return QString();
    //: Asked before a site with open documents is deleted; %1 is the site, %2 the documents, one a line
    return qtTrId("PREFERENCES_DELETE_SITE_OPEN_DOCUMENTS").arg(sitename, names.join(QLatin1Char('\n')));
}

bool PreferencesLogic::setTableValue(int row, const QString& key, const QVariant& value)
{
    if (key.isEmpty()) {
        qCWarning(lcPreferences) << "PreferencesViewController aTableColumn.identifier is nil!";
        return false;
    }
    // Renaming a site here would store a second record and leave the first.
    if (row < 0 || row >= m_siteList.size() || key == kSitename)
        return false;
    // The store is updated by name first, and the cached row is patched only on success, so the
    // list never shows a value the store refused.
    const QString sitename = m_siteList.at(row).value(kSitename).toString();
    if (!configuration().updateSiteKeys(sitename, {{key, value}}))
        return false;
    m_siteList[row].insert(key, value);
    return true;
}

// ---- Copy now and the other buttons ----

void PreferencesLogic::syncAppointmentsNow()
{
    if (!checkNetwork())
        return;
    const std::optional<QVariantMap> site = selectedSite();
    if (!site)
        return;
    // The flag makes copyEnded() show the count when this copy ends; it is set only for copies the
    // user asks for here.
    m_showMessageForImportedAppointments = true;
    if (TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager())
        manager->syncCalendarNowForSite(*site);
}

void PreferencesLogic::syncAddressbookNow(const QString& selectionText)
{
    if (!checkNetwork())
        return;
    const std::optional<QVariantMap> site = selectedSite();
    if (!site)
        return;
    m_showMessageForImportedContacts = true;
    if (const std::optional<QVariantMap> selection = chosenSelection(selectionText))
        copyContacts(site->value(kSitename).toString(), *selection, false);
}

std::optional<QVariantMap> PreferencesLogic::chosenSelection(const QString& selectionText)
{
    // An empty field, or a name the server does not return, alerts and yields nothing. A selection
    // that is found joins the recent searches.
    const std::optional<QVariantMap> selection
        = selectionText.isEmpty() ? std::nullopt : selectionDictFromSelectionName(selectionText, selectionText);
    if (!selection) {
        AlertPresenter::instance().showAlert(qtTrId("NO_ADDRESS_SELECTION_NAME_ERROR"));
        return std::nullopt;
    }
    addRecentSearch(selectionText);
    return selection;
}

void PreferencesLogic::copyContacts(const QString& sitename, const QVariantMap& selection, bool removeCopiedFirst)
{
    // The copy reads the selection from the stored record.
    configuration().updateSiteKeys(sitename, {{kSelectionDict, selection}});
    if (m_selectedSite && m_selectedSite->value(kSitename).toString() == sitename)
        m_selectedSite->insert(kSelectionDict, selection);
    // Captures only the site name and re-reads the record when it runs, so it sees the selection
    // just stored, even when it runs later on the main queue.
    const auto start = [sitename] {
        TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
        const QVariantMap site = configuration().siteWithName(sitename);
        if (manager && !site.isEmpty())
            manager->syncAddressbookNowForSite(site);
    };
    if (!removeCopiedFirst) {
        start();
        return;
    }
    // The persons of the earlier selection go first; the copy starts once they are gone, and the
    // window does not wait for the queue meanwhile.
    TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
    // The removal is requested before the network check, so the earlier persons go even when the
    // copy cannot start.
    if (manager)
        manager->removeABPersonsForSite({{kSitename, sitename}});
    if (!checkNetwork())
        return;
    m_showMessageForImportedContacts = true;
    addRecentSearch(selection.value(kSelectionName).toString());
    // An empty task on the manager's serial queue runs after the work queued ahead of it, then
    // posts start back to the main queue.
    if (manager)
        manager->calendarAndAddressbookQueue().async([start] { MainQueue::post(start); });
}

std::optional<AddressPreviewRequest> PreferencesLogic::previewAddresses(const QString& selectionText, bool syncAddressbookOn)
{
    if (!checkNetwork())
        return std::nullopt;
    const std::optional<QVariantMap> site = selectedSite();
    // Without a site no selection can be found: the same alert.
    const std::optional<QVariantMap> selection = chosenSelection(site ? selectionText : QString());
    if (!selection)
        return std::nullopt;
    AddressPreviewRequest request;
    request.site = *site;
    request.selection = *selection;
    // Asks for the earlier persons to be dropped only when copying is on and the chosen
    // selection's id differs from the stored one.
    request.resetAddressbook = syncAddressbookOn && !sameSelection(site->value(kSelectionDict).toMap(), *selection);
    return request;
}

void PreferencesLogic::copyEnded(SyncKind kind, const QVariantMap& userInfo)
{
    // The flag is cleared whether or not a count arrived, so one request shows at most one
    // message, and copies not started here show none.
    bool& flag = kind == SyncKind::Addressbook ? m_showMessageForImportedContacts : m_showMessageForImportedAppointments;
    if (!flag)
        return;
    const QString countKey = kind == SyncKind::Addressbook ? QStringLiteral("SyncedPersonsCount") : QStringLiteral("SyncedAppointmentsCount");
    if (userInfo.contains(countKey)) {
        const char* key = kind == SyncKind::Addressbook ? "IMPORT_CONTACTS_COMPLETE_MSG" : "IMPORT_APPOINTMENTS_COMPLETE_MSG";
        AlertPresenter::instance().showAlert(countMessage(key, userInfo.value(countKey).toInt()));
    }
    flag = false;
}

void PreferencesLogic::zeroErrorCounters()
{
    if (const std::optional<QVariantMap> site = selectedSite())
        center().zeroErrorCountersForSite(site->value(kSitename).toString());
}

void PreferencesLogic::resetLoginDelay()
{
    center().ResetDelayLoginDialog();
}

void PreferencesLogic::clearSyncedAppointments()
{
    const std::optional<QVariantMap> site = selectedSite();
    if (!site)
        return;
    TAAddressbookUtility::sharedAddressbookUtility().clearVelmoraCalendar();
    RodoRod2Controller::sharedController().clearCalendarForSite(*site);
}

// ---- The selection search ----

QStringList PreferencesLogic::keywordsForSearchString(const QString& text)
{
    QStringList names;
    const std::optional<QVariantMap> site = selectedSite();
    if (!site)
        return names;
    const QString sitename = site->value(kSitename).toString();
    Error error;
    // m_selections is replaced by the server's answer (empty on failure), so later lookups read
    // these results.
    m_selections = center().getSelections(text, sitename, &error).value_or(QList<QVariantMap>());
    if (error) {
        if (TASynchronizationManager::isAPINotSupportedError(error))
            qCWarning(lcPreferences).noquote() << QStringLiteral("Get dateRange returned error: %1").arg(error.toString());
        // On an error the site's not-supported flag is updated: when applyNotSupportedRule does
        // not apply, the flag is cleared.
        if (!TASynchronizationManager::applyNotSupportedRule(sitename, error))
            TASynchronizationManager::clearNotSupported(sitename);
    }
    for (const QVariantMap& selection : std::as_const(m_selections))
        names << selection.value(kSelectionName).toString();
    return names;
}

QStringList PreferencesLogic::completionsForWord(const QString& word)
{
    QStringList matches;
    // A case-insensitive prefix filter, sorted by QString's case-sensitive order; e.g. "ab" keeps
    // "Abc" and "abd", with "Abc" first.
    for (const QString& name : keywordsForSearchString(word)) {
        if (name.startsWith(word, Qt::CaseInsensitive))
            matches << name;
    }
    std::sort(matches.begin(), matches.end());
    return matches;
}

// Searches with fieldText but matches name exactly and case-sensitively, and the first match wins.
// No error is requested, so a failed search simply yields nothing.
std::optional<QVariantMap> PreferencesLogic::selectionDictFromSelectionName(const QString& name, const QString& fieldText)
{
    const std::optional<QVariantMap> site = selectedSite();
    if (!site)
        return std::nullopt;
    m_selections = center().getSelections(fieldText, site->value(kSitename).toString(), nullptr).value_or(QList<QVariantMap>());
    for (const QVariantMap& selection : std::as_const(m_selections)) {
        if (selection.value(kSelectionName).toString() == name)
            return selection;
    }
    return std::nullopt;
}

void PreferencesLogic::addRecentSearch(const QString& text)
{
    // Newest first and without duplicates. A repeated text keeps its old place instead of moving
    // up, and the list is trimmed from the oldest end to kMaximumRecentSearches.
    if (text.isEmpty() || m_recentSearches.contains(text))
        return;
    m_recentSearches.prepend(text);
    while (m_recentSearches.size() > kMaximumRecentSearches)
        m_recentSearches.removeLast();
}
