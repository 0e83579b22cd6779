// Document and template transfers through the communication center against the loopback CRM server:
// bytes, part sizes and positions from the server's log, progress, failures and cancels.
#include "CommunicationTestSupport.h"

#include "DocumentTransfer.h"
#include "TATask.h"
#include "TATaskManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>


namespace {

constexpr qint64 kPart = DocumentTransfer::kPartSize;
constexpr qint64 kDocumentId = 42;
// The template tests below expect this id to be served through the template stream operations
// (BeginReadTemplateStream and the like), and kDocumentId through the plain document stream.
constexpr qint64 kTemplateId = -5;
// Progress notifications are filtered by this id in percents(), and the cancel tests register this
// same id, so it must match what each transfer call is given.
const QString kTaskId = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
// Each NotificationLog below is built with only this name, so it records progress notifications
// and nothing else.
const QString kProgress = QString::fromLatin1(RuzeDerCommunicationCenter::kProgressNotification);

// Random bytes make a part stored at the wrong position, twice or not at all change the result, so
// comparing with the seeded content catches it; size 0 gives an empty array, which the upload test
// treats as the empty-file case.
QByteArray randomBytes(qint64 size)
{
    // Qt::Uninitialized skips zero-filling because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->generate());
    return bytes;
}

// The fixture adds one site to the loopback server and keeps its binding, which every transfer
// call needs. It also offers helpers to seed documents, filter the server's call log and inject
// faults into single operations.
class TransferTest : public CommunicationTest {
protected:
    void SetUp() override
    {
        CommunicationTest::SetUp();
        addSite();
        binding = center->bindingForSitename(siteName());
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs without a
        // binding.
        ASSERT_TRUE(binding);
    }

    // operator[] creates the entry when it is absent and both fields are overwritten, so calling
    // this again (as the looped tests do) resets the document to the new content.
    void putDocument(qint64 id, const QByteArray& content)
    {
        server.withModel([&](Fixtures::CrmModel& model) {
            model.documents[id].fileName = QStringLiteral("file.bin");
            model.documents[id].content = content;
        });
    }
    // value() gives a default-constructed document for an unknown id, so an absent document reads
    // as empty content instead of failing.
    QByteArray serverContent(qint64 id) const { return server.model().documents.value(id).content; }

    // Calls keep the order of server.calls(); an operation that was never called gives an empty
    // list.
    QList<Fixtures::CrmCall> callsOf(const QString& operation) const
    {
        QList<Fixtures::CrmCall> found;
        for (const Fixtures::CrmCall& call : server.calls()) {
            if (call.operation == operation)
                found.append(call);
        }
        return found;
    }

    // The progress values posted for the test's task, in order.
    static QList<qint64> percents(const NotificationLog& log)
    {
        QList<qint64> values;
        for (const auto& entry : log.entries()) {
            // Entries for other task ids are skipped; an entry without ProgressPercent reads as 0,
            // because toLongLong on an empty QVariant gives 0.
            if (entry.notification.userInfo.value("TaskId").toString() == kTaskId)
                values.append(entry.notification.userInfo.value("ProgressPercent").toLongLong());
        }
        return values;
    }

    // Replaces an operation's handler by one that calls `instead` on its n-th call (counted from 1)
    // and the default handler otherwise.
    void interceptNth(const QString& operation, int n,
                      std::function<Fixtures::CrmReply(const Fixtures::CrmCall&, Fixtures::CrmModel&)> instead)
    {
        // The default handler is captured by value, so the wrapper still runs exactly what the
        // server would otherwise run.
        auto standard = Fixtures::defaultCrmOperationHandlers().value(operation);
        // The counter lives behind a shared pointer because the lambda is copied into the server
        // and is not mutable; all copies then count the same calls.
        auto count = std::make_shared<int>(0);
        server.setOperationHandler(operation, [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
            // With n = 2: call 1 goes to `standard`, call 2 to `instead`, and calls 3, 4, … go to
            // `standard` again, since the counter never returns to n.
            return ++*count == n ? instead(call, model) : standard(call, model);
        });
    }
    // A reply holding only a fault string, used to refuse whichever operation it replaces; the
    // tests expect PartFailed when it refuses a part.
    static Fixtures::CrmReply fault(const Fixtures::CrmCall&, Fixtures::CrmModel&)
    {
        Fixtures::CrmReply reply;
        reply.faultString = QStringLiteral("Part refused");
        return reply;
    }

    // Each call gets a new name from the counter, so several files written in one test (as in the
    // looped cases) never overwrite each other. EXPECT rather than ASSERT is used because gtest's
    // fatal assertions only work in functions returning void.
    QString writeFile(const QByteArray& content)
    {
        const QString path = m_files.filePath(QStringLiteral("upload-%1.bin").arg(++m_fileCount));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // QFile's destructor closes the file as this function returns, so the bytes are flushed
        // before the caller hands the path on.
        return path;
    }

