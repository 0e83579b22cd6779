#pragma once

#include "TATask.h"

// The task object of the new-version toaster: it only gives the toaster an identity. Never
// registered, started or saved.
class TADownloadAppTask : public TATask {
public:
    TADownloadAppTask() = default;
};
