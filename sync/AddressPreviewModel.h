#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// What the address preview shows of a person record: one row per person, one column per record key.
namespace AddressPreviewModel {

// The column identifiers, in display order: "PersonFirstName", "PersonLastName", "ContactFullName",
// "EMail", "PhoneContact".
QStringList columns();

// The cell of a person under a column: the first e-mail for "EMail"; for "PhoneContact" the first
// private number, else the first contact number; any other key's value as text; "" when missing.
QString cellValue(const QVariantMap& person, const QString& column);

// "Preview selection - <name>"; empty when the selection has no "SelectionName".
QString windowTitle(const QVariantMap& selection);

} // namespace AddressPreviewModel
