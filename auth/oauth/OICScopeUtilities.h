#pragma once

#include <QString>
#include <QStringList>

// Scope strings (RFC 6749 section 3.3).
class OICScopeUtilities {
public:
    // Whether a scope token is non-empty and made only of "!" and 0x23-0x5B, 0x5D-0x7E.
    static bool isValidScope(const QString& scope);
    // The scopes joined by single spaces; a null string (and a critical log line) when one is empty
    // or holds a character not allowed in a scope.
    static QString scopesWithArray(const QStringList& scopes);
    static QStringList scopesArrayWithString(const QString& scopes);

    OICScopeUtilities() = delete;
};
