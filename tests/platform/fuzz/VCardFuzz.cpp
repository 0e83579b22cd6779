// Fuzz target: the vCard reader and writer. Whatever reads must write a card that reads back equal,
// and writing that again must give the same bytes.
#include "VCard.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Contact> contact = VCard::read(input);
    if (!contact)
        return 0;
    const QDateTime revision(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    const QByteArray written = VCard::write(*contact, revision);
    const std::optional<Contact> again = VCard::read(written);
    if (!again || !(*again == *contact))
        abort();
    if (VCard::write(*again, revision) != written)
        abort();
    return 0;
}
