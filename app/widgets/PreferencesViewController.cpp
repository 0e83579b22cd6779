/*
 * Builds and runs the preferences window. It holds a site pop-up and site table, the login and
 * alarm settings of the selected site, the calendar and contacts copies with their rates, busy
 * indicators and a selection search, and the document options. The logic object m_logic holds the
 * sites and their settings. applySite writes the logic's view structs into the controls, and form
 * reads the controls back into a SiteSettingsForm for every save. Switching to another site saves
 * the shown form first and then applies the new site's view. Synchronization notifications reach
 * the window on the main thread, and only while it still exists.
 */
#include "PreferencesViewController.h"

#include "AddressesPreviewWindowController.h"
#include "AlertPresenter.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "OpenDocumentsWindowController.h"
#include "PreferencesSiteTableModel.h"
#include "TASynchronizationManager.h"
#include "TATaskManager.h"
#include "WindowFront.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStringListModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Each keystroke restarts the single-shot timer with this delay. Typing "smith" quickly therefore
// runs one completion lookup, 200 ms after the "h".
constexpr int kAutoCompleteDelayMs = 200;

// Sets the objectName and returns the same widget, so creating and naming a control fit in one
// expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Plain text shows site and organization names literally, even when they contain markup
// characters.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A row of a label and a control that takes the rest of the width.
void addLabelledRow(QVBoxLayout* layout, QWidget* label, QWidget* control)
{
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    // A stretch factor of 1 gives the control all the width the label leaves over.
    row->addWidget(control, 1);
    layout->addLayout(row);
}

// A row with a button and its busy indicator on the left (both may be missing) and another button on
// the right.
void addButtonRow(QVBoxLayout* layout, QWidget* left, QWidget* indicator, QWidget* right)
{
    auto* row = new QHBoxLayout;
    // A null entry is skipped. The rows of the Delete Site and Open Documents buttons pass nullptr
    // for both, leaving only the right-hand button.
    for (QWidget* widget : {left, indicator}) {
        if (widget)
            row->addWidget(widget);
    }
    // The stretch pushes the right-hand button to the row's far edge, whatever the left side
    // holds.
    row->addStretch(1);
    row->addWidget(right);
    layout->addLayout(row);
}

void setChecked(QCheckBox* box, bool on)
{
    // The box's signals are blocked while its value is loaded, so setting a stored value is not
    // reported as a change.
    const QSignalBlocker blocker(box);
    box->setChecked(on);
}

// The site at `index` of the list; nothing for an index outside it.
std::optional<QVariantMap> siteAt(const QList<QVariantMap>& sites, int index)
{
    // An index outside the list gives nothing. This covers -1 from an empty pop-up or from a table
    // with no selected row.
    if (index < 0 || index >= sites.size())
        return std::nullopt;
    return sites.at(index);
}

// Selects the stored rate index; none, or one the pop-up does not have, leaves the selection.
void selectRate(QComboBox* popup, std::optional<int> index)
{
    // For example, a stored index of 5 with four rates in the pop-up leaves the current choice
    // unchanged. So does a missing index.
    if (index && *index >= 0 && *index < popup->count())
        popup->setCurrentIndex(*index);
}

// The height at which `table` shows its header and `rows` rows without scrolling.
int heightForRows(const QTableView* table, int rows)
{
    // For example, a frame width of 1, a header hint of 25 and a row size of 30 with 5 rows give 2
    // + 25 + 150 = 177 pixels.
    return 2 * table->frameWidth() + table->horizontalHeader()->sizeHint().height()
        + rows * table->verticalHeader()->defaultSectionSize();
}

// Lays the window out at its own size and puts it in the middle of the screen.
void centre(QWidget* window)
{
    // The widget is polished before adjustSize so the style's fonts and margins count toward the
    // size hint.
    window->ensurePolished();
    window->adjustSize();
    // Without a primary screen the window keeps its position and only its size is adjusted.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window->size());
        // The available geometry leaves out task bars and docks, so the window is centred on the
        // usable area.
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace

PreferencesViewController::PreferencesViewController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("preferencesPanel"));
    setWindowTitle(qtTrId("PREFERENCES_WINDOW_TITLE"));
    // A single-shot timer that searchTextEdited restarts on every edit, so completions are
    // computed only after typing pauses.
    m_autoCompleteTimer = new QTimer(this);
    m_autoCompleteTimer->setSingleShot(true);
    m_autoCompleteTimer->setInterval(kAutoCompleteDelayMs);
    connect(m_autoCompleteTimer, &QTimer::timeout, this, &PreferencesViewController::updateAutoComplete);

    // The controls must exist before the search field is configured and before the panel is
    // filled. Observing comes last, so handlers only ever meet finished, filled controls.
    buildControls();
    configureSearchField();
    populatePreferencesPanel();
    observeNotifications();
}

PreferencesViewController::~PreferencesViewController()
{
    // Removes every observer this window registered, together with its callbacks.
    NotificationCenter::defaultCenter().removeObservers(this);
}

