#include "TovrinUtils/Components/kvtDataList/kvtDataList.Binary_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Files_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList_p.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Inflate.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_CRC_FOLDING 1
#define VELMORA_UTF8_SHUFFLE 1
#else
#define VELMORA_CRC_FOLDING 0
#define VELMORA_UTF8_SHUFFLE 0
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kSaltSize = 16;
constexpr int kIVSize = 16;
constexpr int kKeyStretchRounds = 10000;

// Header sizes: signature, version, flags, creation time, record count, payload length; the CRC
// adds four.
constexpr int kHeaderSize = 22;
constexpr int kChecksumSize = 4;
constexpr int kLegacyHeaderSize = 5;

constexpr quint8 kFlagCompressed = 0x01;
constexpr quint8 kFlagEncrypted = 0x02;
constexpr quint8 kFlagChecksum = 0x04;
constexpr quint8 kFlagSchema = 0x08;

// The smallest record (its cell count), cell (name length and tag) and schema field (name
// length, type and maximum length): a count that needs more bytes than are left is a lie.
constexpr qsizetype kMinRecordBytes = 4;
constexpr qsizetype kMinCellBytes = 5;
constexpr qsizetype kMinSchemaFieldBytes = 9;
// Reading a stream of unknown length grows the buffer by this much at a time.
constexpr qint64 kReadChunkBytes = qint64(1) << 20;
// Column names are decoded once per position as long as they repeat; wider records decode the rest.
constexpr qsizetype kMaxCachedNames = 4096;
// A large records block is decoded this many records at a time, and stored this many blocks at
// a time.
constexpr qint32 kBlockRecords = 4096;
constexpr size_t kStoreGroup = 4;

constexpr double kEstimatedCompressionRatio = 0.4;

[[noreturn]] void FailFormat(const QString &AMessage) { throw EtvBinaryFormatError(AMessage); }

[[noreturn]] void FailChecksum() { FailFormat(QStringLiteral("Checksum validation failed: file may be corrupted")); }

// A stream that ended after AHave bytes of the ALength its header announced.
[[noreturn]] void FailPayloadCut(qint64 ALength, qint64 AHave)
{
    FailFormat(Rtl::Format(QStringLiteral("Stored payload length %d, but the stream ended after %d bytes"),
                           {ALength, AHave}));
}

// Refuses an announced length beyond what a stream of known length holds from its position.
void CheckPayloadFits(QIODevice &AStream, qint64 ALength)
{
    const qint64 left = AStream.size() - AStream.pos();
    if (ALength > left)
        FailFormat(Rtl::Format(QStringLiteral("Stored payload length %d exceeds the %d bytes left in the stream"),
                               {ALength, left}));
}

QString MessageOf(const std::exception &AError)
{
    if (const auto *rtl = dynamic_cast<const Rtl::Exception *>(&AError))
        return rtl->Message();
    return QString::fromUtf8(AError.what());
}

// ---- Little-endian buffers ----

// The plain payload as a list of chunks, so a large table is never copied to grow the buffer.
// Chunks double from 64 KiB to 8 MiB; no chunk reaches past kMaxBinaryPayloadBytes, so the
// limit is checked only when a chunk is added.
class TByteWriter {
public:
    TByteWriter() = default;
    // Hands every filled chunk to ASink and fills the same chunk again instead of keeping them.
    explicit TByteWriter(std::function<void(QByteArrayView)> ASink) : FSink(std::move(ASink)) {}

    void Byte(quint8 AValue) { *Room(1) = char(AValue); }
    void Int32(qint32 AValue) { qToLittleEndian(AValue, Room(4)); }
    void UInt32(quint32 AValue) { qToLittleEndian(AValue, Room(4)); }
    void Int64(qint64 AValue) { qToLittleEndian(AValue, Room(8)); }
    void Double(double AValue)
    {
        quint64 bits = 0;
        std::memcpy(&bits, &AValue, sizeof bits);
        qToLittleEndian(bits, Room(8));
    }
    void Bytes(QByteArrayView ABytes)
    {
        const char *from = ABytes.data();
        qsizetype left = ABytes.size();
        while (left > 0) {
            if (FPos == FEnd)
                NextChunk(left);
            const qsizetype n = std::min<qsizetype>(left, FEnd - FPos);
            std::memcpy(FPos, from, size_t(n));
            FPos += n;
            from += n;
            left -= n;
        }
    }
    // A length-prefixed text already in UTF-8.
    void Text(QByteArrayView AUtf8)
    {
        Int32(qint32(AUtf8.size()));
        Bytes(AUtf8);
    }
    // A length-prefixed text, encoded in place when the chunk has room for the longest encoding.
    void Text(QStringView AText)
    {
        const qsizetype longest = 4 + AText.size() * 3;
        if (FEnd - FPos >= longest) {
            char *end = kvtBinary::WriteUtf8(AText, FPos + 4);
            qToLittleEndian(qint32(end - FPos - 4), FPos);
            FPos = end;
            return;
        }
        FScratch.resize(AText.size() * 3);
        const qsizetype n = kvtBinary::WriteUtf8(AText, FScratch.data()) - FScratch.data();
        Text(QByteArrayView(FScratch.constData(), n));
    }

    // Bytes written elsewhere: with a sink handed to it after what the chunk holds, else copied.
    void Pass(QByteArrayView ABytes)
    {
        if (!FSink) {
            Bytes(ABytes);
            return;
        }
        Flush();
        CheckLimit(ABytes.size());
        FSink(ABytes);
        FDone += ABytes.size();
    }

    qint64 Size() const { return FDone + (FChunks.empty() ? 0 : FPos - FChunks.back().constData()); }

    // Where ASize bytes may be written in place, or nil when the chunk has less room; Advance
    // then moves past what was written.
    char *Reserve(qsizetype ASize) const { return FEnd - FPos >= ASize ? FPos : nullptr; }
    void Advance(char *AEnd)
    {
        Q_ASSERT(AEnd >= FPos && AEnd <= FEnd);
        FPos = AEnd;
    }

    // With a sink: hands over what the chunk holds.
    void Flush()
    {
        Q_ASSERT(FSink);
        if (FChunks.empty())
            return;
        char *start = FChunks.back().data();
        if (FPos > start)
            FSink(QByteArrayView(start, FPos - start));
        FDone += FPos - start;
        FPos = start;
    }

    std::vector<QByteArray> TakePieces()
    {
        CloseChunk();
        FPos = FEnd = nullptr;
        FDone = 0;
        return std::move(FChunks);
    }

private:
    static constexpr qsizetype kFirstChunkBytes = qsizetype(1) << 16;
    static constexpr qsizetype kLargestChunkBytes = qsizetype(1) << 23;
    static constexpr qsizetype kSinkChunkBytes = qsizetype(1) << 20;

    // Fixed-size items are never split across chunks.
    char *Room(qsizetype ASize)
    {
        if (FEnd - FPos < ASize)
            NextChunk(ASize);
        char *at = FPos;
        FPos += ASize;
        return at;
    }
    void CloseChunk()
    {
        if (FChunks.empty())
            return;
        QByteArray &last = FChunks.back();
        const qsizetype used = FPos - last.constData();
        last.resize(used);
        FDone += used;
    }
    void NextChunk(qsizetype AAtLeast)
    {
        if (FSink && !FChunks.empty() && AAtLeast <= FChunks.back().size()) {
            Flush();
            CheckLimit(AAtLeast);
            return;
        }
        if (FSink)
            Flush();
        else
            CloseChunk();
        const qint64 left = CheckLimit(AAtLeast);
        const qsizetype size = qsizetype(std::min<qint64>(
            std::max<qint64>({AAtLeast, FSink ? kSinkChunkBytes : kFirstChunkBytes,
                              std::min<qint64>(FDone, kLargestChunkBytes)}),
            left));
        if (FSink)
            FChunks.clear();
        FChunks.emplace_back(size, Qt::Uninitialized);
        FPos = FChunks.back().data();
        FEnd = FPos + size;
    }
    // The room left under the payload limit, which must hold AAtLeast more bytes.
    qint64 CheckLimit(qsizetype AAtLeast) const
    {
        const qint64 left = kMaxBinaryPayloadBytes - FDone;
        if (AAtLeast > left)
            FailFormat(Rtl::Format(QStringLiteral("Table data too large for the binary format (max %d bytes)"),
                                   {kMaxBinaryPayloadBytes}));
        return left;
    }

    std::vector<QByteArray> FChunks;
    char *FPos = nullptr;
    char *FEnd = nullptr;
    qint64 FDone = 0;   // bytes in the chunks before the last, or handed to the sink
    QByteArray FScratch;
    std::function<void(QByteArrayView)> FSink;
};

// An inflate stream over the whole of ACompressed, ended when it goes out of scope.
struct TInflateStream {
    explicit TInflateStream(QByteArrayView ACompressed)
    {
        if (inflateInit(&Stream) != Z_OK)
            FailFormat(QString::fromLatin1(zError(Z_MEM_ERROR)));
        Stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(ACompressed.data()));
        Stream.avail_in = uInt(std::min<qsizetype>(ACompressed.size(), std::numeric_limits<uInt>::max()));
    }
    ~TInflateStream() { inflateEnd(&Stream); }
    TInflateStream(const TInflateStream &) = delete;
    TInflateStream &operator=(const TInflateStream &) = delete;

    z_stream Stream{};
};

// A fault of an inflate call that returned AStatus: a cut stream, or the inflater's message.
void CheckInflateStatus(const z_stream &AStream, int AStatus)
{
    if (AStatus == Z_BUF_ERROR && AStream.avail_in == 0)
        FailFormat(QStringLiteral("unexpected end of compressed data"));
    if (AStatus != Z_OK && AStatus != Z_BUF_ERROR && AStatus != Z_STREAM_END)
        FailFormat(AStream.msg ? QString::fromLatin1(AStream.msg) : QString::fromLatin1(zError(AStatus)));
}

// Slots filled in turn on a worker thread ahead of one reader that takes them in order: AFill
// fills one (it must not throw) and answers whether another follows. The worker waits while
// every slot is filled and not yet released; it is stopped and joined when the ring goes,
// whether the reader took every slot or not.
template <class TSlot, size_t kSlots>
class TFillAhead {
public:
    using TFillSlot = std::function<bool(TSlot &ASlot)>;

    // std::system_error when no thread is to be had.
    TFillAhead(std::span<TSlot, kSlots> ASlots, const char *AWorkerName, TFillSlot AFill)
        : FSlots(ASlots), FWorkerName(AWorkerName), FFill(std::move(AFill))
    {
        FWorker = std::thread([this] { Work(); });
    }
    ~TFillAhead()
    {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FFree.notify_one();
        FWorker.join();
    }
    TFillAhead(const TFillAhead &) = delete;
    TFillAhead &operator=(const TFillAhead &) = delete;

    // The next filled slot, valid until released; nil once the last was taken.
    TSlot *Take()
    {
        std::unique_lock lock(FMutex);
        FReady.wait(lock, [this] { return FFilled > FTaken || FEnded; });
        return FFilled > FTaken ? &FSlots[FTaken++ % kSlots] : nullptr;
    }
    // Hands the oldest slot taken back for filling.
    void Release()
    {
        {
            const std::lock_guard lock(FMutex);
            ++FReleased;
        }
        FFree.notify_one();
    }

private:
    void Work()
    {
        pthread_setname_np(pthread_self(), FWorkerName);
        for (bool more = true; more;) {
            TSlot *slot = nullptr;
            {
                std::unique_lock lock(FMutex);
                FFree.wait(lock, [this] { return FStop || FFilled - FReleased < kSlots; });
                if (FStop)
                    return;
                slot = &FSlots[FFilled % kSlots];
            }
            more = FFill(*slot);
            {
                const std::lock_guard lock(FMutex);
                ++FFilled;
                FEnded = !more;
            }
            FReady.notify_one();
        }
    }

    std::span<TSlot, kSlots> FSlots;
    const char *FWorkerName;
    TFillSlot FFill;
    // Slot n holds the n-th fill; all three counters are shared under FMutex.
    quint64 FFilled = 0;
    quint64 FTaken = 0;
    quint64 FReleased = 0;
    bool FEnded = false;
    bool FStop = false;
    std::mutex FMutex;
    std::condition_variable FReady;
    std::condition_variable FFree;
    std::thread FWorker;   // last: started once everything it uses is in place
};

// A byte stream a window at a time, for readers that never need the whole of it at once; AFill
// fills the next window (the bytes it made, at most its room; its last argument set once the
// stream has ended). A large stream is filled on a worker thread a few windows ahead of the
// reader, so that reading one window overlaps filling the next; a small one as the reader asks.
// What AFill throws reaches the reader with the window it was filling. The worker is stopped and
// joined when the pipeline goes, whether the reader got to the end or not.
class TWindowPipeline {
public:
    static constexpr qsizetype kWindowBytes = qsizetype(1) << 20;
    // Room before each window, where a reader may put the unread end of the window before it.
    static constexpr qsizetype kLeadBytes = qsizetype(1) << 16;
    using TFill = std::function<qsizetype(char *AOut, qsizetype ARoom, bool &ALast)>;

    // AWorkerName: the worker's thread name, or nil for no worker.
    TWindowPipeline(TFill AFill, const char *AWorkerName) : FFill(std::move(AFill)), FWorkerName(AWorkerName)
    {
        if (!FWorkerName)
            return;
        // Allocated here: memory the worker's own allocations would get is new to the process on
        // every load, and faulting it in costs more than the work.
        for (TSlot &slot : FSlots)
            slot.Buffer = QByteArray(kLeadBytes + kWindowBytes, Qt::Uninitialized);
        try {
            FAhead.emplace(std::span(FSlots), FWorkerName, [this](TSlot &ASlot) {
                Fill(ASlot, kWindowBytes);
                return !ASlot.Last && !ASlot.Error;
            });
        } catch (const std::system_error &) {
            // No thread to be had: the reader fills each window itself.
        }
    }
    TWindowPipeline(const TWindowPipeline &) = delete;
    TWindowPipeline &operator=(const TWindowPipeline &) = delete;

    // The next window's bytes, with kLeadBytes of room before them that the reader may write,
    // valid until the window is released; an empty view once the stream has ended. A reader holds
    // at most two windows at a time.
    QByteArrayView Take()
    {
        if (FTakenLast)
            return {};
        TSlot *slot = nullptr;
        if (FAhead) {
            slot = FAhead->Take();
            Q_ASSERT(slot);
        } else {
            Q_ASSERT(FFilled - FReleased < kSlots);
            // Windows grow to their full size over the first few, so a small payload never asks
            // for a large buffer.
            slot = &FSlots[FFilled % kSlots];
            Fill(*slot, std::min(kWindowBytes, kFirstWindowBytes << std::min<quint64>(FFilled, 4)));
            ++FFilled;
        }
        ++FTaken;
        FTakenLast = slot->Last || slot->Error;
        if (slot->Error)
            std::rethrow_exception(slot->Error);
        return QByteArrayView(slot->Buffer.constData() + kLeadBytes, slot->Size);
    }
    // For a reader that holds one window at a time: the window taken before handed back, then
    // the next taken.
    QByteArrayView TakeNext()
    {
        if (FTaken > FReleased)
            Release();
        return Take();
    }
    // Hands the oldest window taken back for refilling.
    void Release()
    {
        Q_ASSERT(FReleased < FTaken);
        ++FReleased;
        if (FAhead)
            FAhead->Release();
    }

private:
    static constexpr quint64 kSlots = 4;
    // The first window the reader fills itself; the next ones double up to kWindowBytes.
    static constexpr qsizetype kFirstWindowBytes = qsizetype(1) << 16;

