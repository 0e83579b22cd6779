#include "PropertyList.h"

#include "BinaryPlist.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <atomic>
#include <cmath>
#include <limits>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

QVariantMap sampleRecord()
{
    QVariantMap site;
    site.insert("Sitename", QString::fromUtf8("https://crm.example.com:443/Grüße"));
    site.insert("AutoLogin", true);
    site.insert("IsDefault", false);
    site.insert("PollingInterval", qint64(15));
    site.insert("Negative", qint64(-42));
    site.insert("Big", qint64(1) << 40);
    site.insert("Ratio", 2.5);
    site.insert("CalendarLastSync", QDateTime(QDate(2026, 3, 29), QTime(1, 30, 5), Qt::UTC));
    site.insert("Blob", QByteArray("\x00\x01\xff binary", 10));
    site.insert("Empty", QString());
    site.insert("List", QVariantList { QString("a"), qint64(1), true });
    QVariantMap root;
    root.insert("Sites", QVariantMap { { "https://crm.example.com:443/Grüße", site } });
    root.insert("Domains", QVariantMap {});
    root.insert("ClientID", QString("0F6F5B5C-8E0A-4C38-9D2C-0A9F4C6B1E11"));
    return root;
}

// Python prints each value as "key|type|repr" so that types and values can be compared exactly.
const char* kDumpScript = R"PY(
import plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f:
    root = plistlib.load(f)
site = root['Sites']['https://crm.example.com:443/Grüße']
for key in sorted(site):
    v = site[key]
    if isinstance(v, datetime.datetime):
        v = v.strftime('%Y-%m-%dT%H:%M:%S')
    print(key, type(v).__name__, repr(v), sep='|')
print('ClientID', type(root['ClientID']).__name__, repr(root['ClientID']), sep='|')
)PY";

} // namespace

TEST(PropertyList, OurFileReadsTheSameInPythonPlistlib)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("configuration.plist");
    ASSERT_TRUE(PropertyList::write(path, sampleRecord()));

    const auto result = TestSupport::runProcess("python3", { "-c", kDumpScript, path });
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    const QStringList lines = QString::fromUtf8(result.standardOutput).split('\n', Qt::SkipEmptyParts);
    const QStringList expected {
        "AutoLogin|bool|True",
        "Big|int|1099511627776",
        "Blob|bytes|b'\\x00\\x01\\xff binary'",
        "CalendarLastSync|str|'2026-03-29T01:30:05'",
        "Empty|str|''",
        "IsDefault|bool|False",
        "List|list|['a', 1, True]",
        "Negative|int|-42",
        "PollingInterval|int|15",
        "Ratio|float|2.5",
        QString::fromUtf8("Sitename|str|'https://crm.example.com:443/Grüße'"),
        "ClientID|str|'0F6F5B5C-8E0A-4C38-9D2C-0A9F4C6B1E11'",
    };
    EXPECT_EQ(lines, expected);
}

