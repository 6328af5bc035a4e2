// The owners of the engine's interfaces: status checks, attachments, transactions, statements with
// their input messages and row readers, blobs, cancelling a running call and the engine's shutdown.

#include "Platform/DataServer/DataServer.Firebird_p.h"

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.MemoryBudget.h"
#include "Platform/DataServer/DataServer.Deflate.h"
#include "Platform/DataServer/DataServer.Values.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <iberror.h>

#include <QByteArrayList>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace DataServer::Fb {

using namespace Firebird;

namespace {

// Rows go to a text sink in pieces of about this size; the piece's buffer is used again.
constexpr qsizetype kTextPieceBytes = 256 * 1024;

// Fetched messages, packed to their values, go to a worker to be written as text in batches of
// about this many bytes, while the engine fetches the next rows; a statement keeps this many batches in hand at most.
constexpr size_t kBatchMessageBytes = 512 * 1024;
constexpr size_t kMaxPendingBatches = 4;
// A message longer than this is packed to its values before it goes to a worker; a shorter one is
// copied whole, which costs less than going over its columns.
constexpr size_t kPackedMessageBytes = 1024;

constexpr unsigned kUtf8CharSet = 4;
constexpr unsigned kOctetsCharSet = 1;
constexpr unsigned kUnicodeFssCharSet = 3;
constexpr unsigned kTextBlobSubType = 1;
constexpr unsigned kBlobSegmentBytes = 32768;
constexpr unsigned kStatusTextBytes = 4096;

// The engine's message lines, without its leading dashes and the numeric SQL code line that
// tells the client nothing.
QString StatusText(IStatus *status)
{
    char buffer[kStatusTextBytes];
    Util()->formatStatus(buffer, sizeof buffer, status);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(buffer).split(u'\n', Qt::SkipEmptyParts)) {
        QString text = line.trimmed();
        while (text.startsWith(u'-'))
            text.remove(0, 1);
        if (!text.isEmpty() && !text.startsWith(u"SQL error code"))
            lines << text;
    }
    return lines.join(u"; ");
}

// Whether the vector holds an item of that kind whose value AMatch takes.
template <typename TMatch>
bool HasItem(const intptr_t *errors, intptr_t kind, TMatch AMatch)
{
    // The vector is a list of (kind, value) pairs ending with isc_arg_end.
    for (const intptr_t *item = errors; *item != isc_arg_end; item += 2) {
        if (item[0] == kind && AMatch(item[1]))
            return true;
    }
    return false;
}

bool HasErrorCode(const intptr_t *errors, ISC_STATUS code)
{
    return HasItem(errors, isc_arg_gds, [code](intptr_t AValue) { return AValue == code; });
}

bool HasStringArgument(const intptr_t *errors, QByteArrayView text)
{
    return HasItem(errors, isc_arg_string,
                   [text](intptr_t AValue) { return text == QByteArrayView(reinterpret_cast<const char *>(AValue)); });
}

IXpbBuilder *NewBuilder(TStatus &status, unsigned kind)
{
    return Util()->getXpbBuilder(&status, kind, nullptr, 0);
}

std::vector<unsigned char> BuilderBytes(TStatus &status, IXpbBuilder *builder)
{
    const unsigned char *bytes = builder->getBuffer(&status);
    const unsigned length = builder->getBufferLength(&status);
    return {bytes, bytes + length};
}

enum class TForcedWrites { Keep, Off, On };

std::vector<unsigned char> DatabaseParameters(const TLogin &login, bool creating, TForcedWrites forcedWrites = TForcedWrites::Keep)
{
    TStatus status;
    TRef<IXpbBuilder> builder(NewBuilder(status, IXpbBuilder::DPB));
    builder->insertString(&status, isc_dpb_user_name, login.User.constData());
    if (!login.Password.isEmpty())
        builder->insertString(&status, isc_dpb_password, login.Password.constData());
    builder->insertString(&status, isc_dpb_lc_ctype, "UTF8");
    if (!login.ProcessName.isEmpty())
        builder->insertString(&status, isc_dpb_process_name, login.ProcessName.constData());
    if (login.ConnectTimeoutSeconds > 0)
        builder->insertInt(&status, isc_dpb_connect_timeout, login.ConnectTimeoutSeconds);
    if (creating) {
        builder->insertString(&status, isc_dpb_set_db_charset, "UTF8");
        builder->insertInt(&status, isc_dpb_sql_dialect, SQL_DIALECT_V6);
    }
    if (forcedWrites != TForcedWrites::Keep)
        builder->insertInt(&status, isc_dpb_force_write, forcedWrites == TForcedWrites::On ? 1 : 0);
    return BuilderBytes(status, builder.get());
}

TStatementKind KindOf(unsigned type)
{
    switch (type) {
    case isc_info_sql_stmt_select: return TStatementKind::Select;
    case isc_info_sql_stmt_insert: return TStatementKind::Insert;
    case isc_info_sql_stmt_update: return TStatementKind::Update;
    case isc_info_sql_stmt_delete: return TStatementKind::Delete;
    case isc_info_sql_stmt_ddl: return TStatementKind::Ddl;
    case isc_info_sql_stmt_get_segment:
    case isc_info_sql_stmt_put_segment: return TStatementKind::BlobSegment;
    case isc_info_sql_stmt_exec_procedure: return TStatementKind::ExecuteProcedure;
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback: return TStatementKind::TransactionControl;
    case isc_info_sql_stmt_select_for_upd: return TStatementKind::SelectForUpdate;
    case isc_info_sql_stmt_set_generator: return TStatementKind::SetGenerator;
    case isc_info_sql_stmt_savepoint: return TStatementKind::Savepoint;
    default: return TStatementKind::Unknown;
    }
}

unsigned BytesPerCharacter(unsigned charSet)
{
    switch (charSet) {
    case kUtf8CharSet: return 4;
    case kUnicodeFssCharSet: return 3;
    default: return 1;
    }
}

