// The scalar value runtime: element bytes written for each kind, values read back, the xsi:type rule,
// and the safety of the shared parser.
#include "MBBase64.h"
#include "SoapRuntime.h"
#include "USAdditions.h"
#include "USBoolean.h"
#include "USGlobals.h"
#include "USTypeRegistry.h"

#include <QTimeZone>

#include <libxml/parser.h>

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Namespace URI that the XsiType fixture maps to the prefix tns1, so an xsi:type whose prefix is
// bound to it resolves to a class name starting with tns1_; the USGlobals test only checks that
// the service namespace ends with the same path.
const QString kServiceNamespace = QStringLiteral("http://www.velmora.com/ws/crm/RodoRod2/0/");

// A document whose root declares the envelope prefixes, as the binding's envelope does.
SoapXmlDoc newDocument()
{
    // The new document is held by SoapXmlDoc from the start, so it is released when the returned
    // object goes away.
    SoapXmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    // The root carries no namespace of its own; it only holds the two declarations below for nodes
    // built in this document.
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, reinterpret_cast<const xmlChar*>("Envelope"),
                                    nullptr);
    xmlDocSetRootElement(doc.get(), root);
    // Declaring xsi on the root lets setXsiType write an xsi:type attribute with the xsi prefix,
    // as XsiTypeWriting expects; tns1 is bound to urn:test here, not to the service namespace.
    xmlNewNs(root, reinterpret_cast<const xmlChar*>(SoapNamespaces::xmlSchemaInstance),
             reinterpret_cast<const xmlChar*>("xsi"));
    xmlNewNs(root, reinterpret_cast<const xmlChar*>("urn:test"), reinterpret_cast<const xmlChar*>("tns1"));
    return doc;
}

// Builds a fresh document, lets make create one node in it and returns that node's serialised
// bytes alone, without the envelope around it.
QByteArray bytesOf(const std::function<xmlNodePtr(xmlDocPtr)>& make)
{
    SoapXmlDoc doc = newDocument();
    xmlNodePtr node = make(doc.get());
    // The expected bytes in the write cases carry no xmlns attributes, so the node is written
    // without repeating the declarations that sit on the root.
    const QByteArray bytes = SoapRuntime::nodeBytes(doc.get(), node);
    // bytesOf never links make's node under the root, so freeing the document would not reach it;
    // it is freed here, while doc still exists, because the node points at that document.
    xmlFreeNode(node);
    return bytes;
}

// Parses `xml` and hands its root element to `read`.
template <class Read>
auto readRoot(const QByteArray& xml, Read read)
{
    // Parses with the runtime's default options; EXPECT_NE rather than ASSERT keeps going on
    // failure, so read is then called with nullptr and every reader used this way must cope with a
    // null node.
    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(xml);
    EXPECT_NE(doc, nullptr) << xml.constData();
    return read(doc ? xmlDocGetRootElement(doc.get()) : nullptr);
}

// Checks the process-wide numeric locale, so the full-stop expectations in the number tests below
// are met under a locale whose C formatting uses a comma.
TEST(SoapRuntimeLocale, RunsUnderAGermanNumberLocale)
{
    // The number tests below prove nothing unless the C library would write "1,5" here.
    const char* numeric = setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(numeric, nullptr);
    // Only the first five characters are compared, so de_DE with any codeset suffix, such as
    // de_DE.UTF-8, passes.
    EXPECT_EQ(QByteArray(numeric).left(5), "de_DE");
    char buffer[16];
    // Under a German numeric locale %.1f of 1.5 gives "1,5", which shows the locale is in effect
    // for printf-style formatting and not just named.
    snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    EXPECT_STREQ(buffer, "1,5");
}

// One write case: the node factory runs against a document from newDocument and the node's bytes
// must equal expected exactly.
struct WriteCase {
    // Used as the generated test name by the naming lambda at the end of the instantiation, so
    // each must be unique and made of letters, digits and underscores as googletest requires.
    const char* name;
    std::function<xmlNodePtr(xmlDocPtr)> make;
    QByteArray expected;
};

class ScalarWrite : public testing::TestWithParam<WriteCase> {};

// Compares raw serialised bytes, so escaping, prefix, self-closing form and number formatting all
// have to match to the byte.
TEST_P(ScalarWrite, WritesExactElementBytes)
{
    EXPECT_EQ(bytesOf(GetParam().make), GetParam().expected);
}

// The prefix most write cases pass; it matches the prefix newDocument declares on the root.
const QString tns1 = QStringLiteral("tns1");

