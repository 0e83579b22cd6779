#include "MBBase64.h"

#include "SoapRuntime.h"

#include <array>
#include <utility>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decode table entries besides the six-bit values.
constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kSkipped = -2; // "=" and ASCII white space

constexpr std::array<std::int8_t, 256> makeDecodeTable()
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

constexpr std::array<std::int8_t, 256> kDecodeTable = makeDecodeTable();

// The six-bit value of a character already shifted to its place in a group of four, one table per
// place; a character outside the alphabet gives kOutside, which no combination of values reaches.
constexpr std::uint32_t kOutside = 0x01000000;

constexpr auto kPlaced = [] {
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

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_BASE64_AVX2 1

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Decodes blocks of 32 alphabet characters into 24 bytes each, as long as 32 characters follow and
// 32 bytes of room are left at `out` (each store writes beyond the bytes it fills; the next block or
// the scalar code overwrites them). Stops at the group holding the first character outside the
// alphabet (white space, "=", a foreign character); returns where it stopped.
__attribute__((target("avx2"))) const unsigned char* decodeBlocksAvx2(const unsigned char* p,
                                                                       const unsigned char* end, char*& out,
                                                                       const char* outEnd)
{
    // Validity by nibbles: a character is in the alphabet exactly when the bits its low nibble
    // selects in lutLow and its high nibble selects in lutHigh have nothing in common.
    const __m256i lutLow = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                            0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHigh = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What to add to a character of each high nibble to get its value ("/" has its own entry).
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i mergePairs = _mm256_set1_epi32(0x01400140);
    const __m256i mergeQuads = _mm256_set1_epi32(0x00011000);
    const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                            10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    char* o = out;
    while (end - p >= 32 && outEnd - o >= 32) {
        __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
        const __m256i lowNibbles = _mm256_and_si256(text, mask2F);
        const __m256i high = _mm256_shuffle_epi8(lutHigh, highNibbles);
        const __m256i low = _mm256_shuffle_epi8(lutLow, lowNibbles);
        // Characters outside the alphabet (a line break, usually) end the vector run; the whole groups
        // before the first of them are still taken from this block.
        int groups = 8;
        if (!_mm256_testz_si256(low, high)) {
            const __m256i valid = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
            groups = __builtin_ctz(~unsigned(_mm256_movemask_epi8(valid))) / 4;
        }
        const __m256i isSlash = _mm256_cmpeq_epi8(text, mask2F);
        text = _mm256_add_epi8(text, _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, highNibbles)));
        // Four six-bit values -> one 24-bit value per 32-bit lane -> three bytes each, packed.
        const __m256i pairs = _mm256_maddubs_epi16(text, mergePairs);
        __m256i bytes = _mm256_madd_epi16(pairs, mergeQuads);
        bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, gather), joinLanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
        p += groups * 4;
        o += groups * 3;
        if (groups < 8) {
            // Skipped characters between whole groups (line breaks) are passed over here; anything
            // else is left to the scalar code.
            const unsigned char* next = p;
            while (next < end && kDecodeTable[*next] == kSkipped)
                ++next;
            if (next == p)
                break;
            p = next;
        }
    }
    out = o;
    return p;
}

// One block of 24 bytes, spread as encodeBlocksAvx2 loads them, as 32 characters.
__attribute__((target("avx2"), always_inline)) inline __m256i encodeBlockAvx2(__m256i bytes, __m256i spread,
                                                                              __m256i offsets)
{
    const __m256i groups = _mm256_shuffle_epi8(bytes, spread);
    // The four six-bit values of each group into the four bytes of its lane.
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(ac, bd);
    __m256i classes = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    classes = _mm256_sub_epi8(classes, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, classes));
}

// Encodes blocks of 24 bytes into 32 characters each while 28 bytes can be read from the block's
// start on (every load but the first starts 4 bytes before its block); returns the bytes encoded.
__attribute__((target("avx2"))) qsizetype encodeBlocksAvx2(const unsigned char* in, qsizetype size, char* out)
{
    if (size < 32)
        return 0;
    // Each 128-bit lane holds 12 input bytes at bytes 4..15 (lower lane) or 0..11 (upper lane);
    // every group of three becomes the bytes b1 b0 b2 b1 of one 32-bit lane.
    const __m256i spread = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, 1, 0, 2, 1, 4, 3,
                                            5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Digit offsets by class of six-bit value: A-Z, a-z, 0-9 (ten entries), "+", "/".
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71,
                                             -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    first = _mm256_permutevar8x32_epi32(first, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encodeBlockAvx2(first, spread, offsets));
    qsizetype done = 24;
    out += 32;
    for (; size - done >= 28; done += 24, out += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done - 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encodeBlockAvx2(bytes, spread, offsets));
    }
    return done;
}
#endif

