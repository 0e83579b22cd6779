#pragma once

#include "Error.h"

#include <QString>

#include <functional>
#include <memory>

// The stored authorization states (OAuth) of the online sites, as the rest of the program asks for
// them. Until the online sign-in installs its implementation, no site has a stored state and every
// refresh fails with kNoStateError.
class AuthenticationService {
public:
    static constexpr const char* kErrorDomain = "AuthenticationServiceError";
    enum Code { kNoStateError = 1 };

    // Called on the main thread with the current access token, or with an error.
    using Completion = std::function<void(const QString& ticket, const Error& error)>;

    // What the online sign-in implements.
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool hasStoredAuthState(const QString& sitename) = 0;
        virtual void updateAuthState(const QString& sitename, Completion completion) = 0;
    };

    // Whether an authorization state for the site is held or can be restored from the keychain.
    static bool HasStoredAuthStateWithSiteName(const QString& sitename);

    // Refreshes the site's authorization state when its access token is no longer fresh; the
    // completion runs on the main queue, later, never inside this call.
    static void UpdateAuthStateWithSiteName(const QString& sitename, Completion completion);

    // Installs the implementation (shared ownership); nullptr restores the one without states.
    static void setBackend(std::shared_ptr<Backend> backend);

    AuthenticationService() = delete;
};
