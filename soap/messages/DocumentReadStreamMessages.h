/*
 * BeginReadStream sends a DocumentId and gets back a StreamId, a file name and a Length. Each
 * ReadStreamPart names the StreamId, a StreamPosition and a Length, and gets Bytes with their
 * Length. EndReadStream names both the document and the stream. GetDocumentInfo asks only for the
 * file name, without opening a stream.
 */
#pragma once

// Reading a document from the server: its file name, then a read stream opened, read and closed.

#include "RuzeDerFieldKinds.h"

#define tns1_GetDocumentInfo_FIELDS(F) \
    F(Number, DocumentId)

class tns1_GetDocumentInfo final : public RuzeDerMessageT<tns1_GetDocumentInfo, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetDocumentInfo, tns1_GetDocumentInfo_FIELDS)
};

#define tns1_GetDocumentInfoResponse_FIELDS(F) \
    F(String, FileName)

class tns1_GetDocumentInfoResponse final
    : public RuzeDerMessageT<tns1_GetDocumentInfoResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_GetDocumentInfoResponse, tns1_GetDocumentInfoResponse_FIELDS)
};

#define tns1_BeginReadStream_FIELDS(F) \
    F(Number, DocumentId)

class tns1_BeginReadStream final : public RuzeDerMessageT<tns1_BeginReadStream, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_BeginReadStream, tns1_BeginReadStream_FIELDS)
};

#define tns1_BeginReadStreamResponse_FIELDS(F) \
    F(String, FileName)                        \
    F(Number, Length)                          \
    F(String, StreamId)

class tns1_BeginReadStreamResponse final
    : public RuzeDerMessageT<tns1_BeginReadStreamResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_BeginReadStreamResponse, tns1_BeginReadStreamResponse_FIELDS)
};

// Each part request carries its own StreamPosition and Length, which lets OrderedCalls keep
// several part reads in flight and take their replies in order.
#define tns1_ReadStreamPart_FIELDS(F) \
    F(Number, Length)                 \
    F(String, StreamId)               \
    F(Number, StreamPosition)

class tns1_ReadStreamPart final : public RuzeDerMessageT<tns1_ReadStreamPart, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_ReadStreamPart, tns1_ReadStreamPart_FIELDS)
};

// Response holds the part's content as the Bytes kind, and Length travels beside it in its own
// field.
#define tns1_ReadStreamPartResponse_FIELDS(F) \
    F(Number, Length)                         \
    F(Bytes, Response)

class tns1_ReadStreamPartResponse final
    : public RuzeDerMessageT<tns1_ReadStreamPartResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_ReadStreamPartResponse, tns1_ReadStreamPartResponse_FIELDS)
};

// Closing names both the document and the stream, so a caller must keep the DocumentId from
// BeginReadStream until the end.
#define tns1_EndReadStream_FIELDS(F) \
    F(Number, DocumentId)            \
    F(String, StreamId)

class tns1_EndReadStream final : public RuzeDerMessageT<tns1_EndReadStream, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_EndReadStream, tns1_EndReadStream_FIELDS)
};

// Empty field list: the close reply has nothing to read.
#define tns1_EndReadStreamResponse_FIELDS(F)

class tns1_EndReadStreamResponse final
    : public RuzeDerMessageT<tns1_EndReadStreamResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_EndReadStreamResponse, tns1_EndReadStreamResponse_FIELDS)
};
