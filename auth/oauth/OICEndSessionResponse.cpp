/*
 * Builds end-session responses from a redirect's parameters and archives them. Both paths go
 * through OICParameterResponse with a field map that knows only "state", and each fails to null
 * when filling or unarchiving fails.
 */
#include "OICEndSessionResponse.h"

#include "OICArchive.h"
#include "OICFieldMapping.h"
#include "OICTokenUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString className = QStringLiteral("OICEndSessionResponse");

// Maps the "state" parameter to a string field named "state".
const OICFieldMapping::Map& fieldMap()
{
    static const OICFieldMapping::Map map = {
        {QStringLiteral("state"), {QStringLiteral("state"), OICFieldMapping::Type::String, {}}},
    };
    return map;
}

} // namespace

OICEndSessionResponse::OICEndSessionResponse(Token)
{
}

OICEndSessionResponse::Ptr OICEndSessionResponse::create(OICEndSessionRequest::Ptr request, const QVariantMap& parameters)
{
    auto response = std::make_shared<OICEndSessionResponse>(Token());
    // A failed fill yields null instead of a partial response.
    if (!response->fill(std::move(request), fieldMap(), parameters))
        return nullptr;
    return response;
}

QString OICEndSessionResponse::description() const
{
    // The state is redacted in the text.
    return QStringLiteral("<OICEndSessionResponse: 0x%1, state: \"%2\", additionalParameters: %3, request: %4>")
        .arg(quintptr(this), 0, 16)
        .arg(OICTokenUtilities::redact(state()),
             additionalParametersText(),
             request()->description());
}

QCborValue OICEndSessionResponse::toCbor() const
{
    return archive(className, fieldMap());
}

OICEndSessionResponse::Ptr OICEndSessionResponse::fromCbor(const QCborValue& archive)
{
    // The class name and field map must match the ones toCbor used, or unarchive fails.
    auto response = std::make_shared<OICEndSessionResponse>(Token());
    if (!response->unarchive(archive, className, fieldMap()))
        return nullptr;
    return response;
}
