/*
 * Checks ContactStore on a temporary tree in which each folder below the root is an address book
 * and each .vcf file holds vCards. The fixture writes the same tree before each test and keeps a
 * ManualClock scope for the test's length. Tests look contacts up by id (the file's base name) or
 * by UID, change them through a ContactSaveRequest passed to execute(), and confirm the result
 * with a second store on the same root. They cover reading order, group membership and the limits
 * on writing: only the default book, only one-card files, no write over a file changed since it
 * was read, and removal only of own cards.
 */
#include "ContactStore.h"

#include "ManualClock.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a version 3.0 card with CRLF line ends. body must end in CRLF itself, since END follows
// at once: card("x", "FN:X\r\n") gives the lines BEGIN, VERSION, UID:x, FN:X and END:VCARD.
QByteArray card(const QByteArray& uid, const QByteArray& body)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\n" + body + "END:VCARD\r\n";
}

class ContactStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("contacts");
        ASSERT_TRUE(TestSupport::writeFile(root + "/default/anna.vcf",
                                           card("uid-anna", "FN:Anna\r\nN:Schmidt;Anna;;;\r\nCATEGORIES:Friends,Velmora\r\n")));
        ASSERT_TRUE(TestSupport::writeFile(root + "/default/bernd.vcf", card("uid-bernd", "FN:Bernd\r\nCATEGORIES:Velmora\r\n")));
        ASSERT_TRUE(TestSupport::writeFile(root + "/work/carla.vcf", card("uid-carla", "FN:Carla\r\nCATEGORIES:Velmora\r\n")));
        // Has neither a UID nor END:VCARD; the store yields no contact for the id broken and still
        // reads the other cards.
        ASSERT_TRUE(TestSupport::writeFile(root + "/default/broken.vcf", "BEGIN:VCARD\r\nFN:no end\r\n"));
        // An address book linked in at the top level is read; a link below it is not followed.
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath("elsewhere/dora.vcf"), card("uid-dora", "FN:Dora\r\n")));
        ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), root + "/linked"));
        ASSERT_TRUE(QFile::link(dir.filePath("elsewhere/dora.vcf"), root + "/default/link.vcf"));
    }

    // Formatted names in the store's order, so comparisons check order as well as membership.
    QStringList names(const QList<Contact>& contacts)
    {
        QStringList result;
        for (const Contact& c : contacts)
            result << c.formattedName;
        return result;
    }

    ManualClock clock;
    // Declared after clock, so it is built on a constructed clock and ends before the clock does.
    ManualClock::Scope clockScope{clock};
    QTemporaryDir dir;
    QString root;
};

// Folders come in name order (default, linked, work), and files in name order within each. That
// gives Anna and Bernd from default, whose broken card and file link are skipped, then Dora
// through the folder link, then Carla.
TEST_F(ContactStoreTest, ReadsAddressBooksInFolderThenFileOrder)
{
    ContactStore store(root);
    EXPECT_EQ(names(store.contacts()), (QStringList{"Anna", "Bernd", "Dora", "Carla"}));
    EXPECT_EQ(names(store.groupMembers("Velmora")), (QStringList{"Anna", "Bernd", "Carla"}));
    EXPECT_TRUE(store.groupMembers("Nobody").isEmpty());
    // A UID finds the contact too, and its id is the file's base name; value_or avoids
    // dereferencing an empty optional.
    EXPECT_EQ(store.contact("uid-carla").value_or(Contact{}).id, "carla");
    EXPECT_TRUE(store.isWritable("anna"));
    EXPECT_FALSE(store.isWritable("carla"));
    // A path step, a slash, a leading dot or an unreadable card gives no contact, so ../work/carla
    // cannot reach Carla's file.
    for (const char* id : {"../work/carla", "a/b", ".anna", "broken"})
        EXPECT_FALSE(store.contact(id).has_value()) << id;
}

TEST_F(ContactStoreTest, LeavingTheGroupKeepsOtherCategories)
{
    ContactStore store(root);
    const Contact anna = *store.contact("anna");
    ContactSaveRequest request;
    request.removeMember(anna, "Velmora");
    ASSERT_TRUE(store.execute(request));
    EXPECT_EQ(store.contact("anna")->categories, QStringList{"Friends"});
    // A second store reads the file, so the change reached the disk and was not only kept in
    // memory.
    EXPECT_EQ(ContactStore(root).contact("anna")->categories, QStringList{"Friends"});
}

