// Fuzz target: reading an arbitrary reply element into the message classes. The first byte picks the
// class (any of them, records and lists included), the rest is an XML document whose root element is
// read. What is read is written, and the written element must parse and read again. From the second
// round on, reading and writing must be a fixpoint: the same bytes every time. (The first round may
// still lose a scalar whose own text form does not read back, e.g. a date beyond year 9999; that is
// the scalar codec's business, not the message classes'.)
#include "RuzeDerMessages.h"
#include "SoapRuntime.h"
#include "USGlobals.h"
#include "USTypeRegistry.h"

#include <QList>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace {

using Factory = std::function<std::shared_ptr<RuzeDerMessage>()>;

const QList<Factory>& factories()
{
    static const QList<Factory> all = [] {
        QList<Factory> list;
#define VELMORA_FACTORY(Class) list.append([] { return std::shared_ptr<RuzeDerMessage>(std::make_shared<Class>()); });
        VELMORA_RUZEDER_MESSAGE_CLASSES(VELMORA_FACTORY)
#undef VELMORA_FACTORY
        return list;
    }();
    return all;
}

void registerNamespaces()
{
    static const bool done = [] {
        USGlobals& globals = USGlobals::sharedInstance();
        globals.setPrefixForNamespace(USGlobals::serviceNamespaceURI(), QStringLiteral("tns1"));
        globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::dataContractArrays),
                                      QStringLiteral("tns2"));
        globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::xmlSchema),
                                      QStringLiteral("xs"));
        return true;
    }();
    (void)done;
}

std::shared_ptr<RuzeDerMessage> readRoot(std::size_t classIndex, const xmlDoc* doc)
{
    const xmlNode* root = xmlDocGetRootElement(const_cast<xmlDoc*>(doc));
    std::shared_ptr<RuzeDerMessage> message = factories().at(qsizetype(classIndex))();
    message->deserializeAttributesFromNode(root);
    message->deserializeElementsFromNode(root);
    return message;
}

// The element the message writes as "R", inside a root that declares the envelope's prefixes.
QByteArray written(const RuzeDerMessage& message)
{
    SoapXmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, reinterpret_cast<const xmlChar*>("Envelope"),
                                    nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNewNs(root, reinterpret_cast<const xmlChar*>(SoapNamespaces::xmlSchemaInstance),
             reinterpret_cast<const xmlChar*>("xsi"));
    xmlNodePtr node = message.xmlNodeForDoc(doc.get(), QStringLiteral("R"));
    if (!node)
        abort();
    xmlAddChild(root, node);
    return SoapRuntime::nodeBytes(doc.get(), node);
}

QByteArray declared(const QByteArray& element)
{
    // Declarations go on a wrapper so that the written element keeps its bytes.
    return "<w xmlns:xsi=\"" + QByteArray(SoapNamespaces::xmlSchemaInstance) + "\" xmlns:tns1=\""
        + USGlobals::serviceNamespaceURI().toUtf8() + "\" xmlns:tns2=\""
        + QByteArray(SoapNamespaces::dataContractArrays)
        + "\" xmlns:RuzeDerServerSvc=\"http://tempuri.org/\">" + element + "</w>";
}

// Reads `element` with the class at `classIndex` and returns what that object writes.
QByteArray roundTrip(std::size_t classIndex, const QByteArray& element)
{
    const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(declared(element));
    if (!doc)
        abort(); // our own writing must be well-formed
    const xmlNode* node = xmlDocGetRootElement(doc.get())->children;
    std::shared_ptr<RuzeDerMessage> message = factories().at(qsizetype(classIndex))();
    message->deserializeAttributesFromNode(node);
    message->deserializeElementsFromNode(node);
    return written(*message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 64 * 1024)
        return 0;
    registerNamespaces();
    const std::size_t classIndex = data[0] % std::size_t(factories().size());
    const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(
        QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    if (!doc || !xmlDocGetRootElement(doc.get()))
        return 0;

    const QByteArray first = written(*readRoot(classIndex, doc.get()));
    const QByteArray second = roundTrip(classIndex, first);
    const QByteArray third = roundTrip(classIndex, second);
    if (third != second)
        abort();
    return 0;
}
