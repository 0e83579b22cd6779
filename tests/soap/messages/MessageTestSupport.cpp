/*
 * Helpers for the message tests. registerNamespaces fills the process-wide USGlobals prefix table.
 * written serialises one message into a libxml2 document whose SOAP-envelope root declares the
 * reply prefixes. parse wraps a fragment in a soap:Body that carries its own declarations and
 * returns the first element. The Fragment from parse holds the parsed document next to the element
 * pointer, so callers keep it in scope while they use the element. The reading tests call
 * registerNamespaces in SetUpTestSuite, before any message is read or written.
 */
#include "MessageTestSupport.h"

#include "USGlobals.h"

#include <gtest/gtest.h>

namespace MessageTest {

void registerNamespaces()
{
    // The mapping lives in a shared instance, so it stays in force for every later test in the
    // process.
    USGlobals& globals = USGlobals::sharedInstance();
    globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::xmlSchema), QStringLiteral("xs"));
    globals.setPrefixForNamespace(USGlobals::serviceNamespaceURI(), QStringLiteral("tns1"));
    // The imports namespace is the service URI with "Imports" appended, mapped to ns1.
    globals.setPrefixForNamespace(USGlobals::serviceNamespaceURI() + QStringLiteral("Imports"),
                                  QStringLiteral("ns1"));
    globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::dataContractArrays),
                                  QStringLiteral("tns2"));
    globals.setPrefixForNamespace(QString::fromLatin1(SoapNamespaces::dataContractSerialization),
                                  QStringLiteral("tns3"));
}

QByteArray serviceNamespace()
{
    return USGlobals::serviceNamespaceURI().toUtf8();
}

QByteArray withNamespaces(const char* text)
{
    // QByteArray::replace substitutes every occurrence, so a text may use "{svc}" several times.
    return QByteArray(text).replace("{svc}", serviceNamespace());
}

QByteArray written(const RuzeDerMessage& message, const QString& elementName, const QString& prefix)
{
    SoapXmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, reinterpret_cast<const xmlChar*>("Envelope"),
                                    nullptr);
    xmlDocSetRootElement(doc.get(), root);
    // Declarations sit on the root, so the message element can use these prefixes without
    // declaring them itself.
    const auto declare = [root](const char* prefix, const QByteArray& uri) {
        xmlNewNs(root, reinterpret_cast<const xmlChar*>(uri.constData()),
                 reinterpret_cast<const xmlChar*>(prefix));
    };
    declare("soap", SoapNamespaces::soap11Envelope);
    declare("xsi", SoapNamespaces::xmlSchemaInstance);
    declare("RuzeDerServerSvc", "http://tempuri.org/");
    declare("tns1", serviceNamespace());
    declare("tns2", SoapNamespaces::dataContractArrays);
    // xmlNewDocNode was given no namespace, so the root's soap prefix can only be attached once it
    // has been declared.
    xmlNsPtr soap = xmlSearchNs(doc.get(), root, reinterpret_cast<const xmlChar*>("soap"));
    xmlSetNs(root, soap);

    xmlNodePtr node = message.xmlNodeForDoc(doc.get(), elementName, prefix);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value; the
    // failure is recorded and empty bytes come back.
    EXPECT_NE(node, nullptr);
    if (!node)
        return QByteArray();
    // Attaching under the root puts the root's declarations in scope; only the node's own bytes
    // are returned, not the envelope.
    xmlAddChild(root, node);
    return SoapRuntime::nodeBytes(doc.get(), node);
}

Fragment parse(const char* fragment)
{
    // Both tns1 and a map to the service namespace, and q9 maps to a namespace with no registered
    // prefix.
    QByteArray text = "<soap:Body xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
                      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                      " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
                      " xmlns:tns1=\"{svc}\" xmlns:a=\"{svc}\""
                      " xmlns:tns2=\"http://schemas.microsoft.com/2003/10/Serialization/Arrays\""
                      " xmlns:q9=\"urn:example:not-registered\">";
    text += fragment;
    text += "</soap:Body>";
    // Replacing after the fragment is appended also resolves "{svc}" inside the fragment.
    text.replace("{svc}", serviceNamespace());

    Fragment parsed;
    parsed.doc = SoapRuntime::soapRuntimeParse(text);
    EXPECT_TRUE(parsed.doc) << "fragment does not parse: " << fragment;
    if (!parsed.doc)
        return parsed;
    // Text, comments and other non-element children are skipped; only the first element is taken
    // and later siblings are ignored.
    for (const xmlNode* child = xmlDocGetRootElement(parsed.doc.get())->children; child;
         child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            parsed.element = child;
            break;
        }
    }
    EXPECT_NE(parsed.element, nullptr) << "fragment holds no element: " << fragment;
    return parsed;
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

} // namespace MessageTest