TEST(PropertyList, WriteThenReadGivesTheSameRecord)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.plist");
    const QVariantMap record = sampleRecord();
    ASSERT_TRUE(PropertyList::write(path, record));
    Error error;
    const auto read = PropertyList::read(path, &error);
    ASSERT_TRUE(read.has_value()) << error.toString().toStdString();
    EXPECT_EQ(read->toMap(), record);
    const QVariantMap site = read->toMap()["Sites"].toMap().first().toMap();
    EXPECT_EQ(site["PollingInterval"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(site["Ratio"].typeId(), QMetaType::Double);
    EXPECT_EQ(site["CalendarLastSync"].toDateTime().timeSpec(), Qt::UTC);
}

TEST(PropertyList, ReadsXmlAndBinaryFilesWrittenByPlistlib)
{
    QTemporaryDir dir;
    for (const char* format : { "FMT_XML", "FMT_BINARY" }) {
        SCOPED_TRACE(format);
        const QString path = dir.filePath(QString("py-%1.plist").arg(format));
        const QString script = QString(R"PY(
import plistlib, sys, datetime
root = {'Date': datetime.datetime(2030, 12, 31, 23, 59, 58), 'Data': b'\x00\x10\x7f\xfe',
        'Int': -7, 'Real': 0.125, 'Flag': False, 'Text': 'a<b>&c', 'Nested': {'L': [1, 'two']}}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(root, f, fmt=plistlib.%1)
)PY").arg(format);
        const auto result = TestSupport::runProcess("python3", { "-c", script, path });
        ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();

        const auto read = PropertyList::read(path);
        ASSERT_TRUE(read.has_value());
        const QVariantMap map = read->toMap();
        EXPECT_EQ(map["Date"].toDateTime(), QDateTime(QDate(2030, 12, 31), QTime(23, 59, 58), Qt::UTC));
        EXPECT_EQ(map["Data"].toByteArray(), QByteArray("\x00\x10\x7f\xfe", 4));
        EXPECT_EQ(map["Int"].toLongLong(), -7);
        EXPECT_EQ(map["Int"].typeId(), QMetaType::LongLong);
        EXPECT_DOUBLE_EQ(map["Real"].toDouble(), 0.125);
        EXPECT_EQ(map["Flag"].typeId(), QMetaType::Bool);
        EXPECT_FALSE(map["Flag"].toBool());
        EXPECT_EQ(map["Text"].toString(), "a<b>&c");
        EXPECT_EQ(map["Nested"].toMap()["L"].toList(), (QVariantList { qint64(1), QString("two") }));
    }
}

namespace {

// How often the reader looked an item up by its position in an array or by its key in a dictionary.
// libplist keeps the items of what it read from a binary file in lists without an index, so each
// such look-up walks a list from its start.
std::atomic<int> lookups { 0 };

template <typename Function>
Function* libraryFunction(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

} // namespace

// In this test program these stand in for libplist's own, count the look-up and pass it on.
extern "C" plist_t plist_array_get_item(plist_t node, uint32_t n)
{
    static auto* const library = libraryFunction<plist_t(plist_t, uint32_t)>("plist_array_get_item");
    ++lookups;
    return library(node, n);
}

extern "C" plist_t plist_dict_get_item(plist_t node, const char* key)
{
    static auto* const library = libraryFunction<plist_t(plist_t, const char*)>("plist_dict_get_item");
    ++lookups;
    return library(node, key);
}

// A binary timers file of another tool: looking each item of its lists up by position took time
// growing with the square of the items (73 s for 100,000 bindings, at every start). The reader walks
// each list once; bench_stores reads 100,000 appointments.
TEST(PropertyList, ABinaryFileIsReadWithoutLookingItsItemsUp)
{
    constexpr int kBindings = 20000;
    const auto written = TestSupport::runProcess(
        "python3", { "-c", R"PY(
import plistlib, sys
count = int(sys.argv[1])
events = [{'EventUID': 'E-%d' % i, 'AppointmentId': i} for i in range(count)]
persons = [{'ABPersonID': 'P-%d' % i, 'PersonBindingUsedInEvent': 1, 'PersonId': i, 'hasPicture': False}
           for i in range(count)]
sys.stdout.buffer.write(plistlib.dumps({'calsync_https://crm.example.test:443/': {'eventIDs': events},
                                        'adrsync_https://crm.example.test:443/': {'abPersons': persons}},
                                       fmt=plistlib.FMT_BINARY))
)PY", QString::number(kBindings) });
    ASSERT_EQ(written.exitCode, 0) << written.standardError.constData();

    lookups = 0;
    const std::optional<QVariant> read = PropertyList::fromData(written.standardOutput, nullptr, PropertyList::kLargeFile);
    EXPECT_EQ(lookups, 0);
    ASSERT_TRUE(read.has_value());
    const QVariantMap timers = read->toMap();
    const QVariantList events = timers.value("calsync_https://crm.example.test:443/").toMap().value("eventIDs").toList();
    const QVariantList persons = timers.value("adrsync_https://crm.example.test:443/").toMap().value("abPersons").toList();
    ASSERT_EQ(events.size(), kBindings);
    ASSERT_EQ(persons.size(), kBindings);
    EXPECT_EQ(events.last(), QVariant(QVariantMap { { "EventUID", "E-19999" }, { "AppointmentId", qint64(kBindings - 1) } }));
    EXPECT_EQ(persons.last().toMap().value("ABPersonID"), "P-19999");
}

TEST(PropertyList, DamagedOrMissingFileIsReportedAndLeftAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.plist");
    const QByteArray garbage("<?xml version=\"1.0\"?><plist><dict><key>Sites</key><dict>");
    ASSERT_TRUE(TestSupport::writeFile(path, garbage));

    Error error;
    EXPECT_FALSE(PropertyList::read(path, &error).has_value());
    EXPECT_EQ(error.domain, PropertyList::kErrorDomain);
    EXPECT_EQ(error.code, PropertyList::ParseFailed);
    EXPECT_EQ(TestSupport::readFile(path), garbage);

    error = {};
    EXPECT_FALSE(PropertyList::read(dir.filePath("missing.plist"), &error).has_value());
    EXPECT_EQ(error.code, PropertyList::FileNotFound);
}

TEST(PropertyList, AStringOrKeyWithANulCharacterDoesNotParse)
{
    // libplist stops the process when asked for such a value; these are refused before it is asked.
    const struct {
        const char* label;
        const char* hex;
    } cases[] = {
        // {"Sites": {}, "ClientID": "ä\0b"}
        { "UTF-16 string", "62706c6973743030d20102030458436c69656e7449445553697465736300e400000062d0080d161c2300000000"
                           "00000101000000000000000500000000000000000000000000000024" },
        // {"Sites": {"ä\0b": {}}}
        { "UTF-16 key", "62706c6973743030d10102555369746573d103046300e400000062d0080b11141b0000000000000101000000"
                        "00000000050000000000000000000000000000001c" },
        // {"Sites": {}, "ClientID": "a\0b"}
        { "ASCII string", "62706c6973743030d20102030458436c69656e74494455536974657353610062d0080d161c20000000000000"
                          "0101000000000000000500000000000000000000000000000021" },
        // {"Sites": {}, "List": ["xxxxxxxxxxxxxxxxxxxx\0"]}: a length of 15 and more follows the marker
        { "long ASCII string", "62706c6973743030d201020305544c697374555369746573a1045f1015787878787878787878787878787878"
                               "787878787800d0080d12181a320000000000000101000000000000000600000000000000000000000000000033" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Error error;
        EXPECT_FALSE(PropertyList::fromData(QByteArray::fromHex(c.hex), &error).has_value());
        EXPECT_EQ(error.domain, PropertyList::kErrorDomain);
        EXPECT_EQ(error.code, PropertyList::ParseFailed);
    }

    // The same strings without the NUL read as they are.
    const auto fine = PropertyList::fromData(QByteArray::fromHex(
        "62706c6973743030d20102030458436c69656e7449445553697465736300e400780062d0080d161c2300000000"
        "00000101000000000000000500000000000000000000000000000024"));
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(fine->toMap().value("ClientID").toString(), QString::fromUtf8("äxb"));
}

TEST(PropertyList, FailedWriteKeepsThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.plist");
    ASSERT_TRUE(PropertyList::write(path, QVariantMap { { "Sites", QVariantMap { { "a", QString("b") } } } }));
    const QByteArray before = TestSupport::readFile(path);

    Error error;
    const QVariantMap unwritable { { "Sites", QVariant::fromValue(QStringList { "x" }) }, { "Bad", QVariant() } };
    EXPECT_FALSE(PropertyList::write(path, unwritable, &error));
    EXPECT_EQ(error.code, PropertyList::UnsupportedValue);
    EXPECT_EQ(TestSupport::readFile(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "keep.plist" });
}

TEST(PropertyList, FilesArePrivate)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("new/folder");
    const QString path = folder + "/private.plist";
    ASSERT_TRUE(PropertyList::write(path, QVariantMap { { "k", QString("v") } }));
    const auto groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const auto filePermissions = QFileInfo(path).permissions();
    EXPECT_TRUE(filePermissions.testFlag(QFileDevice::ReadOwner) && filePermissions.testFlag(QFileDevice::WriteOwner));
    EXPECT_FALSE(filePermissions & (groupOrOther | QFileDevice::ExeOwner));
    const auto folderPermissions = QFileInfo(folder).permissions();
    EXPECT_TRUE(folderPermissions.testFlag(QFileDevice::ExeOwner));
    EXPECT_FALSE(folderPermissions & groupOrOther);
}

namespace {

// Python writes binary lists nested `depth` deep.
QByteArray nestedBinaryArrays(int depth)
{
    const auto result = TestSupport::runProcess(
        "python3", { "-c", "import plistlib, sys\nv = []\nfor _ in range(int(sys.argv[1]) - 1): v = [v]\n"
                           "sys.stdout.buffer.write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))",
                     QString::number(depth) });
    return result.exitCode == 0 ? result.standardOutput : QByteArray();
}

} // namespace

TEST(PropertyList, NestingBeyondTheLimitDoesNotParse)
{
    struct Case {
        const char* name;
        QByteArray data;
        bool readable;
    };
    const Case cases[] = {
        { "xml at the limit", BinaryPlist::nestedXml(PropertyList::kMaxDepth, "<array>"), true },
        { "xml one level deeper", BinaryPlist::nestedXml(PropertyList::kMaxDepth + 2, "<array>"), false },
        { "xml 40,000 deep", BinaryPlist::nestedXml(40000, "<array>"), false },
        { "binary at the limit", nestedBinaryArrays(PropertyList::kMaxDepth), true },
        { "binary deeper", nestedBinaryArrays(PropertyList::kMaxDepth + 2), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.isEmpty());
        Error error;
        EXPECT_EQ(PropertyList::fromData(c.data, &error).has_value(), c.readable);
        if (!c.readable) {
            EXPECT_EQ(error.code, PropertyList::ParseFailed);
        }
    }
}

// Binary files beyond the bounds: libplist followed their references recursively and copied an
// object for each reference, so a file nested 200,000 deep crashed the reader and a few kilobytes
// swelled to gigabytes. The walk of the object table refuses them before a tree is built.
TEST(PropertyList, BinaryFilesBeyondTheBoundsAreRefusedUnparsed)
{
    BinaryPlist selfReference;
    selfReference.array({ selfReference.next() + 1 });
    selfReference.array({ 0 });
    BinaryPlist sharedString;
    const BinaryPlist::Ref text = sharedString.string(QByteArray(64 * 1024, 'x'));
    const BinaryPlist::Ref strings = sharedString.array(QList<BinaryPlist::Ref>(200, text));
    BinaryPlist keyIsDeep;
    // {A: 1} where the key A is itself arrays nested beyond the limit.
    for (int level = 0; level < PropertyList::kMaxDepth; ++level)
        keyIsDeep.array({ keyIsDeep.next() + 1 });
    keyIsDeep.array({});
    const BinaryPlist::Ref value = keyIsDeep.string("v");
    const BinaryPlist::Ref deepKeyDict = keyIsDeep.dict({ { 0, value } });
    BinaryPlist outside;
    outside.array({ 7 });

    struct Case {
        const char* name;
        QByteArray data;
        QString reason;
    };
    const Case cases[] = {
        { "one level beyond the limit", BinaryPlist::nested(PropertyList::kMaxDepth + 1), "deeper" },
        { "200,000 deep (2.6 MB, crashed every start)", BinaryPlist::nested(200000), "deeper" },
        { "an array inside itself", selfReference.bytes(0), "deeper" },
        { "a dictionary key nested beyond the limit", keyIsDeep.bytes(deepKeyDict), "deeper" },
        { "3 levels of 200 references (8 million values)", BinaryPlist::swelling(3, 200), "values" },
        { "4 levels of 100 references (100 million values)", BinaryPlist::swelling(4, 100), "values" },
        { "a 64 KiB string referred to 200 times (12.5 MiB)", sharedString.bytes(strings), "bytes" },
        { "2 levels of 200 references (40,000 values from a file of 900 bytes)", BinaryPlist::swelling(2, 200), "values" },
        { "a reference to an object that is not there", outside.bytes(0), "not a binary" },
        { "a truncated trailer", BinaryPlist::nested(3).chopped(1), "not a binary" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(PropertyList::fromData(c.data, &error).has_value());
        EXPECT_EQ(error.code, PropertyList::ParseFailed);
        EXPECT_TRUE(error.message.contains(c.reason)) << error.message.toStdString();
    }
    // The same files within the bounds read as they are: shared containers and strings are fine as
    // long as the file does not unfold beyond a value and 64 bytes of text per byte of it.
    EXPECT_TRUE(PropertyList::fromData(BinaryPlist::nested(PropertyList::kMaxDepth)).has_value());
    const std::optional<QVariant> swelled = PropertyList::fromData(BinaryPlist::swelling(1, 200));
    ASSERT_TRUE(swelled.has_value());
    EXPECT_EQ(swelled->toMap().value("Sites").toList().size(), 200);
    BinaryPlist fewShares;
    const BinaryPlist::Ref few = fewShares.array(QList<BinaryPlist::Ref>(60, fewShares.string(QByteArray(64 * 1024, 'x'))));
    EXPECT_TRUE(PropertyList::fromData(fewShares.bytes(few), nullptr, PropertyList::kLargeFile).has_value());
}

// The timers file may hold 4 million values and 256 MiB of text, but a small file may not unfold to
// that much: two lists of 1,970 references, the second to one string of 60 bytes, make 3.9 million
// values and 232 MB of text out of 8 KB, 1.4 GB of memory at every start.
TEST(PropertyList, ASmallBinaryFileMayNotUnfoldToTheLargeFilesBounds)
{
    BinaryPlist sharing;
    const BinaryPlist::Ref big = sharing.string(QByteArray(64 * 1024, 'x'));
    const QByteArray shared = sharing.bytes(sharing.array(QList<BinaryPlist::Ref>(2000, big)));

    const struct {
        const char* name;
        QByteArray data;
        const char* reason;
    } cases[] = {
        { "3.9 million values from 8 KB", BinaryPlist::sharedText(1970, 60), "more than" },
        { "a 64 KiB string referred to 2,000 times (125 MiB from 68 KB)", shared, "larger than" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.data.size(), 70 * 1024);
        Error error;
        EXPECT_FALSE(PropertyList::fromData(c.data, &error, PropertyList::kLargeFile).has_value());
        EXPECT_EQ(error.code, PropertyList::ParseFailed);
        EXPECT_TRUE(error.message.contains(c.reason)) << error.message.toStdString();
    }
}

// The depth of an XML file is judged from what libplist's reader reads: end tags inside comments,
// processing instructions, a DOCTYPE, CDATA or an attribute are not ends of arrays to it, and an
// <array\0> is an <array>. A file nested 200,000 deep behind such tags (4.4 MB) made libplist free
// its tree recursively and overflowed the stack at every start.
TEST(PropertyList, XmlNestingCountsWhatTheReaderReads)
{
    const int beyond = PropertyList::kMaxDepth + 2;
    const struct {
        const char* name;
        QByteArray data;
    } deep[] = {
        { "ends inside comments", BinaryPlist::nestedXml(beyond, "<array><!--</array>-->") },
        { "200,000 deep behind comments", BinaryPlist::xmlNestedBehindComments() },
        { "ends inside processing instructions", BinaryPlist::nestedXml(beyond, "<array><?x </array>?>") },
        { "ends inside a DOCTYPE", BinaryPlist::nestedXml(beyond, "<array><!DOCTYPE x [</array>]>") },
        { "ends inside CDATA", BinaryPlist::nestedXml(beyond, "<array><string><![CDATA[</array>]]></string>") },
        { "ends inside an attribute", BinaryPlist::nestedXml(beyond, "<array><string a=\"</array>\">s</string>") },
        { "arrays as <array\\0>", BinaryPlist::nestedXml(beyond, QByteArray("<array\0>", 8)) },
        { "arrays as <array x=\"y\">", BinaryPlist::nestedXml(beyond, "<array x=\"y\">") },
        { "a NUL byte in a comment", BinaryPlist::nestedXml(1, QByteArray("<array><!--\0-->", 15)) },
        { "an unknown tag", BinaryPlist::nestedXml(1, "<array><arrays/>") },
        { "text between tags", BinaryPlist::nestedXml(1, "<array>x") },
        { "an unended comment", BinaryPlist::nestedXml(1, "<array><!--") },
    };
    for (const auto& c : deep) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(PropertyList::fromData(c.data, &error).has_value());
        EXPECT_EQ(error.code, PropertyList::ParseFailed);
    }

    // What the reader skips is skipped alike when it holds no end tags: these read as arrays nested
    // to the limit, whatever the tags between them.
    const QVariant innermost = QVariantList {};
    QVariant expected = innermost;
    for (int level = 1; level < PropertyList::kMaxDepth; ++level)
        expected = QVariantList { expected };
    const struct {
        const char* name;
        QByteArray data;
        QVariant value;
    } readable[] = {
        { "plain", BinaryPlist::nestedXml(PropertyList::kMaxDepth, "<array>"), expected },
        { "with comments and instructions",
          BinaryPlist::nestedXml(PropertyList::kMaxDepth, "<!--<array>--><array><?pi <array>?>", "<!-- --></array >"), expected },
        { "with a DOCTYPE holding tags", BinaryPlist::nestedXml(PropertyList::kMaxDepth, "<array>", "</array>",
                                                   "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ELEMENT plist ANY>]>"
                                                   "<plist version=\"1.0\">"),
          expected },
        { "CDATA and a comment in a string",
          "<plist><array><string>a<![CDATA[<array>]]>b<!--</string>-->c</string><array/></array></plist>",
          QVariantList { QString("a<array>bc"), QVariantList {} } },
        { "an attribute holding a '>' and trailing text the reader never reads",
          "<plist><dict><key a=\"<x>\">k</key><true/></dict></plist>\ntrailing\0",
          QVariantMap { { "k", true } } },
    };
    for (const auto& c : readable) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(PropertyList::fromData(c.data, &error), std::optional<QVariant>(c.value)) << error.message.toStdString();
    }
}

// The bounds count alike in both forms: a tree that passes as a binary file passes as XML, and one
// value more is refused in both.
TEST(PropertyList, BothFormsCountValuesAlike)
{
    const QVariantMap tree { { "Sites", QVariantMap { { "https://a:443/", QVariantMap { { "Sitename", "https://a:443/" },
                                                                                         { "PollingInterval", 15 },
                                                                                         { "List", QVariantList { 1, true, "x" } } } } } },
                             { "Domains", QVariantMap {} } };
    // The keys count: Sites and Domains, the site name, Sitename, PollingInterval and List.
    constexpr qint64 kValues = 16;
    const std::optional<QByteArray> xml = PropertyList::toXml(tree);
    ASSERT_TRUE(xml.has_value());
    const auto converted = TestSupport::runProcess(
        "python3", { "-c", "import plistlib, sys\n"
                           "sys.stdout.buffer.write(plistlib.dumps(plistlib.loads(sys.stdin.buffer.read()), fmt=plistlib.FMT_BINARY))" },
        *xml);
    ASSERT_EQ(converted.exitCode, 0) << converted.standardError.constData();
    for (const QByteArray& data : { *xml, converted.standardOutput }) {
        SCOPED_TRACE(data.left(8).constData());
        EXPECT_EQ(PropertyList::fromData(data, nullptr, { 1 << 20, kValues }), QVariant(tree));
        Error error;
        EXPECT_FALSE(PropertyList::fromData(data, &error, { 1 << 20, kValues - 1 }).has_value());
        EXPECT_TRUE(error.message.contains("more than 15 values")) << error.message.toStdString();
    }
}

namespace {

// The bucket libplist files a dictionary key under: a djb2 hash of its bytes (as signed chars) in a
// table of 4,096 buckets.
uint keyBucket(const QByteArray& key)
{
    uint hash = 5381;
    for (const char c : key)
        hash = hash * 33 + uint(int(c));
    return hash & 0xFFF;
}

QList<QByteArray> plainKeys(int count)
{
    QList<QByteArray> keys;
    for (int i = 0; i < count; ++i)
        keys.append("key-" + QByteArray::number(i));
    return keys;
}

// The largest dictionary kKeyPairs allows.
int keysAtThePairBound()
{
    int keys = 2;
    while (qint64(keys + 1) * keys / 2 <= PropertyList::kKeyPairs)
        ++keys;
    return keys;
}

// `count` ordinary keys of `length` bytes each, the number at their end.
QList<QByteArray> plainKeys(int count, int length)
{
    QList<QByteArray> keys;
    for (int i = 0; i < count; ++i) {
        const QByteArray number = QByteArray::number(i);
        keys.append(QByteArray(length - number.size(), '-') + number);
    }
    return keys;
}

QByteArray binaryDictionary(const QList<QByteArray>& keys)
{
    BinaryPlist plist;
    QList<std::pair<BinaryPlist::Ref, BinaryPlist::Ref>> entries;
    const BinaryPlist::Ref value = plist.string("v");
    for (const QByteArray& key : keys)
        entries.append({ plist.string(key), value });
    return plist.bytes(plist.dict(entries));
}

} // namespace

// libplist compares each key of a dictionary it reads from XML with the keys before it in its bucket
// (with all of them in a dictionary of up to 250 keys): 124,000 keys made to fall in one bucket took
// 345 s at every start. The dictionaries of one file may hold at most kKeyPairs pairs of keys, in both
// forms (what reads as binary is written back as XML); the program's files hold a few keys per
// binding and one or two per site.
TEST(PropertyList, DictionariesTheLibraryWouldCompareKeysOfTooOftenAreRefused)
{
    const QList<QByteArray> colliding = BinaryPlist::keysInOneBucket(20000);
    for (const QByteArray& key : colliding)
        ASSERT_EQ(keyBucket(key), keyBucket(colliding.first())) << key.constData();
    // The largest dictionary the bound allows, and one key more.
    const int atBound = keysAtThePairBound();

    const struct {
        const char* name;
        QByteArray data;
        bool readable;
    } cases[] = {
        { "a dictionary of 20,000 keys in one bucket", BinaryPlist::xmlDictionaries(colliding, 20000), false },
        { "one key more than the bound allows, in one bucket", BinaryPlist::xmlDictionaries(colliding.mid(0, atBound + 1), atBound + 1), false },
        { "one key more than the bound allows, binary", binaryDictionary(plainKeys(atBound + 1)), false },
        { "dictionaries of 250 ordinary keys, each compared with all before it",
          BinaryPlist::xmlDictionaries(plainKeys(250 * int(PropertyList::kKeyPairs / (250 * 249 / 2) + 1)), 250), false },
        { "the largest dictionary the bound allows", BinaryPlist::xmlDictionaries(plainKeys(atBound), atBound), true },
        { "the largest dictionary the bound allows, binary", binaryDictionary(plainKeys(atBound)), true },
        { "the 20,000 keys in one bucket spread over dictionaries of ten", BinaryPlist::xmlDictionaries(colliding, 10), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(PropertyList::fromData(c.data, &error, PropertyList::kLargeFile).has_value(), c.readable)
            << error.message.toStdString();
        if (!c.readable) {
            EXPECT_TRUE(error.message.contains("pairs of keys")) << error.message.toStdString();
        }
    }

    // A configuration of a thousand sites, each named in three dictionaries, reads as it is.
    QVariantMap sites;
    QVariantMap domains;
    QVariantMap dates;
    for (int i = 0; i < 1000; ++i) {
        const QString name = QStringLiteral("https://crm%1.example.com:443/").arg(i);
        QVariantMap site = sampleRecord()["Sites"].toMap().first().toMap();
        site["Sitename"] = name;
        sites.insert(name, site);
        domains.insert(name, QVariantMap { { "Domain", QStringLiteral("crm%1.example.com").arg(i) } });
        dates.insert(name, QDateTime(QDate(2026, 3, 29), QTime(1, 30, 5), Qt::UTC));
    }
    const QVariantMap configuration { { "Sites", sites }, { "Domains", domains }, { "SiteChangeDates", dates } };
    EXPECT_EQ(PropertyList::fromData(*PropertyList::toXml(configuration)), QVariant(configuration));
}

// Each compare reads both keys as far as they agree: 5,793 keys in one bucket stayed within kKeyPairs
// and took 2.1 s to read at 1,000 bytes each, 330 s at 43,000 bytes (a timers file of 249 MB, at every
// start, as the keys survive each rewrite). The bytes of the pairs compared are bounded too, each pair
// counting both its keys as the reader holds them, in both forms: libplist's binary reader compares no
// keys, but what reads as binary is written back as XML, and that has to read at the next start.
TEST(PropertyList, DictionariesTheLibraryWouldReadTooManyBytesOfKeysOfAreRefused)
{
    const int atBound = keysAtThePairBound();
    // The longest keys a dictionary at the pair bound may hold.
    const int longest = int(PropertyList::kKeyBytes / (qint64(atBound) * (atBound - 1)));
    ASSERT_GE(longest, 26) << "keys in one bucket take 26 bytes at this count";
    const QList<QByteArray> thousandBytes = BinaryPlist::keysInOneBucket(atBound, 1000);
    const QList<QByteArray> aByteTooLong = BinaryPlist::keysInOneBucket(atBound, longest + 1);
    // Keys of `longest` bytes, six of them an '&' the file writes as "&amp;", behind a comment.
    QList<QByteArray> escaped;
    for (const QByteArray& key : plainKeys(atBound, longest - 6))
        escaped.append("&amp;&amp;&amp;<!-- x -->&amp;&amp;&amp;" + key);

    const struct {
        const char* name;
        QByteArray data;
        const char* reason; // none: readable
    } cases[] = {
        { "5,793 keys of 1,000 bytes in one bucket", BinaryPlist::xmlDictionary(thousandBytes), "bytes of keys" },
        { "5,793 keys of 1,000 bytes, binary", binaryDictionary(thousandBytes), "bytes of keys" },
        { "keys a byte longer than the bounds allow, in one bucket", BinaryPlist::xmlDictionary(aByteTooLong), "bytes of keys" },
        { "keys a byte longer than the bounds allow, binary", binaryDictionary(aByteTooLong), "bytes of keys" },
        { "three dictionaries of 3,000 keys of 40 bytes", BinaryPlist::xmlDictionaries(plainKeys(9000, 40), 3000), "bytes of keys" },
        { "the longest keys the bounds allow", BinaryPlist::xmlDictionary(plainKeys(atBound, longest)), nullptr },
        { "the longest keys the bounds allow, binary", binaryDictionary(plainKeys(atBound, longest)), nullptr },
        { "the longest keys the bounds allow, written with entities", BinaryPlist::xmlDictionary(escaped), nullptr },
        { "one of the three dictionaries", BinaryPlist::xmlDictionaries(plainKeys(3000, 40), 3000), nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const std::optional<QVariant> read = PropertyList::fromData(c.data, &error, PropertyList::kLargeFile);
        EXPECT_EQ(read.has_value(), !c.reason) << error.message.toStdString();
        if (c.reason) {
            EXPECT_TRUE(error.message.contains(c.reason)) << error.message.toStdString();
        }
    }

    // What a file with such keys holds reads back from what the program writes of it.
    const std::optional<QVariant> entities = PropertyList::fromData(BinaryPlist::xmlDictionary(escaped));
    ASSERT_TRUE(entities.has_value());
    EXPECT_TRUE(entities->toMap().contains(QString::fromLatin1("&&&&&&" + plainKeys(1, longest - 6).first())));
    EXPECT_EQ(PropertyList::fromData(*PropertyList::toXml(*entities)), entities);

    // The timers file of 20,000 appointments: many short keys, a few to each dictionary.
    QVariantList events;
    for (int i = 0; i < 20000; ++i)
        events.append(QVariantMap { { "EventUID", QStringLiteral("3F2504E0-4F89-41D3-9A0C-%1").arg(i, 12, 10, QChar('0')) },
                                    { "AppointmentId", qint64(i) } });
    const QVariantMap timers { { "calsync_https://crm.example.test:443/", QVariantMap { { "eventIDs", events } } } };
    EXPECT_EQ(PropertyList::fromData(*PropertyList::toXml(timers), nullptr, PropertyList::kLargeFile), QVariant(timers));
}

// libplist replaces entities one at a time, moving the rest of the run of text after each: one
// configuration string of 8 MB of "&amp;" took 94 s at every start. The bytes those moves take are
// bounded, each run of text (ended by a comment or CDATA) counted on its own, as the reader moves it.
TEST(PropertyList, EntitiesTheReaderWouldMoveTooManyBytesToReplaceAreRefused)
{
    const quint64 bound = quint64(PropertyList::kEntityBytes);
    const auto inString = [](const QByteArray& text) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sites</key><dict/><key>Notes</key><string>"
            + text + "</string></dict></plist>";
    };
    const auto inKey = [](const QByteArray& text) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sites</key><dict>" "<key>" + text
            + "</key><true/></dict></dict></plist>";
    };
    // What is read: the text with its comment gone and each entity replaced.
    const auto held = [](QByteArray text, const QByteArray& entity, const char* character) {
        return QString::fromUtf8(text.replace("<!---->", "").replace("<![CDATA[]]>", "").replace(entity, character));
    };
    const struct {
        const char* name;
        QByteArray entity;
        const char* character;
        bool key;
    } kinds[] = {
        { "&amp; in a string", "&amp;", "&", false },
        { "&lt; in a key", "&lt;", "<", true },
        { "&#38; in a string", "&#38;", "&", false },
        { "&#x26; in a key", "&#x26;", "&", true },
        { "&#x1F600; in a string", "&#x1F600;", "\xF0\x9F\x98\x80", false },
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // As many entities as fit the bound with a few bytes after them: a string of the cache.
        const qint64 count = qint64(std::sqrt(2.0 * double(bound) / double(kind.entity.size()))) - 2;
        const QByteArray atTheBound = BinaryPlist::entityText(kind.entity, count, bound);
        const auto file = [&](const QByteArray& text) { return kind.key ? inKey(text) : inString(text); };
        const auto value = [&](const QVariant& root) {
            const QVariantMap map = root.toMap();
            return kind.key ? map.value("Sites").toMap().keys().value(0) : map.value("Notes").toString();
        };

        const std::optional<QVariant> read = PropertyList::fromData(file(atTheBound));
        ASSERT_TRUE(read.has_value()) << "at the bound";
        EXPECT_EQ(value(*read), held(atTheBound, kind.entity, kind.character));

        QByteArray oneRun = atTheBound;
        oneRun.replace("<!---->", "");
        QByteArray splitByCdata = atTheBound;
        splitByCdata.replace("<!---->", "<![CDATA[]]>");
        const struct {
            const char* name;
            QByteArray text;
            bool readable;
        } cases[] = {
            { "a byte beyond the bound", BinaryPlist::entityText(kind.entity, count, bound + 1), false },
            { "the same text in one run", oneRun, false },
            { "the runs apart by CDATA", splitByCdata, true },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Error error;
            const std::optional<QVariant> other = PropertyList::fromData(file(c.text), &error, PropertyList::kLargeFile);
            ASSERT_EQ(other.has_value(), c.readable) << error.message.toStdString();
            if (c.readable)
                EXPECT_EQ(value(*other), held(c.text, kind.entity, kind.character));
            else
                EXPECT_TRUE(error.message.contains("entities")) << error.message.toStdString();
        }
    }

    // A configuration as the program writes it, with the few entities a name or an address brings.
    const QVariantMap site { { "Sitename", "https://crm.example.com:443/a&b" }, { "CompanyName", "Müller & Söhne <GmbH> \"Nord\"" } };
    const QVariantMap configuration { { "Sites", QVariantMap { { "https://crm.example.com:443/a&b", site } } } };
    EXPECT_EQ(PropertyList::fromData(*PropertyList::toXml(configuration)), QVariant(configuration));
    EXPECT_EQ(PropertyList::fromData(inString("&lt;a href=&quot;x?a=1&amp;b=2&quot;&gt;&apos;&#233;&#x20AC;")).value_or(QVariant()).toMap().value("Notes"),
              QString::fromUtf8("<a href=\"x?a=1&b=2\">'é€"));
}

// Whatever text a record holds, the file the program writes of it reads again, at once and alike: a
// name of a hundred thousand '&' or '>' characters would otherwise make a file the reader refuses.
TEST(PropertyList, WhatTheProgramWritesReadsAgainHoweverManyEntitiesItsTextsNeed)
{
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        { "'&' only", QString(300000, u'&') },
        { "'>' between words", QStringLiteral("crm.exa>").repeated(120000) },
        { "'<' at the start of a long text", QString(64, u'<') + QString(4000000, u'x') },
        { "all three and more", QString::fromUtf8("<ä&ö>\"'").repeated(50000) },
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap record { { "Notes", c.text }, { c.text.left(70000), true } };
        const QString path = dir.filePath("timers.plist");
        ASSERT_TRUE(PropertyList::write(path, record));
        Error error;
        const std::optional<QVariant> read = PropertyList::read(path, &error, PropertyList::kLargeFile);
        ASSERT_TRUE(read.has_value()) << error.message.toStdString();
        EXPECT_EQ(read->toMap(), record);
        const auto python = TestSupport::runProcess(
            "python3", { "-c", "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(len(d['Notes']), len(d))", path });
        EXPECT_EQ(python.standardOutput.trimmed(), QByteArray::number(c.text.size()) + " 2") << python.standardError.constData();
    }
}

TEST(PropertyList, AFileLargerThanItsBoundIsNotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("alarms.plist");
    QByteArray xml = *PropertyList::toXml(QVariantMap { { "k", "v" } });
    const PropertyList::Bounds bounds { 400, 1000 };
    xml.append(QByteArray(bounds.bytes - xml.size(), ' '));
    ASSERT_TRUE(TestSupport::writeFile(path, xml));
    EXPECT_TRUE(PropertyList::read(path, nullptr, bounds).has_value()) << "at the bound";
    ASSERT_TRUE(TestSupport::writeFile(path, xml + ' '));
    Error error;
    EXPECT_FALSE(PropertyList::read(path, &error, bounds).has_value());
    EXPECT_EQ(error.code, PropertyList::ParseFailed);
    EXPECT_TRUE(error.message.contains("larger than 400 bytes")) << error.message.toStdString();

    // The program's small files stop at 8 MiB, whatever they hold.
    ASSERT_TRUE(TestSupport::writeFile(path, xml + QByteArray(PropertyList::kSmallFile.bytes, ' ')));
    EXPECT_FALSE(PropertyList::read(path).has_value());
    EXPECT_TRUE(PropertyList::read(path, nullptr, PropertyList::kLargeFile).has_value());
}

TEST(PropertyList, AWriteReplacesALinkInsteadOfWritingThroughIt)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("notes.txt");
    const QString path = dir.filePath("alarms.plist");
    ASSERT_TRUE(TestSupport::writeFile(target, "my notes\n"));
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::link(target, path));

    ASSERT_TRUE(PropertyList::write(path, QVariantMap { { "k", "v" } }));
    EXPECT_EQ(TestSupport::readFile(target), "my notes\n");
    EXPECT_TRUE(QFileInfo(target).permissions().testFlag(QFile::ReadOther));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(PropertyList::read(path), QVariant(QVariantMap { { "k", "v" } }));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2) << "no temporary file is left";

    // A folder in the file's place is never written into.
    const QString folder = dir.filePath("timers.plist");
    ASSERT_TRUE(QDir().mkpath(folder + "/inside"));
    Error error;
    EXPECT_FALSE(PropertyList::write(folder, QVariantMap { { "k", "v" } }, &error));
    EXPECT_EQ(error.code, PropertyList::WriteFailed);
    EXPECT_TRUE(QFileInfo(folder + "/inside").isDir());
}

