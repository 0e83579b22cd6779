// The gzip helpers against the real gzip tool and zlib, both directions.
#include <QByteArray>
#include <QRandomGenerator>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <zlib.h>

#include "GZIP.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "ZlibLibrary.h"

using namespace orvane;

namespace {

// Each failing call in the helpers is expected to log exactly one line in this category.
const QString orvaneCategory = QStringLiteral("velmora.orvane");

// Numbered lines with non-ASCII UTF-8 text, cut to exactly size bytes. The repetition makes the
// text compress well.
QByteArray repeatedText(qsizetype size)
{
    QByteArray text;
    for (int line = 0; text.size() < size; ++line)
        text += "Line " + QByteArray::number(line) + ": Grüße aus Velmora, the quick brown fox.\n";
    text.truncate(size);
    return text;
}

// A fixed seed gives the same bytes on every run. Random bytes barely compress.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(42);
    for (auto& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

// gzip data written by zlib itself at a known level, to compare our level mapping against.
QByteArray referenceGzip(const QByteArray& data, int level)
{
    z_stream stream {};
    // windowBits 31 is 15 plus 16, which makes zlib write a gzip header and trailer. 8 is zlib's
    // default memory level.
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus some slack lets one Z_FINISH call finish the stream, which the next check
    // relies on.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, data.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Keeps only the bytes deflate wrote.
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

struct Payload {
    const char* name;
    QByteArray data;
};

// Ranges from one byte to 2 MB and covers text, incompressible random data and highly compressible
// zeros.
std::vector<Payload> payloads()
{
    return {
        {"one byte", QByteArray("x")},
        {"short text", QByteArray("Hello, Orvane!\n")},
        {"text 100 KB", repeatedText(100 * 1024)},
        {"random 300 KB", randomBytes(300 * 1024)},
        {"zeros 2 MB", QByteArray(2 * 1024 * 1024, '\0')},
    };
}

} // namespace

TEST(GzipSignature, RecognizesOnlyTheTwoByteSignature)
{
    // Only the first two bytes decide, so anything shorter is never gzip.
    const struct {
        const char* name;
        QByteArray data;
        bool gzipped;
    } cases[] = {
        {"empty", QByteArray(), false},
        {"first byte only", QByteArray("\x1f", 1), false},
        {"signature only", QByteArray("\x1f\x8b", 2), true},
        {"signature and more", QByteArray("\x1f\x8b\x08\x00", 4), true},
        {"bytes swapped", QByteArray("\x8b\x1f", 2), false},
        {"plain text", QByteArray("plain"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GZIP::isGzippedData(c.data), c.gzipped);
    }
}

TEST(GzipCompression, OutputIsReadByTheGzipTool)
{
    // -1 asks for the default, 0 stores the data, 0.5 is in the middle and 1 is the best level.
    for (const float level : {-1.0f, 0.0f, 0.5f, 1.0f}) {
        for (const auto& payload : payloads()) {
            SCOPED_TRACE(std::string(payload.name) + " at level " + std::to_string(level));
            const auto compressed = GZIP::gzippedDataWithCompressionLevel(payload.data, level);
            ASSERT_TRUE(compressed.has_value());
            EXPECT_TRUE(GZIP::isGzippedData(*compressed));
            // gzip -dc reads the compressed data from standard input and writes the plain bytes to
            // standard output.
            const auto gunzip = TestSupport::runProcess(QStringLiteral("gzip"), {QStringLiteral("-dc")}, *compressed);
            ASSERT_EQ(gunzip.exitCode, 0) << gunzip.standardError.toStdString();
            EXPECT_TRUE(gunzip.standardOutput == payload.data);
        }
    }
}

TEST(GzipCompression, LevelMapsOntoZlibLevels)
{
    // Worked numbers: 0.5 maps to zlib level 5 and 1.0 to 9, so a half step rounds up. Any
    // negative value gives Z_DEFAULT_COMPRESSION.
    const struct {
        const char* name;
        float level;
        int zlibLevel;
    } cases[] = {
        {"negative is the default", -0.1f, Z_DEFAULT_COMPRESSION},
        {"half rounds up", 0.5f, 5},
        {"best", 1.0f, 9},
    };
    const QByteArray text = repeatedText(64 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto compressed = GZIP::gzippedDataWithCompressionLevel(text, c.level);
        ASSERT_TRUE(compressed.has_value());
        // Byte equality with zlib's own output proves which level was chosen, not just that the
        // data round-trips.
        EXPECT_TRUE(*compressed == referenceGzip(text, c.zlibLevel));
    }
    // gzippedData without a level matches zlib's default level.
    EXPECT_TRUE(GZIP::gzippedData(text) == referenceGzip(text, Z_DEFAULT_COMPRESSION));

    // Level 0 stores the data (how stored blocks are cut depends on the output buffer, so the bytes
    // are not compared): the result is a little larger than the input.
    const auto stored = GZIP::gzippedDataWithCompressionLevel(text, 0.0f);
    ASSERT_TRUE(stored.has_value());
    // Stored blocks add framing around the data, so the result must be larger.
    EXPECT_GT(stored->size(), text.size());
}

// Levels above 1.0, infinity and NaN are refused, with one log line each. std::nextafter gives the
// smallest float above 1.0.
TEST(GzipCompression, LevelAboveOneOrNotANumberGivesNoResult)
{
    // Just above 1.0 still rounds to zlib's level 9; it is refused all the same.
    for (const float level : {1.2f, 1.05f, std::nextafter(1.0f, 2.0f), std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(level);
        LogCapture log;
        EXPECT_FALSE(GZIP::gzippedDataWithCompressionLevel("some text", level).has_value());
        EXPECT_EQ(log.lines(orvaneCategory).size(), 1);
    }
    // 1.0 itself is accepted, so the upper bound is inclusive.
    EXPECT_TRUE(GZIP::gzippedDataWithCompressionLevel("some text", 1.0f).has_value());
}

TEST(GzipDecompression, ReadsTheGzipToolsOutput)
{
    for (const auto& payload : payloads()) {
        SCOPED_TRACE(payload.name);
        // gzip -c compresses standard input to standard output.
        const auto gzip = TestSupport::runProcess(QStringLiteral("gzip"), {QStringLiteral("-c")}, payload.data);
        ASSERT_EQ(gzip.exitCode, 0);
        const auto plain = GZIP::gunzippedData(gzip.standardOutput);
        ASSERT_TRUE(plain.has_value());
        EXPECT_TRUE(*plain == payload.data);
    }
}

TEST(GzipDecompression, RoundTripOfHighlyCompressibleText)
{
    // 100 KB of text compress to a small fraction, so the output buffer grows many times.
    const QByteArray text = repeatedText(100 * 1000);
    const auto compressed = GZIP::gzippedData(text);
    ASSERT_TRUE(compressed.has_value());
    // The compressed data is under a tenth of the input's size, so decompression has to grow its
    // output buffer many times.
    ASSERT_LT(compressed->size(), text.size() / 10);
    const auto plain = GZIP::gunzippedData(*compressed);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(*plain == text);
}

TEST(GzipDecompression, OutputBeyondTheLimitGivesNoResult)
{
    // A small bomb: 64 MiB of zeros shrink to about 64 KiB.
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    const auto bomb = GZIP::gzippedData(zeros);
    ASSERT_TRUE(bomb.has_value());
    ASSERT_LT(bomb->size(), 1024 * 1024);

    LogCapture log;
    // The second argument caps the output size. 64 MiB exceeds a 4 MiB cap, so there is no result
    // and one log line.
    EXPECT_FALSE(GZIP::gunzippedData(*bomb, 4 * 1024 * 1024).has_value());
    EXPECT_EQ(log.lines(orvaneCategory).size(), 1);
    // At the limit exactly, the data comes back.
    const auto exact = GZIP::gunzippedData(*bomb, zeros.size());
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->size(), zeros.size());
}

TEST(GzipDecompression, DamagedOrCutOffStreamGivesNoResult)
{
    const QByteArray text = repeatedText(20000);
    const QByteArray good = *GZIP::gzippedData(text);
    QByteArray flippedBody = good;
    // XOR with a nonzero value changes the middle byte of the deflate data.
    flippedBody[good.size() / 2] = static_cast<char>(flippedBody[good.size() / 2] ^ 0x55);
    QByteArray wrongChecksum = good;
    // The gzip trailer ends with the CRC-32 followed by the four-byte length, so size - 6 falls
    // inside the CRC-32.
    wrongChecksum[good.size() - 6] = static_cast<char>(wrongChecksum[good.size() - 6] ^ 0x01);
    // Dropping the last 8 bytes removes the whole trailer. The first 10 bytes are the fixed gzip
    // header alone.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"body byte changed", flippedBody},
        {"checksum changed", wrongChecksum},
        {"cut in the middle", good.left(good.size() / 2)},
        {"trailer missing", good.left(good.size() - 8)},
        {"header only", good.left(10)},
        {"signature only", QByteArray("\x1f\x8b", 2)},
        {"signature then garbage", QByteArray("\x1f\x8bnot a deflate stream at all")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(GZIP::gunzippedData(c.data).has_value());
        // Each failure must log exactly one line. On a mismatch, every captured line is printed.
        EXPECT_EQ(log.lines(orvaneCategory).size(), 1) << log.allLines().join(u'\n').toStdString();
    }
}

TEST(GzipPassThrough, EmptyAndAlreadyConvertedDataComeBackUnchanged)
{
    const QByteArray gzipped = *GZIP::gzippedData("already compressed");
    const QByteArray plain("not compressed");
    const QByteArray empty;

    const auto compressedAgain = GZIP::gzippedData(gzipped);
    ASSERT_TRUE(compressedAgain.has_value());
    // Data that already starts with the signature comes back as the same shared buffer; it is not
    // compressed twice.
    EXPECT_TRUE(compressedAgain->isSharedWith(gzipped));

    const auto plainAgain = GZIP::gunzippedData(plain);
    ASSERT_TRUE(plainAgain.has_value());
    // Data without the signature comes back as is, sharing its buffer.
    EXPECT_TRUE(plainAgain->isSharedWith(plain));

    // Empty input succeeds in both directions and stays empty.
    for (const auto& result : {GZIP::gzippedData(empty), GZIP::gunzippedData(empty)}) {
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->isEmpty());
    }
}

TEST(GzipWithoutZlib, MissingLibraryOrFunctionGivesNoResultAndOneLogLine)
{
    const struct {
        const char* name;
        const char* library;
    } cases[] = {
        {"library missing", "libvelmora-no-such-zlib.so.1"},
        {"functions missing", "libm.so.6"},
    };
    // Made with the default zlib, before either test library is loaded.
    const QByteArray gzipped = *GZIP::gzippedData("text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A ZlibLibrary built from the given file name and passed to each helper below. One file
        // does not exist; the other exists but lacks the zlib functions.
        ZlibLibrary zlib(QString::fromLatin1(c.library));
        {
            LogCapture log;
            // Both compressing and decompressing must fail with one log line when the zlib
            // functions can't be found.
            EXPECT_FALSE(GZIP::gzippedDataWithCompressionLevel("text", -1.0f, zlib).has_value());
            EXPECT_EQ(log.lines(orvaneCategory).size(), 1);
        }
        {
            LogCapture log;
            EXPECT_FALSE(GZIP::gunzippedData(gzipped, zlib).has_value());
            EXPECT_EQ(log.lines(orvaneCategory).size(), 1);
        }
    }
}
