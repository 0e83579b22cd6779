#pragma once

#include "TATask.h"

class SwiftUIToasterPanelController;

// The toaster of an address-book upload for the toaster stack: the upload text and a spinning bar on
// the shared toaster panel. Main thread only; the caller owns the result.
SwiftUIToasterPanelController* uploadAddressesToasterForTask(const TATaskPtr& task);