    struct TSlot {
        QByteArray Buffer;
        qsizetype Size = 0;
        bool Last = false;
        std::exception_ptr Error;
    };

    // Fills the next window, at most ASize bytes, into ASlot; a failure is kept in the slot for the
    // reader.
    void Fill(TSlot &ASlot, qsizetype ASize) noexcept
    {
        try {
            if (ASlot.Buffer.size() < kLeadBytes + ASize)
                ASlot.Buffer = QByteArray(kLeadBytes + ASize, Qt::Uninitialized);
            ASlot.Size = FFill(ASlot.Buffer.data() + kLeadBytes, ASize, ASlot.Last);
        } catch (...) {
            ASlot.Error = std::current_exception();
        }
    }

    TFill FFill;
    const char *FWorkerName;
    std::array<TSlot, kSlots> FSlots;
    // Windows filled by the reader itself, taken and released so far; window n is in slot
    // n % kSlots.
    quint64 FFilled = 0;
    quint64 FTaken = 0;
    quint64 FReleased = 0;
    bool FTakenLast = false;
    std::optional<TFillAhead<TSlot, kSlots>> FAhead;   // last: the worker uses everything above
};

// Below this a worker and its windows would cost more to set up than they save.
constexpr qsizetype kWorkerMinBytes = qsizetype(1) << 19;
// Smaller plain payloads of files are read from their mapping.
constexpr qint64 kFileWindowsMinBytes = TWindowPipeline::kWindowBytes;

