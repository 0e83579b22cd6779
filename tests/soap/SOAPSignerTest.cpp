// The WS-Security signer: header placement, digest over the canonical Body children, signature over
// the canonical SignedInfo.
#include "SOAPSigner.h"
#include "SoapRuntime.h"

#include <QCryptographicHash>

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <gtest/gtest.h>

namespace {

// Records every byte string it is asked to digest or sign and returns deterministic values: a
// SHA-1 digest, and a SHA-256 prefixed with "signature:". The test can then recompute what must
// appear in the signed envelope.
class RecordingDelegate : public SOAPSignerDelegate {
public:
    QByteArray digestData(const QByteArray& data) override
    {
        digested.append(data);
        return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    }
    QByteArray signData(const QByteArray& data) override
    {
        signedData.append(data);
        return "signature:" + QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    }
    QString base64Encode(const QByteArray& data) override { return QString::fromLatin1(data.toBase64()); }

    QList<QByteArray> digested;
    QList<QByteArray> signedData;
};

// Evaluates an XPath against the document with the soap, ds and wsse prefixes registered. For a
// node set it returns the text of the first node, or "<missing>" when the set is empty. Other
// results, such as count() or local-name(), are cast to a string. The context and result are freed
// before returning.
QString textAt(xmlDocPtr doc, const char* path)
{
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(context, BAD_CAST "soap", BAD_CAST "http://schemas.xmlsoap.org/soap/envelope/");
    xmlXPathRegisterNs(context, BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
    xmlXPathRegisterNs(context, BAD_CAST "wsse",
                       BAD_CAST "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST path, context);
    QString text = QStringLiteral("<missing>");
    if (result && result->type == XPATH_NODESET) {
        if (result->nodesetval && result->nodesetval->nodeNr > 0)
            text = SoapRuntime::allText(result->nodesetval->nodeTab[0]).value_or(QString());
    } else if (result) {
        xmlChar* value = xmlXPathCastToString(result);
        text = QString::fromUtf8(reinterpret_cast<const char*>(value));
        xmlFree(value);
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return text;
}

// Hello's attributes are out of order, and the envelope declares a namespace the body never uses.
// The digested bytes therefore show the attributes sorted, only tns1 declared, and the escaped
// ampersand kept.
const char kEnvelope[] =
    "<?xml version=\"1.0\"?>\n"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:tns1=\"urn:svc\" xmlns:unused=\"urn:unused\">"
    "<soap:Body><tns1:Hello b=\"2\" a=\"1\"><tns1:Ticket>7T&amp;x</tns1:Ticket></tns1:Hello></soap:Body>"
    "</soap:Envelope>";

TEST(SOAPSigner, SignsTheCanonicalBodyChildren)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    const SOAPSigner signer(delegate);
    const QString signedEnvelope = signer.signRequest(QString::fromLatin1(kEnvelope));
    ASSERT_FALSE(signedEnvelope.isNull());

    // Exclusive canonical form: only the namespace the subtree uses, attributes sorted.
    const QByteArray expectedBody =
        "<tns1:Hello xmlns:tns1=\"urn:svc\" a=\"1\" b=\"2\"><tns1:Ticket>7T&amp;x</tns1:Ticket></tns1:Hello>";
    // Exactly one digest and one signature are requested per envelope.
    ASSERT_EQ(delegate->digested.size(), 1);
    EXPECT_EQ(delegate->digested.first(), expectedBody);
    ASSERT_EQ(delegate->signedData.size(), 1);
    // SignedInfo is signed with its own ds namespace declaration in place.
    EXPECT_TRUE(delegate->signedData.first().startsWith("<ds:SignedInfo xmlns:ds="));

    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(signedEnvelope.toUtf8());
    ASSERT_NE(doc, nullptr);
    // The DigestValue must be the base64 of the SHA-1 over the canonical body, which ties the
    // header to the bytes the delegate saw.
    EXPECT_EQ(textAt(doc.get(), "/soap:Envelope/soap:Header/wsse:Security/ds:Signature/ds:SignedInfo/"
                                "ds:Reference/ds:DigestValue"),
              QString::fromLatin1(QCryptographicHash::hash(expectedBody, QCryptographicHash::Sha1).toBase64()));
    EXPECT_EQ(textAt(doc.get(), "/soap:Envelope/soap:Header/wsse:Security/ds:Signature/ds:SignatureValue"),
              QString::fromLatin1(("signature:" + QCryptographicHash::hash(delegate->signedData.first(),
                                                                           QCryptographicHash::Sha256))
                                      .toBase64()));
    // The first transform is an XPath that selects the Body's children.
    EXPECT_EQ(textAt(doc.get(), "//ds:Reference/ds:Transforms/ds:Transform[1]/ds:XPath"),
              "/soap:Envelope/soap:Body/*");
    // The header comes before the body, and the body is unchanged.
    EXPECT_EQ(textAt(doc.get(), "local-name(/soap:Envelope/*[1])"), "Header");
    EXPECT_EQ(textAt(doc.get(), "/soap:Envelope/*[1]/wsse:Security/ds:Signature/ds:SignedInfo/"
                                "ds:Reference/ds:DigestMethod/@Algorithm"),
              "http://www.w3.org/2000/09/xmldsig#sha1");
    // The Body text reads back with the entity resolved to "&", so the body itself is unchanged.
    EXPECT_EQ(textAt(doc.get(), "/soap:Envelope/soap:Body"), "7T&x");
}

TEST(SOAPSigner, UsesAnExistingHeader)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    const QString envelope = QStringLiteral(
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soap:Header><h>1</h></soap:Header><soap:Body><x/></soap:Body></soap:Envelope>");
    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(SOAPSigner(delegate).signRequest(envelope).toUtf8());
    ASSERT_NE(doc, nullptr);
    // An existing Header is reused, not duplicated, and it keeps its own children.
    EXPECT_EQ(textAt(doc.get(), "count(/soap:Envelope/soap:Header)"), "1");
    EXPECT_EQ(textAt(doc.get(), "/soap:Envelope/soap:Header/h"), "1");
    EXPECT_NE(textAt(doc.get(), "/soap:Envelope/soap:Header/wsse:Security"), "<missing>");
    // The empty element is digested as a start tag followed by an end tag. value(0) gives an empty
    // array when nothing was digested, so that case shows as a mismatch.
    EXPECT_EQ(delegate->digested.value(0), "<x></x>");
}

TEST(SOAPSigner, RefusesWhatItCannotSign)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    // Text that is not XML, an envelope without a Body, and a null delegate each give a null
    // string.
    EXPECT_TRUE(SOAPSigner(delegate).signRequest("<not-xml").isNull());
    EXPECT_TRUE(SOAPSigner(delegate)
                    .signRequest("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"/>")
                    .isNull());
    EXPECT_TRUE(SOAPSigner(nullptr).signRequest(QString::fromLatin1(kEnvelope)).isNull());
    // The recording delegate was never asked for a digest.
    EXPECT_TRUE(delegate->digested.isEmpty());
}

} // namespace
