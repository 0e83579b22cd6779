#pragma once

#include <QDateTime>
#include <QVariant>

#include <cmath>
#include <limits>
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

// The value as a whole number: an integer, a real without fraction within the 64-bit range, or text
// holding an integer. Not a boolean, not text holding a real: "1e300", "nan" or 2.5 give none.
inline std::optional<qint64> integer(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    case QMetaType::Double: {
        // 2^63 is the first real beyond the range; every real below it converts exactly.
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
            || number >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(number);
    }
    case QMetaType::QString: {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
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
