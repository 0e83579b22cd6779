/*
 * Fills the site login panel from a stored Site record and carries out its Login and Cancel
 * buttons, working with the shared communication center, the configuration store, the keychain and
 * the task manager. populate() and login() first resolve the site (the record given by setSite, or
 * the store's default) into m_site, then work on that copy. They write back only their own keys
 * through storeOwnKeys(), which addresses the stored record by the site name in m_site. shown(),
 * cancel(), loginCanceled() and siteDeleted() keep the center's login-in-progress state and
 * login-dialog delay in step with the panel's life.
 */
#include "LoginPanelLogic.h"

#include "CommunicationCenterKeys.h"
#include "Error.h"
#include "Log.h"
#include "RuzeDerCommunicationCenter.h"
#include "RuzeDerConfigurationManager.h"
#include "SFHFKeychainUtils.h"
#include "TATaskManager.h"

#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcLoginPanel, "velmora.app.login")

using namespace CommunicationCenterKeys;

namespace {

const QString kCompanyName = QStringLiteral("CompanyName");
const QString kDontShowCancelButton = QStringLiteral("DontShowCancelButton");

RuzeDerCommunicationCenter& center()
{
    return RuzeDerCommunicationCenter::sharedCommunicationCenter();
}

} // namespace

// Percent-decoding runs before '+' is replaced, so "A+B%20C" becomes "A B C", and a "%2B" in the
// input also ends as a space.
QString LoginPanelLogic::decodeCompanyName(const QString& encoded)
{
    return QUrl::fromPercentEncoding(encoded.toUtf8()).replace(u'+', u' ');
}

// Empty names and names ending in three dots count as unknown, e.g. the "..." that the preferences
// show for a site without a name; "X Ltd." ends in one dot and is known.
bool LoginPanelLogic::isKnownCompanyName(const QString& name)
{
    return !name.isEmpty() && !name.endsWith(QLatin1String("..."));
}

// On a keychain error neither field is set, so the panel never shows a user without the password
// that belongs to it. A null password (no item) leaves the password unset while the user name is
// still filled in.
void LoginPanelLogic::fillCredentials(LoginPanelContent& content, const QString& user, const QString& service)
{
    Error error;
    const QString password = SFHFKeychainUtils::getPasswordForUsername(user, service, &error);
    if (error) {
        qCWarning(lcLoginPanel).noquote()
            << QStringLiteral("getting password for username in keychain failed. %1").arg(error.message);
        return;
    }
    content.username = user;
    if (!password.isNull())
        content.password = password;
}

QVariantMap LoginPanelLogic::site() const
{
    // The resolved record is not kept here; populate() and login() assign it to m_site themselves,
    // so calls before either of them still see an empty m_site.
    return m_site.isEmpty() ? configuration().defaultSite() : m_site;
}

bool LoginPanelLogic::storeOwnKeys(const QVariantMap& keys)
{
    // Keyed by the name in m_site, so it is only meaningful after m_site holds the resolved site.
    return configuration().updateSiteKeys(m_site.value(kSitename).toString(), keys);
}

std::optional<LoginPanelContent> LoginPanelLogic::populate()
{
    // Keeping the resolved record in m_site lets shown(), siteIsGone() and storeOwnKeys() work on
    // the default site too.
    m_site = site();
    if (m_site.isEmpty())
        return std::nullopt;
    const QString name = m_site.value(kSitename).toString();
    LoginPanelContent content;

    if (m_site.value(kDontShowCancelButton).toBool()) {
        m_site.remove(kDontShowCancelButton);
        content.hideCancelButton = true;
        // Hidden once: the stored record forgets the request at once.
        storeOwnKeys({{kDontShowCancelButton, QVariant()}});
    }

    // A real stored name costs no server call. Otherwise the server's system info is asked
    // synchronously. The decoded name goes only into m_site here, and login() later stores it with
    // the user's keys.
    const QString company = m_site.value(kCompanyName).toString();
    if (isKnownCompanyName(company)) {
        content.organizationName = company;
    } else if (const auto info = center().getSystemInfoForSite(name); info && info->contains(kCompanyName)) {
        content.organizationName = decodeCompanyName(info->value(kCompanyName).toString());
        m_site.insert(kCompanyName, content.organizationName);
    }

    content.siteName = name;
    content.rememberPassword = m_site.value(kAutoLogin).toBool();

    // Without a Username key both credential fields stay unset. The site name serves as the
    // keychain service.
    if (m_site.contains(kUsername))
        fillCredentials(content, m_site.value(kUsername).toString(), name);
    return content;
}