void PreferencesViewController::buildControls()
{
    auto* root = new QVBoxLayout(this);

    // The site: a pop-up with two or more sites, else its name.
    auto* siteRow = new QHBoxLayout;
    siteRow->addWidget(plainLabel(qtTrId("PREFERENCES_SITE"), this));
    m_sitesPopupButton = named(new QComboBox(this), "sitesPopupButton");
    m_sitesPopupButton->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // A minimum width of 30 characters keeps the pop-up from resizing the row for each site title.
    m_sitesPopupButton->setMinimumContentsLength(30);
    // activated fires only on a user's choice. updateSitePopup's own setCurrentIndex therefore
    // never starts a site switch.
    connect(m_sitesPopupButton, &QComboBox::activated, this, [this] { selectSiteAction(); });
    siteRow->addWidget(m_sitesPopupButton, 1);
    // The organization label shares the row with the pop-up. updateSitePopup shows exactly one of
    // the two, depending on how many sites exist.
    m_organizationField = named(plainLabel(QString(), this), "organizationField");
    m_organizationField->setWordWrap(true);
    siteRow->addWidget(m_organizationField, 1);
    m_defaultSiteCheckbox = named(new QCheckBox(qtTrId("PREFERENCES_DEFAULT_SITE"), this), "defaultSiteCheckbox");
    siteRow->addWidget(m_defaultSiteCheckbox);
    root->addLayout(siteRow);

    auto* columns = new QHBoxLayout;
    root->addLayout(columns, 1);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // The site list.
    auto* sites = new QGroupBox(qtTrId("PREFERENCES_SITES_GROUP"), this);
    auto* sitesLayout = new QVBoxLayout(sites);
    m_sitesTableView = named(new QTableView(sites), "sitesTableView");
    // The model reads the site list from m_logic and is reloaded after the logic changes that
    // list.
    m_siteTableModel = new PreferencesSiteTableModel(m_logic, this);
    m_sitesTableView->setModel(m_siteTableModel);
    m_sitesTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sitesTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are edited only by a double click or the platform edit key, so a single click just
    // selects the site.
    m_sitesTableView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_sitesTableView->verticalHeader()->hide();
    m_sitesTableView->horizontalHeader()->setStretchLastSection(true);
    // The first column is fixed at 140 pixels and the last column takes the remaining width.
    m_sitesTableView->horizontalHeader()->resizeSection(0, 140);
    m_sitesTableView->setMinimumWidth(400);
    m_sitesTableView->setWordWrap(false);
    // The table is sized to show kVisibleSiteRows rows. Its final height is known only after
    // layout, which is why showCentred scrolls again.
    m_sitesTableView->setFixedHeight(heightForRows(m_sitesTableView, kVisibleSiteRows));
    // Tab moves on to the buttons below, not from cell to cell.
    m_sitesTableView->setTabKeyNavigation(false);
    // The filter lets Delete and Backspace on the table delete the selected site.
    m_sitesTableView->installEventFilter(this);
    // The connection is made after setModel, because setModel replaces the selection model and a
    // connection to the old one would never fire.
    connect(m_sitesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PreferencesViewController::tableSelectionChanged);
    sitesLayout->addWidget(m_sitesTableView);
    m_siteDeleteButton = named(new QPushButton(qtTrId("PREFERENCES_DELETE_SITE"), sites), "siteDeleteButton");
    connect(m_siteDeleteButton, &QPushButton::clicked, this, &PreferencesViewController::deleteSiteAction);
    addButtonRow(sitesLayout, nullptr, nullptr, m_siteDeleteButton);
    left->addWidget(sites);

    // Everything below belongs to the selected site.
    m_settings = new QWidget(this);
    auto* settingsLeft = new QVBoxLayout(m_settings);
    settingsLeft->setContentsMargins(0, 0, 0, 0);

    auto* login = new QGroupBox(qtTrId("PREFERENCES_LOGIN_GROUP"), m_settings);
    auto* loginLayout = new QFormLayout(login);
    m_usernameLabel = named(plainLabel(qtTrId("LOGIN_PANEL_USERNAME"), login), "usernameLabel");
    m_usernameField = named(new QLineEdit(login), "usernameField");
    m_passwordLabel = named(plainLabel(qtTrId("LOGIN_PANEL_PASSWORD"), login), "passwordLabel");
    m_passwordField = named(new QLineEdit(login), "passwordField");
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_rememberPasswordCheckbox = named(new QCheckBox(qtTrId("LOGIN_PANEL_REMEMBER_PASSWORD"), login), "rememberPasswordCheckbox");
    loginLayout->addRow(m_usernameLabel, m_usernameField);
    loginLayout->addRow(m_passwordLabel, m_passwordField);
    loginLayout->addRow(m_rememberPasswordCheckbox);
    settingsLeft->addWidget(login);

    auto* alarms = new QGroupBox(qtTrId("PREFERENCES_ALARMS_GROUP"), m_settings);
    auto* alarmsLayout = new QVBoxLayout(alarms);
    m_showAlarmsBeforeAppointmentsCheckbox = named(new QCheckBox(qtTrId("PREFERENCES_SHOW_ALARMS_BEFORE"), alarms),
                                                   "showAlarmsBeforeAppointmentsCheckbox");
    alarmsLayout->addWidget(m_showAlarmsBeforeAppointmentsCheckbox);
    auto* minutesRow = new QHBoxLayout;
    m_minutesBeforeField = named(new QLineEdit(alarms), "minutesBeforeField");
    // The validator accepts zero to five digits. An empty field and "120" pass, "-5" and "abc" are
    // refused, and the largest value that can be typed is 99999.
    m_minutesBeforeField->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), m_minutesBeforeField));
    m_minutesBeforeField->setMaximumWidth(70);
    minutesRow->addWidget(m_minutesBeforeField);
    minutesRow->addWidget(plainLabel(qtTrId("PREFERENCES_MINUTES_BEFORE"), alarms), 1);
    alarmsLayout->addLayout(minutesRow);
    settingsLeft->addWidget(alarms);

    settingsLeft->addStretch(1);
    left->addWidget(m_settings, 1);

    // The copies and the documents, in the right column.
    auto* copies = new QWidget(this);
    auto* copiesLayout = new QVBoxLayout(copies);
    copiesLayout->setContentsMargins(0, 0, 0, 0);
    // Creates a busy indicator with no text, at most 80 pixels wide, that starts hidden and still.
    const auto busyIndicator = [](QWidget* parent, const char* name) {
        auto* indicator = named(new QProgressBar(parent), name);
        indicator->setTextVisible(false);
        indicator->setMaximumWidth(80);
        // Its place is kept while it is hidden: a copy that starts must not widen the window.
        QSizePolicy policy = indicator->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        indicator->setSizePolicy(policy);
        // spin(false) sets the range to 0..1 with value 0 and hides the indicator, so it starts
        // out still.
        spin(indicator, false);
        return indicator;
    };

    // A copy's group: its box, which stores and re-arms at once, and its rate.
    const auto copyGroup = [this, copies](const char* title, const char* boxText, const char* boxName, QCheckBox*& box,
                                          const char* labelName, QLabel*& label, const char* popupName,
                                          QComboBox*& popup, const QStringList& rates) {
        auto* group = new QGroupBox(qtTrId(title), copies);
        auto* layout = new QVBoxLayout(group);
        // The local pointer is captured by the handler so settingChangedAction knows which of the
        // two copy boxes was clicked.
        QCheckBox* sender = named(new QCheckBox(qtTrId(boxText), group), boxName);
        // clicked fires only on a user click. Loading stored values through setChecked does not
        // store or re-arm anything.
        connect(sender, &QCheckBox::clicked, this, [this, sender] { settingChangedAction(sender); });
        box = sender;
        layout->addWidget(box);
        label = named(plainLabel(qtTrId("PREFERENCES_SYNC_RATE"), group), labelName);
        popup = named(new QComboBox(group), popupName);
        popup->addItems(rates);
        addLabelledRow(layout, label, popup);
        return std::pair(group, layout);
    };
    // Creates a named push button whose click calls the given member function of this window.
    const auto button = [this](const char* text, const char* name, QWidget* parent, void (PreferencesViewController::*action)()) {
        auto* made = named(new QPushButton(qtTrId(text), parent), name);
        connect(made, &QPushButton::clicked, this, action);
        return made;
    };

    // Structured bindings take the group box and its layout, so buttons can be added under the
    // rate row.
    const auto [calendar, calendarLayout]
        = copyGroup("PREFERENCES_CALENDAR_GROUP", "PREFERENCES_SYNC_CALENDAR", "syncCalendarCheckbox", m_syncCalendarCheckbox,
                    "calendarSyncRateLabel", m_calendarSyncRateLabel, "calendarSyncRatePopupButton",
                    m_calendarSyncRatePopupButton, PreferencesLogic::calendarRateTitles());
    m_syncAppointmentsNowButton = button("PREFERENCES_COPY_APPOINTMENTS_NOW", "syncAppointmentsNowButton", calendar,
                                         &PreferencesViewController::syncAppointmentsNowAction);
    m_importAppointmentsProgressIndicator = busyIndicator(calendar, "importAppointmentsProgressIndicator");
    m_clearSyncedAppointmentsButton = button("PREFERENCES_CLEAR_APPOINTMENTS", "clearSyncedAppointmentsButton", calendar,
                                             &PreferencesViewController::clearSyncedAppointmentsAction);
    addButtonRow(calendarLayout, m_syncAppointmentsNowButton, m_importAppointmentsProgressIndicator, m_clearSyncedAppointmentsButton);
    copiesLayout->addWidget(calendar);

    const auto [contacts, contactsLayout]
        = copyGroup("PREFERENCES_CONTACTS_GROUP", "PREFERENCES_SYNC_CONTACTS", "syncAddressbookCheckbox", m_syncAddressbookCheckbox,
                    "addressbookSyncRateLabel", m_addressbookSyncRateLabel, "addressbookSyncRatePopupButton",
                    m_addressbookSyncRatePopupButton, PreferencesLogic::addressbookRateTitles());
    m_syncParticipantsCheckbox = named(new QCheckBox(qtTrId("PREFERENCES_SYNC_PARTICIPANTS"), contacts), "syncParticipantsCheckbox");
    contactsLayout->addWidget(m_syncParticipantsCheckbox);
    m_selectionLabel = named(plainLabel(qtTrId("PREFERENCES_SELECTION"), contacts), "selectionLabel");
    m_contactsSelectionSearchField = named(new QLineEdit(contacts), "contactsSelectionSearchField");
    m_contactsSelectionSearchField->setPlaceholderText(qtTrId("PREFERENCES_SELECTION_PLACEHOLDER"));
    m_contactsSelectionSearchField->setClearButtonEnabled(true);
    addLabelledRow(contactsLayout, m_selectionLabel, m_contactsSelectionSearchField);
    m_syncAddressbookNowButton = button("PREFERENCES_COPY_CONTACTS_NOW", "syncAddressbookNowButton", contacts,
                                        &PreferencesViewController::syncAddressbookNowAction);
    m_importContactsProgressIndicator = busyIndicator(contacts, "importContactsProgressIndicator");
    m_previewSelectionButton = button("PREFERENCES_PREVIEW_SELECTION", "previewSelectionButton", contacts,
                                      &PreferencesViewController::previewAddressesAction);
    addButtonRow(contactsLayout, m_syncAddressbookNowButton, m_importContactsProgressIndicator, m_previewSelectionButton);
    copiesLayout->addWidget(contacts);

    auto* documents = new QGroupBox(qtTrId("PREFERENCES_DOCUMENTS_GROUP"), copies);
    auto* documentsLayout = new QVBoxLayout(documents);
    m_onlyUploadOnSaveCheckbox = named(new QCheckBox(qtTrId("PREFERENCES_UPLOAD_ONLY_ON_CLOSE"), documents), "onlyUploadOnSaveCheckbox");
    m_askForCheckinCheckbox = named(new QCheckBox(qtTrId("PREFERENCES_ASK_FOR_CHECKIN"), documents), "askForCheckinCheckbox");
    m_previewDocumentsButton = named(new QPushButton(qtTrId("PREFERENCES_OPEN_DOCUMENTS"), documents), "previewDocumentsButton");
    connect(m_previewDocumentsButton, &QPushButton::clicked, this, &PreferencesViewController::previewDocumentsAction);
    documentsLayout->addWidget(m_onlyUploadOnSaveCheckbox);
    documentsLayout->addWidget(m_askForCheckinCheckbox);
    addButtonRow(documentsLayout, nullptr, nullptr, m_previewDocumentsButton);
    copiesLayout->addWidget(documents);
    copiesLayout->addStretch(1);
    right->addWidget(copies, 1);
    // Kept so applySite can enable or disable the whole right column with one call.
    m_copies = copies;

    // Diagnostics and the window's buttons.
    auto* buttons = new QHBoxLayout;
    // The member and object names are used exactly as they stand.
    m_zeroErrorContersButton = named(new QPushButton(qtTrId("PREFERENCES_ZERO_ERROR_COUNTERS"), this), "zeroErrorContersButton");
    connect(m_zeroErrorContersButton, &QPushButton::clicked, this, &PreferencesViewController::zeroErrorCountersAction);
    m_resetLoginDelayButton = named(new QPushButton(qtTrId("PREFERENCES_RESET_LOGIN_DELAY"), this), "resetLoginDelayButton");
    connect(m_resetLoginDelayButton, &QPushButton::clicked, this, &PreferencesViewController::resetLoginDelay);
    auto* cancel = named(new QPushButton(qtTrId("LOGIN_PANEL_CANCEL"), this), "cancelButton");
    connect(cancel, &QPushButton::clicked, this, &PreferencesViewController::cancelAction);
    auto* ok = named(new QPushButton(qtTrId("PREFERENCES_OK"), this), "okButton");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &PreferencesViewController::saveAction);
    buttons->addWidget(m_zeroErrorContersButton);
    buttons->addWidget(m_resetLoginDelayButton);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    root->addLayout(buttons);
}