// Each case pins the bytes one scalar kind writes, under the German numeric locale. Strings escape
// only <, & and >, so quotes stay and entity-looking text is escaped again; numbers use a full
// stop, drop a zero fraction, write -0 as 0 and NaN as NaN; the qint64 2^53 + 1, which no double
// holds, keeps its last digit; data is one unbroken base64 line; empty strings and empty data give
// a self-closing element; with no prefix the name is bare.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScalarWrite,
    testing::Values(
        WriteCase{"StringEscapesMarkupOnce",
                  [](xmlDocPtr d) { return USString::xmlNodeForDoc(d, "a<b&c>d \"q\" 'a'", "Note", tns1); },
                  "<tns1:Note>a&lt;b&amp;c&gt;d \"q\" 'a'</tns1:Note>"},
        WriteCase{"StringKeepsEntityLookingText",
                  [](xmlDocPtr d) { return USString::xmlNodeForDoc(d, "R&amp;D", "Note", tns1); },
                  "<tns1:Note>R&amp;amp;D</tns1:Note>"},
        WriteCase{"EmptyStringGivesEmptyElement",
                  [](xmlDocPtr d) { return USString::xmlNodeForDoc(d, "", "Note", tns1); },
                  "<tns1:Note/>"},
        WriteCase{"ControlCharactersAreDropped",
                  [](xmlDocPtr d) {
                      // The literal is split after each \x escape because a hex escape swallows
                      // every following hex digit, and b, c and e are hex digits; a, 0x01, b,
                      // 0x0B, c, tab, d, newline, e, 0x1F comes out as abc, tab, d, newline, e,
                      // keeping only the control characters XML 1.0 allows.
                      return USString::xmlNodeForDoc(d, QString::fromUtf8("a\x01" "b\x0b" "c\td\ne\x1f"),
                                                     "Note", tns1);
                  },
                  "<tns1:Note>abc\td\ne</tns1:Note>"},
        WriteCase{"NonCharactersAndLoneSurrogatesAreDropped",
                  [](xmlDocPtr d) {
                      // Builds x, the non-character U+FFFE, a high surrogate with no low surrogate
                      // after it, then y and a character outside the Basic Multilingual Plane;
                      // only x, y and that character's four UTF-8 bytes are written.
                      QString text = QStringLiteral("x");
                      text += QChar(0xFFFE);
                      text += QChar(0xD800);
                      text += QStringLiteral("y\U0001F600");
                      return USString::xmlNodeForDoc(d, text, "Note", tns1);
                  },
                  "<tns1:Note>xy\xF0\x9F\x98\x80</tns1:Note>"},
        WriteCase{"HeaderPrefix",
                  [](xmlDocPtr d) { return USString::xmlNodeForDoc(d, "7Tabc", "Ticket", "h"); },
                  "<h:Ticket>7Tabc</h:Ticket>"},
        WriteCase{"NoPrefixGivesBareName",
                  [](xmlDocPtr d) { return USString::xmlNodeForDoc(d, "v", "Ticket"); },
                  "<Ticket>v</Ticket>"},
        WriteCase{"IntegralNumberHasNoFraction",
                  [](xmlDocPtr d) { return USNumber::xmlNodeForDoc(d, 12.0, "DocumentId", tns1); },
                  "<tns1:DocumentId>12</tns1:DocumentId>"},
        WriteCase{"FractionUsesFullStopInAnyLocale",
                  [](xmlDocPtr d) { return USNumber::xmlNodeForDoc(d, -1.5, "Lat", tns1); },
                  "<tns1:Lat>-1.5</tns1:Lat>"},
        WriteCase{"ShortestExactFraction",
                  [](xmlDocPtr d) { return USNumber::xmlNodeForDoc(d, 0.1, "X", tns1); },
                  "<tns1:X>0.1</tns1:X>"},
        WriteCase{"LargeIntegerWrittenExactly",
                  [](xmlDocPtr d) { return USNumber::xmlNodeForDoc(d, qint64(9007199254740993), "X", tns1); },
                  "<tns1:X>9007199254740993</tns1:X>"},
        WriteCase{"NegativeZeroIsZero",
                  [](xmlDocPtr d) { return USNumber::xmlNodeForDoc(d, -0.0, "X", tns1); },
                  "<tns1:X>0</tns1:X>"},
        WriteCase{"NotANumberInSchemaForm",
                  [](xmlDocPtr d) { return USNumber::xmlNodeForDoc(d, std::nan(""), "X", tns1); },
                  "<tns1:X>NaN</tns1:X>"},
        WriteCase{"BooleanTrue",
                  [](xmlDocPtr d) { return USBoolean(true).xmlNodeForDoc(d, "IsAllDay", tns1); },
                  "<tns1:IsAllDay>true</tns1:IsAllDay>"},
        WriteCase{"BooleanFalse",
                  [](xmlDocPtr d) { return USBoolean(false).xmlNodeForDoc(d, "IsAllDay", tns1); },
                  "<tns1:IsAllDay>false</tns1:IsAllDay>"},
        WriteCase{"DateInUtc",
                  [](xmlDocPtr d) {
                      // Worked example: 00:30 on 1 May at UTC+2 is 22:30 on 30 April in UTC, and
                      // the writer converts to UTC and marks it with Z instead of keeping the
                      // offset.
                      return USDate::xmlNodeForDoc(
                          d, QDateTime(QDate(2024, 5, 1), QTime(0, 30), QTimeZone(2 * 3600)),
                          "StartTime", tns1);
                  },
                  "<tns1:StartTime>2024-04-30T22:30:00Z</tns1:StartTime>"},
        WriteCase{"DataAsOneLineOfBase64",
                  [](xmlDocPtr d) { return USData::xmlNodeForDoc(d, QByteArray(60, 'x'), "Part", tns1); },
                  "<tns1:Part>eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4</tns1:Part>"},
        WriteCase{"EmptyDataGivesEmptyElement",
                  [](xmlDocPtr d) { return USData::xmlNodeForDoc(d, QByteArray(), "Part", tns1); },
                  "<tns1:Part/>"},
        WriteCase{"DecimalNumber",
                  [](xmlDocPtr d) {
                      // decimalNumberWithString normalises first, so leading zeros and trailing
                      // fractional zeros are gone before writing: 0012.500 becomes 12.5.
                      return USDecimalNumber::xmlNodeForDoc(
                          d, USDecimalNumber::decimalNumberWithString("0012.500"), "Amount", tns1);
                  },
                  "<tns1:Amount>12.5</tns1:Amount>"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Writes each string inside a whole document, dumps it with libxml2's own serialiser, parses it
// back through soapRuntimeParse and reads it with USString::deserializeNode; the value must come
// back unchanged.
TEST(ScalarRoundTrip, StandardReaderGetsStringsBackUnchanged)
{
    // The carriage returns only survive if written as character references, since an XML parser
    // turns raw CR and CRLF into LF; the padded value checks that nothing trims, and the
    // markup-like values check that reading does not unescape a second time.
    const QStringList values = {
        QStringLiteral("a < b & c > d"),
        QStringLiteral("R&amp;D &lt;tag&gt; &#65;"),
        QStringLiteral("line1\r\nline2\rline3"),
        QStringLiteral("  padded  "),
        QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"),
        QStringLiteral("]]> \" '"),
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        SoapXmlDoc doc = newDocument();
        xmlAddChild(xmlDocGetRootElement(doc.get()), USString::xmlNodeForDoc(doc.get(), value, "V", "tns1"));
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc.get(), &text, &size);
        const QByteArray serialised(reinterpret_cast<const char*>(text), size);
        xmlFree(text);
        // The V element was added under the Envelope root, so the reader is given the root's first
        // element child.
        const std::optional<QString> read = readRoot(serialised, [](xmlNodePtr root) {
            return USString::deserializeNode(root ? xmlFirstElementChild(root) : nullptr);
        });
        EXPECT_EQ(read, value) << serialised.constData();
    }
}

// Each value goes through the number writer and back, and EXPECT_EQ demands the identical double,
// so the written text must round-trip exactly; 5e-324 is the smallest positive subnormal.
TEST(ScalarRoundTrip, NumbersDatesAndDataSurviveWriteAndRead)
{
    for (double value : {12.0, -1.5, 0.1, 1e-7, 123456789.125, 1e20, 5e-324}) {
        SCOPED_TRACE(value);
        const QByteArray xml = bytesOf([&](xmlDocPtr d) { return USNumber::xmlNodeForDoc(d, value, "n"); });
        // readRoot is handed the reader function itself; its optional result is compared with the
        // plain double.
        EXPECT_EQ(readRoot(xml, USNumber::deserializeNode), value);
    }
    // A UTC date with seconds, so both the zone and second precision must survive the round trip.
    const QDateTime date(QDate(1999, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
    const QByteArray dateXml = bytesOf([&](xmlDocPtr d) { return USDate::xmlNodeForDoc(d, date, "d"); });
    EXPECT_EQ(readRoot(dateXml, USDate::deserializeNode), date);

    // All 256 byte values in order, so the base64 path has to carry every byte, including NUL and
    // bytes above 0x7F.
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data.append(char(i));
    const QByteArray dataXml = bytesOf([&](xmlDocPtr d) { return USData::xmlNodeForDoc(d, data, "b"); });
    EXPECT_EQ(readRoot(dataXml, USData::deserializeNode), data);
}

// Reading: the element's text through each kind's reader.
TEST(ScalarRead, Strings)
{
    // The reader joins only the element's own text and CDATA children, CDATA taken literally: in
    // t<b>inner</b>u the nested element's text is skipped, giving tu. An element with no text
    // child gives nullopt, not an empty string.
    struct Case { const char* xml; std::optional<QString> expected; };
    const Case cases[] = {
        {"<a>plain</a>", QStringLiteral("plain")},
        // libxml2 decodes the entities once; the text is not unescaped a second time.
        {"<a>x &amp;amp; y</a>", QStringLiteral("x &amp; y")},
        {"<a>&lt;&#x41;&gt;</a>", QStringLiteral("<A>")},
        {"<a><![CDATA[<b>&amp;]]></a>", QStringLiteral("<b>&amp;")},
        {"<a>t<b>inner</b>u</a>", QStringLiteral("tu")},
        {"<a/>", std::nullopt},
        {"<a><b>only nested</b></a>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(readRoot(c.xml, USString::deserializeNode), c.expected);
    }
    // A null node also gives nullopt.
    EXPECT_EQ(USString::deserializeNode(nullptr), std::nullopt);
}

TEST(ScalarRead, NumbersIgnoreTheProcessLocale)
{
    // Number text is read from the start up to the first character that cannot continue a number:
    // " -7.25e2xyz" skips the space, reads -7.25e2 = -725 and ignores xyz; "1,5" stops at the
    // comma and gives 1. Text with no number, an empty element or a lone sign gives 0.0, not
    // nullopt; a huge exponent overflows to infinity and -INF gives negative infinity.
    struct Case { const char* xml; double expected; };
    const Case cases[] = {
        {"<n>12</n>", 12.0},
        {"<n>1.5</n>", 1.5},
        {"<n>1,5</n>", 1.0}, // a comma is not a decimal separator on the wire
        {"<n> -7.25e2xyz</n>", -725.0},
        {"<n>.5</n>", 0.5},
        {"<n>abc</n>", 0.0},
        {"<n/>", 0.0},
        {"<n>-</n>", 0.0},
        {"<n>1e999999999999</n>", HUGE_VAL},
        {"<n>-INF</n>", -HUGE_VAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(readRoot(c.xml, USNumber::deserializeNode), c.expected);
    }
    // NaN is checked with isnan because NaN never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(*readRoot("<n>NaN</n>", USNumber::deserializeNode)));
}

// Reply numbers are read from their ASCII bytes: only the validated leading number reaches the
// conversion, the same from bytes as from text.
TEST(ScalarRead, NumbersFromBytesTakeTheLeadingNumberOnly)
{
    // Each text goes through both doubleValue overloads, which must agree. Traced: "1e" and "1e+"
    // keep the mantissa 1 because an exponent needs a digit; "0x10" reads 0 and stops at x, where
    // strtod reads hex 16; INFINITY, which strtod accepts, gives 0; a vertical tab counts as
    // leading white space; an exponent of 0000000000000000000001 is 1. The last text has 90
    // integer digits, about 1.2345678901e89, which times 1e-80 is 1.2345678901234568e9.
    struct Case { const char* text; double expected; };
    const Case cases[] = {
        {"12", 12.0}, {"5.", 5.0}, {"+5", 5.0}, {"-.5", -0.5}, {".", 0.0}, {"1e", 1.0}, {"1e+", 1.0},
        {"1E5", 1e5}, {"1e-400", 0.0}, {"1e0000000000000000000001", 10.0}, {"0x10", 0.0}, {" INF ", HUGE_VAL},
        {"+INF", HUGE_VAL}, {"INFINITY", 0.0}, {"00012.500", 12.5}, {" \v12", 12.0}, {"1.5e3abc", 1500.0},
        {"--1", 0.0}, {"", 0.0}, {"1,5", 1.0},
        {"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890.5e-80", 1.2345678901234568e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // EXPECT_DOUBLE_EQ allows a few units in the last place; exact bit agreement is checked by
        // NumbersRoundAsStrtod.
        EXPECT_DOUBLE_EQ(USNumber::doubleValue(QByteArrayView(c.text)), c.expected);
        EXPECT_DOUBLE_EQ(USNumber::doubleValue(QString::fromLatin1(c.text)), c.expected);
    }
    // EXPECT_DOUBLE_EQ cannot tell -0 from +0, so the sign bit of "-0" is checked directly.
    EXPECT_TRUE(std::signbit(USNumber::doubleValue(QByteArrayView("-0"))));
    // A leading tab and trailing newline around NaN are taken as white space.
    EXPECT_TRUE(std::isnan(USNumber::doubleValue(QByteArrayView("\tNaN\n"))));
    // Non-ASCII text goes the way of the decoded text (a no-break space is white space there).
    EXPECT_EQ(readRoot("<n>\xC2\xA0INF</n>", USNumber::deserializeNode), HUGE_VAL);
    // A no-break space before INF still gives infinity, but before a digit it gives 0; both
    // outcomes are fixed here for the decoded-text path.
    EXPECT_EQ(readRoot("<n>\xC2\xA0" "7</n>", USNumber::deserializeNode), 0.0);
}

// The conversion rounds exactly as strtod in the C locale does, to the last bit, also where the
// shortest way through a double and the correctly rounded one part (17 digits, halfway cases,
// subnormals, underflow and overflow).
TEST(ScalarRead, NumbersRoundAsStrtod)
{
    // Texts include explicit signs, a bare trailing point, a leading point with an exponent and
    // values beyond both ends of the double range.
    const char* const texts[] = {
        "48.208176000000002", "16.373819000000001", "0.1", "0.30000000000000004", "9007199254740993",
        "9007199254740992.5", "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9406564584124654e-324",
        "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308", "1.7976931348623159e308",
        "1e-400", "-1e400", "123456789012345678901234567890", "0.000000000000000000000000000001234567890123456789",
        "+1.00000000000000011102230246251565404236316680908203125", "1.00000000000000011102230246251565404236316680908203124",
        "-0.0", "5.", ".5e1", "7e22", "7e23", "4503599627370496.5", "4503599627370497.5",
    };
    // The reference is strtod_l under a freshly made C numeric locale, so expected values do not
    // depend on the German process locale.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    ASSERT_NE(c, locale_t(nullptr));
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const double expected = strtod_l(text, nullptr, c);
        const double read = USNumber::doubleValue(QByteArrayView(text));
        // memcmp compares bit patterns, so -0.0 against 0.0 or a last-bit difference fails, where
        // EXPECT_EQ on the doubles would pass for the two zeros.
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << read << " vs " << expected;
    }
    freelocale(c);
}

TEST(ScalarRead, BooleansOnlyFromTheTwoLiterals)
{
    // Only the exact lowercase literals are accepted; other letter case, the digits 1 and 0, a
    // leading space and an empty element all give nullopt.
    struct Case { const char* xml; std::optional<bool> expected; };
    const Case cases[] = {
        {"<b>true</b>", true}, {"<b>false</b>", false}, {"<b>TRUE</b>", std::nullopt},
        {"<b>True</b>", std::nullopt}, {"<b>1</b>", std::nullopt}, {"<b>0</b>", std::nullopt},
        {"<b> true</b>", std::nullopt}, {"<b/>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const std::optional<USBoolean> value = readRoot(c.xml, USBoolean::deserializeNode);
        // Checking presence first guards the dereferences of value and c.expected below.
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            EXPECT_EQ(value->boolValue(), *c.expected);
        }
    }
}

TEST(ScalarRead, DatesAndData)
{
    // A Z-suffixed time reads as that instant in UTC; text that is not a date and an empty element
    // give nullopt.
    EXPECT_EQ(readRoot("<d>2024-05-01T10:00:00Z</d>", USDate::deserializeNode),
              QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));
    EXPECT_EQ(readRoot("<d>not a date</d>", USDate::deserializeNode), std::nullopt);
    EXPECT_EQ(readRoot("<d/>", USDate::deserializeNode), std::nullopt);

    // A character outside the base64 alphabet makes the whole value nullopt rather than a partial
    // decode, as do an empty element and a null node.
    EXPECT_EQ(readRoot("<b>YWJj</b>", USData::deserializeNode), QByteArray("abc"));
    EXPECT_EQ(readRoot("<b>YWJj!</b>", USData::deserializeNode), std::nullopt);
    EXPECT_EQ(readRoot("<b/>", USData::deserializeNode), std::nullopt);
    EXPECT_EQ(USData::deserializeNode(nullptr), std::nullopt);
}

// Data is read from libxml2's UTF-8 without a text copy; it must read exactly what decoding the
// element's text reads.
TEST(ScalarRead, DataReadsWhatItsTextHolds)
{
    // Each case is read twice, through USData::deserializeNode and by decoding elementText with
    // MBBase64, and both must match. Text joins across CDATA and character references, nested
    // elements are skipped, trailing CR, LF, tab and space are ignored, an escaped ampersand or a
    // non-ASCII character fails, a leading U+FEFF is dropped but one inside fails, white space
    // alone gives empty data and no text gives nullopt.
    struct Case { const char* xml; std::optional<QByteArray> expected; };
    const Case cases[] = {
        {"<b>YWJj</b>", QByteArray("abc")},
        {"<b>YW<![CDATA[Jj]]></b>", QByteArray("abc")},
        {"<b>YW<x>ZZZZ</x>Jj</b>", QByteArray("abc")},
        {"<b>Y&#x57;Jj</b>", QByteArray("abc")},
        {"<b>YW&amp;Jj</b>", std::nullopt},
        {"<b>YWJj&#13;\n\t </b>", QByteArray("abc")},
        {"<b>&#xFEFF;YWJj</b>", QByteArray("abc")}, // dropped by UTF-8 decoding, like a byte-order mark
        {"<b>YW&#xFEFF;Jj</b>", std::nullopt},
        {"<b>YWJj\xC3\xA9</b>", std::nullopt},
        {"<b> </b>", QByteArray("")},
        {"<b></b>", std::nullopt},
        {"<b><x>YWJj</x></b>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(readRoot(c.xml, USData::deserializeNode), c.expected);
        // elementText is the decoded-text path the data reader must agree with.
        const std::optional<QString> text = readRoot(c.xml, SoapRuntime::elementText);
        EXPECT_EQ(text ? MBBase64::dataWithBase64EncodedString(*text) : std::nullopt, c.expected);
    }
}

// Data text goes to the serialiser without its escaping pass; the document must come out byte for byte
// as with the same text in an ordinary text node, indented or not, and read back whole.
TEST(ScalarWrite, LargeDataSerialisesLikeItsText)
{
    // One MiB plus two bytes, filled from the index so every run writes the same contents.
    QByteArray data(1024 * 1024 + 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 40503u) >> 7);
    // Dumps the whole document; format 1 asks libxml2 to indent, 0 writes it without added white
    // space.
    auto dump = [](xmlDocPtr doc, int format) {
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpFormatMemory(doc, &text, &size, format);
        const QByteArray bytes(reinterpret_cast<const char*>(text), size);
        xmlFree(text);
        return bytes;
    };
    // Builds the same tree two ways: the data element from USData, or the same base64 text in an
    // ordinary string element; a string element Next follows it in both.
    auto document = [&](bool asData) {
        SoapXmlDoc doc = newDocument();
        xmlNodePtr root = xmlDocGetRootElement(doc.get());
        xmlNodePtr part = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar*>("Part"), nullptr);
        xmlAddChild(part, asData ? USData::xmlNodeForDoc(doc.get(), data, "DocumentData", "tns1")
                                 : USString::xmlNodeForDoc(doc.get(), QString::fromLatin1(data.toBase64()),
                                                           "DocumentData", "tns1"));
        // This sibling holds a < that must still be escaped, so the data element's unescaped write
        // must not change how later text is written.
        xmlAddChild(part, USString::xmlNodeForDoc(doc.get(), "a<b", "Next", "tns1"));
        return doc;
    };
    const SoapXmlDoc written = document(true);
    const SoapXmlDoc reference = document(false);
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        const QByteArray bytes = dump(written.get(), format);
        // EXPECT_TRUE on the comparison keeps googletest from printing both megabyte-long
        // documents when they differ.
        EXPECT_TRUE(bytes == dump(reference.get(), format));
        // The written bytes must also parse under the runtime parser and give back the original
        // data.
        const SoapXmlDoc read = SoapRuntime::soapRuntimeParse(bytes);
        ASSERT_NE(read, nullptr);
        xmlNodePtr part = xmlFirstElementChild(xmlDocGetRootElement(read.get()));
        // Part is the root's first element child, and the data element is Part's first child
        // because it was added before Next.
        EXPECT_TRUE(USData::deserializeNode(xmlFirstElementChild(part)) == data);
    }
}

TEST(ScalarRead, DecimalNumbers)
{
    // decimalNumberWithString normalises to a plain shortest form: exponents are expanded (1.5e-2
    // gives 0.015), leading and trailing zeros go, no number or an out-of-range exponent gives
    // NaN, and a leading number followed by other text keeps the number.
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"12.500", "12.5"}, {"-0.0010", "-0.001"}, {"1e3", "1000"}, {"1.5e-2", "0.015"},
        {"007", "7"}, {"0", "0"}, {"abc", "NaN"}, {"1e999", "NaN"}, {" 3.25 kg", "3.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(USDecimalNumber::decimalNumberWithString(QString::fromLatin1(c.text)).stringValue(),
                  QLatin1String(c.expected));
    }
    // deserializeString takes a comma as the decimal separator, unlike the number reader, where
    // "1,5" stops at the comma.
    EXPECT_EQ(USDecimalNumber::deserializeString("1,25").stringValue(), "1.25");
    EXPECT_EQ(readRoot("<d>2.50</d>", USDecimalNumber::deserializeNode)->stringValue(), "2.5");
}

