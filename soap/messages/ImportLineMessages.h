/*
 * The upload nests three levels: UploadImportData holds an ArrayOfImportLine record, whose items
 * are ImportLine records. Each ImportLine holds its cells as a tns2_ArrayOfstring record beside
 * the Selected flag, and ColumnDefs reuses that string-array record. Record fields are shared_ptr,
 * and a null one writes no element.
 */
#pragma once

// The address-import upload: rows of cell texts under column definitions, for one import batch.

#include "ArrayOfString.h"
#include "RuzeDerFieldKinds.h"

// Wire order: Values, then Selected.
#define tns1_ImportLine_FIELDS(F)           \
    F(Record<tns2_ArrayOfstring>, Values)   \
    F(Boolean, Selected)

class tns1_ImportLine final : public RuzeDerMessageT<tns1_ImportLine, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_ImportLine, tns1_ImportLine_FIELDS)
};

// ImportLine() returns the mutable item list and addImportLine ignores null. Reading drops an
// element that reads as nothing, so the list holds no null.
class tns1_ArrayOfImportLine final
    : public RuzeDerMessageT<tns1_ArrayOfImportLine, RuzeDerTns1Family> {
    VELMORA_SOAP_LIST_MESSAGE(tns1_ArrayOfImportLine, RecordList<tns1_ImportLine>, ImportLine,
                              addImportLine)
};

// Wire order: Rows, ColumnDefs, BatchTaskId.
#define tns1_UploadImportData_FIELDS(F)             \
    F(Record<tns1_ArrayOfImportLine>, Rows)         \
    F(Record<tns2_ArrayOfstring>, ColumnDefs)       \
    F(Number, BatchTaskId)

class tns1_UploadImportData final
    : public RuzeDerMessageT<tns1_UploadImportData, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_UploadImportData, tns1_UploadImportData_FIELDS)
};

#define tns1_UploadImportDataResponse_FIELDS(F)

class tns1_UploadImportDataResponse final
    : public RuzeDerMessageT<tns1_UploadImportDataResponse, RuzeDerTns1Family> {
    VELMORA_SOAP_MESSAGE(tns1_UploadImportDataResponse, tns1_UploadImportDataResponse_FIELDS)
};
