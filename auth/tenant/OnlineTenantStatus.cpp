/*
 * Converts a tenant status between JSON and OnlineTenantStatus, and tenant states between their
 * enum values and their texts. fromJsonObject checks each field in a fixed order and gives nullopt
 * at the first fault, leaving its reason in the error text. toJsonObject writes the same keys back
 * and leaves out unset optional ones, so its output parses again.
 */
#include "OnlineTenantStatus.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <array>
#include <utility>

namespace {

// The one table behind both directions of the state conversion, searched linearly; the texts must
// match the JSON exactly, case included.
constexpr std::array<std::pair<TenantState, const char*>, 11> stateTexts { {
    { TenantState::Unknown, "Unknown" },
    { TenantState::Provisioning, "Provisioning" },
    { TenantState::Running, "Running" },
    { TenantState::Deleted, "Deleted" },
    { TenantState::Suspended, "Suspended" },
    { TenantState::OnlineMaintenance, "OnlineMaintenance" },
    { TenantState::OfflineMaintenance, "OfflineMaintenance" },
    { TenantState::ProvisioningFailed, "ProvisioningFailed" },
    { TenantState::Deleting, "Deleting" },
    { TenantState::DeleteFailed, "DeleteFailed" },
    { TenantState::MigrationPending, "MigrationPending" },
} };

// Lets the readers report and stop in one return; the error pointer may be null.
bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

bool readRequiredString(const QJsonObject& object, const QString& key, QString* out, QString* error)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return fail(error, QStringLiteral("\"%1\" is missing or not a string").arg(key));
    *out = value.toString();
    return true;
}

// An absent key and a JSON null both leave the field empty; any other non-string, such as 5, is an
// error.
bool readOptionalString(const QJsonObject& object, const QString& key, std::optional<QString>* out, QString* error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out->reset();
        return true;
    }
    if (!value.isString())
        return fail(error, QStringLiteral("\"%1\" is not a string").arg(key));
    *out = value.toString();
    return true;
}

} // namespace

QString tenantStateText(TenantState state)
{
    for (const auto& [candidate, text] : stateTexts) {
        if (candidate == state)
            return QString::fromLatin1(text);
    }
    // A value missing from the table gives a null string.
    return QString();
}

std::optional<TenantState> tenantStateFromText(const QString& text)
{
    for (const auto& [state, candidate] : stateTexts) {
        // Exact, case-sensitive match: "running" is not Running.
        if (text == QLatin1String(candidate))
            return state;
    }
    return std::nullopt;
}

OnlineTenantStatus::OnlineTenantStatus(std::optional<QString> api, QString contextIdentifier,
                                       std::optional<QString> endpoint, TenantState state, bool isRunning,
                                       QString validUntil)
    : ContextIdentifier(std::move(contextIdentifier))
    , Endpoint(std::move(endpoint))
    , ValidUntil(std::move(validUntil))
    , State(state)
    , IsRunning(isRunning)
    , Api(std::move(api))
{
}

std::optional<OnlineTenantStatus> OnlineTenantStatus::fromJsonObject(const QJsonObject& object, QString* error)
{
    OnlineTenantStatus status;
    // The short-circuit order decides which message is reported. A body lacking both
    // ContextIdentifier and ValidUntil reports only ContextIdentifier.
    if (!readRequiredString(object, QStringLiteral("ContextIdentifier"), &status.ContextIdentifier, error)
        || !readOptionalString(object, QStringLiteral("Endpoint"), &status.Endpoint, error)
        || !readRequiredString(object, QStringLiteral("ValidUntil"), &status.ValidUntil, error)
        || !readOptionalString(object, QStringLiteral("Api"), &status.Api, error))
        return std::nullopt;

    QString stateText;
    if (!readRequiredString(object, QStringLiteral("State"), &stateText, error))
        return std::nullopt;
    // Example: "State": "Paused" passes the string check but fails here as an unknown state.
    const std::optional<TenantState> state = tenantStateFromText(stateText);
    if (!state) {
        fail(error, QStringLiteral("\"State\" holds an unknown state: %1").arg(stateText));
        return std::nullopt;
    }
    status.State = *state;

    const QJsonValue isRunning = object.value(QStringLiteral("IsRunning"));
    // Only a JSON boolean is taken; 1 or "true" is refused.
    if (!isRunning.isBool()) {
        fail(error, QStringLiteral("\"IsRunning\" is missing or not a boolean"));
        return std::nullopt;
    }
    status.IsRunning = isRunning.toBool();
    return status;
}

QJsonObject OnlineTenantStatus::toJsonObject() const
{
    QJsonObject object;
    object.insert(QStringLiteral("ContextIdentifier"), ContextIdentifier);
    // Unset optional fields are left out rather than written as null; readOptionalString reads
    // both cases the same way.
    if (Endpoint)
        object.insert(QStringLiteral("Endpoint"), *Endpoint);
    object.insert(QStringLiteral("ValidUntil"), ValidUntil);
    object.insert(QStringLiteral("State"), tenantStateText(State));
    object.insert(QStringLiteral("IsRunning"), IsRunning);
    if (Api)
        object.insert(QStringLiteral("Api"), *Api);
    return object;
}

QByteArray OnlineTenantStatus::toJson() const
{
    return QJsonDocument(toJsonObject()).toJson(QJsonDocument::Compact);
}