// CHAR(n) arrives padded with blanks to n times the widest character of its set; the client
// expects n characters.
QString CharText(const char *bytes, unsigned length, unsigned charSet)
{
    QString text = QString::fromUtf8(bytes, length);
    const qsizetype declared = length / BytesPerCharacter(charSet);
    qsizetype characters = text.size();
    for (QChar c : text) {
        if (c.isLowSurrogate())
            --characters;
    }
    while (characters > declared && text.endsWith(u' ')) {
        text.chop(1);
        --characters;
    }
    return text;
}

Json::Value BinaryValue(const QByteArray &bytes)
{
    return Json::Value(QString::fromLatin1(bytes.toBase64()));
}

QByteArray ReadBlob(IAttachment *attachment, ITransaction *transaction, ISC_QUAD id)
{
    TStatus status;
    TRef<IBlob> blob(attachment->openBlob(&status, transaction, &id, 0, nullptr));
    QByteArray bytes;
    char segment[kBlobSegmentBytes];
    for (;;) {
        unsigned length = 0;
        const int result = blob->getSegment(&status, sizeof segment, segment, &length);
        if (result == IStatus::RESULT_NO_DATA)
            break;
        bytes.append(segment, length);
    }
    blob->close(&status);
    blob.release();
    return bytes;
}

ISC_QUAD WriteBlob(IAttachment *attachment, ITransaction *transaction, const QByteArray &bytes)
{
    TStatus status;
    ISC_QUAD id{};
    TRef<IBlob> blob(attachment->createBlob(&status, transaction, &id, 0, nullptr));
    for (qsizetype at = 0; at < bytes.size(); at += kBlobSegmentBytes) {
        const qsizetype length = std::min<qsizetype>(kBlobSegmentBytes, bytes.size() - at);
        blob->putSegment(&status, static_cast<unsigned>(length), bytes.constData() + at);
    }
    blob->close(&status);
    blob.release();
    return id;
}

[[noreturn]] void Refuse(const QString &message)
{
    throw EFirebirdError(message, false);
}

// Reads one fetched message into a row object, members named and ordered as the columns.
class TRowReader {
    // What the message layout says of each column, read once per statement.
    struct TColumn {
        bool Nullable;
        unsigned NullOffset;
        unsigned Offset;
        unsigned Type;
        int Scale;
        unsigned CharSet;
        unsigned Length;
        int SubType;
    };

public:
    TRowReader(IAttachment *attachment, ITransaction *transaction, IMessageMetadata *metadata)
        : FAttachment(attachment), FTransaction(transaction), FMetadata(metadata)
    {
        TStatus status;
        const unsigned count = metadata->getCount(&status);
        FMessageLength = metadata->getMessageLength(&status);
        for (unsigned i = 0; i < count; ++i) {
            FNames << QString::fromUtf8(metadata->getAlias(&status, i));
            FColumns.push_back(TColumn{metadata->isNullable(&status, i) != 0, metadata->getNullOffset(&status, i),
                                       metadata->getOffset(&status, i), metadata->getType(&status, i) & ~1u,
                                       metadata->getScale(&status, i), metadata->getCharSet(&status, i),
                                       metadata->getLength(&status, i), metadata->getSubType(&status, i)});
        }
        for (qsizetype i = 0; i < FNames.size(); ++i) {
            QByteArray prefix(i == 0 ? "{" : ",");
            const QByteArray name = FNames[i].toUtf8();
            prefix.resize(1 + StringBound(name.size()));
            prefix.truncate(PutString(prefix.data() + 1, name) - prefix.data());
            prefix += ':';
            FMemberPrefixes << prefix;
            FRowBoundBytes += prefix.size() + FixedBound(FColumns[size_t(i)]);
        }
        FRowBoundBytes += 2;
    }

    // True when every column is read from the message alone, with no call into the engine (a
    // blob is read through the attachment), so that rows can be written on another thread.
    bool ReadsMessageAlone() const
    {
        for (const TColumn &column : FColumns) {
            switch (column.Type) {
            case SQL_TEXT:
            case SQL_VARYING:
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64:
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
            case SQL_BOOLEAN:
            case SQL_TYPE_DATE:
            case SQL_TYPE_TIME:
            case SQL_TIMESTAMP:
            case SQL_NULL: break;
            default: return false;
            }
        }
        return true;
    }

    // The most bytes Pack adds for one message.
    qsizetype PackedBound(size_t messageLength) const { return qsizetype(messageLength + FColumns.size()); }

    // Appends the message to out; a long one with its values alone: a null flag for a nullable
    // column, then the value's own bytes (a string without the rest of its declared length).
    void Pack(QByteArray &out, const unsigned char *message) const
    {
        if (FMessageLength <= kPackedMessageBytes) {
            out.append(reinterpret_cast<const char *>(message), qsizetype(FMessageLength));
            return;
        }
        const qsizetype at = out.size();
        out.resize(at + PackedBound(FMessageLength));
        unsigned char *p = reinterpret_cast<unsigned char *>(out.data()) + at;
        for (const TColumn &column : FColumns) {
            if (column.Nullable) {
                const bool null = *reinterpret_cast<const short *>(message + column.NullOffset) != 0;
                *p++ = null ? 1 : 0;
                if (null)
                    continue;
            }
            const size_t length = DataBytes(column, message + column.Offset);
            std::memcpy(p, message + column.Offset, length);
            p += length;
        }
        out.truncate(p - reinterpret_cast<unsigned char *>(out.data()));
    }

    // The message Pack wrote at packed, as the engine gave it: packed itself when it was copied
    // whole, else rebuilt in message. Moves packed on to the next one.
    const unsigned char *Unpack(const unsigned char *&packed, unsigned char *message) const
    {
        if (FMessageLength <= kPackedMessageBytes) {
            const unsigned char *whole = packed;
            packed += FMessageLength;
            return whole;
        }
        for (const TColumn &column : FColumns) {
            if (column.Nullable) {
                const bool null = *packed++ != 0;
                *reinterpret_cast<short *>(message + column.NullOffset) = null ? -1 : 0;
                if (null) {
                    if (column.Type == SQL_VARYING)
                        *reinterpret_cast<unsigned short *>(message + column.Offset) = 0;
                    continue;
                }
            }
            const size_t length = DataBytes(column, packed);
            std::memcpy(message + column.Offset, packed, length);
            packed += length;
        }
        return message;
    }

