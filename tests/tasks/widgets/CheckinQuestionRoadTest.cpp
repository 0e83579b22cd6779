// The check-in question and the "cannot watch" notice as the program shows them beside the user's
// editor, the real gedit: on a virtual X display with a window manager (openbox), and in a headless
// GNOME-like Wayland session (mutter with Xwayland; tests/support/with-wayland), where gedit runs
// natively and keys are typed through mutter's remote desktop service as a user's keyboard types
// them. Neither kind takes the keyboard: what the user types goes on into gedit and answers nothing,
// until the user clicks into the question. Run natively on Wayland (QT_QPA_PLATFORM=wayland), where
// the compositor gives the question the keyboard, the keys meant for gedit answer nothing either.
// Skips, saying why, where a tool is missing.
//
// With VELMORA_SCREENSHOT_DIR set, the questions are saved there as they show on the screen.
#include "EditorRoadTestSupport.h"

#include "AskForCheckinViewController.h"
#include "ScreenGrab.h"
#include "ToasterPresenter.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace {

// Keys typed and the mouse moved as a user does on a GNOME desktop: through mutter's remote desktop
// service, to the window that has the keyboard and the one under the pointer. The session lasts as
// long as this object.
class RemoteInput {
public:
    explicit RemoteInput(const QString& busAddress)
        : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("velmora-remote-input")))
    {
        const QDBusReply<QDBusObjectPath> session = m_bus.call(QDBusMessage::createMethodCall(
            kService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), QStringLiteral("org.gnome.Mutter.RemoteDesktop"),
            QStringLiteral("CreateSession")));
        if (!session.isValid()) {
            m_error = session.error().message();
            return;
        }
        m_session = session.value().path();
        m_started = call(QStringLiteral("Start"), {});
    }
    ~RemoteInput()
    {
        if (m_started)
            call(QStringLiteral("Stop"), {});
        QDBusConnection::disconnectFromBus(QStringLiteral("velmora-remote-input"));
    }
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;

    // Why no keys can be typed; nothing when they can.
    std::optional<QString> failure() const
    {
        if (m_started)
            return std::nullopt;
        return m_error.isEmpty() ? QStringLiteral("the remote desktop session did not start") : m_error;
    }

    // Presses the keys (X key symbols) in order and lets go of them the other way round.
    bool chord(const QList<quint32>& keysyms)
    {
        for (const quint32 keysym : keysyms)
            if (!key(keysym, true))
                return false;
        for (auto keysym = keysyms.crbegin(); keysym != keysyms.crend(); ++keysym)
            if (!key(*keysym, false))
                return false;
        return true;
    }
    // Types plain text (Latin-1: the key symbols are its characters).
    bool type(const QString& text)
    {
        for (const QChar c : text)
            if (!chord({ quint32(c.unicode()) }))
                return false;
        return true;
    }

    // Moves the pointer by so many logical pixels; the screen's edges stop it.
    bool movePointerBy(double dx, double dy)
    {
        return call(QStringLiteral("NotifyPointerMotionRelative"), { dx, dy });
    }
    // Presses the left mouse button and lets it go.
    bool click()
    {
        return call(QStringLiteral("NotifyPointerButton"), { kLeftButton, true })
            && call(QStringLiteral("NotifyPointerButton"), { kLeftButton, false });
    }

    static constexpr quint32 kTab = 0xff09;
    static constexpr quint32 kReturn = 0xff0d;
    static constexpr quint32 kSpace = 0x20;
    static constexpr quint32 kControl = 0xffe3;

private:
    bool key(quint32 keysym, bool pressed)
    {
        return call(QStringLiteral("NotifyKeyboardKeysym"), { QVariant::fromValue(keysym), pressed });
    }
    bool call(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, m_session,
                                                              QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method);
        message.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(message);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            m_error = reply.errorMessage();
            return false;
        }
        return true;
    }

    static inline const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    // The kernel's code of the left button (BTN_LEFT).
    static constexpr qint32 kLeftButton = 0x110;
    QDBusConnection m_bus;
    QString m_session;
    QString m_error;
    bool m_started = false;
};

