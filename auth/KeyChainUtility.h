#pragma once

#include "Error.h"

#include <QString>

// The keychain store of the online sites' authorization states: one item per site under the
// service "com.velmora.Velmora-Vez-edova-authstate", account = the site name.
class KeyChainUtility {
public:
    static constexpr const char* kService = "com.velmora.Velmora-Vez-edova-authstate";

    // Deletes the stored authorization state of `identifier` (a site name). An absent item counts as
    // deleted. On failure returns false and fills *error when given.
    static bool deleteTokenWithIdentifier(const QString& identifier, Error* error = nullptr);

    KeyChainUtility() = delete;
};
