/*
 * Holds the site name the prompt shows, and emits siteNameChanged only when setSiteName stores a
 * different value.
 */
#include "AuthenticationPromptViewModel.h"

AuthenticationPromptViewModel::AuthenticationPromptViewModel(QObject* parent)
    : QObject(parent)
{
}

void AuthenticationPromptViewModel::setSiteName(const QString& siteName)
{
    if (siteName == m_siteName)
        return;
    m_siteName = siteName;
    emit siteNameChanged(m_siteName);
}
