// Site and domain passwords in the real Secret Service of the test session.
#include "SFHFKeychainUtils.h"

#include "Keychain.h"
#include "TestSupport.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A service name no other test uses, so that tests may run side by side on one keyring.
QString uniqueService(const char* purpose)
{
    return QStringLiteral("https://%1-%2:443/").arg(QString::fromLatin1(purpose), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Reads the item through the command-line secret-tool rather than through the class under test.
// This checks that the item is filed under the "service" and "account" attributes that other tools
// search by. The exit code is checked with EXPECT rather than ASSERT, so a failed lookup still
// returns its (empty) output and the caller's comparison fails as well.
QByteArray secretToolLookup(const QString& service, const QString& account)
{
    const auto result = TestSupport::runProcess("secret-tool", { "lookup", "service", service, "account", account });
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    return result.standardOutput;
}

// The password is stored once with the update flag set. It is then read back three ways: through
// the class, as raw bytes through secret-tool, and as an item reference that carries the service
// and the account.
TEST(SitePasswords, StoredPasswordsReadBackAndAreVisibleToSecretTool)
{
    const QString site = uniqueService("crm");
    Error error;
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna@example.com", "pässwort 1", site, true, &error))
        << error.toString().toStdString();
    EXPECT_FALSE(error.isSet());
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("anna@example.com", site, &error), "pässwort 1");
    EXPECT_FALSE(error.isSet());
    // Comparing with toUtf8 shows that the secret is kept as UTF-8 bytes, so the "ä" must arrive
    // as its two-byte UTF-8 form.
    EXPECT_EQ(secretToolLookup(site, "anna@example.com"), QString("pässwort 1").toUtf8());

    const auto reference = SFHFKeychainUtils::getKeychainItemReferenceForUsername("anna@example.com", site, &error);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(reference->service, site);
    EXPECT_EQ(reference->account, "anna@example.com");

    // Another account of the same site is another item.
    EXPECT_TRUE(SFHFKeychainUtils::getPasswordForUsername("bob@example.com", site, &error).isNull());
    // A missing account yields a null string and leaves the error unset, even though the same
    // error object was used by the earlier calls.
    EXPECT_FALSE(error.isSet());
    // The keyring is the session's real one and outlives the test, so each test deletes what it
    // stored.
    EXPECT_TRUE(SFHFKeychainUtils::deleteItemForUsername("anna@example.com", site, &error));
}

// The second store passes false for the update flag, yet the password is still replaced rather
// than refused or added as a second item.
TEST(SitePasswords, StoringAgainReplacesWhateverTheUpdateFlagSays)
{
    const QString site = uniqueService("replace");
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna@example.com", "first", site, true));
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("anna@example.com", "second", site, false));
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("anna@example.com", site), "second");
    const auto items = TestSupport::runProcess("secret-tool", { "search", "--all", "service", site });
    // Every item that secret-tool lists begins with a bracketed object path, so exactly one "[/"
    // means exactly one item exists for this service. Both streams are searched because the count
    // is taken over standard output and standard error together.
    EXPECT_EQ((items.standardOutput + items.standardError).count("[/"), 1) << "one item per site and account";
    SFHFKeychainUtils::deleteItemForUsername("anna@example.com", site);
}