    // Set in SetUp and passed to every download and upload below.
    RuzeDerCommunicationCenter::Binding binding;

private:
    // Holds the files made by writeFile; QTemporaryDir deletes the folder and its files when the
    // fixture is destroyed.
    QTemporaryDir m_files;
    int m_fileCount = 0;
};

// ---- Sizes ----

class TransferSizeTest : public TransferTest, public testing::WithParamInterface<qint64> { };

// For each size, the received bytes must equal the seeded ones, the part reads must cover the
// document without gaps, each asking for 1 to kPart bytes, and progress must climb from 0 to 100,
// reaching 100 exactly once.
TEST_P(TransferSizeTest, DownloadsInBoundedPartsAtTheRightPositions)
{
    const QByteArray content = randomBytes(GetParam());
    putDocument(kDocumentId, content);
    NotificationLog log({ kProgress });
    Error error;
    // The error is passed so that a failure can be printed by the next checks.
    const QByteArray received = center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId, &error);
    EXPECT_EQ(received, content);
    EXPECT_FALSE(error.isSet()) << error.toString().toStdString();

    // Parts asked for side by side may reach the server in any order: together they must tile the
    // document.
    qint64 position = 0;
    // Sorting by position is what allows the parts to arrive in any order; the checks then require
    // each sorted part to start where the one before ended.
    auto parts = callsOf("ReadStreamPart");
    std::sort(parts.begin(), parts.end(), [](const Fixtures::CrmCall& a, const Fixtures::CrmCall& b) {
        return a.integerField("StreamPosition") < b.integerField("StreamPosition");
    });
    for (const Fixtures::CrmCall& part : parts) {
        EXPECT_EQ(part.integerField("StreamPosition"), position);
        EXPECT_LE(part.integerField("Length").value_or(0), kPart);
        EXPECT_GT(part.integerField("Length").value_or(0), 0);
        // A last part may ask for more than remains, so only the remainder counts: with kPart + 1
        // bytes the part at kPart moves position from kPart to kPart + 1.
        position += qMin<qint64>(part.integerField("Length").value_or(0), content.size() - position);
    }
    // The count is the ceiling of size / kPart, but at least 1, since even an empty document takes
    // one part read: 0 → 1, kPart − 1 → 1, kPart → 1, kPart + 1 → 2, 3·kPart + 5 → 4.
    EXPECT_EQ(parts.size(), qMax<qint64>(1, (content.size() + kPart - 1) / kPart));
    EXPECT_EQ(callsOf("EndReadStream").size(), 1);
    // Being the last logged call shows that no part read reached the server after the stream was
    // closed.
    EXPECT_EQ(server.calls().last().operation, QStringLiteral("EndReadStream")) << "no part read after the close";

    const QList<qint64> progress = percents(log);
    // At least a 0 and a 100 are needed for the first and last checks to say anything.
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.first(), 0);
    EXPECT_EQ(progress.last(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // A completion posted twice would show up here as two 100s.
    EXPECT_EQ(progress.count(100), 1);
}

TEST_P(TransferSizeTest, UploadsInPartsAndCompletesOnce)
{
    const QByteArray content = randomBytes(GetParam());
    // Seeding different content first makes a successful upload visible as a replacement.
    putDocument(kDocumentId, "old content");
    const QString path = writeFile(content);
    NotificationLog log({ kProgress });
    Error error;
    const bool uploaded = center->uploadFile(path, kDocumentId, ticket, binding, kTaskId, &error);
    // For size 0 the upload must fail before any request, so the remaining checks do not apply.
    if (content.isEmpty()) {
        EXPECT_FALSE(uploaded);
        EXPECT_EQ(error.code, DocumentTransfer::EmptyFile);
        EXPECT_TRUE(server.calls().isEmpty()) << "an empty file sends nothing";
        // No alert is raised for an empty file; the code is reported only through the error.
        EXPECT_TRUE(alerts->alerts().isEmpty());
        return;
    }
    EXPECT_TRUE(uploaded) << error.toString().toStdString();
    EXPECT_EQ(serverContent(kDocumentId), content);

    const auto parts = callsOf("WriteStreamPart");
    // There is no "at least one" here as with downloads, because the empty case returned above.
    // Unlike download parts, upload parts are checked in log order, so they must reach the server
    // in order: part i at i·kPart.
    ASSERT_EQ(parts.size(), (content.size() + kPart - 1) / kPart);
    for (int i = 0; i < parts.size(); ++i)
        EXPECT_EQ(parts[i].integerField("StreamPosition"), i * kPart);
    const auto ends = callsOf("EndWriteStream");
    ASSERT_EQ(ends.size(), 1);
    // SupportsLocking "true" marks the completing end; the failure tests below expect this field
    // to be unset or false.
    EXPECT_EQ(ends.first().field("SupportsLocking"), QStringLiteral("true"));
    EXPECT_EQ(percents(log).last(), 100);
    // A successful upload leaves no task id waiting to be cancelled.
    EXPECT_TRUE(center->taskIdsToCancel().isEmpty());
}

// The sizes sit around the part boundary: empty, one byte, one short of a part, exactly one part,
// one past it, and several parts with a remainder. The name generator turns each into a test name
// such as Bytes0.
INSTANTIATE_TEST_SUITE_P(Sizes, TransferSizeTest,
                         testing::Values(0, 1, kPart - 1, kPart, kPart + 1, 3 * kPart + 5),
                         [](const testing::TestParamInfo<qint64>& info) { return "Bytes" + std::to_string(info.param); });

// ---- Download failures ----

TEST_F(TransferTest, FailedSecondPartGivesNothing)
{
    // Three full parts, so the refused second part comes after one part has already succeeded.
    putDocument(kDocumentId, randomBytes(3 * kPart));
    interceptNth("ReadStreamPart", 2, fault);
    NotificationLog log({ kProgress });
    Error error;
    // The part that arrived before the failure is discarded too: the result is empty, not a
    // partial document.
    EXPECT_TRUE(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId, &error).isEmpty());
    EXPECT_EQ(error.domain, QString::fromLatin1(DocumentTransfer::kErrorDomain));
    EXPECT_EQ(error.code, DocumentTransfer::PartFailed);
    EXPECT_FALSE(percents(log).contains(100));
    EXPECT_EQ(callsOf("EndReadStream").size(), 1) << "the stream is closed all the same";
}

