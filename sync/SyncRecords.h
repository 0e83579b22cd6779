#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// Reads of the CRM's person, participant and appointment records as the runs need them: a value may
// be the null object, which counts as absent.
namespace SyncRecords {

inline QVariant field(const QVariantMap& record, const QString& key)
{
    const QVariant value = record.value(key);
    return value.isNull() ? QVariant() : value;
}

inline QString text(const QVariantMap& record, const QString& key)
{
    return field(record, key).toString();
}

// Sets `target` to the record's text under `key` when the record has one.
inline void setIfPresent(QString& target, const QVariantMap& record, const char* key)
{
    if (const QVariant value = field(record, QString::fromLatin1(key)); value.isValid())
        target = value.toString();
}

} // namespace SyncRecords
