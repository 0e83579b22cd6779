#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

// Compares bytes with a golden file under tests/. With VELMORA_UPDATE_GOLDEN set, writes the file first.
namespace GoldenFile {

inline void expectEqual(const QString& relativePath, const QByteArray& actual)
{
    const QString path = TestSupport::sourcePath(relativePath);
    if (qEnvironmentVariableIsSet("VELMORA_UPDATE_GOLDEN")) {
        ASSERT_TRUE(TestSupport::writeFile(path, actual));
    }
    EXPECT_EQ(actual.toStdString(), TestSupport::readFile(path).toStdString()) << "golden file " << path.toStdString();
}

} // namespace GoldenFile
