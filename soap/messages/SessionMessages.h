/*
 * Declares the request and reply pairs for log-in, the ticket check and system information, each
 * generated from its field list by VELMORA_SOAP_MESSAGE. The order of the F entries is the order
 * the children are written.
 */
#pragma once

// Log-in (Authenticate), the ticket check (Hello) and the server's system information. Hello carries
// everything in the SOAP header, so its messages have no fields.

#include "RuzeDerFieldKinds.h"

// Password is written before UserName because that is the listed wire order.
#define tns1_Authenticate_FIELDS(F) \
    F(String, Password)             \
    F(String, UserName)

class tns1_Authenticate final : public RuzeDerMessageT<tns1_Authenticate, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_Authenticate, tns1_Authenticate_FIELDS)
};

// The reply's single string field holds the ticket.
#define tns1_AuthenticateResponse_FIELDS(F) \
    F(String, Ticket)

class tns1_AuthenticateResponse final
    : public RuzeDerMessageT<tns1_AuthenticateResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_AuthenticateResponse, tns1_AuthenticateResponse_FIELDS)
};

// An empty field list: the element is written with no children, and reading sets nothing.
#define tns1_Hello_FIELDS(F)

class tns1_Hello final : public RuzeDerMessageT<tns1_Hello, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_Hello, tns1_Hello_FIELDS)
};

#define tns1_HelloResponse_FIELDS(F)

class tns1_HelloResponse final : public RuzeDerMessageT<tns1_HelloResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_HelloResponse, tns1_HelloResponse_FIELDS)
};

#define tns1_GetSystemInfo_FIELDS(F)

class tns1_GetSystemInfo final : public RuzeDerMessageT<tns1_GetSystemInfo, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetSystemInfo, tns1_GetSystemInfo_FIELDS)
};

// Five optional strings; any element missing from the reply leaves its field unset.
#define tns1_GetSystemInfoResponse_FIELDS(F) \
    F(String, AssemblyVersion)               \
    F(String, BranchName)                    \
    F(String, BuildLabel)                    \
    F(String, CompanyName)                   \
    F(String, FileVersion)

class tns1_GetSystemInfoResponse final
    : public RuzeDerMessageT<tns1_GetSystemInfoResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetSystemInfoResponse, tns1_GetSystemInfoResponse_FIELDS)
};
