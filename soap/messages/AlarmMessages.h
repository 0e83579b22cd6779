/*
 * Declares each message as a class whose fields come from an F(kind, name) list handed to
 * VELMORA_SOAP_MESSAGE, or from an item type handed to VELMORA_SOAP_LIST_MESSAGE. A reply nests
 * three levels deep: GetAlarmsResponse holds one RuzeDerMultiAlarmData under Response, that record
 * holds an ArrayOfRuzeDerAlarmData under Alarms, and the list's items are RuzeDerAlarmData
 * records.
 */
#pragma once

// The alarm poll: the request, its reply with the polling settings and the list of due alarms.

#include "RuzeDerFieldKinds.h"

#define tns1_GetAlarms_FIELDS(F)                \
    F(Number, DefaultAlarmLeadTimeInMinutes)    \
    F(Boolean, IncludeAllAppointments)          \
    F(Boolean, IncludeInvitations)

class tns1_GetAlarms final : public RuzeDerMessageT<tns1_GetAlarms, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetAlarms, tns1_GetAlarms_FIELDS)
};

// Wire order: the first seventeen alphabetically, then the four the contract added later.
#define tns1_RuzeDerAlarmData_FIELDS(F) \
    F(DateTime, AlarmTime)              \
    F(Number, AppointmentId)            \
    F(String, AppointmentText)          \
    F(Number, ContactId)                \
    F(String, ContactName)              \
    F(DateTime, EndDate)                \
    F(Boolean, IsAssignment)            \
    F(Boolean, IsInvitation)            \
    F(Boolean, IsTentative)             \
    F(String, Location)                 \
    F(String, PersonFullName)           \
    F(Number, PersonId)                 \
    F(Number, ProjectId)                \
    F(String, ProjectName)              \
    F(Number, SaleId)                   \
    F(String, SaleName)                 \
    F(DateTime, StartTime)              \
    F(String, ContactDepartment)        \
    F(String, ContactFullName)          \
    F(String, FormalName)               \
    F(String, TaskName)

// Like AppointmentData, this record has AlarmTime, StartTime and EndDate, but the field sets
// differ. For example, this one has FormalName where AppointmentData has PersonFormalName, so the
// two records are not interchangeable.
class tns1_RuzeDerAlarmData final
    : public RuzeDerMessageT<tns1_RuzeDerAlarmData, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_RuzeDerAlarmData, tns1_RuzeDerAlarmData_FIELDS)
};

class tns1_ArrayOfRuzeDerAlarmData final
    : public RuzeDerMessageT<tns1_ArrayOfRuzeDerAlarmData, RuzeDerTns1Family> {
    // As in ArrayOfString, the third argument names the item element and the fourth names the
    // method that appends an item.
    VELMORA_SOAP_LIST_MESSAGE(tns1_ArrayOfRuzeDerAlarmData, RecordList<tns1_RuzeDerAlarmData>,
                              RuzeDerAlarmData, addRuzeDerAlarmData)
};

#define tns1_RuzeDerMultiAlarmData_FIELDS(F)            \
    F(Record<tns1_ArrayOfRuzeDerAlarmData>, Alarms)     \
    F(Number, PollingInterval)                          \
    F(Number, SilentAfter)

class tns1_RuzeDerMultiAlarmData final
    : public RuzeDerMessageT<tns1_RuzeDerMultiAlarmData, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_RuzeDerMultiAlarmData, tns1_RuzeDerMultiAlarmData_FIELDS)
};

#define tns1_GetAlarmsResponse_FIELDS(F) \
    F(Record<tns1_RuzeDerMultiAlarmData>, Response)

// The alarm list sits inside Response rather than being a field of the reply element itself, so a
// ReplyRecordTaker is not offered the alarms one by one.
class tns1_GetAlarmsResponse final
    : public RuzeDerMessageT<tns1_GetAlarmsResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetAlarmsResponse, tns1_GetAlarmsResponse_FIELDS)
};