TEST(Escaping, EscapeAndUnescapeInTheirOrder)
{
    // Only <, & and > are escaped; quotes pass unchanged and an existing entity is escaped again.
    EXPECT_EQ(USString::stringByEscapingXML("<a & b>"), "&lt;a &amp; b&gt;");
    EXPECT_EQ(USString::stringByEscapingXML("&lt;"), "&amp;lt;");
    EXPECT_EQ(USString::stringByEscapingXML("\"'"), "\"'");
    // xmlString gives the escaped text as UTF-8 bytes.
    EXPECT_EQ(USString::xmlString(QString::fromUtf8("\xC3\xBC<")), QByteArray("\xC3\xBC&lt;"));

    EXPECT_EQ(USString::stringByUnescapingXML("&lt;a&gt; &quot;&apos;"), "<a> \"'");
    // "&amp;" goes first, so an escaped "&lt;" is decoded twice; each pass runs once.
    EXPECT_EQ(USString::stringByUnescapingXML("&amp;lt;"), "<");
    EXPECT_EQ(USString::stringByUnescapingXML("&amp;"), "&");
    // Worked through: the &amp; pass turns &amp;amp; into &amp;, and no later pass decodes &amp;,
    // so that is the result.
    EXPECT_EQ(USString::stringByUnescapingXML("&amp;amp;"), "&amp;");
}