TEST_F(TransferTest, CancelMidDownload)
{
    // kPartsInFlight + 2 parts, so there are parts beyond the first batch asked for, which the
    // cancel must keep from ever being requested.
    putDocument(kDocumentId, randomBytes((DocumentTransfer::kPartsInFlight + 2) * kPart));
    // The raw pointer is captured because the handler is copied into the server and has to call
    // back into the center.
    RuzeDerCommunicationCenter* theCenter = center.get();
    auto standard = Fixtures::defaultCrmOperationHandlers().value("ReadStreamPart");
    // The user cancels once, while the first part travels; the parts asked for beside it must not
    // cancel again after the loop has noticed and unregistered the id.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    server.setOperationHandler("ReadStreamPart", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        // exchange returns the previous value, so only the first part read to reach the handler
        // registers the cancel, even when several parts are handled at the same time.
        if (!cancelled->exchange(true))
            theCenter->registerTaskIdForCanceling(kTaskId);
        return standard(call, model);
    });
    Error error;
    EXPECT_TRUE(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId, &error).isEmpty());
    EXPECT_EQ(error.code, DocumentTransfer::Cancelled);
    // The parts asked for ahead were already on their way; none is asked for after the cancel, and
    // the stream is closed only after the last of them came back.
    EXPECT_EQ(callsOf("ReadStreamPart").size(), DocumentTransfer::kPartsInFlight);
    EXPECT_EQ(server.calls().last().operation, QStringLiteral("EndReadStream"));
    EXPECT_TRUE(center->taskIdsToCancel().isEmpty()) << "the loop unregisters the id it noticed";
}

