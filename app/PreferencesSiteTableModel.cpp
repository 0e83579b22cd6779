/*
 * Presents the logic's site list as a two-column Qt table model and reads each cell from the
 * PreferencesLogic it was given, so it keeps no copy of the rows. An edit goes through the logic's
 * setTableValue, which decides whether the value is stored, and dataChanged is emitted only after
 * that. After the logic's list changes, reload() must be called so that views ask again for rows
 * and cells.
 */
#include "PreferencesSiteTableModel.h"

#include "PreferencesLogic.h"

PreferencesSiteTableModel::PreferencesSiteTableModel(PreferencesLogic& logic, QObject* parent)
    : QAbstractTableModel(parent)
    , m_logic(logic)
{
}

QStringList PreferencesSiteTableModel::columnKeys()
{
    // The column index is the position in this list: column 0 is "CompanyName" and column 1 is
    // "Sitename". columnCount, data and flags all read it.
    return {QStringLiteral("CompanyName"), QStringLiteral("Sitename")};
}

void PreferencesSiteTableModel::reload()
{
    // An empty reset is enough because rows are read from the logic on demand. It makes views drop
    // their cached rows and indexes.
    beginResetModel();
    endResetModel();
}

int PreferencesSiteTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_logic.siteList().size());
}

int PreferencesSiteTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columnKeys().size());
}

QVariant PreferencesSiteTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_logic.siteList().size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // A column outside the list gives an empty key from value(), so that cell shows an empty
    // string.
    return m_logic.siteList().at(index.row()).value(columnKeys().value(index.column())).toString();
}

QVariant PreferencesSiteTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Every section other than 0 gets the address title.
    return section == 0 ? qtTrId("PREFERENCES_SITE_COMPANY_COLUMN") : qtTrId("PREFERENCES_SITE_ADDRESS_COLUMN");
}

Qt::ItemFlags PreferencesSiteTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && columnKeys().value(index.column()) == QLatin1String("CompanyName"))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool PreferencesSiteTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    if (!m_logic.setTableValue(index.row(), columnKeys().value(index.column()), value.toString()))
        return false;
    emit dataChanged(index, index);
    return true;
}
