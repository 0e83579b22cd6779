#pragma once

// The list-of-strings type of the whole service. Its items are written as "tns2:string"; a container
// writes the list itself under its own element name and the prefix "tns1".

#include "RuzeDerFieldKinds.h"

class tns2_ArrayOfstring final : public RuzeDerMessageT<tns2_ArrayOfstring, RuzeDerTns2Family> {
    VELMORA_SOAP_LIST_MESSAGE(tns2_ArrayOfstring, StringList, string, addString)
};
