// Fuzz target: both Base64 readers and both writers. The strict reader's results must round-trip and
// agree with the lenient reader, and its UTF-8 entry with its text entry; the C codec must round-trip
// any bytes, with and without line breaks, and write what the strict writer writes.
#include "Base64.h"
#include "MBBase64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

QByteArray lenientDecode(const char* text, size_t length)
{
    size_t decodedLength = 0;
    void* decoded = NewBase64Decode(text, length, &decodedLength);
    if (!decoded)
        abort();
    QByteArray result(static_cast<const char*>(decoded), qsizetype(decodedLength));
    free(decoded);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);

    const QString text = QString::fromLatin1(bytes, qsizetype(size));
    const std::optional<QByteArray> strict = MBBase64::dataWithBase64EncodedString(text);
    const QByteArray lenient = lenientDecode(bytes, size);
    if (strict) {
        if (*strict != lenient)
            abort();
        if (MBBase64::dataWithBase64EncodedString(MBBase64::base64Encoding(*strict)) != *strict)
            abort();
    }
    // The reader of UTF-8 bytes must give what decoding the bytes to text first gives.
    const QString utf8Text = QString::fromUtf8(bytes, qsizetype(size));
    if (!utf8Text.isNull()
        && MBBase64::dataWithBase64EncodedUtf8(QByteArrayView(bytes, qsizetype(size)))
            != MBBase64::dataWithBase64EncodedString(utf8Text))
        abort();

    const QByteArray raw(bytes, qsizetype(size));
    for (bool separateLines : {false, true}) {
        size_t encodedLength = 0;
        char* encoded = NewBase64Encode(data, size, separateLines, &encodedLength);
        if (!encoded || strlen(encoded) != encodedLength)
            abort();
        const size_t breaks = separateLines && size > 0 ? (size - 1) / 48 : 0;
        if (encodedLength != (size + 2) / 3 * 4 + breaks * 2)
            abort();
        if (lenientDecode(encoded, SIZE_MAX) != raw)
            abort();
        if (MBBase64::dataWithBase64EncodedString(QString::fromLatin1(encoded)) != raw)
            abort();
        if (!separateLines && MBBase64::base64EncodedBytes(raw) != QByteArray(encoded, qsizetype(encodedLength)))
            abort();
        free(encoded);
    }
    return 0;
}
