/*
 * Tests that text deflated in separate pieces joins into one zlib stream that zlib itself inflates
 * back to the same bytes, in order. Each piece is written to, finished and then passed by pointer
 * to JoinZlib, whose result goes through Uncompress and is compared with the plain text gathered
 * alongside. The stream tests let TDeflateStream cut the pieces itself and place them between a
 * head and a tail made by hand. The last test damages a joined stream to show that the inflating
 * side notices.
 */
#include "Platform/DataServer/DataServer.Deflate.h"

#include <QRandomGenerator>

#include <numeric>

#include <gtest/gtest.h>
#include <zlib.h>

namespace DataServer {
namespace {

// Inflates a whole zlib stream, checksum included; empty when it is not one.
QByteArray Uncompress(const QByteArray &AData, qsizetype AExpectedSize)
{
    // The spare byte gives zlib a real buffer even when no text is expected, and lets a stream one
    // byte too long show up as a longer result; anything longer still fails and comes back empty.
    QByteArray inflated(AExpectedSize + 1, Qt::Uninitialized);
    uLongf length = static_cast<uLongf>(inflated.size());
    if (uncompress(reinterpret_cast<Bytef *>(inflated.data()), &length, reinterpret_cast<const Bytef *>(AData.constData()),
                   static_cast<uLong>(AData.size())) != Z_OK)
        return {};
    return inflated.left(static_cast<qsizetype>(length));
}

QByteArray Noise(qsizetype ASize)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    // The fixed seed makes every call yield the same sequence, so runs are repeatable and a
    // shorter result is a prefix of a longer one.
    QRandomGenerator generator(29);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

struct TJoinCase {
    const char *Name;
    // Each piece as the texts written into it, in order.
    std::vector<std::vector<QByteArray>> Pieces;
};

class JoinZlibTest : public ::testing::TestWithParam<TJoinCase> {};

TEST_P(JoinZlibTest, InflatesToThePiecesTextsInOrder)
{
    // Held by unique_ptr so that each piece keeps its address while the vector grows.
    std::vector<std::unique_ptr<TDeflatePiece>> pieces;
    QByteArray expected;
    for (const std::vector<QByteArray> &writes : GetParam().Pieces) {
        pieces.push_back(std::make_unique<TDeflatePiece>());
        for (const QByteArray &text : writes) {
            pieces.back()->Write(text);
            expected += text;
        }
        // A case with an empty list reaches this without a single Write, so finishing an untouched
        // piece is covered too.
        pieces.back()->Finish();
        // Length counts the text before deflating: "[", "1,", "2,", "3", "]" give 1+2+2+1+1 = 7.
        EXPECT_EQ(pieces.back()->Length(), qint64(std::accumulate(writes.begin(), writes.end(), qsizetype(0),
                                                                   [](qsizetype ASum, const QByteArray &AText) { return ASum + AText.size(); })));
    }
    std::vector<const TDeflatePiece *> order;
    for (const auto &piece : pieces)
        order.push_back(piece.get());
    const QByteArray joined = JoinZlib(order);
    ASSERT_GE(joined.size(), 2);
    // The header the client's zlib expects, at the fastest level.
    EXPECT_EQ(static_cast<unsigned char>(joined[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(joined[1]), 0x01);
    EXPECT_EQ(Uncompress(joined, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinZlibTest,
    ::testing::Values(TJoinCase{"OnePiece", {{"{\"success\":true}"}}},
                      TJoinCase{"NoText", {{}, {""}}},
                      TJoinCase{"EmptyPiecesBetween", {{"{\"data\":"}, {}, {"[1,2,3]"}, {""}, {"}"}}},
                      TJoinCase{"ManyWritesIntoOnePiece", {{"{\"data\":"}, {"[", "1,", "2,", "3", "]"}, {"}"}}},
                      TJoinCase{"RepeatsAcrossPieces", {{QByteArray(70000, 'a')}, {QByteArray(70000, 'a')}, {"}"}}},
                      // Incompressible text deflates to more than one output step.
                      TJoinCase{"LongerThanAnOutputStep", {{"["}, {Noise(300000), Noise(5)}, {"]"}}}),
    [](const auto &info) { return info.param.Name; });

// A stream cut into many pieces deflated on other threads, between a head and a tail as a reply
// has them, inflates to what was written, in order; writes of every size, up to several pieces.
TEST(DeflateStream, ManyPiecesDeflatedApartInflateToTheTextInOrder)
{
    QByteArray expected = "{\"data\":";
    TDeflatePiece head;
    head.Write(expected);
    head.Finish();
    TDeflateStream stream;
    QRandomGenerator generator(7);
    for (int i = 0; i < 4000; ++i) {
        QByteArray text = QByteArray::number(i) + ',' + Noise(generator.bounded(800));
        // Eight of the 4000 writes, at 0, 500 and so on to 3500, gain a 300000-byte run, against
        // at most 799 bytes of noise in the others.
        if (i % 500 == 0)
            text += QByteArray(300000, char('a' + i % 26));
        stream.Write(text);
        expected += text;
    }
    std::vector<const TDeflatePiece *> pieces{&head};
    // These are plain pointers, so the stream stays in scope until JoinZlib has read them.
    const std::vector<const TDeflatePiece *> rows = stream.Finish();
    EXPECT_GT(rows.size(), 4u);
    pieces.insert(pieces.end(), rows.begin(), rows.end());
    TDeflatePiece tail;
    tail.Write("}");
    tail.Finish();
    pieces.push_back(&tail);
    expected += '}';
    EXPECT_EQ(Uncompress(JoinZlib(pieces), expected.size()), expected);
}

TEST(DeflateStream, AStreamLeftUnfinishedWaitsForItsPieces)
{
    auto stream = std::make_unique<TDeflateStream>();
    for (int i = 0; i < 40; ++i)
        stream->Write(Noise(100000));
    // Destroyed without Finish after 4,000,000 bytes of writes; the test passes if this returns
    // cleanly.
    stream.reset();
    TDeflateStream empty;
    EXPECT_TRUE(empty.Finish().empty());
}

TEST(JoinZlib, ACorruptedPieceIsNoticedByTheChecksum)
{
    TDeflatePiece piece;
    piece.Write(QByteArray("[") + QByteArray(5000, 'x') + "]");
    piece.Finish();
    QByteArray joined = JoinZlib({&piece});
    // A zlib stream ends with its Adler-32 checksum, so flipping a bit here leaves the deflated
    // data intact and only the checksum comparison can fail.
    joined[joined.size() - 1] = char(joined[joined.size() - 1] ^ 0x01);
    EXPECT_TRUE(Uncompress(joined, 5002).isEmpty());
}

} // namespace
} // namespace DataServer
