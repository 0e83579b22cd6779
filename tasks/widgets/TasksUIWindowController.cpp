/*
 * Builds the tasks window and keeps its table in step with a TasksUIViewModel: the model's
 * tasksChanged rebuilds every row, and the buttons, the Delete and Escape keys and double clicks
 * call into the model with the chosen rows. The selection is kept as task identifiers in
 * m_selection rather than row numbers, so it survives a rebuild; m_reloading stops the table's own
 * selection signals from overwriting it while rows are refilled. Column widths follow the
 * viewport's size through the event filter.
 */
#include "TasksUIWindowController.h"

#include "TADocumentTask.h"
#include "TasksUIItem.h"
#include "TasksUIViewModel.h"
#include "WindowFront.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Makes a read-only cell: selectable and enabled but not editable, left-aligned and vertically
// centred; the table owns it once set.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // A text cut off at the column's edge (a long site address) can still be read whole.
    item->setToolTip(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    return item;
}

} // namespace

TasksUIWindowController::TasksUIWindowController(QObject* parent)
    : QObject(parent)
    , m_viewModel(new TasksUIViewModel(this))
{
    // A parentless top-level window, so the destructor deletes it itself.
    m_window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setObjectName(QStringLiteral("TasksUIWindow"));
    m_window->setWindowTitle(QStringLiteral("Tasks"));
    // Closing only hides the window; showWindow shows the same widget again.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->resize(500, 400);
    // The content needs 700 x 400: the window grows to it.
    m_window->setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto* layout = new QVBoxLayout(m_window);
    m_table = new QTableWidget(0, 3);
    m_table->setObjectName(QStringLiteral("tasksTable"));
    m_table->setHorizontalHeaderLabels({qtTrId("Description"), qtTrId("Company"), qtTrId("Site")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Extended selection lets Delete act on several rows at once; Open and Done act only on the
    // first selected row in model order.
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // The last column is not stretched because applyColumnWidths already sizes all three to fill
    // the viewport.
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->setWordWrap(false);
    // The table is watched for a bare Delete key press, handled in eventFilter.
    m_table->installEventFilter(this);
    // The viewport's size changes with the table's and when a scroll bar comes or goes.
    m_table->viewport()->installEventFilter(this);
    layout->addWidget(m_table, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    m_openButton = new QPushButton(qtTrId("Open"));
    m_openButton->setObjectName(QStringLiteral("openButton"));
    m_doneButton = new QPushButton(qtTrId("DOCUMENT_EDITING_DONE"));
    m_doneButton->setObjectName(QStringLiteral("doneButton"));
    m_deleteButton = new QPushButton(qtTrId("Delete"));
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_closeButton = new QPushButton(qtTrId("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(m_openButton);
    buttons->addWidget(m_doneButton);
    buttons->addWidget(m_deleteButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);

    // The shortcut covers the whole window; the event filter handles the key when the table itself
    // gets it.
    auto* deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), m_window);
    connect(deleteKey, &QShortcut::activated, this, &TasksUIWindowController::deleteSelected);
    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), m_window);
    connect(closeKey, &QShortcut::activated, m_window, &QWidget::close);

    connect(m_openButton, &QPushButton::clicked, this, &TasksUIWindowController::openSelected);
    connect(m_deleteButton, &QPushButton::clicked, this, &TasksUIWindowController::deleteSelected);
    connect(m_doneButton, &QPushButton::clicked, this, &TasksUIWindowController::finishSelected);
    connect(m_closeButton, &QPushButton::clicked, m_window, &QWidget::close);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &TasksUIWindowController::selectionChanged);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // The bounds check ignores a double click on a row index the model's list no longer has.
        if (row >= 0 && row < m_viewModel->tasks().size())
            m_viewModel->activateTask(m_viewModel->tasks().at(row));
    });
    connect(m_viewModel, &TasksUIViewModel::tasksChanged, this, &TasksUIWindowController::reloadRows);

    updateButtons();
    // Buttons start disabled with no selection; rows are filled by reloadRows whenever the model
    // signals tasksChanged.
    updateTasks();
}

TasksUIWindowController::~TasksUIWindowController()
{
    // Through the QPointer this does nothing if the window is already gone; deleting it deletes
    // the table and buttons too.
    delete m_window;
}

std::array<int, 3> TasksUIWindowController::columnWidths(int width)
{
    // Example: a 700-pixel viewport gives 350, 140 and 210; 601 gives 300, 120 and 181, the last
    // column taking the rounding so the three always add up to the width. A negative width counts
    // as 0 and gives three zeros.
    const int available = std::max(0, width);
    const int description = int(0.5 * available);
    const int company = int(0.2 * available);
    return {description, company, available - description - company};
}

void TasksUIWindowController::updateTasks()
{
    m_viewModel->updateTaskList();
}