TEST_F(TransferTest, AFailedPartWhileLaterPartsTravelKeepsNoHalfDocument)
{
    // Two parts more than can travel at once, so some parts are asked for only after earlier ones
    // came back.
    const qint64 parts = DocumentTransfer::kPartsInFlight + 2;
    putDocument(kDocumentId, randomBytes(parts * kPart));
    // The first part fails; the parts asked for after it succeed (and may even come back first).
    auto standard = Fixtures::defaultCrmOperationHandlers().value("ReadStreamPart");
    server.setOperationHandler("ReadStreamPart", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        // Only the part at position 0 is refused; if parts that arrived later were written before
        // the first one, the file would hold bytes.
        return call.integerField("StreamPosition") == 0 ? fault(call, model) : standard(call, model);
    });
    NotificationLog log({ kProgress });
    QTemporaryDir folder;
    Error error;
    {
        // As the document task stores a download: in an unnamed file beside the copy, dropped on failure.
        QSaveFile file(folder.filePath("document.bin"));
        file.setDirectWriteFallback(false);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_FALSE(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId, file, &error));
        // Size 0 shows that the later successful parts were not written either.
        EXPECT_EQ(file.size(), 0) << "nothing after a failed part is stored";
        // Writing is cancelled without a commit, so the temporary file is discarded when the
        // QSaveFile goes out of scope.
        file.cancelWriting();
    }
    EXPECT_EQ(error.code, DocumentTransfer::PartFailed);
    // The message names the position of the failed part, here 0.
    EXPECT_TRUE(error.message.contains(QStringLiteral("at 0"))) << error.message.toStdString();
    EXPECT_EQ(callsOf("ReadStreamPart").size(), DocumentTransfer::kPartsInFlight) << "no part asked for after the failure";
    EXPECT_EQ(server.calls().last().operation, QStringLiteral("EndReadStream"));
    EXPECT_FALSE(percents(log).contains(100));
    // Neither document.bin nor a temporary file from QSaveFile remains in the folder.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(TransferTest, AShortPartOfAKnownLengthIsFollowedFromWhereItEnded)
{
    const QByteArray content = randomBytes(3 * kPart + 5);
    putDocument(kDocumentId, content);
    // The first answer holds only 100 bytes: the parts asked for beside it begin at the wrong place.
    auto standard = Fixtures::defaultCrmOperationHandlers().value("ReadStreamPart");
    // The shared flag makes sure only the first answer for position 0 is cut, even if the code
    // asks at 0 again.
    auto shortened = std::make_shared<bool>(false);
    server.setOperationHandler("ReadStreamPart", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        Fixtures::CrmReply reply = standard(call, model);
        if (call.integerField("StreamPosition") == 0 && !*shortened) {
            *shortened = true;
            // The reply keeps its correct leading bytes but holds only 100 of the kPart bytes that
            // were asked for.
            for (Fixtures::XmlNode& child : reply.body->children) {
                if (child.name == QLatin1String("Response"))
                    child.bytes = content.left(100);
            }
        }
        return reply;
    });
    Error error;
    EXPECT_EQ(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId, &error), content);
    EXPECT_FALSE(error.isSet()) << error.toString().toStdString();
    QList<qint64> positions;
    for (const Fixtures::CrmCall& part : callsOf("ReadStreamPart"))
        positions.append(part.integerField("StreamPosition").value_or(-1));
    // The first answer covers 0..99 while the parts asked for beside it start at kPart, so the
    // bytes from 100 to kPart − 1 can only come from a read at 100. The content check above shows
    // the gap was filled with nothing doubled.
    EXPECT_TRUE(positions.contains(100)) << "the download goes on from the short part's end";
}

TEST_F(TransferTest, UnknownLengthReadsUntilAShortPart)
{
    const QByteArray content = randomBytes(2 * kPart + 7);
    putDocument(kDocumentId, content);
    auto standard = Fixtures::defaultCrmOperationHandlers().value("BeginReadStream");
    server.setOperationHandler("BeginReadStream", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        Fixtures::CrmReply reply = standard(call, model);
        // A Length of "0" in the begin reply is how the server says it announces no length.
        for (Fixtures::XmlNode& child : reply.body->children) {
            if (child.name == QLatin1String("Length"))
                child.text = QStringLiteral("0");
        }
        return reply;
    });
    NotificationLog log({ kProgress });
    EXPECT_EQ(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId), content);
    // 2·kPart + 7 bytes: two full parts, then a 7-byte part; because it is shorter than asked for,
    // it ends the download after 3 reads.
    EXPECT_EQ(callsOf("ReadStreamPart").size(), 3);
    // Without a known length no percentage can be computed in between, so only 0 and 100 may
    // appear.
    for (qint64 percent : percents(log))
        EXPECT_TRUE(percent == 0 || percent == 100) << percent;
}

TEST_F(TransferTest, MoreBytesThanAskedIsNoDownload)
{
    putDocument(kDocumentId, randomBytes(100));
    // The first part read is answered with 101 bytes for a 100-byte document, which is more than
    // any read can have asked for.
    interceptNth("ReadStreamPart", 1, [](const Fixtures::CrmCall&, Fixtures::CrmModel& model) {
        Fixtures::CrmReply reply = Fixtures::CrmReply::ok(model);
        reply.body->add(QStringLiteral("Response"), QByteArray(101, 'x'));
        return reply;
    });
    Error error;
    // An empty task id means no task's progress is tracked for this call.
    EXPECT_TRUE(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, {}, &error).isEmpty());
    EXPECT_EQ(error.code, DocumentTransfer::TooManyBytes);
}

