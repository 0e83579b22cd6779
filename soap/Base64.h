#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The lenient C codec, kept beside MBBase64; nothing in the request path uses it.

// Encodes `length` bytes. With `separateLines`, a CR LF follows every 64 output characters when more
// input follows. Returns a malloc'd, NUL-terminated buffer (the caller frees it with free()) and
// stores its length without the NUL in *outputLength; nullptr when memory runs out.
char* NewBase64Encode(const void* buffer, size_t length, bool separateLines, size_t* outputLength);

// Decodes text of `length` bytes (SIZE_MAX: up to its NUL). Characters outside the alphabet ("=",
// white space, bytes >= 0x80, anything else) are skipped; a trailing single value adds nothing.
// Returns a malloc'd buffer (the caller frees it with free(); never nullptr unless memory runs out)
// and stores the number of decoded bytes in *outputLength.
void* NewBase64Decode(const char* inputBuffer, size_t length, size_t* outputLength);

class Base64 {
public:
    // The string's ASCII bytes (other characters are skipped) through NewBase64Decode.
    static QByteArray dataFromBase64String(const QString& text);
    // The bytes taken as UTF-8 text, then as dataFromBase64String.
    static QByteArray dataFromBase64Data(const QByteArray& data);
    // NewBase64Encode with separate lines.
    static QString base64EncodedString(const QByteArray& data);
};

SOAP_RUNTIME_END_NAMESPACE
