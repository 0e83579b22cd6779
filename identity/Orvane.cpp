#include "Orvane.h"

#include <QCoreApplication>

#include <variant>

#include "BasicHttpBinding_OrvaneLoginService01Binding.h"
#include "OrvaneLog.h"
#include "OrvaneLoginServiceMessages.h"

using namespace orvane;

const char TAOrvaneFederatedLoginRequiredKey[] = "TAOrvaneFederatedLoginRequired";
const char TAOrvaneLoginURLKey[] = "TAOrvaneLoginURL";
const char TAOrvaneCutomerContextKey[] = "TAOrvaneCustomerContext";
const char TAAppID[] = "2b2d4a11-e9c9-42b1-5a14-1e3c1a7c4c29";
const char16_t ISO8601ParserDefaultTimeSeparatorCharacter = u':';
const char16_t ISO8601UnparserDefaultTimeSeparatorCharacter = u':';

namespace {

void logFailure(const BasicHttpBinding_OrvaneLoginService01BindingResponse& response)
{
    // Without an error object (a SOAP fault, an unsuccessful reply) the first body part says why.
    QString reason = response.error.toString();
    if (!response.error && !response.bodyParts.isEmpty()) {
        const OrvaneBodyPart& part = response.bodyParts.constFirst();
        if (const auto* fault = std::get_if<OVSOAPFault>(&part)) {
            reason = QStringLiteral("(null), SOAP fault %1: %2").arg(fault->faultcode(), fault->simpleFaultString());
        } else if (const auto* reply = std::get_if<tns1_GetAuthenticationRequirementsResponse>(&part)) {
            if (reply->ErrorMessage())
                reason = QStringLiteral("(null), %1").arg(*reply->ErrorMessage());
        }
    }
    qCWarning(lcOrvane).noquote()
        << QStringLiteral("Request failed when trying to get getAutenticationRquirementsResponse. error: %1").arg(reason);
}

} // namespace

Orvane& Orvane::sharedInstance()
{
    // A function-local static is made once under the compiler's thread-safe guard and, being leaked,
    // lives until the process ends.
    static Orvane* const instance = new Orvane;
    return *instance;
}

QVariantMap Orvane::getAuthenticationRequirements(const QString& loginServiceUrl)
{
    QVariantMap record;
    if (!QCoreApplication::instance()) {
        // No event loop can turn without an application object: the call would never end.
        qCWarning(lcOrvane) << "getAuthenticationRequirements needs a QCoreApplication; none exists, so the login "
                               "service is not asked";
        return record;
    }
    BasicHttpBinding_OrvaneLoginService01Binding binding(loginServiceUrl);
    const BasicHttpBinding_OrvaneLoginService01BindingResponse response =
        binding.GetAuthenticationRequirementsUsingParameters(tns1_GetAuthenticationRequirementsRequest());

    if (response.bodyParts.isEmpty()) {
        // A reply without any body part is no answer. When a failure caused it, say which.
        if (response.error)
            logFailure(response);
        return record;
    }

    const auto* reply = std::get_if<tns1_GetAuthenticationRequirementsResponse>(&response.bodyParts.constFirst());
    if (!reply || !reply->Success() || !reply->Success()->boolValue()) {
        logFailure(response);
        return record;
    }

    const bool federated = reply->IsFederatedLoginRequired() && reply->IsFederatedLoginRequired()->boolValue();
    if (federated) {
        // The federated login cannot be started without its URL: such an answer counts as none.
        if (!reply->OrvaneLoginUrl()) {
            qCWarning(lcOrvane) << "The login service requires the federated login but names no login URL";
            return record;
        }
        record.insert(QString::fromLatin1(TAOrvaneLoginURLKey), *reply->OrvaneLoginUrl());
        if (reply->CustomerContext())
            record.insert(QString::fromLatin1(TAOrvaneCutomerContextKey), *reply->CustomerContext());
    }
    record.insert(QString::fromLatin1(TAOrvaneFederatedLoginRequiredKey), federated);
    return record;
}
