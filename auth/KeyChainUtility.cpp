#include "KeyChainUtility.h"

#include "Keychain.h"

bool KeyChainUtility::deleteTokenWithIdentifier(const QString& identifier, Error* error)
{
    return Keychain::remove(QString::fromLatin1(kService), identifier, error);
}
