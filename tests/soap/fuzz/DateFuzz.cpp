// Fuzz target: the ISO 8601 reader. The first byte picks strict mode and the time separator, the rest
// is the text. Whatever parses must report a range inside the text and survive the formatter.
#include "ISO8601Parsing.h"
#include "ISO8601Unparsing.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const bool strictly = data[0] & 1;
    static constexpr char16_t separators[] = {u':', u'.', u',', u'-', u' ', u'\0', u'T', u'\u00e9'};
    const char16_t separator = separators[(data[0] >> 1) & 7];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    ISO8601ParseRange range;
    const std::optional<QDateTime> date =
        ISO8601Parsing::dateWithString(text, strictly, separator, &range);
    if (!date) {
        if (range.location != ISO8601NotFound || range.length != 0)
            abort();
        return 0;
    }
    if (!date->isValid() || range.location < 0 || range.length < 0
        || range.location + range.length > text.toUtf8().size())
        abort();

    // Complete forms written by the formatter read back to the same instant.
    const int year = date->toUTC().date().year();
    if (year > 1000 && year < 9999) { // week-numbering years stay four digits too
        const QString forms[] = {
            ISO8601Unparsing::ISO8601DateString(*date),
            ISO8601Unparsing::ISO8601WeekDateString(*date),
            ISO8601Unparsing::ISO8601OrdinalDateString(*date),
        };
        for (const QString& form : forms) {
            const std::optional<QDateTime> back = ISO8601Parsing::dateWithString(form, true);
            if (!back || *back != *date)
                abort();
        }
    }
    return 0;
}
