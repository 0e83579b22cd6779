#pragma once

#include "VCard.h"

#include <QLocale>
#include <QStringList>

// The rows of the address-book upload: one row of 77 text values per contact, in the column order of
// the import ("contact.name", "person.firstname", ... and four extra columns for each list).
namespace AddressExport {

constexpr int kColumnCount = 77;

// The row of a person (person layout) or company (company layout); a location gets its organization
// and empty values. Every row has 77 values.
QStringList row(const Contact& contact, const QLocale& locale = QLocale());

// The birthday in the locale's short date format with a four-digit year; day and month only for a
// birthday without year; empty without birthday.
QString birthdayText(const Contact& contact, const QLocale& locale = QLocale());

} // namespace AddressExport