    Json::Value Read(const unsigned char *message) const
    {
        TStatus status;
        Json::Value row = Json::Value::Object();
        for (unsigned i = 0; i < static_cast<unsigned>(FNames.size()); ++i)
            row.Add(FNames[i], Value(status, i, message));
        return row;
    }

    // Appends the row as JSON text, as Read would give it; large results are written this way and
    // parsed once, which costs a fraction of building every value on its own. The values are
    // written straight into out, which is first given room for the longest text the row can have.
    void Write(QByteArray &out, const unsigned char *message) const
    {
        qsizetype room = FRowBoundBytes;
        for (const TColumn &column : FColumns) {
            if (column.Type == SQL_VARYING)
                room += StringBound(*reinterpret_cast<const unsigned short *>(message + column.Offset));
        }
        qsizetype at = out.size();
        out.resize(at + room);
        char *p = out.data() + at;
        TStatus status;
        for (unsigned i = 0; i < static_cast<unsigned>(FNames.size()); ++i) {
            const QByteArray &prefix = FMemberPrefixes[qsizetype(i)];
            std::memcpy(p, prefix.constData(), size_t(prefix.size()));
            p += prefix.size();
            if (char *end = PutValue(p, i, message)) {
                p = end;
                continue;
            }
            // The rest are rare in large results: through the value path, then room again.
            at = p - out.data();
            out.truncate(at);
            out += Json::Write(Value(status, i, message));
            at = out.size();
            out.resize(at + room);
            p = out.data() + at;
        }
        if (FNames.isEmpty())
            *p++ = '{';
        *p++ = '}';
        out.truncate(p - out.data());
    }

private:
    // The bytes of a column's value in a message: a string's length and its bytes, else the
    // declared length.
    static size_t DataBytes(const TColumn &column, const unsigned char *data)
    {
        if (column.Type == SQL_VARYING)
            return sizeof(unsigned short) + *reinterpret_cast<const unsigned short *>(data);
        return column.Length;
    }

    Json::Value Value(TStatus &status, unsigned i, const unsigned char *message) const
    {
        const TColumn &column = FColumns[i];
        if (column.Nullable && *reinterpret_cast<const short *>(message + column.NullOffset) != 0)
            return {};
        const unsigned char *data = message + column.Offset;
        const unsigned type = column.Type;
        const int scale = column.Scale;
        const unsigned charSet = column.CharSet;
        const auto bytes = reinterpret_cast<const char *>(data);
        switch (type) {
        case SQL_TEXT: {
            const unsigned length = column.Length;
            if (charSet == kOctetsCharSet)
                return BinaryValue(QByteArray(bytes, length));
            return CharText(bytes, length, charSet);
        }
        case SQL_VARYING: {
            const auto length = *reinterpret_cast<const unsigned short *>(data);
            if (charSet == kOctetsCharSet)
                return BinaryValue(QByteArray(bytes + sizeof(unsigned short), length));
            return QString::fromUtf8(bytes + sizeof(unsigned short), length);
        }
        case SQL_SHORT: return Integer(*reinterpret_cast<const ISC_SHORT *>(data), scale);
        case SQL_LONG: return Integer(*reinterpret_cast<const ISC_LONG *>(data), scale);
        case SQL_INT64: return Integer(*reinterpret_cast<const ISC_INT64 *>(data), scale);
        case SQL_FLOAT: return Float(FloatText(*reinterpret_cast<const float *>(data)));
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return Float(DoubleText(*reinterpret_cast<const double *>(data)));
        case SQL_BOOLEAN: return *reinterpret_cast<const FB_BOOLEAN *>(data) != 0;
        case SQL_TYPE_DATE: {
            unsigned year = 0, month = 0, day = 0;
            Util()->decodeDate(*reinterpret_cast<const ISC_DATE *>(data), &year, &month, &day);
            return DateText(int(year), int(month), int(day));
        }
        case SQL_TYPE_TIME: {
            unsigned hours = 0, minutes = 0, seconds = 0, fractions = 0;
            Util()->decodeTime(*reinterpret_cast<const ISC_TIME *>(data), &hours, &minutes, &seconds, &fractions);
            return TimeText(int(hours), int(minutes), int(seconds));
        }
        case SQL_TIMESTAMP: {
            const auto stamp = *reinterpret_cast<const ISC_TIMESTAMP *>(data);
            unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, fractions = 0;
            Util()->decodeDate(stamp.timestamp_date, &year, &month, &day);
            Util()->decodeTime(stamp.timestamp_time, &hours, &minutes, &seconds, &fractions);
            return TimestampText(int(year), int(month), int(day), int(hours), int(minutes), int(seconds));
        }
        case SQL_BLOB: {
            const QByteArray content = ReadBlob(FAttachment, FTransaction, *reinterpret_cast<const ISC_QUAD *>(data));
            if (column.SubType == kTextBlobSubType)
                return QString::fromUtf8(content);
            return BinaryValue(content);
        }
        case SQL_NULL: return {};
        default:
            Refuse(QStringLiteral("column %1 has a type the server cannot send (%2)").arg(FNames[i]).arg(type));
        }
    }

    // The room a value of the column takes at most in a row's text, apart from a string's
    // characters (StringBound); 0 for those written through the value path.
    static qsizetype FixedBound(const TColumn &column)
    {
        // "null", the longest text a column without a bound of its own takes here.
        constexpr qsizetype kNull = 4;
        switch (column.Type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: return kMaxScaledIntegerTextBytes + std::abs(column.Scale);
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return kMaxFloatTextBytes;
        case SQL_BOOLEAN: return 5;
        // Quotes, and each number in at most kMaxDigits digits with its separator.
        case SQL_TYPE_DATE: return 2 + 3 * (kMaxDigits + 1);
        case SQL_TIMESTAMP: return 2 + 6 * (kMaxDigits + 1);
        default: return kNull;
        }
    }

    // The room a JSON string of so many UTF-8 bytes takes at most: every byte escaped as \u00XX.
    static qsizetype StringBound(qsizetype bytes) { return 2 + 6 * bytes; }

