#pragma once

#include "PreferencesLogic.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class AddressesPreviewWindowController;
class OpenDocumentsWindowController;
class PreferencesSiteTableModel;
class QCheckBox;
class QComboBox;
class QCompleter;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStringListModel;
class QTableView;
class QTimer;

// The preferences window ("PreferencesView"): the settings of one configured CRM site at a time
// (log-in, alarms, documents, calendar and contacts copies), the copy-now actions, the selection
// preview, the open documents and the deletion of a site. A floating window; the status menu makes
// one and keeps it. What the controls do lies in PreferencesLogic; this class binds them.
//
// Main thread only; the copy notifications may arrive on other threads and are handled on the main
// thread.
class PreferencesViewController : public QWidget {
    Q_OBJECT
public:
    // The sites the site table shows without scrolling; the selected one is always scrolled into sight.
    static constexpr int kVisibleSiteRows = 5;

    explicit PreferencesViewController(QWidget* parent = nullptr);
    ~PreferencesViewController() override;

    // Centres the window, shows it and brings it to the front (the first showing).
    void showCentred();
    // Shows the window again: filled anew from the configuration, in front.
    void showAgain();

    PreferencesLogic& logic() { return m_logic; }

    void populatePreferencesPanel();
    void updateSitePopup();
    void checkAutoLogin();
    void save();

    // Actions.
    void selectSiteAction();
    void saveAction();
    void cancelAction();
    // Deletes the selected site; with documents of it open, asks first (naming them).
    void deleteSiteAction();
    void settingChangedAction(QCheckBox* sender);
    void syncAppointmentsNowAction();
    void syncAddressbookNowAction();
    void clearSyncedAppointmentsAction();
    void previewAddressesAction();
    void previewDocumentsAction();
    void zeroErrorCountersAction();
    void resetLoginDelay();

    // The notification handlers.
    void copyContactsStarted();
    void copyAppointmentsStarted();
    void copyContactsEnded(const QVariantMap& userInfo);
    void copyAppointmentsEnded(const QVariantMap& userInfo);

    // The search field's recents menu as it would open now.
    QMenu* searchMenu();
    // The completion that the search field's timer runs.
    void updateAutoComplete();
    QTimer* autoCompleteTimer() const { return m_autoCompleteTimer; }
    QCompleter* completer() const { return m_completer; }

    bool didSelectRowInStartup() const { return m_didSelectRowInStartup; }
    AddressesPreviewWindowController* addressesPreviewWindowController() const { return m_addressesPreviewWindowController.get(); }
    OpenDocumentsWindowController* openDocumentsWindowController() const { return m_openDocumentsWindowController.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void configureSearchField();
    void observeNotifications();
    void applySite(const SiteSettingsView& view);
    // The site list read anew, with `view` in the controls and its row selected.
    void showSiteList(const SiteSettingsView& view);
    SiteSettingsForm form() const;
    void selectTableRow();
    void scrollToSelectedSite();
    void deleteSelectedSite();
    int selectedTableRow() const;
    void tableSelectionChanged();
    void searchTextEdited();
    void setLabelEnabled(QLabel* label, bool enabled);
    void closeChildWindows();
    static void spin(QProgressBar* indicator, bool on);

    PreferencesLogic m_logic;
    bool m_didSelectRowInStartup = false;
    bool m_completePosting = false;
    bool m_commandHandling = false;
    bool m_selectingRow = false;

    QComboBox* m_sitesPopupButton = nullptr;
    QLabel* m_organizationField = nullptr;
    QTableView* m_sitesTableView = nullptr;
    PreferencesSiteTableModel* m_siteTableModel = nullptr;
    QPushButton* m_siteDeleteButton = nullptr;
    QCheckBox* m_defaultSiteCheckbox = nullptr;
    QWidget* m_settings = nullptr;
    QWidget* m_copies = nullptr;
    QLineEdit* m_usernameField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QLabel* m_usernameLabel = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QCheckBox* m_rememberPasswordCheckbox = nullptr;
    QCheckBox* m_showAlarmsBeforeAppointmentsCheckbox = nullptr;
    QLineEdit* m_minutesBeforeField = nullptr;
    QCheckBox* m_onlyUploadOnSaveCheckbox = nullptr;
    QCheckBox* m_askForCheckinCheckbox = nullptr;
    QCheckBox* m_syncCalendarCheckbox = nullptr;
    QComboBox* m_calendarSyncRatePopupButton = nullptr;
    QLabel* m_calendarSyncRateLabel = nullptr;
    QCheckBox* m_syncAddressbookCheckbox = nullptr;
    QComboBox* m_addressbookSyncRatePopupButton = nullptr;
    QLabel* m_addressbookSyncRateLabel = nullptr;
    QCheckBox* m_syncParticipantsCheckbox = nullptr;
    QLineEdit* m_contactsSelectionSearchField = nullptr;
    QLabel* m_selectionLabel = nullptr;
    QPushButton* m_syncAppointmentsNowButton = nullptr;
    QProgressBar* m_importAppointmentsProgressIndicator = nullptr;
    QPushButton* m_syncAddressbookNowButton = nullptr;
    QProgressBar* m_importContactsProgressIndicator = nullptr;
    QPushButton* m_clearSyncedAppointmentsButton = nullptr;
    QPushButton* m_previewSelectionButton = nullptr;
    QPushButton* m_previewDocumentsButton = nullptr;
    QPushButton* m_zeroErrorContersButton = nullptr;
    QPushButton* m_resetLoginDelayButton = nullptr;

    QTimer* m_autoCompleteTimer = nullptr;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_completions = nullptr;
    QMenu* m_searchMenu = nullptr;

    std::unique_ptr<AddressesPreviewWindowController> m_addressesPreviewWindowController;
    std::unique_ptr<OpenDocumentsWindowController> m_openDocumentsWindowController;
};
