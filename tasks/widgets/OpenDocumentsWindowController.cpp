/*
 * Shows a window listing the document tasks being edited, by file name and site name.
 * setTaskList() keeps the document-type tasks in the editing or resumed state, and reload()
 * redraws one row per kept task. A double click reopens a row's local copy only when the copy was
 * last seen open and the file exists. It goes through the task when the task is a TADocumentTask.
 * The open test is one process-wide function that setOpenCheck() can replace. Escape and Close
 * hide the window without deleting it.
 */
#include "OpenDocumentsWindowController.h"

#include "FileUtility.h"
#include "TADocumentTask.h"
#include "TasksUIViewModel.h"
#include "WindowFront.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The task type setTaskList() keeps; tasks of any other type are left out of the list.
constexpr qint32 kDocumentTaskType = 1;

// Shared by every window: setOpenCheck() replaces it for all of them, and while it is empty
// copyIsOpen() uses the task's own last look.
OpenDocumentsWindowController::OpenCheck& openCheck()
{
    static OpenDocumentsWindowController::OpenCheck check;
    return check;
}

// The task path and file name joined by a slash, e.g. "/tmp/t" and "a.doc" give "/tmp/t/a.doc".
// The result is empty without a file name, which doubleClickAction() treats as nothing to open.
QString localCopy(const TATaskPtr& task)
{
    return task->filename().isEmpty() ? QString() : task->taskPath() + QLatin1Char('/') + task->filename();
}

bool copyIsOpen(const TATaskPtr& task)
{
    if (openCheck())
        return openCheck()(task);
    // What the last look at the editor saw: a look waits for lsof and the desktop, never on this
    // thread.
    const auto document = std::dynamic_pointer_cast<TADocumentTask>(task);
    // A task that is not a TADocumentTask counts as not open.
    return document && document->lastSeenOpen();
}

QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // Without ItemIsEditable, a double click reaches cellDoubleClicked instead of starting an
    // edit.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

QString decoded(const QString& text)
{
    // Falls back to the raw text when decoding fails, so a malformed escape is shown as it stands.
    return TasksUIViewModel::removingPercentEncoding(text).value_or(text);
}

} // namespace

OpenDocumentsWindowController::OpenDocumentsWindowController(QObject* parent)
    : QObject(parent)
{
    m_window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    m_window->setObjectName(QStringLiteral("OpenDocumentsWindow"));
    m_window->setWindowTitle(qtTrId("Open Documents"));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->resize(520, 300);
    auto* layout = new QVBoxLayout(m_window);
    m_table = new QTableWidget(0, 2);
    m_table->setObjectName(QStringLiteral("documentsTableView"));
    m_table->setHorizontalHeaderLabels({qtTrId("Filename"), qtTrId("Sitename")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 260);
    layout->addWidget(m_table, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_closeButton = new QPushButton(qtTrId("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setDefault(true);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_window);
    connect(escape, &QShortcut::activated, this, &OpenDocumentsWindowController::closeWindowAction);
    connect(m_closeButton, &QPushButton::clicked, this, &OpenDocumentsWindowController::closeWindowAction);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &OpenDocumentsWindowController::doubleClickAction);
}

OpenDocumentsWindowController::~OpenDocumentsWindowController()
{
    m_taskList.clear();
    delete m_window;
}

void OpenDocumentsWindowController::setOpenCheck(OpenCheck check)
{
    openCheck() = std::move(check);
}

void OpenDocumentsWindowController::setTaskList(const std::optional<QList<TATaskPtr>>& tasks)
{
    // An empty optional keeps the current list and only redraws it; a given list replaces it with
    // its document tasks.
    if (tasks) {
        QList<TATaskPtr> documents;
        for (const TATaskPtr& task : *tasks) {
            // A null task gets a placeholder state only so the line can run; the null check below
            // drops it.
            const TaTaskStatus state = task ? task->state() : TaTaskStatus::created;
            if (task && task->type() == kDocumentTaskType
                && (state == TaTaskStatus::editing || state == TaTaskStatus::resumed))
                documents.append(task);
        }
        m_taskList = documents;
    }
    reload();
}

void OpenDocumentsWindowController::reload()
{
    // Setting the row count first drops the rows of tasks no longer kept, and every remaining row
    // is then refilled.
    m_table->setRowCount(int(m_taskList.size()));
    for (int row = 0; row < m_taskList.size(); ++row) {
        const TATaskPtr& task = m_taskList.at(row);
        m_table->setItem(row, 0, cell(decoded(task->filename())));
        m_table->setItem(row, 1, cell(decoded(task->sitename())));
    }
}

void OpenDocumentsWindowController::showWindow()
{
    // Centred on the primary screen's available area each time it is shown; without a primary
    // screen it stays where it was.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    WindowFront::showInFront(m_window);
}

void OpenDocumentsWindowController::doubleClickAction()
{
    // The current row must lie within the list and be selected; with the selection cleared, a
    // double click opens nothing.
    const int row = m_table->currentRow();
    if (row < 0 || row >= m_taskList.size() || m_table->selectionModel()->selectedRows().isEmpty())
        return;
    const TATaskPtr task = m_taskList.at(row);
    // Only a copy seen open is opened again; a closed copy opens nothing here.
    if (!copyIsOpen(task))
        return;
    // A missing file name, or a file gone from disk, opens nothing.
    const QString path = localCopy(task);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // Through the task, so that the process started for the copy counts as its editor and a question
    // up goes.
    if (const auto document = std::dynamic_pointer_cast<TADocumentTask>(task))
        document->userAct(TADocumentTask::UserAct::OpenAgain);
    else
        FileUtility::shared().openFile(path);
}

void OpenDocumentsWindowController::closeWindowAction()
{
    // This only hides the window: WA_DeleteOnClose is off, so showWindow() can bring it back with
    // its rows.
    m_window->close();
}
