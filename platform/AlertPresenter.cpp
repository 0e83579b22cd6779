#include "AlertPresenter.h"

#include "Log.h"
#include "MainQueue.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Used while no window side is installed: the alert goes to the log, a question counts as refused.
class LoggingAlertPresenter : public AlertPresenter {
public:
    void showAlert(const QString& text) override { qCWarning(lcPlatform).noquote() << "Alert:" << text; }
    void showAlert(const QString& text, const QString&) override { showAlert(text); }
    void dismissAlert(const QString&) override {}

    void ask(const QString& text, const QStringList&, std::function<void(int)> answer) override
    {
        qCWarning(lcPlatform).noquote() << "Question refused, no window to ask in:" << text;
        if (answer)
            MainQueue::post([answer = std::move(answer)] { answer(-1); });
    }
};

QMutex presenterMutex;
std::shared_ptr<AlertPresenter> installedPresenter;

} // namespace

AlertPresenter& AlertPresenter::instance()
{
    static LoggingAlertPresenter fallback;
    QMutexLocker lock(&presenterMutex);
    // The installed presenter lives until the program ends or a test replaces it after its calls.
    return installedPresenter ? *installedPresenter : static_cast<AlertPresenter&>(fallback);
}

void AlertPresenter::setInstance(std::shared_ptr<AlertPresenter> presenter)
{
    QMutexLocker lock(&presenterMutex);
    installedPresenter = std::move(presenter);
}
