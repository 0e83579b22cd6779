#pragma once

#include <QDateTime>
#include <QVariant>

#include <optional>

// Typed reads of property-list values in records (tasks, alarms, archived sign-in state).
namespace RecordValues {

// Whether the value is a property-list number (integer or real; not a boolean, not text).
inline bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The value as a UTC date, when it is a valid date.
inline std::optional<QDateTime> date(const QVariant& value)
{
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return std::nullopt;
    return value.toDateTime().toUTC();
}

} // namespace RecordValues
