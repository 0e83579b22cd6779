// The document task's checks of outside input: file names, document identifiers, file types, the
// editor launches of a saved record.
#include "TADocumentTask.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// One name from the server, mapped to the safe name expected, or to `nullopt` where the name must
// be refused.
struct NameCase {
    const char* name;
    QString serverName;
    std::optional<QString> expected;
};

class FileName : public testing::TestWithParam<NameCase> {};

TEST_P(FileName, BecomesOneSafePathComponent)
{
    EXPECT_EQ(TADocumentTask::safeFileName(GetParam().serverName), GetParam().expected);
}

// Brackets become parentheses, an empty name becomes "document" and a leading dot becomes an
// underscore, so "task.plist" also becomes "_task.plist". Separators, "." and "..", NUL, newline
// and escape characters make the name refused instead of rewritten.
INSTANTIATE_TEST_SUITE_P(
    Names, FileName,
    testing::Values(
        NameCase { "Plain", "Offer.docx", QString("Offer.docx") },
        NameCase { "Brackets", "Offer [final].docx", QString("Offer (final).docx") },
        NameCase { "Umlaut", QString::fromUtf8("Zürich Offer.docx"), QString::fromUtf8("Zürich Offer.docx") },
        NameCase { "Empty", "", QString("document") },
        NameCase { "Hidden", ".hidden", QString("_hidden") },
        NameCase { "Record", "task.plist", QString("_task.plist") },
        NameCase { "ParentPath", "../../x", std::nullopt },
        NameCase { "Subfolder", "a/b", std::nullopt },
        NameCase { "DotDot", "..", std::nullopt },
        NameCase { "Dot", ".", std::nullopt },
        NameCase { "Nul", QString("a") + QChar(0) + "b", std::nullopt },
        NameCase { "Newline", "a\nb.docx", std::nullopt },
        NameCase { "Escape", "a\x1b[31mb.docx", std::nullopt }),
    [](const auto& info) { return std::string(info.param.name); });

// 100 "ü" take 200 UTF-8 bytes, so with 100 "a" the base is 300 bytes before ".docx", longer than
// the limit allows.
TEST(FileName, ALongNameIsShortenedBeforeItsExtensionOnACharacterBoundary)
{
    const QString base = QString(100, QChar(0x00FC)); // 200 bytes of "ü"
    const QString name = base + QString(100, u'a') + ".docx";
    const std::optional<QString> safe = TADocumentTask::safeFileName(name);
    ASSERT_TRUE(safe);
    EXPECT_LE(safe->toUtf8().size(), TADocumentTask::kMaxFileNameBytes);
    // The lower bound allows losing only the few bytes that cutting at a character boundary can
    // cost.
    EXPECT_GT(safe->toUtf8().size(), TADocumentTask::kMaxFileNameBytes - 5);
    EXPECT_TRUE(safe->endsWith(".docx"));
    // `chopped(5)` removes ".docx"; what remains must be an unchanged prefix of the original name.
    EXPECT_TRUE(name.startsWith(safe->chopped(5)));
    // Encoding to UTF-8 and back gives the same string only when no character was cut in half.
    EXPECT_EQ(QString::fromUtf8(safe->toUtf8()), *safe);

    // The upload copy beside it still fits the file system.
    QTemporaryDir dir;
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath(*safe + ".uploadfile"), "x"));
}

// One text read as a document identifier, mapped to the number expected, or to `nullopt` where it
// must be refused.
struct IdCase {
    const char* name;
    QString text;
    std::optional<qint32> expected;
};

class DocumentId : public testing::TestWithParam<IdCase> {};

TEST_P(DocumentId, IsAWholeNumberIn32Bits)
{
    EXPECT_EQ(TADocumentTask::documentIdFromText(GetParam().text), GetParam().expected);
}

