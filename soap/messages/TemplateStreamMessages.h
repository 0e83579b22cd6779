/*
 * Declares the request and reply pairs for reading a template's file in parts and for writing one
 * in parts, each generated from its field list by VELMORA_SOAP_MESSAGE. The field named StreamId,
 * returned by both begin replies, reappears in the part and end requests of the same direction.
 * Several replies have empty field lists. The write requests use Atomic kinds for some fields,
 * which makes each single get or set of those fields indivisible.
 */
#pragma once

// Reading and writing a template's file through a stream: the document stream messages with the
// template's language variant added to the four requests that name the template.

#include "RuzeDerFieldKinds.h"

// DocumentId and LanguageCode select the template; they are written in that order.
#define tns1_BeginReadTemplateStream_FIELDS(F) \
    F(Number, DocumentId)                      \
    F(String, LanguageCode)

class tns1_BeginReadTemplateStream final
    : public RuzeDerMessageT<tns1_BeginReadTemplateStream, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_BeginReadTemplateStream, tns1_BeginReadTemplateStream_FIELDS)
};

// Besides StreamId, the reply carries the file name and a Length number.
#define tns1_BeginReadTemplateStreamResponse_FIELDS(F) \
    F(String, FileName)                                \
    F(Number, Length)                                  \
    F(String, StreamId)

class tns1_BeginReadTemplateStreamResponse final
    : public RuzeDerMessageT<tns1_BeginReadTemplateStreamResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_BeginReadTemplateStreamResponse,
                         tns1_BeginReadTemplateStreamResponse_FIELDS)
};

// One part request pairs StreamId with a StreamPosition and a Length.
#define tns1_ReadTemplateStreamPart_FIELDS(F) \
    F(Number, Length)                         \
    F(String, StreamId)                       \
    F(Number, StreamPosition)

class tns1_ReadTemplateStreamPart final
    : public RuzeDerMessageT<tns1_ReadTemplateStreamPart, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_ReadTemplateStreamPart, tns1_ReadTemplateStreamPart_FIELDS)
};

// The reply carries its Length number and the part's content as a Bytes field.
#define tns1_ReadTemplateStreamPartResponse_FIELDS(F) \
    F(Number, Length)                                 \
    F(Bytes, Response)

class tns1_ReadTemplateStreamPartResponse final
    : public RuzeDerMessageT<tns1_ReadTemplateStreamPartResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_ReadTemplateStreamPartResponse,
                         tns1_ReadTemplateStreamPartResponse_FIELDS)
};

// The end request repeats the template's id and language together with StreamId.
#define tns1_EndReadTemplateStream_FIELDS(F) \
    F(Number, DocumentId)                    \
    F(String, LanguageCode)                  \
    F(String, StreamId)

class tns1_EndReadTemplateStream final
    : public RuzeDerMessageT<tns1_EndReadTemplateStream, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_EndReadTemplateStream, tns1_EndReadTemplateStream_FIELDS)
};

// No fields: the reply is an empty element.
#define tns1_EndReadTemplateStreamResponse_FIELDS(F)

class tns1_EndReadTemplateStreamResponse final
    : public RuzeDerMessageT<tns1_EndReadTemplateStreamResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_EndReadTemplateStreamResponse,
                         tns1_EndReadTemplateStreamResponse_FIELDS)
};

// Every field here uses an Atomic kind. Each get or set is indivisible on its own, but a series of
// them is not one step.
#define tns1_BeginWriteTemplateStream_FIELDS(F) \
    F(AtomicNumber, DocumentId)                 \
    F(AtomicBoolean, ForceOverwrite)            \
    F(AtomicString, LanguageCode)               \
    F(AtomicString, OriginalChecksum)           \
    F(AtomicBoolean, SupportsLocking)

class tns1_BeginWriteTemplateStream final
    : public RuzeDerMessageT<tns1_BeginWriteTemplateStream, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_BeginWriteTemplateStream, tns1_BeginWriteTemplateStream_FIELDS)
};

// The only field is the StreamId that the write part and end requests carry.
#define tns1_BeginWriteTemplateStreamResponse_FIELDS(F) \
    F(String, StreamId)

class tns1_BeginWriteTemplateStreamResponse final
    : public RuzeDerMessageT<tns1_BeginWriteTemplateStreamResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_BeginWriteTemplateStreamResponse,
                         tns1_BeginWriteTemplateStreamResponse_FIELDS)
};

// The content comes first in wire order, ahead of the document id, stream id and position.
#define tns1_WriteTemplateStreamPart_FIELDS(F) \
    F(Bytes, DocumentData)                     \
    F(Number, DocumentId)                      \
    F(String, StreamId)                        \
    F(Number, StreamPosition)

class tns1_WriteTemplateStreamPart final
    : public RuzeDerMessageT<tns1_WriteTemplateStreamPart, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_WriteTemplateStreamPart, tns1_WriteTemplateStreamPart_FIELDS)
};

// No fields, so reading the reply sets nothing.
#define tns1_WriteTemplateStreamPartResponse_FIELDS(F)

class tns1_WriteTemplateStreamPartResponse final
    : public RuzeDerMessageT<tns1_WriteTemplateStreamPartResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_WriteTemplateStreamPartResponse,
                         tns1_WriteTemplateStreamPartResponse_FIELDS)
};

// Mixes plain and Atomic kinds: only SupportsLocking and UploadChecksum get indivisible accessors.
#define tns1_EndWriteTemplateStream_FIELDS(F) \
    F(Number, DocumentId)                     \
    F(String, LanguageCode)                   \
    F(String, StreamId)                       \
    F(AtomicBoolean, SupportsLocking)         \
    F(AtomicString, UploadChecksum)

class tns1_EndWriteTemplateStream final
    : public RuzeDerMessageT<tns1_EndWriteTemplateStream, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_EndWriteTemplateStream, tns1_EndWriteTemplateStream_FIELDS)
};

// No fields; the reply carries only its element.
#define tns1_EndWriteTemplateStreamResponse_FIELDS(F)

class tns1_EndWriteTemplateStreamResponse final
    : public RuzeDerMessageT<tns1_EndWriteTemplateStreamResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_EndWriteTemplateStreamResponse,
                         tns1_EndWriteTemplateStreamResponse_FIELDS)
};
