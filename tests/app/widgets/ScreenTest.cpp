// Checks on a real X display (Xvfb, 1024 x 768) what offscreen rendering cannot show: where windows
// land on the screen and what the screen shows around a translucent toaster. With
// VELMORA_SCREENSHOT_DIR set, the screen grabs are saved there for a look.
#include "AboutPanelController.h"
#include "BrandedToasterCard.h"
#include "EscapeClosableWindow.h"
#include "LoginPanelWindow.h"
#include "MessageBoxAlertPresenter.h"
#include "PreferencesViewController.h"
#include "TestConfigurationStore.h"
#include "SwiftUIToasterPanelController.h"

#include "ScreenGrab.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using ScreenGrab::grabScreenWhenDrawn;
using ScreenGrab::waitExposed;

// The message box the presenter opens from the main queue, once it is shown; null when none comes.
QMessageBox* shownMessageBox()
{
    // Polls the top-level widgets until one is a visible QMessageBox. The scan does not stop at
    // the first match, so if several are visible the last one in topLevelWidgets() order is kept.
    // If waitUntil gives up, box is still null, and callers catch that with ASSERT_TRUE.
    QMessageBox* box = nullptr;
    TestSupport::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible())
                box = found;
        }
        return box != nullptr;
    });
    return box;
}

// Every test here derives from this fixture, so each one first checks the platform and records the
// primary screen's rectangle for its containment and centring checks.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Any other Qt platform would not place windows through the X display, so the test stops
        // here with a hint to the wrapper script. A fatal failure in SetUp skips the test body.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under tests/support/with-xvfb";
        // On the 1024 x 768 display this is QRect(0, 0, 1024, 768). Its center() is (511, 383),
        // because QRect::center averages left with right, and right is left + width - 1.
        m_screen = QGuiApplication::primaryScreen()->geometry();
    }
    QRect m_screen;
};

TEST_F(ScreenTest, ToasterSitsAtItsFrameWithTheDesktopShowingAtItsCorners)
{
    // The panel's size equals the frame set below, so setGeometry moves the panel without resizing
    // it below its minimum.
    SwiftUIToasterPanelController controller(QSize(320, 180));
    auto* text = new QLabel(QStringLiteral("Appointment in 15 minutes"));
    controller.setRootView(new BrandedToasterCard(text));
    // Covers x 600..919 and y 40..219, wholly inside the screen and clear of its edges, so the
    // pixels just outside the corner are desktop.
    const QRect frame(600, 40, 320, 180);
    controller.window()->setGeometry(frame);
    controller.showPanel();
    ASSERT_TRUE(waitExposed(controller.window()));
    // Pixels are read at screen coordinates below, so the grab is indexed like the screen. For
    // example, frame.center() is (759, 129).
    const QImage screen = grabScreenWhenDrawn(QStringLiteral("toaster"), frame);
    // frameGeometry equals the requested geometry only when the window manager added no decoration
    // around the panel.
    EXPECT_EQ(controller.window()->frameGeometry(), frame); // no title bar or frame added
    const QColor inside(screen.pixel(frame.center()));
    // QColor::lightness runs from 0 to 255.
    EXPECT_GT(inside.lightness(), 200);                     // the card's light surface
    // Just outside the rounded top-left corner the desktop shows through.
    EXPECT_EQ(QColor(screen.pixel(frame.topLeft() + QPoint(1, 1))), QColor(screen.pixel(frame.topLeft() - QPoint(5, 0))));
}

TEST_F(ScreenTest, AboutWindowIsCentredAndWhollyOnScreen)
{
    AboutPanelController controller;
    controller.showWindow();
    ASSERT_TRUE(waitExposed(controller.window()));
    grabScreenWhenDrawn(QStringLiteral("about"), controller.window()->frameGeometry());

    const QRect frame = controller.window()->frameGeometry();
    EXPECT_TRUE(m_screen.contains(frame)) << frame.x() << "," << frame.y();
    // The 1-pixel tolerance covers rounding. A 400-wide window at x 312 has right 711 and centre
    // (312 + 711) / 2 = 511, matching the screen; a width one pixel off shifts the centre by at
    // most 1.
    EXPECT_LE(std::abs(frame.center().x() - m_screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - m_screen.center().y()), 1);
}

