// Fuzz target: the property-list reader over libplist's binary and XML forms. Nothing read may stop
// the process; whatever reads must write, and what is written must read again and write the same.
#include "PropertyList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QVariant> value = PropertyList::fromData(input);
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