// The X window that has the keyboard, and the one the window manager calls active; nothing when no X
// window is (a native Wayland window has the keyboard).
std::optional<QByteArray> xWindowWith(const char* what)
{
    QByteArray window;
    if (!xdotool({ QString::fromLatin1(what) }, &window) || window.isEmpty() || window == "0")
        return std::nullopt;
    return window;
}

QByteArray idOf(const QWidget* window)
{
    return QByteArray::number(quint64(window->winId()));
}

// What a window sees of the keyboard and the mouse, from its own events: the keys that reach it, and
// where the pointer is in it (a Wayland client is never told where its window is on the screen).
class InputSeenBy : public QObject {
public:
    explicit InputSeenBy(QWindow* window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }
    ~InputSeenBy() override
    {
        if (m_window)
            m_window->removeEventFilter(this);
    }

    int keyReleases = 0;
    int presses = 0;
    // Pointer events seen; the pointer's place in the window as the latest one says, none once it
    // left the window.
    int pointerEvents = 0;
    std::optional<QPointF> pointer;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyRelease:
            ++keyReleases;
            break;
        case QEvent::Enter:
            pointer = static_cast<QEnterEvent*>(event)->position();
            ++pointerEvents;
            break;
        case QEvent::MouseMove:
            pointer = static_cast<QMouseEvent*>(event)->position();
            ++pointerEvents;
            break;
        case QEvent::Leave:
            pointer.reset();
            ++pointerEvents;
            break;
        case QEvent::MouseButtonPress:
            ++presses;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWindow> m_window;
};

// The user's gedit, with the program's real windows: on X beside a window manager, on Wayland
// natively. The questions are those of the program (the toaster presenter), not recorded ones.
class QuestionBesideGedit : public GeditRoad {
protected:
    void SetUp() override
    {
        // The compositor's bus (with-wayland gives mutter one of its own): the gedits get a bus of the
        // test's own below.
        m_desktopBus = qEnvironmentVariable("VELMORA_COMPOSITOR_BUS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        GeditRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        // The platform the program picks in this session (WindowSystem), as it does for the user.
        std::cout << "Qt platform: " << QGuiApplication::platformName().toStdString()
                  << (m_wayland ? " in a Wayland session" : " on X") << std::endl;
        if (!m_wayland) {
            if (!WindowManager::installed())
                GTEST_SKIP() << "openbox is not installed: no window manager here";
            const std::optional<QString> failure = m_windowManager.start();
            ASSERT_FALSE(failure) << failure.value_or(QString()).toStdString();
        }
        m_toasters = std::make_shared<ToasterPresenter>();
        TaskPresenter::setInstance(m_toasters);
    }
    void TearDown() override
    {
        endProcess(m_gedit);
        GeditRoad::TearDown();
        m_input.reset();
        m_windowManager.stop();
        m_toasters.reset();
    }
    QList<const char*> toolsNeeded() const override { return { "xdotool", "dbus-daemon" }; }

    // Starts gedit on `path` as the user does (natively on Wayland) and waits until it shows it; on X
    // it also has the keyboard then.
    bool startGedit(const QString& path)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (m_wayland)
            environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        m_gedit.setProcessEnvironment(environment);
        if (!startQuietly(m_gedit, QStandardPaths::findExecutable(QStringLiteral("gedit")), { path }))
            return false;
        if (m_wayland)
            return TestSupport::waitUntil([&] { return geditShowed(path); }, 60000) && waitUntilKeysReachGedit(path);
        if (!TestSupport::waitUntil([&] {
                return xdotool({ "search", "--onlyvisible", "--name", QFileInfo(path).fileName() }, &m_geditWindow)
                    && !m_geditWindow.isEmpty();
            }, 60000))
            return false;
        m_geditWindow = m_geditWindow.split('\n').first();
        return xdotool({ "windowactivate", "--sync", QString::fromLatin1(m_geditWindow) })
            && TestSupport::waitUntil([&] { return xWindowWith("getwindowfocus") == m_geditWindow; }, 30000);
    }
    // Types into the session until gedit saves what was typed into `path`: mutter makes the remote
    // keyboard a device of its seat only some time after the session started, and drops what is
    // typed before; nothing on Wayland tells when it is ready, or which window has the keyboard.
    bool waitUntilKeysReachGedit(const QString& path)
    {
        m_input = std::make_unique<RemoteInput>(m_desktopBus);
        if (m_input->failure()) {
            ADD_FAILURE() << "mutter's remote desktop: " << m_input->failure()->toStdString();
            return false;
        }
        return TestSupport::waitUntil([&] {
            if (TestSupport::readFile(path).contains("ready"))
                return true;
            const QByteArray before = TestSupport::readFile(path);
            m_input->type(QStringLiteral("ready"));
            m_input->chord({ RemoteInput::kControl, 's' });
            // The save, when the keys arrived; the next round otherwise.
            return TestSupport::waitUntil([&] { return TestSupport::readFile(path) != before; }, 3000)
                && TestSupport::readFile(path).contains("ready");
        }, 120000);
    }
    // Whether gedit has shown the file: it lists the files it loaded among the recent ones.
    static bool geditShowed(const QString& path)
    {
        const QByteArray recent = TestSupport::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/recently-used.xbel");
        return recent.contains(QUrl::fromLocalFile(path).toEncoded());
    }

