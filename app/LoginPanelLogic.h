#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// What a login panel shows after it is filled from its site.
struct LoginPanelContent {
    QString organizationName;
    QString siteName;
    bool rememberPassword = false;
    bool hideCancelButton = false;
    // Every field shows the site being filled in: unset leaves it empty, never the previous site's.
    std::optional<QString> username;
    std::optional<QString> password;
};

// The outcome of pressing Login.
struct LoginOutcome {
    bool loggedIn = false;
    QString alert; // shown when not empty; the panel stays open (a failed call is told by the center)
};

// What the site login panel does, apart from its widgets: fills itself from a site (asking the server
// for the organisation's name when it is unknown), logs in with the typed credentials, stores the
// ticket and optionally the password, and cancels. Records are re-read before they are stored, and
// only the panel's own keys ("Username", "AutoLogin", "Ticket", "CompanyName",
// "DontShowCancelButton") are set, so another writer's keys survive.
//
// Main thread; login() and populate() make synchronous calls (the event loop keeps turning).
class LoginPanelLogic {
public:
    // The site being logged in to; empty: the store's default site.
    void setSite(const QVariantMap& site) { m_site = site; }
    QVariantMap site() const;

    // The content for the panel, or nullopt without any site.
    std::optional<LoginPanelContent> populate();

    // The panel is on screen for its site: the site's sign-in waits for it until it closes.
    void shown();

    // A failed login leaves the panel open, and its site goes on waiting for it.
    LoginOutcome login(const QString& username, const QString& password, bool rememberPassword);

    // The Cancel button: with an empty user-name field the site is removed. Then loginCanceled().
    void cancel(bool usernameFieldEmpty);
    // The panel was closed without logging in: no login is in progress, and the next prompt waits.
    static void loginCanceled();
    // Whether the panel's site is gone from the store (deleted while the panel was open).
    bool siteIsGone() const;
    // The panel closed because its site was deleted: its sign-in no longer waits. Unlike a cancel, the
    // next prompt (of another site) does not wait.
    static void siteDeleted();

    // A company name as the server sends it: percent-encoded, "+" for spaces.
    static QString decodeCompanyName(const QString& encoded);
    // Whether a stored company name is a real one ("..." at the end marks a placeholder).
    static bool isKnownCompanyName(const QString& name);
    // Puts `user` and its keychain password of `service` into `content`; a keychain error is logged
    // and leaves both out.
    static void fillCredentials(LoginPanelContent& content, const QString& user, const QString& service);

private:
    // Re-reads the stored record of the panel's site and sets `keys` (a null value removes the key).
    // Returns false when it could not be stored.
    bool storeOwnKeys(const QVariantMap& keys);

    QVariantMap m_site;
};