// "DownloadSizeLimit" counts only as a positive whole number of bytes; <true/> once gave a limit of one
// byte, so that no document could be downloaded.
TEST_F(TransferTest, ADownloadLimitOfTheWrongKindCountsAsUnset)
{
    const QByteArray content = randomBytes(100);
    putDocument(kDocumentId, content);
    const struct {
        const char* name;
        QVariant value;
        bool downloads;
    } cases[] = {
        { "true", true, true },
        { "false", false, true },
        { "-1", qint64(-1), true },
        { "0", qint64(0), true },
        { "1e300", 1e300, true },
        { "2.5", 2.5, true },
        { "abc", QString("abc"), true },
        { "a dictionary", QVariantMap { { "bytes", 1 } }, true },
        { "99 bytes", qint64(99), false },
        { "99 as text", QString("99"), false },
        { "1000 bytes", qint64(1000), true },
    };
    const QString key = QString::fromLatin1(DocumentTransfer::kDownloadLimitKey);
    // All cases download the same 100-byte document. Only a limit below 100 refuses it: 99 as a
    // number or as digit text. Every other value downloads, including 1000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->setValue(c.value, key);
        // The store keeps the value's type, so the code under test sees, for example, a bool or a
        // map rather than a number.
        ASSERT_EQ(store->valueForKey(key), c.value);
        Error error;
        const QByteArray got = center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId, &error);
        EXPECT_EQ(got, c.downloads ? content : QByteArray());
        if (!c.downloads) {
            // A limit refusal is reported as SinkFailed.
            EXPECT_EQ(error.code, DocumentTransfer::SinkFailed) << error.message.toStdString();
        }
    }
}

// Open files of this process that were deleted while open and lay in `folder`: unnamed temporary
// files still taking disk space.
QStringList deletedOpenFilesIn(const QString& folder)
{
    QStringList found;
    // Linux-specific: each entry in /proc/self/fd is a symbolic link from a descriptor number to
    // the file it has open.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : descriptors.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(entry));
        // Linux appends " (deleted)" to the target of a file that was unlinked while still open.
        // The '/' after the folder keeps a sibling folder whose name only starts with the same
        // path from matching.
        if (target.startsWith(folder + QLatin1Char('/')) && target.endsWith(QLatin1String(" (deleted)")))
            found.append(target);
    }
    return found;
}

TEST_F(TransferTest, ADownloadTheDiskCannotHoldEndsWithNothingKept)
{
    QTemporaryDir folder;
    // A disk of its own with 1 TiB free, unless a case needs the real one: another process freeing
    // space on the real disk may not let a download through that this case refuses.
    static constexpr qint64 freeBytes = qint64(1) << 40;
    // The reader ignores its argument and always reports the same free space, so this case does
    // not depend on the real disk.
    const DocumentTransfer::FreeSpaceReader oneTebibyteFree = [](int) { return std::optional<qint64>(freeBytes); };
    // The guard puts back the default reader (nullptr) however the test ends, including early
    // returns from ASSERT, so later tests see the real disk.
    const auto restore = qScopeGuard([] { DocumentTransfer::setFreeSpaceReader(nullptr); });
    // The limit is 3·kPart: in the first case three full parts exactly reach it, and a fourth goes
    // past it. That is why that case reads 4 parts before TooManyBytes.
    store->setValue(qint64(3 * kPart), QString::fromLatin1(DocumentTransfer::kDownloadLimitKey));

    const struct {
        const char* name;
        QString announced;
        DocumentTransfer::Code code;
        int partsRead;
        bool realDisk;
    } cases[] = {
        // Full parts for ever: the limit ends it after three parts.
        { "never-ending, no length", QStringLiteral("0"), DocumentTransfer::TooManyBytes, 4, false },
        // More than any disk holds.
        { "announced 2^62 bytes", QStringLiteral("4611686018427387904"), DocumentTransfer::SinkFailed, 0, true },
        { "announced a little more than the free space less the margin",
          QString::number(freeBytes - DocumentTransfer::kFreeSpaceMargin / 2), DocumentTransfer::SinkFailed, 0, false },
    };
    // The server announces `length` and sends full parts for ever.
    const auto announce = [&](const QString& length) {
        // Clearing the log makes the call counts below count this case only.
        server.clearCalls();
        auto standard = Fixtures::defaultCrmOperationHandlers().value("BeginReadStream");
        server.setOperationHandler("BeginReadStream", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
            Fixtures::CrmReply reply = standard(call, model);
            for (Fixtures::XmlNode& child : reply.body->children) {
                if (child.name == QLatin1String("Length"))
                    child.text = length;
            }
            return reply;
        });
        // Every part read gets a full part of filler wherever it asks, so the stream never ends by
        // itself and only a limit can stop it.
        server.setOperationHandler("ReadStreamPart", [](const Fixtures::CrmCall&, Fixtures::CrmModel& model) {
            Fixtures::CrmReply reply = Fixtures::CrmReply::ok(model);
            reply.body->add(QStringLiteral("Response"), QByteArray(kPart, 'x'));
            return reply;
        });
    };
    // The document's own bytes are never sent, because the part handler answers with filler.
    putDocument(kDocumentId, "tiny");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // nullptr is also what the guard uses to restore the default reader; it is chosen for the
        // case whose comment asks for the real disk.
        DocumentTransfer::setFreeSpaceReader(c.realDisk ? nullptr : oneTebibyteFree);
        announce(c.announced);

        // As the document task stores a download: in an unnamed file beside the copy, dropped on failure.
        Error error;
        {
            QSaveFile file(folder.filePath("document.bin"));
            file.setDirectWriteFallback(false);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            EXPECT_FALSE(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId, file, &error));
            file.cancelWriting();
        }
        EXPECT_EQ(error.domain, QLatin1String(DocumentTransfer::kErrorDomain));
        EXPECT_EQ(error.code, c.code) << error.message.toStdString();
        EXPECT_EQ(callsOf("ReadStreamPart").size(), c.partsRead);
        EXPECT_EQ(callsOf("EndReadStream").size(), 1);
        // Besides the named file, no temporary file may remain.
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
        // An unlinked temporary file still held open would take disk space without showing in the
        // folder; this catches such a file.
        EXPECT_TRUE(deletedOpenFilesIn(folder.path()).isEmpty()) << deletedOpenFilesIn(folder.path()).join(", ").toStdString();
    }

    // Into memory, an announced length may not pass the limit either.
    announce(QString::number(3 * kPart + 1));
    Error error;
    EXPECT_TRUE(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, kTaskId, &error).isEmpty());
    EXPECT_EQ(error.code, DocumentTransfer::SinkFailed);
    EXPECT_TRUE(callsOf("ReadStreamPart").isEmpty());
}

