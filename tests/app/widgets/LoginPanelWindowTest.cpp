/*
 * Tests LoginPanelWindow without a controller: that its widgets exist under the object names the
 * code looks them up by, and how Return, Escape, the buttons and the two ways of closing turn into
 * its signals. QSignalSpy counts each emission, so each check asserts one exact signal count per
 * user action.
 */
#include "LoginPanelWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(LoginPanelWindowTest, OutletsAreNamedAndServerTextStaysPlain)
{
    // The same three constructor strings are used in every test here.
    LoginPanelWindow window(QStringLiteral("Log In"), QStringLiteral("Enter"), QStringLiteral("cancelButton"));
    // Each outlet must be a child widget findable by this exact object name.
    for (const char* outlet : {"usernameField", "passwordField", "organizationNameLabel", "rememberPasswordCheckbox",
                               "serviceURL", "cancelButton", "loginButton"})
        EXPECT_NE(window.findChild<QWidget*>(QString::fromLatin1(outlet)), nullptr) << outlet;
    EXPECT_EQ(window.objectName(), QStringLiteral("loginPanel"));
    EXPECT_EQ(window.organizationNameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(window.serviceURL()->isReadOnly());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(LoginPanelWindowTest, ReturnLogsInAndOnlyTheWindowSystemsCloseIsReported)
{
    LoginPanelWindow window(QStringLiteral("Log In"), QStringLiteral("Enter"), QStringLiteral("cancelButton"));
    QSignalSpy login(&window, &LoginPanelWindow::loginClicked);
    QSignalSpy cancel(&window, &LoginPanelWindow::cancelClicked);
    QSignalSpy closed(&window, &LoginPanelWindow::closeRequested);
    window.present();

    // Return in the password field must emit loginClicked exactly once.
    QTest::keyClick(window.passwordField(), Qt::Key_Return);
    EXPECT_EQ(login.size(), 1);
    window.cancelButton()->click();
    EXPECT_EQ(cancel.size(), 1);

    // closeQuietly hides the window without emitting closeRequested; only close() and Escape below
    // count as a close request.
    window.closeQuietly();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closed.size(), 0);
    window.present();
    window.close();
    EXPECT_EQ(closed.size(), 1);
    window.present();
    // Escape counts as a close request, taking the count to 2, and also hides the window.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(closed.size(), 2);
    EXPECT_FALSE(window.isVisible());
}

// Log In is drawn as the default button: Return presses it from every control that does not take
// Return itself, once; Cancel with the focus presses Cancel; a disabled Log In (a login is running)
// is not pressed.
TEST(LoginPanelWindowTest, ReturnPressesTheDefaultButtonFromEveryControl)
{
    LoginPanelWindow window(QStringLiteral("Log In"), QStringLiteral("Enter"), QStringLiteral("cancelButton"));
    QSignalSpy login(&window, &LoginPanelWindow::loginClicked);
    QSignalSpy cancel(&window, &LoginPanelWindow::cancelClicked);
    window.present();
    ASSERT_TRUE(window.loginButton()->isDefault());

    // One row per control and key; the name is shown through SCOPED_TRACE when a row fails.
    const struct {
        const char* name;
        QWidget* control;
        Qt::Key key;
    } controls[] = {
        {"the Remember password box", window.rememberPasswordCheckbox(), Qt::Key_Return},
        {"the Remember password box, keypad Enter", window.rememberPasswordCheckbox(), Qt::Key_Enter},
        {"the user name", window.usernameField(), Qt::Key_Return},
        {"the password", window.passwordField(), Qt::Key_Return},
        {"the site address", window.serviceURL(), Qt::Key_Return},
        {"Log In itself", window.loginButton(), Qt::Key_Return},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        // Cleared per row so that a double press from one key shows as 2.
        login.clear();
        c.control->setFocus();
        // Keypad Enter is sent with KeypadModifier, the way a real keypad key arrives.
        QTest::keyClick(c.control, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(login.size(), 1);
    }
    const bool checked = window.rememberPasswordCheckbox()->isChecked();
    QTest::keyClick(window.rememberPasswordCheckbox(), Qt::Key_Return);
    // Return must press Log In rather than toggle the focused checkbox.
    EXPECT_EQ(window.rememberPasswordCheckbox()->isChecked(), checked) << "Return does not toggle the box";

    login.clear();
    window.cancelButton()->setFocus();
    // With Cancel focused, Return presses Cancel instead of the default Log In.
    QTest::keyClick(window.cancelButton(), Qt::Key_Return);
    EXPECT_EQ(cancel.size(), 1);
    EXPECT_EQ(login.size(), 0);

    // A disabled Log In must ignore Return from other controls.
    window.loginButton()->setEnabled(false);
    QTest::keyClick(window.rememberPasswordCheckbox(), Qt::Key_Return);
    EXPECT_EQ(login.size(), 0);
}

} // namespace
