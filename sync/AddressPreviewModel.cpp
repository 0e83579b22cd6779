/*
 * Turns a person record into the preview table's cells and the window title; list-valued keys show
 * their first entry, others their text.
 */
#include "AddressPreviewModel.h"

namespace {

QString firstOf(const QVariantMap& person, const QString& key)
{
    // A missing key gives an empty list and so an empty cell.
    const QStringList values = person.value(key).toStringList();
    return values.isEmpty() ? QString() : values.first();
}

} // namespace

QStringList AddressPreviewModel::columns()
{
    return {QStringLiteral("PersonFirstName"), QStringLiteral("PersonLastName"), QStringLiteral("ContactFullName"),
            QStringLiteral("EMail"), QStringLiteral("PhoneContact")};
}

QString AddressPreviewModel::cellValue(const QVariantMap& person, const QString& column)
{
    if (column == QLatin1String("EMail"))
        return firstOf(person, column);
    if (column == QLatin1String("PhoneContact")) {
        const QString privateNumber = firstOf(person, QStringLiteral("PhonePrivate"));
        // The private number comes first; the contact number is shown only when the private one is
        // missing or empty.
        return privateNumber.isEmpty() ? firstOf(person, column) : privateNumber;
    }
    const QVariant value = person.value(column);
    // A key that is missing or holds a null value shows as "".
    return value.isNull() ? QString() : value.toString();
}

QString AddressPreviewModel::windowTitle(const QVariantMap& selection)
{
    const QVariant name = selection.value(QStringLiteral("SelectionName"));
    if (name.isNull())
        return {};
    return QStringLiteral("Preview selection - %1").arg(name.toString());
}