TEST_F(TransferTest, StreamsIntoAFile)
{
    const QByteArray content = randomBytes(kPart + 3);
    putDocument(kDocumentId, content);
    QTemporaryDir folder;
    QFile file(folder.filePath("document.bin"));
    // The file is opened by the test and only written to by the transfer; it is closed before
    // being read back through its name.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(center->downloadFileWithDocumentID(kDocumentId, "file.bin", ticket, binding, {}, file));
    file.close();
    EXPECT_EQ(TestSupport::readFile(file.fileName()), content);
}

TEST_F(TransferTest, EmptyTemplateFallsBackToTheDocumentStream)
{
    const QByteArray content = randomBytes(5000);
    putDocument(kTemplateId, content);
    // Only kTaskId gets a language; any other id gets an empty attribute map.
    center->setTaskAttributesLookup([](const QString& taskId) {
        return taskId == kTaskId ? QVariantMap { { "LanguageCode", "de" } } : QVariantMap();
    });
    // The first template part read answers Length 0 and no bytes, so the template reads as empty.
    interceptNth("ReadTemplateStreamPart", 1, [](const Fixtures::CrmCall&, Fixtures::CrmModel& model) {
        Fixtures::CrmReply reply = Fixtures::CrmReply::ok(model);
        reply.body->add(QStringLiteral("Length"), qint64(0));
        return reply;
    });
    // The expected content is the document stream's content, so the download must fall back to it
    // after the empty template.
    EXPECT_EQ(center->downloadFileWithDocumentID(kTemplateId, "file.bin", ticket, binding, kTaskId), content);
    // value(0) gives a default call when none was logged, so the check fails rather than reading
    // out of range.
    EXPECT_EQ(callsOf("BeginReadTemplateStream").value(0).field("LanguageCode"), QStringLiteral("de"));
    EXPECT_EQ(callsOf("BeginReadStream").size(), 1);
}

// A task that does nothing when started: only its attributes matter here.
class IdleTask : public TATask {
public:
    using TATask::TATask;
    void start() override { }
};

// No attributes lookup is installed in this test, so the language must come from the task
// registered with the shared task manager.
TEST_F(TransferTest, TemplateLanguageComesFromTheRegisteredTask)
{
    putDocument(kTemplateId, "template bytes");
    auto task = std::make_shared<IdleTask>(QStringLiteral("1A2B3C4D-0000-4000-8000-00000000CAFE"));
    task->setAttributes({ { "LanguageCode", "fr" } });
    TATaskManager::sharedTaskManager().registerTask(task);
    EXPECT_EQ(center->downloadFileWithDocumentID(kTemplateId, "file.bin", ticket, binding, task->taskID()),
              QByteArray("template bytes"));
    // The task is ended right after the download so it does not stay registered with the shared
    // manager.
    TATaskManager::sharedTaskManager().endTask(task);
    EXPECT_EQ(callsOf("BeginReadTemplateStream").value(0).field("LanguageCode"), QStringLiteral("fr"));
    // A template that downloads fine never touches the document stream.
    EXPECT_TRUE(callsOf("BeginReadStream").isEmpty());
}

