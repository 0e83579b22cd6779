#pragma once

#include <QCborMap>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// How one response parameter lands in a typed field of a response object. Fields are kept in a
// QVariantMap under their parameter names; whatever no field takes stays in additionalParameters.
struct OICFieldMapping {
    enum class Type { String, Url, Date, StringList };
    using Conversion = std::function<QVariant(const QVariant&)>;

    QString name;
    Type expectedType = Type::String;
    Conversion conversion;

    using Map = QHash<QString, OICFieldMapping>;

    // Fills `fields` from `parameters` through `map`; returns the parameters no field took (the
    // converted value where a conversion gave a value of the wrong type).
    static QVariantMap remainingParametersWithMap(const Map& map, const QVariantMap& parameters, QVariantMap& fields);

    // Writes each mapped field under its parameter name (dates as CBOR tag 1, URLs as text).
    static void encode(const Map& map, const QVariantMap& fields, QCborMap& archive);
    // Reads each mapped field with its type; false when a key holds a value of another type.
    static bool decode(const Map& map, const QCborMap& archive, QVariantMap& fields);

    static bool hasType(const QVariant& value, Type type);

    // A string becomes a URL (an absolute, valid one); other values pass unchanged.
    static Conversion URLConversion();
    // A number becomes now (OICClock) plus that many whole seconds.
    static Conversion dateSinceNowConversion();
    // A number becomes that many whole seconds after 1970-01-01 00:00 UTC.
    static Conversion dateEpochConversion();
};
