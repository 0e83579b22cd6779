#pragma once

#include <chrono>

class QNetworkAccessManager;

// The network manager of every request of the OpenID Connect client (discovery, token,
// registration): the main thread's, made on first use, unless one was set. Requests start on the
// main thread, so the manager must live there. Tests set one that trusts their certificate
// authority and shorten the transfer time-out.
class OICURLSessionProvider {
public:
    static QNetworkAccessManager* session();
    // Not owned; must outlive its use. A null manager is refused (critical log line).
    static void setSession(QNetworkAccessManager* session);

    // How long one request may take from start to its last byte (60 s unless set).
    static std::chrono::milliseconds transferTimeout();
    static void setTransferTimeout(std::chrono::milliseconds timeout);

    OICURLSessionProvider() = delete;
};
