/*
 * Checks AddressExport::row against a table of contacts. Each case lists the exact columns it must
 * fill in the 77-column row, and every other column must be empty. The cases cover how the primary
 * e-mail and phone are picked, how many extras survive, how a company's or location's row differs
 * from a person's, and how missing address parts are taken from a second address. Two more tests
 * check the birthday text for two locales, and check that one person read from vCard 2.1, 3.0 and
 * 4.0 gives the same row.
 */
#include "AddressExport.h"

#include <QMap>

#include <gtest/gtest.h>

#include <functional>

namespace {

// US English fixes the date format, so a birthday reads as "4/30/1975".
const QLocale kUs(QLocale::English, QLocale::UnitedStates);

Contact person()
{
    Contact c;
    c.givenName = "Anna";
    c.familyName = "Schmidt";
    return c;
}

PostalAddress address(const QString& label, const QString& street, const QString& city, const QString& country)
{
    // Every address from this helper has state "BE" and postal code "10115", which is why those
    // values repeat across the expected columns.
    return PostalAddress{label, {}, {}, street, city, "BE", "10115", country, false};
}

struct ExportCase {
    const char* name;
    std::function<Contact()> make;
    QMap<int, QString> expected;  // every other column is empty
};

// gtest finds PrintTo by argument lookup, so a failing case prints its name instead of the raw
// bytes of the struct.
void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

class ExportRows : public testing::TestWithParam<ExportCase> {};

TEST_P(ExportRows, FillExactlyTheExpectedColumns)
{
    const QStringList row = AddressExport::row(GetParam().make(), kUs);
    // The size is asserted first so that at() stays in range. QMap::value() gives an empty string
    // for absent keys, so a value in any column not listed fails.
    ASSERT_EQ(row.size(), 77);
    for (int column = 0; column < 77; ++column)
        EXPECT_EQ(row.at(column), GetParam().expected.value(column)) << "column " << column;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExportRows,
    testing::Values(
        ExportCase{"PrimaryEmailIsTheSecondOfThree",
                   [] {
                       Contact c = person();
                       // The preferred work e-mail b goes to 7, and the other two keep their order
                       // in 37 and 38.
                       c.emails = {{"home", "a@x.test", false}, {"work", "b@x.test", true}, {"other", "c@x.test", false}};
                       return c;
                   },
                   {{1, "Anna"}, {3, "Schmidt"}, {7, "b@x.test"}, {37, "a@x.test"}, {38, "c@x.test"}}},
        ExportCase{"SixEmailsKeepFourExtras",
                   [] {
                       Contact c = person();
                       // Of six e-mails the third is made preferred: "3" goes to 7, then 1, 2, 4
                       // and 5 go to 37–40. "6" appears in no column, so four extras at most are
                       // kept.
                       for (int i = 1; i <= 6; ++i)
                           c.emails.append({"other", QStringLiteral("%1@x.test").arg(i), false});
                       c.emails[2].label = "work";
                       c.emails[2].primary = true;
                       return c;
                   },
                   {{1, "Anna"}, {3, "Schmidt"}, {7, "3@x.test"}, {37, "1@x.test"}, {38, "2@x.test"},
                    {39, "4@x.test"}, {40, "5@x.test"}}},
        ExportCase{"SixWorkPhonesKeepFourExtras",
                   [] {
                       Contact c = person();
                       // With six work phones and none preferred, "1" goes to 11 and 25, "2" to
                       // 10, and 2 to 5 to 65–68. "6" is dropped.
                       for (int i = 1; i <= 6; ++i)
                           c.phones.append({"work", QString::number(i), false});
                       return c;
                   },
                   // With two or more phones the second one is also the mobile number.
                   {{1, "Anna"}, {3, "Schmidt"}, {10, "2"}, {11, "1"}, {25, "1"},
                    {65, "2"}, {66, "3"}, {67, "4"}, {68, "5"}}},
        ExportCase{"OnlyAddressIsWork",
                   [] {
                       Contact c = person();
                       // A lone work address fills 32–35, and its country also fills 12 and 22.
                       c.addresses = {address("work", "Hauptstraße 1", "Berlin", "Germany")};
                       return c;
                   },
                   {{1, "Anna"}, {3, "Schmidt"}, {12, "Germany"}, {22, "Germany"}, {32, "Hauptstraße 1"},
                    {33, "Berlin"}, {34, "BE"}, {35, "10115"}}},
        ExportCase{"HomeAndWorkUrl",
                   [] {
                       Contact c = person();
                       // The home URL goes to 13 and the work URL to 36.
                       c.urls = {{"home", "http://home.test", false}, {"work", "http://work.test", false}};
                       return c;
                   },
                   {{1, "Anna"}, {3, "Schmidt"}, {13, "http://home.test"}, {36, "http://work.test"}}},
        ExportCase{"CompanyWithTwoAddressesFirstWork",
                   [] {
                       Contact c;
                       // In a company's row the organization goes to 0, the first e-mail to 24
                       // rather than 7 and the first phone to 25.
                       c.kind = Contact::Kind::Company;
                       c.organization = "Acme";
                       c.department = "Sales";
                       c.note = "Key account";
                       // The work address fills 32–35 and the "other" one 28–31. The empty country
                       // of the second address leaves only Germany, in 22, with nothing in 12.
                       c.addresses = {address("work", "Werkstraße 2", "Hamburg", "Germany"),
                                      address("other", "Postfach 9", "Bremen", "")};
                       // "main" 100 goes to 25, "work fax" 101 to 26, "mobile" 103 to 69 and "home
                       // fax" 102 to 73.
                       c.phones = {{"main", "100", false}, {"work fax", "101", false}, {"home fax", "102", false},
                                   {"mobile", "103", false}};
                       // E-mail labelled "other" is first and goes to 24 as primary. The work one
                       // goes to 41, and the home URL to 49.
                       c.emails = {{"other", "x@acme.test", false}, {"work", "info@acme.test", false}};
                       c.urls = {{"work", "http://acme.test", false}, {"home", "http://blog.acme.test", false}};
                       return c;
                   },
                   // Nothing is preferred: the first e-mail and the first phone are the primary ones.
                   {{0, "Acme"}, {22, "Germany"}, {23, "Sales"}, {24, "x@acme.test"}, {25, "100"}, {26, "101"},
                    {27, "Key account"}, {28, "Postfach 9"}, {29, "Bremen"}, {30, "BE"}, {31, "10115"},
                    {32, "Werkstraße 2"}, {33, "Hamburg"}, {34, "BE"}, {35, "10115"}, {36, "http://acme.test"},
                    {41, "info@acme.test"}, {49, "http://blog.acme.test"}, {69, "103"}, {73, "102"}}},
        ExportCase{"CompanyPhoneIsTheFirstWhenNoneIsPreferred",
                   [] {
                       Contact c;
                       c.kind = Contact::Kind::Company;
                       c.organization = "Acme";
                       // With none preferred, the first phone 200 takes 25, and the rest fill 69
                       // and 70 in order.
                       c.phones = {{"other", "200", false}, {"work", "201", false}, {"main", "202", false}};
                       return c;
                   },
                   {{0, "Acme"}, {25, "200"}, {69, "201"}, {70, "202"}}},
        ExportCase{"PreferredCompanyPhoneWins",
                   [] {
                       Contact c;
                       c.kind = Contact::Kind::Company;
                       c.organization = "Acme";
                       // The preferred 202 moves to 25, and 200 and 201 shift down to 69 and 70.
                       c.phones = {{"other", "200", false}, {"work", "201", false}, {"main", "202", true}};
                       return c;
                   },
                   {{0, "Acme"}, {25, "202"}, {69, "200"}, {70, "201"}}},
        ExportCase{"OnlyEmailWithoutLabelIsSent",
                   [] {
                       // value_or gives an empty contact if the card fails to parse. The case then
                       // fails on columns 1, 3 and 7 instead of crashing.
                       Contact c = VCard::read("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Schmidt\r\nN:Schmidt;Anna;;;\r\n"
                                               "EMAIL;TYPE=INTERNET:anna@x.test\r\nEND:VCARD\r\n")
                                       .value_or(Contact());
                       return c;
                   },
                   {{1, "Anna"}, {3, "Schmidt"}, {7, "anna@x.test"}}},
        ExportCase{"FirstEmailIsPrimaryWhenNoneIsPreferred",
                   [] {
                       Contact c = person();
                       c.emails = {{"work", "w@x.test", false}, {"home", "h@x.test", false}};
                       return c;
                   },
                   {{1, "Anna"}, {3, "Schmidt"}, {7, "w@x.test"}, {37, "h@x.test"}}},
        ExportCase{"CityStateAndPostalCodeMissingAtHomeComeFromTheSecondAddress",
                   [] {
                       Contact c = person();
                       // The home address has only a street, so 14 holds Gartenweg and 16–18 take
                       // Berlin, BE and 10115 from the work address, which also fills 32–35.
                       c.addresses = {PostalAddress{"home", {}, {}, "Gartenweg 3", {}, {}, {}, {}, false},
                                      address("work", "Hauptstraße 1", "Berlin", "Germany")};
                       return c;
                   },
                   {{1, "Anna"}, {3, "Schmidt"}, {12, "Germany"}, {14, "Gartenweg 3"}, {16, "Berlin"}, {17, "BE"},
                    {18, "10115"}, {22, "Germany"}, {32, "Hauptstraße 1"}, {33, "Berlin"}, {34, "BE"}, {35, "10115"}}},
        ExportCase{"OnlyTheMissingPartsComeFromTheSecondAddress",
                   [] {
                       Contact c = person();
                       // Home lacks only state and postal code, so 17 and 18 take NW and 53111
                       // from the "other" address. 16 keeps Potsdam, the other address's street
                       // lands in 15, and no country means no 12 or 22.
                       c.addresses = {PostalAddress{"home", {}, {}, "Gartenweg 3", "Potsdam", {}, {}, {}, false},
                                      PostalAddress{"other", {}, {}, "Nebenweg 1", "Bonn", "NW", "53111", {}, false}};
                       return c;
                   },
                   {{1, "Anna"}, {3, "Schmidt"}, {14, "Gartenweg 3"}, {15, "Nebenweg 1"}, {16, "Potsdam"}, {17, "NW"},
                    {18, "53111"}}},
        ExportCase{"PersonWithEverything",
                   [] {
                       Contact c = person();
                       c.prefix = "Dr.";
                       c.middleName = "M.";
                       c.organization = "Acme";
                       c.department = "R&D";
                       c.jobTitle = "Chemist";
                       c.birthYear = 1975;
                       c.birthMonth = 4;
                       c.birthDay = 30;
                       c.note = "Note";
                       // The phones map as: first "home" 1 to 8, "home fax" 4 to 9, "iPhone" 2 to
                       // 10, "work fax" 3 to 26, second "home" 5 to 53. "main" 6 appears nowhere.
                       c.phones = {{"home", "1", false}, {"iPhone", "2", false}, {"work fax", "3", false},
                                   {"home fax", "4", false}, {"home", "5", false}, {"main", "6", false}};
                       c.addresses = {address("home", "Gartenweg 3", "Potsdam", ""),
                                      address("work", "Hauptstraße 1", "Berlin", "Germany")};
                       // The "home page" label lands in 36, the column a work URL took above, and
                       // "other" lands in 45.
                       c.urls = {{"home page", "http://a.test", false}, {"other", "http://b.test", false}};
                       // The instant message is written as "address:service" in 20, and the
                       // birthday 1975-04-30 as "4/30/1975" in 6.
                       c.instantMessages = {{"other", "Jabber", "anna@chat.test", false}};
                       return c;
                   },
                   {{0, "Acme"}, {1, "Anna"}, {2, "M."}, {3, "Schmidt"}, {4, "Dr."}, {5, "Chemist"}, {6, "4/30/1975"},
                    {8, "1"}, {9, "4"}, {10, "2"}, {12, "Germany"}, {14, "Gartenweg 3"}, {16, "Potsdam"}, {17, "BE"},
                    {18, "10115"}, {19, "R&D"}, {20, "anna@chat.test:Jabber"}, {21, "Note"}, {22, "Germany"},
                    {26, "3"}, {32, "Hauptstraße 1"}, {33, "Berlin"}, {34, "BE"}, {35, "10115"},
                    {36, "http://a.test"}, {45, "http://b.test"}, {53, "5"}}},
        ExportCase{"LocationGetsItsOrganizationOnly",
                   [] {
                       Contact c = person();
                       // A location keeps only its organization: the names and the work phone
                       // leave every other column empty.
                       c.kind = Contact::Kind::Location;
                       c.organization = "Room 4";
                       c.phones = {{"work", "1", false}};
                       return c;
                   },
                   {{0, "Room 4"}}}),
    [](const testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

TEST(ExportRows, BirthdayUsesTheShortFormatWithFourDigitYears)
{
    Contact c;
    c.birthYear = 2026;
    c.birthMonth = 3;
    c.birthDay = 2;  // "today" on the test clock elsewhere: never a relative word
    EXPECT_EQ(AddressExport::birthdayText(c, kUs), "3/2/2026");
    EXPECT_EQ(AddressExport::birthdayText(c, QLocale(QLocale::German, QLocale::Germany)), "02.03.2026");
    // Year 0 means no year, and the text drops it in both formats.
    c.birthYear = 0;
    EXPECT_EQ(AddressExport::birthdayText(c, kUs), "3/2");
    EXPECT_EQ(AddressExport::birthdayText(c, QLocale(QLocale::German, QLocale::Germany)), "02.03");
}

TEST(ExportRows, TheSamePersonGivesTheSameRowFromEveryCardVersion)
{
    // The three cards state the same data in each version's syntax: bare or TYPE= parameters, PREF
    // as a flag, in TYPE or as PREF=1, a tel: URI, and dashed or plain dates.
    const QByteArray cards[] = {
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Schmidt;Anna\r\nTEL;WORK;VOICE:+49 30 1\r\nTEL;CELL:+49 170 2\r\n"
        "EMAIL;INTERNET;PREF:anna@x.test\r\nADR;HOME:;;Gartenweg 3;Potsdam;;14467;Germany\r\nBDAY:1975-04-30\r\n"
        "ORG:Acme\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Schmidt\r\nN:Schmidt;Anna;;;\r\nTEL;TYPE=WORK,VOICE:+49 30 1\r\n"
        "TEL;TYPE=CELL:+49 170 2\r\nEMAIL;TYPE=INTERNET,pref:anna@x.test\r\nADR;TYPE=HOME:;;Gartenweg 3;Potsdam;;14467;Germany\r\n"
        "BDAY:19750430\r\nORG:Acme\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Anna Schmidt\r\nN:Schmidt;Anna;;;\r\nTEL;VALUE=uri;TYPE=\"work,voice\":tel:+49 30 1\r\n"
        "TEL;VALUE=uri;TYPE=cell:tel:+49 170 2\r\nEMAIL;PREF=1:anna@x.test\r\nADR;TYPE=home:;;Gartenweg 3;Potsdam;;14467;Germany\r\n"
        "BDAY:19750430\r\nORG:Acme\r\nEND:VCARD\r\n"};
    QList<QStringList> rows;
    for (const QByteArray& bytes : cards) {
        const std::optional<Contact> contact = VCard::read(bytes);
        ASSERT_TRUE(contact.has_value());
        rows << AddressExport::row(*contact, kUs);
    }
    // Column 7 holds the preferred e-mail, 11 the work phone and 6 the birthday. The equalities
    // below extend these to the 4.0 card, where the number comes from a tel: URI.
    EXPECT_EQ(rows[0].value(7), "anna@x.test");
    EXPECT_EQ(rows[0].value(11), "+49 30 1");
    EXPECT_EQ(rows[0].value(6), "4/30/1975");
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[1], rows[2]);
}

} // namespace
