/*
 * Builds the SOAP 1.1 request envelope with libxml2 and returns it as text.
 * serializedFormUsingHeaderElements makes a new document on each call and declares every namespace
 * prefix on the root Envelope. It then has appendElements write each message under Header or Body
 * through the message's own xmlNodeForDoc. The shared instance holds no data.
 */
#include "BasicHttpBinding_OrvaneLoginService01Binding_envelope.h"

#include "OrvaneLog.h"
#include "OrvaneLoginServiceMessages.h"
#include "OrvaneLoginServiceSvc.h"
#include "OrvaneRuntime.h"

namespace orvane {

namespace {

// Views the bytes as a libxml2 string without copying, so `bytes` must outlive every use of the
// returned pointer.
const xmlChar* xml(const QByteArray& bytes)
{
    return reinterpret_cast<const xmlChar*>(bytes.constData());
}

void appendElements(xmlNodePtr parent, const BasicHttpBinding_OrvaneLoginService01Binding_envelope::Elements& elements)
{
    for (const auto& [name, message] : elements) {
        // An entry with a null message is skipped: it writes no element at all, not even an empty
        // one.
        if (message)
            xmlAddChild(parent, message->xmlNodeForDoc(parent->doc, name, QString()));
    }
}

} // namespace

BasicHttpBinding_OrvaneLoginService01Binding_envelope& BasicHttpBinding_OrvaneLoginService01Binding_envelope::sharedInstance()
{
    // Made once on first use and never deleted, so the reference stays valid until the process
    // ends.
    static BasicHttpBinding_OrvaneLoginService01Binding_envelope* const instance =
        new BasicHttpBinding_OrvaneLoginService01Binding_envelope;
    return *instance;
}

QString BasicHttpBinding_OrvaneLoginService01Binding_envelope::serializedFormUsingHeaderElements(
    const Elements& headerElements, const Elements& bodyElements) const
{
    SoapRuntime::soapRuntimeInit();
    SoapXmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    // xmlNewDoc can return null, so the document is tested before the root is made; either failure
    // ends in an empty string.
    xmlNodePtr root = doc ? xmlNewDocNode(doc.get(), nullptr, reinterpret_cast<const xmlChar*>("Envelope"), nullptr)
                          : nullptr;
    if (!root) {
        qCWarning(lcOrvane) << "Error creating the xml document tree";
        return QString();
    }
    xmlDocSetRootElement(doc.get(), root);

    // Prefixes declared on the root are in scope for every element below it, so the messages can
    // write "tns1:" or "tns2:" names without declaring namespaces themselves.
    const std::pair<const char*, QByteArray> declarations[] = {
        {"soap", QByteArray(SoapNamespaces::soap11Envelope)},
        {"xsl", QByteArray(SoapNamespaces::xslt)},
        {"xsi", QByteArray(SoapNamespaces::xmlSchemaInstance)},
        {"xs", QByteArray(SoapNamespaces::xmlSchema)},
        {"OrvaneLoginServiceSvc", OrvaneLoginServiceSvc::contractNamespace().toUtf8()},
        {"tns1", OrvaneLoginServiceSvc::loginServiceNamespace().toUtf8()},
        {"ns1", OrvaneLoginServiceSvc::importsNamespace().toUtf8()},
        {"tns2", OrvaneLoginServiceSvc::dataContractNamespace().toUtf8()},
        {"tns3", QByteArray(SoapNamespaces::dataContractSerialization)},
    };
    xmlNsPtr soapNs = nullptr;
    xmlNsPtr xslNs = nullptr;
    // The pointers for soap and xsl are kept as they are created: Envelope, Header and Body go
    // into soap, and the version attribute into xsl.
    for (const auto& [prefix, uri] : declarations) {
        xmlNsPtr ns = xmlNewNs(root, xml(uri), reinterpret_cast<const xmlChar*>(prefix));
        if (qstrcmp(prefix, "soap") == 0)
            soapNs = ns;
        else if (qstrcmp(prefix, "xsl") == 0)
            xslNs = ns;
    }
    // The root was created without a namespace and only gets soap now, since that namespace first
    // had to be declared on it.
    xmlSetNs(root, soapNs);
    xmlSetNsProp(root, xslNs, reinterpret_cast<const xmlChar*>("version"), reinterpret_cast<const xmlChar*>("1.0"));

    if (!headerElements.isEmpty()) {
        xmlNodePtr header = xmlNewChild(root, soapNs, reinterpret_cast<const xmlChar*>("Header"), nullptr);
        appendElements(header, headerElements);
    }
    if (!bodyElements.isEmpty()) {
        xmlNodePtr body = xmlNewChild(root, soapNs, reinterpret_cast<const xmlChar*>("Body"), nullptr);
        appendElements(body, bodyElements);
    }

    return SoapRuntime::formattedDocumentText(doc.get());
}

} // namespace orvane