TEST_F(ContactStoreTest, AddedThenFilledContactIsOneNewFileInTheDefaultBook)
{
    ContactStore store(root);
    // The add, the membership and the later update become one file. The update does not drop the
    // membership, although categories was never set on this copy.
    Contact contact = store.newContact();
    ContactSaveRequest request;
    request.addContact(contact);
    request.addMember(contact, "Velmora");
    contact.givenName = "Emil";
    contact.phones = {{"work", "+49 30 1", false}};
    request.updateContact(contact);
    ASSERT_TRUE(store.execute(request));

    const QString path = root + "/default/" + contact.id + ".vcf";
    ASSERT_TRUE(QFileInfo::exists(path));
    ContactSaveRequest intoNewStore;
    intoNewStore.addContact(contact);
    ASSERT_TRUE(ContactStore(dir.filePath("new/contacts")).execute(intoNewStore));
    for (const char* folder : {"new", "new/contacts", "new/contacts/default"})
        EXPECT_EQ(QFileInfo(dir.filePath(folder)).permissions() & 0x0077, 0) << folder;
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0);
    const std::optional<Contact> stored = ContactStore(root).contact(contact.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->givenName, "Emil");
    EXPECT_EQ(stored->categories, QStringList{"Velmora"});
    EXPECT_EQ(stored->uid, contact.id);
}

TEST_F(ContactStoreTest, AContactChangedOnDiskIsNotOverwritten)
{
    ContactStore store(root);
    // The store keeps Bernd as it was read before the file is rewritten behind it.
    Contact bernd = *store.contact("bernd");
    const QByteArray edited = card("uid-bernd", "FN:Bernd (edited elsewhere)\r\nCATEGORIES:Velmora\r\n");
    ASSERT_TRUE(TestSupport::writeFile(root + "/default/bernd.vcf", edited));

    bernd.note = "from the CRM";
    ContactSaveRequest request;
    request.updateContact(bernd);
    request.deleteContact(*store.contact("anna"));
    Error error;
    EXPECT_FALSE(store.execute(request, &error));
    EXPECT_EQ(error.code, ContactStore::ChangedOnDisk);
    EXPECT_EQ(TestSupport::readFile(root + "/default/bernd.vcf"), edited);
    // The rest of the request was done.
    EXPECT_FALSE(QFileInfo::exists(root + "/default/anna.vcf"));

    // An update that changes nothing writes nothing: the edit stays and nothing is reported.
    ContactSaveRequest unchanged;
    // The store's own copy is unchanged, so no write is tried, the later change on disk is never
    // compared, and no error comes back.
    unchanged.updateContact(*store.contact("bernd"));
    ASSERT_TRUE(TestSupport::writeFile(root + "/default/bernd.vcf", edited + "\r\n"));
    EXPECT_TRUE(store.execute(unchanged));
    EXPECT_EQ(TestSupport::readFile(root + "/default/bernd.vcf"), edited + "\r\n");

    // Read anew, the next run changes it.
    store.reset();
    bernd = *store.contact("bernd");
    bernd.note = "from the CRM";
    ContactSaveRequest again;
    again.updateContact(bernd);
    // After reset the store's copy matches the file again, so the same change now goes through.
    EXPECT_TRUE(store.execute(again));
    EXPECT_EQ(ContactStore(root).contact("bernd")->note, "from the CRM");
}

// A reset store takes over the cards it read only while their files are exactly as read: an edit of
// the same size under the old time, a removal, a new file and a second card in a file are all seen.
// Edits on disk, an address book added beside ours, a card removed and one that became two: a store
// read again (reset() or refresh()) sees them all.
class ContactStoreRereadTest : public ContactStoreTest, public testing::WithParamInterface<void (ContactStore::*)()> {};

