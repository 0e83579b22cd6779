/*
 * Moves response parameters into typed fields and writes them to and reads them from CBOR.
 * remainingParametersWithMap runs each mapped parameter through its conversion and keeps it as a
 * field only when hasType accepts the result. encode and decode then write and read those fields
 * by the type given in the map, keyed by parameter name. The conversion factories turn strings
 * into URLs and second counts into dates, and pass any other value through unchanged so that
 * hasType can reject it.
 */
#include "OICFieldMapping.h"

#include "OICArchive.h"
#include "OICClock.h"
#include "OICURLChecks.h"
#include "RecordValues.h"

#include <QDateTime>
#include <QUrl>

QVariantMap OICFieldMapping::remainingParametersWithMap(const Map& map, const QVariantMap& parameters,
                                                        QVariantMap& fields)
{
    QVariantMap remaining;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        // Unmapped keys go to the remainder unchanged. A mapped key whose converted value fails
        // hasType goes there too, as the converted value: with a Url mapping and URLConversion, a
        // number 5 stays 5 and lands in the remainder.
        const auto entry = map.constFind(it.key());
        if (entry == map.cend()) {
            remaining.insert(it.key(), it.value());
            continue;
        }
        const QVariant value = entry->conversion ? entry->conversion(it.value()) : it.value();
        if (hasType(value, entry->expectedType))
            fields.insert(it.key(), value);
        else
            remaining.insert(it.key(), value);
    }
    return remaining;
}

bool OICFieldMapping::hasType(const QVariant& value, Type type)
{
    switch (type) {
    case Type::String:
        return value.typeId() == QMetaType::QString;
    case Type::Url:
        // An invalid URL or date counts as the wrong type, even when the QVariant holds that type.
        return value.typeId() == QMetaType::QUrl && value.toUrl().isValid();
    case Type::Date:
        return value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid();
    case Type::StringList:
        return value.typeId() == QMetaType::QStringList;
    }
    return false;
}

void OICFieldMapping::encode(const Map& map, const QVariantMap& fields, QCborMap& archive)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Keys in `fields` that the map does not list are never written, and mapped fields missing
        // from `fields` are skipped rather than written empty.
        const QVariant value = fields.value(it.key());
        if (!value.isValid())
            continue;
        switch (it->expectedType) {
        case Type::String:
            OICArchive::writeString(archive, it.key(), value.toString());
            break;
        case Type::Url:
            OICArchive::writeUrl(archive, it.key(), value.toUrl());
            break;
        case Type::Date:
            OICArchive::writeDate(archive, it.key(), value.toDateTime());
            break;
        case Type::StringList:
            OICArchive::writeStringList(archive, it.key(), value.toStringList());
            break;
        }
    }
}

bool OICFieldMapping::decode(const Map& map, const QCborMap& archive, QVariantMap& fields)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // A missing key leaves the value invalid and the field unset while ok stays true; only a
        // failed read stops decoding.
        bool ok = true;
        QVariant value;
        switch (it->expectedType) {
        case Type::String: {
            QString text;
            ok = OICArchive::readString(archive, it.key(), text);
            // A null string, an empty URL or an invalid date counts as absent. A string list
            // counts as present even when it is empty, so an empty list is kept.
            if (!text.isNull())
                value = text;
            break;
        }
        case Type::Url: {
            QUrl url;
            ok = OICArchive::readUrl(archive, it.key(), url);
            if (!url.isEmpty())
                value = url;
            break;
        }
        case Type::Date: {
            QDateTime date;
            ok = OICArchive::readDate(archive, it.key(), date);
            if (date.isValid())
                value = date;
            break;
        }
        case Type::StringList: {
            QStringList list;
            bool present = false;
            ok = OICArchive::readStringList(archive, it.key(), list, &present);
            if (present)
                value = list;
            break;
        }
        }
        // Fields read before the failing key stay in `fields` when false is returned.
        if (!ok)
            return false;
        if (value.isValid())
            fields.insert(it.key(), value);
    }
    return true;
}

OICFieldMapping::Conversion OICFieldMapping::URLConversion()
{
    return [](const QVariant& value) -> QVariant {
        if (value.typeId() != QMetaType::QString)
            return value;
        const QUrl url = OICURLChecks::urlFromString(value.toString());
        // A string that urlFromString turns into an empty URL stays a string, so hasType(Url)
        // refuses it later.
        return url.isEmpty() ? value : QVariant(url);
    };
}

OICFieldMapping::Conversion OICFieldMapping::dateSinceNowConversion()
{
    return [](const QVariant& value) -> QVariant {
        if (!RecordValues::isNumber(value))
            return value;
        // For example, 3600 becomes the current OICClock time plus one hour.
        return OICClock::now().addSecs(value.toLongLong());
    };
}

OICFieldMapping::Conversion OICFieldMapping::dateEpochConversion()
{
    return [](const QVariant& value) -> QVariant {
        if (!RecordValues::isNumber(value))
            return value;
        // For example, 86400 becomes 1970-01-02 00:00 UTC.
        return QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC);
    };
}
