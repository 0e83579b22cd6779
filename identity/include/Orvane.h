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

    // Asks the identity login service at `loginServiceUrl` (the site's URL followed by
    // "/Services/OrvaneLoginService.svc") whether the site requires the federated login.
    //
    // Synchronous: blocks the calling thread until the service has answered, the call has failed or
    // 30 seconds passed without progress, while that thread's event loop keeps running timers and
    // posted events (user input excluded). Callable from any thread with a Qt event dispatcher; calls
    // are independent. The call needs a QCoreApplication: in a program without one it does not ask the
    // service but returns an empty record at once and logs one line (it never spins).
    //
    // Returns a new record that the caller owns: after a successful answer it holds
    // TAOrvaneFederatedLoginRequiredKey (bool) and, only when that is true, TAOrvaneLoginURLKey and,
    // when the service named one, TAOrvaneCutomerContextKey (QString). It is empty when there is no
    // answer: transport, HTTP or XML failure, a SOAP fault, an unsuccessful reply, or a reply that
    // requires the federated login without naming its login URL (the last three are logged).
    QVariantMap getAuthenticationRequirements(const QString& loginServiceUrl);

    Orvane(const Orvane&) = delete;
    Orvane& operator=(const Orvane&) = delete;

private:
    Orvane() = default;
    ~Orvane() = default;
};