// The xsi:type rule.
class XsiType : public testing::Test {
protected:
    // Runs before each XsiType test, so the service namespace is mapped to tns1 whatever earlier
    // tests did to the shared map.
    void SetUp() override
    {
        USGlobals::sharedInstance().setPrefixForNamespace(kServiceNamespace, QStringLiteral("tns1"));
    }
};

TEST_F(XsiType, ResolvesPrefixThroughTheNamespaceMap)
{
    // Resolution finds the prefix's URI among the declarations in scope, ancestors included, maps
    // that URI to a prefix through USGlobals and joins prefix and local name with an underscore:
    // q9:SelectionData with q9 bound to the service namespace gives tns1_SelectionData. A value
    // with no colon is the class name as written, and a type attribute outside the xsi namespace
    // counts as absent.
    struct Case {
        const char* name;
        QByteArray xml;
        USXsiType::Kind kind;
        QString className;
    };
    const QByteArray xsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    const QByteArray service = kServiceNamespace.toUtf8();
    const Case cases[] = {
        {"BoundToServiceNamespace",
         "<f " + xsi + " xmlns:q9=\"" + service + "\" xsi:type=\"q9:SelectionData\"/>",
         USXsiType::Kind::ClassName, "tns1_SelectionData"},
        {"DeclaredOnAncestor",
         "<r xmlns:a=\"" + service + "\"><f " + xsi + " xsi:type=\"a:ParticipantData\"/></r>",
         USXsiType::Kind::ClassName, "tns1_ParticipantData"},
        {"UnknownNamespace",
         "<f " + xsi + " xmlns:q9=\"urn:elsewhere\" xsi:type=\"q9:SelectionData\"/>",
         USXsiType::Kind::UnknownNamespace, QString()},
        {"UnboundPrefix", "<f " + xsi + " xsi:type=\"q9:SelectionData\"/>",
         USXsiType::Kind::UnboundPrefix, QString()},
        {"NoColonIsTheNameItself", "<f " + xsi + " xsi:type=\"tns1_PersonData\"/>",
         USXsiType::Kind::ClassName, "tns1_PersonData"},
        {"AttributeInAnotherNamespace", "<f xmlns:x=\"urn:x\" x:type=\"tns1_PersonData\"/>",
         USXsiType::Kind::Absent, QString()},
        {"NoAttribute", "<f/>", USXsiType::Kind::Absent, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ancestor case puts the typed element under an outer element, so the first child
        // element is used when there is one and the root otherwise.
        const USXsiType type = readRoot(c.xml, [](xmlNodePtr root) {
            xmlNodePtr element = root;
            if (root && xmlFirstElementChild(root))
                element = xmlFirstElementChild(root);
            return USXsiType::ofNode(element);
        });
        EXPECT_EQ(type.kind, c.kind);
        EXPECT_EQ(type.className, c.className);
    }
}

TEST_F(XsiType, RegistryOnlyAnswersRegisteredNamesOfTheAskedType)
{
    // Two distinct local types with the same layout, so the lookup can only tell them apart by
    // type.
    struct ClassInfo { int id; };
    struct OtherInfo { int id; };
    // Static storage keeps the registered address valid after the test body returns.
    static const ClassInfo selection{7};
    USTypeRegistry::sharedInstance().registerClass("tns1_SelectionData", &selection);

    EXPECT_EQ(USTypeRegistry::sharedInstance().classNamed<ClassInfo>("tns1_SelectionData"), &selection);
    EXPECT_EQ(USTypeRegistry::sharedInstance().classNamed<ClassInfo>("tns1_Unknown"), nullptr);
    // The right name asked for with another type gives nullptr rather than a pointer of the wrong
    // type.
    EXPECT_EQ(USTypeRegistry::sharedInstance().classNamed<OtherInfo>("tns1_SelectionData"), nullptr);
    // An unregistered name gives nullptr, whatever it looks like.
    EXPECT_EQ(USTypeRegistry::sharedInstance().classNamed<ClassInfo>("QObject"), nullptr);
}

TEST(XsiTypeWriting, BindsToTheRootsXsiPrefix)
{
    // The attribute uses the xsi prefix declared on the root by newDocument, and no namespace
    // declaration appears on the element.
    EXPECT_EQ(bytesOf([](xmlDocPtr d) {
                  xmlNodePtr node = SoapRuntime::newElement(d, "ParticipantData", "tns1");
                  SoapRuntime::setXsiType(d, node, "tns1:ParticipantData");
                  return node;
              }),
              "<tns1:ParticipantData xsi:type=\"tns1:ParticipantData\"/>");
}

// The shared parser.
TEST(SoapRuntimeParse, RefusesDocumentTypesAndMalformedInput)
{
    struct Case { const char* name; QByteArray xml; };
    // Each refused case is parsed with XML_PARSE_NOENT | XML_PARSE_DTDLOAD, libxml2's options for
    // substituting entities and loading external DTDs; the parser must still return nullptr, so
    // the three documents with a DOCTYPE are refused even with those options, as are broken
    // markup, empty input and an unclosed HTML page.
    const Case refused[] = {
        {"EntityExpansion",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
         "<r>&b;&b;</r>"},
        {"ExternalEntity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"ExternalDtd", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/evil.dtd\"><r/>"},
        {"Malformed", "<r><unclosed></r>"},
        {"Empty", ""},
        {"NotXml", "<html><body>Service unavailable"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SoapRuntime::soapRuntimeParse(c.xml, XML_PARSE_NOENT | XML_PARSE_DTDLOAD), nullptr);
    }
    // An XML declaration followed by a newline before the root is accepted.
    SoapXmlDoc doc = SoapRuntime::soapRuntimeParse("<?xml version=\"1.0\"?>\n<r><a>1</a></r>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(SoapRuntime::localName(xmlDocGetRootElement(doc.get())), "r");
}

// The parser reads the bytes where they are: whatever their encoding, and also when they are raw data
// with no NUL behind them or end in the middle of a text.
TEST(SoapRuntimeParse, ReadsBytesInPlaceInEveryEncoding)
{
    const QString text = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e");
    // FF FE is the little-endian UTF-16 byte-order mark; the QString's 16-bit units follow byte
    // for byte, size() * 2 bytes, declaration included.
    QByteArray utf16("\xFF\xFE");
    const QString utf16Xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>%1</r>").arg(text);
    utf16.append(reinterpret_cast<const char*>(utf16Xml.utf16()), utf16Xml.size() * 2);
    struct Case { const char* name; QByteArray xml; };
    // All four inputs must decode to the same text through elementText; the Latin-1 case works
    // because every character of the text exists in Latin-1.
    const Case cases[] = {
        {"Utf8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>" + text.toUtf8() + "</r>"},
        {"Utf8WithByteOrderMarkAndNoDeclaration", "\xEF\xBB\xBF<r>" + text.toUtf8() + "</r>"},
        {"Latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>" + text.toLatin1() + "</r>"},
        {"Utf16WithByteOrderMark", utf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoapXmlDoc doc = SoapRuntime::soapRuntimeParse(c.xml);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(SoapRuntime::elementText(xmlDocGetRootElement(doc.get())), text);
    }

    // Raw data followed by more markup that is not part of it.
    const char memory[] = "<r>YWJj</r><tail>";
    // fromRawData wraps the array without copying, and 11 bytes cover exactly <r>YWJj</r>, 3 + 4 +
    // 4; the next bytes are <tail> rather than a NUL, so the parser must stop at the given size.
    const SoapXmlDoc raw = SoapRuntime::soapRuntimeParse(QByteArray::fromRawData(memory, 11));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(USData::deserializeNode(xmlDocGetRootElement(raw.get())), QByteArray("abc"));
    // Seven bytes end after YWJj inside the open element, so the document is incomplete and
    // refused.
    EXPECT_EQ(SoapRuntime::soapRuntimeParse(QByteArray::fromRawData(memory, 7)), nullptr);
    // This constructor copies 11 bytes: <r> and eight base64 characters with no closing tag, so
    // the input ends mid-text and is refused.
    EXPECT_EQ(SoapRuntime::soapRuntimeParse(QByteArray("<r>YWJjYWJj", 11)), nullptr);
}

// Messages from the runtime's logging category, collected by the handler below; cleared before
// each use.
QStringList g_runtimeMessages;
void recordRuntimeMessages(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Only the runtime's category is kept, so output from other categories cannot affect the test.
    if (QByteArray(context.category) == "velmora.soap.runtime")
        g_runtimeMessages.append(message);
}

TEST(SoapRuntimeParse, ReportsErrorsThroughTheLog)
{
    // Debug output for the runtime category is switched on so its messages reach the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.soap.runtime.debug=true"));
    g_runtimeMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordRuntimeMessages);
    EXPECT_EQ(SoapRuntime::soapRuntimeParse("<r><a></r>"), nullptr);
    // Handler and filter rules are restored before any assertion, because a failing ASSERT returns
    // early and would otherwise leave this handler installed for later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_FALSE(g_runtimeMessages.isEmpty());
    // The first collected message must mention a libxml2 error, so a parse failure is reported
    // through the log and not only by the null result.
    EXPECT_TRUE(g_runtimeMessages.first().contains("libxml2 error")) << g_runtimeMessages.first().toStdString();
}

TEST(USGlobalsMap, HoldsEntriesAndTheServiceNamespace)
{
    // Registers xs for the XML Schema namespace; the same entry must be seen by prefixForNamespace
    // and in the wsdlStandardNamespaces map.
    USGlobals::sharedInstance().setPrefixForNamespace(SoapNamespaces::xmlSchema, "xs");
    EXPECT_EQ(USGlobals::sharedInstance().prefixForNamespace(SoapNamespaces::xmlSchema), "xs");
    EXPECT_EQ(USGlobals::sharedInstance().wsdlStandardNamespaces().value(SoapNamespaces::xmlSchema), "xs");
    // An unknown namespace gives a null QString, not merely an empty one.
    EXPECT_TRUE(USGlobals::sharedInstance().prefixForNamespace("urn:none").isNull());
    EXPECT_TRUE(USGlobals::serviceNamespaceURI().endsWith("/ws/crm/RodoRod2/0/"));
}

} // namespace