// GetParam is a pointer to reset or refresh, called on the store after every change below has been
// made on disk.
TEST_P(ContactStoreRereadTest, SeesEveryChangeMadeOnDisk)
{
    ContactStore store(root);
    ASSERT_EQ(names(store.groupMembers("Velmora")), (QStringList{"Anna", "Bernd", "Carla"}));
    Contact emil = store.newContact();
    emil.formattedName = "Emil";
    emil.categories = {"Velmora"};
    ContactSaveRequest request;
    request.addContact(emil);
    ASSERT_TRUE(store.execute(request));
    ASSERT_TRUE(store.isWritable(emil.id));

    const QString annaPath = root + "/default/anna.vcf";
    QFile anna(annaPath);
    ASSERT_TRUE(anna.open(QIODevice::ReadWrite));
    // Anna and Anne have the same length, the file is rewritten in place without truncation, and
    // the old modification time is restored, so neither size nor time shows the edit.
    const QDateTime modified = anna.fileTime(QFileDevice::FileModificationTime);
    QByteArray bytes = anna.readAll();
    bytes.replace("FN:Anna", "FN:Anne");
    ASSERT_TRUE(anna.seek(0));
    ASSERT_EQ(anna.write(bytes), bytes.size());
    ASSERT_TRUE(anna.flush());
    ASSERT_TRUE(anna.setFileTime(modified, QFileDevice::FileModificationTime));
    anna.close();
    // Confirms that the old time held, so the case really tests an edit hidden from both size and
    // time.
    ASSERT_EQ(QFileInfo(annaPath).lastModified(), modified);
    ASSERT_TRUE(QFile::remove(root + "/default/bernd.vcf"));
    ASSERT_TRUE(TestSupport::writeFile(root + "/default/fritz.vcf", card("uid-fritz", "FN:Fritz\r\nCATEGORIES:Velmora\r\n")));
    const QString emilPath = root + "/default/" + emil.id + ".vcf";
    // Appends a second card to Emil's file, so that file no longer holds one card.
    ASSERT_TRUE(TestSupport::writeFile(emilPath, TestSupport::readFile(emilPath) + card("uid-gina", "FN:Gina\r\n")));
    ASSERT_TRUE(TestSupport::writeFile(root + "/mine/hans.vcf", card("uid-hans", "FN:Hans\r\nCATEGORIES:Velmora\r\n")));

    (store.*GetParam())();
    QStringList members = names(store.groupMembers("Velmora"));
    // The reread store must match a fresh one in order as well; the sort only serves the fixed
    // list.
    EXPECT_EQ(members, names(ContactStore(root).groupMembers("Velmora")));
    members.sort();
    EXPECT_EQ(members, (QStringList{"Anne", "Carla", "Emil", "Fritz", "Hans"}));
    EXPECT_FALSE(store.contact("bernd").has_value());
    EXPECT_FALSE(store.isWritable(emil.id));  // it holds two cards now

    // The edited card is written from what the file says now, and the write is not refused.
    Contact anne = *store.contact("anna");
    anne.note = "from the CRM";
    ContactSaveRequest update;
    update.updateContact(anne);
    // The write is not refused, because the reread store knows the file as it is now.
    EXPECT_TRUE(store.execute(update));
    const std::optional<Contact> stored = ContactStore(root).contact("anna");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->formattedName, "Anne");
    EXPECT_EQ(stored->note, "from the CRM");
}

INSTANTIATE_TEST_SUITE_P(ResetAndRefresh, ContactStoreRereadTest, testing::Values(&ContactStore::reset, &ContactStore::refresh),
                         [](const testing::TestParamInfo<void (ContactStore::*)()>& info) {
                             // Pointer parameters print no usable name, so Reset and Refresh name
                             // the two runs.
                             return std::string(info.param == &ContactStore::reset ? "Reset" : "Refresh");
                         });

TEST_F(ContactStoreTest, OtherAddressBooksAreNeverWritten)
{
    ContactStore store(root);
    const QByteArray before = TestSupport::readFile(root + "/work/carla.vcf");
    ContactSaveRequest request;
    // Carla lives in work, not in the default book.
    request.deleteContact(*store.contact("carla"));
    Error error;
    EXPECT_FALSE(store.execute(request, &error));
    EXPECT_EQ(error.code, ContactStore::NotOurs);
    EXPECT_EQ(TestSupport::readFile(root + "/work/carla.vcf"), before);
}

TEST_F(ContactStoreTest, AFileOfSeveralCardsIsNeverRewritten)
{
    const QByteArray both = card("uid-first", "FN:First\r\nCATEGORIES:Velmora\r\n") + card("uid-second", "FN:Second\r\n");
    ASSERT_TRUE(TestSupport::writeFile(root + "/default/both.vcf", both));
    ContactStore store(root);
    // The file can be read under its id but not written, so a change to it fails with NotOurs and
    // both cards stay byte for byte.
    EXPECT_FALSE(store.isWritable("both"));
    ContactSaveRequest request;
    request.removeMember(*store.contact("both"), "Velmora");
    Error error;
    EXPECT_FALSE(store.execute(request, &error));
    EXPECT_EQ(error.code, ContactStore::NotOurs);
    EXPECT_EQ(TestSupport::readFile(root + "/default/both.vcf"), both);
}

