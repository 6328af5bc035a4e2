/*
 * Reads a zip archive held in memory into a list of entries and writes such a list back as a new
 * archive. Read finds the end record, walks the central directory it points to and takes each
 * entry's packed bytes as they are; Content unpacks them on demand, and SetContent replaces them.
 * Write copies packed data, sizes and checksums straight from the entries, so an untouched entry
 * goes through without being inflated or packed again. Extra fields and comments are skipped on
 * reading and do not reach the written archive. Malformed input ends in Rtl::Exception.
 */
#include "Platform/Report/Report.Zip_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QtEndian>

#include <zlib.h>

namespace Report::Zip {

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfCentral = 0x06054b50;
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndSize = 22;
// The end record may be followed by a comment of up to 64 KiB.
constexpr int kMaxComment = 0xFFFF;
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
constexpr quint16 kEncrypted = 1;

// Zip numbers are little-endian on any host. No bounds are checked here, so the caller makes sure
// first that the bytes exist, mostly through Need.
quint16 U16(const QByteArray &A, qsizetype AAt) { return qFromLittleEndian<quint16>(A.constData() + AAt); }
quint32 U32(const QByteArray &A, qsizetype AAt) { return qFromLittleEndian<quint32>(A.constData() + AAt); }

void Put16(QByteArray &A, quint16 AValue)
{
    char b[2];
    qToLittleEndian(AValue, b);
    A.append(b, 2);
}

void Put32(QByteArray &A, quint32 AValue)
{
    char b[4];
    qToLittleEndian(AValue, b);
    A.append(b, 4);
}

[[noreturn]] void Broken(const QString &AWhat) { throw Rtl::Exception(QStringLiteral("Not a zip archive: %1").arg(AWhat)); }

void Need(const QByteArray &A, qsizetype AAt, qsizetype ALength, const char *AWhat)
{
    if (AAt < 0 || ALength < 0 || AAt + ALength > A.size())
        Broken(QStringLiteral("%1 runs past the end at byte %2").arg(QLatin1String(AWhat)).arg(AAt));
}

} // namespace

std::vector<TEntry> Read(const QByteArray &AArchive)
{
    qsizetype end = -1;
    // The record is found by scanning backwards, as its comment has no fixed length. In a
    // 1000-byte archive without a comment it is found at the first try, byte 978; under 22 bytes
    // the loop never runs and end stays -1.
    for (qsizetype at = AArchive.size() - kEndSize; at >= 0 && at >= AArchive.size() - kEndSize - kMaxComment; --at)
        if (U32(AArchive, at) == kEndOfCentral) {
            end = at;
            break;
        }
    if (end < 0)
        Broken(QStringLiteral("no end of its directory"));
    const int count = U16(AArchive, end + 10);
    qsizetype at = qsizetype(U32(AArchive, end + 16));
    std::vector<TEntry> entries;
    for (int i = 0; i < count; ++i) {
        Need(AArchive, at, kCentralHeaderSize, "a directory entry");
        if (U32(AArchive, at) != kCentralHeader)
            Broken(QStringLiteral("directory entry %1 at byte %2 has no signature").arg(i + 1).arg(at));
        TEntry entry;
        if (U16(AArchive, at + 8) & kEncrypted)
            Broken(QStringLiteral("entry %1 is encrypted").arg(i + 1));
        entry.Method = U16(AArchive, at + 10);
        entry.Time = U16(AArchive, at + 12);
        entry.Date = U16(AArchive, at + 14);
        entry.Crc = U32(AArchive, at + 16);
        // Sizes and checksum come from the directory, since a local header may hold zeros when the
        // archive was streamed.
        const quint32 compressed = U32(AArchive, at + 20);
        entry.Size = U32(AArchive, at + 24);
        const int nameLength = U16(AArchive, at + 28);
        const int extra = U16(AArchive, at + 30) + U16(AArchive, at + 32);
        const qsizetype local = qsizetype(U32(AArchive, at + 42));
        Need(AArchive, at + kCentralHeaderSize, nameLength, "a name");
        entry.Name = AArchive.mid(at + kCentralHeaderSize, nameLength);
        if (entry.Method != kStored && entry.Method != kDeflated)
            Broken(QStringLiteral("entry %1 is packed by method %2").arg(QString::fromUtf8(entry.Name)).arg(entry.Method));
        Need(AArchive, local, kLocalHeaderSize, "a local header");
        if (U32(AArchive, local) != kLocalHeader)
            Broken(QStringLiteral("entry %1 has no local header").arg(QString::fromUtf8(entry.Name)));
        // The name and extra lengths are read again from the local header, because its extra field
        // may differ from the directory's. With an 8-byte name and no extra field, data starts 38
        // bytes after local.
        const qsizetype data = local + kLocalHeaderSize + U16(AArchive, local + 26) + U16(AArchive, local + 28);
        Need(AArchive, data, qsizetype(compressed), "an entry's data");
        entry.Data = AArchive.mid(data, qsizetype(compressed));
        entries.push_back(std::move(entry));
        at += kCentralHeaderSize + nameLength + extra;
    }
    return entries;
}

