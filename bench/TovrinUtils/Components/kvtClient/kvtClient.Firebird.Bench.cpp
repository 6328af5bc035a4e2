// The 50,000-row page of kvtClient.IndyHttp.Bench read through the database's own client
// library: one prepared statement fetched into a table by column, with the engine in the process
// and through a Firebird server of the benchmark's own.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtClient.PageQuery.h"
#include "support/BenchReport.h"
#include "support/FirebirdInstance.h"

#include <benchmark/benchmark.h>
#include <firebird/Interface.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Firebird;

// Days from the engine's day 0 (1858-11-17) to 1899-12-30, day 0 of the table's dates.
constexpr int kDateEpochShift = 15018;
// Multiplying by 86400.0 makes this a double, so dividing an integer time of day by it keeps the
// fraction.
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

// Status object handed to each Firebird call. The wrapper turns an error status into a thrown
// FbException, which is why the code below tests no return codes for failure. The destructor
// disposes of the underlying status obtained from the master interface.
class TStatus final : public ThrowStatusWrapper {
public:
    TStatus() : ThrowStatusWrapper(fb_get_master_interface()->getStatus()) {}
    ~TStatus() { dispose(); }
};

// Formats the status vector carried by the exception into readable text. A longer message is cut
// to the 1024-byte buffer, and the returned std::string is a copy, so it outlives the local array.
std::string ErrorText(const FbException &AError)
{
    char text[1024];
    fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, AError.getStatus());
    return text;
}

// Creates a new database and returns the attachment to it, which the caller owns and ends with
// dropDatabase. The form of APath picks the engine: a plain file path opens it in the process,
// "address:path" goes through a server. Failure arrives as FbException.
IAttachment *Create(const std::string &APath, const std::string &AUser, const std::string &APassword)
{
    IMaster *master = fb_get_master_interface();
    TStatus status;
    IXpbBuilder *dpb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, AUser.c_str());
    // The embedded run passes an empty password, and then the parameter is left out altogether.
    if (!APassword.empty())
        dpb->insertString(&status, isc_dpb_password, APassword.c_str());
    // The connection character set has to be UTF8 because TPageReader sends the statement as UTF-8
    // and decodes aliases and texts with fromUtf8.
    dpb->insertString(&status, isc_dpb_lc_ctype, "UTF8");
    dpb->insertString(&status, isc_dpb_set_db_charset, "UTF8");
    IAttachment *attachment = master->getDispatcher()->createDatabase(
        &status, APath.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    // The parameter buffer belongs to the builder, so it may go only after createDatabase has read
    // it.
    dpb->dispose();
    return attachment;
}

// The page read with one prepared statement into a table, column by column.
class TPageReader {
public:
    // Does the work that is needed once: starts a transaction, prepares kPageQuery and records
    // where each output column lies in the row message. The attachment is borrowed and must
    // outlive the reader.
    explicit TPageReader(IAttachment *AAttachment) : FAttachment(AAttachment)
    {
        TStatus status;
        FTransaction = FAttachment->startTransaction(&status, 0, nullptr);
        const QByteArray sql = kPageQuery.toUtf8();
        // Length 0 tells prepare that the text is null-terminated. Dialect 3 keeps DATE a date
        // without time, which Value expects as SQL_TYPE_DATE.
        FStatement = FAttachment->prepare(&status, FTransaction, 0, sql.constData(), SQL_DIALECT_V6,
                                          IStatement::PREPARE_PREFETCH_METADATA);
        FOutput = FStatement->getOutputMetadata(&status);
        const unsigned count = FOutput->getCount(&status);
        // The lowest bit of a type code only says that the column is nullable. Clearing it lets
        // Value switch on one code per type, for example 449 becomes 448, SQL_VARYING. Whether a
        // value is null is read from each row instead.
        for (unsigned i = 0; i < count; ++i)
            FColumns.push_back({QString::fromUtf8(FOutput->getAlias(&status, i)), FOutput->getType(&status, i) & ~1u,
                                FOutput->getScale(&status, i), FOutput->getOffset(&status, i),
                                FOutput->getNullOffset(&status, i)});
        // Room for one row; each fetch overwrites the previous one.
        FMessage.resize(FOutput->getMessageLength(&status));
    }
    // Runs when ReadPages returns, so the statement is freed and the transaction finished before
    // the caller drops the database.
    ~TPageReader()
    {
        TStatus status;
        FOutput->release();
        FStatement->free(&status);
        FTransaction->commit(&status);
    }