    // Writes the column's value at p, which has the room the column's bounds give; nullptr, with
    // nothing written, for a value the value path writes.
    char *PutValue(char *p, unsigned i, const unsigned char *message) const
    {
        const TColumn &column = FColumns[i];
        if (column.Nullable && *reinterpret_cast<const short *>(message + column.NullOffset) != 0) {
            std::memcpy(p, "null", 4);
            return p + 4;
        }
        const unsigned char *data = message + column.Offset;
        const auto bytes = reinterpret_cast<const char *>(data);
        switch (column.Type) {
        case SQL_VARYING:
            if (column.CharSet != kOctetsCharSet)
                return PutString(p, QByteArrayView(bytes + sizeof(unsigned short), *reinterpret_cast<const unsigned short *>(data)));
            return nullptr;
        case SQL_SHORT: return PutScaledIntegerText(p, *reinterpret_cast<const ISC_SHORT *>(data), column.Scale);
        case SQL_LONG: return PutScaledIntegerText(p, *reinterpret_cast<const ISC_LONG *>(data), column.Scale);
        case SQL_INT64: return PutScaledIntegerText(p, *reinterpret_cast<const ISC_INT64 *>(data), column.Scale);
        case SQL_BOOLEAN:
            if (*reinterpret_cast<const FB_BOOLEAN *>(data) != 0) {
                std::memcpy(p, "true", 4);
                return p + 4;
            }
            std::memcpy(p, "false", 5);
            return p + 5;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            // Not-a-number and infinities have no JSON number form.
            char *end = column.Type == SQL_FLOAT ? PutFloatText(p, *reinterpret_cast<const float *>(data))
                                                 : PutDoubleText(p, *reinterpret_cast<const double *>(data));
            if (!end) {
                std::memcpy(p, "null", 4);
                end = p + 4;
            }
            return end;
        }
        case SQL_TYPE_DATE: {
            unsigned year = 0, month = 0, day = 0;
            Util()->decodeDate(*reinterpret_cast<const ISC_DATE *>(data), &year, &month, &day);
            *p++ = '"';
            p = PutDate(p, year, month, day);
            *p++ = '"';
            return p;
        }
        case SQL_TIMESTAMP: {
            const auto stamp = *reinterpret_cast<const ISC_TIMESTAMP *>(data);
            unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, fractions = 0;
            Util()->decodeDate(stamp.timestamp_date, &year, &month, &day);
            Util()->decodeTime(stamp.timestamp_time, &hours, &minutes, &seconds, &fractions);
            *p++ = '"';
            p = PutDate(p, year, month, day);
            *p++ = 'T';
            p = PutDigits(p, hours, 2);
            *p++ = ':';
            p = PutDigits(p, minutes, 2);
            *p++ = ':';
            p = PutDigits(p, seconds, 2);
            *p++ = '"';
            return p;
        }
        default: return nullptr;
        }
    }

    static constexpr int kMaxDigits = 10;

    // At least width digits; an unsigned has at most kMaxDigits.
    static char *PutDigits(char *p, unsigned value, int width)
    {
        char digits[kMaxDigits];
        int at = int(sizeof digits);
        do {
            digits[--at] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 && at > 0);
        while (int(sizeof digits) - at < width && at > 0)
            digits[--at] = '0';
        const size_t count = sizeof digits - size_t(at);
        std::memcpy(p, digits + at, count);
        return p + count;
    }

    static char *PutDate(char *p, unsigned year, unsigned month, unsigned day)
    {
        p = PutDigits(p, year, 4);
        *p++ = '-';
        p = PutDigits(p, month, 2);
        *p++ = '-';
        return PutDigits(p, day, 2);
    }

    // A JSON string of UTF-8 text at p, which has StringBound's room; text that is not valid
    // UTF-8 goes through QString, which replaces each bad byte by at most three, so the result
    // always parses and still fits.
    static char *PutString(char *p, QByteArrayView utf8)
    {
        char *const start = p;
        *p++ = '"';
        bool ascii = true;
        // Runs of bytes that need no escape go out whole.
        const char *run = utf8.data();
        const char *const end = run + utf8.size();
        const auto flush = [&](const char *upTo) {
            std::memcpy(p, run, size_t(upTo - run));
            p += upTo - run;
        };
        for (const char *at = run; at != end; ++at) {
            const auto u = static_cast<unsigned char>(*at);
            if (u >= 0x80) {
                ascii = false;
                continue;
            }
            if (u >= 0x20 && u != '"' && u != '\\')
                continue;
            flush(at);
            run = at + 1;
            *p++ = '\\';
            if (u == '"' || u == '\\') {
                *p++ = char(u);
                continue;
            }
            const char shortForm = u == '\n' ? 'n' : u == '\r' ? 'r' : u == '\t' ? 't' : u == '\b' ? 'b' : u == '\f' ? 'f' : 0;
            if (shortForm) {
                *p++ = shortForm;
                continue;
            }
            static const char kHex[] = "0123456789abcdef";
            const char escape[] = {'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
            std::memcpy(p, escape, sizeof escape);
            p += sizeof escape;
        }
        flush(end);
        if (!ascii && !IsValidUtf8(utf8))
            return PutString(start, QString::fromUtf8(utf8).toUtf8());
        *p++ = '"';
        return p;
    }

    static bool IsValidUtf8(QByteArrayView utf8) { return utf8.isValidUtf8(); }

    static Json::Value Integer(std::int64_t value, int scale)
    {
        if (scale == 0)
            return Json::Value(value);
        return Json::Value::Number(ScaledIntegerText(value, scale));
    }

    static Json::Value Float(const QByteArray &text)
    {
        // Not-a-number and infinities have no JSON number form.
        return text.isEmpty() ? Json::Value() : Json::Value::Number(text);
    }

    IAttachment *FAttachment;
    ITransaction *FTransaction;

    IMessageMetadata *FMetadata;
    QStringList FNames;
    std::vector<TColumn> FColumns;
    size_t FMessageLength = 0;
    QByteArrayList FMemberPrefixes;
    // The longest text a row can have but for its strings' characters.
    qsizetype FRowBoundBytes = 0;
};