TEST_F(ContactStoreTest, DeniedWhenTheRootIsAFile)
{
    const QString blocked = dir.filePath("blocked");
    ASSERT_TRUE(TestSupport::writeFile(blocked, "x"));
    // A root that is a regular file is denied and left as it is, not replaced by a folder.
    EXPECT_EQ(ContactStore(blocked).authorizationStatus(), VdirFiles::StoreAuthorization::Denied);
    EXPECT_EQ(TestSupport::readFile(blocked), "x");
}

TEST_F(ContactStoreTest, DeletedContactsAreGoneAndTheOthersStayFoundByIdAndUid)
{
    ContactStore store(root);
    ContactSaveRequest request;
    request.deleteContact(*store.contact("anna"));
    ASSERT_TRUE(store.execute(request));
    // The deletion takes the card out of both the id lookup and the UID lookup, while the other
    // cards keep both.
    EXPECT_FALSE(store.contact("anna").has_value());
    EXPECT_FALSE(store.contact("uid-anna").has_value());
    EXPECT_EQ(names(store.contacts()), (QStringList{"Bernd", "Dora", "Carla"}));
    EXPECT_EQ(names(store.groupMembers("Velmora")), (QStringList{"Bernd", "Carla"}));
    EXPECT_EQ(store.contact("uid-bernd").value_or(Contact{}).id, "bernd");
    EXPECT_EQ(store.contact("carla").value_or(Contact{}).formattedName, "Carla");
    // A new card, then deleting a second one: both the index and the files agree.
    Contact emil = store.newContact();
    emil.givenName = "Emil";
    ContactSaveRequest more;
    more.addContact(emil);
    more.deleteContact(*store.contact("bernd"));
    ASSERT_TRUE(store.execute(more));
    EXPECT_EQ(store.contact(emil.id).value_or(Contact{}).givenName, "Emil");
    EXPECT_FALSE(store.contact("bernd").has_value());
    EXPECT_EQ(ContactStore(root).contacts().size(), store.contacts().size());
}

TEST_F(ContactStoreTest, OnlyCardsThisProgramWroteAreOwn)
{
    const QByteArray prodid = "PRODID:-//Velmora//Velmora Web Extensions//EN\r\n";
    const QByteArray uuid = "0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray bytes;
        bool own;
    };
    // A card is own only with the PRODID above and either the site mark or a UID in upper-case
    // UUID form that equals the file name. Every row but the first two breaks one of these.
    const Case cases[] = {
        {"marked", "marked", card("marked", prodid + "FN:M\r\nX-VELMORA-SITE:crm.example.test\r\n"), true},
        {"written before the mark", uuid, card(uuid, prodid + "FN:L\r\n"), true},
        {"our PRODID, another UID form", "other", card("other", prodid + "FN:O\r\n"), false},
        {"UUID in lower case", uuid.toLower(), card(uuid.toLower(), prodid + "FN:l\r\n"), false},
        {"the mark without our PRODID", "copied", card("copied", "PRODID:-//khard//EN\r\nFN:C\r\nX-VELMORA-SITE:x\r\n"), false},
        {"UID other than the file name", "renamed", card(uuid, prodid + "FN:R\r\n"), false},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(TestSupport::writeFile(root + "/default/" + c.file + ".vcf", c.bytes)) << c.name;
    ContactStore store(root);
    for (const Case& c : cases)
        EXPECT_EQ(store.isOwn(QString::fromLatin1(c.file)), c.own) << c.name;
    EXPECT_FALSE(store.isOwn("anna"));

    // A card written with the mark is own from then on, in this index and in the next.
    Contact made = store.newContact();
    made.givenName = "Made";
    // markSite adds the site mark, so the new card meets the first ownership rule.
    ContactStore::markSite(made, "crm.example.test");
    ContactSaveRequest request;
    request.addContact(made);
    ASSERT_TRUE(store.execute(request));
    EXPECT_TRUE(store.isOwn(made.id));
    EXPECT_TRUE(ContactStore(root).isOwn(made.id));
}

