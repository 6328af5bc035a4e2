#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <vector>

// Replies compressed as they are written: a large result goes out deflated piece by piece and
// never stands in memory whole. Pieces deflated apart join into one zlib stream, so a head that
// is known only after the rows still comes first in the text the client inflates.
namespace Threading {
class TThreadPool;
}

namespace DataServer {

// The workers that write and deflate replies' rows: they only compute, never wait for anything.
Threading::TThreadPool &ReplyWorkers();

// One piece of a reply's text, raw-deflated at the fastest level.
class TDeflatePiece {
public:
    TDeflatePiece();
    ~TDeflatePiece();
    TDeflatePiece(const TDeflatePiece &) = delete;
    TDeflatePiece &operator=(const TDeflatePiece &) = delete;

    void Write(QByteArrayView text);
    // Ends the piece on a byte boundary and not as the last block, so that another may follow;
    // nothing can be written after it.
    void Finish();

    // What the text deflated to so far; complete once finished.
    const QByteArray &Compressed() const { return FCompressed; }
    // The Adler-32 checksum and length of the text written.
    quint32 Adler() const { return FAdler; }
    qint64 Length() const { return FLength; }

    // The compressor, held from the first text to the finish.
    struct TStream;

private:
    void Deflate(QByteArrayView text, int flush);

    std::unique_ptr<TStream> FStream;
    QByteArray FCompressed;
    quint32 FAdler;
    qint64 FLength = 0;
    bool FFinished = false;
};

// A long text deflated as pieces on worker threads while the text is still being written, so
// that compressing a large reply overlaps reading its rows. A few pieces wait at a time at
// most: a writer faster than the workers waits for the oldest.
class TDeflateStream {
public:
    TDeflateStream();
    // Waits for the pieces still being deflated.
    ~TDeflateStream();
    TDeflateStream(const TDeflateStream &) = delete;
    TDeflateStream &operator=(const TDeflateStream &) = delete;

    void Write(QByteArrayView text);
    // Deflates what is left and returns the finished pieces in the order of their text; nothing
    // can be written after it.
    std::vector<const TDeflatePiece *> Finish();

private:
    struct TPending;
    void Submit();
    void WaitForOldestBeyond(size_t pending);

    QByteArray FText;
    std::vector<std::unique_ptr<TPending>> FPieces;
    size_t FDone = 0;
};

// The finished pieces as one zlib stream that inflates to their texts in this order.
QByteArray JoinZlib(const std::vector<const TDeflatePiece *> &pieces);

} // namespace DataServer