void PreferencesViewController::configureSearchField()
{
    // The completer's list model is empty until updateAutoComplete fills it with the logic's
    // completions for the typed word.
    m_completions = new QStringListModel(this);
    m_completer = new QCompleter(m_completions, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_contactsSelectionSearchField->setCompleter(m_completer);
    // textEdited is emitted only for typing, not for setText. Loading a site or choosing a recent
    // search therefore starts no completion.
    connect(m_contactsSelectionSearchField, &QLineEdit::textEdited, this, &PreferencesViewController::searchTextEdited);
    connect(m_contactsSelectionSearchField, &QLineEdit::returnPressed, this, [this] {
        // While the flag is set, edits triggered by the preview do not restart the timer. Stopping
        // the timer also keeps a completion pop-up from appearing after the preview opens.
        m_commandHandling = true;
        m_autoCompleteTimer->stop();
        previewAddressesAction();
        m_commandHandling = false;
    });

    // The recent searches, behind the field's search icon.
    m_searchMenu = new QMenu(qtTrId("PREFERENCES_SEARCH_MENU"), this);
    m_searchMenu->setObjectName(QStringLiteral("searchMenu"));
    connect(m_searchMenu, &QMenu::aboutToShow, this, &PreferencesViewController::searchMenu);
    // The theme's search icon is used, with a standard style icon as a fallback when the theme has
    // none.
    QAction* recents = m_contactsSelectionSearchField->addAction(
        QIcon::fromTheme(QStringLiteral("edit-find"), style()->standardIcon(QStyle::SP_FileDialogContentsView)),
        QLineEdit::LeadingPosition);
    recents->setObjectName(QStringLiteral("recentSearchesAction"));
    recents->setToolTip(qtTrId("PREFERENCES_RECENT_SEARCHES"));
    connect(recents, &QAction::triggered, this, [this] {
        // The menu opens just below the field's lower left corner, converted to screen
        // coordinates.
        m_searchMenu->popup(m_contactsSelectionSearchField->mapToGlobal(QPoint(0, m_contactsSelectionSearchField->height())));
    });
}

QMenu* PreferencesViewController::searchMenu()
{
    // clear deletes the menu's previous actions and their connections, so no old entry is left
    // behind.
    m_searchMenu->clear();
    QAction* header = m_searchMenu->addAction(qtTrId("PREFERENCES_RECENT_SEARCHES"));
    header->setEnabled(false);
    const QStringList& recents = m_logic.recentSearches();
    if (recents.isEmpty()) {
        m_searchMenu->addAction(qtTrId("PREFERENCES_NO_RECENT_SEARCHES"))->setEnabled(false);
    } else {
        for (const QString& text : recents) {
            // Shown as it was typed: "&" would otherwise mark a shortcut.
            QAction* recent = m_searchMenu->addAction(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
            // The search text is captured by value. Choosing an entry sets the field with setText,
            // which starts no completion.
            connect(recent, &QAction::triggered, this, [this, text] { m_contactsSelectionSearchField->setText(text); });
        }
    }
    m_searchMenu->addSeparator();
    QAction* clear = m_searchMenu->addAction(qtTrId("PREFERENCES_CLEAR_RECENT_SEARCHES"));
    // Clearing is offered only when at least one recent search exists.
    clear->setEnabled(!recents.isEmpty());
    connect(clear, &QAction::triggered, this, [this] { m_logic.clearRecentSearches(); });
    return m_searchMenu;
}

void PreferencesViewController::observeNotifications()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The guarded pointer lets queued work notice that the window was destroyed before the work
    // ran.
    QPointer<PreferencesViewController> self(this);
    // Posts work to the main queue and runs it only if the window still exists at that moment.
    const auto onMain = [self](std::function<void(PreferencesViewController&)> work) {
        MainQueue::post([self, work] {
            if (self)
                work(*self);
        });
    };
    center.addObserver(this, QString::fromLatin1(TASynchronizationManager::kAPINotSupportedNotification),
                       [onMain](const Notification&) { onMain([](PreferencesViewController& window) { window.checkAutoLogin(); }); });
    center.addObserver(this, QString::fromLatin1(TASynchronizationManager::kCopyAppointmentsCompletedNotification),
                       [onMain](const Notification& note) {
                           // The notification's userInfo is copied into the queued work, because
                           // the notification itself is not kept.
                           onMain([info = note.userInfo](PreferencesViewController& window) { window.copyAppointmentsEnded(info); });
                       });
    center.addObserver(this, QString::fromLatin1(TASynchronizationManager::kCopyContactsCompletedNotification),
                       [onMain](const Notification& note) {
                           onMain([info = note.userInfo](PreferencesViewController& window) { window.copyContactsEnded(info); });
                       });
    // The starts are posted on the main thread and handled at once; any other thread hands them over.
    const auto atOnceOnMain = [self, onMain](std::function<void(PreferencesViewController&)> work) {
        // Work that arrives from another thread goes through the guarded main-queue path. On the
        // main thread the indicator spins and the button is disabled at once, before the notifying
        // code continues.
        if (!MainQueue::isCurrent())
            onMain(std::move(work));
        else if (self)
            work(*self);
    };
    center.addObserver(this, QString::fromLatin1(TASynchronizationManager::kCopyAppointmentsStartedNotification),
                       [atOnceOnMain](const Notification&) {
                           atOnceOnMain([](PreferencesViewController& window) { window.copyAppointmentsStarted(); });
                       });
    center.addObserver(this, QString::fromLatin1(TASynchronizationManager::kCopyContactsStartedNotification),
                       [atOnceOnMain](const Notification&) {
                           atOnceOnMain([](PreferencesViewController& window) { window.copyContactsStarted(); });
                       });
}

// ---- Showing ----

void PreferencesViewController::showCentred()
{
    // The window is laid out and centred before it is shown.
    centre(this);
    // Only now does the table know its height: the selected site is scrolled into sight again.
    scrollToSelectedSite();
    WindowFront::showInFront(this);
}

void PreferencesViewController::showAgain()
{
    // The controls are reloaded from the logic every time the window is shown again, so values
    // last shown but never saved are replaced.
    populatePreferencesPanel();
    WindowFront::showInFront(this);
}

void PreferencesViewController::populatePreferencesPanel()
{
    showSiteList(m_logic.populatePreferencesPanel());
    m_didSelectRowInStartup = false;
}

void PreferencesViewController::showSiteList(const SiteSettingsView& view)
{
    // The site's controls and pop-up are applied first. Then the table reloads and its selection
    // follows the logic's selected site.
    applySite(view);
    m_siteTableModel->reload();
    selectTableRow();
}

void PreferencesViewController::selectTableRow()
{
    const int row = m_logic.indexOfSelectedSite();
    // While the flag is set, tableSelectionChanged ignores the change this code makes. The
    // programmatic selection then neither saves nor re-applies the site.
    m_selectingRow = true;
    // A row outside the model, such as -1 when no site is selected, clears the table selection
    // instead.
    if (row >= 0 && row < m_siteTableModel->rowCount())
        m_sitesTableView->selectionModel()->select(m_siteTableModel->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        m_sitesTableView->clearSelection();
    m_selectingRow = false;
    scrollToSelectedSite();
}

void PreferencesViewController::scrollToSelectedSite()
{
    // With nothing selected there is nothing to scroll to.
    const QModelIndexList selected = m_sitesTableView->selectionModel()->selectedRows();
    if (!selected.isEmpty())
        m_sitesTableView->scrollTo(selected.first());
}

void PreferencesViewController::updateSitePopup()
{
    const SiteSwitcher switcher = m_logic.updateSitePopup();
    // The blocker keeps clear, addItems and setCurrentIndex from emitting index-change signals
    // while the pop-up is rebuilt.
    const QSignalBlocker blocker(m_sitesPopupButton);
    m_sitesPopupButton->clear();
    m_sitesPopupButton->addItems(switcher.popupTitles);
    m_sitesPopupButton->setCurrentIndex(switcher.currentIndex);
    // Exactly one of the pop-up and the organization label is visible, as the logic's switcher
    // decides.
    m_sitesPopupButton->setVisible(switcher.showPopup);
    m_organizationField->setVisible(!switcher.showPopup);
    m_organizationField->setText(switcher.organizationText);
    m_siteDeleteButton->setEnabled(switcher.deleteEnabled);
    m_defaultSiteCheckbox->setVisible(switcher.defaultCheckboxVisible);
}

void PreferencesViewController::applySite(const SiteSettingsView& view)
{
    updateSitePopup();
    // Without a selected site, both the settings column and the copies column are disabled.
    const bool hasSite = m_logic.selectedSite().has_value();
    m_settings->setEnabled(hasSite);
    m_copies->setEnabled(hasSite);
    // Without a site (the last one was deleted) the controls are emptied: nothing of a deleted site,
    // least of all its user name and password, stays on screen.
    {
        const SiteSettingsForm& values = view.form;
        setChecked(m_rememberPasswordCheckbox, values.rememberPassword);
        // Whether the logic allows editing the credentials enables or disables the user name and
        // password fields together with their labels and the remember box.
        m_usernameField->setEnabled(view.credentialsEditable);
        m_passwordField->setEnabled(view.credentialsEditable);
        m_rememberPasswordCheckbox->setEnabled(view.credentialsEditable);
        // Labels are greyed through their palette rather than setEnabled, using the window's
        // active or disabled text colour.
        setLabelEnabled(m_usernameLabel, view.credentialsEditable);
        setLabelEnabled(m_passwordLabel, view.credentialsEditable);
        setChecked(m_defaultSiteCheckbox, values.isDefault);
        setChecked(m_askForCheckinCheckbox, values.askForCheckin);
        setChecked(m_showAlarmsBeforeAppointmentsCheckbox, values.showAlarmsBefore);
        setChecked(m_onlyUploadOnSaveCheckbox, values.uploadOnlyOnClose);
        setChecked(m_syncParticipantsCheckbox, values.syncParticipants);
        m_usernameField->setText(values.username);
        // When the view asks to keep the password field, whatever is already typed there stays.
        if (!view.keepPasswordField)
            m_passwordField->setText(values.password);
        m_minutesBeforeField->setText(values.minutesBefore);
        setChecked(m_syncAddressbookCheckbox, values.syncAddressbook);
        selectRate(m_addressbookSyncRatePopupButton, view.addressbookRate);
        setChecked(m_syncCalendarCheckbox, values.syncCalendar);
        selectRate(m_calendarSyncRatePopupButton, view.calendarRate);
        // Signals are blocked while the stored selection name is loaded, so loading it is not
        // reported as an edit.
        const QSignalBlocker blocker(m_contactsSelectionSearchField);
        m_contactsSelectionSearchField->setText(values.selectionName);
    }
    // With a site selected, the copy controls are re-enabled or disabled first. Then the shown
    // form is recorded, after every control holds the site's values.
    if (hasSite) {
        checkAutoLogin();
        m_logic.setShownForm(form());
    }
    // Whether the two diagnostic buttons are shown is decided by the logic on every apply.
    m_zeroErrorContersButton->setVisible(m_logic.showsZeroErrorCountersButton());
    m_resetLoginDelayButton->setVisible(m_logic.showsResetLoginDelayButton());
}

SiteSettingsForm PreferencesViewController::form() const
{
    SiteSettingsForm values;
    values.username = m_usernameField->text();
    values.password = m_passwordField->text();
    values.rememberPassword = m_rememberPasswordCheckbox->isChecked();
    values.showAlarmsBefore = m_showAlarmsBeforeAppointmentsCheckbox->isChecked();
    values.minutesBefore = m_minutesBeforeField->text();
    values.uploadOnlyOnClose = m_onlyUploadOnSaveCheckbox->isChecked();
    values.askForCheckin = m_askForCheckinCheckbox->isChecked();
    values.isDefault = m_defaultSiteCheckbox->isChecked();
    values.syncParticipants = m_syncParticipantsCheckbox->isChecked();
    values.syncAddressbook = m_syncAddressbookCheckbox->isChecked();
    // An empty pop-up reports -1, which is stored as rate 0.
    values.addressbookRate = std::max(0, m_addressbookSyncRatePopupButton->currentIndex());
    values.syncCalendar = m_syncCalendarCheckbox->isChecked();
    values.calendarRate = std::max(0, m_calendarSyncRatePopupButton->currentIndex());
    values.selectionName = m_contactsSelectionSearchField->text();
    return values;
}

void PreferencesViewController::setLabelEnabled(QLabel* label, bool enabled)
{
    QPalette colours = label->palette();
    // Only the label's text colour changes. It takes the window's own colour from the active or
    // the disabled group.
    colours.setColor(QPalette::WindowText, palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    label->setPalette(colours);
}

void PreferencesViewController::checkAutoLogin()
{
    // For example, if the site can synchronize and only the contacts box is checked, the contacts
    // rate pop-up and its label are enabled while the calendar rate is disabled. If the site
    // cannot synchronize, all of these are disabled.
    const bool can = m_logic.canSynchronizeSelectedSite();
    for (QWidget* control : std::initializer_list<QWidget*>{m_syncAddressbookCheckbox, m_syncCalendarCheckbox,
                                                            m_contactsSelectionSearchField, m_syncAddressbookNowButton,
                                                            m_clearSyncedAppointmentsButton, m_syncAppointmentsNowButton,
                                                            m_previewSelectionButton, m_syncParticipantsCheckbox})
        control->setEnabled(can);
    setLabelEnabled(m_selectionLabel, can);
    // A rate pop-up is usable only while its copy is both allowed and switched on.
    const bool calendarRate = can && m_syncCalendarCheckbox->isChecked();
    m_calendarSyncRatePopupButton->setEnabled(calendarRate);
    setLabelEnabled(m_calendarSyncRateLabel, calendarRate);
    const bool addressbookRate = can && m_syncAddressbookCheckbox->isChecked();
    m_addressbookSyncRatePopupButton->setEnabled(addressbookRate);
    setLabelEnabled(m_addressbookSyncRateLabel, addressbookRate);
}

void PreferencesViewController::save()
{
    // The controls are saved through the logic. Then the copy controls are re-evaluated against
    // the logic's state after the save.
    m_logic.save(form());
    checkAutoLogin();
}

// ---- Site selection ----

void PreferencesViewController::selectSiteAction()
{
    // The shown site's edits are saved before switching. The pop-up index is also the index into
    // the logic's site list, and the table then selects the matching row.
    save();
    applySite(m_logic.setSelectedSite(siteAt(m_logic.siteList(), m_sitesPopupButton->currentIndex())));
    selectTableRow();
}

int PreferencesViewController::selectedTableRow() const
{
    const QModelIndexList rows = m_sitesTableView->selectionModel()->selectedRows();
    // Gives the first selected row, or -1 when nothing is selected.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void PreferencesViewController::tableSelectionChanged()
{
    // Selection changes made by selectTableRow are ignored here.
    if (m_selectingRow)
        return;
    // The user chose another site: what was typed for the previous one is kept.
    save();
    m_didSelectRowInStartup = true;
    // When the selection was cleared there is no site at the row, and only the save above takes
    // effect.
    if (const std::optional<QVariantMap> site = siteAt(m_logic.siteList(), selectedTableRow()))
        applySite(m_logic.setSelectedSite(site));
}

bool PreferencesViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_sitesTableView && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Delete and Backspace on the table delete the selected site. Returning true keeps the
        // table from handling the key as well.
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            deleteSiteAction();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Buttons ----

void PreferencesViewController::saveAction()
{
    // OK saves before closing. Cancel skips the save, and showAgain later reloads the stored
    // values.
    save();
    m_didSelectRowInStartup = false;
    closeChildWindows();
    close();
}

void PreferencesViewController::cancelAction()
{
    closeChildWindows();
    close();
}

void PreferencesViewController::closeChildWindows()
{
    // Child windows are closed only if they exist and are visible. Their controllers are kept for
    // reuse.
    if (m_addressesPreviewWindowController && m_addressesPreviewWindowController->isVisible())
        m_addressesPreviewWindowController->close();
    if (m_openDocumentsWindowController && m_openDocumentsWindowController->window()
        && m_openDocumentsWindowController->window()->isVisible())
        m_openDocumentsWindowController->window()->close();
}

void PreferencesViewController::deleteSiteAction()
{
    // An empty question means nothing stands in the way, and the site is deleted at once.
    const QString question = m_logic.deleteSiteQuestion(selectedTableRow());
    if (question.isEmpty()) {
        deleteSelectedSite();
        return;
    }
    // Documents of the site are open: the user decides first. The answer deletes the site it was
    // asked about, and only while that site is still the selected one.
    const QString sitename = m_logic.selectedSite()->value(QStringLiteral("Sitename")).toString();
    const QPointer<PreferencesViewController> self(this);
    // The question is asked without blocking. Answer 0 is the Delete button, 1 is Cancel, and -1
    // means the box closed without a click. Only 0, with the window still alive, deletes the site.
    AlertPresenter::instance().ask(question, { qtTrId("PREFERENCES_DELETE_SITE"), QStringLiteral("Cancel") },
                                   [self, sitename](int answer) {
                                       if (answer != 0 || !self)
                                           return;
                                       const std::optional<QVariantMap> selected = self->m_logic.selectedSite();
                                       if (selected && selected->value(QStringLiteral("Sitename")).toString() == sitename)
                                           self->deleteSelectedSite();
                                   });
}

void PreferencesViewController::deleteSelectedSite()
{
    // The logic deletes the site at the table row, given the user name now typed. An empty result
    // leaves the window as it is.
    const std::optional<SiteSettingsView> view = m_logic.deleteSite(selectedTableRow(), m_usernameField->text());
    if (view)
        showSiteList(*view);
}

void PreferencesViewController::settingChangedAction(QCheckBox* sender)
{
    // Only the two copy boxes call this. The calendar box is the calendar copy and the other one
    // is the contacts copy.
    m_logic.settingChanged(sender == m_syncCalendarCheckbox ? PreferencesLogic::SyncKind::Calendar
                                                            : PreferencesLogic::SyncKind::Addressbook,
                           form());
    checkAutoLogin();
}

void PreferencesViewController::zeroErrorCountersAction()
{
    m_logic.zeroErrorCounters();
}

void PreferencesViewController::resetLoginDelay()
{
    m_logic.resetLoginDelay();
    // The button is hidden at once, and the next apply asks the logic again whether to show it.
    m_resetLoginDelayButton->hide();
}

void PreferencesViewController::clearSyncedAppointmentsAction()
{
    m_logic.clearSyncedAppointments();
}

void PreferencesViewController::previewDocumentsAction()
{
    // An existing documents window is reused and brought forward. Otherwise a new controller is
    // made and shown.
    if (m_openDocumentsWindowController && m_openDocumentsWindowController->window()) {
        WindowFront::showInFront(m_openDocumentsWindowController->window());
    } else {
        m_openDocumentsWindowController = std::make_unique<OpenDocumentsWindowController>();
        m_openDocumentsWindowController->showWindow();
    }
    // The task list is set again each time, whether the window was reused or new.
    m_openDocumentsWindowController->setTaskList(TATaskManager::sharedTaskManager().tasks());
}

// ---- Copy now ----

void PreferencesViewController::syncAppointmentsNowAction()
{
    m_logic.syncAppointmentsNow();
}

void PreferencesViewController::syncAddressbookNowAction()
{
    // The text in the selection field is passed to the contacts copy.
    m_logic.syncAddressbookNow(m_contactsSelectionSearchField->text());
}

void PreferencesViewController::previewAddressesAction()
{
    const std::optional<AddressPreviewRequest> request
        = m_logic.previewAddresses(m_contactsSelectionSearchField->text(), m_syncAddressbookCheckbox->isChecked());
    // When the logic returns no request, no preview window opens.
    if (!request)
        return;
    // The preview window is centred only when it is created. Later previews keep wherever the user
    // moved it.
    if (m_addressesPreviewWindowController) {
        WindowFront::showInFront(m_addressesPreviewWindowController.get());
    } else {
        m_addressesPreviewWindowController = std::make_unique<AddressesPreviewWindowController>();
        centre(m_addressesPreviewWindowController.get());
        WindowFront::showInFront(m_addressesPreviewWindowController.get());
    }
    // The reset flag is only ever set here, never cleared.
    if (request->resetAddressbook)
        m_addressesPreviewWindowController->setResetAddressbook(true);
    m_addressesPreviewWindowController->setSiteDict(request->site);
    m_addressesPreviewWindowController->setCurrentSelectionDict(request->selection);
}

void PreferencesViewController::spin(QProgressBar* indicator, bool on)
{
    // A range of 0..0 makes the bar a moving busy indicator. A range of 0..1 with value 0 shows it
    // still and empty.
    indicator->setRange(0, on ? 0 : 1);
    indicator->setValue(0);
    indicator->setVisible(on);
}

void PreferencesViewController::copyContactsStarted()
{
    spin(m_importContactsProgressIndicator, true);
    // The Copy Now button stays disabled while the copy runs. When the copy ends, the button is
    // re-enabled only if the site can still synchronize.
    m_syncAddressbookNowButton->setEnabled(false);
}

void PreferencesViewController::copyAppointmentsStarted()
{
    spin(m_importAppointmentsProgressIndicator, true);
    m_syncAppointmentsNowButton->setEnabled(false);
}

void PreferencesViewController::copyContactsEnded(const QVariantMap& userInfo)
{
    spin(m_importContactsProgressIndicator, false);
    m_syncAddressbookNowButton->setEnabled(m_logic.canSynchronizeSelectedSite());
    // The indicator and button are restored before the logic handles how the copy ended.
    m_logic.copyEnded(PreferencesLogic::SyncKind::Addressbook, userInfo);
}

void PreferencesViewController::copyAppointmentsEnded(const QVariantMap& userInfo)
{
    spin(m_importAppointmentsProgressIndicator, false);
    m_syncAppointmentsNowButton->setEnabled(m_logic.canSynchronizeSelectedSite());
    m_logic.copyEnded(PreferencesLogic::SyncKind::Calendar, userInfo);
}

// ---- The selection search ----

void PreferencesViewController::searchTextEdited()
{
    // Every edit restarts the delay. Edits made while completions are being set, or while Return
    // is being handled, start no timer.
    m_autoCompleteTimer->stop();
    if (m_completePosting || m_commandHandling)
        return;
    m_autoCompleteTimer->start();
}

void PreferencesViewController::updateAutoComplete()
{
    // The flag covers the whole update, so text changes the completer causes do not schedule
    // another lookup.
    m_completePosting = true;
    const QString word = m_contactsSelectionSearchField->text();
    // An empty field gives no completions. Otherwise the logic supplies completions for the whole
    // text, for example for "sm".
    m_completions->setStringList(word.isEmpty() ? QStringList() : m_logic.completionsForWord(word));
    m_completer->setCompletionPrefix(word);
    // The pop-up opens only when at least one completion exists.
    if (m_completions->rowCount() > 0)
        m_completer->complete();
    m_completePosting = false;
}