// Decodes the code units [p, end) (char16_t or unsigned char) into `out`, carrying an unfinished
// group in `bits`/`collected` across calls. `out` must have room for the groups the units complete;
// `outEnd` bounds the vector path's stores. Runs of whole groups of the alphabet, all there is in the
// parts a server sends, take the short paths; everything else goes one unit at a time. False when a
// unit outside the alphabet (and not skipped) stands in the text.
template <class Unit>
bool decodeUnits(const Unit* p, const Unit* end, char*& out, const char* outEnd, std::uint32_t& bits, int& collected)
{
    while (p < end) {
        if (collected == 0) {
#ifdef VELMORA_BASE64_AVX2
            if constexpr (sizeof(Unit) == 1) {
                if (end - p >= 32 && hasAvx2())
                    p = decodeBlocksAvx2(p, end, out, outEnd);
            }
#else
            Q_UNUSED(outEnd);
#endif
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
            return false;
        bits = bits << 6 | std::uint32_t(value);
        if (++collected == 4) {
            out = putGroup(out, bits);
            bits = 0;
            collected = 0;
        }
    }
    return true;
}

// The bytes an unfinished group of `collected` values gives at the end of the text; false for a
// single value, which is not a group.
bool finishGroup(std::uint32_t bits, int collected, char*& out)
{
    switch (collected) {
    case 3:
        *out++ = char(bits >> 10);
        *out++ = char(bits >> 2);
        return true;
    case 2:
        *out++ = char(bits >> 4);
        return true;
    case 1:
        return false;
    default:
        return true;
    }
}

template <class Unit>
std::optional<QByteArray> decode(const Unit* text, qsizetype size)
{
    QByteArray result(size / 4 * 3 + 3, Qt::Uninitialized);
    char* out = result.data();
    std::uint32_t bits = 0;
    int collected = 0;
    if (!decodeUnits(text, text + size, out, result.constData() + result.size(), bits, collected)
        || !finishGroup(bits, collected, out))
        return std::nullopt;
    result.truncate(out - result.constData());
    return result;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Every pair of six-bit values as its two characters: one look-up per 12 bits of input.
constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs {};
    for (unsigned i = 0; i < 4096; ++i)
        pairs[i] = { kAlphabet[i >> 6], kAlphabet[i & 0x3F] };
    return pairs;
}();

} // namespace

QString MBBase64::base64Encoding(const QByteArray& data)
{
    return QString::fromLatin1(base64EncodedBytes(data));
}

QByteArray MBBase64::base64EncodedBytes(QByteArrayView data)
{
    QByteArray text(encodedLength(data.size()), Qt::Uninitialized);
    encode(data, text.data());
    return text;
}

void MBBase64::encode(QByteArrayView data, char* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype size = data.size();
    qsizetype i = 0;
#ifdef VELMORA_BASE64_AVX2
    if (size >= 32 && hasAvx2()) {
        i = encodeBlocksAvx2(in, size, out);
        out += i / 3 * 4;
    }
#endif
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
}

std::optional<QByteArray> MBBase64::dataWithBase64EncodedString(const QString& text)
{
    if (text.isNull()) {
        qCWarning(lcSoapRuntime, "Error: String must not be nil");
        return std::nullopt;
    }
    return decode(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

std::optional<QByteArray> MBBase64::dataWithBase64EncodedUtf8(QByteArrayView text)
{
    if (text.startsWith(kByteOrderMark))
        text = text.sliced(3);
    return decode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void MBBase64::Utf8Decoder::append(QByteArrayView piece)
{
    if (m_failed || piece.isEmpty())
        return;
    if (!m_headDone) {
        // A byte-order mark counts only at the very start of the text, however it is cut.
        m_head.append(piece);
        if (m_head.size() < 3 && QByteArrayView(kByteOrderMark).startsWith(m_head))
            return;
        m_headDone = true;
        const QByteArray head = std::exchange(m_head, QByteArray());
        decodePiece(head.startsWith(kByteOrderMark) ? QByteArrayView(head).sliced(3) : QByteArrayView(head));
        return;
    }
    decodePiece(piece);
}

bool MBBase64::Utf8Decoder::appendPlainText(QByteArrayView piece)
{
    if (m_failed || piece.isEmpty() || !m_head.isEmpty()
        || (!m_headDone && static_cast<unsigned char>(piece.front()) == 0xEF))
        return false;
    // The decoder skips vertical tab and form feed as white space; XML allows neither.
    if (std::memchr(piece.data(), '\v', size_t(piece.size())) || std::memchr(piece.data(), '\f', size_t(piece.size())))
        return false;
    const qsizetype size = m_size;
    const std::uint32_t bits = m_bits;
    const int collected = m_collected;
    decodePiece(piece);
    if (m_failed || (m_size == size && m_collected == collected)) {
        m_failed = false;
        m_size = size;
        m_bits = bits;
        m_collected = collected;
        return false;
    }
    m_headDone = true;
    return true;
}

void MBBase64::Utf8Decoder::decodePiece(QByteArrayView piece)
{
    // Room for every group the piece completes and for the end of the last one.
    const qsizetype needed = m_size + (m_collected + piece.size()) / 4 * 3 + 3;
    if (m_data.size() < needed)
        m_data.resize(qMax(needed, m_data.size() * 2));
    char* out = m_data.data() + m_size;
    const auto* units = reinterpret_cast<const unsigned char*>(piece.data());
    m_failed = !decodeUnits(units, units + piece.size(), out, m_data.constData() + m_data.size(), m_bits, m_collected);
    m_size = out - m_data.constData();
}

std::optional<QByteArray> MBBase64::Utf8Decoder::finish()
{
    if (!m_headDone && !m_head.isEmpty()) {
        m_headDone = true;
        decodePiece(std::exchange(m_head, QByteArray()));
    }
    if (m_failed)
        return std::nullopt;
    if (m_data.size() < m_size + 3)
        m_data.resize(m_size + 3);
    char* out = m_data.data() + m_size;
    if (!finishGroup(m_bits, m_collected, out))
        return std::nullopt;
    m_data.truncate(out - m_data.constData());
    m_size = 0;
    return std::exchange(m_data, QByteArray());
}

SOAP_RUNTIME_END_NAMESPACE
