/*
 * Builds the new-version toaster: a message label with Close and Download buttons, wrapped in a
 * BrandedToasterCard. Download writes the address to standard output and opens it only for http or
 * https. It then hides the toaster and quits the program. Close hides it the same way and quits
 * only when the type is kNewVersionRequired. Hiding goes through the task presenter under the
 * task's ID when a task is set, and through the panel itself otherwise. Quitting runs one hook
 * that the whole program shares, set by setQuitHook().
 */
#include "NewVersionAvailableToasterPanelController.h"

#include "BrandedToasterCard.h"
#include "MessageToasterContent.h"
#include "TaskPresenter.h"
#include "TasksLog.h"
#include "Log.h"
#include "Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// A function-local static, so every toaster shares the one hook that setQuitHook() stored; it
// stays empty until that is called.
std::function<void()>& quitHook()
{
    static std::function<void()> hook;
    return hook;
}

// Flushed at once, so the line is on standard output before the quit hook can end the program.
void writeLine(const QString& text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

NewVersionAvailableToasterPanelController::NewVersionAvailableToasterPanelController(QObject* parent)
    : SwiftUIToasterPanelController(kSize, parent)
{
    window()->setObjectName(QStringLiteral("NewVersionAvailableToasterPanel"));
    // The message comes from the server.
    const MessageToasterContent body = MessageToasterContent::make();
    m_message = body.message;
    QHBoxLayout* buttons = body.buttons;
    m_closeButton = new QPushButton(qtTrId("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_downloadButton = new QPushButton(qtTrId("Download"));
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    m_downloadButton->setDefault(true);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_downloadButton);
    setRootView(new BrandedToasterCard(body.content));

    connect(m_downloadButton, &QPushButton::clicked, this, &NewVersionAvailableToasterPanelController::downloadAction);
    connect(m_closeButton, &QPushButton::clicked, this, &NewVersionAvailableToasterPanelController::closeAction);
}

NewVersionAvailableToasterPanelController::~NewVersionAvailableToasterPanelController() = default;

void NewVersionAvailableToasterPanelController::setDownloadURLText(const QString& text)
{
    // Tolerant parsing accepts common slips in the server's text; an address that still does not
    // parse leaves downloadURL empty, so Download then opens nothing.
    const QUrl url(text, QUrl::TolerantMode);
    m_downloadURL = url.isValid() ? url : QUrl();
}

void NewVersionAvailableToasterPanelController::setMessage(const QString& message)
{
    m_message->setText(message);
}

void NewVersionAvailableToasterPanelController::downloadAction()
{
    writeLine(QStringLiteral("!!! DOWNLOAD URL OF NEW VERSION: < ") + m_downloadURL.toString() + QStringLiteral(" >"));
    const QString scheme = m_downloadURL.scheme().toLower();
    // With an empty address nothing is opened or logged, but the toaster still hides and the
    // program still quits below.
    if (!m_downloadURL.isEmpty()) {
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            Workspace::openUrl(m_downloadURL);
        else
            qCWarning(lcTasks).noquote() << "Not opening the new version's download address: its scheme is not http or https:"
                                         << Log::redactUrl(m_downloadURL.toString());
    }
    if (m_task)
        TaskPresenter::instance()->hideToaster(m_task->taskID());
    else
        hidePanel();
    writeLine(QStringLiteral("Application terminated to download new version"));
    quit();
}

void NewVersionAvailableToasterPanelController::closeAction()
{
    if (m_task)
        TaskPresenter::instance()->hideToaster(m_task->taskID());
    else
        hidePanel();
    // An unset type never equals the code, so Close only hides unless the server sent exactly 4.
    if (m_type == kNewVersionRequired) {
        writeLine(QStringLiteral("Application terminated because new version is required"));
        quit();
    }
}

void NewVersionAvailableToasterPanelController::setQuitHook(std::function<void()> quit)
{
    quitHook() = std::move(quit);
}

void NewVersionAvailableToasterPanelController::quit()
{
    if (quitHook())
        quitHook()();
    else
        qCWarning(lcTasks) << "Nothing to quit the program with: no quit hook is set";
}