    // Starts gedit on a file of the user's own (m_otherFile), as startGedit() does.
    bool startGeditOnAnotherFile()
    {
        m_otherFile = m_xdg.path() + "/Other.txt";
        return TestSupport::writeFile(m_otherFile, "another file\n") && startGedit(m_otherFile);
    }
    // While gedit shows another file (m_otherFile) and has the keyboard, the question of `kind` for
    // task T-1 comes up; the question once it is on the screen.
    AskForCheckinViewController* askWhileGeditShowsAnotherFile(const char* kind)
    {
        if (!startGeditOnAnotherFile()) {
            ADD_FAILURE() << "gedit did not show the file";
            return nullptr;
        }
        m_toasters->showCheckinQuestion({ { "TaskId", "T-1" }, { "Filename", "Notes.txt" },
                                          { "CheckinQuestion", QString::fromLatin1(kind) } });
        AskForCheckinViewController* question = waitForQuestion("T-1", 30000);
        EXPECT_TRUE(question) << "the question did not show";
        return question;
    }
    // The question of the task once it is on the screen.
    AskForCheckinViewController* waitForQuestion(const QString& taskId, int timeoutMs)
    {
        AskForCheckinViewController* found = nullptr;
        TestSupport::waitUntil([&] {
            for (AskForCheckinViewController* question : m_toasters->listOfAskForCheckinViewController())
                if (question->taskId() == taskId && question->window()->windowHandle()
                    && question->window()->windowHandle()->isExposed())
                    found = question;
            return found != nullptr;
        }, timeoutMs);
        return found;
    }
    // The question does not have the keyboard: Qt does not see it active, no X window manager gave it
    // the focus, and on X the editor keeps it.
    void expectWithoutTheKeyboard(const AskForCheckinViewController* question)
    {
        const QWidget* window = question->window();
        EXPECT_FALSE(window->isActiveWindow());
        EXPECT_NE(QGuiApplication::focusWindow(), window->windowHandle());
        EXPECT_NE(xWindowWith("getwindowfocus"), idOf(window)) << "the window system gave the question the keyboard";
        EXPECT_NE(xWindowWith("getactivewindow"), idOf(window)) << "the window manager made the question active";
        if (!m_wayland) {
            EXPECT_EQ(xWindowWith("getwindowfocus"), m_geditWindow) << "gedit lost the keyboard";
        }
    }
    // Types into the session as the user does: on X with real key presses (XTEST), on Wayland through
    // the compositor. Tab Tab Return, then `text`, then Ctrl+S.
    void typeTabTabReturnTextAndSave(const QString& text)
    {
        if (m_wayland) {
            ASSERT_TRUE(m_input) << "no keys were typed into gedit before";
            ASSERT_FALSE(m_input->failure()) << "mutter's remote desktop: " << m_input->failure()->toStdString();
            for (const quint32 key : { RemoteInput::kTab, RemoteInput::kTab, RemoteInput::kReturn })
                ASSERT_TRUE(m_input->chord({ key })) << m_input->failure().value_or(QString()).toStdString();
            ASSERT_TRUE(m_input->type(text));
            ASSERT_TRUE(m_input->chord({ RemoteInput::kControl, 's' }));
            return;
        }
        ASSERT_TRUE(xdotool({ "key", "--delay", "50", "Tab", "Tab", "Return" }));
        ASSERT_TRUE(xdotool({ "type", "--delay", "30", text }));
        ASSERT_TRUE(xdotool({ "key", "ctrl+s" }));
    }
    // Saves the screen (X), or on Wayland the question's window with the frame the compositor drew
    // around it: Xwayland has no screen of its own to grab.
    void screenshot(const QString& name, const AskForCheckinViewController* question) const
    {
        const QString shot = (m_wayland ? QStringLiteral("wayland-") : QStringLiteral("x-")) + name;
        if (!m_wayland) {
            ScreenGrab::grabScreenWhenDrawn(shot, question->window()->frameGeometry());
            return;
        }
        const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
        if (folder.isEmpty() || !QDir().mkpath(folder))
            return;
        const QImage image = framedWindowImage(xcb_window_t(question->window()->winId()));
        EXPECT_FALSE(image.isNull()) << "the question's window could not be grabbed";
        image.save(QDir(folder).filePath(shot + QStringLiteral(".png")));
    }
    // The contents of an X window's frame (its parent, once a window manager framed it).
    static QImage framedWindowImage(xcb_window_t window)
    {
        xcb_connection_t* display = xcb_connect(nullptr, nullptr);
        QImage image;
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(display, xcb_query_tree(display, window), nullptr)) {
            if (tree->parent != tree->root)
                window = tree->parent;
            std::free(tree);
        }
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(display, xcb_get_geometry(display, window), nullptr);
        xcb_get_image_reply_t* pixels = !geometry ? nullptr
            : xcb_get_image_reply(display, xcb_get_image(display, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                                          geometry->height, ~0u), nullptr);
        if (pixels && (pixels->depth == 24 || pixels->depth == 32)
            && xcb_get_image_data_length(pixels) >= int(geometry->width) * geometry->height * 4)
            image = QImage(xcb_get_image_data(pixels), geometry->width, geometry->height, geometry->width * 4,
                           QImage::Format_RGB32).copy();
        std::free(pixels);
        std::free(geometry);
        xcb_disconnect(display);
        return image;
    }

    std::shared_ptr<ToasterPresenter> m_toasters;
    QString m_desktopBus;
    bool m_wayland = false;
    WindowManager m_windowManager;
    QProcess m_gedit;
    QByteArray m_geditWindow;
    QString m_otherFile;
    std::unique_ptr<RemoteInput> m_input;
};