// ASize bytes of a file at payload offset AFrom into AOut, the payload of ALength bytes starting
// at file offset AAt; the file's own offset is left alone. A file that holds fewer fails as a
// cut payload.
void ReadPayloadAt(int AHandle, qint64 AAt, qint64 ALength, qint64 AFrom, char *AOut, qsizetype ASize)
{
    qsizetype have = 0;
    while (have < ASize) {
        const ssize_t got = ::pread(AHandle, AOut + have, size_t(ASize - have), off_t(AAt + AFrom + have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            FailPayloadCut(ALength, AFrom + have);
        have += got;
    }
}

// ALength bytes of a file from offset AAt, read window by window with the file's own offset left
// alone; AOnRead hears each window's bytes as they are read. The file must hold them all.
class TFileWindows : public TWindowPipeline {
public:
    TFileWindows(int AHandle, qint64 AAt, qint64 ALength, std::function<void(QByteArrayView)> AOnRead = {})
        : TWindowPipeline(Reader(AHandle, AAt, ALength, std::move(AOnRead)),
                          ALength >= kWorkerMinBytes ? "kvtb read" : nullptr)
    {
    }

private:
    static TFill Reader(int AHandle, qint64 AAt, qint64 ALength, std::function<void(QByteArrayView)> AOnRead)
    {
        return [=, read = qint64(0)](char *AOut, qsizetype ARoom, bool &ALast) mutable {
            const qsizetype have = qsizetype(std::min<qint64>(ARoom, ALength - read));
            ReadPayloadAt(AHandle, AAt, ALength, read, AOut, have);
            read += have;
            ALast = read == ALength;
            if (AOnRead)
                AOnRead(QByteArrayView(AOut, have));
            return have;
        };
    }
};

// The windows of a pipeline as the contiguous runs a TByteReader asks for: the unread end of one
// window is put in the room before the next, or runs longer than that are gathered in a buffer
// of their own.
class TWindowSource {
public:
    explicit TWindowSource(std::unique_ptr<TWindowPipeline> APipeline) : FPipeline(std::move(APipeline)) {}

    // AKept, the unread end of the last run, followed by at least the next window's bytes, at
    // least ANeed bytes in all unless the stream ends first.
    QByteArrayView Next(QByteArrayView AKept, qsizetype ANeed)
    {
        const QByteArrayView window = FPipeline->Take();
        if (window.isEmpty())
            return AKept;
        if (AKept.size() <= TWindowPipeline::kLeadBytes && AKept.size() + window.size() >= ANeed) {
            char *const start = const_cast<char *>(window.data()) - AKept.size();
            if (!AKept.isEmpty())
                std::memcpy(start, AKept.data(), size_t(AKept.size()));
            ReleaseHeld();
            FHeld = true;
            return QByteArrayView(start, AKept.size() + window.size());
        }
        QByteArray run;
        run.reserve(std::max(ANeed, AKept.size() + window.size()));
        run.append(AKept);
        ReleaseHeld();
        run.append(window);
        FPipeline->Release();
        while (run.size() < ANeed) {
            const QByteArrayView more = FPipeline->Take();
            if (more.isEmpty())
                break;
            run.append(more);
            FPipeline->Release();
        }
        FRun.swap(run);
        return FRun;
    }

private:
    void ReleaseHeld()
    {
        if (FHeld)
            FPipeline->Release();
        FHeld = false;
    }

    std::unique_ptr<TWindowPipeline> FPipeline;
    bool FHeld = false;   // the last run is in a pipeline window, not in FRun
    QByteArray FRun;
};

// Every read is checked against the bytes left; a shortfall is EtvBinaryFormatError naming the
// item and its offset in the data. The data is a view, or a stream of ATotal bytes read a window
// at a time as the reads reach it; each view a read returns is valid until the next read.
class TByteReader {
public:
    explicit TByteReader(QByteArrayView AData) : FData(AData), FTotal(AData.size()) {}
    // ATotal bytes a window at a time.
    TByteReader(std::unique_ptr<TWindowPipeline> AWindows, qsizetype ATotal)
        : FSource(std::make_unique<TWindowSource>(std::move(AWindows))), FTotal(ATotal)
    {
    }

    qsizetype Position() const { return FBase + FPos; }
    qsizetype Left() const { return FTotal - Position(); }

    quint8 Byte(const char *AWhat) { return quint8(*Take(1, AWhat)); }
    qint32 Int32(const char *AWhat) { return qFromLittleEndian<qint32>(Take(4, AWhat)); }
    qint64 Int64(const char *AWhat) { return qFromLittleEndian<qint64>(Take(8, AWhat)); }
    double Double(const char *AWhat)
    {
        const quint64 bits = qFromLittleEndian<quint64>(Take(8, AWhat));
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A signed length read before: 0 or less is no bytes.
    QByteArrayView Bytes(qint32 ALength, const char *AWhat)
    {
        if (ALength <= 0)
            return {};
        return QByteArrayView(Take(ALength, AWhat), ALength);
    }
    // A count of items of at least AMinBytes each; 0 or less is none.
    qint32 Count(const char *AWhat, qsizetype AMinBytes)
    {
        const qsizetype at = Position();
        const qint32 count = Int32(AWhat);
        if (count > 0 && count > Left() / AMinBytes)
            FailFormat(Rtl::Format(QStringLiteral("Corrupt binary data at offset %d: %s %d does not fit in the %d bytes left"),
                                   {at, AWhat, count, Left()}));
        return std::max(count, 0);
    }

private:
    const char *Take(qsizetype ASize, const char *AWhat)
    {
        if (ASize > Left()) [[unlikely]]
            FailShort(ASize, AWhat);
        if (ASize > FData.size() - FPos) [[unlikely]]
            Refill(ASize);
        const char *at = FData.data() + FPos;
        FPos += ASize;
        return at;
    }
    [[gnu::noinline]] void Refill(qsizetype ASize)
    {
        Q_ASSERT(FSource);
        FData = FSource->Next(FData.sliced(FPos), ASize);
        FBase += FPos;
        FPos = 0;
        if (FData.size() < ASize)
            FailFormat(QStringLiteral("unexpected end of compressed data"));
    }
    [[noreturn, gnu::cold, gnu::noinline]] void FailShort(qsizetype ASize, const char *AWhat) const
    {
        FailFormat(Rtl::Format(QStringLiteral("Corrupt binary data at offset %d: %s needs %d bytes, %d left"),
                               {Position(), AWhat, ASize, Left()}));
    }

    std::unique_ptr<TWindowSource> FSource;
    QByteArrayView FData;
    qsizetype FTotal;
    qsizetype FBase = 0;   // the data's offset in the payload
    qsizetype FPos = 0;
};

// Where the blocks of kBlockRecords records of a records block start in the payload; the last
// entry is where the records block ends.
struct TBlockPlan {
    qint32 Records = 0;
    std::vector<qsizetype> Starts;

    qsizetype Blocks() const { return Starts.empty() ? 0 : qsizetype(Starts.size()) - 1; }
};

// Walks the schema and records blocks checking only their structure, as reading them checks it:
// every count, length and value must fit in the data. The data comes a run at a time from ANext,
// an empty run at its end, so its length is known only there. Every item of a count needs at
// least the count's least bytes, so a count too large for the data always leaves the data ending
// inside its items: the counts still open then are checked, outermost first, and the failure is
// the one a reader that knew the length from the start would give.
template <class FNext>
class TStructureWalker {
public:
    // APlan, when given, learns where the records block's blocks start.
    explicit TStructureWalker(FNext ANext, TBlockPlan *APlan = nullptr) : FSource(std::move(ANext)), FPlan(APlan) {}

    // The offset after the blocks.
    qsizetype Walk(bool AHasSchema)
    {
        if (AHasSchema) {
            const qint32 fields = OpenCount(0, "field count", kMinSchemaFieldBytes);
            for (qint32 f = 0; f < fields; ++f) {
                SkipLength(Int32("field name length"), "field name");
                Skip(1, "field type");
                Skip(4, "field size");
            }
        }
        const qint32 records = OpenCount(0, "record count", kMinRecordBytes);
        if (FPlan) {
            FPlan->Records = std::max(records, 0);
            FPlan->Starts.clear();
        }
        for (qint32 r = 0; r < records; ++r) {
            if (FPlan && r % kBlockRecords == 0)
                FPlan->Starts.push_back(Position());
            const qint32 cells = OpenCount(1, "cell count", kMinCellBytes);
            for (qint32 c = 0; c < cells; ++c) {
                SkipLength(Int32("column name length"), "column name");
                switch (Byte("type tag") & 0x7F) {
                case quint8(TThSafeFieldType::tftString): SkipLength(Int32("string length"), "string value"); break;
                case quint8(TThSafeFieldType::tftInteger): Skip(8, "integer value"); break;
                case quint8(TThSafeFieldType::tftFloat): Skip(8, "float value"); break;
                case quint8(TThSafeFieldType::tftBoolean): Skip(1, "boolean value"); break;
                case quint8(TThSafeFieldType::tftDateTime): Skip(8, "date-time value"); break;
                default: break;
                }
            }
        }
        if (FPlan)
            FPlan->Starts.push_back(Position());
        FOpen = 0;
        return Position();
    }

    // Runs on to the end of the data; its length.
    qsizetype Finish()
    {
        while (NextRun()) {
        }
        return FTotal;
    }

private:
    struct TOpenCount {
        qsizetype At;
        qint32 Count;
        qsizetype MinBytes;
        const char *What;
    };

    qsizetype Position() const { return FBase + (FAt - FStart); }

    qint32 OpenCount(int ADepth, const char *AWhat, qsizetype AMinBytes)
    {
        FOpen = ADepth;
        const qsizetype at = Position();
        const qint32 count = Int32(AWhat);
        FCounts[ADepth] = {at, count, AMinBytes, AWhat};
        FOpen = ADepth + 1;
        return std::max(count, 0);
    }
    qint32 Int32(const char *AWhat)
    {
        char bytes[4];
        const char *at = FAt;
        if (FEnd - FAt >= 4) [[likely]]
            FAt += 4;
        else
            at = Gather(bytes, 4, AWhat);
        return qFromLittleEndian<qint32>(at);
    }
    quint8 Byte(const char *AWhat)
    {
        if (FAt < FEnd) [[likely]]
            return quint8(*FAt++);
        char byte = 0;
        Gather(&byte, 1, AWhat);
        return quint8(byte);
    }
    // A signed length read before: 0 or less is no bytes.
    void SkipLength(qint32 ALength, const char *AWhat)
    {
        if (ALength > 0)
            Skip(ALength, AWhat);
    }
    void Skip(qsizetype ASize, const char *AWhat)
    {
        if (ASize <= FEnd - FAt) [[likely]]
            FAt += ASize;
        else
            SkipAcross(ASize, AWhat);
    }

    [[gnu::noinline]] const char *Gather(char *ATarget, qsizetype ASize, const char *AWhat)
    {
        const qsizetype at = Position();
        for (qsizetype have = 0; have < ASize;) {
            if (FAt == FEnd && !NextRun())
                FailShort(at, ASize, AWhat);
            const qsizetype n = std::min(ASize - have, qsizetype(FEnd - FAt));
            std::memcpy(ATarget + have, FAt, size_t(n));
            FAt += n;
            have += n;
        }
        return ATarget;
    }
    [[gnu::noinline]] void SkipAcross(qsizetype ASize, const char *AWhat)
    {
        const qsizetype at = Position();
        qsizetype left = ASize;
        for (;;) {
            const qsizetype n = std::min(left, qsizetype(FEnd - FAt));
            FAt += n;
            left -= n;
            if (left == 0)
                return;
            if (!NextRun())
                FailShort(at, ASize, AWhat);
        }
    }
    bool NextRun()
    {
        FBase += FEnd - FStart;
        const QByteArrayView run = FSource();
        FStart = FAt = run.data();
        FEnd = FStart + run.size();
        if (run.isEmpty())
            FTotal = FBase;
        return !run.isEmpty();
    }
    [[noreturn, gnu::cold, gnu::noinline]] void FailShort(qsizetype AAt, qsizetype ASize, const char *AWhat) const
    {
        for (int i = 0; i < FOpen; ++i) {
            const TOpenCount &open = FCounts[i];
            const qsizetype left = FTotal - (open.At + 4);
            if (open.Count > 0 && qint64(open.Count) * open.MinBytes > left)
                FailFormat(Rtl::Format(QStringLiteral("Corrupt binary data at offset %d: %s %d does not fit in the %d bytes left"),
                                       {open.At, open.What, open.Count, left}));
        }
        FailFormat(Rtl::Format(QStringLiteral("Corrupt binary data at offset %d: %s needs %d bytes, %d left"),
                               {AAt, AWhat, ASize, FTotal - AAt}));
    }

    FNext FSource;
    TBlockPlan *FPlan;
    const char *FStart = nullptr;
    const char *FAt = nullptr;
    const char *FEnd = nullptr;
    qsizetype FBase = 0;    // the run's offset in the data
    qsizetype FTotal = 0;   // known once the data has ended
    // The counts whose items are being read: the schema's or the records', then the record's cells.
    std::array<TOpenCount, 2> FCounts{};
    int FOpen = 0;
};

// ---- Streams ----

// A fixed-size header field; a stream that ends inside one fails like any short stream read.
void ReadFixed(QIODevice &AStream, char *ABuffer, qint64 ASize)
{
    if (AStream.read(ABuffer, ASize) != ASize)
        throw Rtl::EInOutError(QStringLiteral("Stream read error"));
}

quint8 ReadByte(QIODevice &AStream)
{
    char value = 0;
    ReadFixed(AStream, &value, 1);
    return quint8(value);
}

template <typename T>
T ReadLittleEndian(QIODevice &AStream)
{
    char bytes[sizeof(T)];
    ReadFixed(AStream, bytes, sizeof bytes);
    return qFromLittleEndian<T>(bytes);
}

double ReadDouble(QIODevice &AStream)
{
    const quint64 bits = ReadLittleEndian<quint64>(AStream);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Exactly ALength bytes that the header announced. The length is checked against what the stream
// holds before anything is allocated; a stream of unknown length is read as far as it goes.
QByteArray ReadAnnounced(QIODevice &AStream, qint64 ALength)
{
    if (ALength < 0)
        FailFormat(Rtl::Format(QStringLiteral("Invalid stored payload length: %d"), {ALength}));
    const bool known = !AStream.isSequential();
    if (known)
        CheckPayloadFits(AStream, ALength);
    QByteArray result(known ? qsizetype(ALength) : 0, Qt::Uninitialized);
    qsizetype have = 0;
    while (have < ALength) {
        const qint64 want = known ? ALength - have : std::min(ALength - have, kReadChunkBytes);
        if (!known)
            result.resize(have + want);
        const qint64 got = AStream.read(result.data() + have, want);
        have += std::max<qint64>(got, 0);
        if (got <= 0 && !AStream.waitForReadyRead(-1))
            FailPayloadCut(ALength, have);
    }
    result.resize(have);
    return result;
}

// Maps the whole range at once instead of a page fault per few pages as the reads reach them.
void PopulateMapping(const uchar *AStart, qint64 ALength)
{
#if defined(MADV_POPULATE_READ)
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = std::uintptr_t(AStart) & ~(page - 1);
    // Advice only: an older kernel refuses it and the pages fault in as they are read.
    madvise(reinterpret_cast<void *>(from), size_t(std::uintptr_t(AStart) + std::uintptr_t(ALength) - from),
            MADV_POPULATE_READ);
#else
    Q_UNUSED(AStart);
    Q_UNUSED(ALength);
#endif
}

// The announced payload; from a file, its mapped bytes (valid while the file is open) instead of
// a copy.
QByteArray ReadPayload(QIODevice &AStream, qint64 ALength)
{
    auto *file = qobject_cast<QFile *>(&AStream);
    const qint64 at = AStream.pos();
    if (file && ALength > 0 && ALength <= AStream.size() - at) {
        if (uchar *mapped = file->map(at, ALength)) {
            PopulateMapping(mapped, ALength);
            AStream.seek(at + ALength);
            return QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(ALength));
        }
    }
    return ReadAnnounced(AStream, ALength);
}

// The rest of the stream, for the legacy layout that has no payload length.
QByteArray ReadRest(QIODevice &AStream)
{
    if (!AStream.isSequential() && AStream.size() - AStream.pos() > kMaxBinaryPayloadBytes)
        FailFormat(Rtl::Format(QStringLiteral("Records data exceeds %d bytes"), {kMaxBinaryPayloadBytes}));
    QByteArray result;
    for (;;) {
        const QByteArray chunk = AStream.read(kReadChunkBytes);
        if (chunk.isEmpty() && !(AStream.isSequential() && AStream.waitForReadyRead(-1)))
            return result;
        result.append(chunk);
        if (result.size() > kMaxBinaryPayloadBytes)
            FailFormat(Rtl::Format(QStringLiteral("Records data exceeds %d bytes"), {kMaxBinaryPayloadBytes}));
    }
}

// Puts the stream back where it was when the scope ends.
class TPositionRestorer {
public:
    explicit TPositionRestorer(QIODevice &AStream) : FStream(AStream), FPosition(AStream.pos()) {}
    ~TPositionRestorer() { FStream.seek(FPosition); }
    TPositionRestorer(const TPositionRestorer &) = delete;
    TPositionRestorer &operator=(const TPositionRestorer &) = delete;
    qint64 Position() const { return FPosition; }

private:
    QIODevice &FStream;
    qint64 FPosition;
};

void CheckSignature(QIODevice &AStream)
{
    char signature[sizeof kBinarySignature];
    ReadFixed(AStream, signature, sizeof signature);
    if (std::memcmp(signature, kBinarySignature, sizeof signature) != 0)
        FailFormat(QStringLiteral("Invalid file format: wrong signature"));
}

// The fields of a version 2 header that a save fills in.
struct THeader {
    quint8 Flags = 0;
    double Created = 0.0;
    qint32 Records = 0;
    quint32 Crc = 0;
    qint64 Size = 0;
};

void WriteHeader(QIODevice &AStream, const THeader &AHeader, bool AChecksum)
{
    TByteWriter header;
    header.Bytes(QByteArrayView(kBinarySignature, sizeof kBinarySignature));
    header.Byte(kBinaryFormatVersion);
    header.Byte(AHeader.Flags);
    header.Double(AHeader.Created);
    header.Int32(AHeader.Records);
    if (AChecksum)
        header.UInt32(AHeader.Crc);
    header.Int32(qint32(AHeader.Size));
    for (const QByteArray &piece : header.TakePieces())
        kvtFiles::WriteAll(AStream, piece);
}

void CheckStoredSize(qint64 ASize)
{
    if (ASize > std::numeric_limits<qint32>::max())
        FailFormat(Rtl::Format(QStringLiteral("Stored payload too large for the binary format: %d bytes"), {ASize}));
}

// ---- Blocks ----

void WriteValue(TByteWriter &AWriter, const TFieldValue &AValue)
{
    AWriter.Byte(quint8(AValue.FieldType()));
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: break;
    case TThSafeFieldType::tftString: AWriter.Text(QStringView(AValue.StringValue())); break;
    case TThSafeFieldType::tftInteger: AWriter.Int64(AValue.IntValue()); break;
    case TThSafeFieldType::tftFloat: AWriter.Double(AValue.FloatValue()); break;
    case TThSafeFieldType::tftBoolean: AWriter.Byte(AValue.BoolValue() ? 1 : 0); break;
    case TThSafeFieldType::tftDateTime: AWriter.Double(AValue.DateTimeValue().Value()); break;
    }
}

void WriteSchemaBlock(TByteWriter &AWriter, const QList<TFieldInfo> &AInfos)
{
    AWriter.Int32(qint32(AInfos.size()));
    for (const TFieldInfo &info : AInfos) {
        AWriter.Text(QStringView(info.FieldName));
        AWriter.Byte(quint8(info.FieldType));
        AWriter.Int32(info.MaxLength);
    }
}

// The same bytes as WriteValue writes for the cell's value.
void WriteCell(TByteWriter &AWriter, const TkvtCellAccess::TRawCell &ACell)
{
    const TThSafeFieldType type = ACell.Type();
    AWriter.Byte(quint8(type));
    switch (type) {
    case TThSafeFieldType::tftNull: break;
    case TThSafeFieldType::tftString: AWriter.Text(QStringView(ACell.Text())); break;
    case TThSafeFieldType::tftInteger: AWriter.Int64(ACell.Int()); break;
    case TThSafeFieldType::tftFloat:
    case TThSafeFieldType::tftDateTime: AWriter.Double(ACell.Double()); break;
    case TThSafeFieldType::tftBoolean: AWriter.Byte(ACell.Bool() ? 1 : 0); break;
    }
}

// A column's name as every cell of it starts: the length, then the UTF-8 bytes; padded so that a
// short one goes out in one 16-byte move.
struct TCellHead {
    static constexpr qsizetype kShort = 16;

    explicit TCellHead(const QString &AName)
    {
        const QByteArray utf8 = kvtBinary::ToUtf8(AName);
        Size = 4 + utf8.size();
        Bytes = QByteArray(std::max(Size, kShort), '\0');
        qToLittleEndian(qint32(utf8.size()), Bytes.data());
        std::memcpy(Bytes.data() + 4, utf8.constData(), size_t(utf8.size()));
    }

    // The bytes past the head, up to kShort, are overwritten by what follows.
    char *WriteTo(char *AOut) const
    {
        if (Size <= kShort)
            std::memcpy(AOut, Bytes.constData(), kShort);
        else
            std::memcpy(AOut, Bytes.constData(), size_t(Size));
        return AOut + Size;
    }

    QByteArray Bytes;
    qsizetype Size = 0;
};

// The bytes WriteCell writes, into room the caller made: the tag, then eight bytes of which the
// value keeps as many as it needs (none, one for a boolean, eight for the rest), or a text.
char *WriteCellTo(char *AOut, const TkvtCellAccess::TRawCell &ACell)
{
    // By raw tag: the tag written and the value's width. True is written as a boolean of 1.
    static constexpr quint8 kTypes[] = {0, 1, 2, 3, 4, 5, 4};
    static constexpr quint8 kWidths[] = {0, 0, 8, 8, 1, 8, 1};
    const quint8 tag = ACell.Tag;
    Q_ASSERT(tag < std::size(kTypes));
    *AOut = char(kTypes[tag]);
    if (ACell.Type() == TThSafeFieldType::tftString) {
        char *end = kvtBinary::WriteUtf8(QStringView(ACell.Text()), AOut + 5);
        qToLittleEndian(qint32(end - AOut - 5), AOut + 1);
        return end;
    }
    const quint64 payload = tag == TkvtCellAccess::TRawCell::kTrueTag ? 1 : ACell.Payload;
    qToLittleEndian(payload, AOut + 1);
    return AOut + 1 + kWidths[tag];
}

// The cores the process may run on.
size_t UsableCores()
{
    static const size_t cores = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 ? size_t(std::max(CPU_COUNT(&set), 1)) : size_t(1);
    }();
    return cores;
}

// Two tasks for each core the process may run on, at most AMost: enough to keep the pool's
// workers busy while the calling thread hands their results on, few enough that savers on one
// core do not crowd each other out.
size_t TasksInFlight(size_t AMost) { return std::clamp<size_t>(UsableCores() * 2, 2, AMost); }

// The records of a table whose columns are all stored, as the records block holds them: every
// record names all the columns, each cell read as GetField reads it. The cells are read a block
// of records at a time, column by column, straight from the list: no copy of a million record
// pointers. Only reads the table, so several threads may write ranges of it at once.
class TStoredRecords {
public:
    TStoredRecords(const TkvtDataList &ATable, const QStringList &ANames) : FTable(ATable)
    {
        FColumns = size_t(ANames.size());
        for (const QString &name : ANames) {
            FHeads.emplace_back(name);
            FFixedBytes += FHeads.back().Size + 1 + 8;
        }
    }

    // Records [AFrom, AFrom + ACount) in order; AReserve(n) gives room for n bytes or nil, and
    // AAdvance(end) moves past what was written there. A record that does not fit goes to
    // AOneByOne(its cells by column) instead.
    template <class FReserve, class FAdvance, class FOneByOne>
    void Write(size_t AFrom, size_t ACount, FReserve &&AReserve, FAdvance &&AAdvance, FOneByOne &&AOneByOne) const
    {
        std::vector<TkvtCellAccess::TRawCell> cells(FColumns * kBlock);
        std::vector<qint32> places(kBlock);
        std::vector<TkvtCellAccess::TRawCell> record(FColumns);
        for (size_t from = AFrom; from < AFrom + ACount; from += kBlock) {
            const size_t size = std::min(kBlock, AFrom + ACount - from);
            TkvtCellAccess::SlotsOf(FTable, from, std::span(places.data(), size));
            for (size_t c = 0; c < FColumns; ++c)
                TkvtCellAccess::Read(FTable, int(c), std::span(places.data(), size), cells.data() + c * kBlock);
            for (size_t r = 0; r < size; ++r) {
                // The texts a few records on are fetched while this one is written: their buffers
                // lie all over memory. A text's handle follows its characters.
                if (r + kAhead < size)
                    for (size_t c = 0; c < FColumns; ++c) {
                        const TkvtCellAccess::TRawCell &cell = cells[c * kBlock + r + kAhead];
                        if (cell.Type() == TThSafeFieldType::tftString) {
                            const char *handle = reinterpret_cast<const char *>(&cell.Text());
                            __builtin_prefetch(handle);
                            __builtin_prefetch(handle - 64);
                        }
                    }
                qsizetype bytes = FFixedBytes;
                for (size_t c = 0; c < FColumns; ++c) {
                    const TkvtCellAccess::TRawCell &cell = cells[c * kBlock + r];
                    if (cell.Type() == TThSafeFieldType::tftString)
                        bytes += 3 * cell.Text().size();
                }
                if (char *out = AReserve(bytes)) {
                    qToLittleEndian(qint32(FColumns), out);
                    out += 4;
                    for (size_t c = 0; c < FColumns; ++c)
                        out = WriteCellTo(FHeads[c].WriteTo(out), cells[c * kBlock + r]);
                    AAdvance(out);
                    continue;
                }
                for (size_t c = 0; c < FColumns; ++c)
                    record[c] = cells[c * kBlock + r];
                AOneByOne(std::span<const TkvtCellAccess::TRawCell>(record));
            }
        }
    }

private:
    static constexpr size_t kBlock = 256;
    static constexpr size_t kAhead = 8;

    const TkvtDataList &FTable;
    size_t FColumns = 0;
    std::vector<TCellHead> FHeads;
    // The most a record takes besides the UTF-8 of its texts, with room for the last short move.
    qsizetype FFixedBytes = 4 + TCellHead::kShort;
};

// Records serialised on the pool's workers in ranges of this many, handed on in order.
constexpr size_t kSaveRangeRecords = 8192;
constexpr size_t kSaveRangesInFlight = 16;
constexpr qsizetype kSaveRangeFirstBytes = qsizetype(1) << 20;

// One range of records serialised into a buffer of its own.
struct TSavedRange {
    QByteArray Bytes;
    qsizetype Size = 0;
};

void SerialiseRange(const TStoredRecords &ARecords, size_t AFrom, size_t ACount, TSavedRange &ARange)
{
    ARange.Size = 0;
    const auto reserve = [&ARange](qsizetype ABytes) {
        if (ARange.Bytes.size() - ARange.Size < ABytes)
            ARange.Bytes.resize(std::max({ARange.Size + ABytes, ARange.Bytes.size() * 2, kSaveRangeFirstBytes}));
        return ARange.Bytes.data() + ARange.Size;
    };
    const auto advance = [&ARange](char *AEnd) { ARange.Size = AEnd - ARange.Bytes.constData(); };
    // The room asked for is always given.
    ARecords.Write(AFrom, ACount, reserve, advance, [](std::span<const TkvtCellAccess::TRawCell>) {});
}

void WriteRecordsBlock(TByteWriter &AWriter, TkvtDataList &ATable)
{
    const Threading::TReadGuard read(ATable.Lock());
    const size_t count = size_t(ATable.Count());
    AWriter.Int32(qint32(count));
    const QStringList names = ATable.GetAllFieldNames();
    const size_t columns = size_t(names.size());
    std::vector<bool> virtualNames;
    for (const QString &name : names)
        virtualNames.push_back(ATable.IsVirtualField(name));
    const bool anyVirtual = std::find(virtualNames.begin(), virtualNames.end(), true) != virtualNames.end();
    const auto writeOneByOne = [&](std::span<const TkvtCellAccess::TRawCell> ACells) {
        AWriter.Int32(qint32(columns));
        for (size_t c = 0; c < columns; ++c) {
            AWriter.Text(QStringView(names[qsizetype(c)]));
            WriteCell(AWriter, ACells[c]);
        }
    };
    if (anyVirtual) {
        // Virtual fields are computed record by record, as GetField computes them.
        for (size_t r = 0; r < count; ++r) {
            const TkvtDataRecord *record = ATable.GetItem(int(r));
            AWriter.Int32(qint32(columns));
            for (size_t c = 0; c < columns; ++c) {
                const QString &name = names[qsizetype(c)];
                AWriter.Text(QStringView(name));
                if (virtualNames[c])
                    WriteValue(AWriter, record->GetField(name));
                else
                    WriteCell(AWriter, TkvtCellAccess::Read(*record, int(c)));
            }
        }
        return;
    }
    const TStoredRecords records(ATable, names);
    if (count < 2 * kSaveRangeRecords) {
        records.Write(0, count, [&AWriter](qsizetype ABytes) { return AWriter.Reserve(ABytes); },
                      [&AWriter](char *AEnd) { AWriter.Advance(AEnd); }, writeOneByOne);
        return;
    }
    // Ranges go to the workers while the ranges before them are handed on; every task is waited
    // for before the table's lock is let go, also on a failure.
    struct TPending {
        std::shared_ptr<TSavedRange> Range;
        Threading::TTask Task;
    };
    std::deque<TPending> pending;
    std::vector<std::shared_ptr<TSavedRange>> spare;
    const struct TWaitAll {
        std::deque<TPending> &Pending;
        ~TWaitAll()
        {
            for (const TPending &task : Pending) {
                try {
                    task.Task.Wait();
                } catch (...) {
                }
            }
        }
    } waitAll{pending};
    const size_t inFlight = TasksInFlight(kSaveRangesInFlight);
    size_t next = 0;
    while (next < count || !pending.empty()) {
        while (next < count && pending.size() < inFlight) {
            std::shared_ptr<TSavedRange> range;
            if (spare.empty()) {
                range = std::make_shared<TSavedRange>();
            } else {
                range = std::move(spare.back());
                spare.pop_back();
            }
            const size_t from = next;
            const size_t size = std::min(kSaveRangeRecords, count - next);
            next += size;
            Threading::TTask task = Threading::TThreadPool::Default().Run(
                [&records, range, from, size] { SerialiseRange(records, from, size, *range); });
            pending.push_back({std::move(range), std::move(task)});
        }
        TPending oldest = std::move(pending.front());
        pending.pop_front();
        oldest.Task.Wait();
        AWriter.Pass(QByteArrayView(oldest.Range->Bytes.constData(), oldest.Range->Size));
        spare.push_back(std::move(oldest.Range));
    }
}

void SkipSchemaBlock(TByteReader &AReader)
{
    const qint32 fields = AReader.Count("field count", kMinSchemaFieldBytes);
    for (qint32 f = 0; f < fields; ++f) {
        AReader.Bytes(AReader.Int32("field name length"), "field name");
        AReader.Byte("field type");
        AReader.Int32("field size");
    }
}

// The value after a tag; only the low seven bits of the tag count, and unknown tags are null
// with no value bytes. With AKeep false the value is only stepped over.
TFieldValue ReadValue(TByteReader &AReader, quint8 ATag, bool AKeep)
{
    switch (ATag & 0x7F) {
    case quint8(TThSafeFieldType::tftString): {
        const QByteArrayView text = AReader.Bytes(AReader.Int32("string length"), "string value");
        return AKeep ? TFieldValue(QString::fromUtf8(text)) : TFieldValue();
    }
    case quint8(TThSafeFieldType::tftInteger): return TFieldValue(AReader.Int64("integer value"));
    case quint8(TThSafeFieldType::tftFloat): return TFieldValue(AReader.Double("float value"));
    case quint8(TThSafeFieldType::tftBoolean): return TFieldValue(AReader.Byte("boolean value") != 0);
    case quint8(TThSafeFieldType::tftDateTime): return TFieldValue(Rtl::TDateTime(AReader.Double("date-time value")));
    default: return TFieldValue();
    }
}

// Whether two byte runs are equal; column names are short, so the usual lengths compare in two
// loads each instead of a library call per cell.
bool SameBytes(QByteArrayView A, QByteArrayView B)
{
    const qsizetype n = A.size();
    if (n != B.size())
        return false;
    const char *a = A.data();
    const char *b = B.data();
    const auto load64 = [](const char *AAt) { quint64 v; std::memcpy(&v, AAt, sizeof v); return v; };
    const auto load32 = [](const char *AAt) { quint32 v; std::memcpy(&v, AAt, sizeof v); return v; };
    if (n >= 8 && n <= 16)
        return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
    if (n >= 4 && n < 8)
        return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    return std::memcmp(a, b, size_t(n)) == 0;
}

// The writers of the columns a records block names, cached by the cell's position in its record
// (records usually name their columns in one order); each name is resolved once.
class TColumnWriters {
public:
    explicit TColumnWriters(TkvtDataList &ATable) : FTable(ATable) {}

    // The writer of the column ARaw names, valid until the next call.
    TkvtFieldWriter &For(qint32 ACell, QByteArrayView ARaw)
    {
        if (ACell >= kMaxCachedNames)
            return FWide.emplace(FTable, QString::fromUtf8(ARaw));
        if (FNames.size() <= size_t(ACell))
            FNames.resize(size_t(ACell) + 1);
        TCachedName &cached = FNames[size_t(ACell)];
        if (!SameBytes(cached.Raw, ARaw) || !cached.Writer) {
            cached.Raw = ARaw.toByteArray();
            cached.Writer.emplace(FTable, QString::fromUtf8(ARaw));
        }
        return *cached.Writer;
    }

private:
    struct TCachedName {
        QByteArray Raw;   // a copy: the reader's views last until its next read
        std::optional<TkvtFieldWriter> Writer;
    };

    TkvtDataList &FTable;
    std::vector<TCachedName> FNames;
    std::optional<TkvtFieldWriter> FWide;
};

// The characters of a block's texts, decoded one after another; grows without clearing.
class TCharBuffer {
public:
    // Room for at least ASize more characters at the end.
    char16_t *Room(qsizetype ASize)
    {
        if (FSize + ASize > FCapacity) {
            const qsizetype capacity = std::max(FSize + ASize, FCapacity * 2);
            auto chars = std::make_unique_for_overwrite<char16_t[]>(size_t(capacity));
            std::copy_n(FChars.get(), FSize, chars.get());
            FChars = std::move(chars);
            FCapacity = capacity;
        }
        return FChars.get() + FSize;
    }
    void Grow(qsizetype ASize) { FSize += ASize; }
    qsizetype Size() const { return FSize; }
    const char16_t *Data() const { return FChars.get(); }
    void Clear() { FSize = 0; }

private:
    std::unique_ptr<char16_t[]> FChars;
    qsizetype FSize = 0;
    qsizetype FCapacity = 0;
};

using TLoadedCell = TkvtCellStore::TLoadedCell;

// A column a block of records names: its name as first met there, and the key the table looks it
// up by (the lower-case form).
struct TBlockColumn {
    QString Name;
    QString Key;
};

// The columns one block of records names, numbered in the order they are first met there: names
// that find the same column share a number. A name is recognised by its bytes at its place in the
// record as long as the records repeat it; nothing here touches the table.
class TNameNumbers {
public:
    // The number of the column ARaw names, or -1 for an empty name (the cell is skipped); a
    // column met for the first time is added to AColumns.
    int For(qint32 ACell, QByteArrayView ARaw, std::vector<TBlockColumn> &AColumns)
    {
        if (ARaw.isEmpty())
            return -1;
        if (ACell >= kMaxCachedNames)
            return Lookup(ARaw, AColumns);
        if (FByCell.size() <= size_t(ACell))
            FByCell.resize(size_t(ACell) + 1);
        TCached &cached = FByCell[size_t(ACell)];
        if (cached.Number < 0 || !SameBytes(cached.Raw, ARaw)) {
            cached.Raw = ARaw.toByteArray();
            cached.Number = Lookup(ARaw, AColumns);
        }
        return cached.Number;
    }

private:
    struct TCached {
        QByteArray Raw;   // a copy: the reader's views last until its next read
        int Number = -1;
    };

    [[gnu::noinline]] int Lookup(QByteArrayView ARaw, std::vector<TBlockColumn> &AColumns)
    {
        QString name = QString::fromUtf8(ARaw);
        QString key = Rtl::AnsiLowerCase(name);
        if (const auto found = FByKey.constFind(key); found != FByKey.cend())
            return *found;
        const int number = int(FByKey.size());
        FByKey.insert(key, number);
        AColumns.push_back({std::move(name), std::move(key)});
        return number;
    }

    std::vector<TCached> FByCell;
    QHash<QString, int> FByKey;
};

// Records read from the stream and not yet added: their cells by the block's column number, in
// the order the stream gives them, and their texts' characters one after another.
struct TDecodedBlock {
    qint32 Records = 0;
    std::vector<TBlockColumn> Columns;             // by the block's column number
    std::vector<std::vector<TLoadedCell>> Cells;   // by column number; a cell's slot is its record here
    std::vector<int> Touched;                      // the column numbers with cells, first met first
    TCharBuffer Chars;

    void Clear()
    {
        for (const int number : Touched)
            Cells[size_t(number)].clear();
        Touched.clear();
        Columns.clear();
        Chars.Clear();
        Records = 0;
    }
};

// The next ARecords records of the stream into ABlock, which was cleared; the block numbers its
// own columns.
void DecodeBlock(TByteReader &AReader, qint32 ARecords, TDecodedBlock &ABlock)
{
    TNameNumbers names;
    ABlock.Records = ARecords;
    TCharBuffer &chars = ABlock.Chars;
    for (qint32 r = 0; r < ARecords; ++r) {
        const qint32 cells = AReader.Count("cell count", kMinCellBytes);
        for (qint32 c = 0; c < cells; ++c) {
            const QByteArrayView raw = AReader.Bytes(AReader.Int32("column name length"), "column name");
            const int number = names.For(c, raw, ABlock.Columns);
            const quint8 tag = AReader.Byte("type tag");
            if (number < 0) {
                ReadValue(AReader, tag, false);
                continue;
            }
            TLoadedCell cell;
            cell.Slot = r;
            switch (tag & 0x7F) {
            case quint8(TThSafeFieldType::tftString): {
                const QByteArrayView utf8 = AReader.Bytes(AReader.Int32("string length"), "string value");
                cell.Type = TThSafeFieldType::tftString;
                cell.Payload = quint64(chars.Size());
                cell.Length = qint32(kvtText::DecodeUtf8(utf8, chars.Room(utf8.size())));
                chars.Grow(cell.Length);
                break;
            }
            case quint8(TThSafeFieldType::tftInteger):
                cell.Type = TThSafeFieldType::tftInteger;
                cell.Payload = quint64(AReader.Int64("integer value"));
                break;
            case quint8(TThSafeFieldType::tftFloat):
                cell.Type = TThSafeFieldType::tftFloat;
                cell.Payload = std::bit_cast<quint64>(AReader.Double("float value"));
                break;
            case quint8(TThSafeFieldType::tftBoolean):
                cell.Type = TThSafeFieldType::tftBoolean;
                cell.Payload = AReader.Byte("boolean value") != 0 ? 1 : 0;
                break;
            case quint8(TThSafeFieldType::tftDateTime):
                cell.Type = TThSafeFieldType::tftDateTime;
                cell.Payload = std::bit_cast<quint64>(AReader.Double("date-time value"));
                break;
            default: break;
            }
            if (ABlock.Cells.size() <= size_t(number))
                ABlock.Cells.resize(size_t(number) + 1);
            std::vector<TLoadedCell> &column = ABlock.Cells[size_t(number)];
            if (column.empty())
                ABlock.Touched.push_back(number);
            column.push_back(cell);
        }
    }
}

// Adds decoded blocks to a table that AddsOnlyRecords, in stream order: the block's columns the
// table lacks made first, so that each record covers them from the start, then its records added
// together and each column's cells written at once; the table ends as Add and SetField would
// leave it.
class TBlockStore {
public:
    // AParallel: the blocks' columns are written on several threads at once.
    explicit TBlockStore(TkvtDataList &ATable, bool AParallel = false) : FTable(ATable), FParallel(AParallel) {}

    void Store(TDecodedBlock &ABlock)
    {
        TDecodedBlock *const one = &ABlock;
        Store(std::span(&one, 1));
    }
    // Consecutive blocks, each as if stored alone in turn.
    void Store(std::span<TDecodedBlock *const> ABlocks)
    {
        FLoaded.clear();
        for (TDecodedBlock *block : ABlocks) {
            FColumns.resize(block->Columns.size());
            for (size_t n = 0; n < block->Columns.size(); ++n) {
                const TBlockColumn &column = block->Columns[n];
                if (const auto found = FByKey.constFind(column.Key); found != FByKey.cend()) {
                    FColumns[n] = *found;
                    continue;
                }
                TkvtFieldWriter writer(FTable, column.Name);
                FColumns[n] = TkvtCellAccess::Column(writer);
                FByKey.insert(column.Key, FColumns[n]);
            }
            FPlaces.resize(size_t(block->Records));
            TkvtCellAccess::AddRecords(FTable, FPlaces);
            for (const int number : block->Touched) {
                std::vector<TLoadedCell> &cells = block->Cells[size_t(number)];
                for (TLoadedCell &cell : cells)
                    cell.Slot = FPlaces[size_t(cell.Slot)];
                FLoaded.push_back({FColumns[size_t(number)], cells, block->Chars.Data()});
            }
        }
        TkvtCellAccess::StoreLoaded(FTable, FLoaded, FParallel);
    }

private:
    TkvtDataList &FTable;
    const bool FParallel;
    std::vector<TkvtCellStore::TLoadedColumn> FLoaded;
    QHash<QString, int> FByKey;   // the table's column of each key met so far
    std::vector<int> FColumns;    // the table's column of each of the block's column numbers
    std::vector<qint32> FPlaces;
};

// The payload's bytes [AFrom, ATo): a view of them, read into ABuffer where they are not in
// memory already.
using TPayloadRange = std::function<QByteArrayView(qsizetype AFrom, qsizetype ATo, QByteArray &ABuffer)>;

// The blocks of a records block whose plan is known decoded on worker threads, each from its own
// bytes, a few blocks ahead of the thread that adds them in order. A failure of a block reaches
// the caller when it takes that block. The workers never touch the table; they are stopped and
// joined when the decoder goes, whether the caller took every block or not.
class TParallelDecoder {
public:
    // std::system_error when not a single thread is to be had.
    TParallelDecoder(const TBlockPlan &APlan, TPayloadRange ARange, size_t AWorkers)
        : FPlan(APlan), FRange(std::move(ARange)), FSlots(2 * AWorkers + kStoreGroup)
    {
        try {
            for (size_t i = 0; i < AWorkers; ++i)
                FWorkers.emplace_back([this] { Work(); });
        } catch (const std::system_error &) {
            if (FWorkers.empty())
                throw;
        }
    }
    ~TParallelDecoder()
    {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FFree.notify_all();
        for (std::thread &worker : FWorkers)
            worker.join();
    }
    TParallelDecoder(const TParallelDecoder &) = delete;
    TParallelDecoder &operator=(const TParallelDecoder &) = delete;

    // The next block, valid until released; nil after the last. At most Slots() are held.
    TDecodedBlock *Take()
    {
        if (FTaken == size_t(FPlan.Blocks()))
            return nullptr;
        Q_ASSERT(FTaken - FReleasedHere < FSlots.size());
        TSlot &slot = FSlots[FTaken % FSlots.size()];
        {
            std::unique_lock lock(FMutex);
            FReady.wait(lock, [&slot] { return slot.Ready; });
        }
        ++FTaken;
        if (slot.Error)
            std::rethrow_exception(slot.Error);
        return &slot.Block;
    }
    // Hands the oldest block taken back for another.
    void Release()
    {
        {
            const std::lock_guard lock(FMutex);
            FSlots[FReleasedHere % FSlots.size()].Ready = false;
            FReleased = ++FReleasedHere;
        }
        FFree.notify_one();
    }
    size_t Slots() const { return FSlots.size(); }

private:
    struct TSlot {
        TDecodedBlock Block;
        QByteArray Bytes;
        std::exception_ptr Error;
        bool Ready = false;   // holds the block the reader takes next from this slot
    };

    // Block k goes to slot k % slots once the block before it there was released.
    void Work()
    {
        pthread_setname_np(pthread_self(), "kvtb decode");
        const size_t blocks = size_t(FPlan.Blocks());
        for (;;) {
            size_t block = 0;
            {
                std::unique_lock lock(FMutex);
                FFree.wait(lock, [&] { return FStop || FNext == blocks || FNext < FReleased + FSlots.size(); });
                if (FStop || FNext == blocks)
                    return;
                block = FNext++;
            }
            TSlot &slot = FSlots[block % FSlots.size()];
            Decode(block, slot);
            {
                const std::lock_guard lock(FMutex);
                slot.Ready = true;
            }
            FReady.notify_one();
        }
    }

    void Decode(size_t ABlock, TSlot &ASlot) noexcept
    {
        ASlot.Block.Clear();
        ASlot.Error = nullptr;
        try {
            const qint32 first = qint32(ABlock) * kBlockRecords;
            TByteReader reader(FRange(FPlan.Starts[ABlock], FPlan.Starts[ABlock + 1], ASlot.Bytes));
            DecodeBlock(reader, std::min(kBlockRecords, FPlan.Records - first), ASlot.Block);
        } catch (...) {
            ASlot.Error = std::current_exception();
        }
    }

    const TBlockPlan &FPlan;
    TPayloadRange FRange;
    std::vector<TSlot> FSlots;
    // The reader's own counts of the blocks it took and released.
    size_t FTaken = 0;
    size_t FReleasedHere = 0;
    // Shared under FMutex: the next block to hand a worker and the blocks the reader released.
    size_t FNext = 0;
    size_t FReleased = 0;
    bool FStop = false;
    std::mutex FMutex;
    std::condition_variable FReady;   // a slot was filled
    std::condition_variable FFree;    // a slot was released, or the decoder stops
    std::vector<std::thread> FWorkers;   // last: started once everything they use is in place
};

// At most this many threads decode one load's blocks; the thread that stores them is the slower.
constexpr size_t kMostDecoders = 4;

// The records block of a plan into a table that AddsOnlyRecords, the blocks decoded on workers.
// False, with the table untouched, when no worker is to be had.
bool ReadRecordsInParallel(TkvtDataList &ATable, const TBlockPlan &APlan, const TPayloadRange &ARange)
{
    std::optional<TParallelDecoder> decoder;
    try {
        decoder.emplace(APlan, ARange, std::clamp<size_t>(UsableCores() - 1, 1, kMostDecoders));
    } catch (const std::system_error &) {
        return false;
    }
    TkvtCellAccess::Reserve(ATable, APlan.Records);
    TBlockStore store(ATable, UsableCores() > 1);
    // Stored a few blocks at a time: waking the writing workers costs more than a block's work.
    std::vector<TDecodedBlock *> held;
    for (bool more = true; more;) {
        held.clear();
        while (held.size() < kStoreGroup) {
            TDecodedBlock *block = decoder->Take();
            if (!block) {
                more = false;
                break;
            }
            held.push_back(block);
        }
        store.Store(held);
        for (size_t i = 0; i < held.size(); ++i)
            decoder->Release();
    }
    return true;
}

// The records block into a table that AddsOnlyRecords, a few thousand records at a time.
void ReadRecordsInBlocks(TByteReader &AReader, TkvtDataList &ATable, qint32 ARecords)
{
    TkvtCellAccess::Reserve(ATable, ARecords);
    TBlockStore store(ATable);
    TDecodedBlock block;
    for (qint32 done = 0; done < ARecords;) {
        const qint32 records = std::min(kBlockRecords, ARecords - done);
        block.Clear();
        DecodeBlock(AReader, records, block);
        store.Store(block);
        done += records;
    }
}

// Reads the records block, checked before, into the table: one record per stored record, every
// named cell written as SetField does, each column's name resolved once; where nothing but the
// cell would see such a write, the cell is stored directly.
void ReadRecordsBlock(TByteReader &AReader, TkvtDataList &ATable)
{
    char16_t text[kvtText::kMaxStackUtf8];
    const qint32 records = AReader.Count("record count", kMinRecordBytes);
    if (TkvtCellAccess::AddsOnlyRecords(ATable)) {
        ReadRecordsInBlocks(AReader, ATable, records);
        return;
    }
    TColumnWriters writers(ATable);
    for (qint32 r = 0; r < records; ++r) {
        const qint32 cells = AReader.Count("cell count", kMinCellBytes);
        TkvtDataRecord *record = ATable.Add();
        // Asked after Add, whose handlers may have set up listeners for the writes.
        const bool onlyCells = TkvtCellAccess::WritesOnlyCells(*record);
        for (qint32 c = 0; c < cells; ++c) {
            const QByteArrayView raw = AReader.Bytes(AReader.Int32("column name length"), "column name");
            const quint8 tag = AReader.Byte("type tag");
            if (raw.isEmpty()) {
                ReadValue(AReader, tag, false);
                continue;
            }
            TkvtFieldWriter *const writer = &writers.For(c, raw);
            if ((tag & 0x7F) == quint8(TThSafeFieldType::tftString)) {
                const QByteArrayView utf8 = AReader.Bytes(AReader.Int32("string length"), "string value");
                if (utf8.size() <= kvtText::kMaxStackUtf8) {
                    const QStringView decoded(text, kvtText::DecodeUtf8(utf8, text));
                    if (onlyCells)
                        TkvtCellAccess::StoreText(*record, TkvtCellAccess::Column(*writer), decoded);
                    else
                        writer->WriteText(*record, decoded);
                } else {
                    const TFieldValue value(QString::fromUtf8(utf8));
                    if (onlyCells)
                        TkvtCellAccess::Store(*record, TkvtCellAccess::Column(*writer), value);
                    else
                        writer->Write(*record, value);
                }
            } else {
                const TFieldValue value = ReadValue(AReader, tag, true);
                // A null is left to the writer, which stores it only over a value.
                if (onlyCells && !value.IsNull())
                    TkvtCellAccess::Store(*record, TkvtCellAccess::Column(*writer), value);
                else
                    writer->Write(*record, value);
            }
        }
    }
}

// Tracking off and the write lock held while records are added; both restored on any exit.
class TLoadScope {
public:
    explicit TLoadScope(TkvtDataList &ATable) : FTable(ATable), FTracking(ATable.IsChangeTrackingEnabled())
    {
        FTable.DisableChangeTracking();
        FTable.BeginWrite();
    }
    ~TLoadScope()
    {
        FTable.EndWrite();
        if (FTracking)
            FTable.EnableChangeTracking();
    }
    TLoadScope(const TLoadScope &) = delete;
    TLoadScope &operator=(const TLoadScope &) = delete;

private:
    TkvtDataList &FTable;
    bool FTracking;
};

// The payload's records, checked whole by ACheck before the table is touched, then added: a large
// records block of a table that AddsOnlyRecords block by block as the check's plan of it places
// them in the payload, else from a reader AMake gives.
template <class FCheck, class FMake>
void ApplyRecords(TkvtDataList &ATable, FCheck ACheck, FMake AMake, const TBlockPlan &APlan,
                  const TPayloadRange &ARange, bool AHasSchema, TBinaryImportOptions AOptions)
{
    ACheck();
    if (AOptions.Contains(TBinaryImportOption::bioClearExisting))
        ATable.Clear();
    const TLoadScope scope(ATable);
    if (APlan.Records > 2 * kBlockRecords && TkvtCellAccess::AddsOnlyRecords(ATable) &&
        ReadRecordsInParallel(ATable, APlan, ARange))
        return;
    TByteReader reader = AMake();
    if (AHasSchema)
        SkipSchemaBlock(reader);
    ReadRecordsBlock(reader, ATable);
}

qint64 ValueSize(const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: return 0;
    case TThSafeFieldType::tftString: return 4 + kvtBinary::Utf8Length(AValue.StringValue());
    case TThSafeFieldType::tftBoolean: return 1;
    case TThSafeFieldType::tftInteger:
    case TThSafeFieldType::tftFloat:
    case TThSafeFieldType::tftDateTime: return 8;
    }
    return 0;
}

