/*
 * Returns "now" for the OpenID Connect client from the shared platform clock.
 */
#include "OICClock.h"

#include "Clock.h"

QDateTime OICClock::now()
{
    return Clock::instance().now();
}