struct KindCase {
    const char* name;
    const char* question;
};

void PrintTo(const KindCase& kind, std::ostream* out)
{
    *out << kind.name;
}

class EitherKindBesideGedit : public QuestionBesideGedit, public testing::WithParamInterface<KindCase> {};

// The question comes up while the user types in gedit: the keys, Return among them, go on into gedit
// and its save; the question stays, unanswered, in the toasters' corner. On X a click into it then
// gives it the keyboard.
TEST_P(EitherKindBesideGedit, KeysGoOnIntoGeditUntilTheUserClicksIntoTheQuestion)
{
    AskForCheckinViewController* question = askWhileGeditShowsAnotherFile(GetParam().question);
    ASSERT_TRUE(question);
    const QRect frame = question->window()->frameGeometry();
    const QRect area = ToasterPresenter::toasterArea();
    EXPECT_TRUE(area.contains(frame));
    EXPECT_EQ(frame.right(), area.right()) << "not where toasters show";
    EXPECT_EQ(frame.bottom(), area.bottom()) << "not where toasters show";
    expectWithoutTheKeyboard(question);
    screenshot(QStringLiteral("checkin-beside-gedit-") + GetParam().name, question);

    typeTabTabReturnTextAndSave(QStringLiteral("typed while asked"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(m_otherFile).contains("typed while asked"); }, 60000))
        << "the keys did not reach gedit's save: " << TestSupport::readFile(m_otherFile).toStdString();
    EXPECT_EQ(m_toasters->listOfAskForCheckinViewController().size(), 1) << "a key answered the question";
    EXPECT_TRUE(question->window()->isVisible());
    expectWithoutTheKeyboard(question);

    if (m_wayland)
        return;
    const QLabel* text = question->dialogTextLabel();
    const QPoint onTheText = text->mapToGlobal(text->rect().center());
    ASSERT_TRUE(xdotool({ "mousemove", "--sync", QString::number(onTheText.x()), QString::number(onTheText.y()), "click", "1" }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return xWindowWith("getwindowfocus") == idOf(question->window()); }, 30000))
        << "a click into the question did not give it the keyboard";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return question->window()->isActiveWindow(); }, 30000));
    EXPECT_EQ(m_toasters->listOfAskForCheckinViewController().size(), 1) << "a click on the text answered";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EitherKindBesideGedit,
                         testing::Values(KindCase { "AfterCertainEnd", "AfterCertainEnd" },
                                         KindCase { "CannotWatch", "AfterUncertainEnd" }),
                         [](const auto& info) { return std::string(info.param.name); });

