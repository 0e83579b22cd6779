/*
 * Defines the identity library's logging category that the header declares.
 */
#include "OrvaneLog.h"

namespace orvane {

Q_LOGGING_CATEGORY(lcOrvane, "velmora.orvane")

} // namespace orvane
