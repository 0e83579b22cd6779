#include "MBBase64.h"

#include "SoapRuntime.h"

#include <array>

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace {

constexpr signed char kInvalid = -1;

constexpr std::array<signed char, 256> makeDecodeTable()
{
    std::array<signed char, 256> table {};
    for (auto& entry : table)
        entry = kInvalid;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr std::array<signed char, 256> kDecodeTable = makeDecodeTable();

bool isSkipped(char16_t c)
{
    return c == u'=' || c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f'
        || c == u'\r';
}

} // namespace

QString MBBase64::base64Encoding(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64());
}

std::optional<QByteArray> MBBase64::dataWithBase64EncodedString(const QString& text)
{
    if (text.isNull()) {
        qCWarning(lcSoapRuntime, "Error: String must not be nil");
        return std::nullopt;
    }
    QByteArray result;
    result.reserve(text.size() / 4 * 3 + 3);
    int values[4];
    int collected = 0;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c > 0x7F)
            return std::nullopt;
        if (isSkipped(c))
            continue;
        const signed char value = kDecodeTable[c];
        if (value == kInvalid)
            return std::nullopt;
        values[collected++] = value;
        if (collected == 4) {
            result.append(char((values[0] << 2) | (values[1] >> 4)));
            result.append(char(((values[1] & 0x0F) << 4) | (values[2] >> 2)));
            result.append(char(((values[2] & 0x03) << 6) | values[3]));
            collected = 0;
        }
    }
    switch (collected) {
    case 3:
        result.append(char((values[0] << 2) | (values[1] >> 4)));
        result.append(char(((values[1] & 0x0F) << 4) | (values[2] >> 2)));
        break;
    case 2:
        result.append(char((values[0] << 2) | (values[1] >> 4)));
        break;
    case 1:
        return std::nullopt;
    default:
        break;
    }
    return result;
}

SOAP_RUNTIME_END_NAMESPACE
