/*
 * Builds the person record from scalar name fields, string-array records for phones, mail and
 * links, and three AddressData records, all through VELMORA_SOAP_MESSAGE field lists.
 * ParticipantData passes tns1_PersonData as the third template argument, so it carries every
 * person field plus Status. ArrayOfParticipantData is the list class that holds participants.
 * Unset optional fields and null records write no element.
 */
#pragma once

// Persons and their addresses as the service describes them, and the participants of an appointment
// (persons with a participation status). Only read from replies.

#include "ArrayOfString.h"
#include "RuzeDerFieldKinds.h"

// AddressType is an Enum field: 0 writes no element, and text that is not one of its four texts
// reads as 0. Latitude and Longitude are Number fields held as an optional double.
#define tns1_AddressData_FIELDS(F)          \
    F(Number, AddressId)                    \
    F(Enum<tns1_AddressType>, AddressType)  \
    F(String, Address1)                     \
    F(String, Address2)                     \
    F(String, Address3)                     \
    F(String, City)                         \
    F(String, County)                       \
    F(String, ZipCode)                      \
    F(String, State)                        \
    F(Number, Latitude)                     \
    F(String, FormattedAddress)             \
    F(Number, Longitude)

class tns1_AddressData final : public RuzeDerMessageT<tns1_AddressData, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_AddressData, tns1_AddressData_FIELDS)
};

// Wire order (not alphabetical).
#define tns1_PersonData_FIELDS(F)                   \
    F(Number, PersonId)                             \
    F(Number, ContactId)                            \
    F(String, ContactName)                          \
    F(String, ContactDepartment)                    \
    F(String, ContactFullName)                      \
    F(String, ContactCategory)                      \
    F(String, ContactBusiness)                      \
    F(String, PersonFirstName)                      \
    F(String, PersonMiddleName)                     \
    F(String, PersonLastName)                       \
    F(String, PersonTitle)                          \
    F(String, PersonPosition)                       \
    F(String, PersonMrMrs)                          \
    F(String, PersonAcademicTitle)                  \
    F(String, PersonFullName)                       \
    F(String, PersonFormalName)                     \
    F(Record<tns2_ArrayOfstring>, PhoneContact)     \
    F(Record<tns2_ArrayOfstring>, PhoneDirect)      \
    F(Record<tns2_ArrayOfstring>, PhoneMobile)      \
    F(Record<tns2_ArrayOfstring>, PhonePrivate)     \
    F(Record<tns2_ArrayOfstring>, PhoneFax)         \
    F(Record<tns2_ArrayOfstring>, EMail)            \
    F(Record<tns2_ArrayOfstring>, Messenger)        \
    F(Record<tns2_ArrayOfstring>, Voip)             \
    F(Record<tns2_ArrayOfstring>, ContactUrl)       \
    F(Record<tns2_ArrayOfstring>, Url)              \
    F(Record<tns1_AddressData>, StreetAddress)      \
    F(Record<tns1_AddressData>, PostalAddress)      \
    F(String, ContactCountry)                       \
    F(Record<tns1_AddressData>, PersonAddress)      \
    F(String, PersonCountry)                        \
    F(Number, PersonPictureId)

// Not final: tns1_ParticipantData extends it.
class tns1_PersonData : public RuzeDerMessageT<tns1_PersonData, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_PersonData, tns1_PersonData_FIELDS)
};

// Status is read from the element's text with no xsi:type check. For example, "Seen" gives
// tns1_ParticipantStatus_Seen (3), while "seen" or any other text gives 0.
#define tns1_ParticipantData_FIELDS(F) \
    F(Enum<tns1_ParticipantStatus>, Status)

// A person taking part in an appointment. Written with the xsi:type "tns1:ParticipantData", the person
// fields first and "Status" last; read by the person's reading, then its own pass for "Status".
class tns1_ParticipantData final
    : public RuzeDerMessageT<tns1_ParticipantData, RuzeDerTns1Family, tns1_PersonData> {
    VELMORA_SOAP_MESSAGE(tns1_ParticipantData, tns1_ParticipantData_FIELDS)

protected:
    QString xsiType() const override { return QStringLiteral("tns1:ParticipantData"); }
};

// Items are read through RecordValue<tns1_ParticipantData>. An item whose xsi:type names another
// or unknown class, or an early value holding another class, reads as null and is dropped, so the
// list holds only participants.
class tns1_ArrayOfParticipantData final
    : public RuzeDerMessageT<tns1_ArrayOfParticipantData, RuzeDerTns1Family> {
    VELMORA_SOAP_LIST_MESSAGE(tns1_ArrayOfParticipantData, RecordList<tns1_ParticipantData>,
                              ParticipantData, addParticipantData)
};
