/*
 * Checks the binary "KVTB" format of TkvtDataList in both directions: a header, then a payload
 * that may carry a schema and be compressed or encrypted, with an optional checksum. Golden bytes
 * and streams built by hand with TBytes pin the layout without relying on the saver, and round
 * trips are compared cell by cell. Refused loads run against a sentinel table that must come out
 * unchanged. The large tests push data through read windows, record blocks and worker threads,
 * whose results must equal those of the simple path. Byte comparisons of separate saves need the
 * clock, and for encryption the random source, fixed first.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Binary_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Formats.TestSupport.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.Inflate.h"
#include "Platform/Threading/Threading.Clock.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using kvtFormatsTest::ExpectSameCells;
using kvtFormatsTest::FillSample;
using kvtFormatsTest::MessageOf;
using E = TBinaryExportOption;
using I = TBinaryImportOption;

// The default clock fixed at 2000-01-01 00:00 (36526.0) for the creation time in the header.
class TFixedClockScope {
public:
    // FClock is declared before FPrevious, so it already exists when the initialiser of FPrevious
    // installs it as the default.
    TFixedClockScope() : FPrevious(Threading::SetDefaultClock(&FClock)) {}
    // Runs before the members are destroyed, so the default clock does not point at a dead FClock.
    ~TFixedClockScope() { Threading::SetDefaultClock(FPrevious); }
    // A copy would put the previous clock back at its own end, while the original scope still
    // counts on the fixed one.
    TFixedClockScope(const TFixedClockScope &) = delete;
    TFixedClockScope &operator=(const TFixedClockScope &) = delete;

private:
    Threading::ManualClock FClock;
    Threading::IClock *FPrevious;
};

// Salt 00..0F and IV 10..1F.
void CountingBytes(std::span<quint8> ABytes) { std::iota(ABytes.begin(), ABytes.end(), quint8(0)); }

// Little-endian pieces for hand-made streams.
class TBytes {
public:
    TBytes &Raw(QByteArrayView ABytes)
    {
        Data.append(ABytes);
        return *this;
    }
    TBytes &Byte(quint8 AValue)
    {
        Data.append(char(AValue));
        return *this;
    }
    TBytes &Int32(qint32 AValue)
    {
        char bytes[4];
        // Writes the low byte first on any host, as the format wants, whatever the byte order of
        // the machine running the test.
        qToLittleEndian(AValue, bytes);
        Data.append(bytes, 4);
        return *this;
    }
    TBytes &Int64(qint64 AValue)
    {
        char bytes[8];
        qToLittleEndian(AValue, bytes);
        Data.append(bytes, 8);
        return *this;
    }
    // The length counts UTF-8 bytes and not characters, and no terminator follows the text.
    TBytes &Text(const QByteArray &AUtf8) { return Int32(qint32(AUtf8.size())).Raw(AUtf8); }
    // A version 2 header over a plain payload, with no flags but the checksum.
    static QByteArray Version2(const QByteArray &APayload, quint8 AFlags = 0x04)
    {
        TBytes header;
        // Signature, version, flags, an 8-byte creation time and a record count. The count stays 0
        // here whatever the payload holds, and loads still read the records, because the payload
        // carries its own count.
        header.Raw("KVTB").Byte(2).Byte(AFlags).Int64(0).Int32(0);
        // With the checksum the header is 26 bytes, without it 22. The checksum covers the payload
        // as stored, so for a compressed payload the caller passes the compressed bytes.
        if (AFlags & 0x04)
            header.Int32(qint32(kvtBinary::PayloadCRC32(APayload)));
        return header.Int32(qint32(APayload.size())).Raw(APayload).Data;
    }

    QByteArray Data;
};

// A table holding one record with a text that a failed load must leave in place.
void FillSentinel(TkvtDataList &ATable)
{
    ATable.Add()->SetField(QStringLiteral("keep"), QStringLiteral("me"));
    ATable.AcceptAllChanges();
}

void ExpectSentinel(const TkvtDataList &ATable)
{
    // An ASSERT leaves only this helper, not the calling test; it is here to keep GetItem(0) from
    // being reached on a table of another size.
    ASSERT_EQ(ATable.Count(), 1);
    EXPECT_EQ(ATable.GetItem(0)->GetField(QStringLiteral("keep")).StringValue(), QStringLiteral("me"));
    // A refused load must also have given back the read lock and left change tracking on.
    EXPECT_FALSE(ATable.Lock().IsReadHeldByCurrentThread());
    EXPECT_TRUE(ATable.IsChangeTrackingEnabled());
}

// The golden tiny table: one record of every type, columns in this order.
void FillGolden(TkvtDataList &ATable)
{
    TkvtDataRecord *record = ATable.Add();
    record->SetField(QStringLiteral("id"), 1);
    record->SetField(QStringLiteral("name"), QStringLiteral("Ab"));
    record->SetField(QStringLiteral("price"), 2.5);
    record->SetField(QStringLiteral("ok"), true);
    // Day 45306 with 0.4375 of a day is 2024-01-15 10:30; the file holds the raw 8 bytes of this
    // double.
    record->SetField(QStringLiteral("at"), Rtl::TDateTime(45306.4375));
    // Writing a null still creates the column. In the records block the cell is its name and tag
    // 0, with no value bytes.
    record->SetField(QStringLiteral("note"), TFieldValue());
}

// Worked out independently of this code from the format description.
const QByteArray kGoldenPlain = QByteArray::fromHex(
    "4B565442020C00000000C0D5E14001000000F00C9EB0A50000000600000002000000696402FF000000040000006E616D65010200"
    "000005000000707269636503FF000000020000006F6B04FF00000002000000617405FF000000040000006E6F746500FF000000"
    "0100000006000000020000006964020100000000000000040000006E616D6501020000004162050000007072696365030000000"
    "000000440020000006F6B040102000000617405000000004E1FE640040000006E6F746500");
// The same records without the schema, keystream of password "пароль", salt 00..0F and IV 10..1F.
const QByteArray kGoldenEncrypted = QByteArray::fromHex(
    "4B565442020600000000C0D5E14001000000771AFDB678000000000102030405060708090A0B0C0D0E0F101112131415161718"
    "191A1B1C1D1E1FD108E2B4F51116B6E03918A997E6A983B769060DD1068864514FD354E202AFF5FC3F2EA7A1FEAE830B891F2A"
    "0A51300A4818305946AA8AB95017ACEAF48D95B4BAFABC2E1DC4C24A73E6CAFD2686EEC81614F7C54AF3ABC7");

TEST(BinaryFormatTests, GoldenBytesOfATinyTable)
{
    // The header stores the creation time, so without a fixed clock no two runs would give the
    // same bytes.
    const TFixedClockScope clock;
    TkvtDataList table;
    FillGolden(table);
    TkvtDataListBinary binary(&table);
    EXPECT_EQ(binary.ToBytes().toHex().toUpper(), kGoldenPlain.toHex().toUpper());

    // Fixes the salt and the IV, which otherwise differ from save to save.
    binary.SetRandomSource(CountingBytes);
    binary.SetEncryptionKey(QStringLiteral("пароль"));
    // The six cells take 80 bytes and the two counts 8, so the plain payload is 88 bytes. With 16
    // of salt and 16 of IV the stored length is 120, the 78 hex in the golden header: the cipher
    // adds no padding.
    EXPECT_EQ(binary.ToBytes({E::beoEncrypt, E::beoIncludeChecksum}).toHex().toUpper(),
              kGoldenEncrypted.toHex().toUpper());
}

// A stream that cannot seek: a save into it keeps the payload until its length is known.
class TSequentialSink : public QIODevice {
public:
    TSequentialSink() { open(QIODevice::WriteOnly); }
    // Reporting itself as sequential is what sends a save down the path that cannot go back to
    // patch the header.
    bool isSequential() const override { return true; }
    QByteArray Bytes;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *AData, qint64 ASize) override
    {
        Bytes.append(AData, ASize);
        return ASize;
    }
};

// A seekable stream gets the payload as it is written and the header patched last; a sequential
// one gets it whole. Both must be the same bytes, also for a payload of many write chunks, and a
// compressed payload, written through the deflater piece by piece, is one zlib stream of the
// plain payload.
TEST(BinaryFormatTests, SeekableAndSequentialStreamsGetTheSameBytes)
{
    const TFixedClockScope clock;
    TkvtDataList small;
    FillGolden(small);
    TkvtDataList large;
    // Texts of 40 to 89 two-byte letters make a payload of about three megabytes, enough for many
    // write chunks.
    for (int i = 0; i < 20'000; ++i)
        large.Add({QStringLiteral("ID"), QStringLiteral("TEXT")}, {i, QString(40 + i % 50, QChar(u'а' + i % 32))});
    const TBinaryExportOptions compressed{E::beoCompress, E::beoIncludeSchema, E::beoIncludeChecksum};
    for (TkvtDataList *table : {&small, &large}) {
        for (const TBinaryExportOptions options :
             {kDefaultBinaryExportOptions, TBinaryExportOptions{E::beoIncludeChecksum}, compressed}) {
            TkvtDataListBinary binary(table);
            TSequentialSink sink;
            binary.SaveToStream(sink, options);
            // The save starts at position 6 and not 0, so a header patched at an absolute position
            // instead of relative to the start would spoil the prefix or miss its place.
            QByteArray seekable = "prefix";
            QBuffer buffer(&seekable);
            buffer.open(QIODevice::ReadWrite);
            buffer.seek(seekable.size());
            binary.SaveToStream(buffer, options);
            EXPECT_EQ(buffer.pos(), seekable.size()) << "the stream is left at the end";
            EXPECT_EQ(seekable.sliced(6), sink.Bytes);
        }
        TkvtDataListBinary binary(table);
        const QByteArray plain = binary.ToBytes(kDefaultBinaryExportOptions);
        const QByteArray packed = binary.ToBytes(compressed);
        // Both option sets include the checksum, so the header is 22 + 4 bytes in each file.
        const qsizetype header = 26;
        EXPECT_EQ(kvtBinary::DecompressPayload(QByteArrayView(packed).sliced(header)), plain.sliced(header));
        // The last 4 header bytes hold the stored length, which for a compressed payload is the
        // packed size and not the inflated one.
        EXPECT_EQ(quint32(qFromLittleEndian<qint32>(packed.constData() + header - 4)), quint32(packed.size() - header));
    }
    TkvtDataListBinary binary(&small);
    TSequentialSink sink;
    binary.SaveToStream(sink);
    EXPECT_EQ(sink.Bytes.toHex().toUpper(), kGoldenPlain.toHex().toUpper());
}

// A file is loaded from its mapped bytes; a file cut short is refused as a stream is.
TEST(BinaryFormatTests, FilesLoadFromTheirMappedBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.kvtb"));
    TkvtDataList source;
    FillSample(source);
    TkvtDataListBinary(&source).SaveToFile(path, {E::beoIncludeChecksum});
    TkvtDataList target;
    TkvtDataListBinary(&target).LoadFromFile(path);
    ExpectSameCells(source, target);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The header still announces the full payload, so the missing three bytes are noticed from the
    // length and nothing is added to the table.
    ASSERT_TRUE(file.resize(file.size() - 3));
    file.close();
    TkvtDataList cut;
    EXPECT_THROW(TkvtDataListBinary(&cut).LoadFromFile(path), EtvBinaryFormatError);
    EXPECT_EQ(cut.Count(), 0);
}

// A large plain payload of a file is read a window at a time, once for its check and once for its
// records; what it loads, and how it fails, must be what loading the same bytes from memory gives,
// also when the fault lies in a later window.
TEST(BinaryFormatTests, LargeFilesLoadAndFailAsTheSameBytesInMemory)
{
    constexpr int kRecords = 30000;
    const QByteArray text = QStringLiteral("Заказ — визитки, двусторонние, 300 г").toUtf8();
    TBytes block;
    block.Int32(kRecords);
    std::vector<qsizetype> lengthAt;   // where each record's string length lies
    for (int i = 0; i < kRecords; ++i) {
        block.Int32(2).Text("n").Byte(2).Int64(i).Text("t").Byte(1);
        // Noted before Text is written, so it points at the 4-byte length and not at the first
        // letter.
        lengthAt.push_back(block.Data.size());
        block.Text(text);
    }
    const QByteArray good = TBytes::Version2(block.Data);
    // Guards the purpose of the test: a smaller payload might be read in one go and never reach a
    // later window.
    ASSERT_GT(good.size(), 2 << 20);
    const qsizetype payloadAt = good.size() - block.Data.size();
    // The text length of record 22500, three quarters into the payload.
    const qsizetype late = payloadAt + lengthAt[kRecords * 3 / 4];
    QByteArray flipped = good;
    // Six bytes on is past the 4-byte length and inside the text, so the layout stays valid and
    // the checksum is what notices the change.
    flipped[late + 6] = char(flipped[late + 6] ^ 0x01);
    QByteArray lie = block.Data;
    // Claims a text of 1 GiB. Version2 computes a fresh checksum over this payload, so the lie
    // gets past the checksum and has to be caught by the parser.
    qToLittleEndian(qint32(1 << 30), lie.data() + lengthAt[kRecords * 3 / 4]);
    QByteArray staleLie = good;
    // The same lie written into the finished stream, where the checksum no longer fits. Together
    // with the case above it shows which error is reported first, and that file and memory agree
    // on it.
    qToLittleEndian(qint32(1 << 30), staleLie.data() + late);
    struct TCase {
        const char *Name;
        QByteArray Data;
    };
    const std::vector<TCase> cases = {
        {"Whole", good},
        {"FlippedLate", flipped},
        {"LieLate", TBytes::Version2(lie)},
        {"LieLateWithoutChecksum", TBytes::Version2(lie, 0)},
        {"LieLateUnderAStaleChecksum", staleLie},
        {"Cut", good.chopped(1000)},
    };
    QTemporaryDir dir;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList fromMemory;
        FillSentinel(fromMemory);
        std::string memoryError;
        try {
            // The extra "tail" stands for data that follows the table in the same stream; it must
            // neither be read as records nor cause an error.
            TkvtDataListBinary(&fromMemory).FromBytes(c.Data + "tail");
        } catch (const EtvBinaryFormatError &error) {
            memoryError = error.what();
        }
        const QString path = dir.filePath(QString::fromLatin1(c.Name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.Data + "tail");
        file.close();
        TkvtDataList fromFile;
        FillSentinel(fromFile);
        std::string fileError;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        try {
            TkvtDataListBinary(&fromFile).LoadFromStream(file);
            // After a good load the stream stands right behind the payload, so a caller can go on
            // reading from there.
            EXPECT_EQ(file.pos(), c.Data.size());
        } catch (const EtvBinaryFormatError &error) {
            fileError = error.what();
        }
        // Both texts stay empty when the loads succeed, so this also catches one path failing
        // where the other does not.
        EXPECT_EQ(fileError, memoryError);
        if (memoryError.empty()) {
            ASSERT_EQ(fromFile.Count(), kRecords);
            ExpectSameCells(fromMemory, fromFile);
            EXPECT_EQ(fromFile.GetItem(kRecords - 1)->GetField(QStringLiteral("t")).StringValue(),
                      QString::fromUtf8(text));
        } else {
            ExpectSentinel(fromFile);
        }
    }

    // A pipe is read as the stream it is, not as a file of known length.
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a pipe for writing waits until someone opens it for reading, so the writer needs a
    // thread of its own or the test would block itself.
    std::thread writer([&] {
        QFile out(fifo);
        if (out.open(QIODevice::WriteOnly))
            out.write(good);
    });
    QFile in(fifo);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    TkvtDataList fromPipe;
    // An exception escaping here would destroy the thread object before it is joined, which ends
    // the process; catching it lets join be reached.
    EXPECT_NO_THROW(TkvtDataListBinary(&fromPipe).LoadFromStream(in));
    writer.join();
    EXPECT_EQ(fromPipe.Count(), kRecords);
}

TEST(BinaryFormatTests, GoldenBytesLoadBack)
{
    TkvtDataList expected;
    FillGolden(expected);
    for (const QByteArray &golden : {kGoldenPlain, kGoldenEncrypted}) {
        TkvtDataList table;
        TkvtDataListBinary binary(&table);
        // The key and the decrypt option are given for the plain bytes too; they must do no harm
        // to a file that is not encrypted.
        binary.SetEncryptionKey(QStringLiteral("пароль"));
        binary.FromBytes(golden, {I::bioValidateChecksum, I::bioDecrypt});
        ExpectSameCells(expected, table);
    }
}

TEST(BinaryFormatTests, KeyDerivation)
{
    TkvtDataList table;
    TkvtDataListBinary binary(&table);
    // The key is 32 bytes, the 64 hex digits below.
    EXPECT_EQ(kvtBinary::DeriveKey(QStringLiteral("пароль")).toHex().toUpper(),
              "357D868BEEF21D73EDBBF441604FC2A82937533F89252DD7E4237DCB2B011346");
    // Every code unit above U+007F is hashed as "?".
    EXPECT_EQ(kvtBinary::DeriveKey(QStringLiteral("пароль")), kvtBinary::DeriveKey(QStringLiteral("абвгде")));
    // Six letters against five: with each letter hashed as "?", only the number of such letters
    // still tells these passwords apart.
    EXPECT_NE(kvtBinary::DeriveKey(QStringLiteral("пароль")), kvtBinary::DeriveKey(QStringLiteral("абвгд")));

    binary.SetEncryptionKey(QStringLiteral("x"));
    EXPECT_TRUE(binary.HasEncryptionKey());
    // An empty password removes the key instead of deriving one from the empty text.
    binary.SetEncryptionKey(QString());
    EXPECT_FALSE(binary.HasEncryptionKey());

    binary.SetEncryptionKeyBytes(QByteArray(40, 'k'));
    EXPECT_TRUE(binary.HasEncryptionKey());
    binary.ClearEncryptionKey();
    EXPECT_FALSE(binary.HasEncryptionKey());
    // The raw setter neither hashes nor cuts, unlike SetEncryptionKeyBytes, which took 40 bytes
    // above.
    EXPECT_EQ(MessageOf<EtvEncryptionError>([&] { binary.SetEncryptionKeyRaw(QByteArray(31, 'k')); }),
              "Key must be exactly 32 bytes");
    binary.SetEncryptionKeyRaw(QByteArray(32, 'k'));
    EXPECT_TRUE(binary.HasEncryptionKey());
}

TEST(BinaryFormatTests, KeyBytesShorterThanAKeyAreHashedLongerAreCut)
{
    TkvtDataList table;
    FillGolden(table);
    // Clock, salt and IV are all fixed, so two results differ only if the keys do.
    const auto encrypted = [&](const std::function<void(TkvtDataListBinary &)> &ASetKey) {
        const TFixedClockScope clock;
        TkvtDataListBinary binary(&table);
        binary.SetRandomSource(CountingBytes);
        ASetKey(binary);
        return binary.ToBytes({E::beoEncrypt});
    };
    const QByteArray hashed = encrypted([](TkvtDataListBinary &B) { B.SetEncryptionKeyBytes("\x01\xAB"); });
    // Short key bytes are first written as upper-case hex text and that text is hashed: 01 AB
    // becomes "01AB". Hashing the two bytes directly would give another key.
    const auto digest = StringToSHA256Bytes(QStringLiteral("01AB"));
    const QByteArray raw = encrypted([&](TkvtDataListBinary &B) {
        B.SetEncryptionKeyRaw(QByteArray(reinterpret_cast<const char *>(digest.data()), 32));
    });
    EXPECT_EQ(hashed, raw);
    QByteArray longKey(32, 'a');
    // Of 36 bytes the first 32 are the key, and the "tail" has no effect.
    EXPECT_EQ(encrypted([&](TkvtDataListBinary &B) { B.SetEncryptionKeyBytes(longKey + "tail"); }),
              encrypted([&](TkvtDataListBinary &B) { B.SetEncryptionKeyRaw(longKey); }));
}

TEST(BinaryFormatTests, RoundTripWithEveryOptionAndLevel)
{
    const kvtDataListTest::TClientFormatScope format(u',');
    TkvtDataList source;
    FillSample(source);
    TkvtDataListBinary saver(&source);
    saver.SetEncryptionKey(QStringLiteral("secret"));
    // Each bit of the counter stands for the export option of that number, so 0 to 15 runs through
    // every combination of the four.
    for (int bits = 0; bits < 16; ++bits) {
        TBinaryExportOptions options;
        for (int e = 0; e < 4; ++e)
            if (bits & (1 << e))
                options.Include(TBinaryExportOption(e));
        for (int level = 0; level < 4; ++level) {
            // The level matters only to compressed payloads, so the other option sets run once.
            if (level > 0 && !options.Contains(E::beoCompress))
                continue;
            SCOPED_TRACE(testing::Message() << "options " << bits << " level " << level);
            saver.SetCompressionLevel(TkvtCompressionLevel(level));
            const QByteArray bytes = saver.ToBytes(options);
            // The flag bits in the file are not in the order of the options: option 0 is flag
            // 0x08, option 1 is 0x01, option 2 is 0x02 and option 3 is 0x04. Counter 5, options 0
            // and 2, gives 0x0A.
            EXPECT_EQ(bytes[5], char(bits & 1 ? 0x08 : 0) | char(bits & 2 ? 0x01 : 0) | char(bits & 4 ? 0x02 : 0) |
                                    char(bits & 8 ? 0x04 : 0));
            TkvtDataList target;
            TkvtDataListBinary loader(&target);
            // The key is set for every combination, also for files without encryption, where it
            // must be ignored.
            loader.SetEncryptionKey(QStringLiteral("secret"));
            loader.FromBytes(bytes, {I::bioClearExisting, I::bioValidateChecksum, I::bioDecrypt});
            ExpectSameCells(source, target);
            EXPECT_FALSE(target.HasChanges());
        }
    }
}

// More records than one save reads at a time, every kind of cell, short records, and a stored
// column that a computed field shadows: every cell loads back as GetField read it.
TEST(BinaryFormatTests, ManyRecordsOfEveryKindLoadBackAsGetFieldReadsThem)
{
    TkvtDataList source;
    for (int i = 0; i < 700; ++i) {
        TkvtDataRecord *r = source.Add();
        // One record in a hundred gets an ID above 2^40, so integers beyond 32 bits are covered.
        r->SetField(QStringLiteral("ID"), i % 100 == 99 ? (qint64(1) << 40) + i : qint64(i));
        // These records keep the ID alone, which leaves them shorter than their neighbours.
        if (i % 11 == 0)
            continue;
        r->SetField(QStringLiteral("NAME"), i % 5 == 0   ? TFieldValue()
                                            : i % 7 == 0 ? TFieldValue(QStringLiteral("Длинное имя ").repeated(8) + QString::number(i))
                                                         : TFieldValue(QStringLiteral("Имя %1").arg(i % 13)));
        r->SetField(QStringLiteral("PRICE"), i * 0.25);
        r->SetField(QStringLiteral("PAID"), i % 3 == 0);
        r->SetField(QStringLiteral("WHEN"), Rtl::TDateTime(45000.5 + i));
        // Stored as -1 but hidden by the computed field added below; a -1 after loading would mean
        // that the save read the raw column instead of GetField.
        r->SetField(QStringLiteral("TOTAL"), -1);
    }
    source.AddComputedField(QStringLiteral("TOTAL"), [](const TkvtDataRecord *ARecord) {
        return Rtl::TVariant(ARecord->GetInt64(QStringLiteral("ID")) * 2);
    });
    TkvtDataListBinary saver(&source);
    const QByteArray bytes = saver.ToBytes(kDefaultBinaryExportOptions);
    TkvtDataList target;
    TkvtDataListBinary(&target).FromBytes(bytes);
    ExpectSameCells(source, target);
    // Record 5 has ID 5, so the computed value is 10. The target has no computed field, so this
    // number can come only from the file.
    EXPECT_EQ(target.GetItem(5)->GetField(QStringLiteral("TOTAL")).AsInt64(), 10);
}

// A table that hears nothing takes a load a few thousand records at a time, a large one decoded
// on a worker; it must end as the same cells written with Add and SetField one by one would leave
// it, across block borders, with columns named twice (also in another case), in other orders,
// first met in a later block, or met only as nulls.
TEST(BinaryFormatTests, ALoadInBlocksLeavesWhatAddAndSetFieldLeave)
{
    struct TCell {
        QByteArray Name;
        TFieldValue Value;
        quint8 Tag = 0;   // as stored; 6 is an unknown tag, read as null
    };
    const QString longText = QStringLiteral("Длинный текст ").repeated(50);
    TBytes block;
    TkvtDataList byHand;
    constexpr int kRecords = 13000;
    block.Int32(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        std::vector<TCell> cells;
        const auto add = [&](const char *AName, const TFieldValue &AValue) {
            // The numeric value of the field type is used directly as the stored tag, which works
            // because the two numberings agree.
            cells.push_back({AName, AValue, quint8(AValue.FieldType())});
        };
        add("id", i % 97 == 0 ? TFieldValue((qint64(1) << 40) + i) : TFieldValue(qint64(i)));
        add("name", i % 3 == 0   ? TFieldValue(QStringLiteral("Имя %1").arg(i % 50))
                    : i % 3 == 1 ? TFieldValue(QStringLiteral("Заказ №%1 — визитки").arg(i))
                                 : TFieldValue(QString()));
        // When a record names a column twice, the last cell wins, even a null: null then "x"
        // leaves "x", "a" then null leaves null. "NOTE" and "note" are one column.
        if (i % 10 == 0) {
            add("note", TFieldValue());
            add("note", TFieldValue(QStringLiteral("x")));
        } else if (i % 10 == 4) {
            add("note", TFieldValue(QStringLiteral("a")));
            add("note", TFieldValue());
        } else if (i % 10 == 2) {
            add("note", TFieldValue(QStringLiteral("a")));
            add("note", TFieldValue(QStringLiteral("b")));
        } else if (i % 10 == 6) {
            add("NOTE", TFieldValue(QStringLiteral("c")));
            add("note", TFieldValue(QStringLiteral("d")));
        } else if (i % 10 == 8) {
            add("note", TFieldValue(QStringLiteral("e")));
            add("Note", TFieldValue(QStringLiteral("f")));
        }
        if (i % 7 == 0)
            add("long", TFieldValue(longText + QString::number(i)));
        if (i % 17 == 0)
            cells.push_back({"odd", TFieldValue(), 6});
        // The column "void" is met only as nulls, and "late" appears first at record 9000, well
        // after the first block has fixed its columns.
        if (i < 9000)
            add("void", TFieldValue());
        else
            add("late", TFieldValue(i * 0.5));
        add("ok", TFieldValue(i % 2 == 0));
        add("at", TFieldValue(Rtl::TDateTime(45000.25 + i)));
        // Odd records get their cells in reverse, which varies the column order. The doubled
        // "note" cells are in even records, so their order, which decides the winner, is left
        // alone.
        if (i % 2 == 1)
            std::reverse(cells.begin(), cells.end());
        const bool skipped = i % 13 == 0;
        // The cell with the empty name is counted like any other but must be dropped on loading,
        // so the table written by hand gets nothing for it.
        block.Int32(qint32(cells.size()) + (skipped ? 1 : 0));
        if (skipped)
            block.Text("").Byte(2).Int64(99);
        TkvtDataRecord *record = byHand.Add();
        for (const TCell &cell : cells) {
            block.Text(cell.Name).Byte(cell.Tag);
            switch (cell.Value.FieldType()) {
            case TThSafeFieldType::tftString: block.Text(cell.Value.StringValue().toUtf8()); break;
            case TThSafeFieldType::tftInteger: block.Int64(cell.Value.IntValue()); break;
            case TThSafeFieldType::tftFloat:
                // Floats, and dates below, are stored as the raw 8 bytes of their double, so no
                // digits are lost.
                block.Int64(std::bit_cast<qint64>(cell.Value.FloatValue()));
                break;
            case TThSafeFieldType::tftDateTime:
                block.Int64(std::bit_cast<qint64>(cell.Value.DateTimeValue().Value()));
                break;
            case TThSafeFieldType::tftBoolean: block.Byte(cell.Value.BoolValue() ? 1 : 0); break;
            case TThSafeFieldType::tftNull: break;
            }
            // The same cell goes to the table by hand at the moment its bytes are written, which
            // keeps both sides in one order.
            record->SetField(QString::fromUtf8(cell.Name), cell.Value);
        }
    }
    const QByteArray bytes = TBytes::Version2(block.Data);

    TkvtDataList plain;
    // No handler, observer or index is attached, so this load may take the path in blocks.
    GetDataListBinary(&plain)->FromBytes(bytes);
    // A handler of added records makes the load add and write record by record.
    TkvtDataList heard;
    int added = 0;
    heard.SetOnRecordAdded([&](TkvtDataList *, TkvtDataRecord *) { ++added; });
    GetDataListBinary(&heard)->FromBytes(bytes);
    EXPECT_EQ(added, kRecords);
    for (const TkvtDataList *loaded : {&plain, &heard}) {
        // Compares the order of the columns as well as their names: a column first met in a later
        // block must take the same place as with SetField.
        EXPECT_EQ(loaded->GetAllFieldNames(), byHand.GetAllFieldNames());
        ExpectSameCells(byHand, *loaded);
    }
    // The expected notes follow from the last digit of the index: 10 ends with "x", 14 with null,
    // 12 with "b", 10006 with "d" and 10008 with "f".
    EXPECT_EQ(plain.GetItem(10)->GetField(QStringLiteral("note")).StringValue(), QStringLiteral("x"));
    EXPECT_TRUE(plain.GetItem(14)->GetField(QStringLiteral("note")).IsNull());
    EXPECT_EQ(plain.GetItem(12)->GetField(QStringLiteral("note")).StringValue(), QStringLiteral("b"));
    EXPECT_EQ(plain.GetItem(10006)->GetField(QStringLiteral("note")).StringValue(), QStringLiteral("d"));
    EXPECT_EQ(plain.GetItem(10008)->GetField(QStringLiteral("note")).StringValue(), QStringLiteral("f"));
    EXPECT_EQ(plain.GetItem(12999)->GetField(QStringLiteral("late")).FloatValue(), 6499.5);
    // Record numbers go on across blocks without a gap, one above the index.
    EXPECT_EQ(plain.GetItem(4999)->RecNo(), 5000);
    EXPECT_EQ(plain.FindByRecNo(4097), plain.GetItem(4096));
}

// A large table's records are written a range at a time on several threads; the records block
// is still each record's bytes in table order, as the same records saved in two tables give.
TEST(BinaryFormatTests, ALargeTableSavesItsRecordsInOrderAsTheirPartsSavedAlone)
{
    // The cells depend only on the index, so a range filled into a table of its own equals the
    // same range inside the whole.
    const auto fill = [](TkvtDataList &ATable, int AFrom, int ATo) {
        for (int i = AFrom; i < ATo; ++i) {
            TkvtDataRecord *r = ATable.Add();
            r->SetField(QStringLiteral("ID"), i % 101 == 0 ? (qint64(1) << 40) + i : qint64(i));
            r->SetField(QStringLiteral("NAME"), i % 5 == 0 ? TFieldValue()
                                                : i % 7 == 0
                                                    ? TFieldValue(QStringLiteral("Длинное имя ").repeated(40) + QString::number(i))
                                                    : TFieldValue(QStringLiteral("Имя %1").arg(i % 13)));
            r->SetField(QStringLiteral("PRICE"), i * 0.25);
            r->SetField(QStringLiteral("PAID"), i % 3 == 0);
            r->SetField(QStringLiteral("WHEN"), Rtl::TDateTime(45000.5 + i));
        }
    };
    constexpr int kRecords = 50000;
    constexpr int kHalf = 10000;   // saved alone, each part is written on the saving thread
    TkvtDataList whole, first, second;
    fill(whole, 0, kRecords);
    fill(first, 0, kHalf);
    fill(second, kHalf, kRecords);
    // Cells are written in column order, so the comparison below makes sense only if both tables
    // have their columns in the same order.
    ASSERT_EQ(whole.GetAllFieldNames(), second.GetAllFieldNames());
    // Without schema and checksum the payload follows the 22-byte header: the record count, then
    // the records.
    const auto records = [](TkvtDataList &ATable) {
        return GetDataListBinary(&ATable)->ToBytes(TBinaryExportOptions{}).sliced(22 + 4);
    };
    const QByteArray bytes = records(whole);
    // Compared as a bool so that a failure does not print megabytes of bytes.
    EXPECT_TRUE(bytes == records(first) + records(second));

    TkvtDataList loaded;
    GetDataListBinary(&loaded)->FromBytes(GetDataListBinary(&whole)->ToBytes());
    ExpectSameCells(whole, loaded);
}

TEST(BinaryFormatTests, SavingLeavesTheTableAloneAndLoadingAppendsOrReplaces)
{
    TkvtDataList source;
    FillSample(source);
    source.AcceptAllChanges();
    const QByteArray bytes = GetDataListBinary(&source)->ToBytes();
    EXPECT_FALSE(source.HasChanges());

    TkvtDataList target;
    FillSentinel(target);
    // The user had switched tracking off before the load; the load must leave it off rather than
    // switch it on at its end.
    target.DisableChangeTracking();
    TkvtDataListBinary binary(&target);
    // Without bioClearExisting the 4 loaded records are added after the sentinel, 5 in all; the
    // default options used next replace them.
    binary.FromBytes(bytes, {I::bioValidateChecksum});
    EXPECT_EQ(target.Count(), 5);
    EXPECT_EQ(target.GetItem(0)->GetField(QStringLiteral("keep")).StringValue(), QStringLiteral("me"));
    EXPECT_FALSE(target.IsChangeTrackingEnabled());
    binary.FromBytes(bytes);
    EXPECT_EQ(target.Count(), 4);
    // The column from the earlier content reads as null in a loaded record, which has no such
    // cell.
    EXPECT_EQ(target.GetItem(0)->GetField(QStringLiteral("keep")).FieldType(), TThSafeFieldType::tftNull);
}

TEST(BinaryFormatTests, LoadingWritesThroughSetFieldWithItsEvents)
{
    TkvtDataList source;
    FillGolden(source);
    const QByteArray bytes = GetDataListBinary(&source)->ToBytes();
    TkvtDataList target;
    int added = 0;
    QStringList changed;
    target.SetOnRecordAdded([&](TkvtDataList *, TkvtDataRecord *) { ++added; });
    target.SetOnFieldChanged([&](TkvtDataList *T, TkvtDataRecord *, const QString &AName, const Rtl::TVariant &,
                                 const Rtl::TVariant &) {
        changed.append(AName);
        // The handler runs inside the load while the table is locked for writing by this thread.
        EXPECT_TRUE(T->Lock().IsWriteHeldByCurrentThread());
    });
    GetDataListBinary(&target)->FromBytes(bytes);
    EXPECT_EQ(added, 1);
    // The null cell is not written: it changes nothing.
    EXPECT_EQ(changed, (QStringList{"id", "name", "price", "ok", "at"}));
}

// Whatever follows a table's writes follows a load's cells as it follows SetField's, one by one:
// handlers, observers and indexes.
TEST(BinaryFormatTests, LoadingIsHeardByEveryListenerOfTheWrites)
{
    TkvtDataList source;
    FillGolden(source);
    const QByteArray bytes = GetDataListBinary(&source)->ToBytes();
    struct TCounter {
        int Calls = 0;
        void Changed(QObject *) { ++Calls; }
    };
    struct TCase {
        const char *Name;
        // Listen attaches one kind of listener, and Heard tells how much it noticed, so a single
        // loop can serve handlers, observers and indexes alike.
        std::function<void(TkvtDataList &, TCounter &)> Listen;
        std::function<int(const TkvtDataList &, const TCounter &)> Heard;
    };
    const auto calls = [](const TkvtDataList &, const TCounter &ACounter) { return ACounter.Calls; };
    const std::vector<TCase> cases = {
        {"OnDataChanged", [](TkvtDataList &T, TCounter &C) { T.SetOnDataChanged([&C](QObject *) { ++C.Calls; }); }, calls},
        {"OnRecordChanged",
         [](TkvtDataList &T, TCounter &C) {
             T.SetOnRecordChanged([&C](TkvtDataList *, TkvtDataRecord *, TChangeType) { ++C.Calls; });
         },
         calls},
        {"Observer", [](TkvtDataList &T, TCounter &C) { T.Observers().Subscribe(TkvtDataChangeEvent(&C, &TCounter::Changed)); },
         calls},
        {"HashIndex", [](TkvtDataList &T, TCounter &) { T.CreateIndex(QStringLiteral("name")); },
         [](const TkvtDataList &T, const TCounter &) {
             return int(T.FindIndicesByField(QStringLiteral("name"), TFieldValue(QStringLiteral("Ab"))).size());
         }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // What the same record added and written with SetField cell by cell makes heard.
        TkvtDataList byHand;
        TCounter handCounter;
        c.Listen(byHand, handCounter);
        TkvtDataRecord *record = byHand.Add();
        for (const QString &name : source.GetAllFieldNames())
            record->SetField(name, source.GetItem(0)->GetField(name));
        const int expected = c.Heard(byHand, handCounter);
        // Without this a listener that hears nothing in either table would pass as equal.
        EXPECT_GT(expected, 0);

        TkvtDataList target;
        TCounter counter;
        c.Listen(target, counter);
        // Empty options: nothing is cleared first, so what is heard comes from the added record
        // and its cells alone.
        GetDataListBinary(&target)->FromBytes(bytes, {});
        EXPECT_EQ(c.Heard(target, counter), expected);
        ExpectSameCells(source, target);
    }
}

TEST(BinaryFormatTests, EmptyTable)
{
    TkvtDataList empty;
    TkvtDataListBinary binary(&empty);
    const QByteArray bytes = binary.ToBytes();
    // Field count 0 and record count 0.
    EXPECT_EQ(bytes.sliced(26), QByteArray(8, '\0'));
    TkvtDataList target;
    GetDataListBinary(&target)->FromBytes(bytes);
    EXPECT_EQ(target.Count(), 0);
}

TEST(BinaryFormatTests, TwoEncryptedSavesDifferThroughout)
{
    TkvtDataList table;
    FillSample(table);
    TkvtDataListBinary binary(&table);
    binary.SetEncryptionKey(QStringLiteral("p"));
    const QByteArray a = binary.ToBytes({E::beoEncrypt});
    const QByteArray b = binary.ToBytes({E::beoEncrypt});
    ASSERT_EQ(a.size(), b.size());
    // No checksum was asked for, so the salt lies at 22 to 37, the IV at 38 to 53 and the
    // encrypted data from 54 on.
    EXPECT_NE(a.sliced(22, 16), b.sliced(22, 16));
    EXPECT_NE(a.sliced(38, 16), b.sliced(38, 16));
    int same = 0;
    for (qsizetype i = 54; i < a.size(); ++i)
        same += a[i] == b[i];
    // Unrelated bytes agree about once in 256, so a limit of one in eight does not fail by chance
    // yet catches a keystream used twice.
    EXPECT_LT(same, (a.size() - 54) / 8);
}

TEST(BinaryFormatTests, RefusalsBeforeTheTableIsTouched)
{
    TkvtDataList source;
    FillGolden(source);
    TkvtDataListBinary saver(&source);
    saver.SetRandomSource(CountingBytes);
    saver.SetEncryptionKey(QStringLiteral("right"));
    const QByteArray encrypted = saver.ToBytes({E::beoEncrypt, E::beoCompress, E::beoIncludeChecksum});
    QByteArray flipped = saver.ToBytes();
    // Damages the payload near its end, while the header keeps the old checksum.
    flipped[flipped.size() - 3] = char(flipped[flipped.size() - 3] ^ 0x40);
    QByteArray version3 = saver.ToBytes();
    version3[4] = 3;
    // Exactly room for a salt and an IV with nothing after them, which is refused as too short.
    const QByteArray shortCipher = TBytes::Version2(QByteArray(32, 'x'), 0x02);

    struct TCase {
        const char *Name;
        QByteArray Data;
        TBinaryImportOptions Options;
        const char *Password;
        bool Encryption;
        QString Message;
    };
    const std::vector<TCase> cases = {
        {"WrongSignature", "KVTX" + saver.ToBytes().sliced(4), kDefaultBinaryImportOptions, "", false,
         "Invalid file format: wrong signature"},
        {"Version3", version3, kDefaultBinaryImportOptions, "", false, "Unsupported file version: 3 (max supported: 2)"},
        {"ChecksumMismatch", flipped, kDefaultBinaryImportOptions, "", false,
         "Checksum validation failed: file may be corrupted"},
        {"EncryptedNoKey", encrypted, {I::bioDecrypt}, "", true, "File is encrypted but no decryption key set"},
        {"EncryptedDefaultOptions", encrypted, kDefaultBinaryImportOptions, "right", true,
         "File is encrypted but bioDecrypt option not set"},
        {"CipherTooShort", shortCipher, {I::bioDecrypt}, "right", true, "Decryption failed: Encrypted data too short"},
        {"WrongPassword", encrypted, {I::bioDecrypt, I::bioValidateChecksum}, "wrong", false,
         "Decompression failed: incorrect header check"},
    };
    // The checksum covers the encrypted bytes, so a wrong password passes it. The mistake shows
    // only when the decrypted bytes turn out not to be a zlib stream, which is why that case
    // expects a format error and not an encryption error.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList table;
        FillSentinel(table);
        TkvtDataListBinary binary(&table);
        // An empty password means that no key is set.
        binary.SetEncryptionKey(QString::fromUtf8(c.Password));
        // Clearing is requested in each case, so a load that emptied the table before finishing
        // its checks would lose the sentinel.
        const auto load = [&] { binary.FromBytes(c.Data, c.Options + I::bioClearExisting); };
        if (c.Encryption)
            EXPECT_EQ(MessageOf<EtvEncryptionError>(load), c.Message.toStdString());
        else
            EXPECT_EQ(MessageOf<EtvBinaryFormatError>(load), c.Message.toStdString());
        ExpectSentinel(table);
    }

    TkvtDataListBinary noKey(&source);
    QBuffer untouched;
    untouched.open(QIODevice::WriteOnly);
    EXPECT_EQ(MessageOf<EtvEncryptionError>([&] { noKey.SaveToStream(untouched, {E::beoEncrypt}); }),
              "Encryption requested but no encryption key set");
    // The missing key is noticed before the first byte is written, so the target stream stays
    // empty.
    EXPECT_EQ(untouched.size(), 0);
}

// Works on its own copy, which must not be empty.
QByteArray FlipLastByte(QByteArray ABytes)
{
    ABytes.back() = char(ABytes.back() ^ 0x01);
    return ABytes;
}

// One record, cell "a" = text "xy", as a records block, for corrupting by hand.
QByteArray OneRecordBlock() { return TBytes().Int32(1).Int32(1).Text("a").Byte(1).Text("xy").Data; }

TEST(BinaryFormatTests, LyingOrCutDataIsRefusedAndTheTableKept)
{
    // The block is 20 bytes, so the whole stream is 26 + 20. Cutting at 15 ends inside the header;
    // cutting one byte leaves 19 of the announced 20.
    const QByteArray good = TBytes::Version2(OneRecordBlock());
    const auto withPayload = [](const QByteArray &APayload) { return TBytes::Version2(APayload, 0); };
    struct TCase {
        const char *Name;
        QByteArray Data;
        QString Message;   // empty: the stream's own read error
    };
    // Offsets in the messages count from the start of the payload. For a text length that lies: 4
    // bytes of record count, 4 of cell count, 4 + 1 of name, 1 of tag and 4 of length put the
    // missing text at 18. A false count is reported where the count itself begins, a value that is
    // too long where its bytes should begin.
    const std::vector<TCase> cases = {
        {"HeaderCut", good.first(15), QString()},
        {"PayloadLengthBeyondStream", good.first(good.size() - 1),
         "Stored payload length 20 exceeds the 19 bytes left in the stream"},
        {"NegativePayloadLength", TBytes().Raw("KVTB").Byte(2).Byte(0).Int64(0).Int32(0).Int32(-5).Data,
         "Invalid stored payload length: -5"},
        {"RecordCountLie", withPayload(TBytes().Int32(0x7FFFFFFF).Int32(0).Data),
         "Corrupt binary data at offset 0: record count 2147483647 does not fit in the 4 bytes left"},
        {"CellCountLie", withPayload(TBytes().Int32(1).Int32(1000).Text("a").Byte(0).Data),
         "Corrupt binary data at offset 4: cell count 1000 does not fit in the 6 bytes left"},
        {"NameLengthLie", withPayload(TBytes().Int32(1).Int32(1).Int32(1 << 30).Raw("a").Byte(0).Data),
         "Corrupt binary data at offset 12: column name needs 1073741824 bytes, 2 left"},
        {"StringLengthLie", withPayload(TBytes().Int32(1).Int32(1).Text("a").Byte(1).Int32(1 << 30).Raw("xy").Data),
         "Corrupt binary data at offset 18: string value needs 1073741824 bytes, 2 left"},
        {"IntegerCut", withPayload(TBytes().Int32(1).Int32(1).Text("a").Byte(2).Int32(7).Data),
         "Corrupt binary data at offset 14: integer value needs 8 bytes, 4 left"},
        {"SchemaFieldCountLie", TBytes::Version2(TBytes().Int32(100).Data + OneRecordBlock(), 0x08),
         "Corrupt binary data at offset 0: field count 100 does not fit in the 20 bytes left"},
        {"CompressedGarbage", TBytes::Version2("not zlib at all", 0x01),
         "Decompression failed: incorrect header check"},
        {"CompressedCut",
         TBytes::Version2(kvtBinary::CompressPayload(OneRecordBlock(), TkvtCompressionLevel::clMax).chopped(3), 0x01),
         "Decompression failed: unexpected end of compressed data"},
        // The stream's own check, its last bytes, is wrong.
        {"CompressedCheckWrong",
         TBytes::Version2(FlipLastByte(kvtBinary::CompressPayload(OneRecordBlock(), TkvtCompressionLevel::clMax)), 0x01),
         "Decompression failed: incorrect data check"},
        // Inside a compressed payload the same lies are found at the same offsets.
        {"CompressedRecordCountLie",
         TBytes::Version2(kvtBinary::CompressPayload(TBytes().Int32(0x7FFFFFFF).Int32(0).Data, TkvtCompressionLevel::clMax), 0x01),
         "Corrupt binary data at offset 0: record count 2147483647 does not fit in the 4 bytes left"},
        {"CompressedIntegerCut",
         TBytes::Version2(kvtBinary::CompressPayload(TBytes().Int32(1).Int32(1).Text("a").Byte(2).Int32(7).Data,
                                                     TkvtCompressionLevel::clMax),
                          0x01),
         "Corrupt binary data at offset 14: integer value needs 8 bytes, 4 left"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList table;
        FillSentinel(table);
        TkvtDataListBinary binary(&table);
        const auto load = [&] { binary.FromBytes(c.Data); };
        // A header that ends early fails in the stream reading itself and raises another exception
        // type than damage in the format.
        if (c.Message.isEmpty())
            EXPECT_EQ(MessageOf<Rtl::EInOutError>(load), "Stream read error");
        else
            EXPECT_EQ(MessageOf<EtvBinaryFormatError>(load), c.Message.toStdString());
        ExpectSentinel(table);
    }
    TkvtDataList table;
    // The undamaged stream loads, so the refusals above are due to the damage and not to the way
    // the streams are built.
    GetDataListBinary(&table)->FromBytes(good);
    EXPECT_EQ(table.GetItem(0)->GetField(QStringLiteral("a")).StringValue(), QStringLiteral("xy"));
}

TEST(BinaryFormatTests, EveryPrefixAndEveryFlippedByteEndsInARecordsOrAnError)
{
    TkvtDataList source;
    FillSample(source);
    TkvtDataListBinary saver(&source);
    for (const TBinaryExportOptions options :
         {TBinaryExportOptions{E::beoIncludeSchema}, TBinaryExportOptions{E::beoCompress, E::beoIncludeSchema}}) {
        const QByteArray bytes = saver.ToBytes(options);
        for (qsizetype n = 0; n < bytes.size(); ++n) {
            TkvtDataList table;
            FillSentinel(table);
            // No checksum is stored, so each cut must be noticed from the lengths alone, down to
            // the empty stream.
            EXPECT_THROW(GetDataListBinary(&table)->FromBytes(bytes.first(n)), Rtl::Exception) << n;
            ExpectSentinel(table);
        }
        // The checksum is not validated, so the damage reaches the parser.
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            QByteArray damaged = bytes;
            // Changes four bits of the byte, so each position really differs from the original.
            damaged[i] = char(damaged[i] ^ 0xA5);
            TkvtDataList table;
            FillSentinel(table);
            // Damage may also go unnoticed, as in a changed letter, and then the load succeeds
            // with other content. What must hold is that a load that raises has kept the table.
            try {
                GetDataListBinary(&table)->FromBytes(damaged, {I::bioClearExisting});
            } catch (const Rtl::Exception &) {
                ExpectSentinel(table);
            }
            EXPECT_FALSE(table.Lock().IsReadHeldByCurrentThread());
        }
    }
}

TEST(BinaryFormatTests, TagsUseTheirLowSevenBitsAndUnknownTagsAreNull)
{
    // Tag 130 is an integer; tag 6 is null with no value bytes, so the next bytes are the next
    // cell's name length. An empty name skips its value.
    const QByteArray block = TBytes()
                                 .Int32(1)
                                 .Int32(4)
                                 .Text("big")
                                 .Byte(130)
                                 .Int64(77)
                                 .Text("odd")
                                 .Byte(6)
                                 .Text("s")
                                 .Byte(1)
                                 .Int32(-3)
                                 .Int32(0)
                                 .Byte(2)
                                 .Int64(5)
                                 .Data;
    TkvtDataList table;
    // 130 is 0x82, and its low seven bits are 2, the integer tag.
    GetDataListBinary(&table)->FromBytes(TBytes::Version2(block, 0));
    ASSERT_EQ(table.Count(), 1);
    const TkvtDataRecord *record = table.GetItem(0);
    EXPECT_EQ(record->GetField(QStringLiteral("big")).IntValue(), 77);
    EXPECT_TRUE(record->GetField(QStringLiteral("odd")).IsNull());
    // The stored length of -3 gives a text cell and not a null, and no bytes are taken for it: the
    // next cell is read right behind the length.
    EXPECT_EQ(record->GetField(QStringLiteral("s")).FieldType(), TThSafeFieldType::tftString);
    EXPECT_EQ(table.GetAllFieldNames(), (QStringList{"big", "odd", "s"}));
}

TEST(BinaryFormatTests, LegacyVersion1IsReadFromWhereLoadingBegan)
{
    // Version 1 has no flags, time, checksum or payload length: the records block follows the
    // version byte directly.
    const QByteArray legacy = TBytes().Raw("KVTB").Byte(1).Data + OneRecordBlock();
    QByteArray stream = "prefix" + legacy + "trailer";
    QBuffer buffer(&stream);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(6);

    TkvtDataList table;
    FillSentinel(table);
    TkvtDataListBinary binary(&table);
    const TBinaryFileInfo info = binary.GetStreamInfo(buffer);
    // Asking for the information must put the stream back where it was, or the load below would
    // start in the wrong place.
    EXPECT_EQ(buffer.pos(), 6);
    EXPECT_EQ(info.Version, 1);
    EXPECT_EQ(info.RecordCount, 1);
    EXPECT_FALSE(info.HasChecksum);

    binary.LoadFromStream(buffer, {I::bioClearExisting});
    ASSERT_EQ(table.Count(), 1);
    EXPECT_EQ(table.GetItem(0)->GetField(QStringLiteral("a")).StringValue(), QStringLiteral("xy"));
    // Without a stored length, the end of a version 1 table is where its last record ends, so the
    // trailer is left unread.
    EXPECT_EQ(buffer.pos(), 6 + legacy.size());
}

TEST(BinaryFormatTests, StreamInfoAndItsText)
{
    const TFixedClockScope clock;
    const kvtDataListTest::TClientFormatScope format(u',');
    TkvtDataList table;
    FillGolden(table);
    TkvtDataListBinary binary(&table);
    binary.SetCompressionLevel(TkvtCompressionLevel::clMax);
    QByteArray bytes = "xx" + binary.ToBytes({E::beoCompress, E::beoIncludeChecksum});
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(2);
    const TBinaryFileInfo info = binary.GetStreamInfo(buffer);
    EXPECT_EQ(buffer.pos(), 2);
    // The number of fields comes from the schema, which was not saved here, so it reads 0 although
    // the table has six columns.
    EXPECT_EQ(info.FieldCount, 0);
    // The file size is that of the whole stream including the two bytes in front, while the data
    // size leaves out those 2 and the 26 of the header.
    EXPECT_EQ(info.FileSize, bytes.size());
    EXPECT_EQ(info.DataSize, bytes.size() - 28);
    // Computed over the compressed bytes as they are stored.
    EXPECT_EQ(info.Checksum, kvtBinary::PayloadCRC32(QByteArrayView(bytes).sliced(28)));
    EXPECT_EQ(info.ToString(),
              QStringLiteral("Version: 2, Records: 1, Fields: 0, Compressed: True, Encrypted: False, Checksum: True, "
                             "FileSize: %1, DataSize: %2, Created: 01.01.2000")
                  .arg(bytes.size())
                  .arg(bytes.size() - 28));

    QByteArray wrong = "KVTX";
    QBuffer wrongBuffer(&wrong);
    wrongBuffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(MessageOf<EtvBinaryFormatError>([&] { binary.GetStreamInfo(wrongBuffer); }),
              "Invalid file format: wrong signature");
    // The position is put back even when the signature is refused.
    EXPECT_EQ(wrongBuffer.pos(), 0);
}

TEST(BinaryFormatTests, ValidateStreamCollectsProblems)
{
    TkvtDataList table;
    FillGolden(table);
    TkvtDataListBinary binary(&table);
    binary.SetEncryptionKey(QStringLiteral("k"));
    const QByteArray good = binary.ToBytes();
    QByteArray flipped = good;
    // Position 30 lies behind the 26-byte header, so the payload is damaged and the header stays
    // readable.
    flipped[30] = char(flipped[30] ^ 1);
    QByteArray version3 = binary.ToBytes({E::beoEncrypt, E::beoIncludeChecksum});
    // Three separate problems in one stream: an unknown version, a wrong checksum and, for a
    // validator without the key, encryption. Validation must go on after the first and list them
    // all.
    version3[4] = 3;
    version3[30] = char(version3[30] ^ 1);

    struct TCase {
        const char *Name;
        QByteArray Data;
        bool KeySet;
        QStringList Errors;
    };
    const std::vector<TCase> cases = {
        {"Good", good, false, {}},
        {"Flipped", flipped, false, {"Checksum mismatch: file may be corrupted"}},
        {"Truncated", good.first(good.size() - 10), false,
         {QStringLiteral("Validation error: Stored payload length %1 exceeds the %2 bytes left in the stream")
              .arg(good.size() - 26)
              .arg(good.size() - 36)}},
        {"HeaderOnly", good.first(10), false, {"Validation error: Stream read error"}},
        {"Version3EncryptedFlipped", version3, false,
         {"Unsupported version: 3 (max: 2)", "Checksum mismatch: file may be corrupted",
          "File is encrypted but no decryption key available"}},
        {"EncryptedWithKey", binary.ToBytes({E::beoEncrypt}), true, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray data = "ab" + c.Data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(2);
        TkvtDataListBinary validator(&table);
        if (c.KeySet)
            validator.SetEncryptionKey(QStringLiteral("k"));
        // Left over from an earlier call on purpose: the validator has to empty the list before it
        // adds its own findings.
        QStringList errors{"stale"};
        EXPECT_EQ(validator.ValidateStream(buffer, errors), c.Errors.isEmpty());
        EXPECT_EQ(errors, c.Errors);
        // Validation reads the payload but leaves the stream where the caller had it.
        EXPECT_EQ(buffer.pos(), 2);
    }
}

TEST(BinaryFormatTests, FilesSaveLoadInspectAndValidate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("таблица.kvtb"));
    TkvtDataList source;
    FillSample(source);
    TkvtDataListBinary binary(&source);
    binary.SaveToFile(path, {E::beoCompress, E::beoIncludeChecksum});
    EXPECT_TRUE(binary.GetFileInfo(path).IsCompressed);
    QStringList errors;
    EXPECT_TRUE(binary.ValidateFile(path, errors));

    TkvtDataList target;
    GetDataListBinary(&target)->LoadFromFile(path);
    ExpectSameCells(source, target);

    const QString missing = dir.filePath(QStringLiteral("нет.kvtb"));
    // A missing file becomes an entry in the error list when validating, but raises when loading.
    EXPECT_FALSE(binary.ValidateFile(missing, errors));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Cannot open file: "))) << errors[0].toStdString();
    EXPECT_THROW(binary.LoadFromFile(missing), Rtl::EInOutError);
}

TEST(BinaryFormatTests, ExportRecordsSavesJustThoseRecords)
{
    TkvtDataList source;
    FillSample(source);
    TkvtDataListBinary binary(&source);
    binary.SetEncryptionKey(QStringLiteral("k"));
    // Picked against the table order; the export must keep the order given.
    TkvtDataRecord *const picked[] = {source.GetItem(3), source.GetItem(1)};
    const QByteArray bytes = binary.ExportRecords(picked, {E::beoEncrypt, E::beoCompress});

    TkvtDataList target;
    TkvtDataListBinary loader(&target);
    loader.SetEncryptionKey(QStringLiteral("k"));
    loader.FromBytes(bytes, {I::bioDecrypt});
    TkvtDataList expected;
    for (TkvtDataRecord *record : picked) {
        TkvtDataRecord *copy = expected.Add();
        // Built from the cells of each picked record, so the expectation does not depend on the
        // export being tested.
        for (const QString &name : record->GetFieldNames())
            copy->SetField(name, record->GetField(name));
    }
    ExpectSameCells(expected, target);
}

TEST(BinaryFormatTests, EstimatedSize)
{
    // One record, one column "s" of 982 characters: a records block of exactly 1000 bytes.
    TkvtDataList table;
    // 4 bytes of record count, 4 of cell count, 5 for the name, 1 tag, 4 for the text length and
    // 982 of text make the 1000.
    table.Add()->SetField(QStringLiteral("s"), QString(982, u'x'));
    TkvtDataListBinary binary(&table);
    // A compressed payload is estimated at 40 percent of its plain size, here 400 behind a header
    // of 22.
    EXPECT_EQ(binary.GetEstimatedSize({E::beoCompress}), 22 + 400);
    EXPECT_EQ(binary.GetEstimatedSize({}), 22 + 1000);
    // The checksum makes the header 26, and the salt and the IV add 32.
    EXPECT_EQ(binary.GetEstimatedSize({E::beoIncludeChecksum, E::beoEncrypt}), 26 + 32 + 1000);

    // Without compression the estimate is the size.
    TkvtDataList sample;
    FillSample(sample);
    TkvtDataListBinary sampleBinary(&sample);
    sampleBinary.SetEncryptionKey(QStringLiteral("k"));
    for (const TBinaryExportOptions options :
         {TBinaryExportOptions{}, kDefaultBinaryExportOptions,
          TBinaryExportOptions{E::beoIncludeSchema, E::beoEncrypt, E::beoIncludeChecksum}})
        EXPECT_EQ(sampleBinary.GetEstimatedSize(options), sampleBinary.ToBytes(options).size());
}

TEST(BinaryFormatTests, DecompressedPayloadsAreCappedAtTheLimit)
{
    const QByteArray plain(5000, 'z');
    const QByteArray packed = kvtBinary::CompressPayload(plain, TkvtCompressionLevel::clDefault);
    // The limit is inclusive: 5000 bytes pass at 5000 and are refused at 4999.
    EXPECT_EQ(kvtBinary::DecompressPayload(packed, 5000), plain);
    EXPECT_EQ(MessageOf<EtvBinaryFormatError>([&] { kvtBinary::DecompressPayload(packed, 4999); }),
              "inflated data exceeds 4999 bytes");
    // Nothing compresses to nothing, not to an empty zlib stream, and inflating accepts that in
    // return.
    EXPECT_TRUE(kvtBinary::CompressPayload(QByteArray(), TkvtCompressionLevel::clMax).isEmpty());
    EXPECT_TRUE(kvtBinary::DecompressPayload(QByteArray()).isEmpty());
    // Payloads that pack a thousand to one inflate whole, and at their limit, however far the
    // first guess of their size falls short; one byte less is still refused.
    const QByteArray zeros(6 << 20, '\0');
    const QByteArray packedZeros = kvtBinary::CompressPayload(zeros, TkvtCompressionLevel::clDefault);
    // Confirms the ratio that the test is about before relying on it.
    ASSERT_LT(packedZeros.size() * 1000, zeros.size());
    EXPECT_TRUE(kvtBinary::DecompressPayload(packedZeros) == zeros);
    EXPECT_TRUE(kvtBinary::DecompressPayload(packedZeros, zeros.size()) == zeros);
    EXPECT_EQ(MessageOf<EtvBinaryFormatError>([&] { kvtBinary::DecompressPayload(packedZeros, zeros.size() - 1); }),
              "inflated data exceeds " + std::to_string(zeros.size() - 1) + " bytes");
    // Bytes after the stream's end are left unread.
    EXPECT_EQ(kvtBinary::DecompressPayload(packed + "tail", 5000), plain);
    EXPECT_EQ(kvtBinary::PayloadCRC32(QByteArray()), 0u);
    // The well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(kvtBinary::PayloadCRC32("123456789"), 0xCBF43926u);
}

// A large payload inflated into a buffer sized on a guess keeps none of the guess's room beyond
// its bytes, whether the first buffer was large enough or had to grow.
TEST(BinaryFormatTests, LargeInflatedPayloadsKeepNoRoomBeyondTheirBytes)
{
    // Two sizes, meant to cover a first buffer that suffices and one that has to grow.
    for (const qsizetype size : {qsizetype(40) << 20, qsizetype(70) << 20}) {
        SCOPED_TRACE(size);
        QByteArray plain(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            plain[i] = char("kvtb payload "[i % 13] + (i >> 22));
        const QByteArray packed = kvtBinary::CompressPayload(plain, TkvtCompressionLevel::clFastest);
        const QByteArray inflated = kvtBinary::DecompressPayload(packed);
        EXPECT_TRUE(inflated == plain);
        // A table may hold on to these bytes for a while, so room left over from the guess must
        // have been given back.
        EXPECT_EQ(inflated.capacity(), inflated.size());
    }
}

// A compressed payload is read a window at a time: records that straddle the windows' borders
// and texts longer than a window load back whole.
TEST(BinaryFormatTests, CompressedPayloadsLoadAcrossTheInflatersWindows)
{
    TkvtDataList source;
    for (int i = 0; i < 30'000; ++i) {
        TkvtDataRecord *record = source.Add();
        record->SetField(QStringLiteral("ID"), i);
        record->SetField(QStringLiteral("TEXT"), QString(i % 97 + 1, QChar(u'а' + i % 32)));
        // Three records get a text of at least 1.5 million two-byte letters, about 3 MiB each.
        if (i % 10'000 == 5)
            record->SetField(QStringLiteral("LONG"), QString((3 << 20) / 2 + i, QChar(u'я')));
    }
    TkvtDataListBinary saver(&source);
    saver.SetCompressionLevel(TkvtCompressionLevel::clFastest);
    const QByteArray bytes = saver.ToBytes({E::beoCompress, E::beoIncludeChecksum, E::beoIncludeSchema});
    TkvtDataList target;
    TkvtDataListBinary(&target).FromBytes(bytes);
    ExpectSameCells(source, target);
}

// The reading and decoding workers of binary loads running in this process, found by their name.
int LoadWorkers()
{
    int count = 0;
    // Linux lists the threads of a process as directories here, and each one's comm file holds its
    // name.
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread may end between the listing and the opening of its file; it is then simply not
        // counted.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("kvtb "))
            ++count;
    }
    return count;
}

// The workers still running once the ones joined have left the task list: the kernel wakes the
// joiner a moment before it removes the thread's entry.
int LoadWorkersLeft()
{
    int count = LoadWorkers();
    // Waits at most 200 times 10 ms, two seconds, and returns at once when no worker is left.
    for (int i = 0; i < 200 && count > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = LoadWorkers();
    }
    return count;
}

// A records block of some megabytes of texts that do not compress away, so that a compressed
// load inflates megabytes of it and decodes its records in several blocks; a few texts are longer
// than a file's read window.
struct TLargeBlock {
    QByteArray Plain;
    qint32 Records = 0;
    std::vector<qsizetype> Starts;   // each record's offset
    std::vector<qsizetype> TextLengths;   // the offset of each record's text length

    TLargeBlock()
    {
        // The seed is fixed, so every TLargeBlock has the same bytes and the offsets noted below
        // repeat from run to run.
        std::mt19937 random(5);
        const auto text = [&](qsizetype ALength) {
            QByteArray t(ALength, Qt::Uninitialized);
            for (char &c : t)
                c = char('a' + random() % 26);
            return t;
        };
        TBytes block;
        // Holds the place of the record count, which is known only at the end and is written over
        // then.
        block.Int32(0);
        for (Records = 0; block.Data.size() < (7 << 20); ++Records) {
            Starts.push_back(block.Data.size());
            block.Int32(2).Text("ID").Byte(2).Int64(Records).Text("TEXT").Byte(1);
            // The short last record has no text, so this list ends one entry before Starts.
            TextLengths.push_back(block.Data.size());
            // One record in 2000 gets a text of 1.5 MiB, the others stay below 600 bytes.
            block.Text(text(Records % 2000 == 999 ? (3 << 20) / 2 : qsizetype(random() % 600)));
        }
        // The last record is short, for a lie in its cell count.
        Starts.push_back(block.Data.size());
        // Uses the old count as the ID and then counts this record, so the number patched in below
        // includes it.
        block.Int32(1).Text("ID").Byte(2).Int64(Records++);
        qToLittleEndian(Records, block.Data.data());
        Plain = block.Data;
    }
    static QByteArray Compressed(const QByteArray &APlain)
    {
        // Flag 0x01 alone: compressed and without a checksum, so damage has to be found by the
        // inflater or the parser.
        return TBytes::Version2(kvtBinary::CompressPayload(APlain, TkvtCompressionLevel::clFastest), 0x01);
    }
};

// Damage anywhere in a large compressed payload, found before any record is decoded, fails as
// the same damage in a plain payload does, at the same offsets; the table is kept and no thread is
// left behind.
TEST(BinaryFormatTests, DamageInALaterWindowIsFoundBeforeTheTableIsTouched)
{
    const TLargeBlock large;
    const qsizetype total = large.Plain.size();
    const auto withInt32 = [&](qsizetype AAt, qint32 AValue) {
        QByteArray plain = large.Plain;
        qToLittleEndian(AValue, plain.data() + AAt);
        return plain;
    };
    const QByteArray packed = kvtBinary::CompressPayload(large.Plain, TkvtCompressionLevel::clFastest);
    // The packed stream must be large as well, or the damage placed in its middle would not lie in
    // a later window.
    ASSERT_GT(packed.size(), 4 << 20);
    QByteArray flipped = packed;
    flipped[flipped.size() * 3 / 5] = char(flipped[flipped.size() * 3 / 5] ^ 0x5A);
    // The wording depends on what the damaged bits happen to mean, so it is taken from inflating
    // the same bytes directly instead of being written down here.
    const std::string flippedMessage = "Decompression failed: " + MessageOf<EtvBinaryFormatError>([&] {
        kvtBinary::DecompressPayload(flipped);
    });
    const qsizetype middle = large.TextLengths[large.TextLengths.size() / 2];
    // The last record begins here. Behind its cell count are 15 bytes, 6 of name, 1 tag and 8 of
    // integer, so a claim of 1000 cells cannot fit.
    const qsizetype last = large.Starts.back();
    struct TCase {
        const char *Name;
        QByteArray Plain;        // damage in the plain payload, found in plain and compressed loads
        QByteArray Compressed;   // or damage in the compressed stream only
        std::string Message;
    };
    // With one record too many in the count, the parser reads every real record and then wants a
    // cell count at the very end of the payload, where 0 bytes are left.
    const std::vector<TCase> cases = {
        {"RecordCountLie", withInt32(0, 0x7FFFFFFF), {},
         "Corrupt binary data at offset 0: record count 2147483647 does not fit in the " + std::to_string(total - 4) +
             " bytes left"},
        {"OneRecordMore", withInt32(0, large.Records + 1), {},
         "Corrupt binary data at offset " + std::to_string(total) + ": cell count needs 4 bytes, 0 left"},
        {"LastCellCountLie", withInt32(last, 1000), {},
         "Corrupt binary data at offset " + std::to_string(last) + ": cell count 1000 does not fit in the " +
             std::to_string(total - last - 4) + " bytes left"},
        {"TextLengthLieHalfWay", withInt32(middle, 1 << 29), {},
         "Corrupt binary data at offset " + std::to_string(middle + 4) + ": string value needs 536870912 bytes, " +
             std::to_string(total - middle - 4) + " left"},
        {"StreamDamaged", {}, TBytes::Version2(flipped, 0x01), flippedMessage},
        {"StreamCut", {}, TBytes::Version2(packed.first(packed.size() * 2 / 3), 0x01),
         "Decompression failed: unexpected end of compressed data"},
        // Every byte inflates, but the stream's own check at its very end does not match.
        {"StreamCheckWrong", {}, TBytes::Version2(FlipLastByte(packed), 0x01),
         "Decompression failed: incorrect data check"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<QByteArray> loads;
        // Damage to the packed stream has no plain counterpart and is loaded once. Damage in the
        // plain payload is loaded both plain and compressed, and both must give the same message.
        if (c.Plain.isEmpty())
            loads = {c.Compressed};
        else
            loads = {TBytes::Version2(c.Plain, 0), TLargeBlock::Compressed(c.Plain)};
        for (const QByteArray &bytes : loads) {
            TkvtDataList table;
            FillSentinel(table);
            EXPECT_EQ(MessageOf<EtvBinaryFormatError>([&] { GetDataListBinary(&table)->FromBytes(bytes, {I::bioClearExisting}); }),
                      c.Message);
            ExpectSentinel(table);
            // Checked after each load, so a worker left over from one case is not blamed on the
            // next.
            EXPECT_EQ(LoadWorkersLeft(), 0);
        }
    }
    TkvtDataList plain;
    GetDataListBinary(&plain)->FromBytes(TBytes::Version2(large.Plain, 0));
    ASSERT_EQ(plain.Count(), large.Records);
    TkvtDataList inflated;
    GetDataListBinary(&inflated)->FromBytes(TLargeBlock::Compressed(large.Plain));
    ExpectSameCells(plain, inflated);
    EXPECT_EQ(LoadWorkersLeft(), 0);
}

// A load stopped by the table's own handler half-way leaves no worker behind and the table's
// tracking and lock as they were.
TEST(BinaryFormatTests, ALoadStoppedHalfWayLeavesNoWorkerBehind)
{
    const TLargeBlock large;
    const QByteArray bytes = TLargeBlock::Compressed(large.Plain);
    // Stops once at the very first record, when the workers have just begun, and once in the
    // middle of the table.
    for (const int stopAt : {1, large.Records / 2}) {
        SCOPED_TRACE(stopAt);
        TkvtDataList table;
        int added = 0;
        table.SetOnRecordAdded([&](TkvtDataList *, TkvtDataRecord *) {
            if (++added < stopAt)
                return;
            // Not an Rtl exception, so it shows that a foreign exception from a handler also
            // passes through with the clean-up done.
            throw std::runtime_error("stop");
        });
        EXPECT_THROW(GetDataListBinary(&table)->FromBytes(bytes), std::runtime_error);
        // No record was added after the handler had raised.
        EXPECT_EQ(added, stopAt);
        EXPECT_EQ(LoadWorkersLeft(), 0);
        EXPECT_TRUE(table.IsChangeTrackingEnabled());
        EXPECT_FALSE(table.Lock().IsWriteHeldByCurrentThread());
    }
}

// A payload of many batches of deflate blocks, handed over in pieces of any size, is one zlib
// stream of it, byte for byte the same however it was cut.
TEST(BinaryFormatTests, LargePayloadsDeflateToOneStreamWhateverThePieces)
{
    std::mt19937 random(11);
    QByteArray plain;
    plain.reserve(18 << 20);
    // The odd size is no multiple of a block, so the last block is a short one.
    while (plain.size() < (17 << 20) + 12345)
        plain.append(QByteArray::number(quint32(random()) % 100000).repeated(int(random() % 4) + 1) + ';');
    {
        const TkvtCompressionLevel level = TkvtCompressionLevel::clFastest;
        const QByteArray whole = kvtBinary::CompressPayload(plain, level);
        std::vector<QByteArrayView> pieces;
        for (qsizetype at = 0; at < plain.size();) {
            // A piece may hold up to almost three million bytes or none at all; an empty piece
            // must leave the result unchanged.
            const qsizetype n = std::min<qsizetype>(plain.size() - at, qsizetype(random() % 3'000'000));
            pieces.push_back(QByteArrayView(plain).sliced(at, n));
            at += n;
        }
        // The block borders must depend on the position in the payload and not on where the pieces
        // were cut.
        EXPECT_EQ(kvtBinary::CompressPieces(pieces, level), whole);
        EXPECT_EQ(kvtBinary::DecompressPayload(whole), plain);
        uLongf size = uLongf(plain.size());
        QByteArray inflated(plain.size(), Qt::Uninitialized);
        // Inflated with zlib itself as well, so a deflater and an inflater that share a mistake
        // cannot pass by agreeing with each other.
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
                             reinterpret_cast<const Bytef *>(whole.constData()), uLong(whole.size())),
                  Z_OK);
        EXPECT_EQ(qsizetype(size), plain.size());
        EXPECT_TRUE(inflated == plain);
    }
}

// A zlib stream of APlain from zlib's own deflater, flushed every ABlock bytes with AFlush: with
// a sync flush later blocks refer to the bytes before them, as the format's older writers' did.
QByteArray ZlibFlushedEvery(const QByteArray &APlain, qsizetype ABlock, int AFlush)
{
    // Zeroing the structure makes zlib use its own allocation functions.
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
    // Each flush adds a few bytes that deflateBound does not count, so 16 are allowed per block.
    // With room for everything, one deflate call per block is enough.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(APlain.size()))) + (APlain.size() / ABlock + 1) * 16,
                   Qt::Uninitialized);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    for (qsizetype at = 0; at < APlain.size(); at += ABlock) {
        const qsizetype n = std::min(ABlock, APlain.size() - at);
        // The cast is there for zlib's interface, whose input pointer is not const; deflate only
        // reads through it.
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(APlain.constData() + at));
        stream.avail_in = uInt(n);
        // The last block finishes the stream instead of flushing it, so zlib answers Z_STREAM_END
        // there and Z_OK before. APlain must not be empty, or the stream would never be finished.
        const bool last = at + n == APlain.size();
        EXPECT_EQ(deflate(&stream, last ? Z_FINISH : AFlush), last ? Z_STREAM_END : Z_OK);
    }
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

qsizetype FlushMarkers(const QByteArray &APacked)
{
    qsizetype count = 0;
    // The length is given because the pattern begins with zero bytes. Markers that occur by chance
    // in the data are counted as well, so the result is not a number of blocks.
    for (qsizetype at = APacked.indexOf(QByteArrayView("\0\0\xFF\xFF", 4)); at >= 0;
         at = APacked.indexOf(QByteArrayView("\0\0\xFF\xFF", 4), at + 4))
        ++count;
    return count;
}

// The streams the deflater writes inflate block by block, and whole in zlib and in the inflater
// older builds load them with; a limit below their size is kept.
TEST(BinaryFormatTests, WrittenStreamsInflateBlockByBlockAndInAnyInflater)
{
    std::mt19937 random(3);
    QByteArray plain;
    while (plain.size() < (5 << 20) + 777)
        plain.append(QByteArray::number(quint32(random()) % 100000).repeated(int(random() % 4) + 1) + ';');
    const QByteArray packed = kvtBinary::CompressPayload(plain, TkvtCompressionLevel::clDefault);
    // Five flushed borders at the least, so the stream has several blocks to inflate apart.
    ASSERT_GE(FlushMarkers(packed), 5);
    const std::optional<QByteArray> apart = kvtBinary::InflateBlocksApart(packed);
    ASSERT_TRUE(apart.has_value());
    EXPECT_TRUE(*apart == plain);
    // The inflater that takes the stream as a whole must read it too, or files saved now could not
    // be read by it.
    EXPECT_TRUE(Rtl::InflateZlibWhole(packed, kMaxBinaryPayloadBytes, 1 << 16) == plain);
    uLongf size = uLongf(plain.size());
    QByteArray inflated(plain.size(), Qt::Uninitialized);
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
                         reinterpret_cast<const Bytef *>(packed.constData()), uLong(packed.size())),
              Z_OK);
    EXPECT_TRUE(qsizetype(size) == plain.size() && inflated == plain);
    // One byte below the real size is refused here without an error; the public call below turns
    // the same limit into an exception.
    EXPECT_FALSE(kvtBinary::InflateBlocksApart(packed, plain.size() - 1).has_value());
    EXPECT_EQ(MessageOf<EtvBinaryFormatError>([&] { kvtBinary::DecompressPayload(packed, plain.size() - 1); }),
              "inflated data exceeds " + std::to_string(plain.size() - 1) + " bytes");
}

// Bytes that look like a flush marker inside the stored data of a block are no start of a block:
// the block that holds them inflates across them.
TEST(BinaryFormatTests, FlushMarkersInsideABlocksDataArePassedOver)
{
    std::mt19937 random(17);
    QByteArray plain;
    while (plain.size() < (5 << 19)) {
        // Random bytes do not compress, so even the default level stores them as they are, and the
        // false markers stay visible in the packed stream.
        for (int i = 0; i < 30'000; ++i)
            plain.append(char(random()));
        plain.append("\0\0\xFF\xFF", 4);
    }
    for (const TkvtCompressionLevel level : {TkvtCompressionLevel::clNone, TkvtCompressionLevel::clDefault}) {
        SCOPED_TRACE(int(level));
        const QByteArray packed = kvtBinary::CompressPayload(plain, level);
        // The 30,004 bytes of a round go 88 times into the payload, so there are 88 false markers,
        // far more than real borders.
        ASSERT_GT(FlushMarkers(packed), 70);
        const std::optional<QByteArray> apart = kvtBinary::InflateBlocksApart(packed);
        ASSERT_TRUE(apart.has_value());
        EXPECT_TRUE(*apart == plain);
        // Under a limit of three blocks, more false starts than are let through leave the stream to
        // the whole inflate.
        EXPECT_FALSE(kvtBinary::InflateBlocksApart(packed, 3 << 20).has_value());
        // The 88 rounds make 2,640,352 bytes, which fits the limit of 3 MiB, so the whole inflate
        // still succeeds.
        EXPECT_TRUE(kvtBinary::DecompressPayload(packed, 3 << 20) == plain);
    }
}

// Streams whose blocks cannot be proven to inflate apart are inflated whole: an older writer's
// blocks that refer to the bytes before them, another writer's blocks of other sizes, a stream of
// one block, damage. A table file of an older writer loads as before.
TEST(BinaryFormatTests, StreamsThatCannotBeSplitInflateWhole)
{
    const TLargeBlock large;
    const QByteArray &plain = large.Plain;
    const QByteArray packed = kvtBinary::CompressPayload(plain, TkvtCompressionLevel::clFastest);
    QByteArray flipped = packed;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5A);
    // A sync flush ends a block on a byte border but keeps the window, so the next block cannot be
    // inflated without the one before it.
    const QByteArray older = ZlibFlushedEvery(plain, 1 << 20, Z_SYNC_FLUSH);
    struct TCase {
        const char *Name;
        QByteArray Packed;
        bool Inflates;
    };
    const std::vector<TCase> cases = {
        {"OlderWriter", older, true},
        {"OtherBlockSizes", ZlibFlushedEvery(plain, 300'000, Z_FULL_FLUSH), true},
        {"OneBlock", kvtBinary::CompressPayload(plain.first(100'000), TkvtCompressionLevel::clDefault), true},
        {"Damaged", flipped, false},
        {"CheckWrong", FlipLastByte(packed), false},
        {"Cut", packed.first(packed.size() - 100), false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Declining is the right answer for each of these streams, including the damaged ones:
        // raising the error is left to the whole inflate.
        EXPECT_FALSE(kvtBinary::InflateBlocksApart(c.Packed).has_value());
        if (c.Inflates)
            EXPECT_TRUE(plain.startsWith(kvtBinary::DecompressPayload(c.Packed)));
        else
            EXPECT_THROW(kvtBinary::DecompressPayload(c.Packed), EtvBinaryFormatError);
    }
    TkvtDataList expected;
    GetDataListBinary(&expected)->FromBytes(TBytes::Version2(plain, 0));
    TkvtDataList loaded;
    // The complete route of such a file: header, whole inflate and records.
    GetDataListBinary(&loaded)->FromBytes(TBytes::Version2(older, 0x01));
    ASSERT_EQ(loaded.Count(), large.Records);
    ExpectSameCells(expected, loaded);
}

TEST(BinaryFormatTests, ChecksumAgreesWithZlibAtEveryLengthAndSplit)
{
    std::mt19937 random(7);
    QByteArray data(70000, Qt::Uninitialized);
    for (char &c : data)
        c = char(random());
    const auto zlibCrc = [](QByteArrayView AData) {
        return quint32(crc32(0, reinterpret_cast<const Bytef *>(AData.data()), uInt(AData.size())));
    };
    // Sixteen starting offsets and lengths from 0 to 299 bring each alignment together with each
    // length of the remainder, where a checksum working in wide steps treats the ends apart.
    for (qsizetype offset = 0; offset < 16; ++offset)
        for (qsizetype length = 0; length < 300; ++length) {
            const QByteArrayView piece = QByteArrayView(data).sliced(offset, length);
            ASSERT_EQ(kvtBinary::PayloadCRC32(piece), zlibCrc(piece)) << offset << " " << length;
        }
    EXPECT_EQ(kvtBinary::PayloadCRC32(data), zlibCrc(data));
    // Continuing from the checksum of the first part must give that of the whole. The splits lie
    // on, just before and just after a 64-byte border and near both ends.
    for (const qsizetype split : {1, 63, 64, 65, 4097, 69999})
        EXPECT_EQ(kvtBinary::UpdateCRC32(kvtBinary::PayloadCRC32(QByteArrayView(data).first(split)),
                                         QByteArrayView(data).sliced(split)),
                  zlibCrc(data));
}

TEST(BinaryFormatTests, Utf8AsWritten)
{
    // One, two, three and four bytes, then a high surrogate with no partner, which is written as
    // U+FFFD, the ef bf bd in the expectation.
    const QString text = QStringLiteral("aЖ€") + QChar(0xD83D) + QChar(0xDE00) + QChar(0xD800) + u'z';
    const QByteArray utf8 = kvtBinary::ToUtf8(text);
    EXPECT_EQ(utf8.toHex(), QByteArray("61d096e282acf09f9880efbfbd7a"));
    EXPECT_EQ(kvtBinary::Utf8Length(text), utf8.size());

    // ASCII runs of every length around the four-unit step, against Qt's encoder (no lone
    // surrogates here, where the two agree).
    for (const QString &around : {QStringLiteral("Ж"), QStringLiteral("😀"), QString()})
        for (int run = 0; run <= 9; ++run) {
            const QString mixed = around + QString(run, u'x') + around + QStringLiteral("№ 12 ") + QString(run, u'y');
            EXPECT_EQ(kvtBinary::ToUtf8(mixed), mixed.toUtf8()) << run;
        }
}

// Random texts of every short length mixing one-, two- and three-byte units, surrogate pairs
// and lone surrogates, against an encoder of one code point at a time; nothing is written past
// the end the writer returns.
TEST(BinaryFormatTests, Utf8OfMixedTexts_MatchesCodePointEncoding)
{
    // Deliberately plain, one code point at a time, so it can serve as the measure for the faster
    // writer.
    const auto reference = [](const QString &AText) {
        QByteArray out;
        for (qsizetype i = 0; i < AText.size(); ++i) {
            char32_t code = AText[i].unicode();
            // A high surrogate followed by a low one is taken as a pair, and the index moves past
            // both; any other surrogate becomes U+FFFD.
            if (QChar::isHighSurrogate(code) && i + 1 < AText.size() && AText[i + 1].isLowSurrogate())
                code = QChar::surrogateToUcs4(char16_t(code), AText[++i].unicode());
            else if (QChar::isSurrogate(code))
                code = 0xFFFD;
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += char(0xE0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            } else {
                out += char(0xF0 | (code >> 18));
                out += char(0x80 | ((code >> 12) & 0x3F));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            }
        }
        return out;
    };
    // The order matters, because texts draw from the first 4, the first 9 or all units: four ASCII
    // units, then five that take two bytes, then four that take three, then the two halves of a
    // surrogate pair.
    const char16_t units[] = {u'a', u'7', u' ', 0x7F, 0x80, u'é', u'Ж', u'ё', 0x7FF, 0x800, u'№', u'—', 0xFFFF, 0xD83D, 0xDE00};
    std::mt19937 random(11);
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 40 over and over, so short tails of every size occur with each
        // alphabet.
        const int length = round % 41;
        // Mostly one alphabet per text, so that long runs of each kind occur.
        const int kinds = round % 3 == 0 ? 4 : round % 3 == 1 ? 9 : int(std::size(units));
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar(units[random() % kinds]);
        const QByteArray expected = reference(text);
        // One unit needs at most 3 bytes, and a pair 4 for its two, so three per unit is enough;
        // the 32 more bytes are there to show writes past the end.
        QByteArray target(text.size() * 3 + 32, char(0xAA));
        const char *end = kvtBinary::WriteUtf8(text, target.data());
        ASSERT_EQ(QByteArray(target.constData(), end - target.constData()).toHex(), expected.toHex()) << round;
        // The filler bytes that are left, without those that belong to the text itself, must be
        // exactly the bytes behind its end. A single byte written too far makes the count smaller.
        ASSERT_EQ(target.count(char(0xAA)) - expected.count(char(0xAA)), target.size() - expected.size()) << round;
        // The length computed beforehand must match what is written, for lone surrogates too.
        ASSERT_EQ(kvtBinary::Utf8Length(text), expected.size()) << round;
    }
}

// A stream of unknown length, as a socket or pipe would be.
class TSequentialBuffer : public QIODevice {
public:
    explicit TSequentialBuffer(QByteArray AData) : FData(std::move(AData)) { open(QIODevice::ReadOnly); }
    // A sequential device cannot tell how much is left, so the payload length in the header cannot
    // be checked in advance.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *AData, qint64 AMaxSize) override
    {
        // Once everything has been handed out this gives 0 bytes, which tells the reader that the
        // stream has ended.
        const qint64 n = std::min<qint64>(AMaxSize, FData.size() - FPos);
        std::memcpy(AData, FData.constData() + FPos, size_t(n));
        FPos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray FData;
    qint64 FPos = 0;
};

TEST(BinaryFormatTests, StreamsOfUnknownLength)
{
    TkvtDataList source;
    FillSample(source);
    const QByteArray bytes = GetDataListBinary(&source)->ToBytes();
    TkvtDataList target;
    TSequentialBuffer whole(bytes);
    GetDataListBinary(&target)->LoadFromStream(whole);
    ExpectSameCells(source, target);

    // A payload length of 1 GiB over a short stream fails when the stream ends.
    QByteArray lie = bytes;
    // The stored length lies behind 4 bytes of signature, 2 of version and flags, 8 of time, 4 of
    // record count and 4 of checksum.
    qToLittleEndian<qint32>(1 << 30, lie.data() + 22);
    TSequentialBuffer lying(lie);
    // The message names the bytes that really came, all but the header of 26.
    EXPECT_EQ(MessageOf<EtvBinaryFormatError>([&] { GetDataListBinary(&target)->LoadFromStream(lying); }),
              QStringLiteral("Stored payload length 1073741824, but the stream ended after %1 bytes")
                  .arg(bytes.size() - 26)
                  .toStdString());
}

TEST(BinaryFormatTests, AccessorRefusesNoTableAndKeepsOneObjectPerTable)
{
    // A null table is refused by the accessor itself, before any object is made for it.
    EXPECT_EQ(MessageOf<Rtl::EArgumentNilException>([] { GetDataListBinary(nullptr); }),
              "ADataList cannot be nil");
    TkvtDataList table;
    TkvtDataListBinary *binary = GetDataListBinary(&table);
    EXPECT_EQ(binary, GetDataListBinary(&table));
    EXPECT_EQ(binary->DataList(), &table);
    EXPECT_EQ(binary->CompressionLevel(), TkvtCompressionLevel::clDefault);
}

} // namespace