void SystemRandomBytes(std::span<quint8> ABytes)
{
    if (RAND_bytes(ABytes.data(), int(ABytes.size())) != 1)
        throw EtvEncryptionError(QStringLiteral("The system random source failed"));
}

QString BoolText(bool AValue) { return AValue ? QStringLiteral("True") : QStringLiteral("False"); }

// Upper-case hexadecimal digits into ATarget, two per byte.
void HexInto(const quint8 *ABytes, qsizetype ACount, char *ATarget)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < ACount; ++i) {
        ATarget[2 * i] = kDigits[ABytes[i] >> 4];
        ATarget[2 * i + 1] = kDigits[ABytes[i] & 0x0F];
    }
}

#if VELMORA_CRC_FOLDING
// CRC-32 by carry-less multiplication: four 128-bit lanes fold 64 bytes per step, then a Barrett
// reduction gives the 32-bit remainder (the constants are powers of x modulo the reflected
// polynomial). ALength is at least 64 and a multiple of 16; ACrc is the inverted running value.
__attribute__((target("pclmul,sse4.1"))) quint32 FoldCrc32(const uchar *AData, size_t ALength, quint32 ACrc)
{
    alignas(16) static const quint64 k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const quint64 k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const quint64 k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const quint64 poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(ACrc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k1k2));
    AData += 64;
    ALength -= 64;

    while (ALength >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData + 0x30)));
        AData += 64;
        ALength -= 64;
    }

    // Four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k3k4));
    for (const __m128i next : {x2, x3, x4}) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
    }
    while (ALength >= 16) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(AData))), x5);
        AData += 16;
        ALength -= 16;
    }

    // 128 bits to 64, then Barrett reduction to 32.
    __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x00), x2r);

    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
    x2r = _mm_and_si128(x1, mask);
    x2r = _mm_clmulepi64_si128(x2r, x0, 0x10);
    x2r = _mm_and_si128(x2r, mask);
    x2r = _mm_clmulepi64_si128(x2r, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return quint32(_mm_extract_epi32(x1, 1));
}

