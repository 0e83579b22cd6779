/*
 * Builds one fixed-width row of text values per contact for the address-book upload. `row` makes
 * kColumnCount empty strings first. It then hands them by pointer to personRow or companyRow,
 * chosen by the contact's kind, and these write named columns in place; a group or location gets
 * only its organization. The helpers pick one entry of each labelled list for its main column, by
 * label, preferred flag or position. fillExtras then puts the leftovers into a block of up to four
 * extra columns. birthdayText formats the birthday with the locale's short date format and drops
 * the year part when no year is known.
 */
#include "AddressExport.h"

#include <QRegularExpression>

#include <optional>

namespace AddressExport {

namespace {

// Columns of the row.
enum Column {
    // Columns 0 to 36 hold single values. From 37 on, each Extra entry starts a block of
    // kExtraColumns columns: ExtraPersonEmails spans 37 to 40 and ExtraContactEmails starts at 41.
    // The last block, ExtraContactFaxes, spans 73 to 76, which gives the 77 columns of
    // kColumnCount.
    ContactName = 0, FirstName = 1, MiddleName = 2, LastName = 3, MrMrs = 4, Title = 5, Birthdate = 6,
    PersonEmail = 7, PrivatePhone = 8, Fax = 9, MobilePhone = 10, OfficePhone = 11, PersonCountry = 12,
    PersonUrl = 13, Address1 = 14, Address2 = 15, City = 16, State = 17, ZipCode = 18, Department = 19,
    Chat = 20, Info = 21, ContactCountry = 22, ContactDepartment = 23, ContactEmail = 24, ContactPhone = 25,
    ContactFax = 26, ContactInfo = 27, PostalAddress1 = 28, PostalCity = 29, PostalState = 30,
    PostalZipCode = 31, StreetAddress1 = 32, StreetCity = 33, StreetState = 34, StreetZipCode = 35,
    ContactUrl = 36, ExtraPersonEmails = 37, ExtraContactEmails = 41, ExtraPersonUrls = 45,
    ExtraContactUrls = 49, ExtraPrivatePhones = 53, ExtraFaxes = 57, ExtraMobilePhones = 61,
    ExtraOfficePhones = 65, ExtraContactPhones = 69, ExtraContactFaxes = 73,
};

// Width of each extra block; a list's leftovers past the fourth are not written anywhere.
constexpr int kExtraColumns = 4;

// Labels are compared exactly and case-sensitively against the label of each phone, URL and
// address.
const QString kHome = QStringLiteral("home");
const QString kWork = QStringLiteral("work");
const QString kMain = QStringLiteral("main");
const QString kMobile = QStringLiteral("mobile");
const QString kIPhone = QStringLiteral("iPhone");
const QString kHomeFax = QStringLiteral("home fax");
const QString kWorkFax = QStringLiteral("work fax");
const QString kHomePage = QStringLiteral("home page");

// Index of the first entry whose label equals `label`, or -1 when none does, so the result can go
// straight into firstOf or valueAt.
template <typename List>
int firstLabelled(const List& list, const QString& label)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).label == label)
            return i;
    return -1;
}

// The value marked preferred; when none is, the first one (as the address book has it).
template <typename List>
int primaryIndex(const List& list)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).primary)
            return i;
    // -1 only for an empty list, so a non-empty list always yields a usable index.
    return list.isEmpty() ? -1 : 0;
}

// Earlier candidates win: the first index that is not negative is returned, in the order given.
// For example, firstOf({-1, 3, 0}) gives 3, and all -1 gives -1.
int firstOf(std::initializer_list<int> candidates)
{
    for (int candidate : candidates)
        if (candidate >= 0)
            return candidate;
    return -1;
}

// Writes at most kExtraColumns values into consecutive columns from firstColumn. The row must
// already hold that many entries, which row() guarantees by filling all 77 first.
void fillExtras(QStringList* row, int firstColumn, const QStringList& values)
{
    for (int i = 0; i < values.size() && i < kExtraColumns; ++i)
        (*row)[firstColumn + i] = values.at(i);
}

// An unmatched choice (-1) leaves its column empty instead of indexing the list.
QString valueAt(const QList<LabeledValue>& list, int index)
{
    return index >= 0 ? list.at(index).value : QString();
}

