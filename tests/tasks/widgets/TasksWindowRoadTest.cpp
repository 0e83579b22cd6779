// The tasks window on a virtual X display, used with the mouse as the user does: real clicks on its
// rows and on an alert it owns (xdotool), on a desktop without a window manager and on one with a
// window manager (openbox). A click selects a row, and the buttons follow the selection: Done editing
// for a document, not for an alert. Skips, saying why, where a tool is missing.
//
// With VELMORA_SCREENSHOT_DIR set, the screen is saved there as the window shows on it.
#include "TaskTestSupport.h"

#include "AlertPresenter.h"
#include "DesktopTools.h"
#include "MessageBoxAlertPresenter.h"
#include "ScreenGrab.h"
#include "TasksUIViewModel.h"
#include "TasksUIWindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <ostream>

namespace {

struct DesktopCase {
    const char* name;
    bool windowManager;
};

void PrintTo(const DesktopCase& desktop, std::ostream* out)
{
    *out << desktop.name;
}

// Clicks with the mouse, as the user does, on `point` of `widget`: where the window system shows its
// window (the program's own idea of where a framed window is can lag behind).
bool clickOn(const QWidget* widget, QPoint point)
{
    const QPoint inWindow = widget->mapTo(widget->window(), point);
    return xdotool({ "mousemove", "--window", QString::number(quint64(widget->window()->winId())), "--sync",
                     QString::number(inWindow.x()), QString::number(inWindow.y()), "click", "1" });
}

// Whether a window manager has framed the X window of `window` (its parent is no longer the root).
bool framed(const QWidget* window)
{
    xcb_connection_t* display = xcb_connect(nullptr, nullptr);
    bool result = false;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(display, xcb_query_tree(display, xcb_window_t(window->winId())), nullptr)) {
        result = tree->parent != tree->root;
        std::free(tree);
    }
    xcb_disconnect(display);
    return result;
}

class TasksWindowClicked : public TaskEngineTest, public testing::WithParamInterface<DesktopCase> {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "not on an X display (run under tests/support/with-xvfb)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed: no real clicks here";
        if (GetParam().windowManager) {
            if (!WindowManager::installed())
                GTEST_SKIP() << "openbox is not installed: no window manager here";
            const std::optional<QString> failure = m_windowManager.start();
            ASSERT_FALSE(failure) << failure.value_or(QString()).toStdString();
        }
        TaskEngineTest::SetUp();
        m_document = std::make_shared<CountingTask>();
        m_document->setType(1);
        m_document->name = QStringLiteral("Notes.txt");
        m_document->setTaskURL(QUrl("https://crm.example/Services/RodoRod2.svc?Module=VlDwa&DocumentId=42"));
        m_document->setAttributes({ { "CompanyName", "Berg AS" }, { "DocumentId", "42" } });
        m_alarm = TAAlarmTask::withAlarmDictionary(
            QVariantMap { { "AlarmTime", m_clock.now().addSecs(3600) }, { "AppointmentText", "Budget" } });
        m_alarm->setTaskURL(QUrl("https://crm.example/Services/RodoRod2.svc"));
        m_alarm->setAttributes({ { "Sitename", "https://crm.example:443/" }, { "CompanyName", "Berg AS" } });
        m_manager->registerTask(m_document);
        m_manager->registerTask(m_alarm);
        settle();
        m_controller = std::make_unique<TasksUIWindowController>();
    }
    void TearDown() override
    {
        m_controller.reset();
        AlertPresenter::setInstance(nullptr);
        TaskEngineTest::TearDown();
        m_windowManager.stop();
    }

    // Shows the window as the menu's Tasks entry does; whether it is on the screen where it stays (a
    // window manager frames and places it first).
    bool showTheWindow()
    {
        m_controller->showWindow();
        QWidget* window = m_controller->window();
        return ScreenGrab::waitExposed(window)
            && (!GetParam().windowManager || TestSupport::waitUntil([&] { return framed(window); }, 30000));
    }
    // Clicks on the middle of the first cell of the task's row.
    bool clickOnTheRowOf(const TATaskPtr& task) const
    {
        const QList<TasksUIItem>& rows = m_controller->viewModel()->tasks();
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row).rawTask != task)
                continue;
            const QTableWidget* table = m_controller->table();
            return clickOn(table->viewport(), table->visualItemRect(table->item(row, 0)).center());
        }
        return false;
    }
    void expectTheDocumentSelected() const
    {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return m_controller->doneButton()->isEnabled(); }, 30000))
            << "a click on the document's row did not select it";
        EXPECT_EQ(m_controller->table()->selectionModel()->selectedRows().size(), 1);
        EXPECT_TRUE(m_controller->openButton()->isEnabled());
        EXPECT_TRUE(m_controller->deleteButton()->isEnabled());
    }
    void expectTheAlarmSelected() const
    {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !m_controller->doneButton()->isEnabled(); }, 30000))
            << "a click on the alarm's row did not select it instead";
        EXPECT_EQ(m_controller->table()->selectionModel()->selectedRows().size(), 1);
        EXPECT_TRUE(m_controller->deleteButton()->isEnabled());
        EXPECT_FALSE(m_controller->openButton()->isEnabled());
    }

    WindowManager m_windowManager;
    std::shared_ptr<CountingTask> m_document;
    std::shared_ptr<TAAlarmTask> m_alarm;
    std::unique_ptr<TasksUIWindowController> m_controller;
};

