/*
 * Defines the tenant logging category named velmora.auth.tenant.
 */
#include "TenantLog.h"

Q_LOGGING_CATEGORY(lcTenant, "velmora.auth.tenant")
