#pragma once

#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// One content line of a card that the contact value does not map, kept so that a rewrite loses
// nothing: its group, upper-case name, parameters in order (upper-case names, decoded values) and its
// value as it stood in the card (escapes intact; 2.1 encodings already decoded to text).
struct VCardProperty {
    QString group;
    QString name;
    QList<QPair<QString, QStringList>> parameters;
    QString value;
    bool operator==(const VCardProperty&) const = default;
};

// A labelled value of a list (phone, e-mail, URL). Labels are the address book's: "home", "work",
// "mobile", "iPhone", "main", "pager", "home fax", "work fax", "home page", "other", or a label of the
// user's own.
struct LabeledValue {
    QString label;
    QString value;
    bool primary = false;
    bool operator==(const LabeledValue&) const = default;
};

struct PostalAddress {
    QString label;
    QString poBox;
    QString extended;
    QString street;
    QString city;
    QString region;
    QString postalCode;
    QString country;
    bool primary = false;
    bool operator==(const PostalAddress&) const = default;
};

struct InstantMessage {
    QString label;
    QString service;
    QString user;
    bool primary = false;
    bool operator==(const InstantMessage&) const = default;
};

// A contact as the address book sees it.
struct Contact {
    enum class Kind { Person, Company, Group, Location };

    QString id;  // base name of its file; empty for a contact not yet stored
    QString uid;
    Kind kind = Kind::Person;
    QString prefix;
    QString givenName;
    QString middleName;
    QString familyName;
    QString suffix;
    QString formattedName;
    QString organization;
    QString department;
    QString jobTitle;
    QString note;
    // Birthday: year 0 means month and day only.
    int birthYear = 0;
    int birthMonth = 0;
    int birthDay = 0;
    QList<LabeledValue> phones;
    QList<LabeledValue> emails;
    QList<LabeledValue> urls;
    QList<PostalAddress> addresses;
    QList<InstantMessage> instantMessages;
    QByteArray photo;  // image bytes, or
    QString photoUri;  // a photo named by URI (never fetched)
    QStringList categories;
    QList<VCardProperty> otherProperties;

    bool hasBirthday() const { return birthMonth > 0; }
    // Given, middle and family name with prefix and suffix, joined by blanks.
    QString composedName() const;
    // What FN says when the card has none: the name, else the organization, else the first e-mail,
    // else the first phone, else "Unnamed". Never empty.
    QString fallbackDisplayName() const;

    bool operator==(const Contact&) const = default;
};

// Reads vCard 2.1, 3.0 and 4.0 and writes vCard 3.0 (RFC 2426): CRLF line ends, lines folded at 75
// octets, never inside a UTF-8 sequence. A card the writer made reads back equal.
class VCard {
public:
    static constexpr const char* kErrorDomain = "VCardError";
    enum Code { NoCard = 1, MissingEnd = 2, TooDeep = 3, TooLarge = 4 };
    static constexpr qsizetype kMaximumSize = 16 * 1024 * 1024;
    static constexpr int kMaximumDepth = 4;
    static constexpr const char* kProductId = "-//Velmora//Velmora Web Extensions//EN";

    // The first card of `data`. Without BEGIN/END:VCARD, with cards nested deeper than four levels or
    // over 16 MiB: nothing, and `error` names the line. `moreCards` tells whether another card follows.
    static std::optional<Contact> read(const QByteArray& data, Error* error = nullptr, bool* moreCards = nullptr);

    // The first card of `data` as read() reads it, with only the properties named in `names` (upper
    // case, without group) mapped: quicker where a caller needs only a few of them.
    static std::optional<Contact> readOnly(const QByteArray& data, const QList<QByteArray>& names, Error* error = nullptr,
                                           bool* moreCards = nullptr);

    // The card's bytes; `revision` becomes REV.
    static QByteArray write(const Contact& contact, const QDateTime& revision);

    // "JPEG", "PNG" or "GIF" from the image's first bytes; empty when unknown.
    static QString imageType(const QByteArray& image);

private:
    static std::optional<Contact> readCard(const QByteArray& data, const QList<QByteArray>* names, Error* error,
                                           bool* moreCards);
};
