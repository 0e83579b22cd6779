#pragma once

#include <QLoggingCategory>

namespace orvane {

// Logging category of the identity library ("velmora.orvane").
Q_DECLARE_LOGGING_CATEGORY(lcOrvane)

} // namespace orvane
