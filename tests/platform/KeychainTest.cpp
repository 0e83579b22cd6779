/*
 * Tests Keychain against the desktop secret service as the secret-tool command sees it, with items
 * keyed by the attributes service and account. Items written by Keychain::set must be readable by
 * secret-tool and the reverse. A second set must replace the item, all 256 byte values must
 * round-trip, and removing a missing item must still count as success.
 */
#include "Keychain.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(Keychain, StoredPasswordIsVisibleToSecretTool)
{
    Error error;
    ASSERT_TRUE(Keychain::set("https://crm.example.com:443/", "jane", "s3cret-ä", &error))
        << error.toString().toStdString();
    const auto lookup = TestSupport::runProcess(
        "secret-tool", { "lookup", "service", "https://crm.example.com:443/", "account", "jane" });
    EXPECT_EQ(lookup.exitCode, 0);
    EXPECT_EQ(lookup.standardOutput, QByteArray("s3cret-ä"));

    // Replacing keeps one item with the new secret.
    ASSERT_TRUE(Keychain::set("https://crm.example.com:443/", "jane", "second"));
    // The second set under the same service and account must leave "second" readable, and an
    // account never stored must give no value rather than an empty one.
    EXPECT_EQ(Keychain::get("https://crm.example.com:443/", "jane").value_or("?"), QByteArray("second"));
    EXPECT_FALSE(Keychain::get("https://crm.example.com:443/", "john").has_value());
}

TEST(Keychain, ReadsItemsStoredBySecretTool)
{
    const auto store = TestSupport::runProcess(
        "secret-tool", { "store", "--label=test", "service", "corp.example.com", "account", "DOMAIN\\jane" },
        "domain-pass");
    ASSERT_EQ(store.exitCode, 0) << store.standardError.constData();
    EXPECT_EQ(Keychain::get("corp.example.com", "DOMAIN\\jane").value_or("?"), QByteArray("domain-pass"));
}

TEST(Keychain, BinarySecretsSurvive)
{
    QByteArray secret;
    // Every byte value from 0 to 255, including zero, so no step may treat the secret as text.
    for (int i = 0; i < 256; ++i)
        secret.append(char(i));
    ASSERT_TRUE(Keychain::set("com.velmora.Velmora-Vez-edova-authstate", "site", secret));
    EXPECT_EQ(Keychain::get("com.velmora.Velmora-Vez-edova-authstate", "site").value_or(QByteArray()), secret);
}

TEST(Keychain, RemoveDeletesAndMissingCountsAsRemoved)
{
    ASSERT_TRUE(Keychain::set("svc-remove", "acct", "x"));
    Error error;
    EXPECT_TRUE(Keychain::remove("svc-remove", "acct", &error));
    EXPECT_FALSE(error.isSet());
    EXPECT_FALSE(Keychain::get("svc-remove", "acct").has_value());
    // The item is already gone here; remove must still return true and leave the error unset.
    EXPECT_TRUE(Keychain::remove("svc-remove", "acct", &error));
    EXPECT_FALSE(error.isSet());
}
