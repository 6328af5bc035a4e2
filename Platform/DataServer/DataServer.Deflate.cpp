#include "Platform/DataServer/DataServer.Deflate.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Inflate.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QThread>

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace DataServer {

namespace {

// The compressed output grows by this much at a time.
constexpr qsizetype kOutputStepBytes = 64 * 1024;

// A zlib header for deflate with a 32 KiB window at the fastest level.
constexpr char kZlibHeader[] = {'\x78', '\x01'};
// An empty stored block marked last: the end of the joined deflate data.
constexpr char kLastEmptyBlock[] = {'\x01', '\x00', '\x00', '\xff', '\xff'};

// A stream's text is cut into pieces of about this size; a piece starts a fresh window, which
// costs a few hundred bytes of output per piece.
constexpr qsizetype kStreamPieceBytes = 256 * 1024;

// Pieces of one stream queued or being deflated at most: a reply holds about this many pieces of
// plain text beyond the one being written.
constexpr size_t kMaxPendingPieces = 4;

} // namespace

Threading::TThreadPool &ReplyWorkers()
{
    static Threading::TThreadPool pool(0, std::max(2, QThread::idealThreadCount()));
    return pool;
}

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
    FAdler = Rtl::Adler32(FAdler, text);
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

struct TDeflateStream::TPending {
    TDeflatePiece Piece;
    QByteArray Text;
    std::optional<Threading::TTask> Task;
};

TDeflateStream::TDeflateStream() = default;

TDeflateStream::~TDeflateStream()
{
    for (size_t i = FDone; i < FPieces.size(); ++i) {
        try {
            if (FPieces[i]->Task)
                FPieces[i]->Task->Wait();
        } catch (...) {
            // Only its memory is left to free.
        }
    }
}

void TDeflateStream::Write(QByteArrayView text)
{
    FText += text;
    if (FText.size() >= kStreamPieceBytes)
        Submit();
}

void TDeflateStream::Submit()
{
    if (FText.isEmpty())
        return;
    WaitForOldestBeyond(kMaxPendingPieces - 1);
    auto pending = std::make_unique<TPending>();
    pending->Text = std::move(FText);
    FText = QByteArray();
    TPending *piece = pending.get();
    FPieces.push_back(std::move(pending));
    piece->Task.emplace(ReplyWorkers().Run([piece] {
        piece->Piece.Write(piece->Text);
        piece->Piece.Finish();
        piece->Text = QByteArray();
    }));
}

void TDeflateStream::WaitForOldestBeyond(size_t pending)
{
    while (FPieces.size() - FDone > pending) {
        FPieces[FDone]->Task->Wait();
        ++FDone;
    }
}

std::vector<const TDeflatePiece *> TDeflateStream::Finish()
{
    // The last piece is deflated here: a short reply never waits for another thread.
    if (!FText.isEmpty()) {
        auto last = std::make_unique<TPending>();
        last->Piece.Write(FText);
        last->Piece.Finish();
        FText = QByteArray();
        WaitForOldestBeyond(0);
        FPieces.push_back(std::move(last));
        FDone = FPieces.size();
    }
    WaitForOldestBeyond(0);
    std::vector<const TDeflatePiece *> pieces;
    pieces.reserve(FPieces.size());
    for (const std::unique_ptr<TPending> &pending : FPieces)
        pieces.push_back(&pending->Piece);
    return pieces;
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
