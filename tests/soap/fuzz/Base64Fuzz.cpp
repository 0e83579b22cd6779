// Fuzz target: both Base64 readers and both writers. The runtime's reader and writer must give
// exactly what the reference codec (the runtime's codec before its vector paths) gives, for text and
// UTF-8 input alike and for UTF-8 text handed over in pieces; its results must round-trip and agree
// with the lenient reader. The C codec must round-trip any bytes, with and without line breaks, and
// write what the strict writer writes.
#include "Base64.h"
#include "Base64Reference.h"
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

// Null and empty differ for std::optional<QByteArray> only in whether a value is there.
bool same(const std::optional<QByteArray>& a, const std::optional<QByteArray>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The UTF-8 reader fed in pieces whose lengths come from the input itself.
std::optional<QByteArray> decodeInPieces(QByteArrayView text)
{
    MBBase64::Utf8Decoder decoder;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype length = qMin<qsizetype>(text.size() - at, 1 + (static_cast<unsigned char>(text[at]) % 67));
        decoder.append(text.sliced(at, length));
        at += length;
    }
    return decoder.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const QByteArrayView view(bytes, qsizetype(size));

    const QString text = QString::fromLatin1(bytes, qsizetype(size));
    const std::optional<QByteArray> strict = MBBase64::dataWithBase64EncodedString(text);
    if (!same(strict, Base64Reference::decodeText(text)))
        abort();
    const QByteArray lenient = lenientDecode(bytes, size);
    if (strict) {
        if (*strict != lenient)
            abort();
        if (MBBase64::dataWithBase64EncodedString(MBBase64::base64Encoding(*strict)) != *strict)
            abort();
    }
    // The reader of UTF-8 bytes must give what the reference gives, and what decoding the bytes to
    // text first gives; so must the reader of pieces.
    const std::optional<QByteArray> fromUtf8 = MBBase64::dataWithBase64EncodedUtf8(view);
    if (!same(fromUtf8, Base64Reference::decodeUtf8(view)) || !same(decodeInPieces(view), fromUtf8))
        abort();
    const QString utf8Text = QString::fromUtf8(bytes, qsizetype(size));
    if (!utf8Text.isNull() && fromUtf8 != MBBase64::dataWithBase64EncodedString(utf8Text))
        abort();

    const QByteArray raw(bytes, qsizetype(size));
    if (MBBase64::base64EncodedBytes(raw) != Base64Reference::encode(raw))
        abort();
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
        if (MBBase64::dataWithBase64EncodedUtf8(QByteArrayView(encoded, qsizetype(encodedLength))) != raw)
            abort();
        if (!separateLines && MBBase64::base64EncodedBytes(raw) != QByteArray(encoded, qsizetype(encodedLength)))
            abort();
        free(encoded);
    }
    return 0;
}