// The road the user takes on GNOME: the document is handed to the gedit that runs already (the
// launcher becomes gedit, which passes the file on and exits). The program cannot watch the native
// gedit and says so; the user, typing in gedit meanwhile, saves: the save reaches the CRM, nothing is
// checked in, the copy stays, and the notice waits for the user.
class HandOverToRunningGedit : public QuestionBesideGedit {
protected:
    void SetUp() override
    {
        QuestionBesideGedit::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!m_wayland)
            GTEST_SKIP() << "no Wayland session (run under tests/support/with-wayland)";
        installLauncherScript("#!/bin/sh\nexport GDK_BACKEND=wayland\nexec gedit \"$@\"\n");
        putDocument(kDocumentId, QStringLiteral("Notes.txt"), "first line\n");
    }
};

TEST_F(HandOverToRunningGedit, KeysTypedWhileTheNoticeIsUpGoToGedit)
{
    ASSERT_TRUE(startGeditOnAnotherFile()) << "gedit did not show the file";

    const auto task = command();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->state() == TaTaskStatus::editing; }, 60000));
    ASSERT_TRUE(waitLaunchEnded(task->taskPath(), 60000)) << "the launch did not end after handing the copy over";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return geditShowed(task->filePath()); }, 60000))
        << "the running gedit did not show the copy";

    // A save takes the notice away (the user is seen editing): it is watched through a guard.
    const QPointer<AskForCheckinViewController> notice = waitForQuestion(task->taskID(), 180000);
    ASSERT_TRUE(notice) << "the user was not told that the editor cannot be watched";
    EXPECT_EQ(notice->kind(), AskForCheckinViewController::Kind::AfterUncertainEnd);
    expectWithoutTheKeyboard(notice);
    screenshot(QStringLiteral("checkin-notice-hand-over"), notice);

    typeTabTabReturnTextAndSave(QStringLiteral("typed while told"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return serverContent().contains("typed while told"); }, 60000))
        << "the save typed in gedit did not reach the CRM";
    EXPECT_EQ(callCount("CheckinDocument"), 0) << "a key meant for gedit checked the document in";
    EXPECT_TRUE(QFileInfo::exists(task->filePath())) << "the copy was removed while gedit shows it";
    EXPECT_TRUE(registered(task));
    if (notice)
        expectWithoutTheKeyboard(notice);
}

// The program run natively on Wayland, as users may have it (QT_QPA_PLATFORM=wayland): the compositor
// gives the new question the keyboard whatever the window asks for, so what the user types for gedit
// goes to the question. The keys answer nothing and no button takes the focus, until the user clicks
// into the question; a key then answers it.
class QuestionOnNativeWayland : public QuestionBesideGedit, public testing::WithParamInterface<KindCase> {
protected:
    void SetUp() override
    {
        QuestionBesideGedit::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            GTEST_SKIP() << "the program does not run natively on Wayland here (QT_QPA_PLATFORM=wayland under "
                            "tests/support/with-wayland)";
    }

