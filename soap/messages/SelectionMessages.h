/*
 * Declares the requests and replies for listing selections, listing a selection's person members
 * and fetching a person's picture, along with the record and list classes their replies carry.
 * VELMORA_SOAP_MESSAGE turns each field list into getters, setters, writing and reading. A reply
 * holds a list message as a record field, and that list holds the records.
 */
#pragma once

// Selections (named person lists of the CRM), their person members and person pictures.

#include "PersonRecords.h"
#include "RuzeDerFieldKinds.h"

// A request with one optional string; when unset, no SearchTerm element is written.
#define tns1_GetSelections_FIELDS(F) \
    F(String, SearchTerm)

class tns1_GetSelections final : public RuzeDerMessageT<tns1_GetSelections, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetSelections, tns1_GetSelections_FIELDS)
};

// Names the selection by a number field; reading an absent element leaves it unset.
#define tns1_GetSelectionPersonMembers_FIELDS(F) \
    F(Number, SelectionId)

class tns1_GetSelectionPersonMembers final
    : public RuzeDerMessageT<tns1_GetSelectionPersonMembers, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetSelectionPersonMembers, tns1_GetSelectionPersonMembers_FIELDS)
};

// The person is named by a number field.
#define tns1_GetPersonPicture_FIELDS(F) \
    F(Number, PersonId)

class tns1_GetPersonPicture final
    : public RuzeDerMessageT<tns1_GetPersonPicture, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetPersonPicture, tns1_GetPersonPicture_FIELDS)
};

// A record read from the list's items; fields are written in the order listed, id before name.
#define tns1_SelectionData_FIELDS(F) \
    F(Number, SelectionId)           \
    F(String, SelectionName)

class tns1_SelectionData final : public RuzeDerMessageT<tns1_SelectionData, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_SelectionData, tns1_SelectionData_FIELDS)
};

// A list message of tns1_SelectionData records, declared with the item name SelectionData and the
// adder addSelectionData.
class tns1_ArrayOfSelectionData final
    : public RuzeDerMessageT<tns1_ArrayOfSelectionData, RuzeDerTns1Family> {
    VELMORA_SOAP_LIST_MESSAGE(tns1_ArrayOfSelectionData, RecordList<tns1_SelectionData>,
                              SelectionData, addSelectionData)
};

// The items are tns1_PersonData records, whose class comes from PersonRecords.h.
class tns1_ArrayOfPersonData final
    : public RuzeDerMessageT<tns1_ArrayOfPersonData, RuzeDerTns1Family> {
    VELMORA_SOAP_LIST_MESSAGE(tns1_ArrayOfPersonData, RecordList<tns1_PersonData>, PersonData,
                              addPersonData)
};

// The reply's only child is the list, held as a record field named Selections.
#define tns1_GetSelectionsResponse_FIELDS(F) \
    F(Record<tns1_ArrayOfSelectionData>, Selections)

class tns1_GetSelectionsResponse final
    : public RuzeDerMessageT<tns1_GetSelectionsResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetSelectionsResponse, tns1_GetSelectionsResponse_FIELDS)
};

// Same shape as the selections reply, but the list holds person records under the element Persons.
#define tns1_GetSelectionPersonMembersResponse_FIELDS(F) \
    F(Record<tns1_ArrayOfPersonData>, Persons)

class tns1_GetSelectionPersonMembersResponse final
    : public RuzeDerMessageT<tns1_GetSelectionPersonMembersResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetSelectionPersonMembersResponse,
                         tns1_GetSelectionPersonMembersResponse_FIELDS)
};

// The picture arrives as a single Bytes field.
#define tns1_GetPersonPictureResponse_FIELDS(F) \
    F(Bytes, Image)

class tns1_GetPersonPictureResponse final
    : public RuzeDerMessageT<tns1_GetPersonPictureResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetPersonPictureResponse, tns1_GetPersonPictureResponse_FIELDS)
};