// The chosen e-mail in its column; with two or more, every other one in the extra columns.
void fillChosenEmail(QStringList* row, const QList<LabeledValue>& emails, int chosen, int column, int extrasColumn)
{
    (*row)[column] = valueAt(emails, chosen);
    // With no e-mail, chosen is -1 and the column stays empty; with one, there is nothing left for
    // the extras.
    if (emails.size() < 2)
        return;
    QStringList extras;
    // The chosen index is skipped, keeping list order: with three e-mails and chosen 1, the extras
    // are entries 0 and 2.
    for (int i = 0; i < emails.size(); ++i)
        if (i != chosen)
            extras << emails.at(i).value;
    fillExtras(row, extrasColumn, extras);
}

void fillStreetColumns(QStringList* row, int firstColumn, const PostalAddress& address)
{
    (*row)[firstColumn] = address.street;
    (*row)[firstColumn + 1] = address.city;
    (*row)[firstColumn + 2] = address.region;
    (*row)[firstColumn + 3] = address.postalCode;
}

// Fills the person layout. Every write overrides an empty default, so a column the contact has
// nothing for stays "".
void personRow(const Contact& c, const QLocale& locale, QStringList* row)
{
    QStringList& r = *row;
    r[ContactName] = c.organization;
    r[FirstName] = c.givenName;
    r[MiddleName] = c.middleName;
    r[LastName] = c.familyName;
    r[MrMrs] = c.prefix;
    r[Title] = c.jobTitle;
    r[Birthdate] = birthdayText(c, locale);

    // E-mail: the primary one (every list with a value has one).
    const int email = primaryIndex(c.emails);
    fillChosenEmail(row, c.emails, email, PersonEmail, ExtraPersonEmails);

    // Phones.
    const QList<LabeledValue>& phones = c.phones;
    // Home wins over main: for labels [main, home], privatePhone is 1.
    const int privatePhone = firstOf({firstLabelled(phones, kHome), firstLabelled(phones, kMain)});
    const int homeFax = firstLabelled(phones, kHomeFax);
    // Without a mobile or iPhone label, the second phone (index 1) counts as mobile when there are
    // at least two. With [home, work], the work number thus fills both MobilePhone and
    // OfficePhone.
    const int mobile = firstOf({firstLabelled(phones, kMobile), firstLabelled(phones, kIPhone), phones.size() >= 2 ? 1 : -1});
    const int work = firstLabelled(phones, kWork);
    const int workFax = firstLabelled(phones, kWorkFax);
    r[PrivatePhone] = valueAt(phones, privatePhone);
    r[Fax] = valueAt(phones, homeFax);
    r[MobilePhone] = valueAt(phones, mobile);
    r[OfficePhone] = valueAt(phones, work);
    // The work number goes both to the person's office phone and to the contact phone column.
    r[ContactPhone] = valueAt(phones, work);
    r[ContactFax] = valueAt(phones, workFax);
    // Leftovers are gathered only with two or more phones; a single phone is already in every
    // column chosen for it.
    if (phones.size() >= 2) {
        QStringList home, faxes, mobiles, works;
        for (int i = 0; i < phones.size(); ++i) {
            const QString& label = phones.at(i).label;
            // Only the second and later home numbers land here; main-labelled and other-labelled
            // numbers never become extras. The test against `mobile` covers a home number taken as
            // mobile by the index-1 fallback.
            if (label == kHome && i != privatePhone && i != mobile)
                home << phones.at(i).value;
            // Home and work faxes share one extra block, leaving out the two already shown.
            if ((label == kHomeFax || label == kWorkFax) && i != homeFax && i != workFax)
                faxes << phones.at(i).value;
            if ((label == kMobile || label == kIPhone) && i != mobile)
                mobiles << phones.at(i).value;
            if (label == kWork && i != work)
                works << phones.at(i).value;
        }
        fillExtras(row, ExtraPrivatePhones, home);
        fillExtras(row, ExtraFaxes, faxes);
        fillExtras(row, ExtraMobilePhones, mobiles);
        fillExtras(row, ExtraOfficePhones, works);
    }

    // Addresses: the first two decide the person's address, the second street and the work address.
    const QList<PostalAddress>& addresses = c.addresses;
    // Only the first two addresses feed the person's address columns; a third or later one is not
    // written.
    std::optional<PostalAddress> workAddress;
    QString street, secondStreet;
    // The optional tells "not set yet" from "set". The first address sets a part only when it is
    // non-empty, so the second may fill the gap; the second address sets a still-unset part even
    // to empty.
    std::optional<QString> city, state, zip;
    if (!addresses.isEmpty()) {
        const PostalAddress& a = addresses.at(0);
        // A first address labelled work goes only to the Street columns and gives no part of the
        // person's own address.
        if (a.label == kWork) {
            workAddress = a;
        } else {
            // An empty part is a missing one: the second address may still give it.
            street = a.street;
            if (!a.city.isEmpty())
                city = a.city;
            if (!a.region.isEmpty())
                state = a.region;
            if (!a.postalCode.isEmpty())
                zip = a.postalCode;
        }
        const QString secondCountry = addresses.size() >= 2 ? addresses.at(1).country : QString();
        // The country comes from the first address, whatever its label, else from the second.
        r[PersonCountry] = !a.country.isEmpty() ? a.country : secondCountry;
    }
    if (addresses.size() >= 2) {
        const PostalAddress& b = addresses.at(1);
        secondStreet = b.street;
        // Only parts the first address left unset are taken from the second.
        if (!city) city = b.city;
        if (!state) state = b.region;
        if (!zip) zip = b.postalCode;
        // The second address becomes the work address only when the first was not one. Its street
        // then stops being Address2, but any city, state or zip taken from it above stays.
        if (!workAddress && b.label == kWork) {
            workAddress = b;
            secondStreet.clear();
        }
        // A home-labelled second address moves up to Address1 when the first gave no street, for
        // example when the first was the work address.
        if (street.isEmpty() && b.label == kHome) {
            street = b.street;
            secondStreet.clear();
        }
        // Without any street the place parts go too. For example, a work first address and an
        // unlabelled second with an empty street give empty City, State and ZipCode.
        if (street.isEmpty() && secondStreet.isEmpty())
            city = state = zip = QString();
    }
    r[Address1] = street;
    r[Address2] = secondStreet;
    r[City] = city.value_or(QString());
    r[State] = state.value_or(QString());
    r[ZipCode] = zip.value_or(QString());
    if (workAddress) {
        fillStreetColumns(row, StreetAddress1, *workAddress);
        r[ContactCountry] = workAddress->country;
    }

    // URLs.
    std::optional<QString> workUrl, homeUrl;
    // For each label the last URL wins. A "home page" URL fills the work slot while it is empty,
    // else the home slot, so [home page, home page] gives a work URL and then a home URL.
    for (const LabeledValue& url : c.urls) {
        if (url.label == kWork)
            workUrl = url.value;
        else if (url.label == kHome)
            homeUrl = url.value;
        else if (url.label == kHomePage)
            (workUrl ? homeUrl : workUrl) = url.value;
    }
    // Only when no URL carries a known label does the first URL become the person's URL.
    if (!workUrl && !homeUrl && !c.urls.isEmpty())
        homeUrl = c.urls.first().value;
    r[PersonUrl] = homeUrl.value_or(QString());
    r[ContactUrl] = workUrl.value_or(QString());
    if (c.urls.size() >= 2) {
        QStringList extras;
        // Extras are compared by value, not index, so every copy of a chosen URL is left out.
        for (const LabeledValue& url : c.urls)
            if (url.value != homeUrl && url.value != workUrl)
                extras << url.value;
        fillExtras(row, ExtraPersonUrls, extras);
    }

    r[Department] = c.department;
    if (!c.instantMessages.isEmpty())
        r[Chat] = QStringLiteral("%1:%2").arg(c.instantMessages.first().user, c.instantMessages.first().service);
    r[Info] = c.note;
}

