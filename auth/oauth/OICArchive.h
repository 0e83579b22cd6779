#pragma once

#include "OICError.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// The archive form of the OpenID Connect client's values: a CBOR map of named keys plus "$class".
// URLs are text, dates CBOR tag 1 (epoch seconds), errors {"domain", "code"}, parameter
// dictionaries maps of JSON values. Readers are strict: each returns false when the key holds a
// value of another type; an absent key is fine and leaves the output null.
namespace OICArchive {

inline constexpr qsizetype kMaximumSize = 256 * 1024;
inline constexpr int kMaximumDepth = 16;

QCborMap begin(const QString& className);
// Whether `value` is a map written by `className`.
bool isClass(const QCborValue& value, const QString& className);

// Bytes of a value, and the value of bytes: undefined when over 256 KiB, malformed or nested deeper
// than 16 levels.
QByteArray encode(const QCborValue& value);
QCborValue decode(const QByteArray& bytes);

void writeString(QCborMap& map, const QString& key, const QString& value);
void writeUrl(QCborMap& map, const QString& key, const QUrl& value);
void writeDate(QCborMap& map, const QString& key, const QDateTime& value);
void writeStringList(QCborMap& map, const QString& key, const QStringList& value);
void writeJsonMap(QCborMap& map, const QString& key, const QVariantMap& value);
void writeStringMap(QCborMap& map, const QString& key, const QMap<QString, QString>& value);
void writeError(QCborMap& map, const QString& key, const OICError& value);

bool readString(const QCborMap& map, const QString& key, QString& out);
bool readUrl(const QCborMap& map, const QString& key, QUrl& out);
bool readDate(const QCborMap& map, const QString& key, QDateTime& out);
bool readBool(const QCborMap& map, const QString& key, bool& out);
bool readStringList(const QCborMap& map, const QString& key, QStringList& out, bool* present = nullptr);
bool readJsonMap(const QCborMap& map, const QString& key, QVariantMap& out);
bool readStringMap(const QCborMap& map, const QString& key, QMap<QString, QString>& out);
bool readError(const QCborMap& map, const QString& key, OICError& out);

// Decodes a nested archived value of type T under `key`: true with a null pointer when absent,
// false when present but not a valid archive of T.
template <typename T, typename Ptr>
bool readObject(const QCborMap& map, const QString& key, Ptr& out)
{
    const QCborValue value = map.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    out = T::fromCbor(value);
    return out != nullptr;
}

} // namespace OICArchive