bool CpuFoldsCrc()
{
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}
#endif

} // namespace

// ---- Codec steps ----

namespace kvtBinary {

QString BytesToHex(QByteArrayView ABytes)
{
    QByteArray text(ABytes.size() * 2, Qt::Uninitialized);
    HexInto(reinterpret_cast<const quint8 *>(ABytes.data()), ABytes.size(), text.data());
    return QString::fromLatin1(text);
}

qint64 Utf8Length(QStringView AText)
{
    qint64 length = 0;
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = AText[i].unicode();
        if (unit < 0x80)
            length += 1;
        else if (unit < 0x800)
            length += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(AText[i + 1].unicode())) {
            length += 4;
            ++i;
        } else
            length += 3;
    }
    return length;
}

namespace {

#if VELMORA_UTF8_SHUFFLE
// For each set of two-byte units among eight (bit i: unit i), the shuffle that drops the unused
// second byte of every one-byte unit from the eight byte pairs.
struct TUtf8Shuffles {
    alignas(16) quint8 Table[256][16];
    constexpr TUtf8Shuffles() : Table()
    {
        for (int mask = 0; mask < 256; ++mask) {
            int k = 0;
            for (int i = 0; i < 8; ++i) {
                Table[mask][k++] = quint8(2 * i);
                if (mask & (1 << i))
                    Table[mask][k++] = quint8(2 * i + 1);
            }
            while (k < 16)
                Table[mask][k++] = 0x80;
        }
    }
};
constexpr TUtf8Shuffles kUtf8Shuffles;

// Eight code units at a time while they are below U+0800 (ASCII, Cyrillic and the like): each
// becomes a byte pair, the pairs of one-byte units are squeezed. A unit of three bytes or a
// surrogate ends the run; what comes before it is kept. Needs room for three bytes a unit.
__attribute__((target("ssse3,popcnt"))) void WriteShortUnits(const char16_t *&AIn, const char16_t *AEnd, unsigned char *&AOut)
{
    const __m128i wide = _mm_set1_epi16(qint16(0xF800));
    const __m128i ascii = _mm_set1_epi16(0x7F);
    const __m128i lead = _mm_set1_epi16(0xC0);
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i follow = _mm_set1_epi16(0x80);
    while (AEnd - AIn >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(AIn));
        const __m128i three = _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(units, wide), _mm_setzero_si128()),
                                            _mm_set1_epi32(-1));
        const int threeMask = _mm_movemask_epi8(_mm_packs_epi16(three, _mm_setzero_si128())) & 0xFF;
        const int kept = threeMask ? std::countr_zero(unsigned(threeMask)) : 8;
        if (kept == 0)
            return;
        const __m128i two = _mm_cmpgt_epi16(units, ascii);
        const int twoMask = _mm_movemask_epi8(_mm_packs_epi16(two, _mm_setzero_si128())) & 0xFF;
        if (twoMask == 0) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(AOut), _mm_packus_epi16(units, units));
        } else {
            const __m128i first = _mm_or_si128(_mm_and_si128(two, _mm_or_si128(_mm_srli_epi16(units, 6), lead)),
                                               _mm_andnot_si128(two, units));
            const __m128i second = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(units, low6), follow), 8);
            const __m128i pairs = _mm_or_si128(first, second);
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i *>(kUtf8Shuffles.Table[twoMask]));
            const __m128i bytes = _mm_shuffle_epi8(pairs, shuffle);
            // Sixteen units left take at least sixteen bytes, so the whole store stays inside
            // the text's encoding; nearer the end only the bytes it keeps are written.
            if (AEnd - AIn >= 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(AOut), bytes);
            } else {
                alignas(16) unsigned char staged[16];
                _mm_store_si128(reinterpret_cast<__m128i *>(staged), bytes);
                std::memcpy(AOut, staged, size_t(kept + std::popcount(unsigned(twoMask) & ((1u << kept) - 1))));
            }
        }
        AOut += kept + std::popcount(unsigned(twoMask) & ((1u << kept) - 1));
        AIn += kept;
        if (kept < 8)
            return;
    }
}

