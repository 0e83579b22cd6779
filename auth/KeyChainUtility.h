#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The keychain store of the online sites' authorization states: one item per identifier (every
// caller passes the site name) under the service "com.velmora.Velmora-Vez-edova-authstate", holding
// the bytes as given (binary archives included), plus an in-memory cache of text tokens.
//
// All members are safe from any thread. Keychain calls block on D-Bus; the cache's lock is never held
// across one.
class KeyChainUtility {
public:
    static constexpr const char* kService = "com.velmora.Velmora-Vez-edova-authstate";
    static constexpr const char* kErrorDomain = "KeyChainUtility.KeychainError";

    // The store's errors, in this order: a keyring failure (its code and message are in the error's
    // text), an update without an item, an insert over an existing item.
    enum class KeychainError { unexpectedStatus = 0, itemNotFound = 1, duplicateItem = 2 };

    // The cached text of `identifier`, else the item decoded as UTF-8. Nothing on any failure.
    static std::optional<QString> getToken(const QString& identifier);
    // The item's bytes; nothing on any failure. No cache involved.
    static std::optional<QByteArray> getTokenData(const QString& identifier);

    // Update, and insert only when the update found no item. After a successful write, ASCII data
    // enters the token cache and other data removes the identifier's entry.
    static bool upsertTokenData(const QByteArray& data, const QString& identifier, Error* error = nullptr);
    // The token's UTF-8 bytes, upserted.
    static bool upsertToken(const QString& token, const QString& identifier, Error* error = nullptr);
    // Replaces the bytes of an existing item (itemNotFound without one).
    static bool updateToken(const QByteArray& data, const QString& identifier, Error* error = nullptr);
    // Adds a new item (duplicateItem when one exists).
    static bool insertToken(const QByteArray& data, const QString& identifier, Error* error = nullptr);
    // Drops the cache entry, then the item; a missing item counts as deleted.
    static bool deleteToken(const QString& identifier, Error* error = nullptr);
    // The same under its older name.
    static bool deleteTokenWithIdentifier(const QString& identifier, Error* error = nullptr);

    // An error of the store.
    static Error makeError(KeychainError kind, const Error& keyringError = {});

    KeyChainUtility() = delete;
};