TEST_F(ContactStoreTest, RemovingOwnMembersByIdLeavesEveryOtherCardAlone)
{
    const QByteArray prodid = "PRODID:-//Velmora//Velmora Web Extensions//EN\r\n";
    const QByteArray mark = "X-VELMORA-SITE:crm.example.test\r\n";
    const QByteArray uuid = "0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    struct Case {
        const char* name;
        QString path;  // below the root
        QByteArray bytes;
        QString id;    // as a binding names it
        bool removed;
    };
    // A row with empty bytes keeps the fixture's anna. Removal needs an own card in the group, in
    // the default book and alone in its file, found by id or UID; every other row stays byte for
    // byte.
    const QList<Case> cases{
        {"marked, in the group", "default/marked.vcf", card("marked", prodid + mark + "CATEGORIES:Velmora\r\n"), "marked", true},
        {"written before the mark", "default/" + uuid + ".vcf", card(uuid, prodid + "CATEGORIES:Velmora\r\n"), uuid, true},
        {"found by its UID", "default/renamed.vcf", card("uid-renamed", prodid + mark + "CATEGORIES:Velmora\r\n"), "uid-renamed", true},
        {"the user's own card", "default/anna.vcf", {}, "anna", false},
        {"ours, but out of the group", "default/left.vcf", card("left", prodid + mark + "CATEGORIES:Friends\r\n"), "left", false},
        {"ours, in another address book", "work/moved.vcf", card("moved", prodid + mark + "CATEGORIES:Velmora\r\n"), "moved", false},
        {"ours, sharing its file", "default/shared.vcf",
         card("shared", prodid + mark + "CATEGORIES:Velmora\r\n") + card("other", "FN:Other\r\n"), "shared", false},
    };
    // Unknown ids, a path into another book and a repeated id are passed as well, and none of them
    // makes the call fail.
    const QStringList ids{"marked", uuid, "uid-renamed", "anna", "left", "moved", "shared", "missing", "../work/carla", "marked"};
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "in a store read whole" : "in a store not read yet");
        for (const Case& c : cases) {
            // Files removed in the first pass are written again before the second pass.
            if (!c.bytes.isEmpty()) {
                ASSERT_TRUE(TestSupport::writeFile(root + "/" + c.path, c.bytes)) << c.name;
            }
        }
        QHash<QString, QByteArray> before;
        for (const Case& c : cases)
            before.insert(c.path, TestSupport::readFile(root + "/" + c.path));
        const QByteArray carla = TestSupport::readFile(root + "/work/carla.vcf");

        ContactStore store(root);
        if (readFirst) {
            ASSERT_FALSE(store.contacts().isEmpty());
        }
        Error error;
        EXPECT_TRUE(store.removeOwnMembers(ids, "Velmora", &error)) << error.message.toStdString();
        for (const Case& c : cases) {
            EXPECT_EQ(QFileInfo::exists(root + "/" + c.path), !c.removed) << c.name;
            if (!c.removed) {
                EXPECT_EQ(TestSupport::readFile(root + "/" + c.path), before.value(c.path)) << c.name;
            }
            EXPECT_EQ(store.contact(c.id).has_value(), !c.removed) << c.name;
        }
        EXPECT_EQ(TestSupport::readFile(root + "/work/carla.vcf"), carla);
        // The index after removal agrees with a fresh read of the disk.
        EXPECT_EQ(names(store.contacts()), names(ContactStore(root).contacts()));
    }

    // A card changed on disk since the store read it is left and reported.
    const QByteArray edited = card("marked", prodid + mark + "FN:Edited\r\nCATEGORIES:Velmora\r\n");
    ASSERT_TRUE(TestSupport::writeFile(root + "/default/marked.vcf", card("marked", prodid + mark + "CATEGORIES:Velmora\r\n")));
    ContactStore store(root);
    ASSERT_TRUE(store.isOwn("marked"));
    ASSERT_TRUE(TestSupport::writeFile(root + "/default/marked.vcf", edited));
    Error error;
    EXPECT_FALSE(store.removeOwnMembers({"marked"}, "Velmora", &error));
    EXPECT_EQ(error.code, ContactStore::ChangedOnDisk);
    EXPECT_EQ(TestSupport::readFile(root + "/default/marked.vcf"), edited);
}

} // namespace
