#pragma once

// Site-record keys and the store accessor shared by the communication center's source files.

#include "RuzeDerConfigurationManager.h"

#include <QString>

namespace CommunicationCenterKeys {

inline const QString kSitename = QStringLiteral("Sitename");
inline const QString kServiceURL = QStringLiteral("ServiceURL");
inline const QString kUsername = QStringLiteral("Username");
inline const QString kTicket = QStringLiteral("Ticket");
inline const QString kAutoLogin = QStringLiteral("AutoLogin");

inline RuzeDerConfigurationManager& configuration()
{
    return RuzeDerConfigurationManager::sharedConfigurationManager();
}

} // namespace CommunicationCenterKeys
