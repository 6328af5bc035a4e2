#include "Platform/DataServer/DataServer.Deflate.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <zlib.h>

namespace DataServer {

namespace {

// The compressed output grows by this much at a time.
constexpr qsizetype kOutputStepBytes = 64 * 1024;

// A zlib header for deflate with a 32 KiB window at the fastest level.
constexpr char kZlibHeader[] = {'\x78', '\x01'};
// An empty stored block marked last: the end of the joined deflate data.
constexpr char kLastEmptyBlock[] = {'\x01', '\x00', '\x00', '\xff', '\xff'};

} // namespace

struct TDeflatePiece::TStream {
    z_stream Z{};
};

TDeflatePiece::TDeflatePiece() : FStream(std::make_unique<TStream>()), FAdler(adler32(0, nullptr, 0))
{
    // Raw deflate (negative window bits): the pieces share the one header and checksum of JoinZlib.
    if (deflateInit2(&FStream->Z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Rtl::Exception(QStringLiteral("cannot start compressing a reply"));
}

TDeflatePiece::~TDeflatePiece() { deflateEnd(&FStream->Z); }

void TDeflatePiece::Write(QByteArrayView text)
{
    Q_ASSERT(!FFinished);
    if (text.isEmpty())
        return;
    FAdler = adler32_z(FAdler, reinterpret_cast<const Bytef *>(text.data()), size_t(text.size()));
    FLength += text.size();
    Deflate(text, Z_NO_FLUSH);
}

void TDeflatePiece::Finish()
{
    Q_ASSERT(!FFinished);
    Deflate({}, Z_SYNC_FLUSH);
    FFinished = true;
}

void TDeflatePiece::Deflate(QByteArrayView text, int flush)
{
    z_stream &z = FStream->Z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = uInt(text.size());
    do {
        const qsizetype at = FCompressed.size();
        FCompressed.resize(at + kOutputStepBytes);
        z.next_out = reinterpret_cast<Bytef *>(FCompressed.data() + at);
        z.avail_out = uInt(kOutputStepBytes);
        const int result = deflate(&z, flush);
        Q_ASSERT(result == Z_OK || result == Z_BUF_ERROR);
        Q_UNUSED(result);
        FCompressed.resize(at + kOutputStepBytes - qsizetype(z.avail_out));
    } while (z.avail_out == 0);
}

QByteArray JoinZlib(const std::vector<const TDeflatePiece *> &pieces)
{
    qsizetype size = sizeof(kZlibHeader) + sizeof(kLastEmptyBlock) + 4;
    for (const TDeflatePiece *piece : pieces)
        size += piece->Compressed().size();
    QByteArray joined;
    joined.reserve(size);
    joined.append(kZlibHeader, sizeof(kZlibHeader));
    uLong adler = adler32(0, nullptr, 0);
    for (const TDeflatePiece *piece : pieces) {
        joined += piece->Compressed();
        adler = adler32_combine64(adler, piece->Adler(), piece->Length());
    }
    joined.append(kLastEmptyBlock, sizeof(kLastEmptyBlock));
    for (int shift = 24; shift >= 0; shift -= 8)
        joined += char((adler >> shift) & 0xff);
    return joined;
}

} // namespace DataServer
