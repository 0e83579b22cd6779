// The login service's message classes and the library's runtime copy, without a network: writing,
// reading with the xsi:type rule, and the library's own escaping.
#include <gtest/gtest.h>

#include "BasicHttpBinding_OrvaneLoginService01Binding_envelope.h"
#include "OrvaneLoginServiceMessages.h"
#include "OrvaneLoginServiceSvc.h"
#include "OrvaneRuntime.h"

using namespace orvane;

namespace {

// Parses `xml` and returns the document; the element to read is the root's first element child.
SoapXmlDoc parse(const QByteArray& xml)
{
    // A failed parse is recorded, but the test goes on with whatever document came back.
    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(xml);
    // The input is printed beside the failure, so a table row that is not well-formed shows its
    // own bytes.
    EXPECT_TRUE(doc) << xml.toStdString();
    return doc;
}

// Returns the first child of element type, skipping text and any other node type; a null node, or
// one without an element child, gives null.
const xmlNode* firstElementChild(const xmlNode* node)
{
    for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            return child;
    }
    return nullptr;
}

// Declares xsi and xs, and binds c to the same data-contract namespace that the envelope binds to
// tns2, so values such as c:ArrayOfClaim in the tables resolve; the wrapped element itself is in
// no namespace.
QByteArray wrapped(const QByteArray& element)
{
    return "<root xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
           " xmlns:c=\"http://schemas.datacontract.org/2004/07/Velmora.Orvane.LoginService.Contracts.V01\">"
        + element + "</root>";
}

} // namespace

class LoginServiceMessagesTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test rather than before each one, so every message below
    // is built or read after initialize().
    static void SetUpTestSuite() { OrvaneLoginServiceSvc::initialize(); }
};

TEST_F(LoginServiceMessagesTest, EnvelopeOfTheRequirementsRequest)
{
    tns1_GetAuthenticationRequirementsRequest request;
    // The header list is empty, so the expected text has no soap:Header; the one body element
    // takes its name from the pair, and an empty request is written self-closing.
    const QString text = BasicHttpBinding_OrvaneLoginService01Binding_envelope::sharedInstance().serializedFormUsingHeaderElements(
        {}, {{QStringLiteral("GetAuthenticationRequirementsRequest"), &request}});
    // The namespace comes from the library at run time and fills both %1 places, so tns1 and ns1
    // (the same namespace with /Imports appended) are compared without pinning the host.
    const QString tns1 = OrvaneLoginServiceSvc::loginServiceNamespace();
    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\"?>\n"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
        " xmlns:OrvaneLoginServiceSvc=\"http://tempuri.org/\""
        " xmlns:tns1=\"%1\" xmlns:ns1=\"%1/Imports\""
        " xmlns:tns2=\"http://schemas.datacontract.org/2004/07/Velmora.Orvane.LoginService.Contracts.V01\""
        " xmlns:tns3=\"http://schemas.microsoft.com/2003/10/Serialization/\" xsl:version=\"1.0\">\n"
        "  <soap:Body>\n"
        "    <tns1:GetAuthenticationRequirementsRequest/>\n"
        "  </soap:Body>\n"
        "</soap:Envelope>\n").arg(tns1);
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    EXPECT_TRUE(tns1.endsWith(QStringLiteral("/orvane/loginservice/0.1")));
}

TEST_F(LoginServiceMessagesTest, EnvelopeWithoutElementsHasNeitherHeaderNorBody)
{
    // With no elements at all, the envelope and its namespace declarations are still written, but
    // no empty Header or Body.
    const QString text = BasicHttpBinding_OrvaneLoginService01Binding_envelope::sharedInstance().serializedFormUsingHeaderElements({}, {});
    EXPECT_FALSE(text.contains(QStringLiteral("soap:Body")));
    EXPECT_FALSE(text.contains(QStringLiteral("soap:Header")));
    EXPECT_TRUE(text.contains(QStringLiteral("<soap:Envelope ")));
}

