// Fuzz target: the vCard reader and writer. Whatever reads must write a card that reads back equal,
// and writing that again must give the same bytes. Reading only a few properties must find them as
// reading the whole card does.
#include "VCard.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    bool moreCards = false;
    const std::optional<Contact> contact = VCard::read(input, nullptr, &moreCards);
    bool moreCardsToo = false;
    const QList<QByteArray> names{"UID", "CATEGORIES", "X-VELMORA-SITE"};
    const std::optional<Contact> few = VCard::readOnly(input, names, nullptr, &moreCardsToo);
    if (few.has_value() != contact.has_value() || moreCardsToo != moreCards)
        abort();
    if (!contact)
        return 0;
    auto sites = [](const Contact& c) {
        QList<VCardProperty> found;
        for (const VCardProperty& p : c.otherProperties)
            if (p.name == QLatin1String("X-VELMORA-SITE"))
                found << p;
        return found;
    };
    if (few->uid != contact->uid || few->categories != contact->categories || sites(*few) != sites(*contact))
        abort();
    const QDateTime revision(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    const QByteArray written = VCard::write(*contact, revision);
    const std::optional<Contact> again = VCard::read(written);
    if (!again || !(*again == *contact))
        abort();
    if (VCard::write(*again, revision) != written)
        abort();
    return 0;
}
