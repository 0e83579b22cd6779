#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// What the preferences window's controls hold for one site.
struct SiteSettingsForm {
    QString username;
    QString password;
    bool rememberPassword = false;
    bool showAlarmsBefore = false;
    QString minutesBefore;
    bool uploadOnlyOnClose = false;
    bool askForCheckin = false;
    bool isDefault = false;
    bool syncParticipants = false;
    bool syncAddressbook = false;
    int addressbookRate = 0;
    bool syncCalendar = false;
    int calendarRate = 0;
    QString selectionName;

    bool operator==(const SiteSettingsForm&) const = default;
};

// What loading a site puts into the controls.
struct SiteSettingsView {
    SiteSettingsForm form;
    // False on a site that signs in through its identity provider: user name, password and the
    // remember box are greyed.
    bool credentialsEditable = true;
    // The keyring could not be read: the password field keeps what it holds.
    bool keepPasswordField = false;
    // Nothing: the rate pop-up keeps its selection.
    std::optional<int> addressbookRate;
    std::optional<int> calendarRate;
};

// The site switcher above the settings: a pop-up with one item per site when there are two or more,
// else a line of text.
struct SiteSwitcher {
    bool showPopup = false;
    QString organizationText;
    QStringList popupTitles;
    int currentIndex = -1;
    bool deleteEnabled = false;
    bool defaultCheckboxVisible = false;
};

// A preview of a selection's persons, as the window hands it to the address preview.
struct AddressPreviewRequest {
    QVariantMap site;
    QVariantMap selection;
    bool resetAddressbook = false;
};

// What the preferences window does, apart from its widgets: it edits the settings of one configured
// CRM site at a time and stores them in the configuration store and the keyring, and starts, stops
// and clears the site's calendar and contacts copies through the synchronization manager.
//
// Every store re-reads the stored record and sets only the keys the action owns, so that what other
// threads write meanwhile (tickets, poll intervals, the last sync dates) survives. Alerts go through
// the AlertPresenter. Main thread only; the selection search and the organisation name are
// synchronous service calls.
class PreferencesLogic {
public:
    enum class SyncKind { Calendar, Addressbook };

    static constexpr int kMaximumRecentSearches = 20;
    static constexpr int kRateCount = 6;

    // Automatic log-in as the synchronization sees it: the site's "AutoLogin", else that of the
    // Domain record of its host, else its federated-login flag.
    static bool effectiveAutoLogin(const QVariantMap& site);
    // Whether the synchronization controls apply: effective automatic log-in, and the server offers
    // the calendar and contacts operations.
    static bool canSynchronize(const QVariantMap& site);
    // Titles of the rate pop-ups, one per index, made from the intervals the synchronization uses.
    static QString rateTitle(double seconds);
    static QStringList calendarRateTitles();
    static QStringList addressbookRateTitles();
    // A localized message with one count in it.
    static QString countMessage(const char* key, int count);

    // Reads the site list and selects the default site (the first one becomes the default when
    // there is none). Returns what the controls show.
    SiteSettingsView populatePreferencesPanel();
    const QList<QVariantMap>& siteList() const { return m_siteList; }
    // The selected site as stored now (as loaded when it is no longer stored); nothing when none.
    std::optional<QVariantMap> selectedSite() const;
    int indexOfSelectedSite() const;
    SiteSwitcher updateSitePopup();
    // The organisation's display name; asks the server when the stored one is unknown.
    QString organizationNameForSiteDict(const std::optional<QVariantMap>& site);
    // Loads the stored record of `site` (as given when it is not stored).
    SiteSettingsView setSelectedSite(const std::optional<QVariantMap>& site);
    bool didSetSameSite() const { return m_didSetSameSite; }
    // Whether the selected site can synchronize (read from the store).
    bool canSynchronizeSelectedSite() const;
    bool showsZeroErrorCountersButton();
    bool showsResetLoginDelayButton() const;

    // What the controls show right after the selected site was loaded into them: save() stores only
    // what differs from it, so that loading and leaving a site never writes anything.
    void setShownForm(const SiteSettingsForm& form) { m_shownForm = form; }
    // Stores what the user changed in the form into the selected site (everything when nothing was
    // shown before).
    void save(const SiteSettingsForm& form);
    // A synchronization box was switched: switching off stops that copy and removes what it copied.
    // Then the form is saved.
    void settingChanged(SyncKind kind, const SiteSettingsForm& form);
    // Deletes the selected site (`tableRow` must be a row of the list): its alarm tasks and timers,
    // its keyring item of `usernameText`, its record and its synchronization timers. Returns what the
    // controls show afterwards.
    std::optional<SiteSettingsView> deleteSite(int tableRow, const QString& usernameText);
    // What to ask before the selected site (at `tableRow`) is deleted: the documents of it the
    // program is working on, by name. Empty when there are none (nothing to ask).
    QString deleteSiteQuestion(int tableRow) const;
    // A table edit; only the organisation name can be changed. Returns whether it was stored.
    bool setTableValue(int row, const QString& key, const QVariant& value);

    void syncAppointmentsNow();
    void syncAddressbookNow(const QString& selectionText);
    // Checks the network and the selection (alerting when either is missing) and says what the
    // address preview is to show.
    std::optional<AddressPreviewRequest> previewAddresses(const QString& selectionText, bool syncAddressbookOn);
    // A copy ended: shows its count when the copy-now of that kind asked for it.
    void copyEnded(SyncKind kind, const QVariantMap& userInfo);
    bool showMessageForImportedContacts() const { return m_showMessageForImportedContacts; }
    bool showMessageForImportedAppointments() const { return m_showMessageForImportedAppointments; }

    void zeroErrorCounters();
    void resetLoginDelay();
    void clearSyncedAppointments();

    // The selection search.
    QStringList keywordsForSearchString(const QString& text);
    // The names found for `word` that start with it (ignoring case), sorted.
    QStringList completionsForWord(const QString& word);
    std::optional<QVariantMap> selectionDictFromSelectionName(const QString& name, const QString& fieldText);
    const QList<QVariantMap>& selections() const { return m_selections; }
    const QStringList& recentSearches() const { return m_recentSearches; }
    void addRecentSearch(const QString& text);
    void clearRecentSearches() { m_recentSearches.clear(); }

private:
    // The network is up; else the alert is shown.
    static bool checkNetwork();
    void reportKeychainFailure(const char* key, const QString& sitename, const QString& reason);
    // Stores the selection, then copies its persons; `removeCopiedFirst` removes the persons copied
    // for the site before, without waiting for it.
    void copyContacts(const QString& sitename, const QVariantMap& selection, bool removeCopiedFirst);
    // The selection named in the search field, added to the recent searches; an alert when there is
    // none of that name.
    std::optional<QVariantMap> chosenSelection(const QString& selectionText);

    QList<QVariantMap> m_siteList;
    std::optional<QVariantMap> m_selectedSite;
    std::optional<SiteSettingsForm> m_shownForm;
    QList<QVariantMap> m_selections;
    QStringList m_recentSearches;
    QSet<QString> m_companyNameUnavailable;
    bool m_didSetSameSite = false;
    bool m_showMessageForImportedContacts = false;
    bool m_showMessageForImportedAppointments = false;
};
