// The check-in question against the loopback CRM server.
#include "CommunicationTestSupport.h"
#include "HeldKeys.h"

#include "AskForCheckinViewController.h"
#include "Resources.h"
#include "ToasterPresenter.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

namespace {

class CheckinQuestion : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        server.withModel([](Fixtures::CrmModel& model) {
            Fixtures::CrmDocument document;
            document.fileName = "Report 1.docx";
            document.checkoutStatus = "CheckedOutOwn";
            model.documents.insert(1234, document);
        });
    }

    QVariantMap record(const QString& documentId, const QString& taskURL = {}) const
    {
        return {{"TaskId", "6F1C2B1E-0000-4000-8000-000000000001"},
                {"Filename", "Report 1.docx"},
                {"TaskURL", taskURL.isNull() ? server.serviceUrl() + "?Module=VlDwa&DocumentId=" + documentId : taskURL},
                {"Attributes", QVariantMap{{"DocumentId", documentId}, {"Module", "VlDwa"}}}};
    }

    // Asks the question through the presenter and answers Yes.
    AskForCheckinViewController* ask(const QVariantMap& taskDict)
    {
        toasters.showCheckinQuestion(taskDict);
        const auto open = toasters.listOfAskForCheckinViewController();
        return open.isEmpty() ? nullptr : open.last();
    }

    ToasterPresenter toasters;
};

TEST_F(CheckinQuestion, NamesTheFileAsStored)
{
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->dialogTextLabel()->text(), "Are you done editing the document Report 1.docx?");
    EXPECT_EQ(question->dialogTextLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(question->window()->isVisible());
}

// Two documents of the same name from two sites: each question says which site it is about.
struct SiteNamingCase {
    const char* name;
    int otherSites;
    bool namesTheSite;
};

class CheckinQuestionSite : public CheckinQuestion, public ::testing::WithParamInterface<SiteNamingCase> {
protected:
    void SetUp() override
    {
        static const QStringList translations = Resources::installTranslations(*QCoreApplication::instance());
        CheckinQuestion::SetUp();
    }
};

TEST_P(CheckinQuestionSite, NamesTheSiteWhenThereAreSeveral)
{
    addSite();
    for (int i = 0; i < GetParam().otherSites; ++i) {
        const QString other = QStringLiteral("https://crm%1.example.test:443/crm").arg(i);
        store->updateSite({{"Sitename", other}, {"ServiceURL", other + "/Services/RodoRod2.svc"}});
    }
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    const QString text = question->dialogTextLabel()->text();
    EXPECT_TRUE(text.contains("Report 1.docx")) << text.toStdString();
    EXPECT_EQ(text.contains(siteName()), GetParam().namesTheSite) << text.toStdString();
    if (GetParam().namesTheSite) {
        EXPECT_EQ(text, qtTrId("CHECKIN_QUESTION_OF_SITE").arg("Report 1.docx", siteName()));
    }
    if (const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR"); !folder.isEmpty()) {
        question->centre();
        question->window()->grab().save(folder + "/checkin-question-" + GetParam().name + ".png");
    }
}

