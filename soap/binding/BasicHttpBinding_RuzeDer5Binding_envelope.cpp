/*
 * Builds a SOAP 1.1 envelope with libxml2 and writes it out as UTF-8 bytes, or as text decoded
 * from them. Each call creates its own document: a root Envelope with every namespace prefix
 * declared, a Header of named strings when any are given, and a Body of the messages listed in
 * bodyKeys. It then streams a formatted dump into one QByteArray and frees the document.
 */
#include "BasicHttpBinding_RuzeDer5Binding_envelope.h"

#include "RuzeDerMessage.h"
#include "RuzeDerServerSvc.h"
#include "SoapRuntime.h"
#include "SoapTrace.h"
#include "USAdditions.h"
#include "USGlobals.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>

namespace {

// The pointer is valid only while `bytes` lives. In declare() the toUtf8() temporary lasts until
// the end of the xmlNewNs call, which copies the strings.
const xmlChar* xmlText(const QByteArray& bytes)
{
    return reinterpret_cast<const xmlChar*>(bytes.constData());
}

xmlNsPtr declare(xmlNodePtr node, const QString& uri, const char* prefix)
{
    return xmlNewNs(node, xmlText(uri.toUtf8()), reinterpret_cast<const xmlChar*>(prefix));
}

// The length of all text below `node`: nearly all of an envelope that carries a document part.
qsizetype textSize(const xmlNode* node)
{
    qsizetype size = 0;
    // Counts text nodes and recurses into elements only, leaving out attributes, comments and
    // CDATA. For <a>ab<b>cde</b></a> it returns 2 + 3 = 5.
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE && child->content)
            size += qsizetype(strlen(reinterpret_cast<const char*>(child->content)));
        else if (child->type == XML_ELEMENT_NODE)
            size += textSize(child);
    }
    return size;
}

} // namespace

BasicHttpBinding_RuzeDer5Binding_envelope& BasicHttpBinding_RuzeDer5Binding_envelope::sharedInstance()
{
    static BasicHttpBinding_RuzeDer5Binding_envelope instance;
    return instance;
}

QString BasicHttpBinding_RuzeDer5Binding_envelope::serializedFormUsingHeaderElements(
    const QList<std::pair<QString, QString>>& headerElements,
    const QHash<QString, std::shared_ptr<RuzeDerMessage>>& bodyElements, const QStringList& bodyKeys) const
{
    // A null text (libxml2 wrote nothing) stays null, so the call fails as a request without a body.
    const QByteArray bytes = serializedBytesUsingHeaderElements(headerElements, bodyElements, bodyKeys);
    return bytes.isNull() ? QString() : QString::fromUtf8(bytes);
}

QByteArray BasicHttpBinding_RuzeDer5Binding_envelope::serializedBytesUsingHeaderElements(
    const QList<std::pair<QString, QString>>& headerElements,
    const QHash<QString, std::shared_ptr<RuzeDerMessage>>& bodyElements, const QStringList& bodyKeys) const
{
    SoapRuntime::soapRuntimeInit();
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) {
        qCWarning(lcSoapBinding, "Error creating the xml document tree");
        return QByteArray("");
    }
    // The root is created without a namespace and moved into soap: only after that prefix has been
    // declared on it.
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("Envelope"), nullptr);
    xmlDocSetRootElement(doc, root);

    const QString serviceNamespace = USGlobals::serviceNamespaceURI();
    xmlNsPtr soapNs = declare(root, QString::fromLatin1(SoapNamespaces::soap11Envelope), "soap");
    xmlSetNs(root, soapNs);
    xmlNsPtr xslNs = declare(root, QString::fromLatin1(SoapNamespaces::xslt), "xsl");
    declare(root, QString::fromLatin1(SoapNamespaces::xmlSchemaInstance), "xsi");
    declare(root, QString::fromLatin1(SoapNamespaces::xmlSchema), "xs");
    declare(root, RuzeDerServerSvc::serviceContractNamespaceURI(), "RuzeDerServerSvc");
    declare(root, serviceNamespace, "tns1");
    // The service namespace URI with "Imports" appended, bound to ns1.
    declare(root, serviceNamespace + QStringLiteral("Imports"), "ns1");
    declare(root, QString::fromLatin1(SoapNamespaces::dataContractArrays), "tns2");
    declare(root, QString::fromLatin1(SoapNamespaces::dataContractSerialization), "tns3");
    xmlSetNsProp(root, xslNs, reinterpret_cast<const xmlChar*>("version"), reinterpret_cast<const xmlChar*>("1.0"));

    if (!headerElements.isEmpty()) {
        xmlNodePtr header = xmlNewDocNode(doc, soapNs, reinterpret_cast<const xmlChar*>("Header"), nullptr);
        xmlAddChild(root, header);
        declare(header, serviceNamespace, "h");
        for (const auto& [name, value] : headerElements) {
            if (xmlNodePtr node = USString::xmlNodeForDoc(doc, value, name, QStringLiteral("h")))
                xmlAddChild(header, node);
        }
    }

    if (!bodyElements.isEmpty()) {
        xmlNodePtr body = xmlNewDocNode(doc, soapNs, reinterpret_cast<const xmlChar*>("Body"), nullptr);
        xmlAddChild(root, body);
        // Elements are written in bodyKeys order, not the hash's unspecified order. A key absent
        // from bodyElements gives a null message and is skipped, and a message whose key is not
        // listed is never written.
        for (const QString& key : bodyKeys) {
            const std::shared_ptr<RuzeDerMessage> message = bodyElements.value(key);
            if (!message)
                continue;
            if (xmlNodePtr node = message->xmlNodeForDoc(doc, key, QString()))
                xmlAddChild(body, node);
        }
    }

    // Written straight into the bytes that go on the wire (as xmlDocDumpFormatMemory would write them,
    // without its buffer of the whole document and the copy out of it).
    QByteArray bytes;
    // Reserves about the final size so that appends rarely reallocate: a part with 3,000,000 text
    // bytes reserves 3,004,096. Markup and escaping beyond that make the array grow.
    bytes.reserve(textSize(root) + 4096);
    // A capture-free lambda converts to the plain function pointer xmlSaveToIO expects, and
    // returning the full length reports every byte as taken.
    auto append = [](void* context, const char* piece, int length) {
        static_cast<QByteArray*>(context)->append(piece, length);
        return length;
    };
    xmlSaveCtxtPtr writer = xmlSaveToIO(append, nullptr, &bytes, nullptr, XML_SAVE_FORMAT);
    // xmlSaveClose flushes what the writer still buffers, so the bytes are complete only after it.
    // Both results must succeed, and a null writer fails both.
    const bool written = writer && xmlSaveDoc(writer, doc) >= 0;
    const bool closed = writer && xmlSaveClose(writer) >= 0;
    xmlFreeDoc(doc);
    if (!written || !closed) {
        qCWarning(lcSoapBinding, "Error writing the xml document");
        return QByteArray();
    }
    return bytes;
}
