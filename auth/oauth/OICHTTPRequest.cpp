/*
 * Keeps a request's headers as an ordered list, with case-insensitive lookup and replacement.
 */
#include "OICHTTPRequest.h"

QByteArray OICHTTPRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

void OICHTTPRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& [key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // A replaced header keeps its position in the list but takes the new spelling of its
            // name.
            key = name;
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}