// ---- Upload failures ----

TEST_F(TransferTest, FailedUploadPartSendsOnlyTheAbortEnd)
{
    putDocument(kDocumentId, "old content");
    // The second of four parts is refused.
    interceptNth("WriteStreamPart", 2, fault);
    NotificationLog log({ kProgress });
    Error error;
    EXPECT_FALSE(center->uploadFile(writeFile(randomBytes(3 * kPart + 5)), kDocumentId, ticket, binding, kTaskId, &error));
    EXPECT_EQ(error.code, DocumentTransfer::PartFailed);
    EXPECT_TRUE(alerts->alerts().isEmpty()) << "the caller tells the user, naming the document";
    // Part 3 is not sent after the second one fails.
    EXPECT_EQ(callsOf("WriteStreamPart").size(), 2);
    const auto ends = callsOf("EndWriteStream");
    ASSERT_EQ(ends.size(), 1);
    // An unset or false SupportsLocking marks the end that drops the upload.
    EXPECT_FALSE(ends.first().field("SupportsLocking")) << "never the completing end";
    // The server keeps the document as it was before the upload.
    EXPECT_EQ(serverContent(kDocumentId), QByteArray("old content"));
    EXPECT_FALSE(percents(log).contains(100));
}

// The next part is read from the file while the one before travels. A file that became shorter
// meanwhile fails the upload only after the part before went through (or with that part's own
// failure first); either way nothing after it is sent and the old content stays.
TEST_F(TransferTest, AFileThatShrinksWhileAPartTravelsFailsTheUploadWithNothingCommitted)
{
    // Each case gives the error code expected and the position its message must name.
    struct Case {
        const char* name;
        bool firstPartRefused;
        DocumentTransfer::Code code;
        QString where;
    };
    // Accepted: the failure comes when the part at kPart is read from the shortened file. Refused:
    // the first part's own failure at 0 is what gets reported.
    const Case cases[] = {
        { "part accepted", false, DocumentTransfer::FileUnreadable, QStringLiteral("at %1").arg(kPart) },
        { "part refused", true, DocumentTransfer::PartFailed, QStringLiteral("at 0") },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Calls, the document and the file are renewed for each case, so the second case does not
        // see the first one's calls.
        server.clearCalls();
        putDocument(kDocumentId, "old content");
        const QString path = writeFile(randomBytes(3 * kPart + 5));
        // Once the stream is open (the file's length already taken), the file loses all but the first
        // part and 10 bytes.
        auto beginWrite = Fixtures::defaultCrmOperationHandlers().value("BeginWriteStream");
        server.setOperationHandler("BeginWriteStream", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
            // The file shrinks from 3·kPart + 5 bytes to kPart + 10 after the upload has taken its
            // length, so reading the part at kPart finds 10 bytes instead of kPart.
            QFile::resize(path, kPart + 10);
            return beginWrite(call, model);
        });
        // Both branches are turned into an OperationHandler because the conditional operator needs
        // one type for both.
        server.setOperationHandler("WriteStreamPart", test.firstPartRefused
                                       ? Fixtures::CrmServer::OperationHandler(fault)
                                       : Fixtures::defaultCrmOperationHandlers().value("WriteStreamPart"));
        NotificationLog log({ kProgress });
        Error error;
        EXPECT_FALSE(center->uploadFile(path, kDocumentId, ticket, binding, kTaskId, &error));
        EXPECT_EQ(error.code, test.code);
        EXPECT_TRUE(error.message.contains(test.where)) << error.message.toStdString();
        const auto parts = callsOf("WriteStreamPart");
        // Only the first part is sent: the second part read from the shortened file is never sent,
        // whichever way the first part ends.
        ASSERT_EQ(parts.size(), 1) << "no part after the one in flight";
        EXPECT_EQ(parts.first().integerField("StreamPosition"), 0);
        EXPECT_EQ(server.calls().last().operation, QStringLiteral("EndWriteStream"));
        EXPECT_FALSE(server.calls().last().field("SupportsLocking")) << "only the abort end";
        EXPECT_EQ(serverContent(kDocumentId), QByteArray("old content"));
        EXPECT_FALSE(percents(log).contains(100));
    }
}

TEST_F(TransferTest, InvalidEndIsAFailedUpload)
{
    putDocument(kDocumentId, "old content");
    // The reply is ok in every other way; only its response code is not a success.
    interceptNth("EndWriteStream", 1, [](const Fixtures::CrmCall&, Fixtures::CrmModel& model) {
        Fixtures::CrmReply reply = Fixtures::CrmReply::ok(model);
        reply.responseCode = QStringLiteral("UnknownError");
        return reply;
    });
    Error error;
    EXPECT_FALSE(center->uploadFile(writeFile("new content"), kDocumentId, ticket, binding, kTaskId, &error));
    // The caller is told through EndFailed rather than through an alert.
    EXPECT_EQ(error.code, DocumentTransfer::EndFailed);
    EXPECT_TRUE(alerts->alerts().isEmpty()) << "the caller tells the user, naming the document";
}

