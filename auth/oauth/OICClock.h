#pragma once

#include <QDateTime>

// "Now" for the OpenID Connect client: token expiry, ID-token times and freshness. It reads the
// platform clock, which tests replace.
class OICClock {
public:
    static QDateTime now();

    OICClock() = delete;
};
