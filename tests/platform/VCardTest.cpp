/*
 * Tests the vCard reader and writer. Each row of a table of raw card texts either checks the
 * Contact it reads to or expects reading to fail with a given error code. Every card that reads is
 * written again with the fixed revision time, checked for lines of at most 75 octets that never
 * split a UTF-8 sequence, and read back to an equal Contact. A separate test covers the size
 * limit. Two built contacts are written, compared byte for byte with golden files and read back.
 */
#include "VCard.h"

#include "GoldenFile.h"

#include <QDateTime>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every write gets this same revision, so the written bytes never depend on the clock and the
// golden files can match.
const QDateTime kRevision(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// The body must end each of its lines with CRLF, since END follows directly; card("FN:A\r\n")
// gives "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n".
QByteArray card(const QByteArray& body, const QByteArray& version = "3.0")
{
    return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + body + "END:VCARD\r\n";
}

// A null check marks a row whose reading must fail with errorCode; rows with a check leave
// errorCode at 0 and never look at it.
struct CodecCase {
    const char* name;
    QByteArray input;
    std::function<void(const Contact&)> check;  // null: reading must fail
    int errorCode = 0;
};

// Lets gtest name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.name; }

class VCardCodec : public testing::TestWithParam<CodecCase> {};

TEST_P(VCardCodec, ReadsAndRoundTrips)
{
    const CodecCase& row = GetParam();
    Error error;
    const std::optional<Contact> contact = VCard::read(row.input, &error);
    if (!row.check) {
        ASSERT_FALSE(contact.has_value());
        EXPECT_EQ(error.domain, "VCardError");
        EXPECT_EQ(error.code, row.errorCode);
        // The message must start with "line ", so a failure always points at where in the input it
        // happened.
        EXPECT_TRUE(error.message.startsWith("line ")) << error.message.toStdString();
        return;
    }
    ASSERT_TRUE(contact.has_value()) << error.toString().toStdString();
    row.check(*contact);
    const QByteArray written = VCard::write(*contact, kRevision);
    // Splitting on LF leaves each line's CR in place, which is why the limit is 76; the piece
    // after the final LF is empty and passes.
    for (const QByteArray& line : written.split('\n')) {
        EXPECT_LE(line.size(), 76) << line.toStdString();  // 75 octets and the CR
        // A fresh decoder per line: if a fold cut a multi-byte character, the next line starts
        // with continuation bytes after its folding blank, and those alone set the error.
        QStringDecoder utf8(QStringDecoder::Utf8);
        utf8.decode(line);
        EXPECT_FALSE(utf8.hasError()) << "a line was cut inside a UTF-8 sequence: " << line.toStdString();
    }
    const std::optional<Contact> again = VCard::read(written);
    ASSERT_TRUE(again.has_value());
    // Comparing the whole Contact means the writer must keep everything the reader filled in,
    // unknown properties and their groups included.
    EXPECT_EQ(*again, *contact) << written.toStdString();
}

// One set of bytes that every photo row must produce, whether the card folds the Base64, separates
// it with a blank or wraps it in a data URI.
const QByteArray kJpeg = QByteArray::fromBase64("/9j/4AAQSkZJRg==");

// Row names become test names through the last lambda. In the first row, "NOTE:" plus 69 x is 74
// octets, so the first 3-octet € straddles octet 75 and the writer must fold before it. The last
// three rows must fail: a card without END gives MissingEnd, no input at all gives NoCard, and
// four AGENT cards nested inside each other give TooDeep.
INSTANTIATE_TEST_SUITE_P(
    Table, VCardCodec,
    testing::Values(
        CodecCase{"ThreeOctetCharacterAcrossOctet75",
                  card("FN:A\r\nNOTE:" + QByteArray(69, 'x') + "\xE2\x82\xAC\xE2\x82\xAC end\r\n"),
                  [](const Contact& c) { EXPECT_EQ(c.note, QString(69, 'x') + QString::fromUtf8("€€ end")); }},
        CodecCase{"EscapesBothWays",
                  card("FN:A\r\nNOTE:a\\, b\\; c\\\\ d\\nE\\Nf \\x\r\nN:Doe\\;Smith;Jo\\,hn;;;\r\n"),
                  [](const Contact& c) {
                      EXPECT_EQ(c.note, "a, b; c\\ d\nE\nf \\x");
                      // In N an escaped semicolon stays inside the family component, and the
                      // unescaped ones split the components.
                      EXPECT_EQ(c.familyName, "Doe;Smith");
                      EXPECT_EQ(c.givenName, "Jo,hn");
                      const QByteArray out = VCard::write(c, kRevision);
                      // Writing is canonical, not a copy of the input: \N comes out as \n, and the
                      // backslash kept from \x is escaped as \\.
                      EXPECT_TRUE(out.contains("NOTE:a\\, b\\; c\\\\ d\\nE\\nf \\\\x\r\n")) << out.toStdString();
                      EXPECT_TRUE(out.contains("N:Doe\\;Smith;Jo\\,hn;;;\r\n"));
                  }},
        CodecCase{"QuotedPrintableSoftBreaksLatin1",
                  card("N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=F6rg\r\n"
                       "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Gr=FC=DFe aus =\r\nK=F6ln=0D=0Azweite=\r\n Zeile\r\n",
                       "2.1"),
                  [](const Contact& c) {
                      // CHARSET and ENCODING are taken in either order, and the quoted-printable
                      // bytes are decoded as Latin-1.
                      EXPECT_EQ(c.familyName, QString::fromUtf8("Müller"));
                      EXPECT_EQ(c.givenName, QString::fromUtf8("Jörg"));
                      // "=" at a line end is a soft break that joins the next physical line, and
                      // its leading blank stays as text, giving "zweite Zeile"; =0D=0A becomes a
                      // single newline.
                      EXPECT_EQ(c.note, QString::fromUtf8("Grüße aus Köln\nzweite Zeile"));
                  }},
        CodecCase{"BareTypesOfVersion21",
                  card("N:Doe;John\r\nTEL;HOME;VOICE:1\r\nTEL;WORK;FAX:2\r\nTEL;CELL:3\r\nTEL;HOME;FAX:4\r\nTEL;PREF;WORK:5\r\n"
                       "EMAIL;INTERNET;HOME:h@x.test\r\nURL;WORK:http://w.test\r\n", "2.1"),
                  [](const Contact& c) {
                      // Bare 2.1 parameters map to labels: HOME;VOICE gives "home", WORK;FAX gives
                      // "work fax", CELL gives "mobile", and PREF sets primary without joining the
                      // label.
                      ASSERT_EQ(c.phones.size(), 5);
                      EXPECT_EQ(c.phones[0], (LabeledValue{"home", "1", false}));
                      EXPECT_EQ(c.phones[1], (LabeledValue{"work fax", "2", false}));
                      EXPECT_EQ(c.phones[2], (LabeledValue{"mobile", "3", false}));
                      EXPECT_EQ(c.phones[3], (LabeledValue{"home fax", "4", false}));
                      EXPECT_EQ(c.phones[4], (LabeledValue{"work", "5", true}));
                      // INTERNET never joins an email's label; value(0) yields a default entry
                      // instead of crashing when the list is empty.
                      EXPECT_EQ(c.emails.value(0), (LabeledValue{"home", "h@x.test", false}));
                      EXPECT_EQ(c.urls.value(0), (LabeledValue{"work", "http://w.test", false}));
                  }},
        CodecCase{"PhotoAsBase64OfVersion21",
                  card("FN:A\r\nPHOTO;JPEG;ENCODING=BASE64:\r\n /9j/4AAQ\r\n SkZJRg==\r\n\r\n", "2.1"),
                  [](const Contact& c) {
                      // The Base64 text runs over folded lines and ends at an empty line; the
                      // folding blanks are dropped before decoding.
                      EXPECT_EQ(c.photo, kJpeg);
                      // The 2.1 photo is written back in the ENCODING=b;TYPE=JPEG form.
                      EXPECT_TRUE(VCard::write(c, kRevision).contains("PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRg=="));
                  }},
        CodecCase{"PhotoAsB", card("FN:A\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ SkZJRg==\r\n"),
                  [](const Contact& c) { EXPECT_EQ(c.photo, kJpeg); }},
        CodecCase{"PhotoAsDataUri", card("FN:A\r\nPHOTO:data:image/jpeg;base64,/9j/4AAQSkZJRg==\r\n", "4.0"),
                  [](const Contact& c) { EXPECT_EQ(c.photo, kJpeg); }},
        CodecCase{"PhotoUriKeptNotFetched", card("FN:A\r\nPHOTO;VALUE=uri:http://127.0.0.1:9/p.jpg\r\n"),
                  [](const Contact& c) {
                      // A URI photo stays as text in photoUri, and the photo bytes stay empty.
                      EXPECT_TRUE(c.photo.isEmpty());
                      EXPECT_EQ(c.photoUri, "http://127.0.0.1:9/p.jpg");
                  }},
        CodecCase{"PrefOneAgainstTypePref",
                  card("FN:A\r\nEMAIL;PREF=2:a@x.test\r\nEMAIL;PREF=1:b@x.test\r\nTEL;TYPE=cell:1\r\n"
                       "TEL;TYPE=\"work,voice\";PREF=1:tel:2\r\nTEL;VALUE=uri;TYPE=home:tel:+49-3\r\n", "4.0"),
                  [](const Contact& c) {
                      // Only PREF=1 makes an entry primary; PREF=2 leaves it plain.
                      ASSERT_EQ(c.emails.size(), 2);
                      EXPECT_FALSE(c.emails[0].primary);
                      EXPECT_TRUE(c.emails[1].primary);
                      // The quoted TYPE list "work,voice" yields "work"; without VALUE=uri the
                      // "tel:" in the value is kept.
                      EXPECT_EQ(c.phones[1], (LabeledValue{"work", "tel:2", true}));
                      // With VALUE=uri the "tel:" scheme is removed: "tel:+49-3" becomes "+49-3".
                      EXPECT_EQ(c.phones[2], (LabeledValue{"home", "+49-3", false}));
                      const QByteArray out = VCard::write(c, kRevision);
                      // The primary email is written with PREF inside the TYPE list, next to
                      // INTERNET.
                      EXPECT_TRUE(out.contains("EMAIL;TYPE=INTERNET,PREF:b@x.test")) << out.toStdString();
                  }},
        CodecCase{"TypePrefOfVersion30", card("FN:A\r\nEMAIL:a@x.test\r\nEMAIL;TYPE=INTERNET;TYPE=pref:b@x.test\r\n"),
                  [](const Contact& c) { EXPECT_TRUE(c.emails.value(1).primary); }},
        CodecCase{"Rfc6868ParameterValues",
                  card("FN:A\r\nX-FOO;X-LABEL=\"say ^'hi^'^nnext ^^ ^x\";TYPE=a,b;TYPE=c:v\r\n"),
                  [](const Contact& c) {
                      ASSERT_EQ(c.otherProperties.size(), 1);
                      const VCardProperty& p = c.otherProperties[0];
                      // Caret escapes decode: ^' gives a double quote, ^n a newline and ^^ a
                      // caret; an unknown ^x stays as it is.
                      EXPECT_EQ(p.parameters.value(0).second, QStringList{"say \"hi\"\nnext ^ ^x"});
                      // Repeated TYPE parameters merge into one list in input order, with commas
                      // splitting values.
                      EXPECT_EQ(p.parameters.value(1), (QPair<QString, QStringList>{"TYPE", {"a", "b", "c"}}));
                  }},
        CodecCase{"GroupedABLabel",
                  card("FN:A\r\nitem1.TEL:1\r\nitem1.X-ABLabel:Boat\r\nitem2.EMAIL:e@x.test\r\n"
                       "item2.X-ABLabel:_$!<Work>!$_\r\nitem3.X-ABADR:de\r\n"),
                  [](const Contact& c) {
                      // An X-ABLabel in the same group labels the grouped property; a plain label
                      // such as "Boat" is kept as written.
                      EXPECT_EQ(c.phones.value(0).label, "Boat");
                      // The _$!<...>!$_ wrapper is removed and the name lowercased, so
                      // "_$!<Work>!$_" becomes "work".
                      EXPECT_EQ(c.emails.value(0).label, "work");
                      // Both X-ABLabel lines are used up; item3.X-ABADR has no grouped partner and
                      // stays as an unknown property with its group.
                      ASSERT_EQ(c.otherProperties.size(), 1);
                      EXPECT_EQ(c.otherProperties[0].group, "item3");
                  }},
        CodecCase{"UnknownPropertiesAndNestedAgentKept",
                  card("FN:A\r\nX-CUSTOM;X-P=1:some\\, value\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:Agent\r\n"
                       "END:VCARD\r\nNICKNAME:Al\r\n", "2.1"),
                  [](const Contact& c) {
                      ASSERT_EQ(c.otherProperties.size(), 3);
                      // Unknown properties keep their raw value, escapes included, and their
                      // parameters.
                      EXPECT_EQ(c.otherProperties[0], (VCardProperty{"", "X-CUSTOM", {{"X-P", {"1"}}}, "some\\, value"}));
                      EXPECT_EQ(c.otherProperties[1].name, "AGENT");
                      // The nested card becomes the AGENT value, with its lines joined by an
                      // escaped \n.
                      EXPECT_EQ(c.otherProperties[1].value, "BEGIN:VCARD\\nVERSION:2.1\\nFN:Agent\\nEND:VCARD");
                      // NICKNAME, which follows the nested END, still lands in the outer card, so
                      // reading resumes there.
                      EXPECT_EQ(c.otherProperties[2].name, "NICKNAME");
                  }},
        CodecCase{"InvalidUtf8BecomesReplacementCharacter", card("FN:Caf\xE9 \xFF\r\n"),
                  [](const Contact& c) { EXPECT_EQ(c.formattedName, QString::fromUtf8("Caf\xEF\xBF\xBD \xEF\xBF\xBD")); }},
        CodecCase{"CarriageReturnOnlyLines", "\xEF\xBB\xBF" "BEGIN:VCARD\rVERSION:3.0\rFN:Solo\rNOTE:a\r b\rEND:VCARD\r",
                  [](const Contact& c) {
                      EXPECT_EQ(c.formattedName, "Solo");
                      // With CR-only line ends, a CR followed by a blank is a fold and is removed,
                      // joining "a" and "b".
                      EXPECT_EQ(c.note, "ab");
                  }},
        CodecCase{"CompanyAndKinds", card("FN:Acme\r\nORG:Acme;Sales\r\nKIND:org\r\nBDAY:--0229\r\n", "4.0"),
                  [](const Contact& c) {
                      // KIND:org makes the contact a company, and ORG's two components split into
                      // organization and department.
                      EXPECT_EQ(c.kind, Contact::Kind::Company);
                      EXPECT_EQ(c.organization, "Acme");
                      EXPECT_EQ(c.department, "Sales");
                      // BDAY --0229 has no year, which is read as 0; month and day are still
                      // taken.
                      EXPECT_EQ(c.birthYear, 0);
                      EXPECT_EQ(c.birthMonth, 2);
                      EXPECT_EQ(c.birthDay, 29);
                      // The company kind is written as X-ABShowAs:COMPANY.
                      EXPECT_TRUE(VCard::write(c, kRevision).contains("X-ABShowAs:COMPANY\r\n"));
                  }},
        CodecCase{"MissingEnd", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\n", nullptr, VCard::MissingEnd},
        CodecCase{"EmptyFile", "", nullptr, VCard::NoCard},
        CodecCase{"NestedTooDeeply",
                  card("AGENT:\r\nBEGIN:VCARD\r\nAGENT:\r\nBEGIN:VCARD\r\nAGENT:\r\nBEGIN:VCARD\r\nAGENT:\r\nBEGIN:VCARD\r\n"
                       "END:VCARD\r\nEND:VCARD\r\nEND:VCARD\r\nEND:VCARD\r\n", "2.1"),
                  nullptr, VCard::TooDeep}),
    [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

TEST(VCardCodec, RejectsCardsOver16MiB)
{
    // The note alone is kVCard::kMaximumSize bytes, so together with its wrapping the card is over
    // the limit.
    const QByteArray big = card("NOTE:" + QByteArray(VCard::kMaximumSize, 'x') + "\r\n");
    Error error;
    EXPECT_FALSE(VCard::read(big, &error).has_value());
    EXPECT_EQ(error.code, VCard::TooLarge);
}

// The person covers values that need escaping (a comma in the organization, a semicolon in the
// department), non-ASCII names, a note with a newline long enough to fold across multi-byte
// characters, a custom phone label, a primary phone and an unknown property.
Contact personCard()
{
    Contact c;
    c.uid = "6F1C2D9E-0B4A-4C1E-9B7E-3A0F5D2C8B11";
    c.prefix = "Dr.";
    c.givenName = "Jörg";
    c.middleName = "K.";
    c.familyName = "Müller-Lüdenscheidt";
    c.organization = "Acme, Inc.";
    c.department = "Research; Development";
    c.jobTitle = "Head of Research";
    c.note = "Met at the fair.\nLikes tea; no sugar, please. Über-long notes fold at seventy-five octets — ✓ even with accents.";
    c.birthYear = 1975;
    c.birthMonth = 4;
    c.birthDay = 30;
    c.phones = {{"work", "+49 30 1234567", true}, {"mobile", "+49 170 7654321", false},
                {"work fax", "+49 30 1234568", false}, {"Boat", "+49 40 99", false}};
    c.emails = {{"work", "joerg@acme.test", false}, {"home", "jm@home.test", false}};
    c.urls = {{"home page", "https://acme.test/~jm", false}};
    c.addresses = {{"work", "", "", "Hauptstraße 1", "Berlin", "", "10115", "Germany", false}};
    c.instantMessages = {{"other", "Jabber", "jm@chat.test", false}};
    c.photo = kJpeg;
    c.categories = {"Velmora", "Friends"};
    c.otherProperties = {{"", "NICKNAME", {}, "JM"}};
    // formattedName is set last, after every field fallbackDisplayName may draw on.
    c.formattedName = c.fallbackDisplayName();
    return c;
}

// The company sets the company kind and gives no personal name.
Contact companyCard()
{
    Contact c;
    c.uid = "0D4B8A21-77C3-4F5E-8E0A-5B6C7D8E9F00";
    c.kind = Contact::Kind::Company;
    c.organization = "Acme, Inc.";
    c.phones = {{"main", "+49 30 1000", false}};
    c.emails = {{"work", "info@acme.test", false}};
    c.addresses = {{"work", "", "", "Hauptstraße 1", "Berlin", "", "10115", "Germany", false}};
    c.formattedName = c.fallbackDisplayName();
    return c;
}

// name doubles as the golden file's base name.
struct GoldenCase {
    const char* name;
    Contact (*make)();
};

class VCardGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(VCardGolden, WriterBytesMatchAndReadBack)
{
    const Contact contact = GetParam().make();
    const QByteArray written = VCard::write(contact, kRevision);
    // "person" compares with platform/golden/person.vcf.
    GoldenFile::expectEqual(QStringLiteral("platform/golden/%1.vcf").arg(GetParam().name), written);
    // The exact bytes must also read back to the very contact they came from.
    EXPECT_EQ(VCard::read(written), contact);
}

INSTANTIATE_TEST_SUITE_P(Cards, VCardGolden,
                         testing::Values(GoldenCase{"person", personCard}, GoldenCase{"company", companyCard}),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

} // namespace
