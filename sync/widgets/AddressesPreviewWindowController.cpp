/*
 * A tool window that previews the members of one selection of one site and can copy them at once.
 * The constructor builds two header labels, two spinners, a read-only table that selects whole
 * rows, and two buttons. It also subscribes to four sync notifications, whose handlers only move
 * the import spinner and the Import Now button. setSiteDict must come before
 * setCurrentSelectionDict, which fetches members on a private serial queue and keeps only the
 * newest answer, on the main queue, before refilling the table. syncNowAction hands the fetched
 * persons to the synchronization manager, and its completion ends the spinner and shows a count
 * alert.
 */
#include "AddressesPreviewWindowController.h"

#include "AddressPreviewModel.h"
#include "AlertPresenter.h"
#include "Error.h"
#include "MainQueue.h"
#include "NotificationCenter.h"
#include "RuzeDerCommunicationCenter.h"
#include "SerialQueue.h"
#include "TASynchronizationManager.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// A spinner: a progress bar without range, shown while it runs.
QProgressBar* makeSpinner(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    // A range of 0 to 1 keeps the bar still; spin() switches to 0 to 0, the equal minimum and
    // maximum that Qt draws as a busy bar.
    bar->setRange(0, 1);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    return bar;
}

void spin(QProgressBar* bar, bool on)
{
    // Resetting the value after each range change starts the bar from its beginning, whether it is
    // starting or stopping.
    bar->setRange(0, on ? 0 : 1);
    bar->setValue(0);
}

QString completionText(int count)
{
    const QString text = qtTrId("IMPORT_CONTACTS_COMPLETE_MSG");
    // If the translation holds a %1, the count fills it; otherwise the count is appended after a
    // space, so a text "Done" with 3 gives "Done 3".
    return text.contains(QLatin1String("%1")) ? text.arg(count) : QStringLiteral("%1 %2").arg(text).arg(count);
}

} // namespace

