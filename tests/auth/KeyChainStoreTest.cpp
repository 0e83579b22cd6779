// The keychain store of authorization states on the private keyring of the test session.
#include "KeyChainUtility.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QString kService = QString::fromLatin1(KeyChainUtility::kService);

QByteArray secretToolLookup(const QString& account)
{
    const auto result = TestSupport::runProcess("secret-tool", { "lookup", "service", kService, "account", account });
    return result.exitCode == 0 ? result.standardOutput : QByteArray("<none>");
}

int itemCount(const QString& account)
{
    const auto result = TestSupport::runProcess("secret-tool", { "search", "--all", "service", kService, "account", account });
    return int(result.standardError.count("[/") + result.standardOutput.count("[/"));
}

class KeyChainStoreTest : public testing::Test {
protected:
    void SetUp() override { site = QStringLiteral("https://crm%1.example.com:443/").arg(++counter); }
    void TearDown() override { std::ignore = KeyChainUtility::deleteToken(site); }
    QString site;
    static inline int counter = 0;
};

TEST_F(KeyChainStoreTest, UpsertInsertsThenUpdatesTheOneItem)
{
    Error error;
    ASSERT_TRUE(KeyChainUtility::upsertTokenData("first", site, &error)) << error.toString().toStdString();
    EXPECT_EQ(secretToolLookup(site), QByteArray("first"));
    ASSERT_TRUE(KeyChainUtility::upsertTokenData("second", site, &error)) << error.toString().toStdString();
    EXPECT_EQ(secretToolLookup(site), QByteArray("second"));
    EXPECT_EQ(itemCount(site), 1);
    EXPECT_EQ(KeyChainUtility::getTokenData(site).value_or("?"), QByteArray("second"));
}

TEST_F(KeyChainStoreTest, UpdateNeedsAnItemAndInsertNeedsNone)
{
    Error error;
    EXPECT_FALSE(KeyChainUtility::updateToken("x", site, &error));
    EXPECT_EQ(error.domain, QStringLiteral("KeyChainUtility.KeychainError"));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(secretToolLookup(site), QByteArray("<none>")) << "an update creates nothing";

    ASSERT_TRUE(KeyChainUtility::insertToken("one", site, &error));
    error = Error();
    EXPECT_FALSE(KeyChainUtility::insertToken("two", site, &error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(secretToolLookup(site), QByteArray("one"));
    EXPECT_FALSE(KeyChainUtility::insertToken("three", site)) << "no error out-parameter: only the result";
}

TEST_F(KeyChainStoreTest, ArchiveWithNulBytesRoundTripsAndIsNotCached)
{
    QByteArray archive("\xa2\x00\x01\xff", 4);
    archive.append(QByteArray(300, '\0')).append("tail\x80", 5);
    ASSERT_TRUE(KeyChainUtility::upsertTokenData(archive, site));
    EXPECT_EQ(KeyChainUtility::getTokenData(site).value_or(QByteArray()), archive);
    EXPECT_FALSE(KeyChainUtility::getToken(site).has_value()) << "not UTF-8 text, and nothing cached";
}

TEST_F(KeyChainStoreTest, AsciiTokensAreServedFromTheCacheUntilDeleted)
{
    ASSERT_TRUE(KeyChainUtility::upsertToken(QStringLiteral("8A-token"), site));
    // Another program changes the item: the cache still answers.
    const auto store = TestSupport::runProcess(
        "secret-tool", { "store", "--label=other", "service", kService, "account", site }, "changed");
    ASSERT_EQ(store.exitCode, 0);
    EXPECT_EQ(KeyChainUtility::getToken(site).value_or("?"), QStringLiteral("8A-token"));

    // Data that is not ASCII removes the entry: the item is read again.
    ASSERT_TRUE(KeyChainUtility::upsertToken(QStringLiteral("Zürich"), site));
    EXPECT_EQ(KeyChainUtility::getToken(site).value_or("?"), QStringLiteral("Zürich"));

    ASSERT_TRUE(KeyChainUtility::upsertToken(QStringLiteral("again"), site));
    ASSERT_TRUE(KeyChainUtility::deleteToken(site));
    EXPECT_FALSE(KeyChainUtility::getToken(site).has_value());
    EXPECT_EQ(secretToolLookup(site), QByteArray("<none>"));
    EXPECT_TRUE(KeyChainUtility::deleteToken(site)) << "a missing item counts as deleted";
    EXPECT_TRUE(KeyChainUtility::deleteTokenWithIdentifier(site));
}

} // namespace
