// How replies are judged and read: content type and status, reply XML, header values, body parts and
// faults. Each case is one scripted reply of the loopback server.
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BindingTestSupport.h"
#include "LoopbackHttpServer.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"

#include <gtest/gtest.h>

namespace {

// Prefix of every scripted reply built with envelope(); it declares only the s: prefix, so the
// namespace of header entries is added separately by header() on the s:Header element.
constexpr char kEnvelopeStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                  "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">";
// Namespace of the h: header entries; header() puts it on s:Header so each entry inside is read
// under it.
constexpr char kHeaderNs[] = " xmlns:h=\"http://www.velmora.com/ws/crm/RodoRod2/0/\"";

// Wraps inner markup (a header, a body, or both) in the XML declaration and an s:Envelope element;
// cases that need a broken or namespace-less document pass raw bytes instead of calling this.
QByteArray envelope(const QByteArray& inner)
{
    return kEnvelopeStart + inner + "</s:Envelope>";
}

// Builds an s:Header element that declares the h: namespace around the given entries, e.g.
// header("<h:Message>hi</h:Message>").
QByteArray header(const QByteArray& entries)
{
    return "<s:Header" + QByteArray(kHeaderNs) + ">" + entries + "</s:Header>";
}

// One table row: the reply the server sends and what the binding's response must hold. For headers
// and bodyParts, std::nullopt means the response must have no value at all, while an empty list
// means a value that is present but empty; the test tells the two apart.
struct ReplyCase {
    const char* name;
    const char* operation; // "Hello", "GetDocumentInfo" or "GetCheckoutStatus"
    int status;
    QByteArray contentType;
    QByteArray body;
    // Handed to setIgnoreEmptyResponse() before the call; EmptyHtmlIgnored sets it so an empty
    // text/html reply ends with no error and no headers or body parts.
    bool ignoreEmptyResponse;
    // Expected outcome.
    QString errorDomain; // empty: no error
    // errorCode and errorMessage are compared only when errorDomain is non-empty, so rows without
    // an error leave them at 0 and empty.
    int errorCode;
    QString errorMessage;
    std::optional<QVariantList> headers;
    std::optional<QStringList> bodyParts; // "FileName=<name>" per reply object, "Fault:<faultstring>" per fault
};

// Turns the response's body parts into one comparable list, in the order the response holds them.
// Each part is either a TASOAPFault or a message pointer. The caller must make sure bodyParts()
// has a value, since it is dereferenced here.
QStringList describe(const BasicHttpBinding_RuzeDer5BindingResponse& response)
{
    QStringList parts;
    for (const BasicHttpBinding_RuzeDer5BindingBodyPart& part : *response.bodyParts()) {
        // Only simpleFaultString() is shown: in Fault500 the expected text is just "Ticket
        // expired", taken from a faultstring that also carries the exception type and a stack
        // line.
        if (const auto* fault = std::get_if<TASOAPFault>(&part)) {
            parts.append(QStringLiteral("Fault:") + fault->simpleFaultString());
        } else {
            const auto& message = std::get<std::shared_ptr<RuzeDerMessage>>(part);
            // Only GetDocumentInfo replies show a field; a reply with no FileName shows "(none)",
            // and any other message shows its class name, e.g. tns1_HelloResponse.
            if (auto info = std::dynamic_pointer_cast<tns1_GetDocumentInfoResponse>(message))
                parts.append(QStringLiteral("FileName=") + info->FileName().value_or(QStringLiteral("(none)")));
            else
                parts.append(message->className());
        }
    }
    return parts;
}

// Each instance gets its own context and server, so routes and server state do not carry over from
// one case to the next.
class ReplyParsingTest : public testing::TestWithParam<ReplyCase> {
protected:
    TestSessionContext context;
    Fixtures::LoopbackHttpServer server;
};

TEST_P(ReplyParsingTest, ReadsReply)
{
    const ReplyCase& reply = GetParam();
    // The route captures the case by reference; GetParam() refers into kReplyCases, which lives
    // for the whole run. The request itself is ignored, so the same scripted reply answers
    // whatever is sent.
    server.route(QStringLiteral("/Services/RodoRod2.svc"), [&reply](const Fixtures::HttpRequest&) {
        return Fixtures::HttpResponse::withBody(reply.status, reply.contentType, reply.body);
    });
    // ASSERT ends the case at once if the loopback server cannot start, instead of making a call
    // to a dead URL.
    ASSERT_TRUE(server.start());
    const auto binding = RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(
        server.url(QStringLiteral("/Services/RodoRod2.svc")).toString());
    binding->setIgnoreEmptyResponse(reply.ignoreEmptyResponse);

    BasicHttpBinding_RuzeDer5Binding::Response response;
    const QString operation = QLatin1String(reply.operation);
    // Picks the entry point by name; any name other than Hello and GetCheckoutStatus falls through
    // to GetDocumentInfo. Versions and ticket are placeholders, since the route never looks at
    // them.
    if (operation == QLatin1String("Hello")) {
        response = binding->HelloUsingParameters(std::make_shared<tns1_Hello>(), {}, {}, QStringLiteral("t"));
    } else if (operation == QLatin1String("GetCheckoutStatus")) {
        // MalformedXmlOfRuzeDer6 uses this operation and expects its XML error under the
        // BasicHttpBinding_RuzeDer6BindingResponseXML domain, not the RuzeDer5 one.
        response = binding->GetCheckoutStatusUsingParameters(std::make_shared<RuzeDerServerSvc_GetCheckoutStatusRequest>(),
                                                             {}, {}, QStringLiteral("t"));
    } else {
        response = binding->GetDocumentInfoUsingParameters(std::make_shared<tns1_GetDocumentInfo>(), {}, {},
                                                           QStringLiteral("t"));
    }

    // A failed call still yields a response object; every outcome, good or bad, is read from it.
    ASSERT_TRUE(response);
    EXPECT_TRUE(binding->synchronousOperationComplete());
    // The domain is compared in every case, so a row with an empty domain asserts that no error
    // was set at all.
    EXPECT_EQ(response->error().domain, reply.errorDomain);
    if (!reply.errorDomain.isEmpty()) {
        EXPECT_EQ(response->error().code, reply.errorCode);
        EXPECT_EQ(response->error().message, reply.errorMessage);
    }
    // Compared as whole optionals. MessageWithoutResponseCode expects a present but empty list
    // when ResponseCode is missing, and NoBody expects kOk even though no body parts are read.
    EXPECT_EQ(response->headers(), reply.headers);
    // ASSERT rather than EXPECT, so describe() is never reached with an empty bodyParts optional.
    ASSERT_EQ(response->bodyParts().has_value(), reply.bodyParts.has_value());
    if (reply.bodyParts) {
        EXPECT_EQ(describe(*response), *reply.bodyParts);
    }
}

const QByteArray kXml = "text/xml; charset=utf-8";
const QByteArray kOkHeader = header("<h:ResponseCode>OK</h:ResponseCode><h:Message/><h:Url/>");
// Expected values for kOkHeader, in the order ResponseCode, Message, Url: the code "OK" read as 1,
// and the empty Message and Url as empty strings.
const QVariantList kOk = { 1, QString(QLatin1String("")), QString(QLatin1String("")) };
// Domain of errors at the HTTP level: Html200 expects code 1 for a non-XML MIME type, and Html404
// expects the HTTP status 404 with the message "not found".
const QString kHttpDomain = QStringLiteral("BasicHttpBinding_RuzeDer5BindingResponseHTTP");

// Rows worth reading closely: ReplyAndFault keeps the reply object and the fault in document order
// and skips <Other/>; LowerCaseCodeAndLastWins expects "ok" to give code 0 and the last non-empty
// Url, "u2", to win over the empty one after it; Hello yields six header entries, while other
// operations keep three even when SiteUrl is sent; a Fault under another prefix or with no
// namespace gives an empty part list; SecondBodyReplaces keeps only the second body's parts.
const ReplyCase kReplyCases[] = {
    { "Fault500", "GetDocumentInfo", 500, kXml,
      envelope("<s:Body><s:Fault><faultcode>s:Server</faultcode><faultstring>"
               "System.Web.Services.Protocols.SoapException: Ticket expired\n   at Server.Main()"
               "</faultstring></s:Fault></s:Body>"),
      false, {}, 0, {}, std::nullopt, QStringList { QStringLiteral("Fault:Ticket expired") } },
    { "Html200", "GetDocumentInfo", 200, "text/html; charset=utf-8", "<html><body>Maintenance</body></html>", false,
      kHttpDomain, 1, QStringLiteral("Unexpected response MIME type to SOAP call:text/html"), std::nullopt,
      std::nullopt },
    { "Html404", "GetDocumentInfo", 404, "text/html", "<html><body>Not Found</body></html>", false, kHttpDomain, 404,
      QStringLiteral("not found"), std::nullopt, std::nullopt },
    { "EmptyHtmlIgnored", "GetDocumentInfo", 200, "text/html", "", true, {}, 0, {}, std::nullopt, std::nullopt },
    { "MalformedXml", "GetDocumentInfo", 200, kXml, envelope("<s:Body><Unclosed></s:Body>"), false,
      QStringLiteral("BasicHttpBinding_RuzeDer5BindingResponseXML"), 1, QStringLiteral("Errors while parsing returned XML"),
      std::nullopt, std::nullopt },
    { "MalformedXmlOfRuzeDer6", "GetCheckoutStatus", 200, kXml, "<s:Envelope", false,
      QStringLiteral("BasicHttpBinding_RuzeDer6BindingResponseXML"), 1, QStringLiteral("Errors while parsing returned XML"),
      std::nullopt, std::nullopt },
    { "EmptyXml", "GetDocumentInfo", 200, kXml, "", false, {}, 0, {}, std::nullopt, std::nullopt },
    { "ReplyAndFault", "GetDocumentInfo", 200, kXml,
      envelope(kOkHeader
               + "<s:Body><GetDocumentInfoResponse xmlns=\"http://www.velmora.com/ws/crm/RodoRod2/0/\">"
                 "<FileName>Offer.docx</FileName></GetDocumentInfoResponse>"
                 "<Other/><s:Fault><faultstring>late</faultstring></s:Fault></s:Body>"),
      false, {}, 0, {}, kOk, QStringList { QStringLiteral("FileName=Offer.docx"), QStringLiteral("Fault:late") } },
    { "MessageWithoutResponseCode", "GetDocumentInfo", 200, kXml,
      envelope(header("<h:Message>hi</h:Message>") + "<s:Body/>"), false, {}, 0, {}, QVariantList(), QStringList() },
    { "NewVersionAvailableWithoutMessage", "GetDocumentInfo", 200, kXml,
      envelope(header("<h:ResponseCode>NewVersionAvailable</h:ResponseCode>") + "<s:Body/>"), false, {}, 0, {},
      QVariantList { 2, QString(QLatin1String("")), QString(QLatin1String("")) }, QStringList() },
    { "LowerCaseCodeAndLastWins", "GetDocumentInfo", 200, kXml,
      envelope(header("<h:ResponseCode>ok</h:ResponseCode><h:Url>u1</h:Url><h:Url>u2</h:Url><h:Url/>") + "<s:Body/>"),
      false, {}, 0, {}, QVariantList { 0, QString(QLatin1String("")), QStringLiteral("u2") }, QStringList() },
    { "HelloSixEntries", "Hello", 200, kXml,
      envelope(header("<h:ResponseCode>OK</h:ResponseCode><h:Message>Welcome</h:Message><h:Url/>"
                      "<h:SiteUrl>https://crm.example.com/</h:SiteUrl><h:VlUsername>anna</h:VlUsername>")
               + "<s:Body><HelloResponse xmlns=\"http://www.velmora.com/ws/crm/RodoRod2/0/\"/></s:Body>"),
      false, {}, 0, {},
      QVariantList { 1, QStringLiteral("Welcome"), QString(QLatin1String("")), QString(QLatin1String("")),
                     QStringLiteral("https://crm.example.com/"), QStringLiteral("anna") },
      QStringList { QStringLiteral("tns1_HelloResponse") } },
    { "SiteUrlIgnoredOutsideHello", "GetDocumentInfo", 200, kXml,
      envelope(header("<h:ResponseCode>OK</h:ResponseCode><h:SiteUrl>x</h:SiteUrl>") + "<s:Body/>"), false, {}, 0, {},
      kOk, QStringList() },
    { "FaultUnderOtherPrefix", "GetDocumentInfo", 500, kXml,
      envelope("<s:Body><soap:Fault xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
               "<faultstring>x</faultstring></soap:Fault></s:Body>"),
      false, {}, 0, {}, std::nullopt, QStringList() },
    { "BodyWithoutNamespace", "GetDocumentInfo", 200, kXml,
      "<Envelope><Body><Fault><faultstring>x</faultstring></Fault></Body></Envelope>", false, {}, 0, {}, std::nullopt,
      QStringList() },
    { "NoBody", "GetDocumentInfo", 200, kXml, envelope(kOkHeader), false, {}, 0, {}, kOk, std::nullopt },
    { "SecondBodyReplaces", "GetDocumentInfo", 200, kXml,
      envelope("<s:Body><GetDocumentInfoResponse><FileName>a</FileName></GetDocumentInfoResponse></s:Body>"
               "<s:Body><GetDocumentInfoResponse><FileName>b</FileName></GetDocumentInfoResponse></s:Body>"),
      false, {}, 0, {}, std::nullopt, QStringList { QStringLiteral("FileName=b") } },
};

// Each instance is named after ReplyCase::name, so names must be unique and use only characters
// valid in a test name.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyParsingTest, testing::ValuesIn(kReplyCases),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

} // namespace
