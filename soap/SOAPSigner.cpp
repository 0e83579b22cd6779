/*
 * Signs a SOAP 1.1 request envelope with an XML-Signature inside a WS-Security header, using
 * libxml2 to parse, look up nodes by XPath, canonicalise and serialise. signRequest parses the
 * envelope and the fixed header template, makes sure a soap:Header exists, and copies the template
 * into it. It then fills in the digest and signature values through the delegate, which supplies
 * all hashing, signing and Base64 text. Every failure yields a null QString.
 */
#include "SOAPSigner.h"

#include "SoapRuntime.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>

SOAP_RUNTIME_BEGIN_NAMESPACE

namespace {

constexpr char kSecextNamespace[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr char kSignatureNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
// Parse options of the envelope: no blank text nodes, compact text storage.
constexpr int kEnvelopeParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_COMPACT;

const xmlChar* xc(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

struct XPathContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

// Evaluates the expression against the context's document and returns the first node of the result
// in document order, or null when nothing matches or evaluation fails. Freeing the result object
// frees only its node set, so the returned node, which belongs to the document, stays valid.
xmlNodePtr firstNode(xmlXPathContext* context, const char* expression)
{
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathEvalExpression(xc(expression), context));
    if (!result || !result->nodesetval || result->nodesetval->nodeNr < 1)
        return nullptr;
    return result->nodesetval->nodeTab[0];
}

// The subtree whose canonical form is wanted: `root` itself, or only its element children.
struct Subtree {
    xmlNodePtr root = nullptr;
    bool childrenOnly = false;
};

// Visibility callback for xmlC14NExecute: it returns 1 for a node that goes into the canonical
// form. A namespace node, or a null node, is judged by its parent element, and an attribute by its
// owner element; the callback then walks up the ancestors looking for the subtree root.
int isInSubtree(void* userData, xmlNodePtr node, xmlNodePtr parent)
{
    const auto* subtree = static_cast<const Subtree*>(userData);
    xmlNodePtr element = node;
    if (!node || node->type == XML_NAMESPACE_DECL)
        element = parent;
    else if (node->type == XML_ATTRIBUTE_NODE)
        element = node->parent;
    for (xmlNodePtr n = element; n; n = n->parent) {
        if (n == subtree->root)
            return subtree->childrenOnly ? (n != element ? 1 : 0) : 1;
    }
    return 0;
}

QByteArray canonicalForm(xmlDocPtr doc, Subtree subtree)
{
    xmlOutputBufferPtr output = xmlAllocOutputBuffer(nullptr);
    if (!output)
        return QByteArray();
    // Exclusive canonicalisation 1.0 with no inclusive namespace prefixes and with comments left
    // out (the 0 argument). A negative result means failure and yields an empty array, as does a
    // failed buffer allocation.
    const int written = xmlC14NExecute(doc, isInSubtree, &subtree, XML_C14N_EXCLUSIVE_1_0, nullptr,
                                       0, output);
    QByteArray bytes;
    if (written >= 0)
        bytes = QByteArray(reinterpret_cast<const char*>(xmlOutputBufferGetContent(output)),
                           qsizetype(xmlOutputBufferGetSize(output)));
    xmlOutputBufferClose(output);
    return written >= 0 ? bytes : QByteArray();
}

void setText(xmlNodePtr node, const QString& text)
{
    const QByteArray bytes = SoapRuntime::xmlSafeText(text).toUtf8();
    // Clearing first replaces any existing children. The text then goes in as plain content, so
    // libxml2 escapes it on output, after xmlSafeText has dropped the characters that XML cannot
    // carry.
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContentLen(node, xc(bytes.constData()), int(bytes.size()));
}

} // namespace

SOAPSigner::SOAPSigner(std::shared_ptr<SOAPSignerDelegate> delegate)
    : m_delegate(std::move(delegate))
{
}

QString SOAPSigner::securityHeaderTemplate()
{
    // The Reference's filter selects the Body's element children, which signRequest digests; the
    // two empty value elements are filled in later by signRequest.
    return QStringLiteral(
        "<wsse:Security xmlns:wsse=\"%1\">"
        "<ds:Signature xmlns:ds=\"%2\">"
        "<ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
        "<ds:Reference URI=\"\">"
        "<ds:Transforms>"
        "<ds:Transform Algorithm=\"http://www.w3.org/2002/06/xmldsig-filter2\">"
        "<ds:XPath Filter=\"intersect\">/soap:Envelope/soap:Body/*</ds:XPath>"
        "</ds:Transform>"
        "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "</ds:Transforms>"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
        "<ds:DigestValue></ds:DigestValue>"
        "</ds:Reference>"
        "</ds:SignedInfo>"
        "<ds:SignatureValue></ds:SignatureValue>"
        "</ds:Signature>"
        "</wsse:Security>")
        .arg(QLatin1String(kSecextNamespace), QLatin1String(kSignatureNamespace));
}

QString SOAPSigner::signRequest(const QString& envelope) const
{
    if (!m_delegate) {
        qCWarning(lcSoapRuntime, "SOAPSigner: no delegate to sign with");
        return QString();
    }
    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(envelope.toUtf8(), kEnvelopeParseOptions);
    SoapXmlDoc headerTemplate =
        SoapRuntime::soapRuntimeParse(securityHeaderTemplate().toUtf8(), kEnvelopeParseOptions);
    if (!doc || !headerTemplate) {
        qCWarning(lcSoapRuntime, "SOAPSigner: the envelope is not well-formed XML");
        return QString();
    }

    std::unique_ptr<xmlXPathContext, XPathContextFree> xpath(xmlXPathNewContext(doc.get()));
    if (!xpath)
        return QString();
    // These prefixes are bound for the XPath expressions only; the envelope may use any prefixes
    // of its own for the same namespaces.
    xmlXPathRegisterNs(xpath.get(), xc("soap"), xc(SoapNamespaces::soap11Envelope));
    xmlXPathRegisterNs(xpath.get(), xc("ds"), xc(kSignatureNamespace));

    xmlNodePtr envelopeNode = firstNode(xpath.get(), "/soap:Envelope");
    xmlNodePtr body = firstNode(xpath.get(), "/soap:Envelope/soap:Body");
    if (!envelopeNode || !body) {
        qCWarning(lcSoapRuntime, "SOAPSigner: the envelope has no soap:Body");
        return QString();
    }
    xmlNodePtr header = firstNode(xpath.get(), "/soap:Envelope/soap:Header");
    // A missing Header is created in the Envelope's own namespace and placed before its first
    // child, since SOAP 1.1 puts Header ahead of Body.
    if (!header) {
        header = xmlNewDocNode(doc.get(), envelopeNode->ns, xc("Header"), nullptr);
        if (envelopeNode->children)
            xmlAddPrevSibling(envelopeNode->children, header);
        else
            xmlAddChild(envelopeNode, header);
    }
    xmlNodePtr security = xmlDocCopyNode(xmlDocGetRootElement(headerTemplate.get()), doc.get(), 1);
    if (!security)
        return QString();
    xmlAddChild(header, security);
    // Ties the copied element's namespace references to declarations in scope in this document,
    // rather than in the template document it was copied from.
    xmlReconciliateNs(doc.get(), security);

    // These searches cover the whole document and take the first match in document order.
    xmlNodePtr digestValue = firstNode(xpath.get(), "//ds:SignedInfo/ds:Reference/ds:DigestValue");
    xmlNodePtr signedInfo = firstNode(xpath.get(), "//ds:Signature/ds:SignedInfo");
    xmlNodePtr signatureValue = firstNode(xpath.get(), "//ds:Signature/ds:SignatureValue");
    if (!digestValue || !signedInfo || !signatureValue)
        return QString();

    // Order matters: the digest is written into DigestValue first, and only then is SignedInfo
    // canonicalised, so the signature covers the filled-in digest.
    const QByteArray bodyForm = canonicalForm(doc.get(), Subtree{body, true});
    setText(digestValue, m_delegate->base64Encode(m_delegate->digestData(bodyForm)));
    const QByteArray signedInfoForm = canonicalForm(doc.get(), Subtree{signedInfo, false});
    setText(signatureValue, m_delegate->base64Encode(m_delegate->signData(signedInfoForm)));

    xmlChar* text = nullptr;
    int length = 0;
    // Serialises the whole document, XML declaration included, as UTF-8. The buffer belongs to
    // libxml2 and is freed with xmlFree once it has been copied into a QString.
    xmlDocDumpMemoryEnc(doc.get(), &text, &length, "UTF-8");
    if (!text)
        return QString();
    const QString signedEnvelope = QString::fromUtf8(reinterpret_cast<const char*>(text), length);
    xmlFree(text);
    return signedEnvelope;
}

SOAP_RUNTIME_END_NAMESPACE
