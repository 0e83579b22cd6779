#pragma once

// Shared set-up of the communication center's tests: a configuration store in a temporary folder, a
// loopback CRM server with a site pointing at it, a center of the test's own with an injected clock
// and random source, and recorders for the windows, alerts and notifications the center reaches.

#include "TestConfigurationStore.h"

#include "AlertPresenter.h"
#include "CrmServer.h"
#include "LoginPromptPresenter.h"
#include "ManualClock.h"
#include "RecordingAlertPresenter.h"
#include "NotificationCenter.h"
#include "Reachability.h"
#include "RuzeDerCommunicationCenter.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A center that tests may make and make the shared one.
class TestCommunicationCenter : public RuzeDerCommunicationCenter {
public:
    TestCommunicationCenter() { setInstance(this); }
    ~TestCommunicationCenter() override { setInstance(nullptr); }
};

// Records what the center asks of the login windows.
class RecordingLoginPresenter : public LoginPromptPresenter {
public:
    struct Call {
        QString what;
        QVariantMap site;
        QString password;
        QVariantMap requirements;
        bool onMainThread = false;
    };

    void showLoginPanelForSite(const QVariantMap& site, const QString& password) override
    {
        record({ QStringLiteral("loginPanel"), site, password, {}, QThread::currentThread() == qApp->thread() });
    }
    void showAskForAuthenticationInBrowserForSite(const QVariantMap& site, const QVariantMap& requirements) override
    {
        record({ QStringLiteral("browserPrompt"), site, {}, requirements, QThread::currentThread() == qApp->thread() });
    }
    void checkAlarmsAndShowLoginIfNeeded() override
    {
        record({ QStringLiteral("checkAlarms"), {}, {}, {}, QThread::currentThread() == qApp->thread() });
    }
    void checkAlarmsAndShowLoginForSite(const QString& sitename) override
    {
        record({ QStringLiteral("checkAlarmsForSite"), { { QStringLiteral("Sitename"), sitename } }, {}, {},
                 QThread::currentThread() == qApp->thread() });
    }
    void bringSignInToFront() override
    {
        record({ QStringLiteral("bringSignInToFront"), {}, {}, {}, QThread::currentThread() == qApp->thread() });
    }
    bool isDisplayingSSOLogin() const override { return displayingSSOLogin; }

    QList<Call> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    bool displayingSSOLogin = false;

private:
    void record(const Call& call)
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append(call);
    }
    mutable QMutex m_mutex;
    QList<Call> m_calls;
};

// Records the notifications of the given names, with the thread they came on, while it exists.
class NotificationLog {
public:
    struct Entry {
        Notification notification;
        bool onMainThread = false;
    };

    explicit NotificationLog(const QStringList& names)
    {
        for (const QString& name : names) {
            m_ids.push_back(NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
                QMutexLocker lock(&m_mutex);
                m_entries.append({ n, QThread::currentThread() == qApp->thread() });
            }));
        }
    }
    ~NotificationLog()
    {
        for (NotificationCenter::ObserverId id : m_ids)
            NotificationCenter::defaultCenter().removeObserver(id);
    }
    QList<Entry> entries() const
    {
        QMutexLocker lock(&m_mutex);
        return m_entries;
    }
    QList<Entry> named(const QString& name) const
    {
        QList<Entry> found;
        for (const Entry& entry : entries()) {
            if (entry.notification.name == name)
                found.append(entry);
        }
        return found;
    }

private:
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
    std::vector<NotificationCenter::ObserverId> m_ids;
};

// Runs the main thread's posted work until nothing more arrives for a moment.
inline void drainMainQueue()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class CommunicationTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        store = &TestConfigurationStore::install(m_folder.path());
        Reachability::setStatusOverride(Reachability::Reachable);
        LoginPromptPresenter::setInstance(login);
        AlertPresenter::setInstance(alerts);
        center = std::make_unique<TestCommunicationCenter>();
        center->setRandomSource([this](quint32 bound) {
            randomBounds.append(bound);
            return randomValue % bound;
        });
        if (useTls()) {
            m_originalTls = QSslConfiguration::defaultConfiguration();
            QSslConfiguration trusting = m_originalTls;
            trusting.addCaCertificate(Fixtures::LoopbackHttpServer::testCaCertificate());
            QSslConfiguration::setDefaultConfiguration(trusting);
            ASSERT_TRUE(server.startTls());
        } else {
            ASSERT_TRUE(server.start());
        }
        ticket = server.issueTicket();
    }

    // Whether the server speaks https (with a certificate the client trusts).
    virtual bool useTls() const { return false; }

    void TearDown() override
    {
        drainMainQueue();
        center.reset();
        LoginPromptPresenter::setInstance(nullptr);
        AlertPresenter::setInstance(nullptr);
        Reachability::setStatusOverride(std::nullopt);
        if (useTls())
            QSslConfiguration::setDefaultConfiguration(m_originalTls);
    }

    // The name of the server's site (as the site-name rule makes it) and its stored record.
    QString siteName() const { return RuzeDerConfigurationManager::siteNameForURL(QUrl(server.serviceUrl())); }
    QVariantMap addSite(const QVariantMap& extra = {})
    {
        QVariantMap site { { "Sitename", siteName() }, { "ServiceURL", server.serviceUrl() }, { "Ticket", ticket } };
        site.insert(extra);
        store->updateSite(site);
        return site;
    }
    QStringList operationsCalled() const
    {
        QStringList names;
        for (const Fixtures::CrmCall& call : server.calls())
            names << call.operation;
        return names;
    }

    ManualClock clock;
    ManualClock::Scope clockScope { clock };
    TestConfigurationStore* store = nullptr;
    std::shared_ptr<RecordingLoginPresenter> login = std::make_shared<RecordingLoginPresenter>();
    std::shared_ptr<RecordingAlertPresenter> alerts = std::make_shared<RecordingAlertPresenter>();
    std::unique_ptr<TestCommunicationCenter> center;
    Fixtures::CrmServer server;
    QString ticket;
    quint32 randomValue = 0;
    QList<quint32> randomBounds;

private:
    QTemporaryDir m_folder;
    QSslConfiguration m_originalTls;
};