// Fetched rows written as text on the row workers in batches, handed back in the order they were
// fetched. Waits for the batches still being written when it ends.
class TRowBatches {
public:
    TRowBatches(const TRowReader &reader, size_t messageLength) : FReader(reader), FMessageLength(messageLength) {}
    ~TRowBatches()
    {
        for (const std::unique_ptr<TBatch> &batch : FBatches) {
            try {
                if (batch->Task)
                    batch->Task->Wait();
            } catch (...) {
                // Only its memory is left to free.
            }
        }
    }
    TRowBatches(const TRowBatches &) = delete;
    TRowBatches &operator=(const TRowBatches &) = delete;

    // Adds a fetched message; afterSeparator: a comma goes before the row. Hands the text of the
    // oldest batches to take once more are in hand than a statement may keep.
    template <typename TTake>
    void Add(const unsigned char *message, bool afterSeparator, TTake &&take)
    {
        if (!FFilling) {
            FFilling = std::make_unique<TBatch>();
            FFilling->LeadingSeparator = afterSeparator;
            // Once one batch is full the result is large: the next ones get their whole size at
            // once instead of growing by copies.
            if (FSubmitted)
                FFilling->Messages.reserve(qsizetype(kBatchMessageBytes) + FReader.PackedBound(FMessageLength));
        }
        FReader.Pack(FFilling->Messages, message);
        if (size_t(FFilling->Messages.size()) >= kBatchMessageBytes)
            Submit(take);
    }

    // Hands the text of every batch, in order; the last one is written on the calling thread, so
    // that a short result never waits for another.
    template <typename TTake>
    void Finish(TTake &&take)
    {
        while (!FBatches.empty())
            TakeOldest(take);
        if (FFilling) {
            WriteText(*FFilling, FReader, FMessageLength);
            take(FFilling->Text);
            FFilling.reset();
        }
    }

private:
    struct TBatch {
        // The packed messages (TRowReader::Pack).
        QByteArray Messages;
        bool LeadingSeparator = false;
        QByteArray Text;
        std::optional<Threading::TTask> Task;
    };

    static void WriteText(TBatch &batch, const TRowReader &reader, size_t length)
    {
        std::vector<unsigned char> message(length);
        const auto *packed = reinterpret_cast<const unsigned char *>(batch.Messages.constData());
        const unsigned char *const end = packed + batch.Messages.size();
        batch.Text.reserve(batch.Messages.size());
        for (bool separator = batch.LeadingSeparator; packed != end; separator = true) {
            const unsigned char *row = reader.Unpack(packed, message.data());
            if (separator)
                batch.Text += ',';
            reader.Write(batch.Text, row);
        }
        batch.Messages = {};
    }

    template <typename TTake>
    void Submit(TTake &take)
    {
        FSubmitted = true;
        TBatch *batch = FBatches.emplace_back(std::move(FFilling)).get();
        const TRowReader &reader = FReader;
        const size_t length = FMessageLength;
        batch->Task.emplace(ReplyWorkers().Run([batch, &reader, length] { WriteText(*batch, reader, length); }));
        while (FBatches.size() > kMaxPendingBatches)
            TakeOldest(take);
    }

    template <typename TTake>
    void TakeOldest(TTake &take)
    {
        std::unique_ptr<TBatch> batch = std::move(FBatches.front());
        FBatches.pop_front();
        const Threading::TTask task = *batch->Task;
        batch->Task.reset();
        task.Wait();
        take(batch->Text);
    }

    const TRowReader &FReader;
    const size_t FMessageLength;
    std::unique_ptr<TBatch> FFilling;
    std::deque<std::unique_ptr<TBatch>> FBatches;
    bool FSubmitted = false;
};

// The input message of a statement, built from one JSON value per "?" marker. Each value keeps
// its own kind in the message and the engine converts it to the column's type, as it does for
// literals; a text bound to a blob goes into a new blob.
class TInputMessage {
public:
    TInputMessage(IAttachment *attachment, ITransaction *transaction, IMessageMetadata *described,
                  const Json::Value *params)
    {
        TStatus status;
        const unsigned count = described->getCount(&status);
        const qsizetype given = params ? params->Count() : 0;
        if (given != count)
            Refuse(QStringLiteral("the statement has %1 parameter markers but %2 values were given").arg(count).arg(given));
        if (count == 0)
            return;

        TRef<IMetadataBuilder> builder(described->getBuilder(&status));
        std::vector<QByteArray> texts(count);
        for (unsigned i = 0; i < count; ++i) {
            const Json::Value &value = params->At(i);
            const unsigned describedType = described->getType(&status, i) & ~1u;
            switch (value.Kind()) {
            case Json::ValueKind::Null:
                builder->setType(&status, i, describedType | 1u);
                break;
            case Json::ValueKind::Bool:
                SetFixed(status, builder.get(), i, SQL_BOOLEAN, sizeof(FB_BOOLEAN));
                break;
            case Json::ValueKind::Number: {
                std::int64_t integer = 0;
                double real = 0;
                if (value.TryGetInt64(integer))
                    SetFixed(status, builder.get(), i, SQL_INT64, sizeof(ISC_INT64));
                else if (value.TryGetDouble(real))
                    SetFixed(status, builder.get(), i, SQL_DOUBLE, sizeof(double));
                else
                    Refuse(QStringLiteral("parameter %1: the number is out of range").arg(i + 1));
                break;
            }
            case Json::ValueKind::String:
                if (describedType == SQL_BLOB) {
                    texts[i] = BlobContent(value, described->getSubType(&status, i), i);
                    builder->setType(&status, i, SQL_BLOB | 1u);
                } else {
                    texts[i] = value.AsString().toUtf8();
                    if (texts[i].size() > kMaxTextParameterBytes)
                        Refuse(QStringLiteral("parameter %1: texts longer than %2 bytes fit only blob columns")
                                   .arg(i + 1).arg(kMaxTextParameterBytes));
                    builder->setType(&status, i, SQL_VARYING | 1u);
                    builder->setSubType(&status, i, 0);
                    builder->setScale(&status, i, 0);
                    builder->setCharSet(&status, i, kUtf8CharSet);
                    builder->setLength(&status, i, static_cast<unsigned>(std::max<qsizetype>(1, texts[i].size())));
                }
                break;
            case Json::ValueKind::Array:
            case Json::ValueKind::Object:
                Refuse(QStringLiteral("parameter %1: arrays and objects cannot be bound").arg(i + 1));
            }
        }
        FMetadata.reset(builder->getMetadata(&status));
        FBuffer.assign(FMetadata->getMessageLength(&status), 0);

        for (unsigned i = 0; i < count; ++i) {
            const Json::Value &value = params->At(i);
            unsigned char *data = FBuffer.data() + FMetadata->getOffset(&status, i);
            auto *null = reinterpret_cast<short *>(FBuffer.data() + FMetadata->getNullOffset(&status, i));
            *null = 0;
            switch (value.Kind()) {
            case Json::ValueKind::Null:
                *null = -1;
                break;
            case Json::ValueKind::Bool:
                *reinterpret_cast<FB_BOOLEAN *>(data) = value.AsBool() ? FB_TRUE : FB_FALSE;
                break;
            case Json::ValueKind::Number: {
                std::int64_t integer = 0;
                if (value.TryGetInt64(integer))
                    *reinterpret_cast<ISC_INT64 *>(data) = integer;
                else
                    *reinterpret_cast<double *>(data) = value.AsDouble();
                break;
            }
            case Json::ValueKind::String:
                if ((FMetadata->getType(&status, i) & ~1u) == SQL_BLOB) {
                    *reinterpret_cast<ISC_QUAD *>(data) = WriteBlob(attachment, transaction, texts[i]);
                } else {
                    *reinterpret_cast<unsigned short *>(data) = static_cast<unsigned short>(texts[i].size());
                    std::memcpy(data + sizeof(unsigned short), texts[i].constData(), texts[i].size());
                }
                break;
            case Json::ValueKind::Array:
            case Json::ValueKind::Object:
                break;
            }
        }
    }

