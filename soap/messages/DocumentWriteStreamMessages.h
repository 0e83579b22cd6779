/*
 * Declares the request and reply message classes of a streamed upload. VELMORA_SOAP_MESSAGE turns
 * each field list into members, a getter and a setter per field, and a static field table in wire
 * order. The begin reply holds a StreamId field that the part and end requests also hold, next to
 * DocumentId. Each part adds a StreamPosition and its DocumentData bytes.
 */
#pragma once

// Writing a document back to the server: a write stream opened, fed in parts and closed.

#include "RuzeDerFieldKinds.h"

// ForceOverwrite, OriginalChecksum and SupportsLocking are Atomic kinds, so each get and set takes
// that field's own mutex; DocumentId is plain storage.
#define tns1_BeginWriteStream_FIELDS(F) \
    F(Number, DocumentId)               \
    F(AtomicBoolean, ForceOverwrite)    \
    F(AtomicString, OriginalChecksum)   \
    F(AtomicBoolean, SupportsLocking)

class tns1_BeginWriteStream final
    : public RuzeDerMessageT<tns1_BeginWriteStream, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_BeginWriteStream, tns1_BeginWriteStream_FIELDS)
};

#define tns1_BeginWriteStreamResponse_FIELDS(F) \
    F(String, StreamId)

class tns1_BeginWriteStreamResponse final
    : public RuzeDerMessageT<tns1_BeginWriteStreamResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_BeginWriteStreamResponse, tns1_BeginWriteStreamResponse_FIELDS)
};

// DocumentData is Base64 on the wire. Its kind has a stream kind, and reading takes an early value
// attached to the element before any xsi:type check.
#define tns1_WriteStreamPart_FIELDS(F) \
    F(Bytes, DocumentData)             \
    F(Number, DocumentId)              \
    F(String, StreamId)                \
    F(Number, StreamPosition)

class tns1_WriteStreamPart final : public RuzeDerMessageT<tns1_WriteStreamPart, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_WriteStreamPart, tns1_WriteStreamPart_FIELDS)
};

// An empty field list gives an empty field table and no accessors; the end reply below is built
// the same way.
#define tns1_WriteStreamPartResponse_FIELDS(F)

class tns1_WriteStreamPartResponse final
    : public RuzeDerMessageT<tns1_WriteStreamPartResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_WriteStreamPartResponse, tns1_WriteStreamPartResponse_FIELDS)
};

#define tns1_EndWriteStream_FIELDS(F)   \
    F(Number, DocumentId)               \
    F(String, StreamId)                 \
    F(AtomicBoolean, SupportsLocking)   \
    F(AtomicString, UploadChecksum)

class tns1_EndWriteStream final : public RuzeDerMessageT<tns1_EndWriteStream, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_EndWriteStream, tns1_EndWriteStream_FIELDS)
};

#define tns1_EndWriteStreamResponse_FIELDS(F)

class tns1_EndWriteStreamResponse final
    : public RuzeDerMessageT<tns1_EndWriteStreamResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_EndWriteStreamResponse, tns1_EndWriteStreamResponse_FIELDS)
};
