#pragma once

#include <QByteArray>

#include <functional>

// The cryptographic random source of the OpenID Connect client (state, nonce, PKCE verifier).
// By default the system's (QRandomGenerator::system()); tests install one that fails.
// Thread-safe.
class OICRandomSource {
public:
    using Source = std::function<bool(QByteArray& bytes)>;

    // Fills all of `bytes` (its size is kept); false when the source failed.
    static bool fill(QByteArray& bytes);

    // Installs a source; an empty function restores the system's. Returns the previous one.
    static Source setSource(Source source);

    OICRandomSource() = delete;
};
