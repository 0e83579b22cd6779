#pragma once

// The Base64 codec of the message runtime as it was before its vector paths: groups of four decoded
// through tables placed per position, one character at a time around anything else. The fuzz target
// and the edge-case table check the runtime's codec against it byte for byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Base64Reference {

inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decode table entries besides the six-bit values.
inline constexpr std::int8_t kInvalid = -1;
inline constexpr std::int8_t kSkipped = -2; // "=" and ASCII white space

inline constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table {};
    for (auto& entry : table)
        entry = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    for (const char c : { '=', ' ', '\t', '\n', '\v', '\f', '\r' })
        table[static_cast<unsigned char>(c)] = kSkipped;
    return table;
}

inline constexpr std::array<std::int8_t, 256> kDecodeTable = makeDecodeTable();

// The six-bit value of a character already shifted to its place in a group of four, one table per
// place; a character outside the alphabet gives kOutside, which no combination of values reaches.
inline constexpr std::uint32_t kOutside = 0x01000000;

inline constexpr auto kPlaced = [] {
    std::array<std::array<std::uint32_t, 256>, 4> placed {};
    for (int place = 0; place < 4; ++place) {
        for (int unit = 0; unit < 256; ++unit) {
            const int value = kDecodeTable[unit];
            placed[place][unit] = value < 0 ? kOutside : std::uint32_t(value) << (18 - 6 * place);
        }
    }
    return placed;
}();

inline int decodeValue(unsigned unit)
{
    return unit < 256 ? kDecodeTable[unit] : kInvalid;
}

inline std::uint32_t placedValue(int place, unsigned unit)
{
    return unit < 256 ? kPlaced[place][unit] : kOutside;
}

inline char* putGroup(char* out, std::uint32_t bits)
{
    out[0] = char(bits >> 16);
    out[1] = char(bits >> 8);
    out[2] = char(bits);
    return out + 3;
}

// Decodes text of code units (char16_t or unsigned char). Runs of four alphabet characters, all there
// is in the parts a server sends, take the short path; everything else goes one unit at a time.
template <class Unit>
inline std::optional<QByteArray> decode(const Unit* text, qsizetype size)
{
    QByteArray result(size / 4 * 3 + 3, Qt::Uninitialized);
    char* out = result.data();
    const Unit* p = text;
    const Unit* const end = text + size;
    std::uint32_t bits = 0;
    int collected = 0;
    while (p < end) {
        if (collected == 0) {
            while (end - p >= 4) {
                const std::uint32_t group = placedValue(0, p[0]) | placedValue(1, p[1]) | placedValue(2, p[2])
                    | placedValue(3, p[3]);
                if (group >= kOutside)
                    break;
                out = putGroup(out, group);
                p += 4;
            }
            if (p == end)
                break;
        }
        const int value = decodeValue(*p++);
        if (value == kSkipped)
            continue;
        if (value < 0)
            return std::nullopt;
        bits = bits << 6 | std::uint32_t(value);
        if (++collected == 4) {
            out = putGroup(out, bits);
            bits = 0;
            collected = 0;
        }
    }
    switch (collected) {
    case 3:
        *out++ = char(bits >> 10);
        *out++ = char(bits >> 2);
        break;
    case 2:
        *out++ = char(bits >> 4);
        break;
    case 1:
        return std::nullopt;
    default:
        break;
    }
    result.truncate(out - result.constData());
    return result;
}

// Every pair of six-bit values as its two characters: one look-up per 12 bits of input.
inline constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs {};
    for (unsigned i = 0; i < 4096; ++i)
        pairs[i] = { kAlphabet[i >> 6], kAlphabet[i & 0x3F] };
    return pairs;
}();

inline QByteArray encode(QByteArrayView data)
{
    QByteArray text((data.size() + 2) / 3 * 4, Qt::Uninitialized);
    char* out = text.data();
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype size = data.size();
    qsizetype i = 0;
    for (; size - i >= 3; i += 3, out += 4) {
        const std::uint32_t bits = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(out, kPairs[bits >> 12].data(), 2);
        std::memcpy(out + 2, kPairs[bits & 0xFFF].data(), 2);
    }
    if (const qsizetype rest = size - i) {
        const std::uint32_t bits = std::uint32_t(in[i]) << 16 | (rest > 1 ? std::uint32_t(in[i + 1]) << 8 : 0);
        out[0] = kAlphabet[bits >> 18];
        out[1] = kAlphabet[(bits >> 12) & 0x3F];
        out[2] = rest > 1 ? kAlphabet[(bits >> 6) & 0x3F] : '=';
        out[3] = '=';
    }
    return text;
}

inline std::optional<QByteArray> decodeUtf8(QByteArrayView text)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    return decode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

inline std::optional<QByteArray> decodeText(const QString& text)
{
    if (text.isNull())
        return std::nullopt;
    return decode(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

} // namespace Base64Reference