TEST_F(TransferTest, CancelAfterTheFirstPartCommitsNothing)
{
    putDocument(kDocumentId, "old content");
    RuzeDerCommunicationCenter* theCenter = center.get();
    auto standard = Fixtures::defaultCrmOperationHandlers().value("WriteStreamPart");
    // The cancel is registered on every part write; only one is expected to happen.
    server.setOperationHandler("WriteStreamPart", [=](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        theCenter->registerTaskIdForCanceling(kTaskId);
        return standard(call, model);
    });
    Error error;
    // Two full parts, so there is a second part for the cancel to stop.
    EXPECT_FALSE(center->uploadFile(writeFile(randomBytes(2 * kPart)), kDocumentId, ticket, binding, kTaskId, &error));
    EXPECT_EQ(error.code, DocumentTransfer::Cancelled);
    EXPECT_EQ(callsOf("WriteStreamPart").size(), 1);
    // The loop also passes when no end is sent; it only requires that no end sent here is the
    // completing one.
    for (const Fixtures::CrmCall& end : callsOf("EndWriteStream"))
        EXPECT_FALSE(end.field("SupportsLocking"));
    EXPECT_EQ(serverContent(kDocumentId), QByteArray("old content"));
    EXPECT_TRUE(center->taskIdsToCancel().isEmpty());
}

TEST_F(TransferTest, TemplateWhoseBeginFailsGoesToTheDocumentStream)
{
    putDocument(kTemplateId, "old template");
    // Only the first template begin is refused.
    interceptNth("BeginWriteTemplateStream", 1, fault);
    // The upload still succeeds because it moves over to the document stream, as the next checks
    // show.
    EXPECT_TRUE(center->uploadFile(writeFile("new template"), kTemplateId, ticket, binding, kTaskId));
    EXPECT_EQ(callsOf("BeginWriteStream").size(), 1);
    EXPECT_EQ(serverContent(kTemplateId), QByteArray("new template"));
}

TEST_F(TransferTest, CancelDuringAFailedTemplateBeginReachesTheDocumentStream)
{
    putDocument(kTemplateId, "old template");
    RuzeDerCommunicationCenter* theCenter = center.get();
    // The cancel arrives while the template begin is being refused, just before the fallback to
    // the document stream would start.
    interceptNth("BeginWriteTemplateStream", 1, [theCenter](const Fixtures::CrmCall& call, Fixtures::CrmModel& model) {
        theCenter->registerTaskIdForCanceling(kTaskId);
        return fault(call, model);
    });
    Error error;
    EXPECT_FALSE(center->uploadFile(writeFile("new template"), kTemplateId, ticket, binding, kTaskId, &error));
    EXPECT_EQ(error.code, DocumentTransfer::Cancelled);
    // No part is written through either stream.
    EXPECT_TRUE(callsOf("WriteStreamPart").isEmpty());
    EXPECT_EQ(serverContent(kTemplateId), QByteArray("old template"));
    // The id noticed on the way is unregistered.
    EXPECT_TRUE(center->taskIdsToCancel().isEmpty());
}

TEST_F(TransferTest, TemplatePartFailureIsNoReasonForTheDocumentStream)
{
    putDocument(kTemplateId, "old template");
    // The template stream opens fine and only its first part is refused.
    interceptNth("WriteTemplateStreamPart", 1, fault);
    Error error;
    EXPECT_FALSE(center->uploadFile(writeFile("new template"), kTemplateId, ticket, binding, kTaskId, &error));
    EXPECT_EQ(error.code, DocumentTransfer::PartFailed);
    // Unlike a refused begin, a refused part does not lead to the document stream.
    EXPECT_TRUE(callsOf("BeginWriteStream").isEmpty());
    EXPECT_TRUE(alerts->alerts().isEmpty()) << "template parts fail without an alert";
    EXPECT_EQ(serverContent(kTemplateId), QByteArray("old template"));
}

TEST_F(TransferTest, MissingFileIsNoUpload)
{
    Error error;
    // The path cannot exist, so the file cannot be read.
    EXPECT_FALSE(center->uploadFile(QStringLiteral("/nonexistent/file.docx"), kDocumentId, ticket, binding, kTaskId, &error));
    EXPECT_EQ(error.code, DocumentTransfer::FileUnreadable);
    // Nothing reaches the server: the missing file is detected before any stream is opened.
    EXPECT_TRUE(server.calls().isEmpty());
}

} // namespace
