#pragma once

#include <QObject>

#include <memory>

class HTTPConnection;
class HTTPServer;
class HTTPServerRequest;

// Receives the requests of an HTTPServer's connections, on the main thread. A QObject so that
// connections hold it weakly: a delegate that goes away stops receiving.
class HTTPServerDelegate : public QObject {
public:
    using QObject::QObject;

    virtual void HTTPServerDidMakeNewConnection(HTTPServer*, HTTPConnection*) {}
    // Answer by setting the request's response (now or later).
    virtual void HTTPConnectionDidReceiveRequest(HTTPConnection* connection,
                                                 std::shared_ptr<HTTPServerRequest> request) = 0;
    virtual void HTTPConnectionDidSendResponse(HTTPConnection*, std::shared_ptr<HTTPServerRequest>) {}
};
