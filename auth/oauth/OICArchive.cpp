/*
 * Converts the OpenID Connect client's values to and from CBOR maps marked with a "$class" key.
 * Writers skip unset values instead of writing null, except the list and map writers, which always
 * write. decode rejects oversized, malformed or overly nested input before any reader sees it.
 * Each reader follows one rule: an absent key succeeds and leaves the output untouched, while a
 * present key of the wrong shape fails.
 */
#include "OICArchive.h"

#include "OICURLChecks.h"

#include <QCborArray>
#include <QJsonObject>

namespace OICArchive {

namespace {

// Counts container nesting, map keys included: scalars are 0, and a map, array or tag adds one
// over its deepest child. For example, {"a": [1]} is 2.
int depthOf(const QCborValue& value)
{
    if (value.isMap()) {
        int deepest = 0;
        const QCborMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            deepest = std::max({deepest, depthOf(it.key()), depthOf(it.value())});
        return deepest + 1;
    }
    if (value.isArray()) {
        int deepest = 0;
        for (const QCborValue& item : value.toArray())
            deepest = std::max(deepest, depthOf(item));
        return deepest + 1;
    }
    if (value.isTag())
        return depthOf(value.taggedValue()) + 1;
    return 0;
}

const QString classKey = QStringLiteral("$class");

} // namespace

QCborMap begin(const QString& className)
{
    QCborMap map;
    map.insert(classKey, className);
    return map;
}

bool isClass(const QCborValue& value, const QString& className)
{
    // Requires "$class" to be a string equal to className; a value of any other type under that
    // key does not match.
    return value.isMap() && value.toMap().value(classKey).toString() == className
        && value.toMap().value(classKey).isString();
}

QByteArray encode(const QCborValue& value)
{
    return value.toCbor();
}

QCborValue decode(const QByteArray& bytes)
{
    // The size cap is checked first, so oversized input is never parsed.
    if (bytes.size() > kMaximumSize)
        return QCborValue();
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError)
        return QCborValue();
    // Depth is measured on the fully parsed value; more than 16 levels yields undefined, just like
    // a parse error.
    if (depthOf(value) > kMaximumDepth)
        return QCborValue();
    return value;
}

void writeString(QCborMap& map, const QString& key, const QString& value)
{
    // Only a null string is skipped; an empty but non-null string is still written.
    if (!value.isNull())
        map.insert(key, value);
}

void writeUrl(QCborMap& map, const QString& key, const QUrl& value)
{
    if (!value.isEmpty())
        map.insert(key, value.toString(QUrl::FullyEncoded));
}

void writeDate(QCborMap& map, const QString& key, const QDateTime& value)
{
    // Stored as whole epoch seconds under tag 1, so any milliseconds are lost on the round trip.
    if (value.isValid())
        map.insert(key, QCborValue(QCborKnownTags::UnixTime_t, value.toSecsSinceEpoch()));
}

void writeStringList(QCborMap& map, const QString& key, const QStringList& value)
{
    // Written even when empty, so a reader can tell an empty list from an absent one.
    map.insert(key, QCborArray::fromStringList(value));
}

void writeJsonMap(QCborMap& map, const QString& key, const QVariantMap& value)
{
    map.insert(key, QCborMap::fromJsonObject(QJsonObject::fromVariantMap(value)));
}

void writeStringMap(QCborMap& map, const QString& key, const QMap<QString, QString>& value)
{
    QCborMap inner;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        inner.insert(it.key(), it.value());
    map.insert(key, inner);
}

void writeError(QCborMap& map, const QString& key, const OICError& value)
{
    // An unset error writes nothing; only domain and code are kept.
    if (!value.isSet())
        return;
    QCborMap inner;
    inner.insert(QStringLiteral("domain"), value.domain);
    inner.insert(QStringLiteral("code"), value.code);
    map.insert(key, inner);
}

namespace {

// The strict-reader rule: absent is fine, present must pass `check`, then `take` reads it.
template <typename Check, typename Take>
bool readPresent(const QCborMap& map, const QString& key, Check check, Take take)
{
    const QCborValue value = map.value(key);
    // QCborMap::value returns undefined for a missing key, so absence passes without calling take.
    if (value.isUndefined())
        return true;
    if (!check(value))
        return false;
    return take(value);
}

} // namespace

bool readString(const QCborMap& map, const QString& key, QString& out)
{
    return readPresent(map, key, [](const QCborValue& value) { return value.isString(); },
                       [&out](const QCborValue& value) {
                           out = value.toString();
                           return true;
                       });
}

