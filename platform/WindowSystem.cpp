#include "WindowSystem.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace {

// What the session had in QT_QPA_PLATFORM when this program chose in its place (a null value: unset).
std::optional<QByteArray> sessionPlatform;

} // namespace

void WindowSystem::chooseQtPlatform()
{
    // An empty QT_QPA_PLATFORM chooses nothing: Qt then picks by the session as if it were unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        sessionPlatform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? qgetenv("QT_QPA_PLATFORM") : QByteArray();
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}

void WindowSystem::restoreSessionPlatform()
{
    if (!sessionPlatform)
        return;
    if (sessionPlatform->isNull())
        qunsetenv("QT_QPA_PLATFORM");
    else
        qputenv("QT_QPA_PLATFORM", *sessionPlatform);
    sessionPlatform.reset();
}
