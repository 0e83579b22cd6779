#include "UploadAddressesToaster.h"

#include "SwiftUIToasterPanelController.h"
#include "UploadAddressesToasterPanelController.h"

#include <QProgressBar>

SwiftUIToasterPanelController* uploadAddressesToasterForTask(const TATaskPtr& task)
{
    auto* toaster = new SwiftUIToasterPanelController(QSize(330, 64));
    auto* view = new UploadAddressesToasterPanelController;
    view->setTask(task);
    // The upload reports no progress: the bar spins until the toaster goes.
    view->taskProgressIndicator()->setRange(0, 0);
    toaster->setRootView(view);
    return toaster;
}
