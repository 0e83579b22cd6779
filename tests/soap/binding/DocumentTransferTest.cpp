// Documents of several megabytes moved through the stream operations in parts of 1 MiB, the way the
// task engine moves them: every byte arrives, in both directions, and the wire carries plain Base64.
#include "BasicHttpBinding_RuzeDer5Binding.h"
#include "BasicHttpBinding_RuzeDer5BindingResponse.h"
#include "BindingTestSupport.h"
#include "CrmServer.h"
#include "RuzeDerMessages.h"
#include "RuzeDerServerSvc.h"

#include <gtest/gtest.h>

namespace {

// Sent as both version arguments of every stream call below; the tests treat it as an opaque
// string that must simply be passed along.
const QString kVersion = QStringLiteral("13.4.4.0");
// Size of every read request and every uploaded part: 1,048,576 bytes, the same for reading and
// writing.
constexpr qint64 kPart = 1024 * 1024;
// Not a multiple of the part size, nor of the three bytes of a Base64 group.
constexpr qint64 kDocumentSize = 3 * kPart + 1000 * 3 + 2;

// Fills the document with a fixed pseudo-random sequence, so every run compares the same bytes and
// a part that is misplaced, repeated or dropped cannot match by chance.
QByteArray documentBytes()
{
    QByteArray bytes(kDocumentSize, Qt::Uninitialized);
    quint32 state = 0x9E3779B9u;
    for (char& byte : bytes) {
        // A linear congruential step modulo 2^32; only the top byte is kept because the low bits
        // of such a generator repeat with short periods.
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

class DocumentTransferTest : public testing::Test {
protected:
    // A fatal assertion here ends the test before its body runs, so no test sends calls without a
    // running server and a ticket.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ticket = server.issueTicket();
        // Seeds document 7 with the generated bytes; both tests open their streams on this id.
        server.withModel([this](Fixtures::CrmModel& model) {
            model.documents[7].fileName = QStringLiteral("Plan.pdf");
            model.documents[7].content = document;
        });
    }

    // Each call gets a binding of its own; only the stream id links the calls of one transfer.
    std::shared_ptr<BasicHttpBinding_RuzeDer5Binding> binding() const
    {
        return RuzeDerServerSvc::BasicHttpBinding_RuzeDer5BindingWithURLString(server.serviceUrl());
    }

    TestSessionContext context;
    Fixtures::CrmServer server;
    QString ticket;
    const QByteArray document = documentBytes();
};

TEST_F(DocumentTransferTest, ReadStreamDeliversEveryPartWhole)
{
    auto begin = std::make_shared<tns1_BeginReadStream>();
    begin->setDocumentId(7);
    const auto opened = binding()->BeginReadStreamUsingParameters(begin, kVersion, kVersion, ticket)
                            ->bodyPartsOfClass<tns1_BeginReadStreamResponse>();
    ASSERT_EQ(opened.size(), 1);
    // 3 × 1,048,576 + 3,002 = 3,148,730 bytes, which a double holds exactly, so the comparison can
    // be exact.
    ASSERT_EQ(opened.first()->Length(), double(kDocumentSize));

    QByteArray received;
    // Positions 0, 1, 2 and 3 MiB make four calls; the last asks for a full part though only 3,002
    // bytes remain.
    for (qint64 position = 0; position < kDocumentSize; position += kPart) {
        SCOPED_TRACE(position);
        auto part = std::make_shared<tns1_ReadStreamPart>();
        part->setStreamId(opened.first()->StreamId());
        part->setLength(double(kPart));
        part->setStreamPosition(double(position));
        const auto parts = binding()->ReadStreamPartUsingParameters(part, kVersion, kVersion, ticket)
                               ->bodyPartsOfClass<tns1_ReadStreamPartResponse>();
        ASSERT_EQ(parts.size(), 1);
        ASSERT_TRUE(parts.first()->Response().has_value());
        // The last part must come back shortened to what is left, not padded to the requested
        // size.
        EXPECT_EQ(parts.first()->Length(), double(qMin(kPart, kDocumentSize - position)));
        received += *parts.first()->Response();
    }
    EXPECT_TRUE(received == document) << "received " << received.size() << " bytes";
}

TEST_F(DocumentTransferTest, WriteStreamStoresEveryPartWhole)
{
    // 3,148,729 bytes, so after EndWriteStream the stored content must have the uploaded length,
    // not keep the old 3,148,730.
    const QByteArray upload = document.right(kDocumentSize - 1); // a different length than the stored one
    auto begin = std::make_shared<tns1_BeginWriteStream>();
    begin->setDocumentId(7);
    begin->setSupportsLocking(true);
    const auto opened = binding()->BeginWriteStreamUsingParameters(begin, kVersion, kVersion, ticket)
                            ->bodyPartsOfClass<tns1_BeginWriteStreamResponse>();
    ASSERT_EQ(opened.size(), 1);

    // mid() stops at the end of the upload, so the fourth and last part carries 3,001 bytes.
    for (qint64 position = 0; position < upload.size(); position += kPart) {
        SCOPED_TRACE(position);
        auto part = std::make_shared<tns1_WriteStreamPart>();
        part->setStreamId(opened.first()->StreamId());
        part->setStreamPosition(double(position));
        part->setDocumentId(7);
        part->setDocumentData(upload.mid(position, kPart));
        const auto reply = binding()->WriteStreamPartUsingParameters(part, kVersion, kVersion, ticket);
        ASSERT_FALSE(reply->error().isSet()) << reply->error().toString().toStdString();
        ASSERT_FALSE(reply->fault().has_value()) << reply->fault()->faultstring().toStdString();
        // The part travels as one line of Base64, exactly.
        const std::optional<Fixtures::CrmCall> call = server.lastCall(QStringLiteral("WriteStreamPart"));
        ASSERT_TRUE(call);
        // Qt's toBase64 inserts no line breaks, so any wrapping or added whitespace on the wire
        // makes this fail.
        EXPECT_TRUE(call->field(QStringLiteral("DocumentData")) == QString::fromLatin1(upload.mid(position, kPart).toBase64()));
    }
    auto end = std::make_shared<tns1_EndWriteStream>();
    end->setDocumentId(7);
    end->setStreamId(opened.first()->StreamId());
    end->setSupportsLocking(true);
    EXPECT_FALSE(binding()->EndWriteStreamUsingParameters(end, kVersion, kVersion, ticket)->error().isSet());
    // Checked in the server's model only after the stream is ended, whole upload against whole
    // stored document.
    EXPECT_TRUE(server.model().documents.value(7).content == upload);
}

} // namespace