// Leading signs and surrounding blanks are accepted, while trailing letters, a lone sign and empty
// text are refused. Both 32-bit limits, 2147483647 and −2147483648, are accepted, and one past
// either is refused.
INSTANTIATE_TEST_SUITE_P(
    Ids, DocumentId,
    testing::Values(IdCase { "Plain", "42", 42 }, IdCase { "Template", "-17", -17 }, IdCase { "Plus", "+5", 5 },
                    IdCase { "Blanks", " 42 ", 42 }, IdCase { "TrailingLetters", "42abc", std::nullopt },
                    IdCase { "Letters", "abc", std::nullopt }, IdCase { "Empty", "", std::nullopt },
                    IdCase { "SignOnly", "-", std::nullopt }, IdCase { "Max", "2147483647", 2147483647 },
                    IdCase { "BeyondMax", "2147483648", std::nullopt },
                    IdCase { "Min", "-2147483648", std::numeric_limits<qint32>::min() },
                    IdCase { "BeyondMin", "-2147483649", std::nullopt }),
    [](const auto& info) { return std::string(info.param.name); });

// One file written under a name with given content, and whether it must count as executable.
struct TypeCase {
    const char* name;
    QString fileName;
    QByteArray content;
    bool executable;
};

class FileType : public testing::TestWithParam<TypeCase> {};

// Checks a real file on disk, so the check can read the content as well as the name.
TEST_P(FileType, ExecutablesInstallersAndLaunchersAreRecognisedByNameOrContent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(GetParam().fileName);
    ASSERT_TRUE(TestSupport::writeFile(path, GetParam().content));
    EXPECT_EQ(TADocumentTask::isExecutableType(path), GetParam().executable);
}

// A 64-byte header in all: 7 + 9 + 4 + 44 bytes.
QByteArray elfHeader()
{
    QByteArray bytes("\x7f" "ELF\x02\x01\x01", 7);
    bytes.append(QByteArray(9, '\0'));
    bytes.append(QByteArray("\x02\x00\x3e\x00", 4)); // an executable for x86-64
    bytes.append(QByteArray(44, '\0'));
    return bytes;
}

// "ElfNamedPdf" shows that content outranks a harmless extension. The ".docx" and ".xlsx" cases
// share their first bytes with ".jar" yet are not executable, so for those bytes the name decides.
// "Report.LNK" shows that names match without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Types, FileType,
    testing::Values(TypeCase { "ShellScript", "run.sh", "#!/bin/sh\necho hi\n", true },
                    TypeCase { "DesktopEntry", "x.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", true },
                    TypeCase { "ElfNamedPdf", "a.pdf", elfHeader(), true },
                    TypeCase { "JavaArchive", "a.jar", "PK\x03\x04", true },
                    TypeCase { "WindowsProgram", "a.exe", "MZ", true },
                    // Installers, packages, launchers and shortcuts, by name with harmless content ...
                    TypeCase { "WindowsInstallerByName", "setup.msi", "hello\n", true },
                    TypeCase { "JavaLauncherByName", "app.jnlp", "hello\n", true },
                    TypeCase { "InternetShortcutByName", "site.url", "hello\n", true },
                    TypeCase { "DebianPackageByName", "tool.deb", "hello\n", true },
                    TypeCase { "RpmPackageByName", "tool.rpm", "hello\n", true },
                    TypeCase { "FlatpakReferenceByName", "app.flatpakref", "hello\n", true },
                    TypeCase { "FlatpakBundleByName", "app.flatpak", "hello\n", true },
                    TypeCase { "SnapByName", "app.snap", "hello\n", true },
                    TypeCase { "WindowsShortcutByName", "Report.LNK", "hello\n", true },
                    TypeCase { "BatchFileByName", "run.bat", "hello\n", true },
                    TypeCase { "PythonByName", "tool.py", "hello\n", true },
                    // ... and by content under a document's name. A Windows installer is a compound
                    // document like an old Word file, and a snap a plain file-system image: by content
                    // they cannot be told from harmless files, so their names decide.
                    TypeCase { "JavaLauncherByContent", "a.pdf", "<jnlp spec=\"1.0+\" codebase=\"http://x/\">", true },
                    TypeCase { "InternetShortcutByContent", "a.pdf", "[InternetShortcut]\nURL=file:///x\n", true },
                    TypeCase { "DebianPackageByContent", "a.pdf", QByteArray("!<arch>\ndebian-binary   "), true },
                    TypeCase { "RpmPackageByContent", "a.pdf", QByteArray("\xed\xab\xee\xdb\x03\x00\x00\x00", 8), true },
                    TypeCase { "FlatpakReferenceByContent", "a.pdf", "[Flatpak Ref]\nName=x\n", true },
                    TypeCase { "FlatpakBundleByContent", "a.pdf", QByteArray("flatpak\x00\x01\x00\x89\xe5", 12), true },
                    TypeCase { "PythonByContent", "a.pdf", "#!/usr/bin/python3\nprint(1)\n", true },
                    TypeCase { "WordDocument", "a.docx", "PK\x03\x04", false },
                    TypeCase { "OldWordDocument", "a.doc", QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8), false },
                    TypeCase { "Spreadsheet", "a.xlsx", "PK\x03\x04", false },
                    TypeCase { "Picture", "a.png", QByteArray("\x89PNG\r\n\x1a\n", 8), false },
                    TypeCase { "Pdf", "a.pdf", "%PDF-1.4\n", false },
                    TypeCase { "Text", "a.txt", "hello\n", false }),
    [](const auto& info) { return std::string(info.param.name); });