INSTANTIATE_TEST_SUITE_P(Sites, CheckinQuestionSite,
                         ::testing::Values(SiteNamingCase{"OneSite", 0, false}, SiteNamingCase{"TwoSites", 1, true},
                                           SiteNamingCase{"ThreeSites", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckinQuestion, YesChecksTheDocumentInWithTheSitesTicket)
{
    addSite();
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    QPointer<QWidget> window = question->window();
    question->yesButton()->click();

    const auto call = server.lastCall("CheckinDocument");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->integerField("DocumentId"), 1234);
    EXPECT_EQ(call->headerValues.value("Ticket"), ticket);
    EXPECT_EQ(call->http.path, QString(Fixtures::CrmServer::kServicePath));
    EXPECT_EQ(server.model().documents.value(1234).checkoutStatus, "NotCheckedOut");
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    EXPECT_FALSE(window && window->isVisible());
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

// Return held down (with the default button Yes focused) since before the question appeared neither
// checks the document in nor closes the question; a fresh press answers Yes.
TEST_F(CheckinQuestion, AHeldReturnDoesNotAnswerAFreshPressDoes)
{
    addSite();
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    QPointer<QWidget> window = question->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    question->yesButton()->setFocus();
    HeldKeys::repeat(window->windowHandle(), Qt::Key_Return, Qt::NoModifier, HeldKeys::Mark::Unmarked);
    drainMainQueue();
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(toasters.listOfAskForCheckinViewController().size(), 1);

    HeldKeys::letGo(window->windowHandle(), Qt::Key_Return);
    HeldKeys::click(window->windowHandle(), Qt::Key_Return);
    drainMainQueue();
    EXPECT_TRUE(server.lastCall("CheckinDocument").has_value());
    EXPECT_FALSE(window && window->isVisible());
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
}

struct NothingSentCase {
    const char* name;
    const char* documentId;
    bool siteConfigured;
};

class CheckinNothingSent : public CheckinQuestion, public ::testing::WithParamInterface<NothingSentCase> {};

TEST_P(CheckinNothingSent, YesClosesWithoutCallingTheServer)
{
    if (GetParam().siteConfigured)
        addSite();
    AskForCheckinViewController* question = ask(record(QString::fromUtf8(GetParam().documentId)));
    ASSERT_TRUE(question);
    question->yesButton()->click();
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Records, CheckinNothingSent,
                         ::testing::Values(NothingSentCase{"NotANumber", "abc", true},
                                           NothingSentCase{"NumberWithTrailingText", "12ab", true},
                                           NothingSentCase{"UnknownSite", "1234", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckinQuestion, AFailedCheckinIsReportedAndTheQuestionStays)
{
    addSite();
    AskForCheckinViewController* question = ask(record("999"));
    ASSERT_TRUE(question);
    question->yesButton()->click();
    ASSERT_TRUE(server.lastCall("CheckinDocument").has_value());
    EXPECT_EQ(alerts->alerts(), QStringList{qtTrId("CHECKIN_FAILED")});
    EXPECT_EQ(toasters.listOfAskForCheckinViewController().size(), 1);
    EXPECT_TRUE(question->window()->isVisible());
    EXPECT_TRUE(question->yesButton()->isEnabled());
}

TEST_F(CheckinQuestion, OneQuestionPerTaskAndNoOrCloseForgetIt)
{
    AskForCheckinViewController* question = ask(record("1234"));
    ask(record("1234"));
    EXPECT_EQ(toasters.listOfAskForCheckinViewController().size(), 1) << "no second window for the same task";

    question->noButton()->click();
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    question = ask(record("1234"));
    ASSERT_TRUE(question) << "after No the same task may ask again";
    question->closeButton()->click();
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
}

TEST_F(CheckinQuestion, ASaveTakesTheQuestionAwayUnanswered)
{
    addSite();
    AskForCheckinViewController* question = ask(record("1234"));
    ASSERT_TRUE(question);
    QPointer<QWidget> window = question->window();
    // From the document's watcher thread, as a save arrives.
    std::thread worker([this] { toasters.hideCheckinQuestion("6F1C2B1E-0000-4000-8000-000000000001"); });
    worker.join();
    drainMainQueue();
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    EXPECT_FALSE(window && window->isVisible());
    EXPECT_FALSE(server.lastCall("CheckinDocument").has_value());
    EXPECT_EQ(server.model().documents.value(1234).checkoutStatus, "CheckedOutOwn");
}

TEST_F(CheckinQuestion, AQuestionAskedFromAWorkerOpensOnTheMainThread)
{
    std::thread worker([this] { toasters.showCheckinQuestion(record("1234")); });
    worker.join();
    EXPECT_TRUE(toasters.listOfAskForCheckinViewController().isEmpty());
    drainMainQueue();
    ASSERT_EQ(toasters.listOfAskForCheckinViewController().size(), 1);
    EXPECT_EQ(toasters.listOfAskForCheckinViewController().first()->window()->thread(), qApp->thread());
}

} // namespace
