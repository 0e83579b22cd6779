#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

using HTTPHeaderList = QList<std::pair<QByteArray, QByteArray>>;

// A parsed HTTP/1.x request.
struct HTTPRequestMessage {
    QByteArray method;
    QByteArray target;  // path and query as sent on the request line
    QByteArray version; // "HTTP/1.1"
    HTTPHeaderList headers;
    QByteArray body;

    // The first header of that name (case-insensitive); null when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// An HTTP response as it goes out: status line, the headers as given, the body.
struct HTTPResponseMessage {
    int status = 200;
    QByteArray version = QByteArrayLiteral("HTTP/1.1");
    HTTPHeaderList headers;
    QByteArray body;

    // A response whose only header is "Content-Length".
    static HTTPResponseMessage withBody(int status, const QByteArray& body);
    QByteArray serialized() const;
};
