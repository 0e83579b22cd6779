// Both Base64 codecs: the strict one of the message runtime and the lenient C codec.
#include "Base64.h"
#include "MBBase64.h"
#include "fuzz/Base64Reference.h"

#include <QList>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The cases cover input lengths with a remainder of 0, 1 and 2 bytes, bytes above 0x7F and 100
// bytes; base64Encoding inserts no line break even in a long result.
TEST(MBBase64, EncodesWithPadding)
{
    struct Case { QByteArray data; const char* text; };
    const Case cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""},
        {QByteArray("\x00\xff\xfe", 3), "AP/+"},
        {QByteArray(100, 'z'), "enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6"
                               "enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6enp6eg=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MBBase64::base64Encoding(c.data), QLatin1String(c.text));
    }
}

// A nullopt expected value means the text is refused, while an empty QByteArray means it decodes
// to no bytes; the two must never be confused.
struct DecodeCase {
    const char* name;
    QString text;
    std::optional<QByteArray> expected;
};

class MBBase64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(MBBase64Decode, DecodesOrRefuses)
{
    EXPECT_EQ(MBBase64::dataWithBase64EncodedString(GetParam().text), GetParam().expected);
}

// The reader of UTF-8 bytes (the text of reply elements) follows the same rules.
TEST_P(MBBase64Decode, DecodesUtf8BytesAlike)
{
    // A null QString has no UTF-8 byte form, so the NullString row only runs through the text
    // entry.
    if (GetParam().text.isNull())
        GTEST_SKIP() << "bytes have no null form";
    EXPECT_EQ(MBBase64::dataWithBase64EncodedUtf8(GetParam().text.toUtf8()), GetParam().expected);
}

