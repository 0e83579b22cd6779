#pragma once

// Helpers of the message-class tests: writing an object into an envelope-like document and reading
// an element out of a fragment whose prefixes are declared as a reply declares them.

#include "RuzeDerMessage.h"
#include "SoapRuntime.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace MessageTest {

// Maps the service namespaces to their class prefixes, as the binding does before its first call.
void registerNamespaces();

// The service namespace URI (a build setting).
QByteArray serviceNamespace();

// `text` with "{svc}" replaced by the service namespace URI.
QByteArray withNamespaces(const char* text);

// The exact bytes of the element that `message` writes under `elementName` (and `prefix`), inside a
// document whose root declares the envelope's prefixes (xsi, tns1, tns2, RuzeDerServerSvc).
QByteArray written(const RuzeDerMessage& message, const QString& elementName,
                   const QString& prefix = QString());

// A parsed fragment: the first element inside a wrapper that declares "soap", "xsi", "xs", "tns1",
// "tns2" and "a" (service namespace) and "q9" (a namespace no class prefix is registered for).
struct Fragment {
    SoapXmlDoc doc;
    const xmlNode* element = nullptr;
};
Fragment parse(const char* fragment);

template <class C>
std::shared_ptr<C> read(const char* fragment)
{
    const Fragment parsed = parse(fragment);
    return C::deserializeNode(parsed.element);
}

// Reads a fragment with class C, as a type-erased reader for tables.
using Reader = std::function<std::shared_ptr<RuzeDerMessage>(const xmlNode*)>;
template <class C>
Reader readerFor()
{
    return [](const xmlNode* node) -> std::shared_ptr<RuzeDerMessage> {
        return C::deserializeNode(node);
    };
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second);

} // namespace MessageTest
