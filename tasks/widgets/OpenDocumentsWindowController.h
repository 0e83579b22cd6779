#pragma once

#include "TATask.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QTableWidget;

// The open-documents window ("OpenDocumentsWindow") of the preferences: the documents being edited or
// resumed when it was opened, with their file and site names; a double click brings a document
// whose copy is open to the front. A snapshot: later changes of the tasks do not show.
//
// Main thread only.
class OpenDocumentsWindowController : public QObject {
    Q_OBJECT
public:
    // Whether a document task's local copy is open in an application.
    using OpenCheck = std::function<bool(const TATaskPtr&)>;

    explicit OpenDocumentsWindowController(QObject* parent = nullptr);
    ~OpenDocumentsWindowController() override;

    QWidget* window() const { return m_window; }
    QTableWidget* documentsTableView() const { return m_table; }
    QPushButton* closeButton() const { return m_closeButton; }

    // Keeps the document tasks that are editing or resumed, in order; nothing keeps the previous list.
    // The table is reloaded either way.
    void setTaskList(const std::optional<QList<TATaskPtr>>& tasks);
    const QList<TATaskPtr>& taskList() const { return m_taskList; }

    // Centres the window, shows it and brings it to the front.
    void showWindow();
    void doubleClickAction();
    void closeWindowAction();

    // Replaces the open check (tests); an empty function restores the document task's own.
    static void setOpenCheck(OpenCheck check);

private:
    void reload();

    QPointer<QWidget> m_window;
    QTableWidget* m_table = nullptr;
    QPushButton* m_closeButton = nullptr;
    QList<TATaskPtr> m_taskList;
};
