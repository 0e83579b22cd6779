/*
 * The reply has one field, Appointments, which is a list of AppointmentData records. Each record
 * carries its contact, person, project and sale ids and names as flat fields. It also carries a
 * nested Participants list, whose type comes from PersonRecords.h.
 */
#pragma once

// The appointments of a period: the reply of GetAppointmentsInDateRange and its records.

#include "PersonRecords.h"
#include "RuzeDerFieldKinds.h"

// There are 28 fields. Participants is the only one that is a record; the other 27 are Number,
// DateTime, Boolean or String values.
#define tns1_AppointmentData_FIELDS(F)                      \
    F(Number, AppointmentId)                                \
    F(DateTime, StartTime)                                  \
    F(DateTime, EndDate)                                    \
    F(Boolean, IsAllDay)                                    \
    F(Boolean, HasAlarm)                                    \
    F(DateTime, AlarmTime)                                  \
    F(String, TaskName)                                     \
    F(String, Location)                                     \
    F(Number, Latitude)                                     \
    F(Number, Longitude)                                    \
    F(String, AppointmentText)                              \
    F(Boolean, IsInvitation)                                \
    F(Boolean, IsAssignment)                                \
    F(Boolean, IsTentative)                                 \
    F(Boolean, IsCompleted)                                 \
    F(Boolean, IsBusy)                                      \
    F(Number, ContactId)                                    \
    F(String, ContactName)                                  \
    F(String, ContactDepartment)                            \
    F(String, ContactFullName)                              \
    F(Number, PersonId)                                     \
    F(String, PersonFullName)                               \
    F(String, PersonFormalName)                             \
    F(Number, ProjectId)                                    \
    F(String, ProjectName)                                  \
    F(Number, SaleId)                                       \
    F(String, SaleName)                                     \
    F(Record<tns1_ArrayOfParticipantData>, Participants)

// The start is named StartTime and the end EndDate, the same pairing as in the alarm record.
class tns1_AppointmentData final
    : public RuzeDerMessageT<tns1_AppointmentData, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_AppointmentData, tns1_AppointmentData_FIELDS)
};

class tns1_ArrayOfAppointmentData final
    : public RuzeDerMessageT<tns1_ArrayOfAppointmentData, RuzeDerTns1Family> {
    VELMORA_SOAP_LIST_MESSAGE(tns1_ArrayOfAppointmentData, RecordList<tns1_AppointmentData>,
                              AppointmentData, addAppointmentData)
};

#define tns1_GetAppointmentsInDateRangeResponse_FIELDS(F) \
    F(Record<tns1_ArrayOfAppointmentData>, Appointments)

// Appointments is a list field of the reply element itself. A ReplyRecordTaker in scope is
// therefore offered each AppointmentData as soon as it is complete, and a record it takes is left
// out of this list.
class tns1_GetAppointmentsInDateRangeResponse final
    : public RuzeDerMessageT<tns1_GetAppointmentsInDateRangeResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetAppointmentsInDateRangeResponse,
                         tns1_GetAppointmentsInDateRangeResponse_FIELDS)
};
