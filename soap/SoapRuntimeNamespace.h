#pragma once

// The SOAP value runtime is compiled twice: into the program's velmora_soap library and, a second
// time, into the identity library. The identity build defines ORVANE_RUNTIME so that its copy lives in
// a namespace of its own and cannot clash with the program's copy when both are loaded in one process.
#ifdef ORVANE_RUNTIME
#define SOAP_RUNTIME_BEGIN_NAMESPACE namespace orvane_runtime {
#define SOAP_RUNTIME_END_NAMESPACE }
#else
#define SOAP_RUNTIME_BEGIN_NAMESPACE
#define SOAP_RUNTIME_END_NAMESPACE
#endif
