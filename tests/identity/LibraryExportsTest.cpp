// The shared library as a file: its SONAME, its dependencies and its dynamic symbol table; and the
// library loaded into a program that carries its own, exported copy of the SOAP value runtime.
#include <Orvane.h>

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "LoginServiceTestSupport.h"
#include "LoopbackHttpServer.h"
#include "OrvaneLoginServiceHandler.h"
#include "TestSupport.h"
#include "USGlobals.h"
#include "USTypeRegistry.h"

namespace {

QString libraryPath()
{
    return QStringLiteral(ORVANE_LIBRARY_FILE);
}

QByteArray run(const QString& program, const QStringList& arguments)
{
    const TestSupport::ProcessResult result = TestSupport::runProcess(program, arguments);
    EXPECT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.standardError.toStdString();
    return result.standardOutput;
}

} // namespace

TEST(OrvaneLibraryFile, SonameAndDependencies)
{
    const QString dynamic = QString::fromLocal8Bit(run(QStringLiteral("readelf"), {QStringLiteral("-d"), libraryPath()}));
    EXPECT_TRUE(dynamic.contains(QRegularExpression(QStringLiteral(R"(\(SONAME\)\s+Library soname: \[liborvane\.so\.1\])"))))
        << dynamic.toStdString();
    const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    QStringList libraries;
    for (auto it = needed.globalMatch(dynamic); it.hasNext();)
        libraries << it.next().captured(1);
    EXPECT_FALSE(libraries.isEmpty());
    for (const QString& library : libraries)
        EXPECT_FALSE(library.startsWith(QStringLiteral("libz."))) << library.toStdString();

    // zlib's functions are looked up at run time, never imported.
    const QString undefined = QString::fromLocal8Bit(
        run(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--undefined-only"), libraryPath()}));
    EXPECT_FALSE(undefined.contains(QRegularExpression(QStringLiteral(R"(\b(deflate|inflate)\w*)")))) << undefined.toStdString();
}

TEST(OrvaneLibraryFile, ExportsOnlyTheEntryClassAndTheConstants)
{
    const QByteArray table = run(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), libraryPath()});
    QSet<QString> exported;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3)
            exported.insert(QString::fromLatin1(fields[2]));
    }
    const QSet<QString> expected {
        QStringLiteral("TAOrvaneFederatedLoginRequiredKey"),
        QStringLiteral("TAOrvaneLoginURLKey"),
        QStringLiteral("TAOrvaneCutomerContextKey"),
        QStringLiteral("TAAppID"),
        QStringLiteral("ISO8601ParserDefaultTimeSeparatorCharacter"),
        QStringLiteral("ISO8601UnparserDefaultTimeSeparatorCharacter"),
        QStringLiteral("_ZN6Orvane14sharedInstanceEv"),                          // Orvane::sharedInstance()
        QStringLiteral("_ZN6Orvane29getAuthenticationRequirementsERK7QString"),  // Orvane::getAuthenticationRequirements(QString const&)
    };
    EXPECT_EQ(exported, expected) << table.toStdString();
}

TEST(OrvaneLibraryInProgram, RuntimeCopiesDoNotTouchEachOther)
{
    // This program carries the runtime as the application does, with its symbols exported. The
    // library's call registers the login service's namespaces and classes in its own copy only.
    Fixtures::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    Fixtures::OrvaneLoginServiceHandler service(server, LoginServiceTestSupport::serviceNamespace());
    service.answerRequirements({"true", "true", std::nullopt, "https://id.example/", "ctx"});

    const QVariantMap record = Orvane::sharedInstance().getAuthenticationRequirements(service.url().toString());
    EXPECT_EQ(record.value(QString::fromLatin1(TAOrvaneLoginURLKey)), QVariant(QStringLiteral("https://id.example/")));

    EXPECT_TRUE(USGlobals::sharedInstance().prefixForNamespace(LoginServiceTestSupport::serviceNamespace()).isNull());
    EXPECT_TRUE(USGlobals::sharedInstance().wsdlStandardNamespaces().isEmpty());
    struct AnyInfo {};
    EXPECT_EQ(USTypeRegistry::sharedInstance().classNamed<AnyInfo>(QStringLiteral("tns2_ArrayOfClaim")), nullptr);
}