    // Opens a new cursor on the prepared statement and copies its rows into ATable, returning
    // their number. ATable should come in without fields: they are created in select order, so
    // that column c of the message is also field index c of a record.
    int Read(TkvtDataList &ATable)
    {
        TStatus status;
        for (const TColumn &column : FColumns)
            ATable.EnsureField(column.Name);
        // Passing FOutput makes the cursor write rows in the very layout whose offsets the
        // constructor stored.
        IResultSet *cursor = FStatement->openCursor(&status, FTransaction, nullptr, nullptr, FOutput, 0);
        const unsigned char *message = FMessage.data();
        ATable.BeginBatchInsert();
        int rows = 0;
        // RESULT_OK means that a row was written to FMessage. The end of the data gives another
        // code and ends the loop, while an error throws.
        while (cursor->fetchNext(&status, FMessage.data()) == IStatus::RESULT_OK) {
            TkvtDataRecord *record = ATable.AddFast();
            for (int c = 0; c < int(FColumns.size()); ++c) {
                const TColumn &column = FColumns[size_t(c)];
                // Each column has a two-byte null indicator, and non-zero means null. The field is
                // then left unset, as for NOTE whenever B.M is divisible by 3.
                if (*reinterpret_cast<const short *>(message + column.NullOffset) != 0)
                    continue;
                const unsigned char *data = message + column.Offset;
                record->SetFieldByIndex(c, Value(column, data));
            }
            ++rows;
        }
        ATable.EndBatchInsert();
        cursor->close(&status);
        return rows;
    }

private:
    // Offset and NullOffset are bytes from the start of the message. Scale is zero or a negative
    // power of ten, so -2 means two decimals.
    struct TColumn {
        QString Name;
        unsigned Type;
        int Scale;
        unsigned Offset;
        unsigned NullOffset;
    };

    // Turns a scaled integer into its number by dividing by ten once per decimal: 50625 with scale
    // -2 becomes 5062.5, then 506.25. Scale 0 keeps the exact 64-bit integer instead of going
    // through a double.
    static TFieldValue Scaled(qint64 AValue, int AScale)
    {
        if (AScale == 0)
            return TFieldValue(AValue);
        double value = double(AValue);
        for (int i = AScale; i < 0; ++i)
            value /= 10;
        return TFieldValue(value);
    }

    // Decodes one non-null value by the column's type. A type without a case gives an empty value,
    // so a new column type in kPageQuery needs a case here.
    static TFieldValue Value(const TColumn &AColumn, const unsigned char *AData)
    {
        switch (AColumn.Type) {
        case SQL_VARYING:
            // A VARCHAR starts with a two-byte length in bytes, followed by the text. 'Клиент 7'
            // has length 14, as each Cyrillic letter takes two bytes in UTF-8.
            return TFieldValue(QString::fromUtf8(reinterpret_cast<const char *>(AData) + sizeof(unsigned short),
                                                 *reinterpret_cast<const unsigned short *>(AData)));
        case SQL_SHORT: return Scaled(*reinterpret_cast<const ISC_SHORT *>(AData), AColumn.Scale);
        case SQL_LONG: return Scaled(*reinterpret_cast<const ISC_LONG *>(AData), AColumn.Scale);
        case SQL_INT64: return Scaled(*reinterpret_cast<const ISC_INT64 *>(AData), AColumn.Scale);
        case SQL_DOUBLE: return TFieldValue(*reinterpret_cast<const double *>(AData));
        case SQL_BOOLEAN: return TFieldValue(*AData != 0);
        case SQL_TYPE_DATE:
            return TFieldValue(Rtl::TDateTime(double(*reinterpret_cast<const ISC_DATE *>(AData) - kDateEpochShift)));
        // The day number and the time of day are stored apart. 2024-01-01 08:00:00 is day 60310,
        // giving 60310 - 15018 = 45292, plus one third of a day.
        case SQL_TIMESTAMP: {
            const auto stamp = *reinterpret_cast<const ISC_TIMESTAMP *>(AData);
            return TFieldValue(
                Rtl::TDateTime(double(stamp.timestamp_date - kDateEpochShift) + stamp.timestamp_time / kTimeUnitsPerDay));
        }
        default: return {};
        }
    }

