// Fault records of both SOAP versions, and the credentials manager's answers to challenges.
#include "BasicSSLCredentialsManager.h"
#include "SoapRuntime.h"
#include "TASOAPFault.h"

#include <libxml/parser.h>

#include <gtest/gtest.h>

namespace {

// Parses body with the given libxml2 options and reads its root as a fault; on parse failure the
// check is recorded and the reader gets nullptr.
TASOAPFault faultOf(const QByteArray& body, int options = 0)
{
    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(body, options);
    EXPECT_NE(doc, nullptr) << body.constData();
    return TASOAPFault::deserializeNode(doc ? xmlDocGetRootElement(doc.get()) : nullptr);
}

// Expected fields of one fault; simple is what simpleFaultString must give.
struct FaultCase {
    const char* name;
    QByteArray xml;
    QString faultcode, faultstring, faultactor, detail, simple;
};

class FaultReading : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultReading, FillsTheRecord)
{
    const FaultCase& c = GetParam();
    // Each shape is read twice, plainly and with NOBLANKS and COMPACT, so the reader must not
    // depend on white-space-only text nodes or on how libxml2 stores short text.
    for (int options : {0, XML_PARSE_NOBLANKS | XML_PARSE_COMPACT}) {
        SCOPED_TRACE(options);
        const TASOAPFault fault = faultOf(c.xml, options);
        EXPECT_EQ(fault.faultcode(), c.faultcode);
        EXPECT_EQ(fault.faultstring(), c.faultstring);
        EXPECT_EQ(fault.faultactor(), c.faultactor);
        EXPECT_EQ(fault.detail(), c.detail);
        EXPECT_EQ(fault.simpleFaultString(), c.simple);
    }
}