QByteArray Content(const TEntry &AEntry)
{
    if (AEntry.Method == kStored)
        return AEntry.Data;
    QByteArray out(qsizetype(AEntry.Size), Qt::Uninitialized);
    z_stream z{};
    // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        Broken(QStringLiteral("cannot inflate"));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AEntry.Data.constData()));
    z.avail_in = uInt(AEntry.Data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // One call has to finish the stream, as the output buffer has exactly the size the directory
    // gives; a longer or cut-off stream does not return Z_STREAM_END.
    const int result = inflate(&z, Z_FINISH);
    const uLong written = z.total_out;
    inflateEnd(&z);
    if (result != Z_STREAM_END || written != AEntry.Size)
        Broken(QStringLiteral("entry %1 does not inflate to its size").arg(QString::fromUtf8(AEntry.Name)));
    if (crc32(0, reinterpret_cast<const Bytef *>(out.constData()), uInt(out.size())) != AEntry.Crc)
        Broken(QStringLiteral("entry %1 fails its checksum").arg(QString::fromUtf8(AEntry.Name)));
    return out;
}

// Method, data, size and checksum change together because Write copies them unchecked. Name, time
// and date stay.
void SetContent(TEntry &AEntry, const QByteArray &AContent)
{
    AEntry.Method = kStored;
    AEntry.Data = AContent;
    AEntry.Size = quint32(AContent.size());
    AEntry.Crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(AContent.constData()), uInt(AContent.size())));
}

QByteArray Write(const std::vector<TEntry> &AEntries)
{
    QByteArray out, directory;
    // The 26 bytes both headers share. With the signature they make the 30-byte local header; the
    // central one adds 16 more for 46.
    const auto header = [](QByteArray &A, const TEntry &AEntry) {
        Put16(A, 20); // version needed: 2.0
        Put16(A, 0);  // flags
        Put16(A, AEntry.Method);
        Put16(A, AEntry.Time);
        Put16(A, AEntry.Date);
        Put32(A, AEntry.Crc);
        Put32(A, quint32(AEntry.Data.size()));
        Put32(A, AEntry.Size);
        Put16(A, quint16(AEntry.Name.size()));
        Put16(A, 0); // extra field
    };
    for (const TEntry &entry : AEntries) {
        // Taken before anything of the entry is appended, so it points at the local header's
        // signature, where Read looks for it.
        const quint32 offset = quint32(out.size());
        Put32(out, kLocalHeader);
        header(out, entry);
        out += entry.Name;
        out += entry.Data;
        Put32(directory, kCentralHeader);
        Put16(directory, 20); // made by: 2.0
        header(directory, entry);
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        Put32(directory, 0); // external attributes
        Put32(directory, offset);
        directory += entry.Name;
    }
    // The directory's offset is the length of all local entries, so it is taken before the
    // directory is appended.
    const quint32 start = quint32(out.size());
    out += directory;
    Put32(out, kEndOfCentral);
    Put16(out, 0);
    Put16(out, 0);
    // The entry count goes in twice, for this disk and for the whole archive, which are the same
    // here.
    Put16(out, quint16(AEntries.size()));
    Put16(out, quint16(AEntries.size()));
    Put32(out, quint32(directory.size()));
    Put32(out, start);
    Put16(out, 0);
    return out;
}

} // namespace Report::Zip
