/*
 * Declares three request and response pairs, and each request holds only a DocumentId. The status
 * reply carries who holds the document and its status enumeration. The check-out reply carries
 * only the resulting status, and the check-in reply carries nothing.
 */
#pragma once

// Check-out status, check-out and check-in of a document (the RuzeDer6 contract). These classes have
// no signer slot, every accessor is atomic, and the check-out status is written under the prefix
// "RuzeDerServerSvc" ("RuzeDerServerSvc:CheckoutStatus").

#include "RuzeDerFieldKinds.h"

// The three requests differ only in their class; each holds this one DocumentId field.
#define RuzeDerServerSvc_GetCheckoutStatusRequest_FIELDS(F) \
    F(AtomicNumber, DocumentId)

class RuzeDerServerSvc_GetCheckoutStatusRequest final
    : public RuzeDerMessageT<RuzeDerServerSvc_GetCheckoutStatusRequest, RuzeDerServerSvcFamily> {
    VELMORA_SOAP_MESSAGE(RuzeDerServerSvc_GetCheckoutStatusRequest,
                         RuzeDerServerSvc_GetCheckoutStatusRequest_FIELDS)
};

// Each field is atomic on its own, so a reader on another thread may see CheckedOutBy and
// CheckoutStatus from different moments.
#define RuzeDerServerSvc_GetCheckoutStatusResponse_FIELDS(F)          \
    F(AtomicString, CheckedOutBy)                                     \
    F(AtomicEnum<RuzeDerServerSvc_CheckoutStatus>, CheckoutStatus)

class RuzeDerServerSvc_GetCheckoutStatusResponse final
    : public RuzeDerMessageT<RuzeDerServerSvc_GetCheckoutStatusResponse, RuzeDerServerSvcFamily> {
    VELMORA_SOAP_MESSAGE(RuzeDerServerSvc_GetCheckoutStatusResponse,
                         RuzeDerServerSvc_GetCheckoutStatusResponse_FIELDS)
};

#define RuzeDerServerSvc_CheckoutDocumentRequest_FIELDS(F) \
    F(AtomicNumber, DocumentId)

// Same single DocumentId as the status request; the two differ only in which operation they name.
class RuzeDerServerSvc_CheckoutDocumentRequest final
    : public RuzeDerMessageT<RuzeDerServerSvc_CheckoutDocumentRequest, RuzeDerServerSvcFamily> {
    VELMORA_SOAP_MESSAGE(RuzeDerServerSvc_CheckoutDocumentRequest,
                         RuzeDerServerSvc_CheckoutDocumentRequest_FIELDS)
};

// Only the status comes back, as the same enumeration the status request returns; who holds the
// document is not reported here.
#define RuzeDerServerSvc_CheckoutDocumentResponse_FIELDS(F) \
    F(AtomicEnum<RuzeDerServerSvc_CheckoutStatus>, CheckoutStatus)

class RuzeDerServerSvc_CheckoutDocumentResponse final
    : public RuzeDerMessageT<RuzeDerServerSvc_CheckoutDocumentResponse, RuzeDerServerSvcFamily> {
    VELMORA_SOAP_MESSAGE(RuzeDerServerSvc_CheckoutDocumentResponse,
                         RuzeDerServerSvc_CheckoutDocumentResponse_FIELDS)
};

#define RuzeDerServerSvc_CheckinDocumentRequest_FIELDS(F) \
    F(AtomicNumber, DocumentId)

class RuzeDerServerSvc_CheckinDocumentRequest final
    : public RuzeDerMessageT<RuzeDerServerSvc_CheckinDocumentRequest, RuzeDerServerSvcFamily> {
    VELMORA_SOAP_MESSAGE(RuzeDerServerSvc_CheckinDocumentRequest,
                         RuzeDerServerSvc_CheckinDocumentRequest_FIELDS)
};

// Empty field list: a check-in reply has no fields to read.
#define RuzeDerServerSvc_CheckinDocumentResponse_FIELDS(F)

class RuzeDerServerSvc_CheckinDocumentResponse final
    : public RuzeDerMessageT<RuzeDerServerSvc_CheckinDocumentResponse, RuzeDerServerSvcFamily> {
    VELMORA_SOAP_MESSAGE(RuzeDerServerSvc_CheckinDocumentResponse,
                         RuzeDerServerSvc_CheckinDocumentResponse_FIELDS)
};
