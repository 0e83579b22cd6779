#pragma once

// Set-up shared by the tests of URL commands, deep links and tenant statuses on the communication
// center: the center's test fixture plus a presenter whose questions the test answers, a recording
// browser opener and the identity login service on the CRM server.

#include "CommunicationTestSupport.h"
#include "LogCapture.h"
#include "LoginServiceTestSupport.h"
#include "OrvaneLoginServiceHandler.h"
#include "Workspace.h"

#include <functional>

// Keeps the questions open until the test answers them.
class QuestionPresenter : public AlertPresenter {
public:
    struct Question {
        QString text;
        QStringList buttons;
        std::function<void(int)> answer;
    };

    void showAlert(const QString& text) override { alerts << text; }
    void ask(const QString& text, const QStringList& buttons, std::function<void(int)> answer) override
    {
        questions.append({ text, buttons, std::move(answer) });
    }
    // Answers the oldest open question (main thread, like the window side).
    void answer(int button)
    {
        ASSERT_FALSE(questions.isEmpty());
        auto reply = questions.takeFirst().answer;
        reply(button);
    }

    QStringList alerts;
    QList<Question> questions;
};

class UrlCommandCenterTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        AlertPresenter::setInstance(presenter);
        Workspace::setOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        loginService = std::make_unique<Fixtures::OrvaneLoginServiceHandler>(server.http(),
                                                                              LoginServiceTestSupport::serviceNamespace());
        Fixtures::OrvaneLoginServiceHandler::Requirements notFederated;
        notFederated.success = "true";
        notFederated.isFederatedLoginRequired = "false";
        loginService->answerRequirements(notFederated);
    }
    void TearDown() override
    {
        Workspace::setOpener({});
        CommunicationTest::TearDown();
    }

    // A command for the CRM server's site, as the web client sends it (without the scheme prefix).
    QString command(const QString& query) const { return server.serviceUrl() + QLatin1Char('?') + query; }

    std::shared_ptr<QuestionPresenter> presenter = std::make_shared<QuestionPresenter>();
    std::unique_ptr<Fixtures::OrvaneLoginServiceHandler> loginService;
    QList<QUrl> opened;
};
