#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The states a tenant of the hosted service can be in; written in JSON as the case name.
enum class TenantState {
    Unknown,
    Provisioning,
    Running,
    Deleted,
    Suspended,
    OnlineMaintenance,
    OfflineMaintenance,
    ProvisioningFailed,
    Deleting,
    DeleteFailed,
    MigrationPending,
};

// The JSON text of a state, and the state of an exact text (letter case included).
QString tenantStateText(TenantState state);
std::optional<TenantState> tenantStateFromText(const QString& text);

// One tenant-status record as the tenant-status service publishes it: a JSON object with the keys
// "ContextIdentifier", "Endpoint", "ValidUntil", "State", "IsRunning" and "Api".
struct OnlineTenantStatus {
    QString ContextIdentifier;
    std::optional<QString> Endpoint; // the tenant's site address
    QString ValidUntil;              // "yyyy-MM-ddTHH:mm:ss.fffffff+zzzz"
    TenantState State = TenantState::Unknown;
    bool IsRunning = false;
    std::optional<QString> Api;

    OnlineTenantStatus() = default;
    OnlineTenantStatus(std::optional<QString> api, QString contextIdentifier, std::optional<QString> endpoint,
                       TenantState state, bool isRunning, QString validUntil);

    // Strict decoding: "ContextIdentifier" and "ValidUntil" (strings), "State" (one of the state
    // texts) and "IsRunning" (a boolean) are required; "Endpoint" and "Api" are strings, missing or
    // null. Key names are compared exactly; other keys are ignored. On failure returns nullopt and
    // says why in *error.
    static std::optional<OnlineTenantStatus> fromJsonObject(const QJsonObject& object, QString* error = nullptr);

    // The same keys; the optional ones only when present.
    QJsonObject toJsonObject() const;
    QByteArray toJson() const;

    bool operator==(const OnlineTenantStatus&) const = default;
};
