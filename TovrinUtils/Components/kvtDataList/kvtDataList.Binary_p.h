#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Binary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <span>

// The codec steps of the binary table format, open to the tests.
namespace kvtBinary {

// Two upper-case hexadecimal digits per byte, no separators.
QString BytesToHex(QByteArrayView ABytes);
// Texts are written as UTF-8 in which an unpaired surrogate becomes U+FFFD.
qint64 Utf8Length(QStringView AText);
// Writes at most three bytes per code unit; returns the end.
char *WriteUtf8(QStringView AText, char *ATarget);
QByteArray ToUtf8(QStringView AText);
// Standard CRC-32 (reflected 0xEDB88320); 0 for no bytes. UpdateCRC32 continues one.
quint32 PayloadCRC32(QByteArrayView ABytes);
quint32 UpdateCRC32(quint32 ACrc, QByteArrayView ABytes);
// One zlib stream (RFC 1950) of every piece added, handed to the sink a piece at a time as it
// comes out; no bytes added give no bytes. Large payloads are deflated on several threads; the
// bytes do not depend on how many.
class TDeflater {
public:
    TDeflater(TkvtCompressionLevel ALevel, std::function<void(QByteArrayView)> ASink);
    ~TDeflater();
    TDeflater(const TDeflater &) = delete;
    TDeflater &operator=(const TDeflater &) = delete;

    void Add(QByteArrayView APlain);
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
// A zlib stream (RFC 1950) of the pieces in order; no bytes give no bytes.
QByteArray CompressPieces(std::span<const QByteArrayView> APieces, TkvtCompressionLevel ALevel);
QByteArray CompressPayload(QByteArrayView APlain, TkvtCompressionLevel ALevel);
// The zlib stream of a TDeflater inflated a block at a time on several threads; nothing when the
// stream's blocks cannot be proven to inflate apart (another writer's, an older one's whose
// blocks refer to the bytes before them, damage, a result beyond AMaxBytes).
std::optional<QByteArray> InflateBlocksApart(QByteArrayView ACompressed, qint64 AMaxBytes = kMaxBinaryPayloadBytes);
// EtvBinaryFormatError with the inflater's message, or when the result would exceed AMaxBytes.
// A stream InflateBlocksApart cannot take is inflated whole.
QByteArray DecompressPayload(QByteArrayView ACompressed, qint64 AMaxBytes = kMaxBinaryPayloadBytes);
// The key of a password: SHA-256, then 9999 times SHA-256 of the hex digest followed by the password.
QByteArray DeriveKey(const QString &APassword);
// The keystream of key, salt and IV: one SHA-256 block per 32 bytes, continued across calls.
class TKeystream {
public:
    TKeystream(QByteArrayView AKey, QByteArrayView ASalt, QByteArrayView AIV);
    // AOut = AIn XOR the next ACount keystream bytes; AOut may be AIn.
    void Apply(const char *AIn, char *AOut, qsizetype ACount);

private:
    quint8 FBlock[32];
    int FUsed = 0;
    qint64 FDone = 0;
};
// AData XOR its keystream; the same call decrypts.
QByteArray ApplyKeystream(QByteArrayView AKey, QByteArrayView ASalt, QByteArrayView AIV, QByteArrayView AData);

} // namespace kvtBinary
