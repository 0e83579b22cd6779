#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QString>

#include <optional>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The Base64 codec of the message runtime (standard alphabet, "=" padding).
class MBBase64 {
public:
    // One line, padded to a multiple of 4 characters; empty data gives "".
    static QString base64Encoding(const QByteArray& data);
    // The decoded bytes. White space and "=" are skipped wherever they stand; any other character
    // outside the alphabet, a non-ASCII character, or a group of a single value gives std::nullopt.
    // An empty string gives empty data; a null string is a caller error (logged, std::nullopt).
    static std::optional<QByteArray> dataWithBase64EncodedString(const QString& text);
};

SOAP_RUNTIME_END_NAMESPACE