// Fills the company layout: organization, department and note, the Contact phone, fax and e-mail
// columns with their extras, and the Street and Postal address blocks.
void companyRow(const Contact& c, QStringList* row)
{
    QStringList& r = *row;
    r[ContactName] = c.organization;
    r[ContactDepartment] = c.department;
    r[ContactInfo] = c.note;

    const int email = primaryIndex(c.emails);
    fillChosenEmail(row, c.emails, email, ContactEmail, ExtraContactEmails);

    const QList<LabeledValue>& phones = c.phones;
    // The preferred phone, else the first, whatever its label.
    const int phone = primaryIndex(phones);
    // A work fax is taken before a home fax.
    const int fax = firstOf({firstLabelled(phones, kWorkFax), firstLabelled(phones, kHomeFax)});
    r[ContactPhone] = valueAt(phones, phone);
    r[ContactFax] = valueAt(phones, fax);
    if (phones.size() >= 2) {
        QStringList others, faxes;
        for (int i = 0; i < phones.size(); ++i) {
            const bool isFax = phones.at(i).label == kHomeFax || phones.at(i).label == kWorkFax;
            if (!isFax && i != phone)
                others << phones.at(i).value;
            if (isFax && i != fax)
                faxes << phones.at(i).value;
        }
        fillExtras(row, ExtraContactPhones, others);
        fillExtras(row, ExtraContactFaxes, faxes);
    }

    const QList<PostalAddress>& addresses = c.addresses;
    if (!addresses.isEmpty()) {
        // The last address labelled work is the street address; with none, the first one is.
        int street = 0;
        for (int i = 0; i < addresses.size(); ++i)
            if (addresses.at(i).label == kWork)
                street = i;
        // The postal address is index 1, unless the street address is 1, then it is 0. With [home,
        // work, other], street is 1 and postal is 0; with one address there is no postal address.
        const int postal = addresses.size() >= 2 ? (street == 1 ? 0 : 1) : -1;
        fillStreetColumns(row, StreetAddress1, addresses.at(street));
        if (postal >= 0)
            fillStreetColumns(row, PostalAddress1, addresses.at(postal));
        const QString postalCountry = postal >= 0 ? addresses.at(postal).country : QString();
        // The country falls back to the postal address's when the street address has none.
        r[ContactCountry] = !addresses.at(street).country.isEmpty() ? addresses.at(street).country : postalCountry;
    }

    // The first URL goes to ContactUrl; the second to fifth go, in order, into the extra block.
    if (!c.urls.isEmpty()) {
        r[ContactUrl] = c.urls.first().value;
        QStringList extras;
        for (int i = 1; i < c.urls.size(); ++i)
            extras << c.urls.at(i).value;
        fillExtras(row, ExtraContactUrls, extras);
    }
}

} // namespace

