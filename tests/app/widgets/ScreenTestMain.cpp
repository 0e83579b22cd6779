// Entry point of the tests on a virtual X display: a QApplication with the program's translations,
// so that windows show the texts users see.
#include "Resources.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    Resources::installTranslations(app);
    return RUN_ALL_TESTS();
}