bool readUrl(const QCborMap& map, const QString& key, QUrl& out)
{
    QString text;
    if (!readString(map, key, text))
        return false;
    // An absent key leaves text null and out unchanged; a present string that converts to an empty
    // URL fails.
    if (text.isNull())
        return true;
    out = OICURLChecks::urlFromString(text);
    return !out.isEmpty();
}

bool readDate(const QCborMap& map, const QString& key, QDateTime& out)
{
    const QCborValue value = map.value(key);
    if (value.isUndefined())
        return true;
    // Decoding bytes turns tag 1 into a date-time value; a value built in memory keeps the tag.
    if (value.isDateTime()) {
        // The date-time form is normalised to UTC and fails if invalid.
        out = value.toDateTime().toUTC();
        return out.isValid();
    }
    // Otherwise only tag 1 around an integer is accepted; for example, tag 1 wrapping 0 reads as
    // the epoch start in UTC.
    if (!value.isTag() || value.tag() != QCborTag(QCborKnownTags::UnixTime_t) || !value.taggedValue().isInteger())
        return false;
    out = QDateTime::fromSecsSinceEpoch(value.taggedValue().toInteger(), Qt::UTC);
    return true;
}

bool readBool(const QCborMap& map, const QString& key, bool& out)
{
    return readPresent(map, key, [](const QCborValue& value) { return value.isBool(); },
                       [&out](const QCborValue& value) {
                           out = value.toBool();
                           return true;
                       });
}

bool readStringList(const QCborMap& map, const QString& key, QStringList& out, bool* present)
{
    const QCborValue value = map.value(key);
    // present lets the caller tell an absent list from an empty one.
    if (present)
        *present = !value.isUndefined();
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return false;
    QStringList list;
    for (const QCborValue& item : value.toArray()) {
        if (!item.isString())
            return false;
        list.append(item.toString());
    }
    // out is only assigned after every item has proved to be a string.
    out = list;
    return true;
}

namespace {

bool isJsonValue(const QCborValue& value, int depth)
{
    // The outer map is depth 0 and each array or map step adds one; past 16 levels the value is
    // refused.
    if (depth > kMaximumDepth)
        return false;
    if (value.isString() || value.isInteger() || value.isDouble() || value.isBool() || value.isNull())
        return true;
    if (value.isArray()) {
        for (const QCborValue& item : value.toArray())
            if (!isJsonValue(item, depth + 1))
                return false;
        return true;
    }
    if (value.isMap()) {
        const QCborMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!it.key().isString() || !isJsonValue(it.value(), depth + 1))
                return false;
        return true;
    }
    // Byte strings, tags, undefined and other CBOR-only types have no JSON form and are refused.
    return false;
}

} // namespace

bool readJsonMap(const QCborMap& map, const QString& key, QVariantMap& out)
{
    return readPresent(map, key, [](const QCborValue& value) { return value.isMap() && isJsonValue(value, 0); },
                       [&out](const QCborValue& value) {
                           // Goes through QJsonObject, the same path writeJsonMap took on the way
                           // in.
                           out = value.toMap().toJsonObject().toVariantMap();
                           return true;
                       });
}

bool readStringMap(const QCborMap& map, const QString& key, QMap<QString, QString>& out)
{
    return readPresent(map, key, [](const QCborValue& value) { return value.isMap(); },
                       [&out](const QCborValue& value) {
                           const QCborMap inner = value.toMap();
                           QMap<QString, QString> result;
                           for (auto it = inner.cbegin(); it != inner.cend(); ++it) {
                               // One non-string key or value fails the whole map and leaves out
                               // untouched.
                               if (!it.key().isString() || !it.value().isString())
                                   return false;
                               result.insert(it.key().toString(), it.value().toString());
                           }
                           out = result;
                           return true;
                       });
}

bool readError(const QCborMap& map, const QString& key, OICError& out)
{
    return readPresent(map, key, [](const QCborValue& value) { return value.isMap(); },
                       [&out](const QCborValue& value) {
                           const QCborValue domain = value.toMap().value(QStringLiteral("domain"));
                           const QCborValue code = value.toMap().value(QStringLiteral("code"));
                           // An empty domain is refused.
                           if (!domain.isString() || !code.isInteger() || domain.toString().isEmpty())
                               return false;
                           // out is reset first, so fields other than domain and code return to
                           // their defaults.
                           out = OICError();
                           out.domain = domain.toString();
                           out.code = int(code.toInteger());
                           return true;
                       });
}

} // namespace OICArchive
