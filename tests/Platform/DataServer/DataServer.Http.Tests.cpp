/*
 * Checks the choice of compressing a reply and the zlib stream that results. Header cases feed
 * AcceptsDeflate, a separate test probes ShouldCompress on both sides of the size threshold, and
 * data cases go through CompressZlib and back through zlib's own uncompress. The larger inputs
 * come from two generators that give the same bytes on every run, so a failure can be repeated.
 */
#include "Platform/DataServer/DataServer.Http.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace DataServer {
namespace {

struct TEncodingCase {
    const char *Name;
    QByteArray Header;
    bool Deflate;
};

class AcceptsDeflateTest : public ::testing::TestWithParam<TEncodingCase> {};

TEST_P(AcceptsDeflateTest, ReadsTheHeaderList)
{
    EXPECT_EQ(AcceptsDeflate(GetParam().Header), GetParam().Deflate);
}

// Name becomes the suffix of the generated test name, so it has to be unique here and hold only
// letters, digits and underscores. The two quality cases belong together: q=0.5 still accepts
// deflate while q=0 refuses it, so finding the word in the header is not enough.
INSTANTIATE_TEST_SUITE_P(Cases, AcceptsDeflateTest,
                         ::testing::Values(TEncodingCase{"WithIdentity", "deflate, identity", true},
                                           TEncodingCase{"Alone", "deflate", true},
                                           TEncodingCase{"UpperCase", "DEFLATE", true},
                                           TEncodingCase{"AmongOthers", "gzip, deflate;q=0.5, br", true},
                                           TEncodingCase{"RefusedByZeroQuality", "deflate;q=0", false},
                                           TEncodingCase{"Missing", "gzip, identity", false},
                                           TEncodingCase{"Empty", "", false}),
                         [](const auto &info) { return info.param.Name; });

TEST(ShouldCompress, OnlyRepliesLongerThanTheThreshold)
{
    // The bound is exclusive: a reply of exactly the threshold stays uncompressed, one byte more
    // is compressed if the client takes deflate.
    EXPECT_FALSE(ShouldCompress(kCompressionThresholdBytes, "deflate"));
    EXPECT_TRUE(ShouldCompress(kCompressionThresholdBytes + 1, "deflate"));
    EXPECT_FALSE(ShouldCompress(kCompressionThresholdBytes + 1, "identity"));
}

QByteArray Incompressible(qsizetype ASize)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    quint32 state = 17;
    for (char &byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From 17 the first
        // state is 1579902326.
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods and would compress. The first state gives 1579902326 >> 24 = 94.
        byte = char(state >> 24);
    }
    return bytes;
}

struct TCompressCase {
    const char *Name;
    QByteArray Data;
};

class CompressZlibTest : public ::testing::TestWithParam<TCompressCase> {};

TEST_P(CompressZlibTest, GivesAZlibStreamThatInflatesBack)
{
    const QByteArray &data = GetParam().Data;
    const QByteArray compressed = CompressZlib(data);
    // Stops the test before the two header bytes are indexed in a shorter result.
    ASSERT_GE(compressed.size(), 2);
    EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x78);
    // The level byte is one of those the client recognises (0x01 is the fastest level).
    EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0x01);
    // The spare byte gives uncompress a real buffer even for empty data, and lets a result one
    // byte too long show up in the comparison below.
    QByteArray inflated(data.size() + 1, Qt::Uninitialized);
    // Goes in as the room available and comes back as the number of bytes written.
    uLongf length = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &length,
                         reinterpret_cast<const Bytef *>(compressed.constData()), static_cast<uLong>(compressed.size())),
              Z_OK);
    EXPECT_EQ(inflated.left(static_cast<qsizetype>(length)), data);
}

// Every third row, starting with row 0, has a null NOTE. Row 1 reads ID 1, number 7 and a text
// note, so the rows are alike without being identical.
QByteArray CyrillicRows(int ACount)
{
    QByteArray rows = "{\"success\":true,\"data\":[";
    for (int i = 0; i < ACount; ++i)
        rows += (i ? "," : "") + QByteArray("{\"ID\":") + QByteArray::number(i) + ",\"NAME\":\"Заказ №" +
                QByteArray::number(i * 7) + "\",\"NOTE\":" + (i % 3 ? "\"примечание\"" : "null") + "}";
    return rows + "]}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressZlibTest,
    ::testing::Values(TCompressCase{"Empty", {}}, TCompressCase{"OneByte", "{"},
                      TCompressCase{"AtTheThreshold", QByteArray(kCompressionThresholdBytes, 'x')},
                      TCompressCase{"Repeated", QByteArray("{\"success\":true,\"data\":[") + QByteArray(5000, 'x') + "]}"},
                      TCompressCase{"CyrillicRowsWithNulls", CyrillicRows(3000)},
                      // Incompressible bytes come out as stored blocks, longer than the input.
                      TCompressCase{"Noise", Incompressible(700000)},
                      TCompressCase{"SeveralMegabytes", CyrillicRows(60000)}),
    [](const auto &info) { return info.param.Name; });

} // namespace
} // namespace DataServer