// In this decoder "=" is skipped wherever it stands and never ends the data. "YQ==YQ==" is the
// values 24,16,24,16: 011000 010000 011000 010000 gives the bytes 0x61, 0x06, 0x10. A final group
// of 3 values gives 2 bytes and of 2 values 1 byte, while a lone value is refused. Blanks and line
// breaks are skipped; any other character outside the standard alphabet is refused, including '-',
// '_', NUL, non-ASCII and a byte-order mark inside the text.
INSTANTIATE_TEST_SUITE_P(
    Table, MBBase64Decode,
    testing::Values(
        DecodeCase{"Plain", "YWJj", QByteArray("abc")},
        DecodeCase{"BlankInsideAndLineBreakBehind", "YW Jj\r\n", QByteArray("abc")},
        DecodeCase{"PaddingInsideIsSkipped", "YW=Jj", QByteArray("abc")},
        DecodeCase{"TwoGroupsWithPadding", "YWJjZA==", QByteArray("abcd")},
        // "=" is skipped, so the values of both groups run together.
        DecodeCase{"PaddingDoesNotEndTheData", "YQ==YQ==", QByteArray("a\x06\x10")},
        DecodeCase{"ThreeValuesGiveTwoBytes", "YWI", QByteArray("ab")},
        DecodeCase{"TwoValuesGiveOneByte", "YQ", QByteArray("a")},
        DecodeCase{"Empty", "", QByteArray("")},
        DecodeCase{"OnlySkippedCharacters", " \t==\n", QByteArray("")},
        DecodeCase{"ExclamationMarkBehind", "YWJj!", std::nullopt},
        DecodeCase{"SingleValue", "Y", std::nullopt},
        DecodeCase{"SingleValueAfterAGroup", "YWJjZ", std::nullopt},
        DecodeCase{"UrlSafeAlphabetIsForeign", "YW-_", std::nullopt},
        DecodeCase{"NonAscii", QString::fromUtf8("YWJj\xC3\xA9"), std::nullopt},
        DecodeCase{"ByteOrderMarkInside", QString::fromUtf8("YW\xEF\xBB\xBFJj"), std::nullopt},
        DecodeCase{"SkippedCharacterInsideALongRun", "YWJjYWJjYWJjYW Jj\nYWJjYWJj", QByteArray("abcabcabcabcabcabc")},
        DecodeCase{"BadCharacterAfterALongRun", "YWJjYWJjYWJjYWJj$", std::nullopt},
        DecodeCase{"NulCharacter", QString("YW") + QChar(0) + QString("Jj"), std::nullopt},
        DecodeCase{"NullString", QString(), std::nullopt}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// One byte-order mark at the start of the bytes is skipped, as Qt's decoding does; a second one is
// refused, and so are bytes that are not valid UTF-8.
TEST(MBBase64, ReadsUtf8LikeItsTextAfterTheByteOrderMark)
{
    // Qt's UTF-8 decoding drops a leading byte-order mark; reading the bytes directly must agree.
    const QByteArray marked("\xEF\xBB\xBFYWJj");
    EXPECT_EQ(MBBase64::dataWithBase64EncodedString(QString::fromUtf8(marked)), QByteArray("abc"));
    EXPECT_EQ(MBBase64::dataWithBase64EncodedUtf8(marked), QByteArray("abc"));
    EXPECT_EQ(MBBase64::dataWithBase64EncodedUtf8("\xEF\xBB\xBF\xEF\xBB\xBFYWJj"), std::nullopt);
    EXPECT_EQ(MBBase64::dataWithBase64EncodedUtf8("YWJj\xFF"), std::nullopt);
}

// Each length from 0 to 299 is checked before the next byte is appended, so the empty input is
// covered too.
TEST(MBBase64, EncodesLikeQtForEveryLength)
{
    QByteArray data;
    for (int length = 0; length < 300; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(MBBase64::base64EncodedBytes(data), data.toBase64());
        data.append(char(length * 151 + 7));
    }
}

// 1,048,577 bytes leave a remainder of 2 when divided by 3, so the text ends in one "=".
TEST(MBBase64, DocumentPartsRoundTripThroughBothReaders)
{
    // A part as large as the stream operations move, once as one line and once broken into lines.
    QByteArray data(1024 * 1024 + 1, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 2654435761u) >> 13);
    const QByteArray text = MBBase64::base64EncodedBytes(data);
    EXPECT_EQ(MBBase64::dataWithBase64EncodedUtf8(text), data);
    EXPECT_EQ(MBBase64::dataWithBase64EncodedString(QString::fromLatin1(text)), data);
    QByteArray broken;
    // Lines of 76 characters, each ended by CRLF.
    for (qsizetype at = 0; at < text.size(); at += 76)
        broken += text.mid(at, 76) + "\r\n";
    EXPECT_EQ(MBBase64::dataWithBase64EncodedUtf8(broken), data);
    EXPECT_EQ(MBBase64::dataWithBase64EncodedString(QString::fromLatin1(broken)), data);
}

TEST(MBBase64, RoundTripsEveryByteAndLength)
{
    QByteArray data;
    for (int length = 0; length < 300; ++length) {
        SCOPED_TRACE(length);
        // base64Encoding yields a QString, so this round trip goes through the text entry.
        EXPECT_EQ(MBBase64::dataWithBase64EncodedString(MBBase64::base64Encoding(data)), data);
        data.append(char(length * 37 + 11));
    }
}

// Texts around every edge of the decoder: the padding forms, line breaks every 76 characters, foreign
// characters at every place of a group and of a long run (the vector path reads 32 characters at a
// time), and the encodings of every length from 0 to 9 bytes. Each must decode exactly as the previous
// decoder did, through the text entry, the UTF-8 entry and the reader of pieces.
std::vector<std::pair<std::string, QByteArray>> edgeTexts()
{
    std::vector<std::pair<std::string, QByteArray>> texts;
    auto add = [&texts](std::string name, QByteArray text) { texts.emplace_back(std::move(name), std::move(text)); };
    // Each prefix of 0 to 9 bytes of the sample is tried as encoded, without padding, with the
    // padding moved to the front, with extra padding and wrapped in blanks.
    for (int length = 0; length <= 9; ++length) {
        const QByteArray data = QByteArray("\x00\xFF\x10\x80zq\x7F\x01\xFE", 9).left(length);
        const QByteArray text = data.toBase64();
        const std::string n = std::to_string(length);
        add("Length" + n, text);
        add("Length" + n + "Unpadded", QByteArray(text).replace("=", ""));
        add("Length" + n + "PaddingMoved", "=" + QByteArray(text).replace("=", ""));
        add("Length" + n + "ExtraPadding", text + "==");
        add("Length" + n + "Blanks", " " + text + " \t\r\n");
    }
    // 1,000 bytes encode to 1,336 characters, many times the 32 the vector path reads at once.
    QByteArray run;
    for (int i = 0; i < 1000; ++i)
        run.append(char(i * 131 + (i >> 3)));
    const QByteArray text = run.toBase64();
    add("LongRun", text);
    QByteArray lines;
    QByteArray crlfLines;
    for (qsizetype at = 0; at < text.size(); at += 76) {
        lines += text.mid(at, 76) + "\n";
        crlfLines += text.mid(at, 76) + "\r\n";
    }
    add("LinesOf76", lines);
    add("CrLfLinesOf76", crlfLines);
    add("LinesOf76WithoutTheLastBreak", crlfLines.chopped(2));
    // The second break goes in at 151 because the first insertion shifted the text by one, so both
    // lines hold 75 characters.
    add("LinesOf75", QByteArray(text).insert(75, '\n').insert(151, '\n'));
    add("PaddingInTheMiddleOfARun", QByteArray(text).insert(40, "=="));
    const char foreign[] = { '!', '-', '_', '.', ':', '@', '[', '`', '{', '\x7F', '\x80', '\xC3', '\0', '*' };
    // Positions 0 to 69 cycle through the 14 foreign characters, reaching into the third block of
    // 32 characters.
    for (int at = 0; at < 70; ++at) {
        const char c = foreign[at % int(sizeof foreign)];
        QByteArray bad = text.left(100);
        bad[at] = c;
        add("Foreign" + std::to_string(int(static_cast<unsigned char>(c))) + "At" + std::to_string(at), bad);
    }
    // 97 characters are 24 full groups and one lone value.
    add("SingleValueAtTheEndOfARun", text.left(97));
    add("ByteOrderMarkFirst", "\xEF\xBB\xBF" + text.left(64));
    add("ByteOrderMarkCut", "\xEF\xBB" + text.left(64));
    return texts;
}

TEST(MBBase64, DecodesEdgeCasesLikeThePreviousDecoder)
{
    for (const auto& [name, text] : edgeTexts()) {
        SCOPED_TRACE(name);
        const std::optional<QByteArray> expected = Base64Reference::decodeUtf8(text);
        EXPECT_EQ(MBBase64::dataWithBase64EncodedUtf8(text), expected);
        EXPECT_EQ(MBBase64::dataWithBase64EncodedString(QString::fromLatin1(text)),
                  Base64Reference::decodeText(QString::fromLatin1(text)));
        // These piece sizes cut groups, line breaks and the byte-order mark at different places;
        // 33 is one more than a vector block.
        for (const qsizetype pieceSize : { 1, 3, 7, 33 }) {
            MBBase64::Utf8Decoder decoder;
            for (qsizetype at = 0; at < text.size(); at += pieceSize)
                decoder.append(QByteArrayView(text).sliced(at, qMin(pieceSize, text.size() - at)));
            EXPECT_EQ(decoder.finish(), expected) << "pieces of " << pieceSize;
        }
    }
}

TEST(MBBase64, ReaderOfPiecesKeepsEmptyAndMissingApart)
{
    MBBase64::Utf8Decoder nothing;
    // A decoder that got nothing finishes with empty bytes, not with nullopt.
    EXPECT_EQ(nothing.finish(), QByteArray(""));
    MBBase64::Utf8Decoder single;
    single.append("Y");
    EXPECT_EQ(single.finish(), std::nullopt);
}

QByteArray encode(const QByteArray& data, bool separateLines)
{
    size_t length = 0;
    // The C codec returns a buffer the caller frees with free, after the bytes have been copied
    // out.
    char* text = NewBase64Encode(data.constData(), size_t(data.size()), separateLines, &length);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), length); // NUL-terminated, length without the NUL
    QByteArray result(text, qsizetype(length));
    free(text);
    return result;
}

