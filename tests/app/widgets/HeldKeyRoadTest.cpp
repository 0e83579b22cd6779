// Return held down as a user holds it, on a real X server with a window manager (openbox): xdotool
// presses the key, the X server repeats it by itself (a release and a press of one moment, over and
// over) and xdotool lets go two seconds later. Against the login panel with a wrong password and the
// loopback CRM server, and against a question; the alerts are the program's own message boxes. Runs
// under tests/support/with-xvfb; skips, saying why, where xdotool or openbox is missing. With
// VELMORA_SCREENSHOT_DIR set, the alert over the panel after the hold is saved there.
#include "LoginPanelWindow.h"
#include "LoginViewController.h"
#include "MessageBoxAlertPresenter.h"

#include "CommunicationTestSupport.h"
#include "DesktopTools.h"
#include "ScreenGrab.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

const QString kUser = QStringLiteral("held-key-anna");

// The program's message box on screen; null when none is.
QMessageBox* shownMessageBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Turns on the X server's own key repeat (as `xset r on` does); whether it is on.
bool keyRepeatOn()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool on = false;
    if (!xcb_connection_has_error(connection)) {
        const uint32_t mode = XCB_AUTO_REPEAT_MODE_ON;
        xcb_change_keyboard_control(connection, XCB_KB_AUTO_REPEAT_MODE, &mode);
        xcb_get_keyboard_control_reply_t* control =
            xcb_get_keyboard_control_reply(connection, xcb_get_keyboard_control(connection), nullptr);
        on = control && control->global_auto_repeat == XCB_AUTO_REPEAT_MODE_ON;
        std::free(control);
    }
    xcb_disconnect(connection);
    return on;
}

// The key events the program's windows receive from the X server: the Return events each window got,
// and the releases of Shift, which the test presses after it let go of Return. The X server delivers
// in order, so once Shift's release has come, every Return event before it has come too.
class KeyLog : public QObject {
public:
    KeyLog() { qApp->installEventFilter(this); }
    int returnEventsTo(const QWindow* window) const { return m_returns.value(window); }
    int shiftReleases() const { return m_shiftReleases; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return)
                ++m_returns[static_cast<QWindow*>(watched)];
            else if (key == Qt::Key_Shift && event->type() == QEvent::KeyRelease)
                ++m_shiftReleases;
        }
        return false;
    }

private:
    QHash<const QWindow*, int> m_returns;
    int m_shiftReleases = 0;
};

class HeldKeyRoad : public CommunicationTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under tests/support/with-xvfb";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed: nothing holds a key on the X server";
        if (!WindowManager::installed())
            GTEST_SKIP() << "openbox is not installed: no window manager moves the keyboard between windows";
        CommunicationTest::SetUp();
        if (const std::optional<QString> why = m_windowManager.start())
            FAIL() << qPrintable(*why);
        ASSERT_TRUE(keyRepeatOn()) << "the X server does not repeat held keys";
        AlertPresenter::setInstance(std::make_shared<MessageBoxAlertPresenter>());
    }
    void TearDown() override
    {
        endProcess(m_keys);
        if (QMessageBox* box = shownMessageBox())
            delete box;
        if (!IsSkipped())
            CommunicationTest::TearDown();
        m_windowManager.stop();
    }

    // Starts holding Return for two seconds on the X server, then pressing Shift once.
    void holdReturn()
    {
        m_shiftReleasesBefore = m_log.shiftReleases();
        ASSERT_TRUE(startQuietly(m_keys, QStringLiteral("xdotool"),
                                 {"keydown", "Return", "sleep", "2", "keyup", "Return", "key", "Shift_L"}));
    }
    // Waits until the user let go of Return and the program has received every key event until then.
    bool waitReleased()
    {
        return TestSupport::waitUntil([&] {
            return m_keys.state() == QProcess::NotRunning && m_log.shiftReleases() > m_shiftReleasesBefore;
        }, 30000);
    }

    KeyLog m_log;

private:
    WindowManager m_windowManager;
    QProcess m_keys;
    int m_shiftReleasesBefore = 0;
};

// Return held in the login panel with a wrong password logs in once; the "Login failed" alert comes
// up while the key is down and stays, with the panel below it, after the user let go. A fresh press
// answers it, and logs in no more.
TEST_F(HeldKeyRoad, AHeldReturnLogsInOnceAndLeavesTheLoginFailedAlert)
{
    addSite();
    LoginViewController panel;
    panel.showForSite(store->siteWithName(siteName()), QString());
    LoginPanelWindow* window = panel.window();
    window->usernameField()->setText(kUser);
    window->passwordField()->setText(QStringLiteral("wrong"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    holdReturn();
    QPointer<QMessageBox> alert;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return (alert = shownMessageBox()) != nullptr; }, 30000))
        << "the first press logged in, and the failure is shown";
    const QWindow* alertWindow = alert->windowHandle();
    ASSERT_TRUE(waitReleased());
    EXPECT_GT(m_log.returnEventsTo(alertWindow), 0) << "the held key never reached the alert: nothing was tried";
    EXPECT_EQ(operationsCalled().count(QStringLiteral("Authenticate")), 1);
    ASSERT_TRUE(alert && alert->isVisible()) << "the held key answered the alert";
    EXPECT_EQ(alert->parentWidget(), window);
    ScreenGrab::grabScreenWhenDrawn(QStringLiteral("held-return-login-failed"), alert->frameGeometry());

    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !alert || !alert->isVisible(); }, 30000))
        << "a fresh press did not answer";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(operationsCalled().count(QStringLiteral("Authenticate")), 1);
}

// Return held in a window of the program since before a question appeared over it (Delete Site) never
// answers the question; a fresh press does.
TEST_F(HeldKeyRoad, AHeldReturnLeavesAQuestionUnanswered)
{
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Sites"));
    MessageBoxAlertPresenter presenter;
    QList<int> answers;
    bool asked = false;
    QObject::connect(&field, &QLineEdit::returnPressed, &field, [&] {
        if (std::exchange(asked, true))
            return;
        presenter.ask(QStringLiteral("Delete the site?"), {QStringLiteral("Delete Site"), QStringLiteral("Cancel")},
                      [&](int index) { answers.append(index); });
    });
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));

    holdReturn();
    QPointer<QMessageBox> question;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return (question = shownMessageBox()) != nullptr; }, 30000));
    const QWindow* questionWindow = question->windowHandle();
    ASSERT_TRUE(waitReleased());
    EXPECT_GT(m_log.returnEventsTo(questionWindow), 0) << "the held key never reached the question: nothing was tried";
    EXPECT_TRUE(answers.isEmpty());
    ASSERT_TRUE(question && question->isVisible()) << "the held key answered the question";

    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !answers.isEmpty(); }, 30000)) << "a fresh press did not answer";
    EXPECT_EQ(answers, QList<int>{1});
}

} // namespace