AddressesPreviewWindowController::AddressesPreviewWindowController(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_addressbookQueue(std::make_unique<SerialQueue>(QStringLiteral("com.velmora.preview_addr")))
{
    setObjectName(QStringLiteral("AddressesPreviewWindow"));
    setWindowTitle(qtTrId("PREVIEW_SELECTION_WINDOW"));

    m_importSelectionHeaderValue = new QLabel(qtTrId("PREVIEW_SELECTION_IMPORT_HEADER"), this);
    m_importSelectionHeaderValue->setObjectName(QStringLiteral("importSelectionHeaderValue"));
    m_updatingSelectionHeaderValue = new QLabel(qtTrId("PREVIEW_SELECTION_UPDATING_HEADER"), this);
    m_updatingSelectionHeaderValue->setObjectName(QStringLiteral("updatingSelectionHeaderValue"));
    m_updatingProgressIndicator = makeSpinner(this, "updatingProgressIndicator");
    m_importProgressIndicator = makeSpinner(this, "importProgressIndicator");

    const QStringList columns = AddressPreviewModel::columns();
    // The column count comes from AddressPreviewModel::columns(), but the five header labels below
    // are fixed, so columns() has to match them in count and order.
    m_addressSelectionTableView = new QTableWidget(0, int(columns.size()), this);
    m_addressSelectionTableView->setObjectName(QStringLiteral("addressSelectionTableView"));
    m_addressSelectionTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_addressSelectionTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_addressSelectionTableView->verticalHeader()->hide();
    m_addressSelectionTableView->horizontalHeader()->setStretchLastSection(true);
    const QStringList headers{qtTrId("PREVIEW_COLUMN_FIRST_NAME"), qtTrId("PREVIEW_COLUMN_LAST_NAME"),
                              qtTrId("PREVIEW_COLUMN_COMPANY"), qtTrId("PREVIEW_COLUMN_EMAIL"), qtTrId("PREVIEW_COLUMN_PHONE")};
    m_addressSelectionTableView->setHorizontalHeaderLabels(headers);

    m_importNowButton = new QPushButton(qtTrId("PREVIEW_IMPORT_NOW"), this);
    m_importNowButton->setObjectName(QStringLiteral("importNowButton"));
    auto* closeButton = new QPushButton(qtTrId("PREVIEW_CLOSE"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));

    auto* header = new QHBoxLayout;
    header->addWidget(m_importSelectionHeaderValue);
    header->addWidget(m_updatingSelectionHeaderValue);
    header->addStretch();
    header->addWidget(m_updatingProgressIndicator);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_importProgressIndicator);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    buttons->addWidget(m_importNowButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_addressSelectionTableView);
    layout->addLayout(buttons);
    resize(640, 420);

    connect(m_importNowButton, &QPushButton::clicked, this, [this] { syncNowAction(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closeWindowAction(); });

    // At first only the import header is visible; showLoading() swaps it with the updating header
    // and spinner while members load.
    m_updatingProgressIndicator->hide();
    m_updatingSelectionHeaderValue->hide();
    m_importProgressIndicator->hide();

    // Syncs started elsewhere move the import spinner and the button too.
    QPointer<AddressesPreviewWindowController> self(this);
    // Each observer id is kept so the destructor can remove it. The callback defers the handler to
    // the main queue, and the QPointer check there drops calls that were posted before the window
    // was destroyed.
    auto observe = [this, self](const char* name, void (AddressesPreviewWindowController::*handler)()) {
        m_observers.append(NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), [self, handler](const Notification&) {
            MainQueue::post([self, handler] {
                if (self)
                    (self.data()->*handler)();
            });
        }));
    };
    observe(TASynchronizationManager::kCopyAppointmentsCompletedNotification, &AddressesPreviewWindowController::copyAppointmentsEnded);
    observe(TASynchronizationManager::kCopyContactsCompletedNotification, &AddressesPreviewWindowController::copyContactsEnded);
    observe(TASynchronizationManager::kCopyAppointmentsStartedNotification, &AddressesPreviewWindowController::copyAppointmentsStarted);
    observe(TASynchronizationManager::kCopyContactsStartedNotification, &AddressesPreviewWindowController::copyContactsStarted);

    // This centres the window on the available area; for a 1920 x 1080 area at the origin and a
    // 640 x 420 window, (959, 539) minus (319, 209) moves it to (640, 330).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

