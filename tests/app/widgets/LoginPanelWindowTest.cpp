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
    LoginPanelWindow window(QStringLiteral("Log In"), QStringLiteral("Enter"), QStringLiteral("cancelButton"));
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

    QTest::keyClick(window.passwordField(), Qt::Key_Return);
    EXPECT_EQ(login.size(), 1);
    window.cancelButton()->click();
    EXPECT_EQ(cancel.size(), 1);

    window.closeQuietly();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closed.size(), 0);
    window.present();
    window.close();
    EXPECT_EQ(closed.size(), 1);
    window.present();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(closed.size(), 2);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
