/*
 * Wraps the keyring behind Keychain as a password store addressed by service name and user name
 * (the keyring's account). Each call first checks its names and then makes one or more keyring
 * calls. Failures reach the caller through setError() as an Error in kErrorDomain: empty names
 * give a missing-argument code, and keyring failures keep their own status code. Each successful
 * store, copied item, deletion or service removal raises a process-wide counter that changeCount()
 * reports, so callers can tell that the stored passwords changed.
 */
#include "SFHFKeychainUtils.h"

#include <atomic>

#include "Keychain.h"

#include <QStringDecoder>

namespace {

// The code tells lookups and stores (MissingArgument) apart from deletions
// (MissingArgumentOnDelete).
Error missingArgument(int code)
{
    return Error(QString::fromLatin1(SFHFKeychainUtils::kErrorDomain), code,
                 QStringLiteral("A user name, password or service name is missing."));
}

// Keyring failures keep their status as the code, in this store's domain.
Error fromKeychain(const Error& error)
{
    return Error(QString::fromLatin1(SFHFKeychainUtils::kErrorDomain), error.code, error.message);
}

} // namespace

std::optional<SFHFKeychainUtils::ItemReference>
SFHFKeychainUtils::getKeychainItemReferenceForUsername(const QString& username, const QString& serviceName,
                                                       Error* error)
{
    if (username.isEmpty() || serviceName.isEmpty()) {
        setError(error, missingArgument(MissingArgument));
        return std::nullopt;
    }
    // Absence and failure both leave the optional empty, so the keyring's error, not the result,
    // decides between them.
    Error keychainError;
    const std::optional<QByteArray> secret = Keychain::get(serviceName, username, &keychainError);
    if (keychainError) {
        setError(error, fromKeychain(keychainError));
        return std::nullopt;
    }
    // A missing item is no failure: the result is empty and the caller's error is left untouched.
    if (!secret)
        return std::nullopt;
    return ItemReference { serviceName, username };
}

QString SFHFKeychainUtils::getPasswordForUsername(const QString& username, const QString& serviceName, Error* error)
{
    if (username.isEmpty() || serviceName.isEmpty()) {
        setError(error, missingArgument(MissingArgument));
        return {};
    }
    Error keychainError;
    const std::optional<QByteArray> secret = Keychain::get(serviceName, username, &keychainError);
    if (keychainError) {
        setError(error, fromKeychain(keychainError));
        return {};
    }
    // No item gives a null string with no error, which a caller can tell apart from a stored empty
    // password.
    if (!secret)
        return {};
    // The whole secret is the password; it is neither cut at a length nor at a zero byte.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString password = decoder.decode(*secret);
    if (decoder.hasError()) {
        setError(error, Error(QString::fromLatin1(kErrorDomain), UndecodablePassword,
                              QStringLiteral("The stored password is not UTF-8 text.")));
        return {};
    }
    // An empty secret could decode to a null string; returning "" keeps it apart from the null of
    // a missing item.
    return password.isNull() ? QStringLiteral("") : password;
}

namespace {
// Raised after every successful keyring write or removal; acquire on read and acq_rel on increment
// order it with those changes.
std::atomic<quint64> passwordChanges{0};
} // namespace

quint64 SFHFKeychainUtils::changeCount()
{
    return passwordChanges.load(std::memory_order_acquire);
}

bool SFHFKeychainUtils::storeUsername(const QString& username, const QString& password, const QString& serviceName,
                                      bool updateExisting, Error* error)
{
    // The keyring replaces an existing item of the same service and account, which is what both
    // values of the flag come to.
    Q_UNUSED(updateExisting);
    // A null password is refused, but an empty one is stored.
    if (username.isEmpty() || password.isNull() || serviceName.isEmpty()) {
        setError(error, missingArgument(MissingArgument));
        return false;
    }
    Error keychainError;
    if (!Keychain::set(serviceName, username, password.toUtf8(), &keychainError)) {
        setError(error, fromKeychain(keychainError));
        return false;
    }
    passwordChanges.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool SFHFKeychainUtils::deleteItemForUsername(const QString& username, const QString& serviceName, Error* error)
{
    if (username.isEmpty() || serviceName.isEmpty()) {
        setError(error, missingArgument(MissingArgumentOnDelete));
        return false;
    }
    // The caller's error is cleared first, so after a successful removal it holds no earlier
    // failure.
    setError(error, Error());
    Error keychainError;
    if (!Keychain::remove(serviceName, username, &keychainError)) {
        setError(error, fromKeychain(keychainError));
        return false;
    }
    passwordChanges.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool SFHFKeychainUtils::copyItemsOfServiceName(const QString& fromService, const QString& toService,
                                               bool replaceExisting, Error* error)
{
    if (fromService.isEmpty() || toService.isEmpty()) {
        setError(error, missingArgument(MissingArgument));
        return false;
    }
    Error keychainError;
    const auto items = Keychain::itemsOfService(fromService, &keychainError);
    if (!items) {
        setError(error, fromKeychain(keychainError));
        return false;
    }
    // The copy stops at the first failure: items copied before it stay in toService and have
    // already been counted.
    for (const auto& [account, secret] : *items) {
        if (!replaceExisting) {
            const std::optional<QByteArray> existing = Keychain::get(toService, account, &keychainError);
            if (keychainError) {
                setError(error, fromKeychain(keychainError));
                return false;
            }
            // Without replaceExisting, an account already present in toService keeps its own
            // secret.
            if (existing)
                continue;
        }
        if (!Keychain::set(toService, account, secret, &keychainError)) {
            setError(error, fromKeychain(keychainError));
            return false;
        }
        // The counter is raised once per copied item, so copying three accounts raises it by 3.
        passwordChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    return true;
}

bool SFHFKeychainUtils::deleteItemsForServiceName(const QString& serviceName, Error* error)
{
    if (serviceName.isEmpty()) {
        setError(error, missingArgument(MissingArgumentOnDelete));
        return false;
    }
    Error keychainError;
    if (!Keychain::removeService(serviceName, &keychainError)) {
        setError(error, fromKeychain(keychainError));
        return false;
    }
    // The counter is raised once for the whole service, however many items were removed.
    passwordChanges.fetch_add(1, std::memory_order_acq_rel);
    return true;
}