    // Moves the pointer onto `target` of `window` (in the window's own coordinates): from the screen's
    // top-left corner along its rows until the window sees the pointer, then onto the target as the
    // window sees it arrive there. Sweeps again where the pointer went out of the window meanwhile.
    bool pointAt(QWindow* window, QPoint target)
    {
        InputSeenBy seen(window);
        const QRect screen = window->screen()->geometry();
        const int step = std::clamp(std::min(window->width(), window->height()) / 3, 8, 40);
        for (int sweep = 0; sweep < 3; ++sweep) {
            m_input->movePointerBy(-2.0 * screen.width(), -2.0 * screen.height());
            for (int row = 0; row * step < screen.height() && !seen.pointer; ++row) {
                for (int x = 0; x < screen.width() && !seen.pointer; x += step) {
                    m_input->movePointerBy(row % 2 ? -step : step, 0);
                    TestSupport::waitUntil([&] { return seen.pointer.has_value(); }, 30);
                }
                m_input->movePointerBy(0, step);
            }
            for (int move = 0; move < 10 && seen.pointer; ++move) {
                const QPointF offset = QPointF(target) - *seen.pointer;
                if (offset.manhattanLength() <= 2)
                    return true;
                const int before = seen.pointerEvents;
                m_input->movePointerBy(offset.x(), offset.y());
                TestSupport::waitUntil([&] { return seen.pointerEvents > before; }, 5000);
            }
        }
        return false;
    }
    // Types keys (X key symbols) one after the other and waits until `window` has them all.
    void typeInto(QWindow* window, const QList<quint32>& keys)
    {
        InputSeenBy seen(window);
        for (const quint32 key : keys)
            ASSERT_TRUE(m_input->chord({ key })) << m_input->failure().value_or(QString()).toStdString();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return seen.keyReleases >= keys.size(); }, 30000))
            << "the keys did not reach the question";
    }
};

TEST_P(QuestionOnNativeWayland, KeysAnswerNothingUntilTheUserClicksIntoIt)
{
    // Watched: an answer takes it away.
    const QPointer<AskForCheckinViewController> question = askWhileGeditShowsAnotherFile(GetParam().question);
    ASSERT_TRUE(question);
    QWidget* window = question->window();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window->isActiveWindow(); }, 30000))
        << "the compositor did not give the question the keyboard: the keys below would not reach it";
    EXPECT_FALSE(qobject_cast<QPushButton*>(QApplication::focusWidget())) << "a button holds the keyboard focus";

    for (const QList<quint32>& keys : { QList<quint32> { RemoteInput::kTab, RemoteInput::kTab, RemoteInput::kReturn },
                                        QList<quint32> { RemoteInput::kTab, RemoteInput::kSpace } }) {
        ASSERT_NO_FATAL_FAILURE(typeInto(window->windowHandle(), keys));
        ASSERT_TRUE(question) << "a key answered the question";
        EXPECT_EQ(m_toasters->listOfAskForCheckinViewController().size(), 1) << "a key answered the question";
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(qobject_cast<QPushButton*>(QApplication::focusWidget())) << "a key moved the focus to a button";
    }
    if (const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR"); !folder.isEmpty() && QDir().mkpath(folder))
        window->grab().save(QDir(folder).filePath(QStringLiteral("native-wayland-checkin-") + GetParam().name + ".png"));

    // The user clicks on the text, then types Tab and Space: the first button (No, or Still editing)
    // answers.
    const QLabel* text = question->dialogTextLabel();
    InputSeenBy clicks(window->windowHandle());
    ASSERT_TRUE(pointAt(window->windowHandle(), text->mapTo(window, text->rect().center())))
        << "the pointer did not reach the question";
    ASSERT_TRUE(m_input->click());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return clicks.presses > 0; }, 30000)) << "the click did not reach the question";
    ASSERT_TRUE(question) << "a click on the text answered the question";
    ASSERT_NO_FATAL_FAILURE(typeInto(window->windowHandle(), { RemoteInput::kTab, RemoteInput::kSpace }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_toasters->listOfAskForCheckinViewController().isEmpty(); }, 30000))
        << "a key after the click did not answer the question";
}

INSTANTIATE_TEST_SUITE_P(Kinds, QuestionOnNativeWayland,
                         testing::Values(KindCase { "AfterCertainEnd", "AfterCertainEnd" },
                                         KindCase { "CannotWatch", "AfterUncertainEnd" }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