TEST_F(LoginServiceMessagesTest, AuthenticateResponseWritesFieldsInOrderAndReadsThemBack)
{
    tns2_Claim first;
    first.setAccess(QStringLiteral("read"));
    first.setName(QStringLiteral("role"));
    first.setValue(QStringLiteral("a<b"));
    // Only Name is set on the second claim, so its expected element holds only tns2:Name: fields
    // never set are left out rather than written empty.
    tns2_Claim second;
    second.setName(QStringLiteral("tenant"));
    tns2_ArrayOfClaim claims;
    claims.addClaim(first);
    claims.addClaim(second);
    // The setters run in another order than the expected text, which shows that the class fixes
    // the written order: IsSuccessful, Success, Claims, ErrorMessage.
    tns1_OVAuthenticateResponse response;
    response.setErrorMessage(QStringLiteral("none"));
    response.setClaims(claims);
    response.setSuccess(OVBoolean(true));
    response.setIsSuccessful(OVBoolean(false));

    // The node is made the root of a fresh document so that nodeBytes writes it alone; the output
    // declares neither tns1 nor tns2.
    SoapXmlDoc doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr node = response.xmlNodeForDoc(doc.get(), QStringLiteral("AuthenticateResponse"));
    xmlDocSetRootElement(doc.get(), node);
    EXPECT_EQ(SoapRuntime::nodeBytes(doc.get(), node).toStdString(),
              "<tns1:AuthenticateResponse><tns1:IsSuccessful>false</tns1:IsSuccessful><tns1:Success>true</tns1:Success>"
              "<tns1:Claims><tns2:Claim><tns2:Access>read</tns2:Access><tns2:Name>role</tns2:Name>"
              "<tns2:Value>a&lt;b</tns2:Value></tns2:Claim><tns2:Claim><tns2:Name>tenant</tns2:Name></tns2:Claim>"
              "</tns1:Claims><tns1:ErrorMessage>none</tns1:ErrorMessage></tns1:AuthenticateResponse>");

    // Read back from the text, with the prefixes declared as the envelope declares them.
    const SoapXmlDoc reparsed = parse("<r xmlns:tns1=\"urn:t1\" xmlns:tns2=\"urn:t2\">"
                                      + SoapRuntime::nodeBytes(doc.get(), node) + "</r>");
    // The URNs bound here differ from the service's namespaces, yet every field reads back, so
    // these children are matched by local name.
    const tns1_OVAuthenticateResponse read =
        tns1_OVAuthenticateResponse::deserializeNode(firstElementChild(xmlDocGetRootElement(reparsed.get())));
    ASSERT_TRUE(read.Claims());
    ASSERT_EQ(read.Claims()->Claim().size(), 2);
    EXPECT_EQ(read.Claims()->Claim()[0].Value(), QStringLiteral("a<b"));
    // Access was never set on the second claim, and it reads back as absent, not as an empty
    // string.
    EXPECT_EQ(read.Claims()->Claim()[1].Access(), std::nullopt);
    EXPECT_EQ(read.Success(), OVBoolean(true));
    EXPECT_EQ(read.IsSuccessful(), OVBoolean(false));
    EXPECT_EQ(read.ErrorMessage(), QStringLiteral("none"));
}