QString birthdayText(const Contact& contact, const QLocale& locale)
{
    if (!contact.hasBirthday())
        return {};
    // Every run of y becomes yyyy, so a short format "d/M/yy" becomes "d/M/yyyy".
    QString format = locale.dateFormat(QLocale::ShortFormat);
    static const QRegularExpression years(QStringLiteral("y+"));
    if (contact.birthYear > 0) {
        format.replace(years, QStringLiteral("yyyy"));
        return locale.toString(QDate(contact.birthYear, contact.birthMonth, contact.birthDay), format);
    }
    // Day and month only: the year and the separator that joined it go.
    static const QRegularExpression leading(QStringLiteral("^y+[^dM]*"));
    static const QRegularExpression trailing(QStringLiteral("[^dM]*y+$"));
    static const QRegularExpression inner(QStringLiteral("y+[^dM]*"));
    // The year and its separator are removed from the front, else from the end, else from the
    // middle. For example, "yy-MM-dd" gives "MM-dd", "d/M/yy" gives "d/M", and "MM yyyy dd" gives
    // "MM dd".
    if (format.contains(leading))
        format.remove(leading);
    else if (format.contains(trailing))
        format.remove(trailing);
    else
        format.remove(inner);
    // 2000 is a leap year, so a 29 February birthday still makes a valid date; the year no longer
    // appears in the format. trimmed() removes white space left at the ends.
    return locale.toString(QDate(2000, contact.birthMonth, contact.birthDay), format.trimmed());
}

QStringList row(const Contact& contact, const QLocale& locale)
{
    QStringList result;
    // Every row starts as kColumnCount empty strings, so the fixed-index writes in personRow and
    // companyRow stay in range.
    result.reserve(kColumnCount);
    for (int i = 0; i < kColumnCount; ++i)
        result << QString();
    switch (contact.kind) {
    case Contact::Kind::Person:
        personRow(contact, locale, &result);
        break;
    case Contact::Kind::Company:
        companyRow(contact, &result);
        break;
    case Contact::Kind::Group:
    case Contact::Kind::Location:
        result[ContactName] = contact.organization;
        break;
    }
    return result;
}

} // namespace AddressExport
