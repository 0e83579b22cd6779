#pragma once

#include "OICError.h"
#include "OICHTTPRequest.h"

#include <QByteArray>

#include <functional>

// Sends one request of the OpenID Connect client on the session's network manager and hands the
// outcome to the main queue, once. Bodies over 1 MiB are refused; redirects are followed only when
// asked, at most 5, each to an allowed endpoint.
class OICHTTPFetch {
public:
    static constexpr qint64 kMaximumBodySize = 1024 * 1024;
    static constexpr int kMaximumRedirects = 5;

    struct Result {
        // Set when nothing usable came back: the transport failure (DESIGN's negative codes) or a
        // refused body. Callers wrap it in their own -5.
        OICError transportError;
        // Set when the client refused to go on (an insecure redirect target): the caller's result as is.
        OICError refusal;
        int status = 0;
        QByteArray body;
    };
    using Completion = std::function<void(const Result&)>;

    enum class Redirects { Refuse, Follow };

    // Callable from any thread; the request starts on the main thread.
    static void send(const OICHTTPRequest& request, Redirects redirects, Completion completion);

    OICHTTPFetch() = delete;
};