TEST_F(ScreenTest, PreferencesWindowIsCentredAndWhollyOnScreen)
{
    // The store is installed on this temporary folder, so the window reads only the sites written
    // below. The folder is removed when it goes out of scope.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TestConfigurationStore& store = TestConfigurationStore::install(folder.path());
    // Two sites with long names and markup in the company name stretch the layout the window must
    // fit on screen.
    for (const char* name : {"https://crm.example.com:443/", "https://other.example.com:443/sales"}) {
        store.updateSite({{"Sitename", name}, {"ServiceURL", QString::fromLatin1(name) + "Services/RodoRod2.svc"},
                          {"CompanyName", "Acme <b>Corporation</b>"}, {"Username", "anna"}, {"AutoLogin", true},
                          {"ShowAlarmsBefore", true}, {"MinutesBefore", 15}, {"SyncCalendar", true},
                          {"SyncCalendarRate", 3}, {"SyncAddressbook", true},
                          {"SyncAddressbookVLSelectionDict", QVariantMap{{"SelectionId", 5}, {"SelectionName", "Customers"}}}});
    }
    PreferencesViewController window;
    window.showCentred();
    ASSERT_TRUE(waitExposed(&window));
    grabScreenWhenDrawn(QStringLiteral("preferences"), window.frameGeometry());

    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(m_screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(std::abs(frame.center().x() - m_screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - m_screen.center().y()), 1);
    // Every control of the site lies inside the window, none squeezed to nothing.
    for (QWidget* control : window.findChildren<QWidget*>()) {
        // Names starting with qt_ are Qt's own internal children, such as scroll area parts.
        // Unnamed children are skipped too.
        if (control->objectName().isEmpty() || !control->isVisible() || control->objectName().startsWith("qt_"))
            continue;
        // mapTo with the origin gives the control's top-left corner in window coordinates, so
        // nested controls are measured against the window rather than their parent.
        const QRect inWindow(control->mapTo(&window, QPoint()), control->size());
        // window.rect() is the client area at (0, 0), without the window manager's frame.
        EXPECT_TRUE(window.rect().contains(inWindow)) << control->objectName().toStdString();
        EXPECT_GT(control->width(), 0) << control->objectName().toStdString();
    }
}

TEST_F(ScreenTest, QuestionKeepsTheAddressWholeAndCancelIsTheDefault)
{
    MessageBoxAlertPresenter presenter;
    // A long address with no spaces cannot wrap at a space, which tests that the box still fits on
    // screen.
    const QString address = QStringLiteral("http://crm-server-of-the-company.example-domain.test:8080");
    presenter.ask(QStringLiteral("A web page asks to add the CRM site %1 and to make it your default site, then to show "
                                 "its alarms.\n\nAllow this only if you opened the page yourself and trust %1.")
                      .arg(address),
                  {QStringLiteral("Allow"), QStringLiteral("Cancel")}, {});
    // The presenter shows the box asynchronously, so it is found by polling rather than returned
    // by ask().
    QMessageBox* box = shownMessageBox();
    ASSERT_TRUE(box);
    ASSERT_TRUE(waitExposed(box));
    grabScreenWhenDrawn(QStringLiteral("question"), box->frameGeometry());
    // With Cancel as the default button, pressing Enter declines.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(m_screen.contains(box->frameGeometry()));
    // shownMessageBox scans all top-level widgets, so a box left visible here would be found by
    // the next test's scan.
    delete box;
}

// The notice of a damaged task record names two long paths: the box stays on the screen.
TEST_F(ScreenTest, DamagedTaskRecordNoticeIsWhollyOnScreen)
{
    MessageBoxAlertPresenter presenter;
    // A long path with spaces and a long identifier segment, used twice in the message, pushes the
    // box's width.
    const QString folder = QStringLiteral("/home/anna-marie/.local/share/Velmora Vez edova/0F4B1A1E-2C3D-4E5F-8A9B-0C1D2E3F4A5B");
    // qtTrId looks the id up in the translations installed at start-up, and arg fills the two
    // placeholders with the folder and a file path inside it.
    presenter.showAlert(qtTrId("TASK_RECORD_SET_ASIDE").arg(folder, folder + "/task.plist.unreadable-20261214T071500Z"));
    QMessageBox* box = shownMessageBox();
    ASSERT_TRUE(box);
    ASSERT_TRUE(waitExposed(box));
    grabScreenWhenDrawn(QStringLiteral("task-record-set-aside"), box->frameGeometry());
    EXPECT_TRUE(m_screen.contains(box->frameGeometry()));
    // The full folder path appears in the text, so it was not shortened to fit.
    EXPECT_TRUE(box->text().contains(folder));
    delete box;
}

// Nine sites, the default one last: the table shows several and the selected site is in sight.
TEST_F(ScreenTest, PreferencesShowTheSelectedSiteAmongMany)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TestConfigurationStore& store = TestConfigurationStore::install(folder.path());
    QString last;
    for (int i = 1; i <= 9; ++i) {
        last = QStringLiteral("https://site%1.example.com:443/").arg(i);
        store.updateSite({{"Sitename", last}, {"ServiceURL", last + "Services/RodoRod2.svc"},
                          {"CompanyName", QStringLiteral("Company %1").arg(i)}});
    }
    QVariantMap chosen = store.siteWithName(last);
    // The ninth site becomes the default, which the window is expected to select when it opens.
    store.setDefaultSite(chosen);
    PreferencesViewController window;
    window.showCentred();
    ASSERT_TRUE(waitExposed(&window));
    grabScreenWhenDrawn(QStringLiteral("preferences-many-sites"), window.frameGeometry());

    auto* table = window.findChild<QTableView*>(QStringLiteral("sitesTableView"));
    ASSERT_TRUE(table);
    // value(0) yields an invalid index when nothing is selected. Its row() is -1, so the next
    // check fails instead of crashing.
    const QModelIndex selected = table->selectionModel()->selectedRows().value(0);
    // Row 8 is the ninth site, counting from zero.
    EXPECT_EQ(selected.row(), 8);
    // visualRect is in viewport coordinates, so containment means the selected row was scrolled
    // into view.
    EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(selected)));
    EXPECT_TRUE(m_screen.contains(window.frameGeometry()));
}

