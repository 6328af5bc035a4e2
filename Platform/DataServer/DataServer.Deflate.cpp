#include "Platform/DataServer/DataServer.Deflate.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Inflate.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QThread>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <mutex>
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

// The compressor's state and its level's work memory: about 360 KiB, reused from piece to piece.
struct TDeflatePiece::TStream {
    isal_zstream Z;
    unsigned char Level[ISAL_DEF_LVL1_DEFAULT];
};

namespace {

// Compressors no piece is using; a few are kept, one per thread that deflates at a time.
class TCompressorShelf {
public:
    std::unique_ptr<TDeflatePiece::TStream> Take()
    {
        {
            const std::lock_guard lock(FMutex);
            if (!FFree.empty()) {
                std::unique_ptr<TDeflatePiece::TStream> compressor = std::move(FFree.back());
                FFree.pop_back();
                return compressor;
            }
        }
        return std::make_unique<TDeflatePiece::TStream>();
    }

    void Give(std::unique_ptr<TDeflatePiece::TStream> compressor)
    {
        const std::lock_guard lock(FMutex);
        if (FFree.size() < kKept)
            FFree.push_back(std::move(compressor));
    }

private:
    static constexpr size_t kKept = 16;
    std::mutex FMutex;
    std::vector<std::unique_ptr<TDeflatePiece::TStream>> FFree;
};

TCompressorShelf &Shelf()
{
    static TCompressorShelf shelf;
    return shelf;
}

} // namespace

Threading::TThreadPool &ReplyWorkers()
{
    static Threading::TThreadPool pool(0, std::max(2, QThread::idealThreadCount()));
    return pool;
}

TDeflatePiece::TDeflatePiece() : FAdler(adler32(0, nullptr, 0)) {}

TDeflatePiece::~TDeflatePiece()
{
    if (FStream)
        Shelf().Give(std::move(FStream));
}

void TDeflatePiece::Write(QByteArrayView text)
{
    Q_ASSERT(!FFinished);
    if (text.isEmpty())
        return;
    FAdler = Rtl::Adler32(FAdler, text);
    FLength += text.size();
    Deflate(text, NO_FLUSH);
}

void TDeflatePiece::Finish()
{
    Q_ASSERT(!FFinished);
    Deflate({}, SYNC_FLUSH);
    FFinished = true;
    Shelf().Give(std::move(FStream));
}

void TDeflatePiece::Deflate(QByteArrayView text, int flush)
{
    if (!FStream) {
        FStream = Shelf().Take();
        // Raw deflate: the pieces share the one header and checksum of JoinZlib.
        isal_zstream &z = FStream->Z;
        isal_deflate_init(&z);
        z.level = 1;
        z.level_buf = FStream->Level;
        z.level_buf_size = sizeof FStream->Level;
        z.gzip_flag = IGZIP_DEFLATE;
        z.end_of_stream = 0;
    }
    isal_zstream &z = FStream->Z;
    z.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(text.data()));
    z.avail_in = uint32_t(text.size());
    z.flush = uint16_t(flush);
    // Done once the input is taken and, for a flush, the flush's empty stored block is out.
    do {
        const qsizetype at = FCompressed.size();
        const qsizetype step = std::max(kOutputStepBytes, qsizetype(z.avail_in) + qsizetype(z.avail_in) / 8 + 1024);
        FCompressed.resize(at + step);
        z.next_out = reinterpret_cast<uint8_t *>(FCompressed.data() + at);
        z.avail_out = uint32_t(step);
        const int result = isal_deflate(&z);
        if (result != COMP_OK)
            throw Rtl::Exception(QStringLiteral("cannot compress a reply (%1)").arg(result));
        FCompressed.resize(at + step - qsizetype(z.avail_out));
    } while (z.avail_in > 0 || z.avail_out == 0 || (flush != NO_FLUSH && z.internal_state.state != ZSTATE_NEW_HDR));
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