TEST(PropertyList, AnUnreadableFileIsSetAsideUnderAFreeName)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere.txt");
    const QString path = dir.filePath("alarms.plist");
    ASSERT_TRUE(TestSupport::writeFile(target, "not a plist"));
    ASSERT_TRUE(QFile::link(target, path));

    const std::optional<QString> first = PropertyList::setAside(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(QFileInfo(*first).fileName().startsWith("alarms.plist.unreadable-"));
    EXPECT_TRUE(QFileInfo(*first).isSymLink()) << "the link is moved, not its target";
    EXPECT_EQ(TestSupport::readFile(target), "not a plist");
    EXPECT_FALSE(QFileInfo(path).exists() || QFileInfo(path).isSymLink());

    // Another one in the same second gets a name of its own.
    ASSERT_TRUE(TestSupport::writeFile(path, "again"));
    const std::optional<QString> second = PropertyList::setAside(path);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    EXPECT_EQ(TestSupport::readFile(*second), "again");
    EXPECT_FALSE(PropertyList::setAside(path).has_value()) << "nothing left to set aside";
}

TEST(PropertyList, StorableDatesStayWithinWhatTheFileHolds)
{
    const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime earliest = epoch.addSecs(std::numeric_limits<int32_t>::min());
    const QDateTime latest = epoch.addSecs(std::numeric_limits<int32_t>::max());
    const struct {
        const char* name;
        QDateTime date;
        QDateTime stored;
    } cases[] = {
        { "an ordinary date", QDateTime(QDate(2026, 3, 29), QTime(1, 30, 5, 250), QTimeZone::utc()),
          QDateTime(QDate(2026, 3, 29), QTime(1, 30, 5), QTimeZone::utc()) },
        { "the latest", latest, latest },
        { "after 19 January 2069", QDateTime(QDate(2070, 1, 1), QTime(0, 0), QTimeZone::utc()), latest },
        { "the year 9999", QDateTime(QDate(9999, 12, 31), QTime(0, 0), QTimeZone::utc()), latest },
        { "before December 1932", QDateTime(QDate(1901, 1, 1), QTime(0, 0), QTimeZone::utc()), earliest },
        { "invalid", QDateTime(), QDateTime() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime stored = PropertyList::storableDate(c.date);
        EXPECT_EQ(stored, c.stored);
        if (stored.isValid()) {
            EXPECT_TRUE(PropertyList::toXml(QVariantList { stored }).has_value());
        }
    }
}

TEST(PropertyList, OnlyRegularFilesAreRead)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("configuration.plist");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Error error;
    // A FIFO without a writer would block a plain open for ever.
    EXPECT_FALSE(PropertyList::read(fifo, &error).has_value());
    EXPECT_EQ(error.code, PropertyList::ReadFailed);

    error = {};
    EXPECT_FALSE(PropertyList::read(dir.path(), &error).has_value());
    EXPECT_EQ(error.code, PropertyList::ReadFailed);
}