// SOAP 1.1: simpleFaultString keeps the faultstring's first line, dropping a leading exception
// name up to ": " and any CR, so "...SoapException: Ticket expired\n   at ..." gives "Ticket
// expired"; detail joins only its own text, "own " and "text"; of two faultcode elements the later
// wins. SOAP 1.2 fills the same fields from Code/Value (Subcode ignored), Reason/Text, Node and
// Detail. A Fault in any other namespace leaves every field empty.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FaultReading,
    testing::Values(
        FaultCase{"Soap11WithStackTrace",
                  "<s:Fault xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                  "<faultcode>s:Server</faultcode>"
                  "<faultstring>System.Web.Services.Protocols.SoapException: Ticket expired\n"
                  "   at RuzeDer.Service.Hello()\n   at X.Y()</faultstring>"
                  "<faultactor>http://crm.example/</faultactor>"
                  "<detail>own <inner>nested</inner>text</detail></s:Fault>",
                  "s:Server",
                  "System.Web.Services.Protocols.SoapException: Ticket expired\n"
                  "   at RuzeDer.Service.Hello()\n   at X.Y()",
                  "http://crm.example/", "own text", "Ticket expired"},
        FaultCase{"Soap11EscapedCarriageReturnBeforeTheTrace",
                  "<s:Fault xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                  "<faultstring>Denied &amp; logged&#13;\n   at Z()</faultstring></s:Fault>",
                  QString(), "Denied & logged\r\n   at Z()", QString(), QString(), "Denied & logged"},
        FaultCase{"Soap11LaterElementWins",
                  "<s:Fault xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                  "<faultcode>first</faultcode><faultcode>second</faultcode>"
                  "<faultstring>No trace here</faultstring></s:Fault>",
                  "second", "No trace here", QString(), QString(), "No trace here"},
        FaultCase{"Soap12",
                  "<env:Fault xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
                  "<env:Code><env:Value>soap:Receiver</env:Value>"
                  "<env:Subcode><env:Value>x:Inner</env:Value></env:Subcode></env:Code>"
                  "<env:Reason><env:Text xml:lang=\"en\">Bad input</env:Text></env:Reason>"
                  "<env:Node>http://node/</env:Node>"
                  "<env:Detail>details</env:Detail></env:Fault>",
                  "soap:Receiver", "Bad input", "http://node/", "details", "Bad input"},
        FaultCase{"UnknownNamespaceGivesAnEmptyRecord",
                  "<Fault xmlns=\"urn:other\"><faultcode>c</faultcode><faultstring>s</faultstring></Fault>",
                  QString(), QString(), QString(), QString(), QString()}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(FaultReading, NullNodeGivesAnEmptyRecord)
{
    // A null node gives a record whose fields are null QStrings, not just empty ones.
    const TASOAPFault fault = TASOAPFault::deserializeNode(nullptr);
    EXPECT_TRUE(fault.faultcode().isNull());
    EXPECT_TRUE(fault.simpleFaultString().isNull());
}

// One challenge: the method, how many earlier attempts failed, and whether the manager must supply
// a credential.
struct ChallengeCase {
    const char* name;
    SOAPAuthenticationMethod method;
    qint64 previousFailures;
    bool answered;
};

class CredentialsManager : public testing::TestWithParam<ChallengeCase> {};

TEST_P(CredentialsManager, AnswersOrCancels)
{
    // The username and password given here are expected back unchanged in the credential whenever
    // the manager answers.
    const auto manager = BasicSSLCredentialsManager::managerWithUsername("DOMAIN\\ann", "s3cret");
    SOAPAuthenticationChallenge challenge;
    challenge.protectionSpace.authenticationMethod = GetParam().method;
    challenge.protectionSpace.host = "crm.example";
    challenge.previousFailureCount = GetParam().previousFailures;
    SOAPCredential credential;
    // The manager answers NTLM after two failures but not after three, HTTP Basic after none but
    // not after nine, and Default after one; Digest, client certificates and server trust are
    // refused even at zero failures.
    EXPECT_EQ(manager->authenticateForChallenge(challenge, &credential), GetParam().answered);
    if (GetParam().answered) {
        EXPECT_EQ(credential.user, "DOMAIN\\ann");
        EXPECT_EQ(credential.password, "s3cret");
    } else {
        // On refusal the credential is left empty.
        EXPECT_TRUE(credential.user.isEmpty());
        EXPECT_TRUE(credential.password.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, CredentialsManager,
    testing::Values(ChallengeCase{"NtlmSecondRetry", SOAPAuthenticationMethod::NTLM, 2, true},
                    ChallengeCase{"NtlmThirdFailure", SOAPAuthenticationMethod::NTLM, 3, false},
                    ChallengeCase{"BasicFirst", SOAPAuthenticationMethod::HTTPBasic, 0, true},
                    ChallengeCase{"DefaultMethod", SOAPAuthenticationMethod::Default, 1, true},
                    ChallengeCase{"BasicManyFailures", SOAPAuthenticationMethod::HTTPBasic, 9, false},
                    ChallengeCase{"Digest", SOAPAuthenticationMethod::HTTPDigest, 0, false},
                    ChallengeCase{"ClientCertificate", SOAPAuthenticationMethod::ClientCertificate, 0, false},
                    ChallengeCase{"ServerTrust", SOAPAuthenticationMethod::ServerTrust, 0, false}),
    [](const testing::TestParamInfo<ChallengeCase>& info) { return info.param.name; });

TEST(CredentialsManagerSpaces, OnlyBasicAndNtlmAreClaimed)
{
    // Of these methods only HTTP Basic and NTLM are claimed; Default is not, even though a Default
    // challenge is answered in AnswersOrCancels.
    const BasicSSLCredentialsManager manager("ann", "pw");
    const std::pair<SOAPAuthenticationMethod, bool> cases[] = {
        {SOAPAuthenticationMethod::HTTPBasic, true}, {SOAPAuthenticationMethod::NTLM, true},
        {SOAPAuthenticationMethod::Default, false}, {SOAPAuthenticationMethod::ClientCertificate, false},
        {SOAPAuthenticationMethod::ServerTrust, false}, {SOAPAuthenticationMethod::Negotiate, false},
    };
    for (const auto& [method, expected] : cases) {
        SCOPED_TRACE(int(method));
        // Host and port are the same for every case, so only the method decides the answer.
        EXPECT_EQ(manager.canAuthenticateForAuthenticationMethod(SOAPProtectionSpace{method, "h", 443}),
                  expected);
    }
}

} // namespace
