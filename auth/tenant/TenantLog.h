#pragma once

#include <QLoggingCategory>

// Logging of the tenant-status service and its HTTP client.
Q_DECLARE_LOGGING_CATEGORY(lcTenant)