TEST(SitePasswords, PasswordsComeBackWhole)
{
    const QString site = uniqueService("whole");
    const struct {
        const char* label;
        QString account;
        QString password;
    } cases[] = {
        { "non-ASCII account", QString::fromUtf8("jürgen.ölund"), "x" },
        { "zero character inside", "zero", QString::fromUtf8("before\0after", 12) },
        { "longer than 1023 bytes", "long", QString(1500, QChar(u'é')) },
        { "empty password", "empty", QString("") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Error error;
        ASSERT_TRUE(SFHFKeychainUtils::storeUsername(c.account, c.password, site, true, &error))
            << error.toString().toStdString();
        const QString readBack = SFHFKeychainUtils::getPasswordForUsername(c.account, site, &error);
        EXPECT_FALSE(readBack.isNull());
        EXPECT_EQ(readBack, c.password);
        EXPECT_FALSE(error.isSet());
        // All cases share one site but use different accounts; each item is still deleted before
        // the next case runs.
        SFHFKeychainUtils::deleteItemForUsername(c.account, site);
    }
}

// The host is a bare name rather than the URL form from uniqueService, and the account carries a
// backslash domain prefix, which is how the item looks when another tool writes it. secret-tool
// store reads the secret itself from its input.
TEST(SitePasswords, DomainPasswordsStoredByOtherToolsAreRead)
{
    const QString host = QUuid::createUuid().toString(QUuid::WithoutBraces) + ".corp.example.com";
    const auto store = TestSupport::runProcess(
        "secret-tool", { "store", "--label=domain", "service", host, "account", "CORP\\anna" }, "domain secret");
    ASSERT_EQ(store.exitCode, 0) << store.standardError.constData();
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("CORP\\anna", host), "domain secret");

    // A secret that is not UTF-8 text is reported, not turned into a different password.
    ASSERT_TRUE(Keychain::set(host, "binary", QByteArray("\xff\xfe\x00", 3)));
    Error error;
    EXPECT_TRUE(SFHFKeychainUtils::getPasswordForUsername("binary", host, &error).isNull());
    // Both a missing item and an undecodable one return a null string; only the error domain and
    // code tell them apart.
    EXPECT_EQ(error.domain, "SFHFKeychainUtilsErrorDomain");
    EXPECT_EQ(error.code, SFHFKeychainUtils::UndecodablePassword);
    Keychain::remove(host, "binary");
    Keychain::remove(host, "CORP\\anna");
}

TEST(SitePasswords, MissingItemsAreNoError)
{
    const QString site = uniqueService("missing");
    // The error starts out set, so the test can see that each call resets it.
    Error error(QStringLiteral("stale"), 1, QStringLiteral("left from an earlier call"));
    // Deleting an item that does not exist counts as success.
    EXPECT_TRUE(SFHFKeychainUtils::deleteItemForUsername("anna@example.com", site, &error));
    EXPECT_FALSE(error.isSet()) << "the error is cleared first";

    EXPECT_TRUE(SFHFKeychainUtils::getPasswordForUsername("anna@example.com", site, &error).isNull());
    EXPECT_FALSE(error.isSet());
    EXPECT_FALSE(SFHFKeychainUtils::getKeychainItemReferenceForUsername("anna@example.com", site, &error).has_value());
    EXPECT_FALSE(error.isSet());
}

// Each case leaves out one argument and turns the call's result into "succeeded". Read, reference
// and store report -2000, while delete reports a positive 2000, and the test pins both codes as
// they stand.
TEST(SitePasswords, MissingArgumentsAreReportedWithTheirCodes)
{
    const QString site = uniqueService("arguments");
    const struct {
        const char* label;
        std::function<bool(Error*)> call;
        int code;
    } cases[] = {
        { "read without user", [&](Error* e) { return !SFHFKeychainUtils::getPasswordForUsername({}, site, e).isNull(); }, -2000 },
        { "read without service", [&](Error* e) { return !SFHFKeychainUtils::getPasswordForUsername("u", {}, e).isNull(); }, -2000 },
        { "reference without user",
          [&](Error* e) { return SFHFKeychainUtils::getKeychainItemReferenceForUsername({}, site, e).has_value(); }, -2000 },
        { "store without user", [&](Error* e) { return SFHFKeychainUtils::storeUsername({}, "p", site, true, e); }, -2000 },
        { "store without password", [&](Error* e) { return SFHFKeychainUtils::storeUsername("u", QString(), site, true, e); }, -2000 },
        { "store without service", [&](Error* e) { return SFHFKeychainUtils::storeUsername("u", "p", {}, true, e); }, -2000 },
        { "delete without user", [&](Error* e) { return SFHFKeychainUtils::deleteItemForUsername({}, site, e); }, 2000 },
        { "delete without service", [&](Error* e) { return SFHFKeychainUtils::deleteItemForUsername("u", {}, e); }, 2000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Error error;
        EXPECT_FALSE(c.call(&error));
        EXPECT_EQ(error.domain, "SFHFKeychainUtilsErrorDomain");
        EXPECT_EQ(error.code, c.code);
        // Each call is repeated without an error out-parameter; it must still fail and must not
        // write through the null pointer.
        EXPECT_FALSE(c.call(nullptr)) << "no error out-parameter is fine too";
    }
    // No rejected store may leave an item behind for account "u".
    EXPECT_FALSE(Keychain::get(site, "u").has_value());
}

} // namespace
