/*
 * Declares three messages: a request with an empty field list, its response carrying a start date
 * and an end date, and the period request, which has the same two fields in the same order.
 */
#pragma once

// The period the calendar synchronisation covers, and the request for the appointments of a period
// (its reply is in AppointmentRecords.h).

#include "RuzeDerFieldKinds.h"

// Expands to nothing, so this request carries no fields.
#define tns1_GetAppointmentSyncDateRange_FIELDS(F)

class tns1_GetAppointmentSyncDateRange final
    : public RuzeDerMessageT<tns1_GetAppointmentSyncDateRange, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetAppointmentSyncDateRange, tns1_GetAppointmentSyncDateRange_FIELDS)
};

#define tns1_GetAppointmentSyncDateRangeResponse_FIELDS(F) \
    F(DateTime, StartDate)                                 \
    F(DateTime, EndDate)

class tns1_GetAppointmentSyncDateRangeResponse final
    : public RuzeDerMessageT<tns1_GetAppointmentSyncDateRangeResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetAppointmentSyncDateRangeResponse,
                         tns1_GetAppointmentSyncDateRangeResponse_FIELDS)
};

// Field for field the same as the sync-range response above, in the same order.
#define tns1_GetAppointmentsInDateRange_FIELDS(F) \
    F(DateTime, StartDate)                        \
    F(DateTime, EndDate)

class tns1_GetAppointmentsInDateRange final
    : public RuzeDerMessageT<tns1_GetAppointmentsInDateRange, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetAppointmentsInDateRange, tns1_GetAppointmentsInDateRange_FIELDS)
};
