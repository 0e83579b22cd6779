#pragma once

#include "HTTPConnection.h"
#include "HTTPMessage.h"

#include <QPointer>

#include <memory>
#include <optional>

class QIODevice;

// One request of a connection and, once the delegate sets it, its response. Responses go out in
// request order.
class HTTPServerRequest {
public:
    HTTPServerRequest(HTTPRequestMessage request, HTTPConnection* connection);
    ~HTTPServerRequest();

    HTTPConnection* connection() const { return m_connection; }
    const HTTPRequestMessage& request() const { return m_request; }
    const std::optional<HTTPResponseMessage>& response() const { return m_response; }
    // Sets the response (once; later ones are ignored) and lets the connection write it.
    void setResponse(HTTPResponseMessage response);

    // A body sent after the response's own, read in pieces of at most 16384 bytes. Owned.
    QIODevice* responseBodyStream() const { return m_responseBodyStream.get(); }
    void setResponseBodyStream(std::unique_ptr<QIODevice> stream);

    // Close the connection once this response is out.
    bool closesConnection() const { return m_closesConnection; }
    void setClosesConnection(bool closes) { m_closesConnection = closes; }

private:
    QPointer<HTTPConnection> m_connection;
    HTTPRequestMessage m_request;
    std::optional<HTTPResponseMessage> m_response;
    std::unique_ptr<QIODevice> m_responseBodyStream;
    bool m_closesConnection = false;
};
