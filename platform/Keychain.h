#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Generic passwords in the user's Secret Service keyring (schema org.freedesktop.Secret.Generic,
// attributes "service" and "account"). Calls are synchronous and may block on D-Bus; never call
// them while holding a lock.
class Keychain {
public:
    static constexpr const char* kErrorDomain = "KeychainError";
    enum Code {
        // Codes of the keyring itself are passed through from libsecret/GLib; these are our own.
        NotFound = -25300,        // same value as the platform's "item not found"
        ServiceUnavailable = -25291,
    };

    // The secret of (service, account). std::nullopt with no error set means there is no such item.
    static std::optional<QByteArray> get(const QString& service, const QString& account, Error* error = nullptr);

    // Stores the secret, replacing an existing item of the same service and account.
    static bool set(const QString& service, const QString& account, const QByteArray& secret,
                    Error* error = nullptr);

    // Removes the item; a missing item counts as removed.
    static bool remove(const QString& service, const QString& account, Error* error = nullptr);

    // The accounts and secrets of every item of `service`; std::nullopt on a keyring failure.
    static std::optional<QList<std::pair<QString, QByteArray>>> itemsOfService(const QString& service,
                                                                               Error* error = nullptr);
    // Removes every item of `service`, whatever its account; none counts as removed.
    static bool removeService(const QString& service, Error* error = nullptr);
};