    IMessageMetadata *Metadata() const { return FMetadata.get(); }
    unsigned char *Buffer() { return FBuffer.empty() ? nullptr : FBuffer.data(); }

private:
    static void SetFixed(TStatus &status, IMetadataBuilder *builder, unsigned i, unsigned type, unsigned length)
    {
        builder->setType(&status, i, type | 1u);
        builder->setSubType(&status, i, 0);
        builder->setScale(&status, i, 0);
        builder->setLength(&status, i, length);
    }

    // A text blob takes the text; any other blob takes bytes, which travel as Base64.
    static QByteArray BlobContent(const Json::Value &value, int subType, unsigned i)
    {
        const QString text = value.AsString();
        if (subType == int(kTextBlobSubType))
            return text.toUtf8();
        const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            Refuse(QStringLiteral("parameter %1: a binary blob takes Base64 text").arg(i + 1));
        return *decoded;
    }

    TRef<IMessageMetadata> FMetadata;
    std::vector<unsigned char> FBuffer;
};

} // namespace

EFirebirdError::EFirebirdError(const QString &message, bool databaseMissing, bool updateConflict, bool connectionLost,
                               bool engineFault)
    : Rtl::Exception(message), FDatabaseMissing(databaseMissing), FUpdateConflict(updateConflict),
      FConnectionLost(connectionLost), FEngineFault(engineFault)
{
}

TStatus::TStatus() : BaseStatusWrapper(Master()->getStatus()) {}

TStatus::~TStatus()
{
    status->dispose();
}

void TStatus::checkException(TStatus *status)
{
    if (!status->dirty || !(status->getState() & IStatus::STATE_ERRORS))
        return;
    const intptr_t *errors = status->getErrors();
    const bool missing = HasErrorCode(errors, isc_io_error);
    // Each logged table's version row exists from the start, so a change-log trigger that found it
    // missing and then met its key met a concurrent save's change of that row: run again.
    const bool conflict = HasErrorCode(errors, isc_update_conflict) ||
                          (HasErrorCode(errors, isc_unique_key_violation) && HasStringArgument(errors, "LOG_TABLE_VERSION"));
    bool lost = false;
    // The server down, stopping or refusing connections, or the connection to it broken. A
    // request out of step with its server (isc_req_sync) is an attachment whose connection broke
    // while work of it was still deferred; an attachment whose connection went is no longer valid
    // (isc_bad_db_handle).
    for (const ISC_STATUS code :
         {isc_network_error, isc_net_read_err, isc_net_write_err, isc_net_connect_err, isc_net_connect_listen_err,
          isc_net_init_error, isc_net_lookup_err, isc_net_server_shutdown, isc_connect_reject, isc_lost_db_connection,
          isc_conn_lost, isc_bad_db_handle, isc_unavailable, isc_att_shutdown, isc_shutdown, isc_shutinprog, isc_req_sync}) {
        lost = lost || HasErrorCode(errors, code);
    }
    // The engine's own trouble, which no other statement text would mend.
    bool engine = false;
    for (const ISC_STATUS code :
         {isc_io_error, isc_io_create_err, isc_io_open_err, isc_io_close_err, isc_io_read_err, isc_io_write_err,
          isc_io_delete_err, isc_io_access_err, isc_old_no_space, isc_out_of_temp_space, isc_virmemexh, isc_sys_request,
          isc_bug_check, isc_read_only_database, isc_cancelled}) {
        engine = engine || HasErrorCode(errors, code);
    }
    QString message = StatusText(status);
    // A refusal raised by a procedure or trigger ("exception 1; E_NAME; text; At ...") says its text.
    if (HasErrorCode(errors, isc_except)) {
        const QStringList lines = message.split(QStringLiteral("; "));
        if (lines.size() >= 3 && lines[0].startsWith(u"exception "))
            message = lines[2];
    }
    status->clearException();
    throw EFirebirdError(message, missing, conflict, lost, engine);
}

IMaster *Master()
{
    static IMaster *master = fb_get_master_interface();
    return master;
}