TEST(PropertyList, OwnXmlIsByteForByteTheLibrarysXml)
{
    const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const QVariantMap binding{{"EventUID", QString("3F2504E0-4F89-11D3-9A0C-0305E82C3301")}, {"AppointmentId", qint64(17)}};
    struct Case {
        const char* name;
        QVariant value;
    };
    const Case cases[] = {
        {"escaping", QVariantMap{{"k<&>\"'", QString("a<b>&c\"d'e; &amp; ]]> <!-- x -->")}}},
        {"control characters and blanks", QVariantList{QString("\t\n\r\x01\x1f\x7f"), QString("  lead and trail  "), QString()}},
        {"non-ASCII", QVariantMap{{QString::fromUtf8("Grüße 東京"), QString::fromUtf8("é ß 😀 \u200b \ufeff")}}},
        {"a lone surrogate", QVariantList{QString(QChar(0xd800)) + "x", QString(QChar(0xdc00))}},
        {"NUL in a string", QVariantList{QString::fromUtf8("before\0after", 12), QString(QChar(0))}},
        {"NUL in a key", QVariantMap{{QString::fromUtf8("a\0x", 3), 1}, {QString::fromUtf8("a\0y", 3), 2}}},
        {"empty containers", QVariantMap{{"a", QVariantMap{}}, {"b", QVariantList{}}, {"c", QStringList{}},
                                         {"d", QVariantList{QVariantMap{}, QVariantList{QVariantList{}}}}, {"", QString("")}}},
        {"empty top-level dict", QVariantMap{}},
        {"empty top-level array", QVariantList{}},
        {"integers", QVariantList{0, -1, int(std::numeric_limits<int>::min()), std::numeric_limits<qint64>::max(),
                                  std::numeric_limits<qint64>::min(), quint64(std::numeric_limits<qint64>::max()),
                                  uint(4000000000u), QVariant::fromValue<short>(-3), QVariant::fromValue<long>(-7), QVariant::fromValue<char>('A')}},
        {"booleans", QVariantList{true, false}},
        {"dates", QVariantList{epoch, epoch.addSecs(-1), epoch.addMSecs(-1500), epoch.addMSecs(999),
                               QDateTime(QDate(2026, 3, 29), QTime(1, 30, 5), QTimeZone(3600 * 5 + 1800)),
                               epoch.addSecs(std::numeric_limits<int32_t>::max()), epoch.addSecs(std::numeric_limits<int32_t>::min()),
                               QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::LocalTime)}},
        {"string lists and hashes", QVariantMap{{"l", QStringList{"x", "<y>", ""}}, {"h", QVariantHash{{"b", 2}, {"a", QString("1")}}}}},
        {"deep nesting", QVariantList{QVariantMap{{"x", QVariantList{QVariantMap{{"y", QVariantList{QVariantList{true}}}}}}}}},
        {"top-level scalars", QVariantList{QString("top")}},
        {"top-level string", QString("top & <tail>")},
        {"top-level integer", qint64(-42)},
        {"the timers file", QVariantMap{{"calsync_crm.example.com", QVariantMap{{"eventIDs", QVariantList{binding, binding}}}},
                                        {"adrsync_crm.example.com", QVariantMap{{"abPersons", QVariantList{QVariantMap{
                                             {"ABPersonID", QString("A-1")}, {"PersonBindingUsedInEvent", 2},
                                             {"PersonId", qint64(100001)}, {"hasPicture", true}}}}}},
                                        {"calsync_other", QVariantMap{}}}},
        {"reals and data among the rest", QVariantMap{{"r", 2.5}, {"d", QByteArray("\x00\x01", 2)}, {"s", QString("<s>")}}},
        {"the sites record", sampleRecord()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> own = PropertyList::toXml(c.value);
        const std::optional<QByteArray> library = PropertyList::toXmlThroughLibrary(c.value);
        ASSERT_TRUE(library.has_value());
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(own->toStdString(), library->toStdString());
    }

    // What cannot be written fails the same way, with the library's message.
    const QVariant unwritable[] = {QVariantList{QString("x"), QVariant()}, QVariantMap{{"a", QDateTime()}},
                                   QVariantList{epoch.addSecs(qint64(std::numeric_limits<int32_t>::max()) + 1)},
                                   QVariantList{std::numeric_limits<quint64>::max()}, QVariant::fromValue(QSize(1, 1))};
    for (const QVariant& value : unwritable) {
        Error own;
        Error library;
        EXPECT_FALSE(PropertyList::toXml(value, &own).has_value());
        EXPECT_FALSE(PropertyList::toXmlThroughLibrary(value, &library).has_value());
        EXPECT_EQ(own.code, PropertyList::UnsupportedValue);
        EXPECT_EQ(own.message, library.message);
    }
}
