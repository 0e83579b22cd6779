#pragma once

#include "Log.h"

#include <QLoggingCategory>

// The task engine's logging category ("velmora.tasks").
Q_DECLARE_LOGGING_CATEGORY(lcTasks)