AddressesPreviewWindowController::~AddressesPreviewWindowController()
{
    // Observers are removed first, so no new handler calls get posted; calls already posted find
    // the QPointer null.
    for (const quint64 id : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(id);
    // A fetch still running finishes; its answer finds no window.
    m_addressbookQueue.reset();
}

void AddressesPreviewWindowController::setCurrentSelectionDict(const std::optional<QVariantMap>& selection)
{
    // The selection is stored even when nothing is fetched. With no selection or no site, the
    // table and m_personsArray keep their previous contents.
    m_currentSelectionDict = selection;
    if (!selection || m_siteDict.isEmpty())
        return;
    const QString title = AddressPreviewModel::windowTitle(*selection);
    if (!title.isEmpty())
        setWindowTitle(title);
    // Loading disables Import Now, so the previous selection's persons cannot be copied while the
    // new ones arrive.
    showLoading(true);

    // Each request takes the next generation. If two quick selections get 1 and 2 and answer 1
    // arrives after request 2 was made, its 1 differs from m_fetchGeneration 2 and is dropped.
    const quint64 generation = ++m_fetchGeneration;
    // The id and site name are copied into the worker lambda, so the worker reads no member of the
    // window.
    const QVariant selectionId = selection->value(QStringLiteral("SelectionId"));
    const QString sitename = m_siteDict.value(QStringLiteral("Sitename")).toString();
    QPointer<AddressesPreviewWindowController> self(this);
    m_addressbookQueue->async([self, generation, selectionId, sitename] {
        Error error;
        std::optional<QList<QVariantMap>> persons;
        // Without a SelectionId nothing is fetched, and persons stays empty, which shows zero rows
        // and keeps Import Now from copying.
        if (selectionId.isValid())
            persons = RuzeDerCommunicationCenter::sharedCommunicationCenter().getSelectionPersonMembersForSelectionID(
                selectionId.toLongLong(), sitename, true, &error);
        // On any error, partial results are discarded, so personsArray() stays empty and
        // syncNowAction returns early.
        if (error)
            persons.reset();
        MainQueue::post([self, generation, persons] {
            // Only the answer to the latest request counts.
            if (!self || self->m_fetchGeneration != generation)
                return;
            self->m_personsArray = persons;
            self->showLoading(false);
            self->reloadTable();
        });
    });
}

void AddressesPreviewWindowController::showLoading(bool loading)
{
    m_updatingProgressIndicator->setVisible(loading);
    m_updatingSelectionHeaderValue->setVisible(loading);
    m_importSelectionHeaderValue->setVisible(!loading);
    spin(m_updatingProgressIndicator, loading);
    m_importNowButton->setEnabled(!loading);
}

void AddressesPreviewWindowController::reloadTable()
{
    const QStringList columns = AddressPreviewModel::columns();
    // An empty optional, from a failed fetch, shows as a table with zero rows.
    const QList<QVariantMap> persons = m_personsArray.value_or(QList<QVariantMap>());
    // Setting the row count and a new item in every cell replaces all of the previous rows'
    // contents.
    m_addressSelectionTableView->setRowCount(int(persons.size()));
    for (int row = 0; row < persons.size(); ++row)
        for (int column = 0; column < columns.size(); ++column)
            m_addressSelectionTableView->setItem(row, column,
                                                 new QTableWidgetItem(AddressPreviewModel::cellValue(persons.at(row), columns.at(column))));
    m_addressSelectionTableView->resizeColumnsToContents();
}

void AddressesPreviewWindowController::setImporting(bool importing)
{
    spin(m_importProgressIndicator, importing);
    m_importProgressIndicator->setVisible(importing);
    m_importNowButton->setEnabled(!importing);
}

void AddressesPreviewWindowController::syncNowAction()
{
    // Reachability is checked first, so the alert appears even when no site or persons are set.
    if (!RuzeDerCommunicationCenter::sharedCommunicationCenter().networkIsReachable()) {
        AlertPresenter::instance().showAlert(qtTrId("NO_INTERNET_ACCESS_ERROR"));
        return;
    }
    TASynchronizationManager* manager = TASynchronizationManager::synchronizationManager();
    // It returns silently when there is no site, no fetched persons or no manager.
    if (m_siteDict.isEmpty() || !m_personsArray || !manager)
        return;
    setImporting(true);
    QPointer<AddressesPreviewWindowController> self(this);
    // Only the spinner reset is guarded by the QPointer; the completion alert is shown even after
    // the window is destroyed.
    manager->copyPreviewedPersonsForSite(m_siteDict, *m_personsArray, [self](int count) {
        if (self)
            self->setImporting(false);
        AlertPresenter::instance().showAlert(completionText(count));
    });
}

void AddressesPreviewWindowController::closeWindowAction()
{
    // No delete-on-close attribute is set here, so close() only hides the window, and its state
    // stays for the next preview.
    close();
}

void AddressesPreviewWindowController::copyContactsStarted()
{
    // The started and ended handlers share setImporting with Import Now, so a copy started
    // elsewhere also disables the button.
    setImporting(true);
}

void AddressesPreviewWindowController::copyAppointmentsStarted()
{
    setImporting(true);
}

void AddressesPreviewWindowController::copyContactsEnded()
{
    setImporting(false);
}

void AddressesPreviewWindowController::copyAppointmentsEnded()
{
    setImporting(false);
}
