#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The Base64 codec of the message runtime (standard alphabet, "=" padding). Document parts of a
// megabyte pass through it on every call, so both directions work on pre-sized buffers.
class MBBase64 {
public:
    // One line, padded to a multiple of 4 characters; empty data gives "".
    static QString base64Encoding(const QByteArray& data);
    // The same text as ASCII bytes.
    static QByteArray base64EncodedBytes(QByteArrayView data);
    // The length of that text, and the text written to `out` (room for that many characters; no NUL).
    static qsizetype encodedLength(qsizetype dataSize) { return (dataSize + 2) / 3 * 4; }
    static void encode(QByteArrayView data, char* out);
    // The decoded bytes. White space and "=" are skipped wherever they stand; any other character
    // outside the alphabet, a non-ASCII character, or a group of a single value gives std::nullopt.
    // An empty string gives empty data; a null string is a caller error (logged, std::nullopt).
    static std::optional<QByteArray> dataWithBase64EncodedString(const QString& text);
    // The same for text given as UTF-8 bytes, without a UTF-16 copy of it: the result of
    // dataWithBase64EncodedString(QString::fromUtf8(text)), whose decoding drops a leading byte-order
    // mark; any other byte above 0x7F is (part of) a non-ASCII character. Empty text gives empty data.
    static std::optional<QByteArray> dataWithBase64EncodedUtf8(QByteArrayView text);
};

SOAP_RUNTIME_END_NAMESPACE