LoginOutcome LoginPanelLogic::login(const QString& username, const QString& password, bool rememberPassword)
{
    m_site = site();
    const QString name = m_site.value(kSitename).toString();
    // A null QVariant removes AutoLogin from the stored record, so unticking the box clears the
    // key instead of storing false.
    QVariantMap ownKeys{{kUsername, username}, {kAutoLogin, rememberPassword ? QVariant(true) : QVariant()}};
    // A company name found by populate() reaches the store only here, together with the user's
    // keys.
    if (m_site.contains(kCompanyName))
        ownKeys.insert(kCompanyName, m_site.value(kCompanyName));
    m_site.insert(kUsername, username);
    if (rememberPassword)
        m_site.insert(kAutoLogin, true);
    else
        m_site.remove(kAutoLogin);

    // The user name, the AutoLogin choice and the zeroed error counters are written before the
    // server is asked, so they stay even when the login fails.
    center().zeroErrorCountersForSite(name);
    storeOwnKeys(ownKeys);

    LoginOutcome outcome;
    // Without a service URL there is nothing to authenticate against. The outcome is not logged in
    // and carries no alert.
    if (!m_site.contains(kServiceURL)) {
        qCWarning(lcLoginPanel) << "No name for default site -strange...";
        return outcome;
    }

    VLOG(lcLoginPanel) << "Before manual login";
    Error error;
    // The synchronous call has three results: a ticket, an error (told through the center), or
    // neither. Neither is a plain rejection, shown as the panel's alert.
    const QString ticket = center().ticketForAuthenticateWithUsername(username, password, name, &error);
    VLOG(lcLoginPanel).noquote() << QStringLiteral("After ticketForAuthenticateWithUsername. Error (if any):%1")
                                        .arg(error ? error.message : QString());

    // The password reaches the keychain only after a ticket proves it. The alarm timer is
    // registered from a freshly read record, which already holds the stored ticket.
    if (!ticket.isEmpty()) {
        m_site.insert(kTicket, ticket);
        if (rememberPassword)
            SFHFKeychainUtils::storeUsername(username, password, name, true);
        storeOwnKeys({{kTicket, ticket}});
        TATaskManager::sharedTaskManager().registerCheckAlarmTimerForSite(configuration().siteWithName(name));
        outcome.loggedIn = true;
        // The panel closes: the site no longer waits.
        center().setIsLoginInProgress(false);
    } else if (error) {
        // Told as every failed Authenticate call is: a challenge the call turned down may be the
        // single-sign-on window's to tell.
        RuzeDerCommunicationCenter::tellAuthenticateFailure(error);
    } else {
        outcome.alert = qtTrId("LOGIN_FAILED_MESSAGE_TEXT");
        qCWarning(lcLoginPanel) << "Login failed";
    }
    return outcome;
}

void LoginPanelLogic::shown()
{
    // Uses the name in m_site, so populate() must have run first for a panel opened on the default
    // site; before that the name is empty.
    center().setLoginWindowOpenForSite(m_site.value(kSitename).toString());
}

void LoginPanelLogic::cancel(bool usernameFieldEmpty)
{
    // An empty user-name field means the site was never set up, so its record is dropped. A site
    // with a typed name is kept.
    const QVariantMap record = site();
    if (!record.isEmpty() && usernameFieldEmpty)
        configuration().removeSite(record);
    loginCanceled();
}

void LoginPanelLogic::loginCanceled()
{
    center().setIsLoginInProgress(false);
    // A cancel counts toward the login-dialog delay; siteDeleted() skips this step.
    center().SetDelayLoginDialog();
}

bool LoginPanelLogic::siteIsGone() const
{
    // An empty name (no site resolved yet) counts as not gone.
    const QString name = m_site.value(kSitename).toString();
    return !name.isEmpty() && configuration().siteWithName(name).isEmpty();
}

void LoginPanelLogic::siteDeleted()
{
    center().setIsLoginInProgress(false);
}