// Of the nine saved launches only two are kept. A string pid, pid −1 or 0, a missing StartTime, an
// entry that is not a map, pid 1 with start time 1, and this process's own pid are all dropped.
TEST(EditorLaunches, OnlyWellFormedOnesOfASavedRecordCountAndTheLastFewAreKept)
{
    const auto launch = [](const QVariant& pid, const QVariant& startTime) {
        return QVariant(QVariantMap { { "Pid", pid }, { "StartTime", startTime } });
    };
    QVariantList saved { launch(qint64(4242), qint64(99)), launch("4243", qint64(99)), launch(qint64(-1), qint64(99)),
                         launch(qint64(0), qint64(99)), QVariantMap { { "Pid", qint64(4244) } }, QVariant("4245"),
                         launch(qint64(1), qint64(1)), launch(qint64(::getpid()), qint64(99)), launch(qint64(4246), qint64(100)) };
    QVariantMap record { { "TaskId", "0F6C3D8A-58D2-4E0B-9C4F-2B7E1A9D3C55" }, { "Type", qint64(1) }, { "State", qint64(3) },
                         { "Filename", "Offer.docx" }, { "EditorLaunches", saved } };
    // Written back as kept, not known to have been made while no instance of the application ran.
    const auto written = [&](const QVariant& pid, const QVariant& startTime) {
        QVariantMap entry = launch(pid, startTime).toMap();
        entry.insert("ApplicationRanBefore", true);
        return QVariant(entry);
    };
    // The kept entries come back with ApplicationRanBefore set, in their saved order.
    const QVariantList kept { written(qint64(4242), qint64(99)), written(qint64(4246), qint64(100)) };
    EXPECT_EQ(TADocumentTask(record).taskDict().value("EditorLaunches"), kept);

    // Twelve well-formed launches with pids 1 to 12; only the last eight, pids 5 to 12, are kept.
    QVariantList many;
    QVariantList lastEight;
    for (qint64 pid = 1; pid <= 12; ++pid) {
        many.append(launch(pid, qint64(7)));
        if (pid > 4)
            lastEight.append(written(pid, qint64(7)));
    }
    record.insert("EditorLaunches", many);
    EXPECT_EQ(TADocumentTask(record).taskDict().value("EditorLaunches"), lastEight);

    // A value that is not a list removes the key from the task's dictionary altogether.
    record.insert("EditorLaunches", "4242");
    EXPECT_FALSE(TADocumentTask(record).taskDict().contains("EditorLaunches"));
}

} // namespace