bool CpuShufflesBytes()
{
    static const bool supported = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return supported;
}
#endif

} // namespace

char *WriteUtf8(QStringView AText, char *ATarget)
{
    auto *out = reinterpret_cast<unsigned char *>(ATarget);
    const char16_t *in = AText.utf16();
    const char16_t *end = in + AText.size();
#if VELMORA_UTF8_SHUFFLE
    const bool shuffles = AText.size() >= 8 && CpuShufflesBytes();
#endif
    while (in < end) {
#if VELMORA_UTF8_SHUFFLE
        if (shuffles) {
            WriteShortUnits(in, end, out);
            if (in == end)
                break;
        }
#endif
        // Runs of ASCII go four code units at a time.
        while (end - in >= 4) {
            quint64 four;
            std::memcpy(&four, in, sizeof four);
            if (four & 0xFF80FF80FF80FF80ULL)
                break;
            out[0] = static_cast<unsigned char>(in[0]);
            out[1] = static_cast<unsigned char>(in[1]);
            out[2] = static_cast<unsigned char>(in[2]);
            out[3] = static_cast<unsigned char>(in[3]);
            in += 4;
            out += 4;
        }
        if (in == end)
            break;
        const char32_t unit = *in++;
        if (unit < 0x80) {
            *out++ = static_cast<unsigned char>(unit);
        } else if (unit < 0x800) {
            *out++ = static_cast<unsigned char>(0xC0 | (unit >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        } else if (QChar::isHighSurrogate(unit) && in < end && QChar::isLowSurrogate(*in)) {
            const char32_t code = QChar::surrogateToUcs4(char16_t(unit), *in++);
            *out++ = static_cast<unsigned char>(0xF0 | (code >> 18));
            *out++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else {
            const char32_t code = QChar::isSurrogate(unit) ? char32_t(QChar::ReplacementCharacter) : unit;
            *out++ = static_cast<unsigned char>(0xE0 | (code >> 12));
            *out++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
        }
    }
    return reinterpret_cast<char *>(out);
}

QByteArray ToUtf8(QStringView AText)
{
    QByteArray result(qsizetype(Utf8Length(AText)), Qt::Uninitialized);
    WriteUtf8(AText, result.data());
    return result;
}

quint32 UpdateCRC32(quint32 ACrc, QByteArrayView ABytes)
{
    const auto *data = reinterpret_cast<const uchar *>(ABytes.data());
    qsizetype left = ABytes.size();
#if VELMORA_CRC_FOLDING
    if (left >= 64 && CpuFoldsCrc()) {
        const qsizetype folded = left & ~qsizetype(15);
        ACrc = ~FoldCrc32(data, size_t(folded), ~ACrc);
        data += folded;
        left -= folded;
    }
#endif
    uLong crc = ACrc;
    while (left > 0) {
        const uInt chunk = uInt(std::min<qsizetype>(left, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, data, chunk);
        data += chunk;
        left -= chunk;
    }
    return quint32(crc);
}

quint32 PayloadCRC32(QByteArrayView ABytes) { return UpdateCRC32(0, ABytes); }

namespace {

// The payload is deflated in blocks of this size on the pool's workers while the next blocks are
// filled. Each block refers to nothing before it and all but the last end on a byte boundary
// after an empty stored block (a full flush), so the blocks in order are one deflate stream any
// inflater reads, and a reader may inflate the blocks apart.
constexpr qsizetype kDeflateBlockBytes = qsizetype(1) << 20;
// At most this many blocks are filled and not yet handed over; the filler waits for the oldest
// beyond that.
constexpr size_t kDeflateBlocksInFlight = 16;
constexpr int kDeflateWindowBits = 15;
// The largest hash table: fewer false candidates for the match search at the same level.
constexpr int kDeflateMemoryLevel = 9;

struct TDeflateBlock {
    QByteArray Plain;
    QByteArray Packed;
    qsizetype PackedSize = 0;
    uLong Adler = 1;
    bool Last = false;
};

void DeflateBlock(TDeflateBlock &ABlock, int ALevel)
{
    z_stream stream{};
    if (deflateInit2(&stream, ALevel, Z_DEFLATED, -kDeflateWindowBits, kDeflateMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        FailFormat(QStringLiteral("Compression failed: ") + QString::fromLatin1(zError(Z_MEM_ERROR)));
    const struct TEnd {
        z_stream &Stream;
        ~TEnd() { deflateEnd(&Stream); }
    } end{stream};
    stream.next_in = reinterpret_cast<Bytef *>(ABlock.Plain.data());
    stream.avail_in = uInt(ABlock.Plain.size());
    // Room for the bound and the flush's marker; grown in the unlikely case it is not enough.
    // The room of the block's earlier use is reused.
    const qsizetype bound = qsizetype(deflateBound(&stream, uLong(ABlock.Plain.size()))) + 16;
    if (ABlock.Packed.size() < bound)
        ABlock.Packed.resize(bound);
    const int flush = ABlock.Last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(ABlock.Packed.data() + stream.total_out);
        stream.avail_out = uInt(ABlock.Packed.size() - qsizetype(stream.total_out));
        const int status = deflate(&stream, flush);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            FailFormat(QStringLiteral("Compression failed: ") + QString::fromLatin1(zError(status)));
        if (ABlock.Last ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0)
            break;
        ABlock.Packed.resize(ABlock.Packed.size() * 2);
    }
    ABlock.PackedSize = qsizetype(stream.total_out);
    ABlock.Adler = Rtl::Adler32(1, ABlock.Plain);
}

} // namespace

struct TDeflater::TState {
    static size_t InFlight() { return TasksInFlight(kDeflateBlocksInFlight); }
    struct TPending {
        std::shared_ptr<TDeflateBlock> Block;
        std::optional<Threading::TTask> Task;   // none: deflated on the filling thread
    };

    int Level = Z_DEFAULT_COMPRESSION;
    bool Started = false;
    bool Finished = false;
    uLong Adler = 1;
    std::shared_ptr<TDeflateBlock> Filling;
    // Blocks being deflated, oldest first, and blocks whose buffers wait for another use. A
    // task holds its block, so a deflater dropped on a failure leaves no task without one.
    std::deque<TPending> Pending;
    std::vector<std::shared_ptr<TDeflateBlock>> Spare;
    std::function<void(QByteArrayView)> Sink;

    void NewBlock()
    {
        if (Spare.empty()) {
            Filling = std::make_shared<TDeflateBlock>();
            Filling->Plain.reserve(kDeflateBlockBytes);
        } else {
            Filling = std::move(Spare.back());
            Spare.pop_back();
        }
        Filling->Plain.resize(0);
        Filling->Last = false;
    }

    // The filled block goes to a worker, or is deflated here when it is the only one.
    void Submit(bool AInline)
    {
        TPending pending{std::move(Filling), std::nullopt};
        if (AInline) {
            DeflateBlock(*pending.Block, Level);
        } else {
            const int level = Level;
            pending.Task = Threading::TThreadPool::Default().Run(
                [block = pending.Block, level] { DeflateBlock(*block, level); });
        }
        Pending.push_back(std::move(pending));
    }

    // Hands over the oldest blocks in order: those done, all of them with AAll, and the oldest
    // while too many are in flight.
    void Emit(bool AAll)
    {
        while (!Pending.empty()) {
            TPending &oldest = Pending.front();
            const bool done = !oldest.Task || oldest.Task->IsFinished();
            if (!done && !AAll && Pending.size() < InFlight())
                return;
            if (oldest.Task)
                oldest.Task->Wait();
            const TDeflateBlock &block = *oldest.Block;
            Sink(QByteArrayView(block.Packed.constData(), block.PackedSize));
            Adler = adler32_combine(Adler, block.Adler, z_off_t(block.Plain.size()));
            Spare.push_back(std::move(oldest.Block));
            Pending.pop_front();
        }
    }
};

TDeflater::TDeflater(TkvtCompressionLevel ALevel, std::function<void(QByteArrayView)> ASink)
    : FState(std::make_unique<TState>())
{
    static constexpr int kLevels[] = {0, 1, Z_DEFAULT_COMPRESSION, 9};
    FState->Level = kLevels[int(ALevel)];
    FState->Sink = std::move(ASink);
}

// A deflater dropped before Finish (the sink failed) waits for its blocks' tasks, whose own
// failures no one hears of any more.
TDeflater::~TDeflater()
{
    for (TState::TPending &pending : FState->Pending)
        if (pending.Task) {
            try {
                pending.Task->Wait();
            } catch (...) {
            }
        }
}

void TDeflater::Add(QByteArrayView APlain)
{
    Q_ASSERT(!FState->Finished);
    TState &state = *FState;
    while (!APlain.isEmpty()) {
        if (!state.Started) {
            // The zlib header as deflate writes it: the window, the level's class and the check.
            const int level = state.Level == Z_DEFAULT_COMPRESSION ? 6 : state.Level;
            const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
            int header = ((Z_DEFLATED + ((kDeflateWindowBits - 8) << 4)) << 8) | (levelClass << 6);
            header += 31 - header % 31;
            const char bytes[2] = {char(header >> 8), char(header & 0xFF)};
            state.Sink(QByteArrayView(bytes, 2));
            state.Started = true;
            state.NewBlock();
        }
        if (state.Filling->Plain.size() == kDeflateBlockBytes) {
            state.Submit(false);
            state.Emit(false);
            state.NewBlock();
        }
        QByteArray &plain = state.Filling->Plain;
        const qsizetype n = std::min(APlain.size(), kDeflateBlockBytes - plain.size());
        plain.append(APlain.first(n));
        APlain = APlain.sliced(n);
    }
}

void TDeflater::Finish()
{
    TState &state = *FState;
    if (state.Finished)
        return;
    state.Finished = true;
    if (!state.Started)
        return;
    state.Filling->Last = true;
    state.Submit(state.Pending.empty());
    state.Emit(true);
    const uLong adler = state.Adler;
    const char trailer[4] = {char(adler >> 24), char(adler >> 16), char(adler >> 8), char(adler)};
    state.Sink(QByteArrayView(trailer, 4));
}

QByteArray CompressPieces(std::span<const QByteArrayView> APieces, TkvtCompressionLevel ALevel)
{
    QByteArray result;
    TDeflater deflater(ALevel, [&result](QByteArrayView AOut) { result.append(AOut); });
    for (const QByteArrayView piece : APieces)
        deflater.Add(piece);
    deflater.Finish();
    return result;
}

QByteArray CompressPayload(QByteArrayView APlain, TkvtCompressionLevel ALevel)
{
    return CompressPieces(std::span<const QByteArrayView>(&APlain, 1), ALevel);
}

namespace {

// Memory new to the process costs far more to reach the first time than to write; helpers reach
// a large buffer's pages this many bytes at a time ahead of the one thread that fills it.
constexpr qsizetype kPrefaultBytes = qsizetype(4) << 20;
constexpr qsizetype kPrefaultMinBytes = qsizetype(32) << 20;
constexpr size_t kMostPrefaulters = 3;

// Pages of a buffer reached by worker threads from its start on, in steps, until the buffer's end
// or until the scope ends. Advice only: without threads, or where the system cannot, the filler
// reaches the pages itself.
class TPrefault {
public:
    TPrefault(char *AStart, qsizetype ASize)
    {
#if defined(MADV_POPULATE_WRITE)
        if (ASize < kPrefaultMinBytes)
            return;
        const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const std::uintptr_t from = (std::uintptr_t(AStart) + page - 1) & ~(page - 1);
        const std::uintptr_t to = (std::uintptr_t(AStart) + std::uintptr_t(ASize)) & ~(page - 1);
        if (to <= from)
            return;
        FStart = from;
        FSize = to - from;
        const size_t helpers = std::min(UsableCores() - 1, kMostPrefaulters);
        try {
            for (size_t i = 0; i < helpers; ++i)
                FHelpers.emplace_back([this] { Work(); });
        } catch (const std::system_error &) {
            // Fewer helpers, or none.
        }
#else
        Q_UNUSED(AStart);
        Q_UNUSED(ASize);
#endif
    }
    ~TPrefault()
    {
        FStop = true;
        for (std::thread &helper : FHelpers)
            helper.join();
    }
    TPrefault(const TPrefault &) = delete;
    TPrefault &operator=(const TPrefault &) = delete;

private:
    void Work()
    {
#if defined(MADV_POPULATE_WRITE)
        pthread_setname_np(pthread_self(), "kvtb prefault");
        while (!FStop) {
            const std::uintptr_t at = FNext.fetch_add(std::uintptr_t(kPrefaultBytes));
            if (at >= FSize)
                return;
            madvise(reinterpret_cast<void *>(FStart + at), size_t(std::min<std::uintptr_t>(kPrefaultBytes, FSize - at)),
                    MADV_POPULATE_WRITE);
        }
#endif
    }

    std::uintptr_t FStart = 0;
    std::uintptr_t FSize = 0;
    std::atomic<std::uintptr_t> FNext{0};
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FHelpers;   // last: started once everything they use is in place
};

// The stream inflated whole, helpers reaching a large buffer's pages ahead of the inflater;
// nothing for a stream that does not inflate within the limit: zlib's steps then word the fault.
// The buffer was sized on a guess: the room after the inflated bytes, which the helpers may have
// reached, goes back before the payload is loaded.
std::optional<QByteArray> InflateAtOnce(QByteArrayView ACompressed, qint64 AMaxBytes)
{
    std::optional<QByteArray> inflated =
        Rtl::InflateZlibWhole(ACompressed, AMaxBytes, qint64(1) << 16,
                              [](char *AOut, qsizetype ASize, const std::function<void()> &ACall) {
                                  const TPrefault prefault(AOut, ASize);
                                  ACall();
                              });
    if (inflated)
        inflated->squeeze();
    return inflated;
}

// The bytes of an empty stored block after its header: the end of each block but the last of the
// stream the deflater writes.
constexpr char kFlushMarker[4] = {'\x00', '\x00', '\xFF', '\xFF'};
// Starts beyond the blocks a payload at its limit has: markers inside the data.
constexpr qint64 kMostFalseStarts = 64;

// One block of a stream inflated apart from the others.
struct TInflatedBlock {
    qsizetype End = -1;   // where its inflate stopped, -1 for a failure
    qsizetype Produced = 0;
    bool Final = false;
    quint32 Adler = 1;
};

// The block of AStream (its check excluded) that starts at AStart raw-inflated into AOut: up to a
// block boundary on a byte of its own that one of AStarts (sorted) names, or to the stream's end.
// A reference to anything before AStart, more than ARoom bytes or any fault is a failure.
TInflatedBlock InflateBlockApart(QByteArrayView AStream, qsizetype AStart, std::span<const qsizetype> AStarts,
                                 char *AOut, qsizetype ARoom)
{
    TInflatedBlock block;
    z_stream stream{};
    if (ARoom <= 0 || inflateInit2(&stream, -kDeflateWindowBits) != Z_OK)
        return block;
    const auto *start = reinterpret_cast<const Bytef *>(AStream.data());
    stream.next_in = const_cast<Bytef *>(start + AStart);
    stream.avail_in = uInt(AStream.size() - AStart);
    stream.next_out = reinterpret_cast<Bytef *>(AOut);
    stream.avail_out = uInt(ARoom);
    for (;;) {
        const int status = inflate(&stream, Z_BLOCK);
        const qsizetype at = qsizetype(stream.next_in - start);
        if (status == Z_STREAM_END) {
            block.End = at;
            block.Final = true;
            break;
        }
        if (status != Z_OK)
            break;
        // Between blocks, not in the last, with no bits of the byte before left over.
        if ((stream.data_type & (128 | 64 | 7)) == 128 && at > AStart &&
            std::binary_search(AStarts.begin(), AStarts.end(), at)) {
            block.End = at;
            break;
        }
    }
    block.Produced = qsizetype(stream.total_out);
    inflateEnd(&stream);
    if (block.End >= 0)
        block.Adler = Rtl::Adler32(1, QByteArrayView(AOut, block.Produced));
    return block;
}

} // namespace

// Blocks start after the header and after each flush marker; a marker inside a block's data
// gives a start no block ends at, and is passed over. Each start is inflated into a room of
// kDeflateBlockBytes; from the first block on, each must inflate without reaching before its
// start, to exactly a room's bytes and a block boundary where a next start is, the last must end
// the stream right before its check, and the blocks' Adler-32 joined must be that check.
std::optional<QByteArray> InflateBlocksApart(QByteArrayView ACompressed, qint64 AMaxBytes)
{
    const qsizetype size = ACompressed.size();
    if (UsableCores() < 2 || size < 2 + qsizetype(sizeof kFlushMarker) + 4)
        return std::nullopt;
    const auto cmf = quint8(ACompressed[0]);
    const auto flg = quint8(ACompressed[1]);
    if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20))
        return std::nullopt;
    const QByteArrayView stream = ACompressed.first(size - 4);
    // The markers are looked for in pieces on several threads; a piece's markers are those that
    // begin in it.
    const qsizetype pieceBytes = kDeflateBlockBytes;
    std::vector<std::vector<qsizetype>> found(size_t((stream.size() - 2 + pieceBytes - 1) / pieceBytes));
    Threading::ParallelFor(0, qint64(found.size()) - 1, [&](qint64 APiece) {
        const qsizetype from = 2 + qsizetype(APiece) * pieceBytes;
        const qsizetype to = std::min(from + pieceBytes + qsizetype(sizeof kFlushMarker) - 1, stream.size());
        for (const char *at = stream.data() + from, *end = stream.data() + to;;) {
            const void *marker = memmem(at, size_t(end - at), kFlushMarker, sizeof kFlushMarker);
            if (!marker)
                break;
            at = static_cast<const char *>(marker) + sizeof kFlushMarker;
            if (at < stream.data() + stream.size())
                found[size_t(APiece)].push_back(at - stream.data());
        }
    });
    std::vector<qsizetype> starts{2};
    for (const std::vector<qsizetype> &piece : found)
        starts.insert(starts.end(), piece.begin(), piece.end());
    // Every start has a room; only the pages inflated into are reached, and a false start's
    // inflate mostly fails within a few bytes. Rooms beyond the limit and a few more are left to
    // the whole inflate, so that no stream reaches more memory than the whole inflate may.
    if (starts.size() < 2 || qint64(starts.size()) > AMaxBytes / kDeflateBlockBytes + kMostFalseStarts)
        return std::nullopt;
    QByteArray out(qsizetype(starts.size()) * kDeflateBlockBytes, Qt::Uninitialized);
    std::vector<TInflatedBlock> blocks(starts.size());
    Threading::ParallelFor(0, qint64(starts.size()) - 1, [&](qint64 AIndex) {
        const qsizetype at = qsizetype(AIndex) * kDeflateBlockBytes;
        blocks[size_t(AIndex)] =
            InflateBlockApart(stream, starts[size_t(AIndex)], starts, out.data() + at, kDeflateBlockBytes);
    });
    // The blocks in the stream's order, moved down over the rooms of starts that were not.
    qsizetype produced = 0;
    uLong adler = 1;
    for (size_t index = 0;;) {
        const TInflatedBlock &block = blocks[index];
        if (block.End < 0 || (!block.Final && block.Produced != kDeflateBlockBytes))
            return std::nullopt;
        if (qsizetype(index) * kDeflateBlockBytes != produced)
            std::memmove(out.data() + produced, out.constData() + qsizetype(index) * kDeflateBlockBytes,
                         size_t(block.Produced));
        produced += block.Produced;
        if (produced > AMaxBytes)
            return std::nullopt;
        adler = adler32_combine(adler, block.Adler, z_off_t(block.Produced));
        if (block.Final) {
            if (block.End != stream.size() || adler != qFromBigEndian<quint32>(ACompressed.data() + stream.size()))
                return std::nullopt;
            break;
        }
        index = size_t(std::lower_bound(starts.begin(), starts.end(), block.End) - starts.begin());
    }
    out.resize(produced);
    out.squeeze();
    return out;
}

QByteArray DecompressPayload(QByteArrayView ACompressed, qint64 AMaxBytes)
{
    if (ACompressed.isEmpty())
        return {};
    if (std::optional<QByteArray> inflated = InflateBlocksApart(ACompressed, AMaxBytes))
        return *std::move(inflated);
    if (std::optional<QByteArray> inflated = InflateAtOnce(ACompressed, AMaxBytes))
        return *std::move(inflated);
    TInflateStream inflater(ACompressed);
    z_stream &stream = inflater.Stream;

    QByteArray result(qsizetype(std::min<qint64>(AMaxBytes, std::max<qint64>(ACompressed.size() * 4, 4096))),
                      Qt::Uninitialized);
    qsizetype produced = 0;
    for (;;) {
        if (produced == result.size()) {
            if (produced >= AMaxBytes) {
                // Full at the limit: the stream must end without another byte.
                Bytef probe = 0;
                stream.next_out = &probe;
                stream.avail_out = 1;
                const int status = inflate(&stream, Z_NO_FLUSH);
                if (status == Z_STREAM_END && stream.avail_out == 1)
                    break;
                if (stream.avail_out == 0)
                    FailFormat(Rtl::Format(QStringLiteral("inflated data exceeds %d bytes"), {AMaxBytes}));
                if (status == Z_BUF_ERROR || status == Z_OK)
                    FailFormat(QStringLiteral("unexpected end of compressed data"));
                FailFormat(stream.msg ? QString::fromLatin1(stream.msg) : QString::fromLatin1(zError(status)));
            }
            result.resize(qsizetype(std::min<qint64>(AMaxBytes, qint64(result.size()) * 2)));
        }
        const qsizetype room = std::min<qsizetype>(result.size() - produced, std::numeric_limits<uInt>::max());
        stream.next_out = reinterpret_cast<Bytef *>(result.data() + produced);
        stream.avail_out = uInt(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += room - qsizetype(stream.avail_out);
        if (status == Z_STREAM_END)
            break;
        CheckInflateStatus(stream, status);
    }
    result.resize(produced);
    return result;
}

QByteArray DeriveKey(const QString &APassword)
{
    std::array<quint8, kSHA256Size> key = StringToSHA256Bytes(APassword);
    for (int round = 1; round < kKeyStretchRounds; ++round)
        key = StringToSHA256Bytes(BytesToHex(QByteArrayView(key.data(), key.size())) + APassword);
    return QByteArray(reinterpret_cast<const char *>(key.data()), qsizetype(key.size()));
}

// The hex texts and decimal digits hashed here are ASCII, so hashing their bytes directly gives
// what hashing the text through StringToSHA256Bytes gives.
TKeystream::TKeystream(QByteArrayView AKey, QByteArrayView ASalt, QByteArrayView AIV)
{
    QByteArray seed((AKey.size() + ASalt.size() + AIV.size()) * 2, Qt::Uninitialized);
    char *at = seed.data();
    for (const QByteArrayView part : {AKey, ASalt, AIV}) {
        HexInto(reinterpret_cast<const quint8 *>(part.data()), part.size(), at);
        at += part.size() * 2;
    }
    SHA256(reinterpret_cast<const unsigned char *>(seed.constData()), size_t(seed.size()), FBlock);
}

// The next block is the hash of this block's hex digits followed by the index of the last byte
// this block covered.
void TKeystream::Apply(const char *AIn, char *AOut, qsizetype ACount)
{
    while (ACount > 0) {
        const qsizetype n = std::min<qsizetype>(ACount, SHA256_DIGEST_LENGTH - FUsed);
        for (qsizetype k = 0; k < n; ++k)
            AOut[k] = char(quint8(AIn[k]) ^ FBlock[FUsed + k]);
        AIn += n;
        AOut += n;
        ACount -= n;
        FUsed += int(n);
        FDone += n;
        if (FUsed == SHA256_DIGEST_LENGTH) {
            char refresh[2 * SHA256_DIGEST_LENGTH + 24];
            HexInto(FBlock, SHA256_DIGEST_LENGTH, refresh);
            const int digits = std::snprintf(refresh + 2 * SHA256_DIGEST_LENGTH, 24, "%lld", (long long)(FDone - 1));
            SHA256(reinterpret_cast<const unsigned char *>(refresh), size_t(2 * SHA256_DIGEST_LENGTH + digits), FBlock);
            FUsed = 0;
        }
    }
}

QByteArray ApplyKeystream(QByteArrayView AKey, QByteArrayView ASalt, QByteArrayView AIV, QByteArrayView AData)
{
    QByteArray result(AData.size(), Qt::Uninitialized);
    TKeystream(AKey, ASalt, AIV).Apply(AData.data(), result.data(), AData.size());
    return result;
}

} // namespace kvtBinary

// ---- TBinaryFileInfo ----

QString TBinaryFileInfo::ToString() const
{
    return Rtl::Format(QStringLiteral("Version: %d, Records: %d, Fields: %d, Compressed: %s, Encrypted: %s, "
                                      "Checksum: %s, FileSize: %d, DataSize: %d, Created: %s"),
                       {int(Version), RecordCount, FieldCount, BoolText(IsCompressed), BoolText(IsEncrypted),
                        BoolText(HasChecksum), FileSize, DataSize, Rtl::DateTimeToStr(CreatedAt)});
}

// ---- TkvtDataListBinary ----

TkvtDataListBinary::TkvtDataListBinary(TkvtDataList *ADataList) : FDataList(ADataList), FRandomSource(SystemRandomBytes)
{
}

TkvtDataListBinary::~TkvtDataListBinary() { ClearEncryptionKey(); }

void TkvtDataListBinary::SaveToStream(QIODevice &AStream, TBinaryExportOptions AOptions)
{
    const bool compress = AOptions.Contains(TBinaryExportOption::beoCompress);
    const bool encrypt = AOptions.Contains(TBinaryExportOption::beoEncrypt);
    const bool checksum = AOptions.Contains(TBinaryExportOption::beoIncludeChecksum);
    const bool schema = AOptions.Contains(TBinaryExportOption::beoIncludeSchema);
    if (encrypt && !HasEncryptionKey())
        throw EtvEncryptionError(QStringLiteral("Encryption requested but no encryption key set"));

    THeader header;
    header.Flags = quint8((compress ? kFlagCompressed : 0) | (encrypt ? kFlagEncrypted : 0) |
                          (checksum ? kFlagChecksum : 0) | (schema ? kFlagSchema : 0));
    header.Created = Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()).Value();
    const auto writePlain = [&](TByteWriter &APlain) {
        if (schema)
            WriteSchemaBlock(APlain, FDataList->GetFieldInfos());
        WriteRecordsBlock(APlain, *FDataList);
    };

    // The plain payload is never kept whole: compressed, it goes through the deflater as it is
    // written.
    const auto writeStored = [&](const std::function<void(QByteArrayView)> &AOut) {
        if (!compress) {
            TByteWriter plain(AOut);
            writePlain(plain);
            plain.Flush();
            return;
        }
        kvtBinary::TDeflater deflater(FCompressionLevel, AOut);
        TByteWriter plain([&deflater](QByteArrayView APiece) { deflater.Add(APiece); });
        writePlain(plain);
        plain.Flush();
        deflater.Finish();
    };

    if (!encrypt && !AStream.isSequential()) {
        // The payload goes out as it is written; the header learns its length and checksum last.
        const qint64 start = AStream.pos();
        header.Records = qint32(FDataList->Count());
        WriteHeader(AStream, header, checksum);
        kvtFiles::TWriteBehind behind(AStream);
        writeStored([&](QByteArrayView APiece) {
            header.Size += APiece.size();
            if (checksum)
                header.Crc = kvtBinary::UpdateCRC32(header.Crc, APiece);
            kvtFiles::WriteAll(AStream, APiece.data(), APiece.size());
            behind.Wrote();
        });
        CheckStoredSize(header.Size);
        const qint64 end = AStream.pos();
        if (!AStream.seek(start))
            throw Rtl::EInOutError(QStringLiteral("Stream write error"));
        WriteHeader(AStream, header, checksum);
        if (!AStream.seek(end))
            throw Rtl::EInOutError(QStringLiteral("Stream write error"));
        return;
    }

    std::vector<QByteArray> stored;
    if (compress) {
        QByteArray packed;
        writeStored([&packed](QByteArrayView APiece) { packed.append(APiece); });
        stored.push_back(std::move(packed));
    } else {
        TByteWriter plain;
        writePlain(plain);
        stored = plain.TakePieces();
    }
    if (encrypt) {
        QByteArray sealed = EncryptPayload(stored);
        stored = {std::move(sealed)};
    }
    for (const QByteArray &piece : stored) {
        header.Size += piece.size();
        if (checksum)
            header.Crc = kvtBinary::UpdateCRC32(header.Crc, piece);
    }
    CheckStoredSize(header.Size);
    header.Records = qint32(FDataList->Count());
    WriteHeader(AStream, header, checksum);
    for (const QByteArray &piece : stored)
        kvtFiles::WriteAll(AStream, piece);
}

void TkvtDataListBinary::SaveToFile(const QString &AFileName, TBinaryExportOptions AOptions)
{
    kvtFiles::WriteFileWith(AFileName, [&](QIODevice &AFile) { SaveToStream(AFile, AOptions); });
}

QByteArray TkvtDataListBinary::ToBytes(TBinaryExportOptions AOptions)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    SaveToStream(buffer, AOptions);
    buffer.close();
    return bytes;
}

QByteArray TkvtDataListBinary::ExportRecords(std::span<TkvtDataRecord *const> ARecords, TBinaryExportOptions AOptions)
{
    TkvtDataList table;
    for (const TkvtDataRecord *source : ARecords) {
        TkvtDataRecord *target = table.Add();
        for (const QString &name : source->GetFieldNames())
            target->SetField(name, source->GetField(name));
    }
    TkvtDataListBinary binary(&table);
    binary.FKey = FKey;
    binary.FCompressionLevel = FCompressionLevel;
    binary.FRandomSource = FRandomSource;
    return binary.ToBytes(AOptions);
}

void TkvtDataListBinary::LoadFromStream(QIODevice &AStream, TBinaryImportOptions AOptions)
{
    CheckSignature(AStream);
    const quint8 version = ReadByte(AStream);
    if (version > kBinaryFormatVersion)
        FailFormat(Rtl::Format(QStringLiteral("Unsupported file version: %d (max supported: %d)"),
                               {int(version), int(kBinaryFormatVersion)}));
    if (version == 1) {
        // The records block follows the version directly and has no length of its own.
        const qint64 blockStart = AStream.pos();
        const QByteArray block = ReadRest(AStream);
        qsizetype consumed = 0;
        ApplyPayload(block, false, AOptions, &consumed);
        if (!AStream.isSequential())
            AStream.seek(blockStart + consumed);
        return;
    }

    const quint8 flags = ReadByte(AStream);
    ReadDouble(AStream);                       // creation time
    ReadLittleEndian<qint32>(AStream);         // record count
    const quint32 crc = (flags & kFlagChecksum) ? ReadLittleEndian<quint32>(AStream) : 0;
    const qint32 length = ReadLittleEndian<qint32>(AStream);
    if (!(flags & kFlagCompressed) && length > kMaxBinaryPayloadBytes)
        FailFormat(Rtl::Format(QStringLiteral("Stored payload length %d exceeds %d bytes"),
                               {length, kMaxBinaryPayloadBytes}));
    const bool validate = (flags & kFlagChecksum) && AOptions.Contains(TBinaryImportOption::bioValidateChecksum);
    if (!(flags & (kFlagCompressed | kFlagEncrypted)) && LoadFileWindows(AStream, length, (flags & kFlagSchema) != 0,
                                                                         validate ? std::optional(crc) : std::nullopt,
                                                                         AOptions))
        return;
    QByteArray payload = ReadPayload(AStream, length);

    if (validate && kvtBinary::PayloadCRC32(payload) != crc)
        FailChecksum();
    if (flags & kFlagEncrypted) {
        if (!HasEncryptionKey())
            throw EtvEncryptionError(QStringLiteral("File is encrypted but no decryption key set"));
        if (!AOptions.Contains(TBinaryImportOption::bioDecrypt))
            throw EtvEncryptionError(QStringLiteral("File is encrypted but bioDecrypt option not set"));
        try {
            payload = DecryptPayload(payload);
        } catch (const std::exception &error) {
            throw EtvEncryptionError(QStringLiteral("Decryption failed: ") + MessageOf(error));
        }
    }
    if (flags & kFlagCompressed) {
        try {
            payload = kvtBinary::DecompressPayload(payload);
        } catch (const std::exception &error) {
            throw EtvBinaryFormatError(QStringLiteral("Decompression failed: ") + MessageOf(error));
        }
    }
    ApplyPayload(payload, (flags & kFlagSchema) != 0, AOptions);
}

bool TkvtDataListBinary::LoadFileWindows(QIODevice &AStream, qint64 ALength, bool AHasSchema,
                                         std::optional<quint32> AChecksum, TBinaryImportOptions AOptions)
{
    auto *file = qobject_cast<QFile *>(&AStream);
    if (!file || file->isSequential() || file->handle() < 0 || ALength < kFileWindowsMinBytes)
        return false;
    CheckPayloadFits(AStream, ALength);
    const int handle = file->handle();
    const qint64 at = AStream.pos();
    // One read of the file checks the structure and the checksum together; a checksum that does
    // not match is the fault reported, as when it is checked first.
    TBlockPlan plan;
    const auto check = [&] {
        quint32 crc = 0;
        TFileWindows windows(handle, at, ALength, [&](QByteArrayView ABytes) {
            if (AChecksum)
                crc = kvtBinary::UpdateCRC32(crc, ABytes);
        });
        const auto next = [&] { return windows.TakeNext(); };
        const auto checkSum = [&] {
            if (AChecksum && crc != *AChecksum)
                FailChecksum();
        };
        try {
            TStructureWalker walker(next, &plan);
            walker.Walk(AHasSchema);
            walker.Finish();
        } catch (const EtvBinaryFormatError &) {
            while (!next().isEmpty()) {
            }
            checkSum();
            throw;
        }
        checkSum();
    };
    const auto range = [&](qsizetype AFrom, qsizetype ATo, QByteArray &ABuffer) {
        if (ABuffer.size() < ATo - AFrom)
            ABuffer.resize(ATo - AFrom);
        ReadPayloadAt(handle, at, ALength, AFrom, ABuffer.data(), ATo - AFrom);
        return QByteArrayView(ABuffer.constData(), ATo - AFrom);
    };
    ApplyRecords(*FDataList, check,
                 [&] { return TByteReader(std::make_unique<TFileWindows>(handle, at, ALength), qsizetype(ALength)); },
                 plan, range, AHasSchema, AOptions);
    AStream.seek(at + ALength);
    return true;
}

void TkvtDataListBinary::ApplyPayload(const QByteArray &APlain, bool AHasSchema, TBinaryImportOptions AOptions,
                                      qsizetype *AConsumed)
{
    const QByteArrayView data(APlain);
    TBlockPlan plan;
    const auto check = [&] {
        bool given = false;
        TStructureWalker walker([&] { return std::exchange(given, true) ? QByteArrayView() : data; }, &plan);
        const qsizetype end = walker.Walk(AHasSchema);
        if (AConsumed)
            *AConsumed = end;
    };
    const auto range = [data](qsizetype AFrom, qsizetype ATo, QByteArray &) { return data.sliced(AFrom, ATo - AFrom); };
    ApplyRecords(*FDataList, check, [data] { return TByteReader(data); }, plan, range, AHasSchema, AOptions);
}

void TkvtDataListBinary::LoadFromFile(const QString &AFileName, TBinaryImportOptions AOptions)
{
    kvtFiles::ReadFileWith(AFileName, [&](QIODevice &AFile) { LoadFromStream(AFile, AOptions); });
}

void TkvtDataListBinary::FromBytes(const QByteArray &AData, TBinaryImportOptions AOptions)
{
    QByteArray copy = AData;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    LoadFromStream(buffer, AOptions);
}

TBinaryFileInfo TkvtDataListBinary::GetStreamInfo(QIODevice &AStream)
{
    const TPositionRestorer restore(AStream);
    TBinaryFileInfo info;
    info.FileSize = AStream.size();
    CheckSignature(AStream);
    info.Version = ReadByte(AStream);
    if (info.Version == 1) {
        info.RecordCount = ReadLittleEndian<qint32>(AStream);
        info.DataSize = info.FileSize - (kLegacyHeaderSize + 4);
        return info;
    }
    const quint8 flags = ReadByte(AStream);
    info.IsCompressed = (flags & kFlagCompressed) != 0;
    info.IsEncrypted = (flags & kFlagEncrypted) != 0;
    info.HasChecksum = (flags & kFlagChecksum) != 0;
    info.HasSchema = (flags & kFlagSchema) != 0;
    info.CreatedAt = Rtl::TDateTime(ReadDouble(AStream));
    info.RecordCount = ReadLittleEndian<qint32>(AStream);
    if (info.HasChecksum)
        info.Checksum = ReadLittleEndian<quint32>(AStream);
    info.DataSize = ReadLittleEndian<qint32>(AStream);
    return info;
}

TBinaryFileInfo TkvtDataListBinary::GetFileInfo(const QString &AFileName)
{
    TBinaryFileInfo info;
    kvtFiles::ReadFileWith(AFileName, [&](QIODevice &AFile) { info = GetStreamInfo(AFile); });
    return info;
}

bool TkvtDataListBinary::ValidateStream(QIODevice &AStream, QStringList &AErrors)
{
    AErrors.clear();
    const TPositionRestorer restore(AStream);
    try {
        const TBinaryFileInfo info = GetStreamInfo(AStream);
        if (info.Version > kBinaryFormatVersion)
            AErrors.append(Rtl::Format(QStringLiteral("Unsupported version: %d (max: %d)"),
                                       {int(info.Version), int(kBinaryFormatVersion)}));
        if (info.HasChecksum && info.Version >= kBinaryFormatVersion) {
            AStream.seek(restore.Position() + kHeaderSize + kChecksumSize);
            if (kvtBinary::PayloadCRC32(ReadAnnounced(AStream, info.DataSize)) != info.Checksum)
                AErrors.append(QStringLiteral("Checksum mismatch: file may be corrupted"));
        }
        if (info.IsEncrypted && !HasEncryptionKey())
            AErrors.append(QStringLiteral("File is encrypted but no decryption key available"));
    } catch (const std::exception &error) {
        AErrors.append(QStringLiteral("Validation error: ") + MessageOf(error));
    }
    return AErrors.isEmpty();
}

bool TkvtDataListBinary::ValidateFile(const QString &AFileName, QStringList &AErrors)
{
    bool valid = false;
    try {
        kvtFiles::ReadFileWith(AFileName, [&](QIODevice &AFile) { valid = ValidateStream(AFile, AErrors); });
    } catch (const std::exception &error) {
        AErrors = QStringList{QStringLiteral("Cannot open file: ") + MessageOf(error)};
        return false;
    }
    return valid;
}

qint64 TkvtDataListBinary::GetEstimatedSize(TBinaryExportOptions AOptions)
{
    qint64 header = AOptions.Contains(TBinaryExportOption::beoIncludeChecksum) ? kHeaderSize + kChecksumSize
                                                                                 : kHeaderSize;
    if (AOptions.Contains(TBinaryExportOption::beoEncrypt))
        header += kSaltSize + kIVSize;

    qint64 body = 0;
    if (AOptions.Contains(TBinaryExportOption::beoIncludeSchema)) {
        body += 4;
        for (const TFieldInfo &info : FDataList->GetFieldInfos())
            body += kMinSchemaFieldBytes + kvtBinary::Utf8Length(info.FieldName);
    }
    {
        const Threading::TReadGuard read(FDataList->Lock());
        body += 4;
        QStringList names;
        std::vector<qint64> nameBytes;
        for (const TkvtDataRecord *record : FDataList->GetAll()) {
            const QStringList recordNames = record->GetFieldNames();
            if (recordNames != names || nameBytes.size() != size_t(names.size())) {
                names = recordNames;
                nameBytes.clear();
                for (const QString &name : names)
                    nameBytes.push_back(kvtBinary::Utf8Length(name));
            }
            body += kMinRecordBytes;
            for (qsizetype c = 0; c < names.size(); ++c)
                body += kMinCellBytes + nameBytes[size_t(c)] + ValueSize(record->GetField(names[c]));
        }
    }
    if (AOptions.Contains(TBinaryExportOption::beoCompress))
        body = Rtl::Round(double(body) * kEstimatedCompressionRatio);
    return header + body;
}

void TkvtDataListBinary::SetEncryptionKey(const QString &APassword)
{
    if (APassword.isEmpty()) {
        ClearEncryptionKey();
        return;
    }
    ClearEncryptionKey();
    FKey = kvtBinary::DeriveKey(APassword);
}

void TkvtDataListBinary::SetEncryptionKeyBytes(const QByteArray &AKey)
{
    ClearEncryptionKey();
    if (AKey.isEmpty())
        return;
    if (AKey.size() < kBinaryKeySize) {
        const std::array<quint8, kSHA256Size> hash = StringToSHA256Bytes(kvtBinary::BytesToHex(AKey));
        FKey = QByteArray(reinterpret_cast<const char *>(hash.data()), qsizetype(hash.size()));
    } else {
        FKey = AKey.first(kBinaryKeySize);
    }
}

void TkvtDataListBinary::SetEncryptionKeyRaw(const QByteArray &AKey)
{
    if (AKey.size() != kBinaryKeySize)
        throw EtvEncryptionError(Rtl::Format(QStringLiteral("Key must be exactly %d bytes"), {kBinaryKeySize}));
    ClearEncryptionKey();
    FKey = QByteArray(AKey.constData(), AKey.size());
}

void TkvtDataListBinary::ClearEncryptionKey()
{
    if (!FKey.isEmpty()) {
        FKey.detach();
        OPENSSL_cleanse(FKey.data(), size_t(FKey.size()));
    }
    FKey.clear();
}

QByteArray TkvtDataListBinary::EncryptPayload(const std::vector<QByteArray> &APlain) const
{
    qsizetype size = 0;
    for (const QByteArray &piece : APlain)
        size += piece.size();
    if (size == 0)
        return {};
    QByteArray result(kSaltSize + kIVSize + size, Qt::Uninitialized);
    auto *saltAndIV = reinterpret_cast<quint8 *>(result.data());
    FRandomSource(std::span<quint8>(saltAndIV, kSaltSize + kIVSize));
    kvtBinary::TKeystream keystream(FKey, QByteArrayView(saltAndIV, kSaltSize),
                                    QByteArrayView(saltAndIV + kSaltSize, kIVSize));
    char *out = result.data() + kSaltSize + kIVSize;
    for (const QByteArray &piece : APlain) {
        keystream.Apply(piece.constData(), out, piece.size());
        out += piece.size();
    }
    return result;
}

QByteArray TkvtDataListBinary::DecryptPayload(const QByteArray &AStored) const
{
    if (AStored.size() <= kSaltSize + kIVSize)
        throw EtvEncryptionError(QStringLiteral("Encrypted data too short"));
    const QByteArrayView stored(AStored);
    return kvtBinary::ApplyKeystream(FKey, stored.first(kSaltSize), stored.sliced(kSaltSize, kIVSize),
                                     stored.sliced(kSaltSize + kIVSize));
}

TkvtDataListBinary *GetDataListBinary(TkvtDataList *ADataList)
{
    if (!ADataList)
        throw Rtl::EArgumentNilException(QStringLiteral("ADataList cannot be nil"));
    return ServiceRegistry<TkvtDataListBinary>().Get(ADataList);
}
