// The keychain store without a Secret Service (the session bus points nowhere): reads give nothing,
// writes fail with unexpectedStatus and never fall back to an insert.
#include "KeyChainUtility.h"

#include <gtest/gtest.h>

TEST(KeyChainStoreUnavailable, ReadsGiveNothingAndWritesReportUnexpectedStatus)
{
    const QString site = QStringLiteral("https://crm.example.com:443/");
    EXPECT_FALSE(KeyChainUtility::getTokenData(site).has_value());
    EXPECT_FALSE(KeyChainUtility::getToken(site).has_value());

    const std::function<bool(Error*)> writes[] = {
        [&](Error* e) { return KeyChainUtility::upsertTokenData("data", site, e); },
        [&](Error* e) { return KeyChainUtility::upsertToken(QStringLiteral("8A"), site, e); },
        [&](Error* e) { return KeyChainUtility::updateToken("data", site, e); },
        [&](Error* e) { return KeyChainUtility::insertToken("data", site, e); },
        [&](Error* e) { return KeyChainUtility::deleteToken(site, e); },
    };
    for (const auto& write : writes) {
        Error error;
        EXPECT_FALSE(write(&error));
        EXPECT_EQ(error.domain, QStringLiteral("KeyChainUtility.KeychainError"));
        EXPECT_EQ(error.code, 0);
        EXPECT_FALSE(error.message.isEmpty());
        EXPECT_FALSE(write(nullptr)) << "no out-parameter: no crash";
    }
    EXPECT_FALSE(KeyChainUtility::getToken(site).has_value()) << "a failed upsert caches nothing";
}