TEST(NewBase64Encode, BreaksLinesOnlyWhenMoreInputFollows)
{
    struct Case { const char* name; int bytes; bool separateLines; QList<int> lineLengths; };
    // 48 bytes fill exactly one 64-character line with no break after it; 49 bytes add a break and
    // "YQ==". With breaks off, 97 bytes give 33 groups, 132 characters. Empty input is one line of
    // length 0.
    const Case cases[] = {
        {"Empty", 0, true, {0}},
        {"OneFullLine", 48, true, {64}},
        {"OneMoreByte", 49, true, {64, 4}},
        {"TwoFullLines", 96, true, {64, 64}},
        {"TwoLinesAndOne", 97, true, {64, 64, 4}},
        {"NoLineBreaksWhenAsked", 97, false, {132}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data(c.bytes, 'q');
        const QByteArray text = encode(data, c.separateLines);
        QList<int> lengths;
        for (const QByteArray& line : text.split('\n'))
            lengths.append(int(line.endsWith('\r') ? line.size() - 1 : line.size()));
        EXPECT_EQ(lengths, c.lineLengths);
        // Every line break is CRLF; no bare LF appears.
        EXPECT_EQ(text.count('\n'), text.count("\r\n"));
        EXPECT_EQ(QByteArray::fromBase64(QByteArray(text).replace("\r\n", "")), data);
    }
    EXPECT_EQ(encode("abc", true), "YWJj");
    EXPECT_EQ(encode("ab", true), "YWI=");
    EXPECT_EQ(encode("a", true), "YQ==");
}

TEST(NewBase64Decode, SkipsEverythingOutsideTheAlphabet)
{
    struct Case { const char* name; QByteArray text; QByteArray expected; };
    // The C decoder skips every byte outside the alphabet, high bytes included, ignores a trailing
    // lone value instead of refusing it, and yields an empty buffer for input with no Base64 in
    // it.
    const Case cases[] = {
        {"AsteriskBehind", "YWJj*", "abc"},
        {"LineBreakBehind", "YWJj\r\n", "abc"},
        {"HighBytesInside", "YW\xc3\xa9Jj", "abc"},
        {"PaddedPair", "YWI=", "ab"},
        {"PaddedSingle", "YQ==", "a"},
        {"TrailingSingleValueAddsNothing", "YWJjZ", "abc"},
        {"Garbage", "!!!***", ""},
        {"Empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t length = 0;
        void* bytes = NewBase64Decode(c.text.constData(), size_t(c.text.size()), &length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(QByteArray(static_cast<const char*>(bytes), qsizetype(length)), c.expected);
        free(bytes);
    }
    // The largest size value means "up to the NUL".
    size_t length = 0;
    // Decoding stops at the NUL, so "ZGVm" after it is never read.
    void* bytes = NewBase64Decode("YWJj\0ZGVm", SIZE_MAX, &length);
    EXPECT_EQ(QByteArray(static_cast<const char*>(bytes), qsizetype(length)), "abc");
    free(bytes);
}

TEST(Base64Category, WrapsTheCCodec)
{
    const QByteArray data(49, 'q');
    const QString text = Base64::base64EncodedString(data);
    // 49 bytes give one full line of 64 characters, CRLF, then "YQ==": 70 characters in all.
    EXPECT_EQ(text.size(), 64 + 2 + 4);
    EXPECT_EQ(Base64::dataFromBase64String(text), data);
    EXPECT_EQ(Base64::dataFromBase64Data(text.toLatin1()), data);
    // Decoding through the wrapper is lenient like the C codec, so the é between the groups is
    // skipped.
    EXPECT_EQ(Base64::dataFromBase64String(QString::fromUtf8("YW\xC3\xA9Jj")), "abc");
}

} // namespace