// Each row gives a reply's children and the three fields expected after reading; nullopt means
// absent. Only the exact text true or false yields a boolean. A later occurrence replaces an
// earlier one even when it is invalid, so true followed by yes leaves Success absent. An xsi:type
// naming a schema type drops the field, an unbound prefix is ignored, and the bare class name is
// accepted.
TEST_F(LoginServiceMessagesTest, RequirementsReplyFieldsFollowTheXsiTypeRule)
{
    const struct {
        const char* name;
        QByteArray children;
        std::optional<bool> success;
        std::optional<bool> federated;
        std::optional<QString> loginUrl;
    } cases[] = {
        {"plain fields", "<Success>true</Success><IsFederatedLoginRequired>false</IsFederatedLoginRequired>"
                         "<OrvaneLoginUrl>https://id.example/</OrvaneLoginUrl>",
         true, false, QStringLiteral("https://id.example/")},
        {"element order is free", "<OrvaneLoginUrl>u</OrvaneLoginUrl><Success>false</Success>", false, std::nullopt,
         QStringLiteral("u")},
        {"boolean text other than true or false", "<Success>1</Success><IsFederatedLoginRequired>True</IsFederatedLoginRequired>",
         std::nullopt, std::nullopt, std::nullopt},
        {"the last occurrence counts, an invalid one included", "<Success>true</Success><Success>yes</Success>",
         std::nullopt, std::nullopt, std::nullopt},
        {"xsi:type naming no class of the library", "<Success xsi:type=\"xs:boolean\">true</Success>"
                                                    "<OrvaneLoginUrl xsi:type=\"xs:string\">u</OrvaneLoginUrl>",
         std::nullopt, std::nullopt, std::nullopt},
        {"xsi:type with an unbound prefix reads the declared class", "<Success xsi:type=\"zz:boolean\">true</Success>",
         true, std::nullopt, std::nullopt},
        {"xsi:type naming the boolean class itself", "<Success xsi:type=\"OVBoolean\">true</Success>", true,
         std::nullopt, std::nullopt},
        {"empty elements", "<Success/><OrvaneLoginUrl/>", std::nullopt, std::nullopt, std::nullopt},
        {"unknown children are ignored", "<Other>x</Other><Success>true</Success>", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SoapXmlDoc doc = parse(wrapped("<GetAuthenticationRequirementsResponse>" + c.children
                                             + "</GetAuthenticationRequirementsResponse>"));
        const auto reply = tns1_GetAuthenticationRequirementsResponse::deserializeNode(
            firstElementChild(xmlDocGetRootElement(doc.get())));
        // The optional OVBoolean becomes an optional bool, so each row can use plain true, false
        // and nullopt.
        EXPECT_EQ(reply.Success() ? std::optional<bool>(reply.Success()->boolValue()) : std::nullopt, c.success);
        EXPECT_EQ(reply.IsFederatedLoginRequired() ? std::optional<bool>(reply.IsFederatedLoginRequired()->boolValue())
                                                   : std::nullopt,
                  c.federated);
        EXPECT_EQ(reply.OrvaneLoginUrl(), c.loginUrl);
    }
}

// Claims without xsi:type, or with one naming the list class, is read with all its items, an empty
// Claim included. Naming another class, an unknown name, or the right name in an unregistered
// namespace drops the whole list. An item whose own xsi:type names another class is dropped alone,
// so the last row keeps one of two.
TEST_F(LoginServiceMessagesTest, ClaimListsFollowTheXsiTypeRule)
{
    const struct {
        const char* name;
        QByteArray claims;
        std::optional<int> count;
    } cases[] = {
        {"no xsi:type", "<Claims><Claim><Name>a</Name></Claim><Claim/></Claims>", 2},
        {"xsi:type naming the list class", "<Claims xsi:type=\"c:ArrayOfClaim\"><Claim/></Claims>", 1},
        {"xsi:type naming another class", "<Claims xsi:type=\"c:Claim\"><Claim/></Claims>", std::nullopt},
        {"xsi:type naming no class", "<Claims xsi:type=\"c:Nothing\"><Claim/></Claims>", std::nullopt},
        {"xsi:type in an unregistered namespace", "<Claims xmlns:u=\"urn:u\" xsi:type=\"u:ArrayOfClaim\"/>", std::nullopt},
        {"items of another class are dropped", "<Claims><Claim xsi:type=\"c:ArrayOfClaim\"/><Claim/></Claims>", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SoapXmlDoc doc = parse(wrapped("<AuthenticateResponse>" + c.claims + "</AuthenticateResponse>"));
        const auto reply = tns1_OVAuthenticateResponse::deserializeNode(firstElementChild(xmlDocGetRootElement(doc.get())));
        // nullopt stands for Claims being absent, which this check keeps apart from a list that
        // was read with no items.
        EXPECT_EQ(reply.Claims() ? std::optional<int>(int(reply.Claims()->Claim().size())) : std::nullopt, c.count);
    }
}

// All five markup characters are escaped, both quote kinds included. An ampersand is escaped even
// where it already starts an entity reference, so escaping is not idempotent: &lt; becomes
// &amp;lt;.
TEST(OrvaneRuntimeEscaping, EscapesBothQuotesAsWellAsMarkup)
{
    const struct {
        const char* name;
        QString text;
        QString escaped;
    } cases[] = {
        {"less-than", QStringLiteral("a<b"), QStringLiteral("a&lt;b")},
        {"entity reference already in the text", QStringLiteral("&lt;"), QStringLiteral("&amp;lt;")},
        {"quotes", QStringLiteral("\"it's\""), QStringLiteral("&quot;it&apos;s&quot;")},
        {"everything once", QStringLiteral("<a href=\"x\">&'</a>"),
         QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;")},
        {"plain", QStringLiteral("plain text"), QStringLiteral("plain text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(USString::stringByEscapingXML(c.text), c.escaped);
        // xmlString is held to the same table and yields the escaped text as UTF-8 bytes.
        EXPECT_EQ(USString::xmlString(c.text), c.escaped.toUtf8());
    }
}
