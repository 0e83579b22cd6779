#pragma once

#include "Log.h"
#include "TenantLog.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// Told by HttpClient when a request fails.
class RequestDelegate {
public:
    virtual ~RequestDelegate() = default;
    virtual void onError() = 0;
};

// A synchronous JSON GET.
class HttpClient {
public:
    // Bodies above this size are refused: the answer comes from the network and is read whole.
    static constexpr qint64 kMaximumBodySize = 64 * 1024;
    static constexpr int kDefaultTimeoutMs = 60 * 1000;

    // GETs `url` and, when the answer is a 200 with a body that decodes to a T (T::fromJsonObject),
    // calls `success` with it. A URL that does not parse, a transport failure or time-out (an answer
    // that broke off before its announced end among them), a body that is too large or does not
    // decode: delegate->onError() (when a delegate is given). Any other status, or no body: nothing is
    // called.
    //
    // Blocks the calling thread until the request has finished: a network manager is made on that
    // thread and its event loop runs (user input excluded), so timers and posted events keep running
    // there meanwhile. Callable from any thread with an event dispatcher.
    template <typename T>
    static void get(RequestDelegate* delegate, const QString& url, const std::function<void(const T&)>& success)
    {
        const Response response = fetch(url);
        if (response.failed) {
            if (delegate)
                delegate->onError();
            return;
        }
        if (response.status != 200 || response.data.isEmpty())
            return;
        if (std::optional<T> value = parsedModel<T>(response.data)) {
            if (success)
                success(*value);
        } else if (delegate) {
            delegate->onError();
        }
    }

    // The body decoded to a T, or nullopt (the reason logged as "Error info: ...").
    template <typename T>
    static std::optional<T> parsedModel(const QByteArray& data)
    {
        const std::optional<QJsonObject> object = parsedJsonObject(data);
        if (!object)
            return std::nullopt;
        QString error;
        std::optional<T> value = T::fromJsonObject(*object, &error);
        if (!value)
            qCWarning(lcTenant).noquote() << "Error info:" << error;
        return value;
    }

    // The time-out of requests that get no answer; nullopt restores the default (tests only).
    static void setTimeoutForTesting(std::optional<int> milliseconds);

    HttpClient() = delete;

private:
    struct Response {
        bool failed = false; // no usable answer: bad URL, transport failure, time-out, body too large
        int status = 0;      // the HTTP status; 0 when the answer was not HTTP
        QByteArray data;
    };

    static Response fetch(const QString& url);
    // Parses a JSON object, logging "Got data!" and the document verbosely; logs "Error info: ..."
    // and gives nullopt for a body that is not JSON or not an object.
    static std::optional<QJsonObject> parsedJsonObject(const QByteArray& data);
};
