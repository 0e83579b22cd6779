// Test entry point shared by the test executables: a QCoreApplication exists for the whole run, so
// code under test can use timers, queued calls and network access.
#include <QCoreApplication>

#include <libxml/parser.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    xmlInitParser();
    const int result = RUN_ALL_TESTS();
    xmlCleanupParser();
    return result;
}
