#include "Platform/Rtl/Rtl.Inflate.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

// Adler-32 as RFC 1950 defines it, a byte at a time.
quint32 PlainAdler32(quint32 AAdler, QByteArrayView ABytes)
{
    quint32 a = AAdler & 0xFFFF;
    quint32 b = AAdler >> 16;
    for (const char byte : ABytes) {
        a = (a + quint8(byte)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

} // namespace

// The checksum matches the definition for short and long inputs, and one counted in pieces, each
// continuing from the last, matches the one counted whole.
TEST(Adler32Test, MatchesTheDefinitionWholeAndInPieces)
{
    EXPECT_EQ(Rtl::Adler32(1, {}), 1u);
    EXPECT_EQ(Rtl::Adler32(1, "Wikipedia"), 0x11E60398u);
    QByteArray bytes(3 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) ^ (i >> 9));
    const quint32 whole = Rtl::Adler32(1, bytes);
    EXPECT_EQ(whole, PlainAdler32(1, bytes));
    quint32 pieces = 1;
    for (qsizetype at = 0; at < bytes.size(); at += 100'003)
        pieces = Rtl::Adler32(pieces, QByteArrayView(bytes).sliced(at, std::min<qsizetype>(100'003, bytes.size() - at)));
    EXPECT_EQ(pieces, whole);
}