    IAttachment *FAttachment;
    ITransaction *FTransaction = nullptr;
    IStatement *FStatement = nullptr;
    IMessageMetadata *FOutput = nullptr;
    std::vector<TColumn> FColumns;
    std::vector<unsigned char> FMessage;
};

// Loads the page once per iteration with one reader, so connecting and preparing stay outside the
// timed loop while opening the cursor, fetching and filling the table are inside it. FbException
// passes through to the caller.
void ReadPages(benchmark::State &AState, IAttachment *AAttachment)
{
    TPageReader reader(AAttachment);
    for (auto _ : AState) {
        TkvtDataList table;
        if (reader.Read(table) != kPageRows || table.FieldCount() != 16) {
            AState.SkipWithError("the page did not load");
            break;
        }
        benchmark::DoNotOptimize(table.Count());
    }
}

void BM_Page50k_FbEmbedded(benchmark::State &AState)
{
    QTemporaryDir dir;
    try {
        IAttachment *attachment = Create(QDir(dir.path()).filePath(QStringLiteral("page.fdb")).toStdString(), "SYSDBA", {});
        ReadPages(AState, attachment);
        // dropDatabase ends the attachment and deletes the file, before dir removes its folder at
        // the end of the function.
        TStatus status;
        attachment->dropDatabase(&status);
    } catch (const FbException &e) {
        AState.SkipWithError(ErrorText(e).c_str());
    }
}

void BM_Page50k_FbServer(benchmark::State &AState)
{
    TestSupport::TFirebirdInstance server;
    QString error = TestSupport::TFirebirdInstance::Unavailable();
    if (error.isEmpty())
        server.Create(error);
    // This one test covers both a server that is unavailable and one that failed to start.
    if (!server.Running()) {
        AState.SkipWithError(("no Firebird server: " + error).toStdString().c_str());
        return;
    }
    // The address before the colon sends the client library to the server; the rest is the path as
    // the server sees it.
    const QString path = server.Address() + QLatin1Char(':') + server.NewDataFolder(QStringLiteral("page")) + "/page.fdb";
    try {
        IAttachment *attachment = Create(path.toStdString(), "SYSDBA", TestSupport::TFirebirdInstance::kSysdbaPassword.toStdString());
        ReadPages(AState, attachment);
        TStatus status;
        attachment->dropDatabase(&status);
    } catch (const FbException &e) {
        AState.SkipWithError(ErrorText(e).c_str());
    }
}

} // namespace

BENCHMARK(BM_Page50k_FbEmbedded)->MinWarmUpTime(kPageWarmUpSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page50k_FbServer)->MinWarmUpTime(kPageWarmUpSeconds)->Unit(benchmark::kMillisecond);
// BM_Page50k_Ours is registered in kvtClient.IndyHttp.Bench.cpp, so renaming it or changing its
// warm-up there must be followed here and in the next line.
VELMORA_BENCH_COMPARE("page_50k_fbclient", PageRunName("BM_Page50k_Ours"), "fbclient_embedded", PageRunName("BM_Page50k_FbEmbedded"));
VELMORA_BENCH_COMPARE("page_50k_fbserver", PageRunName("BM_Page50k_Ours"), "fbclient_server", PageRunName("BM_Page50k_FbServer"));
