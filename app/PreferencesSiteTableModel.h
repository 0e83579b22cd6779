#pragma once

#include <QAbstractTableModel>
#include <QStringList>

class PreferencesLogic;

// The site table of the preferences window: one row per site of the logic's list, one column per
// Site-record key ("CompanyName", "Sitename"). Only the organisation name can be edited; an edit is
// stored at once.
class PreferencesSiteTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PreferencesSiteTableModel(PreferencesLogic& logic, QObject* parent = nullptr);

    // The Site-record key shown in each column.
    static QStringList columnKeys();

    // Shows the logic's list anew.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    PreferencesLogic& m_logic;
};
