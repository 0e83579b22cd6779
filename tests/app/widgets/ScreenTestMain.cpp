// Entry point of the tests that show the program's windows on a display: a QApplication on the Qt
// platform the program picks in that session, with the program's translations, so that windows show
// where and as users see them.
#include "Resources.h"
#include "WindowSystem.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    WindowSystem::chooseQtPlatform();
    QApplication app(argc, argv);
    WindowSystem::restoreSessionPlatform();
    Resources::installTranslations(app);
    return RUN_ALL_TESTS();
}