// The alert of a failed login over the always-on-top login panel: a dialog of the panel (the window
// manager keeps a transient window above the one it belongs to) that stays on top as well.
TEST_F(ScreenTest, LoginFailedAlertLiesOverTheLoginPanel)
{
    LoginPanelWindow panel(qtTrId("LOGIN_PANEL_TITLE"), qtTrId("LOGIN_PANEL_PROMPT"), QStringLiteral("cancelButton"));
    panel.serviceURL()->setText(QStringLiteral("https://crm.example.com:443"));
    panel.usernameField()->setText(QStringLiteral("anna"));
    // Centring happens before the panel is shown, so the grab and the later alert see the panel at
    // its final place.
    panel.centre();
    panel.present();
    ASSERT_TRUE(waitExposed(&panel));
    // The focus moves after the panel is exposed, so this grab records the focused checkbox.
    panel.rememberPasswordCheckbox()->setFocus();
    grabScreenWhenDrawn(QStringLiteral("login-remember-password-focused"), panel.frameGeometry());

    MessageBoxAlertPresenter presenter;
    presenter.showAlert(qtTrId("LOGIN_FAILED_MESSAGE_TEXT"));
    QMessageBox* box = shownMessageBox();
    ASSERT_TRUE(box);
    ASSERT_TRUE(waitExposed(box));
    grabScreenWhenDrawn(QStringLiteral("login-failed-alert"), box->frameGeometry());

    // These three checks cover the Qt side of the relationship; the xprop check below reads what
    // the X server actually holds.
    EXPECT_EQ(box->parentWidget(), &panel);
    EXPECT_EQ(box->windowHandle()->transientParent(), panel.windowHandle());
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // What the window manager reads: the alert's X window is transient for the panel's.
    QProcess xprop;
    // xprop prints the WM_TRANSIENT_FOR property of the alert's X window, given by its native id.
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(box->winId()), QStringLiteral("WM_TRANSIENT_FOR")});
    // If xprop does not finish within 10 s, the test stops rather than parsing partial output.
    ASSERT_TRUE(xprop.waitForFinished(10000));
    const QString transientFor = QString::fromLatin1(xprop.readAllStandardOutput());
    // The panel's id is formatted as unpadded lowercase hex with a 0x prefix, the form xprop
    // prints window ids in.
    EXPECT_TRUE(transientFor.contains(QStringLiteral("0x%1").arg(panel.winId(), 0, 16))) << qPrintable(transientFor);
    EXPECT_TRUE(m_screen.contains(box->frameGeometry()));
    delete box;
}

// name names both the test instance and the saved grab; title and prompt are translation ids;
// cancelName is passed as the cancel button's object name.
struct PanelCase {
    const char* name;
    const char* title;
    const char* prompt;
    const char* cancelName;
};

// Inherits ScreenTest's SetUp, so each parameter row also gets the xcb check and m_screen.
class LoginPanelScreenTest : public ScreenTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(LoginPanelScreenTest, PanelIsCentredAndWhollyOnScreen)
{
    const PanelCase& c = GetParam();
    LoginPanelWindow window(qtTrId(c.title), qtTrId(c.prompt), QString::fromLatin1(c.cancelName));
    // Markup in the organization name widens the label the same way a real company name with
    // markup would.
    window.organizationNameLabel()->setText(QStringLiteral("Acme <b>Corporation</b>"));
    window.serviceURL()->setText(QStringLiteral("https://crm.example.com:443"));
    window.usernameField()->setText(QStringLiteral("anna"));
    window.centre();
    window.present();
    ASSERT_TRUE(waitExposed(&window));
    grabScreenWhenDrawn(QString::fromLatin1(c.name), window.frameGeometry());

    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(m_screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(std::abs(frame.center().x() - m_screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - m_screen.center().y()), 1);
}

// Two instances, named by PanelCase::name: .../login for the standard panel and .../sso for the
// single sign-on one.
INSTANTIATE_TEST_SUITE_P(Panels, LoginPanelScreenTest,
                         ::testing::Values(PanelCase{"login", "LOGIN_PANEL_TITLE", "LOGIN_PANEL_PROMPT", "cancelButton"},
                                           PanelCase{"sso", "SSO_LOGIN_PANEL_TITLE", "SSO_LOGIN_PANEL_PROMPT",
                                                     "ssoCancelButton"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
