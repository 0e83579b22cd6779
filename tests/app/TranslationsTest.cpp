/*
 * Checks the English texts installed once for the suite against the text ids the program uses. One
 * test scans the source folders for qtTrId calls with upper-case ids and looks each one up;
 * another walks a fixed list of ids. Further tests check that format texts keep every argument
 * they are given, that ids written as plain English return themselves, and that an unknown id
 * comes back unchanged. That last behaviour is what the lookups rely on: a text is missing exactly
 * when qtTrId returns its own id.
 */
#include "Resources.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class TranslationsTest : public ::testing::Test {
protected:
    // Installed once for the whole suite with an English locale, so every test sees the same texts
    // whatever the system locale is.
    static void SetUpTestSuite() { Resources::installTranslations(*QCoreApplication::instance(), QLocale(QLocale::English)); }
};

// Every upper-case key the code asks for has an English text; ids written as plain words (button and
// column titles) show as they stand and need none.
TEST_F(TranslationsTest, EveryKeyTheCodeUsesHasEnglishText)
{
    // Matches qtTrId("KEY") where the id starts with an upper-case letter followed by at least one
    // upper-case letter, digit or underscore; group 1 is the id, and lower-case ids are not
    // matched.
    const QRegularExpression use(QStringLiteral("qtTrId\\(\"([A-Z][A-Z0-9_]+)\"\\)"));
    QStringList missing;
    int keysSeen = 0;
    // Folders are resolved one level above the test source path and searched with their
    // subfolders, in .cpp and .h files only.
    for (const char* folder : {"app", "tasks", "sync", "auth", "platform"}) {
        QDirIterator files(TestSupport::sourcePath(QStringLiteral("../") + QLatin1String(folder)), {"*.cpp", "*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString text = QString::fromUtf8(TestSupport::readFile(files.next()));
            for (auto match = use.globalMatch(text); match.hasNext();) {
                const QString key = match.next().captured(1);
                ++keysSeen;
                // A missing text shows as the lookup returning the id itself; each id is listed
                // only once however often it is used.
                if (qtTrId(key.toLatin1().constData()) == key && !missing.contains(key))
                    missing.append(key);
            }
        }
    }
    // Guards against a scan that found no files, which would leave missing empty and pass the next
    // check.
    EXPECT_GT(keysSeen, 20);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
}

TEST_F(TranslationsTest, EveryKeyHasEnglishText)
{
    const char* const keys[] = {
        "APPMENU_LOGIN", "APPMENU_CHECK_ALARM", "APPMENU_TASKS", "APPMENU_PREF", "APPMENU_ABOUT", "APPMENU_QUIT",
        "MISSING_CONFIG_ALERT_MESSAGE", "NO_SITES_DEFINED_MESSAGE_TEXT", "CONFIG_IMPORT_FAILED",
        "CONFIG_SUCCESSFULLY_IMPORTED", "LOGIN_FAILED_MESSAGE_TEXT", "DOCUMENT_UPLOAD_FAILED", "DOCUMENT_UPLOAD_REFUSED_LINK",
        "NO_INTERNET_ACCESS_ERROR", "NO_ADDRESS_SELECTION_NAME_ERROR", "IMPORT_APPOINTMENTS_COMPLETE_MSG",
        "IMPORT_CONTACTS_COMPLETE_MSG", "NO_SYSTEM_TRAY_NOTICE", "LOGIN_PANEL_TITLE", "LOGIN_PANEL_PROMPT",
        "SSO_LOGIN_PANEL_TITLE", "SSO_LOGIN_PANEL_PROMPT", "LOGIN_PANEL_SITE", "LOGIN_PANEL_USERNAME",
        "LOGIN_PANEL_PASSWORD", "LOGIN_PANEL_REMEMBER_PASSWORD", "LOGIN_PANEL_LOGIN", "LOGIN_PANEL_CANCEL",
        "ALARMTASK_ALARM", "CHECKIN_FAILED", "URL_COMMAND_CONFIRM_SITE", "URL_COMMAND_SIGN_IN_WAITING",
        "URL_COMMAND_SIGN_IN_NEEDED", "DOCUMENT_UPLOAD_SITE_GONE", "DOCUMENT_UPLOAD_SIGN_IN_WAITING",
        "CONFIG_FILE_SET_ASIDE", "CONFIG_FILE_UNREADABLE",
        "URL_COMMAND_SIGN_IN_WAITING_BEHIND",
        "DOCUMENT_STILL_OPEN_IN_EDITOR", "DOCUMENT_STILL_OPEN_IN_EDITOR_CHECKIN", "TASK_RECORD_SET_ASIDE",
        "DOCUMENT_CHECKOUT_STATUS_UNKNOWN",
    };
    for (const char* key : keys) {
        const QString text = qtTrId(key);
        // The text must differ from the id and hold more than white space.
        EXPECT_NE(text, QString::fromLatin1(key));
        EXPECT_FALSE(text.trimmed().isEmpty()) << key;
    }
}

TEST_F(TranslationsTest, FormatsTakeTheirArguments)
{
    // arg fills %1, %2 and so on in order; each argument must appear, so a text that drops a
    // placeholder fails.
    const QString imported = qtTrId("CONFIG_SUCCESSFULLY_IMPORTED").arg(QStringLiteral("Acme"), QStringLiteral("https://crm:443"));
    EXPECT_TRUE(imported.contains(QStringLiteral("Acme")));
    EXPECT_TRUE(imported.contains(QStringLiteral("https://crm:443")));
    const QString question = qtTrId("URL_COMMAND_CONFIRM_SITE").arg(QStringLiteral("https://crm.example"), QStringLiteral(", then to show its alarms"));
    EXPECT_TRUE(question.contains(QStringLiteral("https://crm.example")));
    EXPECT_TRUE(question.contains(QStringLiteral("show its alarms")));
    const QString gone = qtTrId("DOCUMENT_UPLOAD_SITE_GONE").arg(QStringLiteral("Offer.docx"), QStringLiteral("https://crm:443"),
                                                                 QStringLiteral("/home/u/Offer.docx"));
    for (const char* part : {"Offer.docx", "https://crm:443", "/home/u/Offer.docx"})
        EXPECT_TRUE(gone.contains(QString::fromUtf8(part))) << part;
    // Both sign-in notices take the site address and a description of the request.
    for (const char* key : {"URL_COMMAND_SIGN_IN_WAITING", "URL_COMMAND_SIGN_IN_NEEDED"}) {
        const QString notice = qtTrId(key).arg(QStringLiteral("https://crm:443"), QStringLiteral("the request"));
        EXPECT_TRUE(notice.contains(QStringLiteral("https://crm:443")) && notice.contains(QStringLiteral("the request"))) << key;
    }
    for (const char* key : {"CONFIG_FILE_SET_ASIDE", "CONFIG_FILE_UNREADABLE"}) {
        // A full path with spaces, so the check shows the whole path is put into the text.
        const QString path = QStringLiteral("/home/u/.local/share/Velmora Vez edova/configuration.plist.unreadable-20261214T071500Z");
        EXPECT_TRUE(qtTrId(key).arg(path).contains(path)) << key;
    }
    const QString behind = qtTrId("URL_COMMAND_SIGN_IN_WAITING_BEHIND")
                               .arg(QStringLiteral("https://crm:443"), QStringLiteral("the request"), QStringLiteral("https://other:443"));
    for (const char* part : {"https://crm:443", "the request", "https://other:443"})
        EXPECT_TRUE(behind.contains(QString::fromUtf8(part))) << part;
    for (const char* key : {"DOCUMENT_STILL_OPEN_IN_EDITOR", "DOCUMENT_STILL_OPEN_IN_EDITOR_CHECKIN", "DOCUMENT_CHECKOUT_STATUS_UNKNOWN"})
        EXPECT_TRUE(qtTrId(key).arg(QStringLiteral("Offer.docx")).contains(QStringLiteral("Offer.docx"))) << key;
    const QString recordSetAside = qtTrId("TASK_RECORD_SET_ASIDE").arg(QStringLiteral("/the/folder"), QStringLiteral("/the/record"));
    EXPECT_TRUE(recordSetAside.contains(QStringLiteral("/the/folder")) && recordSetAside.contains(QStringLiteral("/the/record")));
    for (const char* key : {"IMPORT_APPOINTMENTS_COMPLETE_MSG", "IMPORT_CONTACTS_COMPLETE_MSG"})
        EXPECT_TRUE(qtTrId(key).arg(7).contains(QStringLiteral("7"))) << key;
}

TEST_F(TranslationsTest, AboutKeysAreTheirEnglishText)
{
    // These ids are already the English text, so the lookup must return them as they stand.
    for (const char* key : {"Velmora Vez Edova", "Create, open, and work with CRM-linked documents directly from Velmora.",
                            "Version %1 (%2)"})
        EXPECT_EQ(qtTrId(key), QString::fromUtf8(key));
}

TEST_F(TranslationsTest, AMissingKeyShowsTheKey)
{
    // The fallback the other tests rely on to detect a missing text.
    EXPECT_EQ(qtTrId("NO_SUCH_KEY_ANYWHERE"), QStringLiteral("NO_SUCH_KEY_ANYWHERE"));
}

} // namespace