TEST_P(TasksWindowClicked, AClickSelectsARowAndTheButtonsFollow)
{
    ASSERT_TRUE(showTheWindow()) << "the window did not show";
    ASSERT_EQ(m_controller->table()->rowCount(), 2);

    ASSERT_TRUE(clickOnTheRowOf(m_document));
    expectTheDocumentSelected();
    ScreenGrab::grabScreenWhenDrawn(QStringLiteral("tasks-window-") + GetParam().name,
                                    m_controller->window()->frameGeometry());
    ASSERT_TRUE(clickOnTheRowOf(m_alarm));
    expectTheAlarmSelected();
}

// An alert that comes while the user works in the window belongs to it and blocks it until answered
// (say "close it there first" after Done editing). Shown again from the menu, the window comes to the
// front with the alert above it, never over it: an alert hidden behind its window would leave the
// window taking no click, its rows unselectable.
TEST_P(TasksWindowClicked, ItsAlertStaysInFrontWhenTheWindowIsShownAgain)
{
    ASSERT_TRUE(showTheWindow()) << "the window did not show";
    ASSERT_TRUE(clickOnTheRowOf(m_document));
    expectTheDocumentSelected();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_controller->window()->isActiveWindow(); }, 30000));

    AlertPresenter::setInstance(std::make_shared<MessageBoxAlertPresenter>());
    AlertPresenter::instance().showAlert(QStringLiteral("Notes.txt is still open in its editor."));
    QPointer<QMessageBox> alert;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        alert = m_controller->window()->findChild<QMessageBox*>();
        return alert && alert->isVisible() && alert->windowHandle() && alert->windowHandle()->isExposed();
    }, 30000)) << "the alert did not show as the window's own";

    ASSERT_TRUE(showTheWindow());
    ScreenGrab::grabScreenWhenDrawn(QStringLiteral("tasks-window-shown-again-with-its-alert-") + GetParam().name,
                                    alert->frameGeometry());
    const QAbstractButton* ok = alert->buttons().value(0);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(clickOn(ok, ok->rect().center()));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !alert || !alert->isVisible(); }, 30000))
        << "the alert is hidden behind its window";

    ASSERT_TRUE(clickOnTheRowOf(m_alarm));
    expectTheAlarmSelected();
}

INSTANTIATE_TEST_SUITE_P(Desktops, TasksWindowClicked,
                         testing::Values(DesktopCase { "WithoutAWindowManager", false }, DesktopCase { "Openbox", true }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
