#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

class QPushButton;
class QTableWidget;
#include <QWidget>
class TasksUIViewModel;
#include "TasksUIItem.h"

// The tasks window ("Tasks"): a table of the current tasks (description, company, site) with Open,
// Done editing (a document: ends its editing and asks about the check-in), Delete and Close. Several rows may be selected; a double click activates a row (a document opens,
// an alarm shows its toaster again); the Delete key removes the selection like Delete does.
//
// Made once by the status-menu controller and kept; closing the window keeps the controller. Main
// thread only.
class TasksUIWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 700;
    static constexpr int kMinimumHeight = 400;

    explicit TasksUIWindowController(QObject* parent = nullptr);
    ~TasksUIWindowController() override;

    QWidget* window() const { return m_window; }
    QTableWidget* table() const { return m_table; }
    QPushButton* openButton() const { return m_openButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    // Ends the editing of the selected document (its check-in question follows).
    QPushButton* doneButton() const { return m_doneButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    TasksUIViewModel* viewModel() const { return m_viewModel; }

    // The identifiers of the selected rows.
    QSet<QString> selection() const { return m_selection; }

    // Rebuilds the rows.
    void updateTasks();
    // Rebuilds, centres the window when it was hidden, shows it and brings it to the front.
    void showWindow();

    // The three column widths for a table whose rows are `width` wide (its viewport): 0.5 and 0.2 of
    // the width, and the rest (about 0.3, room for a site address), so that the columns fill the rows
    // to their right edge.
    static std::array<int, 3> columnWidths(int width);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadRows();
    void selectionChanged();
    void updateButtons();
    void openSelected();
    void deleteSelected();
    void finishSelected();
    void applyColumnWidths();
    // The first row with `id`, or nullptr.
    const TasksUIItem* rowWithId(const QString& id) const;
    // The identifier the Open button acts on: the first selected one in row order.
    QString firstSelectedId() const;
    // The first selected row, if any.
    std::optional<TasksUIItem> firstSelectedRow() const;

    QPointer<QWidget> m_window;
    QTableWidget* m_table = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_doneButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    TasksUIViewModel* m_viewModel = nullptr;
    QSet<QString> m_selection;
    bool m_reloading = false;
};
