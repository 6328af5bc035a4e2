#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.EnumSet.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>
#include <vector>

class QIODevice;

// The records of one table as a compact binary stream: signature "KVTB", version 2, an optional
// schema block, zlib compression, a password-derived keystream and a CRC-32 over the stored
// payload. Version 1 streams are read, never written.
//
// The keystream is obfuscation, not encryption: the password is stretched without a salt, and
// nothing authenticates the data, so a wrong key shows as a decompression or parse failure.

enum class TBinaryExportOption : quint8 { beoIncludeSchema, beoCompress, beoEncrypt, beoIncludeChecksum };
using TBinaryExportOptions = TEnumSet<TBinaryExportOption>;

enum class TBinaryImportOption : quint8 { bioClearExisting, bioValidateChecksum, bioDecrypt };
using TBinaryImportOptions = TEnumSet<TBinaryImportOption>;

// zlib levels 0, 1, zlib's default and 9.
enum class TkvtCompressionLevel : quint8 { clNone, clFastest, clDefault, clMax };

inline constexpr TBinaryExportOptions kDefaultBinaryExportOptions{TBinaryExportOption::beoIncludeSchema,
                                                                  TBinaryExportOption::beoIncludeChecksum};
inline constexpr TBinaryImportOptions kDefaultBinaryImportOptions{TBinaryImportOption::bioClearExisting,
                                                                  TBinaryImportOption::bioValidateChecksum};

inline constexpr char kBinarySignature[4] = {'K', 'V', 'T', 'B'};
// Written, and the highest a reader accepts.
inline constexpr quint8 kBinaryFormatVersion = 2;
inline constexpr int kBinaryKeySize = 32;
// The largest plain payload (schema and records block) written or inflated, so a stream that
// claims more cannot exhaust memory.
inline constexpr qint64 kMaxBinaryPayloadBytes = qint64(1) << 30;

struct TBinaryFileInfo {
    quint8 Version = 0;
    qint32 RecordCount = 0;
    qint32 FieldCount = 0;
    bool IsCompressed = false;
    bool IsEncrypted = false;
    bool HasChecksum = false;
    bool HasSchema = false;
    qint64 FileSize = 0;
    qint64 DataSize = 0;
    Rtl::TDateTime CreatedAt;
    quint32 Checksum = 0;

    QString ToString() const;
};

// Keys and decryption.
class EtvEncryptionError : public Rtl::Exception {
public:
    using Exception::Exception;
};

// Signature, version, checksum, decompression, and lengths that the data cannot hold.
class EtvBinaryFormatError : public Rtl::Exception {
public:
    using Exception::Exception;
};

class TkvtDataListBinary {
public:
    // Fills the span with random bytes.
    using TRandomSource = std::function<void(std::span<quint8> ABytes)>;

    explicit TkvtDataListBinary(TkvtDataList *ADataList);
    ~TkvtDataListBinary();
    TkvtDataListBinary(const TkvtDataListBinary &) = delete;
    TkvtDataListBinary &operator=(const TkvtDataListBinary &) = delete;

    TkvtDataList *DataList() const { return FDataList; }
    TkvtCompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TkvtCompressionLevel AValue) { FCompressionLevel = AValue; }

    // At the stream's position. The table is not changed; it is read under its read lock.
    void SaveToStream(QIODevice &AStream, TBinaryExportOptions AOptions = kDefaultBinaryExportOptions);
    void SaveToFile(const QString &AFileName, TBinaryExportOptions AOptions = kDefaultBinaryExportOptions);
    QByteArray ToBytes(TBinaryExportOptions AOptions = kDefaultBinaryExportOptions);
    // The records' named cells copied into a temporary table, saved with this object's key and
    // compression level.
    QByteArray ExportRecords(std::span<TkvtDataRecord *const> ARecords,
                             TBinaryExportOptions AOptions = kDefaultBinaryExportOptions);

    // From the stream's position. The whole stream is checked before the table is touched, so a
    // damaged one leaves the table as it was; records are added with Add and SetField under the
    // write lock, with tracking off.
    void LoadFromStream(QIODevice &AStream, TBinaryImportOptions AOptions = kDefaultBinaryImportOptions);
    void LoadFromFile(const QString &AFileName, TBinaryImportOptions AOptions = kDefaultBinaryImportOptions);
    void FromBytes(const QByteArray &AData, TBinaryImportOptions AOptions = kDefaultBinaryImportOptions);

    // The header alone; the stream's position is restored.
    TBinaryFileInfo GetStreamInfo(QIODevice &AStream);
    TBinaryFileInfo GetFileInfo(const QString &AFileName);
    // True when no problem was found; the problems otherwise, in AErrors.
    bool ValidateStream(QIODevice &AStream, QStringList &AErrors);
    bool ValidateFile(const QString &AFileName, QStringList &AErrors);
    qint64 GetEstimatedSize(TBinaryExportOptions AOptions);

    // The key is 10000 rounds of SHA-256 over the password; an empty password clears it.
    void SetEncryptionKey(const QString &APassword);
    // Fewer than 32 bytes are hashed, more are cut to 32; empty clears the key.
    void SetEncryptionKeyBytes(const QByteArray &AKey);
    // Exactly 32 bytes, else EtvEncryptionError.
    void SetEncryptionKeyRaw(const QByteArray &AKey);
    // Overwrites the key before dropping it.
    void ClearEncryptionKey();
    bool HasEncryptionKey() const { return FKey.size() == kBinaryKeySize; }

    // Salt and IV come from OpenSSL's random source unless a test puts its own here.
    void SetRandomSource(TRandomSource ASource) { FRandomSource = std::move(ASource); }

private:
    QByteArray EncryptPayload(const std::vector<QByteArray> &APlain) const;
    QByteArray DecryptPayload(const QByteArray &AStored) const;
    // Checks the plain payload whole, then clears the table when asked and adds its records.
    void ApplyPayload(const QByteArray &APlain, bool AHasSchema, TBinaryImportOptions AOptions,
                      qsizetype *AConsumed = nullptr);
    // A large plain payload of a file, ALength bytes from the stream's position, read twice (a
    // file's mapping costs more to reach the first time than reading it): a window at a time to
    // check it and its checksum when given, then for the records, a large records block a block
    // of records at a time on several threads. False, with the stream untouched, for other
    // streams and smaller payloads.
    bool LoadFileWindows(QIODevice &AStream, qint64 ALength, bool AHasSchema, std::optional<quint32> AChecksum,
                         TBinaryImportOptions AOptions);

    TkvtDataList *FDataList;
    QByteArray FKey;
    TkvtCompressionLevel FCompressionLevel = TkvtCompressionLevel::clDefault;
    TRandomSource FRandomSource;
};

// The table's object, made on first request; EArgumentNilException for no table.
TkvtDataListBinary *GetDataListBinary(TkvtDataList *ADataList);
