#include "Orvane.h"

const char TAOrvaneFederatedLoginRequiredKey[] = "TAOrvaneFederatedLoginRequired";
const char TAOrvaneLoginURLKey[] = "TAOrvaneLoginURL";
const char TAOrvaneCutomerContextKey[] = "TAOrvaneCustomerContext";
const char TAAppID[] = "2b2d4a11-e9c9-42b1-5a14-1e3c1a7c4c29";
const char16_t ISO8601ParserDefaultTimeSeparatorCharacter = u':';
const char16_t ISO8601UnparserDefaultTimeSeparatorCharacter = u':';

Orvane& Orvane::sharedInstance()
{
    // A function-local static is made once under the compiler's thread-safe guard and, being leaked,
    // lives until the process ends.
    static Orvane* const instance = new Orvane;
    return *instance;
}