IUtil *Util()
{
    static IUtil *util = Master()->getUtilInterface();
    return util;
}

IProvider *Provider()
{
    static IProvider *provider = Master()->getDispatcher();
    return provider;
}

TAttachment TAttachment::Attach(const QByteArray &path, const TLogin &login)
{
    TStatus status;
    const auto dpb = DatabaseParameters(login, false);
    return TAttachment(Provider()->attachDatabase(&status, path.constData(), static_cast<unsigned>(dpb.size()), dpb.data()));
}

TAttachment TAttachment::Create(const QByteArray &path, const TLogin &login)
{
    TStatus status;
    const auto dpb = DatabaseParameters(login, true, TForcedWrites::Off);
    return TAttachment(Provider()->createDatabase(&status, path.constData(), static_cast<unsigned>(dpb.size()), dpb.data()));
}

void TAttachment::EnableForcedWrites(const QByteArray &path, const TLogin &login)
{
    TStatus status;
    const auto dpb = DatabaseParameters(login, false, TForcedWrites::On);
    TAttachment(Provider()->attachDatabase(&status, path.constData(), static_cast<unsigned>(dpb.size()), dpb.data())).Detach();
}

TAttachment::TAttachment(TAttachment &&other) noexcept : FAttachment(std::exchange(other.FAttachment, nullptr)) {}

TAttachment &TAttachment::operator=(TAttachment &&other) noexcept
{
    if (this != &other) {
        if (FAttachment)
            Detach();
        FAttachment = std::exchange(other.FAttachment, nullptr);
    }
    return *this;
}

TAttachment::~TAttachment()
{
    if (FAttachment)
        Detach();
}

void TAttachment::Detach()
{
    IAttachment *attachment = std::exchange(FAttachment, nullptr);
    TStatus status;
    try {
        attachment->detach(&status);
    } catch (const EFirebirdError &) {
        attachment->release();
    }
}

void TAttachment::Drop()
{
    IAttachment *attachment = std::exchange(FAttachment, nullptr);
    TStatus status;
    try {
        attachment->dropDatabase(&status);
    } catch (const EFirebirdError &) {
        attachment->release();
        throw;
    }
}

TTransaction::TTransaction(IAttachment *attachment, TIsolation isolation, int lockTimeoutSeconds, TAccess access)
{
    TStatus status;
    TRef<IXpbBuilder> tpb(NewBuilder(status, IXpbBuilder::TPB));
    tpb->insertTag(&status, access == TAccess::ReadOnly ? isc_tpb_read : isc_tpb_write);
    if (isolation == TIsolation::Snapshot) {
        tpb->insertTag(&status, isc_tpb_concurrency);
    } else {
        tpb->insertTag(&status, isc_tpb_read_committed);
        tpb->insertTag(&status, isc_tpb_rec_version);
    }
    if (access == TAccess::ReadWriteNoWait) {
        tpb->insertTag(&status, isc_tpb_nowait);
    } else {
        tpb->insertTag(&status, isc_tpb_wait);
        tpb->insertInt(&status, isc_tpb_lock_timeout, lockTimeoutSeconds);
    }
    const auto bytes = BuilderBytes(status, tpb.get());
    FTransaction = attachment->startTransaction(&status, static_cast<unsigned>(bytes.size()), bytes.data());
}

TTransaction::~TTransaction()
{
    if (!FTransaction)
        return;
    try {
        Rollback();
    } catch (const EFirebirdError &) {
        // The attachment is going away with it; nothing more can be done here.
    }
}

TTransaction::TTransaction(TTransaction &&other) noexcept : FTransaction(std::exchange(other.FTransaction, nullptr)) {}

TTransaction &TTransaction::operator=(TTransaction &&other) noexcept
{
    if (this != &other) {
        // Rolled back as it goes out of scope.
        TTransaction held(std::move(*this));
        FTransaction = std::exchange(other.FTransaction, nullptr);
    }
    return *this;
}

void TTransaction::Commit()
{
    TStatus status;
    FTransaction->commit(&status);
    FTransaction = nullptr;
}

void TTransaction::CommitRetaining()
{
    TStatus status;
    FTransaction->commitRetaining(&status);
}

void TTransaction::Rollback()
{
    ITransaction *transaction = std::exchange(FTransaction, nullptr);
    TStatus status;
    try {
        transaction->rollback(&status);
    } catch (const EFirebirdError &) {
        transaction->release();
        throw;
    }
}

bool IsDataStatement(TStatementKind kind)
{
    switch (kind) {
    case TStatementKind::Select:
    case TStatementKind::Insert:
    case TStatementKind::Update:
    case TStatementKind::Delete:
    case TStatementKind::ExecuteProcedure:
    case TStatementKind::SelectForUpdate:
        return true;
    default:
        return false;
    }
}

QString KindName(TStatementKind kind)
{
    switch (kind) {
    case TStatementKind::Select: return QStringLiteral("SELECT");
    case TStatementKind::Insert: return QStringLiteral("INSERT");
    case TStatementKind::Update: return QStringLiteral("UPDATE");
    case TStatementKind::Delete: return QStringLiteral("DELETE");
    case TStatementKind::Ddl: return QStringLiteral("DDL");
    case TStatementKind::BlobSegment: return QStringLiteral("blob segment");
    case TStatementKind::ExecuteProcedure: return QStringLiteral("EXECUTE PROCEDURE");
    case TStatementKind::TransactionControl: return QStringLiteral("transaction control");
    case TStatementKind::SelectForUpdate: return QStringLiteral("SELECT FOR UPDATE");
    case TStatementKind::SetGenerator: return QStringLiteral("SET GENERATOR");
    case TStatementKind::Savepoint: return QStringLiteral("savepoint");
    case TStatementKind::Unknown: break;
    }
    return QStringLiteral("unknown");
}

