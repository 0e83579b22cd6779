#pragma once

// Public interface of the identity-login library liborvane.so.1. Only what this header declares is
// exported; everything else in the library is hidden.

#include <QString>
#include <QVariantMap>

#define ORVANE_EXPORT __attribute__((visibility("default")))

// Keys of the authentication requirements record returned by Orvane::getAuthenticationRequirements.
// "TAOrvaneFederatedLoginRequired": bool, true when the site needs the federated login.
extern ORVANE_EXPORT const char TAOrvaneFederatedLoginRequiredKey[];
// "TAOrvaneLoginURL": QString, the login URL of the identity service; present only when the flag is true.
extern ORVANE_EXPORT const char TAOrvaneLoginURLKey[];
// "TAOrvaneCustomerContext": QString, the site's customer context; present only when the flag is true.
// The symbol's spelling differs from its value on purpose: callers know it by this name.
extern ORVANE_EXPORT const char TAOrvaneCutomerContextKey[];

// The application's client identifier at the identity service (a lower-case UUID string).
extern ORVANE_EXPORT const char TAAppID[];

// Time separator of the library's ISO 8601 date reading and writing (':').
extern ORVANE_EXPORT const char16_t ISO8601ParserDefaultTimeSeparatorCharacter;
extern ORVANE_EXPORT const char16_t ISO8601UnparserDefaultTimeSeparatorCharacter;

// Entry object of the library: one per process, made on first use and never destroyed.
class ORVANE_EXPORT Orvane final {
public:
    // The single entry object; safe to call from any thread.
    static Orvane& sharedInstance();

    Orvane(const Orvane&) = delete;
    Orvane& operator=(const Orvane&) = delete;

private:
    Orvane() = default;
    ~Orvane() = default;
};
