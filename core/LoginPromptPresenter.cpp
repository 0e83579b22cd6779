/*
 * Holds one process-wide presenter behind a mutex. setInstance replaces it (null clears it), and
 * instance() returns a shared copy that stays alive after any later replacement.
 */
#include "LoginPromptPresenter.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex presenterMutex;
std::shared_ptr<LoginPromptPresenter> installedPresenter;
} // namespace

std::shared_ptr<LoginPromptPresenter> LoginPromptPresenter::instance()
{
    QMutexLocker lock(&presenterMutex);
    return installedPresenter;
}

void LoginPromptPresenter::setInstance(std::shared_ptr<LoginPromptPresenter> presenter)
{
    QMutexLocker lock(&presenterMutex);
    installedPresenter = std::move(presenter);
}