void TasksUIWindowController::showWindow()
{
    updateTasks();
    // Centring only a hidden window leaves a visible one where the user put it.
    const bool wasVisible = m_window->isVisible();
    m_window->show();
    if (!wasVisible) {
        // Centres the frame on the primary screen's available area, which leaves out panels and
        // docks; without a screen the window stays where it is.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    WindowFront::showInFront(m_window);
}

void TasksUIWindowController::reloadRows()
{
    const QList<TasksUIItem>& rows = m_viewModel->tasks();
    // m_reloading makes selectionChanged ignore the signals that clearSelection and the select
    // calls below emit; without it m_selection would shrink to the rows re-selected so far.
    m_reloading = true;
    m_table->clearSelection();
    // setItem replaces any cell already at that place, and the table deletes the old one.
    m_table->setRowCount(int(rows.size()));
    QSet<QString> kept;
    for (int row = 0; row < rows.size(); ++row) {
        const TasksUIItem& item = rows.at(row);
        m_table->setItem(row, 0, cell(item.description));
        m_table->setItem(row, 1, cell(item.companyName.value_or(QString())));
        m_table->setItem(row, 2, cell(item.siteName.value_or(QString())));
        // Rows whose identifier was selected before are selected again, even when they moved.
        // Example: ids b and d selected, new list a, d, e: only row 1 (d) is reselected.
        if (m_selection.contains(item.id)) {
            kept.insert(item.id);
            m_table->selectionModel()->select(m_table->model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Identifiers whose rows are gone leave the selection.
    m_selection = kept;
    m_reloading = false;
    // Widths are set again after a rebuild, besides the viewport resizes the filter handles.
    applyColumnWidths();
    updateButtons();
}

void TasksUIWindowController::selectionChanged()
{
    if (m_reloading)
        return;
    QSet<QString> selected;
    const QList<TasksUIItem>& rows = m_viewModel->tasks();
    // selectedRows gives one column-0 index per fully selected row; any row past the model's list
    // is skipped.
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
        if (index.row() < rows.size())
            selected.insert(rows.at(index.row()).id);
    }
    m_selection = selected;
    updateButtons();
}

const TasksUIItem* TasksUIWindowController::rowWithId(const QString& id) const
{
    for (const TasksUIItem& item : m_viewModel->tasks()) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

QString TasksUIWindowController::firstSelectedId() const
{
    for (const TasksUIItem& item : m_viewModel->tasks()) {
        if (m_selection.contains(item.id))
            return item.id;
    }
    return {};
}

void TasksUIWindowController::updateButtons()
{
    // Open and Done judge only the first selected row in model order; Delete needs just some
    // selection. Example: an alarm selected above a document disables Open, and Done also needs
    // the row's raw task to be a document.
    const TasksUIItem* chosen = m_selection.isEmpty() ? nullptr : rowWithId(firstSelectedId());
    m_openButton->setEnabled(chosen && !chosen->isAlarm);
    m_doneButton->setEnabled(chosen && chosen->rawTask && chosen->rawTask->type() == TADocumentTask::kType);
    m_deleteButton->setEnabled(!m_selection.isEmpty());
    m_closeButton->setEnabled(true);
}

std::optional<TasksUIItem> TasksUIWindowController::firstSelectedRow() const
{
    if (m_selection.isEmpty())
        return std::nullopt;
    // A copy: the action may rebuild the rows.
    if (const TasksUIItem* item = rowWithId(firstSelectedId()))
        return *item;
    return std::nullopt;
}

void TasksUIWindowController::openSelected()
{
    if (const std::optional<TasksUIItem> chosen = firstSelectedRow())
        m_viewModel->openTask(*chosen);
}

void TasksUIWindowController::deleteSelected()
{
    // Every selected identifier goes to the model, not only the first; when the model then signals
    // tasksChanged, reloadRows trims m_selection.
    if (m_selection.isEmpty())
        return;
    m_viewModel->remove(m_selection);
}

void TasksUIWindowController::applyColumnWidths()
{
    // The viewport: the table less its frame and a vertical scroll bar when one shows.
    const std::array<int, 3> widths = columnWidths(m_table->viewport()->width());
    for (int column = 0; column < 3; ++column)
        m_table->setColumnWidth(column, widths.at(column));
}

bool TasksUIWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // A viewport resize resets the widths; the event still passes on to the viewport.
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        applyColumnWidths();
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only a bare Delete is consumed, returning true so the table never sees it; Delete with a
        // modifier goes on to the table.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            deleteSelected();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TasksUIWindowController::finishSelected()
{
    // Done acts on the first selected row, copied as for Open.
    if (const std::optional<TasksUIItem> chosen = firstSelectedRow())
        m_viewModel->finishDocument(*chosen);
}
