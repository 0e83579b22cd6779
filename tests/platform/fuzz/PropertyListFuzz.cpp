// Fuzz target: the property-list reader over libplist's binary and XML forms. Nothing read may stop
// the process; whatever reads must write, and what is written must read again and write the same.
//
// Inputs of up to 256 KB are read as they are. A reader that fails only on a document thousands of
// levels deep needs more than that, so an input that starts with the byte 0xFF stands for a document
// made of a head, a part repeated many times and a tail:
//   0xFF, count (3 bytes, big-endian), head length (1 byte), part length (1 byte), head, part, tail
// reads as head + part x count + tail (at most 16 MiB): "<array><!--</array>-->" 200,000 times is
// an input of 40 bytes.
#include "PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

constexpr size_t kLargestInput = 256 * 1024;
constexpr qsizetype kLargestDocument = 16 * 1024 * 1024;

// The document an input stands for; none when it stands for none or for one beyond 16 MiB.
std::optional<QByteArray> documentOf(const uint8_t* data, size_t size)
{
    if (size == 0 || data[0] != 0xFF)
        return size <= kLargestInput ? std::optional<QByteArray>(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))
                                     : std::nullopt;
    if (size < 6)
        return std::nullopt;
    const qsizetype count = (qsizetype(data[1]) << 16) | (qsizetype(data[2]) << 8) | qsizetype(data[3]);
    const size_t headLength = data[4];
    const size_t partLength = data[5];
    if (size < 6 + headLength + partLength || size - 6 - headLength - partLength > kLargestInput)
        return std::nullopt;
    const char* const head = reinterpret_cast<const char*>(data) + 6;
    const char* const part = head + headLength;
    const char* const tail = part + partLength;
    const qsizetype tailLength = qsizetype(size - 6 - headLength - partLength);
    if (qsizetype(headLength) + count * qsizetype(partLength) + tailLength > kLargestDocument)
        return std::nullopt;
    QByteArray document(head, qsizetype(headLength));
    document.append(QByteArray(part, qsizetype(partLength)).repeated(count));
    document.append(tail, tailLength);
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QByteArray> input = documentOf(data, size);
    if (!input)
        return 0;
    const std::optional<QVariant> value = PropertyList::fromData(*input);
    if (!value)
        return 0;
    const std::optional<QByteArray> written = PropertyList::toXml(*value);
    if (!written)
        return 0; // e.g. an integer beyond the range of a signed 64-bit number
    const std::optional<QVariant> again = PropertyList::fromData(*written);
    if (!again)
        abort();
    const std::optional<QByteArray> rewritten = PropertyList::toXml(*again);
    if (!rewritten || *rewritten != *written)
        abort();
    return 0;
}
