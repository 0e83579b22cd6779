#pragma once

#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class SerialQueue;

// Shows the members of one CRM selection of one site before they are copied into the contacts group
// "Velmora", and copies them at once on "Import now". Mirrors, with its import spinner, every
// calendar or contacts sync the synchronization manager runs meanwhile.
//
// The preferences window makes it once and keeps it; for each preview it calls setSiteDict(), then
// setCurrentSelectionDict(). Main thread only. Members are fetched on the queue
// "com.velmora.preview_addr"; the copy runs on the synchronization manager's queue.
class AddressesPreviewWindowController : public QWidget {
public:
    explicit AddressesPreviewWindowController(QWidget* parent = nullptr);
    ~AddressesPreviewWindowController() override;

    void setSiteDict(const QVariantMap& site) { m_siteDict = site; }
    QVariantMap siteDict() const { return m_siteDict; }
    // Stores the selection; with a site set, titles the window and fetches the members.
    void setCurrentSelectionDict(const std::optional<QVariantMap>& selection);
    std::optional<QVariantMap> currentSelectionDict() const { return m_currentSelectionDict; }
    void setResetAddressbook(bool reset) { m_resetAddressbook = reset; }
    bool resetAddressbook() const { return m_resetAddressbook; }
    // The fetched members; nothing before a fetch ended or when it failed.
    const std::optional<QList<QVariantMap>>& personsArray() const { return m_personsArray; }

    void syncNowAction();
    void closeWindowAction();

    void copyContactsStarted();
    void copyAppointmentsStarted();
    void copyContactsEnded();
    void copyAppointmentsEnded();

private:
    void showLoading(bool loading);
    void reloadTable();
    void setImporting(bool importing);

    QVariantMap m_siteDict;
    std::optional<QList<QVariantMap>> m_personsArray;
    std::optional<QVariantMap> m_currentSelectionDict;
    bool m_resetAddressbook = false;
    quint64 m_fetchGeneration = 0;

    QLabel* m_importSelectionHeaderValue = nullptr;
    QLabel* m_updatingSelectionHeaderValue = nullptr;
    QProgressBar* m_updatingProgressIndicator = nullptr;
    QProgressBar* m_importProgressIndicator = nullptr;
    QTableWidget* m_addressSelectionTableView = nullptr;
    QPushButton* m_importNowButton = nullptr;

    std::unique_ptr<SerialQueue> m_addressbookQueue;
    QList<quint64> m_observers;
};