TStatement::TStatement(IAttachment *attachment, ITransaction *transaction, const QString &sql)
    : FAttachment(attachment), FTransaction(transaction)
{
    TStatus status;
    const QByteArray text = sql.toUtf8();
    FStatement.reset(attachment->prepare(&status, transaction, static_cast<unsigned>(text.size()), text.constData(),
                                         SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
    FKind = KindOf(FStatement->getType(&status));
}

TStatement::~TStatement() = default;

bool TStatement::GivesWholeNumberColumn(const QString &name) const
{
    TStatus status;
    TRef<IMessageMetadata> output(FStatement->getOutputMetadata(&status));
    const QByteArray wanted = name.toUpper().toUtf8();
    for (unsigned i = 0, count = output->getCount(&status); i < count; ++i) {
        if (QByteArray(output->getAlias(&status, i)).toUpper() != wanted)
            continue;
        const unsigned type = output->getType(&status, i) & ~1u;
        return (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && output->getScale(&status, i) == 0;
    }
    return false;
}

TOutcome TStatement::Run(const Json::Value *params, const TRowWindow &window)
{
    TStatus status;
    TRef<IMessageMetadata> described(FStatement->getInputMetadata(&status));
    TInputMessage input(FAttachment, FTransaction, described.get(), params);
    TRef<IMessageMetadata> output(FStatement->getOutputMetadata(&status));
    const unsigned columns = output->getCount(&status);
    std::vector<unsigned char> row(output->getMessageLength(&status));
    TRowReader reader(FAttachment, FTransaction, output.get());
    TOutcome outcome;

    if (FKind == TStatementKind::Select || FKind == TStatementKind::SelectForUpdate) {
        TRef<IResultSet> cursor(FStatement->openCursor(&status, FTransaction, input.Metadata(), input.Buffer(),
                                                       output.get(), 0));
        qint64 position = 0;
        qint64 kept = 0;
        // Text already handed to the sink; the buffer keeps its memory for the next piece.
        qsizetype handedOut = 0;
        // Text booked in the memory budget so far (TMemoryMeter); small replies book nothing.
        qsizetype metered = kMemoryMeterStepBytes;
        QByteArray text("[");
        const auto handOut = [&] {
            window.TextSink->Write(text);
            handedOut += text.size();
            text.truncate(0);
        };
        // Books the text in hand and hands it on in pieces; refuses a reply past its limits.
        const auto grown = [&] {
            // Parsed rows take about three times their text.
            while (handedOut + text.size() > metered) {
                if (!TMemoryMeter::Grow(window.TextSink || window.AsText ? kMemoryMeterStepBytes : 3 * kMemoryMeterStepBytes))
                    Refuse(kShortOfMemoryError.toString());
                metered += kMemoryMeterStepBytes;
            }
            if (window.MaxBytes >= 0 && handedOut + text.size() > window.MaxBytes)
                Refuse(QStringLiteral("%1 is longer than %2 bytes; %3")
                           .arg(QLatin1String(window.Whole)).arg(window.MaxBytes).arg(QLatin1String(window.Advice)));
            if (window.TextSink && text.size() >= kTextPieceBytes)
                handOut();
        };
        const auto take = [&](const QByteArray &piece) {
            text += piece;
            grown();
        };
        // The rows of a long result are written as text on the row workers while the engine fetches.
        std::optional<TRowBatches> batches;
        if (reader.ReadsMessageAlone())
            batches.emplace(reader, row.size());
        while (cursor->fetchNext(&status, row.data()) == IStatus::RESULT_OK) {
            const bool inWindow = position >= window.First && (window.Count < 0 || position < window.First + window.Count);
            ++position;
            if (!inWindow)
                continue;
            if (window.MaxRows >= 0 && kept >= window.MaxRows)
                Refuse(QStringLiteral("%1 has more than %2 rows; %3")
                           .arg(QLatin1String(window.Whole)).arg(window.MaxRows).arg(QLatin1String(window.Advice)));
            const bool afterSeparator = kept++ > 0;
            if (batches) {
                batches->Add(row.data(), afterSeparator, take);
                continue;
            }
            if (afterSeparator)
                text += ',';
            reader.Write(text, row.data());
            grown();
        }
        if (batches)
            batches->Finish(take);
        cursor->close(&status);
        cursor.release();
        text += ']';
        outcome.RowCount = kept;
        outcome.RowsBytes = handedOut + text.size();
        if (window.TextSink)
            handOut();
        else if (window.AsText)
            outcome.RowsText = std::move(text);
        else
            outcome.Rows = Json::Parse(text);
        outcome.RowsAffected = position;
        return outcome;
    }

    FStatement->execute(&status, FTransaction, input.Metadata(), input.Buffer(),
                        columns > 0 ? output.get() : nullptr, columns > 0 ? row.data() : nullptr);
    if (columns > 0)
        outcome.Rows.Add(reader.Read(row.data()));
    outcome.RowCount = outcome.Rows.Count();
    if (columns > 0)
        outcome.RowsBytes = Json::Write(outcome.Rows).size();
    if (window.TextSink) {
        window.TextSink->Write(Json::Write(outcome.Rows));
        outcome.Rows = Json::Value::Array();
    } else if (window.AsText) {
        outcome.RowsText = Json::Write(outcome.Rows);
        outcome.Rows = Json::Value::Array();
    }
    outcome.RowsAffected = static_cast<qint64>(FStatement->getAffectedRecords(&status));
    return outcome;
}

void TStatement::RunScriptStatement()
{
    TStatus status;
    FStatement->execute(&status, FTransaction, nullptr, nullptr, nullptr, nullptr);
}

void CancelRunning(IAttachment *attachment)
{
    TStatus status;
    try {
        attachment->cancelOperation(&status, fb_cancel_raise);
    } catch (const EFirebirdError &) {
        // Nothing was running any more: the statement finished on its own.
    }
}

void AbortRunning(IAttachment *attachment)
{
    TStatus status;
    try {
        attachment->cancelOperation(&status, fb_cancel_abort);
    } catch (const EFirebirdError &) {
        // The connection had gone already.
    }
}

void ShutdownEngine()
{
    TStatus status;
    try {
        Provider()->shutdown(&status, 0, fb_shutrsn_app_stopped);
    } catch (const EFirebirdError &) {
        // The process is ending; the engine has already closed what it could.
    }
}

} // namespace DataServer::Fb
