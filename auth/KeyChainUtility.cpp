/*
 * Stores site authorization items in the keyring through Keychain, in front of a mutex-guarded
 * hash of text tokens. Reads try the hash first and otherwise decode the keyring bytes as strict
 * UTF-8, without caching what they read. Writes go through writeItem, which looks the item up
 * first to choose between itemNotFound and duplicateItem. upsertTokenData tries an update, falls
 * back to an insert, and only then refreshes the hash. Deletion clears the hash entry before it
 * touches the keyring.
 */
#include "KeyChainUtility.h"

#include "Keychain.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

#include <algorithm>

namespace {

// Guards tokenCache only; each lock is scoped to the hash operations, so no keyring call runs
// under it.
QMutex cacheMutex;
// Entries come only from upsertTokenData with ASCII data; a keyring read in getToken adds none.
QHash<QString, QString> tokenCache;

QString service()
{
    return QString::fromLatin1(KeyChainUtility::kService);
}

// ASCII bytes read as Latin-1 give the same text as UTF-8 decoding, so the cached string equals
// what getToken would decode. Empty data counts as ASCII.
bool isAscii(const QByteArray& data)
{
    return std::all_of(data.cbegin(), data.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The item, or the keyring's failure. A missing item is neither.
std::optional<QByteArray> readItem(const QString& identifier, Error* keyringError)
{
    return Keychain::get(service(), identifier, keyringError);
}

} // namespace

// The code is the enum value: itemNotFound gives code 1 and text ending
// "(KeyChainUtility.KeychainError error 1.)". Only unexpectedStatus appends the keyring's own code
// and message.
Error KeyChainUtility::makeError(KeychainError kind, const Error& keyringError)
{
    const int code = static_cast<int>(kind);
    QString message = QStringLiteral("The operation couldn’t be completed. (%1 error %2.)")
                          .arg(QString::fromLatin1(kErrorDomain))
                          .arg(code);
    if (kind == KeychainError::unexpectedStatus)
        message += QStringLiteral(" Keyring status %1: %2").arg(keyringError.code).arg(keyringError.message);
    return Error(QString::fromLatin1(kErrorDomain), code, message);
}

std::optional<QString> KeyChainUtility::getToken(const QString& identifier)
{
    {
        QMutexLocker lock(&cacheMutex);
        const auto cached = tokenCache.constFind(identifier);
        if (cached != tokenCache.cend())
            return *cached;
    }
    const std::optional<QByteArray> data = getTokenData(identifier);
    if (!data)
        return std::nullopt;
    // Strict decoding: any invalid UTF-8 sequence sets hasError and yields nothing, instead of
    // text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> KeyChainUtility::getTokenData(const QString& identifier)
{
    // A keyring failure and a missing item both come back as nothing.
    Error ignored;
    return readItem(identifier, &ignored);
}

namespace {

// Writes the item when it exists (an update) or when it does not (an insert). The Secret Service has
// no conditional write: look first, then store.
bool writeItem(const QByteArray& data, const QString& identifier, bool update, Error* error)
{
    using KeychainError = KeyChainUtility::KeychainError;
    Error keyringError;
    const std::optional<QByteArray> existing = readItem(identifier, &keyringError);
    // Checked only when the look-up itself worked: an update that finds no item gives
    // itemNotFound, and an insert that finds one gives duplicateItem.
    if (!keyringError && existing.has_value() != update) {
        setError(error, KeyChainUtility::makeError(update ? KeychainError::itemNotFound : KeychainError::duplicateItem));
        return false;
    }
    // A failed look-up also ends here, so its keyring error is the one the caller sees.
    if (keyringError || !Keychain::set(service(), identifier, data, &keyringError)) {
        setError(error, KeyChainUtility::makeError(KeychainError::unexpectedStatus, keyringError));
        return false;
    }
    return true;
}

} // namespace

bool KeyChainUtility::updateToken(const QByteArray& data, const QString& identifier, Error* error)
{
    return writeItem(data, identifier, true, error);
}

bool KeyChainUtility::insertToken(const QByteArray& data, const QString& identifier, Error* error)
{
    return writeItem(data, identifier, false, error);
}

bool KeyChainUtility::upsertTokenData(const QByteArray& data, const QString& identifier, Error* error)
{
    Error updateError;
    if (!updateToken(data, identifier, &updateError)) {
        // Only a missing item falls through to the insert; a keyring failure during the update is
        // returned as it is.
        if (updateError.code != static_cast<int>(KeychainError::itemNotFound)) {
            setError(error, updateError);
            return false;
        }
        if (!insertToken(data, identifier, error))
            return false;
    }
    QMutexLocker lock(&cacheMutex);
    if (isAscii(data))
        tokenCache.insert(identifier, QString::fromLatin1(data));
    else
        tokenCache.remove(identifier);
    return true;
}

bool KeyChainUtility::upsertToken(const QString& token, const QString& identifier, Error* error)
{
    return upsertTokenData(token.toUtf8(), identifier, error);
}

bool KeyChainUtility::deleteToken(const QString& identifier, Error* error)
{
    {
        QMutexLocker lock(&cacheMutex);
        tokenCache.remove(identifier);
    }
    Error keyringError;
    if (!Keychain::remove(service(), identifier, &keyringError)) {
        setError(error, makeError(KeychainError::unexpectedStatus, keyringError));
        return false;
    }
    return true;
}

bool KeyChainUtility::deleteTokenWithIdentifier(const QString& identifier, Error* error)
{
    return deleteToken(identifier, error);
}
