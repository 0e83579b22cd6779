#pragma once

// The identity library's own copy of the SOAP value runtime: the program's runtime sources compiled a
// second time with ORVANE_RUNTIME defined, which puts every declaration into the namespace
// orvane_runtime (and hides it, like everything in this library). The names below are the ones the
// library's code uses for that copy.

#ifndef ORVANE_RUNTIME
#error "The identity library's runtime copy needs ORVANE_RUNTIME defined"
#endif

#include "HttpTransportRules.h"
#include "SoapRuntime.h"
#include "TASOAPFault.h"
#include "USAdditions.h"
#include "USBoolean.h"
#include "USGlobals.h"
#include "USTypeRegistry.h"

namespace orvane {

using OVBoolean = orvane_runtime::USBoolean;
using OVSOAPFault = orvane_runtime::TASOAPFault;
using USOVGlobals = orvane_runtime::USGlobals;

using orvane_runtime::SoapRuntime;
using orvane_runtime::SoapXmlDoc;
using orvane_runtime::USString;
using orvane_runtime::USTypeRegistry;
using orvane_runtime::USXsiType;
namespace SoapNamespaces = orvane_runtime::SoapNamespaces;
namespace HttpTransportRules = orvane_runtime::HttpTransportRules;

} // namespace orvane
