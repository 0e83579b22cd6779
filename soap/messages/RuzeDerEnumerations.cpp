/*
 * Converts the four enumerations to and from their wire texts through one table per enumeration,
 * where index i holds the text of value i + 1. valueOf scans a table and returns the first
 * matching index plus one, or 0 when nothing matches. textOf range-checks the value and indexes
 * value - 1. Each exported pair only casts around these two templates.
 */
#include "RuzeDerEnumerations.h"

#include <QLatin1StringView>

#include <array>

namespace {

// Texts of values 1 to n.
constexpr std::array<QLatin1StringView, 5> responseCodeTexts{
    QLatin1StringView("OK"), QLatin1StringView("NewVersionAvailable"),
    QLatin1StringView("AuthenticationFailed"), QLatin1StringView("NewVersionRequired"),
    QLatin1StringView("UnknownError")};

constexpr std::array<QLatin1StringView, 4> addressTypeTexts{
    QLatin1StringView("Unknown"), QLatin1StringView("StreetAddress"),
    QLatin1StringView("PostalAddress"), QLatin1StringView("PersonAddress")};

constexpr std::array<QLatin1StringView, 5> participantStatusTexts{
    QLatin1StringView("Unknown"), QLatin1StringView("NotSeen"), QLatin1StringView("Seen"),
    QLatin1StringView("Accepted"), QLatin1StringView("Declined")};

constexpr std::array<QLatin1StringView, 4> checkoutStatusTexts{
    QLatin1StringView("NotCheckedOut"), QLatin1StringView("CheckedOutOwn"),
    QLatin1StringView("CheckedOutOther"), QLatin1StringView("NotSupported")};

template <std::size_t N>
int32_t valueOf(const std::array<QLatin1StringView, N>& texts, const QString& text)
{
    // The comparison of QString with QLatin1StringView is exact and case-sensitive. For example,
    // "Accepted" matches index 3 of the participant table and gives 4.
    for (std::size_t i = 0; i < N; ++i) {
        if (text == texts[i])
            return int32_t(i + 1);
    }
    return 0;
}

template <std::size_t N>
QString textOf(const std::array<QLatin1StringView, N>& texts, int32_t value)
{
    // The lower bound is needed for 0, which would pass the size check; a negative value also
    // fails the upper check once cast to size_t. With N = 4, value 4 gives texts[3] and value 5
    // gives the empty string.
    if (value < 1 || std::size_t(value) > N)
        return QStringLiteral("");
    return QString(texts[std::size_t(value) - 1]);
}

} // namespace

tns1_RodoRod2ResponseCode tns1_RodoRod2ResponseCode_enumFromString(const QString& text)
{
    return tns1_RodoRod2ResponseCode(valueOf(responseCodeTexts, text));
}

QString tns1_RodoRod2ResponseCode_stringFromEnum(tns1_RodoRod2ResponseCode value)
{
    // The unscoped enum has an int32_t underlying type, so it converts implicitly to the int32_t
    // parameter.
    return textOf(responseCodeTexts, value);
}

tns1_AddressType tns1_AddressType_enumFromString(const QString& text)
{
    return tns1_AddressType(valueOf(addressTypeTexts, text));
}

QString tns1_AddressType_stringFromEnum(tns1_AddressType value)
{
    return textOf(addressTypeTexts, value);
}

tns1_ParticipantStatus tns1_ParticipantStatus_enumFromString(const QString& text)
{
    return tns1_ParticipantStatus(valueOf(participantStatusTexts, text));
}

QString tns1_ParticipantStatus_stringFromEnum(tns1_ParticipantStatus value)
{
    return textOf(participantStatusTexts, value);
}

RuzeDerServerSvc_CheckoutStatus RuzeDerServerSvc_CheckoutStatus_enumFromString(const QString& text)
{
    return RuzeDerServerSvc_CheckoutStatus(valueOf(checkoutStatusTexts, text));
}

QString RuzeDerServerSvc_CheckoutStatus_stringFromEnum(RuzeDerServerSvc_CheckoutStatus value)
{
    return textOf(checkoutStatusTexts, value);
}
