#pragma once

// The enumerations of the RuzeDer service. Each is a set of texts numbered 1 to n in the order below;
// 0 stands for "no value". The values are 32-bit signed integers: a field may hold any such value,
// and one outside 1 to n has the empty string as its text.
//
// X_enumFromString(text) compares the text with the texts in order, exactly and case-sensitively (no
// trimming); no match, an empty or a null string give 0.
// X_stringFromEnum(value) gives the value's text for 1 to n, else the empty string.

#include <QString>

#include <cstdint>

enum tns1_RodoRod2ResponseCode : int32_t {
    tns1_RodoRod2ResponseCode_none = 0,
    tns1_RodoRod2ResponseCode_OK = 1,
    tns1_RodoRod2ResponseCode_NewVersionAvailable = 2,
    tns1_RodoRod2ResponseCode_AuthenticationFailed = 3,
    tns1_RodoRod2ResponseCode_NewVersionRequired = 4,
    tns1_RodoRod2ResponseCode_UnknownError = 5,
};
tns1_RodoRod2ResponseCode tns1_RodoRod2ResponseCode_enumFromString(const QString& text);
QString tns1_RodoRod2ResponseCode_stringFromEnum(tns1_RodoRod2ResponseCode value);

enum tns1_AddressType : int32_t {
    tns1_AddressType_none = 0,
    tns1_AddressType_Unknown = 1,
    tns1_AddressType_StreetAddress = 2,
    tns1_AddressType_PostalAddress = 3,
    tns1_AddressType_PersonAddress = 4,
};
tns1_AddressType tns1_AddressType_enumFromString(const QString& text);
QString tns1_AddressType_stringFromEnum(tns1_AddressType value);

enum tns1_ParticipantStatus : int32_t {
    tns1_ParticipantStatus_none = 0,
    tns1_ParticipantStatus_Unknown = 1,
    tns1_ParticipantStatus_NotSeen = 2,
    tns1_ParticipantStatus_Seen = 3,
    tns1_ParticipantStatus_Accepted = 4,
    tns1_ParticipantStatus_Declined = 5,
};
tns1_ParticipantStatus tns1_ParticipantStatus_enumFromString(const QString& text);
QString tns1_ParticipantStatus_stringFromEnum(tns1_ParticipantStatus value);

enum RuzeDerServerSvc_CheckoutStatus : int32_t {
    RuzeDerServerSvc_CheckoutStatus_none = 0,
    RuzeDerServerSvc_CheckoutStatus_NotCheckedOut = 1,
    RuzeDerServerSvc_CheckoutStatus_CheckedOutOwn = 2,
    RuzeDerServerSvc_CheckoutStatus_CheckedOutOther = 3,
    RuzeDerServerSvc_CheckoutStatus_NotSupported = 4,
};
RuzeDerServerSvc_CheckoutStatus RuzeDerServerSvc_CheckoutStatus_enumFromString(const QString& text);
QString RuzeDerServerSvc_CheckoutStatus_stringFromEnum(RuzeDerServerSvc_CheckoutStatus value);

// Lets the message machinery find the two functions of an enumeration from its type.
template <class E>
struct RuzeDerEnumTraits;

#define VELMORA_RUZEDER_ENUM_TRAITS(E)                                                  \
    template <>                                                                        \
    struct RuzeDerEnumTraits<E> {                                                      \
        static E fromString(const QString& text) { return E##_enumFromString(text); } \
        static QString toString(E value) { return E##_stringFromEnum(value); }        \
    };

VELMORA_RUZEDER_ENUM_TRAITS(tns1_RodoRod2ResponseCode)
VELMORA_RUZEDER_ENUM_TRAITS(tns1_AddressType)
VELMORA_RUZEDER_ENUM_TRAITS(tns1_ParticipantStatus)
VELMORA_RUZEDER_ENUM_TRAITS(RuzeDerServerSvc_CheckoutStatus)

#undef VELMORA_RUZEDER_ENUM_TRAITS
