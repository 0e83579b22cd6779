/*
 * Encodes and decodes Base64 with the standard alphabet into malloc'd buffers, and wraps both in
 * Qt types. The encoder writes four characters for every three input bytes and pads the last group
 * with '='. The decoder collects alphabet values four at a time, ignores every other character and
 * finishes any partial group. The Base64 methods copy the C result into a QByteArray or QString
 * and free the buffer.
 */
#include "Base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kInputBytesPerLine = 48;

// Maps an alphabet character to its 6-bit value, 0 to 63; -1 marks a character the decoder skips.
int decodeValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

char* NewBase64Encode(const void* buffer, size_t length, bool separateLines, size_t* outputLength)
{
    const auto* input = static_cast<const unsigned char*>(buffer);
    if (!input)
        length = 0;
    const size_t groups = (length + 2) / 3;
    // A group takes 4 characters, and the line breaks add far fewer than 2 more per group, so 6
    // per group bounds the size and keeps size + 1 from overflowing.
    if (groups > (SIZE_MAX - 1) / 6) // 4 characters per group plus room for line breaks
        return nullptr;
    // Example: 100 bytes give 34 groups and 99 / 48 = 2 breaks, so 136 + 4 = 140 characters.
    const size_t lineBreaks = separateLines && length > 0 ? (length - 1) / kInputBytesPerLine : 0;
    const size_t size = groups * 4 + lineBreaks * 2;
    char* output = static_cast<char*>(malloc(size + 1));
    if (!output)
        return nullptr;

    size_t out = 0;
    for (size_t i = 0; i < length; i += 3) {
        if (separateLines && i > 0 && i % kInputBytesPerLine == 0) {
            output[out++] = '\r';
            output[out++] = '\n';
        }
        // In the last group, missing bytes read as 0 and their characters become '=', so a single
        // byte gives two '='.
        const size_t remaining = length - i;
        const unsigned b0 = input[i];
        const unsigned b1 = remaining > 1 ? input[i + 1] : 0;
        const unsigned b2 = remaining > 2 ? input[i + 2] : 0;
        output[out++] = kAlphabet[b0 >> 2];
        output[out++] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        output[out++] = remaining > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
        output[out++] = remaining > 2 ? kAlphabet[b2 & 0x3F] : '=';
    }
    output[out] = '\0';
    if (outputLength)
        *outputLength = out;
    return output;
}

void* NewBase64Decode(const char* inputBuffer, size_t length, size_t* outputLength)
{
    if (!inputBuffer)
        length = 0;
    else if (length == SIZE_MAX)
        length = strlen(inputBuffer);
    // Three bytes per four characters, rounded up; skipped characters only make this room larger
    // than needed.
    const size_t capacity = (length + 3) / 4 * 3;
    auto* output = static_cast<unsigned char*>(malloc(capacity > 0 ? capacity : 1));
    if (!output)
        return nullptr;

    size_t out = 0;
    int values[4];
    int collected = 0;
    for (size_t i = 0; i < length; ++i) {
        const int value = decodeValue(static_cast<unsigned char>(inputBuffer[i]));
        if (value < 0)
            continue;
        values[collected++] = value;
        if (collected == 4) {
            output[out++] = static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4));
            output[out++] = static_cast<unsigned char>(((values[1] & 0x0F) << 4) | (values[2] >> 2));
            output[out++] = static_cast<unsigned char>(((values[2] & 0x03) << 6) | values[3]);
            collected = 0;
        }
    }
    // Two leftover values make one byte and three make two. For example, "TWE=" leaves three
    // values once the '=' is skipped, and decodes to two bytes.
    if (collected >= 2)
        output[out++] = static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4));
    if (collected == 3)
        output[out++] = static_cast<unsigned char>(((values[1] & 0x0F) << 4) | (values[2] >> 2));
    if (outputLength)
        *outputLength = out;
    return output;
}

QByteArray Base64::dataFromBase64String(const QString& text)
{
    QByteArray ascii;
    ascii.reserve(text.size());
    // A non-ASCII character can never be an alphabet character, so dropping it here changes
    // nothing the decoder would keep.
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            ascii.append(char(c.unicode()));
    }
    size_t length = 0;
    void* decoded = NewBase64Decode(ascii.constData(), size_t(ascii.size()), &length);
    if (!decoded)
        return QByteArray();
    QByteArray result(static_cast<const char*>(decoded), qsizetype(length));
    free(decoded);
    return result;
}

QByteArray Base64::dataFromBase64Data(const QByteArray& data)
{
    return dataFromBase64String(QString::fromUtf8(data));
}

QString Base64::base64EncodedString(const QByteArray& data)
{
    size_t length = 0;
    char* encoded = NewBase64Encode(data.constData(), size_t(data.size()), true, &length);
    if (!encoded)
        return QString();
    QString result = QString::fromLatin1(encoded, qsizetype(length));
    free(encoded);
    return result;
}

SOAP_RUNTIME_END_NAMESPACE
