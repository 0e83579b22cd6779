#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

// An HTTP request as the client builds it, before it goes on the wire: easy to compare in tests.
struct OICHTTPRequest {
    QUrl url;
    QByteArray method;
    QList<std::pair<QByteArray, QByteArray>> headers; // in the order set; a later one of the same name wins
    QByteArray body;

    // The value of the header that goes out under `name` (case-insensitive); null when none.
    QByteArray header(const QByteArray& name) const;
    // Sets a header, replacing one of the same name (case-insensitive).
    void setHeader(const QByteArray& name, const QByteArray& value);
};
