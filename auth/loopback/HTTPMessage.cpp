/*
 * Header lookup for parsed requests, and building and wire form of responses for the loopback
 * server.
 */
#include "HTTPMessage.h"

namespace {

// Codes outside this list still go out with their number and the phrase "Unknown".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

} // namespace

// Names match case-insensitively and the first match wins. A missing header gives an empty value,
// the same as an empty header, so hasHeader tells the two apart.
QByteArray HTTPRequestMessage::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

bool HTTPRequestMessage::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

HTTPResponseMessage HTTPResponseMessage::withBody(int status, const QByteArray& body)
{
    HTTPResponseMessage response;
    response.status = status;
    response.body = body;
    response.headers.append({QByteArrayLiteral("Content-Length"), QByteArray::number(body.size())});
    return response;
}

// Headers are written in insertion order. withBody(404, "") with version HTTP/1.1 serializes to
// "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n".
QByteArray HTTPResponseMessage::serialized() const
{
    QByteArray out = version + ' ' + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}
