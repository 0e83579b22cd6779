#include "WindowSystem.h"

#include <QtGlobal>

void WindowSystem::chooseQtPlatform()
{
    // An empty QT_QPA_PLATFORM chooses nothing: Qt then picks by the session as if it were unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}
