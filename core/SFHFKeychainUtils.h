#pragma once

#include "Error.h"

#include <QString>

#include <optional>

// The site and single-sign-on passwords in the user's keyring: one generic-password item per site
// (service = site name, account = CRM user name) and per domain (service = host, account = domain
// user name); the secret is the password's UTF-8 bytes.
//
// Stateless; callable from any thread. Calls block on the Secret Service, so never make them while
// holding a lock. Failures are reported only through the error out-parameter (domain kErrorDomain,
// code = the keyring's status, MissingArgument for an absent user, password or service).
class SFHFKeychainUtils {
public:
    static constexpr const char* kErrorDomain = "SFHFKeychainUtilsErrorDomain";
    enum Code {
        MissingArgument = -2000,
        // The delete operation reports a missing argument with the positive code.
        MissingArgumentOnDelete = 2000,
        // The stored secret is not UTF-8 text.
        UndecodablePassword = -26275,
    };

    // A found keyring item.
    struct ItemReference {
        QString service;
        QString account;
    };

    // The item of (user, service), or nullopt. A missing item is not an error.
    static std::optional<ItemReference> getKeychainItemReferenceForUsername(const QString& username,
                                                                            const QString& serviceName,
                                                                            Error* error = nullptr);

    // The stored password, or a null string when there is none (no error) or on failure (error set).
    static QString getPasswordForUsername(const QString& username, const QString& serviceName,
                                          Error* error = nullptr);

    // Stores the password, replacing the password of an existing item whatever `updateExisting`
    // says. Returns whether it was stored.
    static bool storeUsername(const QString& username, const QString& password, const QString& serviceName,
                              bool updateExisting, Error* error = nullptr);

    // Deletes the item of (user, service). A missing item is not an error. Returns whether no error
    // occurred.
    static bool deleteItemForUsername(const QString& username, const QString& serviceName,
                                      Error* error = nullptr);

    // Copies every item of `fromService` to `toService` (same account and password). An item the
    // target already holds for the account is replaced only when `replaceExisting` is set. Returns
    // whether every item was read and copied.
    static bool copyItemsOfServiceName(const QString& fromService, const QString& toService, bool replaceExisting,
                                       Error* error = nullptr);
    // Deletes every item of the service, whatever its account. None is not an error.
    static bool deleteItemsForServiceName(const QString& serviceName, Error* error = nullptr);

    // A number that grows with every password stored or deleted through this class, so that
    // holders of cached credentials can tell that they may be stale.
    static quint64 changeCount();

    SFHFKeychainUtils() = delete;
};
