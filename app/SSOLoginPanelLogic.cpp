/*
 * Drives the single-sign-on login panel for one site, chosen explicitly or else the default site.
 * populate marks the panel open and fills its content from the site record, the site's system
 * information and the site's domain record. login gets a ticket from the communication center,
 * stores it in the current configuration record, keeps or forgets the domain credentials, then
 * closes the panel and runs the after-login callback on success. cancel and closed both end the
 * panel; only cancel also drops the site's unresolved challenge.
 */
#include "SSOLoginPanelLogic.h"

#include "CommunicationCenterKeys.h"
#include "Error.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SFHFKeychainUtils.h"

#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcSSOLoginPanel, "velmora.app.login")

using namespace CommunicationCenterKeys;

namespace {

const QString kCompanyName = QStringLiteral("CompanyName");

RuzeDerCommunicationCenter& center()
{
    return RuzeDerCommunicationCenter::sharedCommunicationCenter();
}

} // namespace

QVariantMap SSOLoginPanelLogic::site() const
{
    // With no chosen site, the default site is read anew on each call.
    return m_site.isEmpty() ? configuration().defaultSite() : m_site;
}

std::optional<LoginPanelContent> SSOLoginPanelLogic::populate()
{
    // The panel counts as open even when no site is found and nothing is shown.
    m_isOpen = true;
    m_site = site();
    if (m_site.isEmpty())
        return std::nullopt;
    const QString name = m_site.value(kSitename).toString();
    center().zeroErrorCountersForSite(name);

    LoginPanelContent content;
    const QString company = m_site.value(kCompanyName).toString();
    if (LoginPanelLogic::isKnownCompanyName(company)) {
        content.organizationName = company;
    } else if (const auto info = center().getSystemInfoForSite(name); info && info->contains(kCompanyName)) {
        const QString received = info->value(kCompanyName).toString();
        m_site.insert(kCompanyName, QUrl::fromPercentEncoding(received.toUtf8()));
        content.organizationName = received;
    }
    content.siteName = name;

    // The remember flag and username come from the site's domain record. Without a domain, the
    // flag is false and no credentials are filled.
    const QString domain = configuration().domainForSiteName(name);
    const QVariantMap domainRecord = domain.isEmpty() ? QVariantMap() : configuration().domainDictWithName(domain);
    content.rememberPassword = domainRecord.value(kAutoLogin).toBool();
    if (domainRecord.contains(kUsername))
        LoginPanelLogic::fillCredentials(content, domainRecord.value(kUsername).toString(), domain);
    return content;
}

LoginOutcome SSOLoginPanelLogic::login(const QString& username, const QString& password, bool rememberPassword)
{
    m_site = site();
    const QString name = m_site.value(kSitename).toString();
    LoginOutcome outcome;

    // A site without a ServiceURL is not tried: the outcome stays not logged in, but the panel is
    // still closed below.
    if (m_site.contains(kServiceURL)) {
        Error error;
        const QString ticket = center().loginWithSSOUsername(username, password, name, &error);
        if (!ticket.isEmpty()) {
            // The ticket is stored, re-reading the record so that another writer's keys survive.
            m_site.insert(kTicket, ticket);
            // If the site was removed meanwhile, the ticket is not stored, yet the login still
            // counts as successful.
            QVariantMap current = configuration().siteWithName(name);
            if (!current.isEmpty()) {
                current.insert(kTicket, ticket);
                if (m_site.contains(kCompanyName))
                    current.insert(kCompanyName, m_site.value(kCompanyName));
                configuration().updateSite(current);
            }
            center().setHasAutenticatedSSO(true);
            outcome.loggedIn = true;
        } else if (RuzeDerCommunicationCenter::isUnansweredChallenge(error)) {
            qCInfo(lcSSOLoginPanel) << "The single sign-on was cancelled";
        }

        const QString domain = configuration().domainForSiteName(name);
        if (!domain.isEmpty()) {
            QVariantMap domainRecord = configuration().domainDictWithName(domain);
            if (domainRecord.isEmpty())
                domainRecord = configuration().addDomainWithName(domain);
            // Not remembering deletes the keychain item of the username typed now and clears
            // AutoLogin. Any Username already in the record stays.
            if (!rememberPassword) {
                SFHFKeychainUtils::deleteItemForUsername(username, domain);
                domainRecord.remove(kAutoLogin);
            } else {
                // An empty password is not stored, but the username and AutoLogin are still
                // recorded.
                if (!password.isEmpty()) {
                    Error storeError;
                    if (!SFHFKeychainUtils::storeUsername(username, password, domain, true, &storeError))
                        qCWarning(lcSSOLoginPanel).noquote()
                            << QStringLiteral("storing username and password in keychain failed. %1").arg(storeError.message);
                }
                domainRecord.insert(kUsername, username);
                domainRecord.insert(kAutoLogin, true);
            }
            // The domain record is written whether or not the login succeeded.
            configuration().updateDomain(domainRecord);
        }
    }

    // On every outcome, the panel is closed and the login-in-progress flag cleared. The callback
    // runs only after a successful login.
    m_isOpen = false;
    center().setIsLoginInProgress(false);
    if (outcome.loggedIn && m_afterLogin)
        m_afterLogin();
    return outcome;
}

void SSOLoginPanelLogic::cancel()
{
    // The site's unresolved challenge is dropped from the center. When no site is found, only the
    // cancel itself happens.
    const QVariantMap record = site();
    if (!record.isEmpty())
        center().removeUnresolvedSSOChallengeForSite(record.value(kSitename).toString());
    LoginPanelLogic::loginCanceled();
    m_isOpen = false;
}

// Unlike cancel, closing the window leaves the site's challenge in the center.
void SSOLoginPanelLogic::closed()
{
    LoginPanelLogic::loginCanceled();
    m_isOpen = false;
}
