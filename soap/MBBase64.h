#pragma once

#include "SoapRuntimeNamespace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

SOAP_RUNTIME_BEGIN_NAMESPACE

// The Base64 codec of the message runtime (standard alphabet, "=" padding). Document parts of a
// megabyte pass through it on every call, so both directions work on whole groups through tables,
// and on processors that have them, on 32 characters at a time with vector instructions.
class MBBase64 {
public:
    // One line, padded to a multiple of 4 characters; empty data gives "".
    static QString base64Encoding(const QByteArray& data);
    // The same text as ASCII bytes.
    static QByteArray base64EncodedBytes(QByteArrayView data);
    // The length of that text, and the text written to `out` (room for that many characters; no NUL).
    static qsizetype encodedLength(qsizetype dataSize) { return (dataSize + 2) / 3 * 4; }
    static void encode(QByteArrayView data, char* out);
    // The decoded bytes. White space and "=" are skipped wherever they stand; any other character
    // outside the alphabet, a non-ASCII character, or a group of a single value gives std::nullopt.
    // An empty string gives empty data; a null string is a caller error (logged, std::nullopt).
    static std::optional<QByteArray> dataWithBase64EncodedString(const QString& text);
    // The same for text given as UTF-8 bytes, without a UTF-16 copy of it: the result of
    // dataWithBase64EncodedString(QString::fromUtf8(text)), whose decoding drops a leading byte-order
    // mark; any other byte above 0x7F is (part of) a non-ASCII character. Empty text gives empty data.
    static std::optional<QByteArray> dataWithBase64EncodedUtf8(QByteArrayView text);

    // Decodes UTF-8 text that arrives in pieces (a parser's text callbacks): the result is the one
    // of dataWithBase64EncodedUtf8() of all pieces joined.
    class Utf8Decoder {
    public:
        void append(QByteArrayView piece);
        // Appends `piece` only when it is plain Base64 text as XML carries it without any change:
        // alphabet characters, "=", space, tab, CR and LF, with at least one alphabet character, and
        // not where a byte-order mark may still start the text. Otherwise changes nothing and returns
        // false (the caller then hands the piece to append() by way of its XML parser).
        bool appendPlainText(QByteArrayView piece);
        std::optional<QByteArray> finish();

    private:
        void decodePiece(QByteArrayView piece);

        QByteArray m_data;
        qsizetype m_size = 0;
        std::uint32_t m_bits = 0;
        int m_collected = 0;
        bool m_failed = false;
        // The first bytes, held until it is clear whether they are a byte-order mark.
        QByteArray m_head;
        bool m_headDone = false;
    };
};

SOAP_RUNTIME_END_NAMESPACE
