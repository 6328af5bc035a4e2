/*
 * Collects the tracked inserts, edits and deletes of several record lists into one text of lines,
 * and settles those lists by the server's reply. BuildBatchText writes the text and keeps a copy
 * of each row's cells as they were sent; ApplyBatchReply replaces temporary ids with the server's
 * and accepts rows that still match their copy, so edits made while waiting stay tracked. The
 * saver class at the end runs that cycle for one batch at a time. It holds on to a batch that got
 * no answer and sends the same text again on the next save before building a new one.
 */
#include "Velmora_2/Model/umDMA.Batch.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.InvariantFloat.h"

#include <QUuid>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace {

const QString kCRLF = QStringLiteral("\r\n");

// Accepts 1 to 63 ASCII letters, digits, "_" and "$", the first being a letter or "_": "order$2"
// passes, "2order" does not. Names go into the batch text unescaped, so this check keeps
// separators such as "|", ";" and "=" out of them.
bool IsPlainIdentifier(QStringView AName)
{
    if (AName.isEmpty() || AName.size() > 63)
        return false;
    for (qsizetype i = 0; i < AName.size(); ++i) {
        const char16_t c = AName[i].unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        if (!letter && !(i > 0 && ((c >= u'0' && c <= u'9') || c == u'$')))
            return false;
    }
    return true;
}

void AppendInteger(QString &AText, qint64 AValue)
{
    // The longest qint64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room here. It writes no terminating zero, which is why the length comes from result.ptr.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, AValue);
    AText += QLatin1String(digits, result.ptr - digits);
}

// AValue must lie in 0..99: 7 gives "07", while 100 would give a character that is not a digit.
void AppendTwo(QString &AText, int AValue)
{
    AText += QChar(u'0' + AValue / 10);
    AText += QChar(u'0' + AValue % 10);
}

// Copies the stretches between special characters whole and replaces each special one by a marker,
// so "a;b" becomes "a#SC#b". Because "#" is replaced too, a text that happens to read "#NULL#"
// goes out as "#HS#NULL#HS#" and cannot be taken for the null marker.
void AppendEscaped(QString &AOut, const QString &AText)
{
    const QChar *text = AText.constData();
    const qsizetype n = AText.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u != u'#' && u != u';' && u != u'|' && u != u'\r' && u != u'\n')
            continue;
        AOut.append(text + run, i - run);
        run = i + 1;
        switch (u) {
        case u'#': AOut += u"#HS#"; break;
        case u';': AOut += u"#SC#"; break;
        case u'|': AOut += u"#PP#"; break;
        case u'\r':
            // A CR followed by LF becomes one marker. Both i and run step over the LF here;
            // otherwise the next round would write a second marker for it.
            if (i + 1 < n && text[i + 1] == u'\n') {
                AOut += u"#CRLF#";
                ++i;
                run = i + 1;
            } else {
                AOut += u"#CR#";
            }
            break;
        // Only LF can get here, as the test at the top of the loop lets just the five special
        // characters through.
        default: AOut += u"#LF#"; break;
        }
    }
    AOut.append(text + run, n - run);
}

// Null, boolean and date values carry "#" markers that escaped text cannot produce; numbers and
// texts go out without one.
void AppendValue(QString &AOut, const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: AOut += u"#NULL#"; break;
    case TThSafeFieldType::tftInteger: AppendInteger(AOut, AValue.IntValue()); break;
    case TThSafeFieldType::tftFloat: Rtl::AppendInvariantFloat(AOut, AValue.FloatValue()); break;
    case TThSafeFieldType::tftBoolean: AOut += AValue.BoolValue() ? u"#TRUE#" : u"#FALSE#"; break;
    case TThSafeFieldType::tftDateTime: {
        const Rtl::TDateTime value = AValue.DateTimeValue();
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
        Rtl::DecodeDate(value, year, month, day);
        AOut += u"#DT#";
        // The year goes out as two pairs: 2024 gives 20 and then 24.
        AppendTwo(AOut, year / 100 % 100);
        AppendTwo(AOut, year % 100);
        AOut += u'-';
        AppendTwo(AOut, month);
        AOut += u'-';
        AppendTwo(AOut, day);
        // The time is written only when the value has a fraction of a day, so midnight goes out as
        // a date alone: "#DT#2024-03-05" against "#DT#2024-03-05 14:30:00". Milliseconds are
        // decoded but not written.
        const double days = value.Value();
        if (days - std::trunc(days) != 0) {
            Rtl::DecodeTime(value, hour, minute, second, msec);
            // ":" whatever the locale: the server reads that form only.
            AOut += u' ';
            AppendTwo(AOut, hour);
            AOut += u':';
            AppendTwo(AOut, minute);
            AOut += u':';
            AppendTwo(AOut, second);
        }
        break;
    }
    case TThSafeFieldType::tftString: AppendEscaped(AOut, AValue.StringValue()); break;
    }
}

// Exactly the same cell: kind and payload, texts compared code unit by code unit.
bool SameCell(const TFieldValue &A, const TFieldValue &B)
{
    // Values of different kinds differ even when they look equal, such as integer 1 and float 1.
    // Past this test the kind of A stands for both.
    if (A.FieldType() != B.FieldType())
        return false;
    switch (A.FieldType()) {
    case TThSafeFieldType::tftNull: return true;
    case TThSafeFieldType::tftString: return A.StringValue() == B.StringValue();
    // NaN is not equal to itself, so without the second test a row holding one would look edited
    // after every save.
    case TThSafeFieldType::tftFloat: return A.FloatValue() == B.FloatValue() || (std::isnan(A.FloatValue()) && std::isnan(B.FloatValue()));
    case TThSafeFieldType::tftDateTime: return A.DateTimeValue().Value() == B.DateTimeValue().Value();
    case TThSafeFieldType::tftBoolean: return A.BoolValue() == B.BoolValue();
    case TThSafeFieldType::tftInteger: return A.IntValue() == B.IntValue();
    }
    return false;
}

// The columns of one definition that a field list may carry, by column index.
struct TColumns {
    // The three lists run parallel and have an entry for every column of the data list, excluded
    // ones as well, so that one index fits them and the record's cells alike.
    QStringList Upper;
    std::vector<bool> Written;
    // Null where there is nothing to put in place of a null cell.
    std::vector<TFieldValue> Fallback;
    int ID = -1;
    int ParentID = -1;
};

// Throws when a column to be written has a name that is not a plain identifier. Excluded columns
// may have any name, since it never reaches the text; they are still added, to keep the indexes in
// step with the cells.
TColumns ColumnsOf(const TBatchTableDef &ADef, const TBatchWriteOptions &AOptions)
{
    TColumns columns;
    const QStringList names = ADef.DataList->GetAllFieldNames();
    for (int i = 0; i < names.size(); ++i) {
        const QString upper = names[i].toUpper();
        const bool written = !IsBatchFieldExcluded(ADef, upper);
        if (written && !IsPlainIdentifier(upper))
            throw Rtl::Exception(QStringLiteral("Batch field name \"%1\" of %2 is not a plain identifier")
                                     .arg(names[i].left(40), ADef.SQLTableName));
        columns.Upper << upper;
        columns.Written.push_back(written);
        columns.Fallback.push_back(AOptions.RequiredFallback && written
                                       ? GetRequiredFieldFallback(ADef.DataList, names[i])
                                       : TFieldValue());
        if (upper == u"ID")
            columns.ID = i;
        else if (upper == u"PARENT_ID")
            columns.ParentID = i;
    }
    return columns;
}

// A list without the column gives 0, which the id tests further down treat as neither a temporary
// id (below 0) nor one to delete by (above 0).
qint64 IdCell(const TkvtDataRecord *ARecord, int AIndex)
{
    return AIndex < 0 ? 0 : ARecord->Cell(AIndex).AsInt64();
}

// Appends the NAME=value items of the columns asked for, joined by ";".
void AppendFields(QString &AOut, const TkvtDataRecord *ARecord, const TColumns &AColumns, const std::vector<int> &AIndexes,
                  bool AIncludeNulls)
{
    // Tracks whether an item has been written yet; the position in AIndexes would not do, because
    // skipped columns would leave a stray ";" at the front.
    bool first = true;
    for (const int i : AIndexes) {
        if (!AColumns.Written[i])
            continue;
        TFieldValue value = ARecord->Cell(i);
        // The fallback comes before the null test, so a required column that is null is written
        // with its fallback even when nulls are left out.
        if (value.IsNull() && !AColumns.Fallback[i].IsNull())
            value = AColumns.Fallback[i];
        if (value.IsNull() && !AIncludeNulls)
            continue;
        if (!first)
            AOut += u';';
        first = false;
        AOut += AColumns.Upper[i];
        AOut += u'=';
        AppendValue(AOut, value);
    }
}

std::vector<TFieldValue> CellsOf(const TkvtDataRecord *ARecord, int AColumnCount)
{
    std::vector<TFieldValue> cells;
    cells.reserve(AColumnCount);
    for (int i = 0; i < AColumnCount; ++i)
        cells.push_back(ARecord->Cell(i));
    return cells;
}

void SortByRecNo(std::vector<TkvtDataRecord *> &ARecords)
{
    std::sort(ARecords.begin(), ARecords.end(),
              [](const TkvtDataRecord *a, const TkvtDataRecord *b) { return a->RecNo() < b->RecNo(); });
}

// Writes ID or PARENT_ID without tracking it as a change, keeping the list's indexes right.
void SetIdSilently(TkvtDataRecord *ARecord, const QString &AName, qint64 AValue)
{
    ARecord->SetFieldSilent(AName, TFieldValue(AValue));
}

// Switches change tracking off for a scope and back on only if it was on before, so nested use or
// a list that was not tracked keeps its state. It cannot be copied, as the copy's destructor would
// switch tracking on too early.
class TTrackingOff {
public:
    explicit TTrackingOff(TkvtDataList *AList) : FList(AList), FWas(AList->IsChangeTrackingEnabled())
    {
        FList->DisableChangeTracking();
    }
    ~TTrackingOff()
    {
        if (FWas)
            FList->EnableChangeTracking();
    }
    TTrackingOff(const TTrackingOff &) = delete;
    TTrackingOff &operator=(const TTrackingOff &) = delete;

private:
    TkvtDataList *FList;
    bool FWas;
};

// Server ids into ID (first row per old id) and PARENT_ID (every row), one pass per list.
void ApplyIdMap(const TBatchText &ASent, const TBatchIdMap &AMap)
{
    // All lists share one map, so a child row finds its parent's new id whichever table the parent
    // is in. With -1 mapped to 301, the row with ID -1 gets ID 301 and every row with PARENT_ID -1
    // gets PARENT_ID 301.
    if (AMap.isEmpty())
        return;
    const QString id = QStringLiteral("ID");
    const QString parentId = QStringLiteral("PARENT_ID");
    for (const TBatchText::TTable &table : ASent.Tables()) {
        TkvtDataList *list = table.DataList;
        const int idIndex = list->GetFieldIndex(QStringLiteral("id"));
        const int parentIndex = list->GetFieldIndex(QStringLiteral("parent_id"));
        if (idIndex < 0 && parentIndex < 0)
            continue;
        const TTrackingOff trackingOff(list);
        // Old ids already replaced in this list; a second row with the same old id keeps it.
        QSet<qint64> mapped;
        const int count = list->Count();
        for (int i = 0; i < count; ++i) {
            TkvtDataRecord *record = list->GetItem(i);
            if (idIndex >= 0) {
                const qint64 old = record->Cell(idIndex).AsInt64();
                const auto found = AMap.constFind(old);
                if (found != AMap.constEnd() && !mapped.contains(old)) {
                    mapped.insert(old);
                    SetIdSilently(record, id, found.value());
                }
            }
            if (parentIndex >= 0) {
                const auto found = AMap.constFind(record->Cell(parentIndex).AsInt64());
                if (found != AMap.constEnd())
                    SetIdSilently(record, parentId, found.value());
            }
        }
        // A row sent as an insert and deleted while the batch was away is on the server now:
        // with its server id the next save deletes it there.
        if (idIndex < 0)
            continue;
        for (const TBatchText::TRow &row : table.Rows) {
            // Only rows sent as inserts and no longer in the list matter here; rows still in it
            // were handled by the loop above.
            if (row.Status != TRecordStatus::rsInserted || list->FindByRecNo(row.RecNo))
                continue;
            if (TkvtDataRecord *deleted = list->FindDeletedByRecNo(row.RecNo)) {
                const auto found = AMap.constFind(deleted->Cell(idIndex).AsInt64());
                // BuildBatchText writes delete lines only for ids above 0. If the row kept its
                // temporary id, the next save would send nothing for it and the server's copy
                // would stay.
                if (found != AMap.constEnd())
                    deleted->SetFieldByIndex(idIndex, TFieldValue(found.value()));
            }
        }
    }
}

// Translates a sent id the way ApplyIdMap changed it in the list. Null stays null, and an id that
// is not in the map comes back as it was.
TFieldValue Mapped(const TFieldValue &AValue, const TBatchIdMap &AMap)
{
    if (AValue.IsNull())
        return AValue;
    const auto found = AMap.constFind(AValue.AsInt64());
    return found == AMap.constEnd() ? AValue : TFieldValue(found.value());
}

// Sent inserts the answer gave no server id, by list and RecNo.
using TUnmapped = std::set<std::pair<const TkvtDataList *, qint32>>;

// Looks at the cells as sent, not at the list, so it gives the same result before and after
// ApplyIdMap. Only ids below 0 count as temporary: with -1 and -3 sent and only -1 in the map, -3
// is reported.
TUnmapped UnmappedInserts(const TBatchText &ASent, const TBatchIdMap &AMap, QStringList &AIds)
{
    TUnmapped unmapped;
    for (const TBatchText::TTable &table : ASent.Tables()) {
        const int idIndex = table.DataList->GetFieldIndex(QStringLiteral("id"));
        if (idIndex < 0)
            continue;
        for (const TBatchText::TRow &row : table.Rows) {
            // The copied cells can be fewer than the list's columns now, if a column was added
            // after the text was built.
            if (row.Status != TRecordStatus::rsInserted || idIndex >= int(row.Cells.size()))
                continue;
            const qint64 id = row.Cells[idIndex].AsInt64();
            if (id < 0 && !AMap.contains(id)) {
                unmapped.emplace(table.DataList, row.RecNo);
                AIds << QString::number(id);
            }
        }
    }
    return unmapped;
}

// Accepts each sent row that is as it was sent; a row edited since keeps those edits tracked,
// and an insert without its server id stays tracked as it is.
void AcceptSent(const TBatchText &ASent, const TBatchIdMap &AMap, const TUnmapped &AUnmapped)
{
    for (const TBatchText::TTable &table : ASent.Tables()) {
        TkvtDataList *list = table.DataList;
        const int idIndex = list->GetFieldIndex(QStringLiteral("id"));
        const int parentIndex = list->GetFieldIndex(QStringLiteral("parent_id"));
        // A row changed since it was sent, with the sent value of each cell that now differs, by
        // column index.
        struct TEdit {
            qint32 RecNo;
            std::vector<std::pair<int, TFieldValue>> Sent;
        };
        std::vector<TEdit> edited;
        std::vector<qint32> unchanged;
        for (const TBatchText::TRow &row : table.Rows) {
            // Deleted rows have no copied cells to compare; the delete itself is what gets
            // accepted.
            if (row.Status == TRecordStatus::rsDeleted) {
                unchanged.push_back(row.RecNo);
                continue;
            }
            if (AUnmapped.contains({list, row.RecNo}))
                continue;
            const TkvtDataRecord *record = list->FindByRecNo(row.RecNo);
            // The row was deleted after it was sent. It is left alone, so that its delete stays
            // tracked for the next save.
            if (!record)
                continue;
            TEdit edit{row.RecNo, {}};
            const int columns = list->FieldCount();
            for (int i = 0; i < columns; ++i) {
                // A column added after the text was built counts as sent null, so a value in it
                // now is a later edit.
                TFieldValue sent = i < int(row.Cells.size()) ? row.Cells[i] : TFieldValue();
                // The list already holds server ids at this point. Without the same translation of
                // the sent value, every newly inserted row would look edited.
                if (i == idIndex || i == parentIndex)
                    sent = Mapped(sent, AMap);
                if (!SameCell(sent, record->Cell(i)))
                    edit.Sent.emplace_back(i, std::move(sent));
            }
            if (edit.Sent.empty())
                unchanged.push_back(row.RecNo);
            else
                edited.push_back(std::move(edit));
        }
        // With nothing edited and as many tracked rows as unchanged ones, the whole list can be
        // accepted at once. If 3 rows were sent and a fourth was changed while waiting, the counts
        // are 4 and 3, and rows are accepted one by one so that the fourth stays tracked.
        const qsizetype trackedNow =
            qsizetype(list->GetInsertedRecords().size() + list->GetModifiedRecords().size()) + list->GetDeletedRecNos().size();
        if (edited.empty() && trackedNow == qsizetype(unchanged.size())) {
            list->AcceptAllChanges();
            continue;
        }
        for (const qint32 recNo : unchanged)
            list->AcceptRecordChanges(recNo);
        const QStringList names = list->GetAllFieldNames();
        for (const TEdit &edit : edited) {
            TkvtDataRecord *record = list->FindByRecNo(edit.RecNo);
            std::vector<TFieldValue> now;
            // The current values must be read before the steps below, which overwrite these cells
            // with the sent ones.
            for (const auto &[index, sent] : edit.Sent)
                now.push_back(record->Cell(index));
            list->AcceptRecordChanges(edit.RecNo);
            {
                // Back to what the server holds, untracked, then the later edits on top, tracked.
                const TTrackingOff trackingOff(list);
                for (const auto &[index, sent] : edit.Sent)
                    record->SetFieldSilent(names[index], sent);
            }
            // A field sent as "a" and now "b" ends up with "a" as its accepted value and "b" as a
            // new edit, so the next save writes just the fields changed since.
            for (size_t k = 0; k < edit.Sent.size(); ++k)
                record->SetFieldSilent(names[edit.Sent[k].first], now[k]);
        }
    }
}

// Gives 0 for text that is not a number; the caller drops pairs with a 0 on either side.
qint64 ReadId(QStringView AText)
{
    bool ok = false;
    const qint64 value = AText.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

TBatchTableDef MakeBatchDef(TkvtDataList *ADL, const QString &ASQL, const QStringList &AExcl)
{
    return TBatchTableDef{ADL, ASQL, AExcl};
}

// RID, ID and PARENT_ID are left out for every table, whatever ExcludedFields says. ID and
// PARENT_ID have fixed places at the head of a line instead of being NAME=value items. Case does
// not matter.
bool IsBatchFieldExcluded(const TBatchTableDef &ADef, const QString &AFieldName)
{
    if (AFieldName.compare(u"RID", Qt::CaseInsensitive) == 0 || AFieldName.compare(u"ID", Qt::CaseInsensitive) == 0 ||
        AFieldName.compare(u"PARENT_ID", Qt::CaseInsensitive) == 0)
        return true;
    return ADef.ExcludedFields.contains(AFieldName, Qt::CaseInsensitive);
}

QString EncodeBatchValue(const TFieldValue &AValue)
{
    QString text;
    AppendValue(text, AValue);
    return text;
}

// Keeps the order of AFieldNames and drops names the list does not have, as well as excluded ones.
// The name check covers all written columns of the table, so it can throw over a column that was
// not asked for.
QString BuildBatchFieldList(const TkvtDataRecord *ARecord, const TBatchTableDef &ADef, const QStringList &AFieldNames,
                            bool AIncludeNulls, const TBatchWriteOptions &AOptions)
{
    const TColumns columns = ColumnsOf(ADef, AOptions);
    std::vector<int> indexes;
    for (const QString &name : AFieldNames) {
        const int index = ADef.DataList->GetFieldIndex(name.toLower());
        if (index >= 0)
            indexes.push_back(index);
    }
    QString text;
    AppendFields(text, ARecord, columns, indexes, AIncludeNulls);
    return text;
}

// After the "B|id" line come inserts as I|TABLE|ID|PARENT_ID|fields, updates as U|TABLE|ID|fields
// and deletes as D|TABLE|ID. ATables must list parents before children: inserts follow that order
// so a parent line precedes its children, and deletes run through it backwards. Throws when a
// table or column name is not a plain identifier.
TBatchText BuildBatchText(const std::vector<TBatchTableDef> &ATables, const TBatchWriteOptions &AOptions,
                          const QString &ABatchId)
{
    TBatchText batch;
    QString lines;
    std::vector<TColumns> columns(ATables.size());
    for (size_t t = 0; t < ATables.size(); ++t) {
        const TBatchTableDef &def = ATables[t];
        // The entry keeps its empty place in columns, so the same index t fits ATables and columns
        // in the loops below.
        if (!def.DataList)
            continue;
        if (!IsPlainIdentifier(def.SQLTableName))
            throw Rtl::Exception(QStringLiteral("Batch table name \"%1\" is not a plain identifier").arg(def.SQLTableName.left(63)));
        columns[t] = ColumnsOf(def, AOptions);
        // Lists without changes get an entry too, because ApplyIdMap has to visit them: their rows
        // may point to a parent that is about to get its server id.
        batch.FTables.push_back({def.DataList, {}});
    }
    // There is no check for a missing entry, so it may be called only for lists added above. The
    // reference stays valid because FTables does not grow after that loop.
    auto tableOf = [&](const TkvtDataList *AList) -> TBatchText::TTable & {
        return *std::find_if(batch.FTables.begin(), batch.FTables.end(),
                             [&](const TBatchText::TTable &table) { return table.DataList == AList; });
    };
    // The id line goes first; a text without other lines is dropped at the end.
    batch.FBatchId = ABatchId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : ABatchId;
    // This line is not counted in FLineCount, so a count of 0 means there is nothing to save.
    lines += u"B|";
    lines += batch.FBatchId;
    lines += kCRLF;
    // Starts a line in the text; EndLine keeps it, DropLine takes it back.
    qsizetype lineStart = 0;
    auto beginLine = [&](char16_t AKind, const QString &ATable, qint64 AID) {
        lineStart = lines.size();
        lines += AKind;
        lines += u'|';
        lines += ATable;
        lines += u'|';
        AppendInteger(lines, AID);
    };
    // Adds one FLines entry per finished line, in text order; LineAt depends on this to get from a
    // line number to its record.
    auto endLine = [&](TkvtDataList *AList, qint32 ARecNo, TRecordStatus AStatus) {
        lines += kCRLF;
        ++batch.FLineCount;
        batch.FLines.push_back({AList, ARecNo, AStatus});
    };
    // Inserts, parents first: tables in order, rows in the order they were made.
    for (size_t t = 0; t < ATables.size(); ++t) {
        const TBatchTableDef &def = ATables[t];
        if (!def.DataList || !def.DataList->HasChanges())
            continue;
        const TColumns &cols = columns[t];
        // An insert offers every column and leaves out those that are null, unless a fallback
        // fills them.
        std::vector<int> all(cols.Upper.size());
        for (int i = 0; i < int(all.size()); ++i)
            all[i] = i;
        std::vector<TkvtDataRecord *> records = def.DataList->GetInsertedRecords();
        SortByRecNo(records);
        TBatchText::TTable &table = tableOf(def.DataList);
        table.Rows.reserve(table.Rows.size() + records.size());
        for (const TkvtDataRecord *record : records) {
            beginLine(u'I', def.SQLTableName, IdCell(record, cols.ID));
            lines += u'|';
            AppendInteger(lines, IdCell(record, cols.ParentID));
            lines += u'|';
            AppendFields(lines, record, cols, all, false);
            endLine(def.DataList, record->RecNo(), TRecordStatus::rsInserted);
            // The cells are copied now because the user can go on editing while the batch is away;
            // AcceptSent compares the list with this copy.
            table.Rows.push_back({record->RecNo(), TRecordStatus::rsInserted, CellsOf(record, int(all.size()))});
        }
    }
    // Updates of rows the server has; a row without a server id goes with the inserts.
    for (size_t t = 0; t < ATables.size(); ++t) {
        const TBatchTableDef &def = ATables[t];
        if (!def.DataList || !def.DataList->HasChanges())
            continue;
        const TColumns &cols = columns[t];
        std::vector<TkvtDataRecord *> records = def.DataList->GetModifiedRecords();
        SortByRecNo(records);
        TBatchText::TTable &table = tableOf(def.DataList);
        for (const TkvtDataRecord *record : records) {
            // Recorded before it is known whether a line follows. A row edited only in excluded
            // columns thus writes nothing, yet is accepted together with the rest of a batch that
            // goes through.
            table.Rows.push_back({record->RecNo(), TRecordStatus::rsModified, CellsOf(record, int(cols.Upper.size()))});
            const qint64 id = IdCell(record, cols.ID);
            if (id < 0)
                continue;
            std::vector<int> edited;
            for (const QString &name : def.DataList->GetModifiedFields(record->RecNo())) {
                const int index = def.DataList->GetFieldIndex(name.toLower());
                if (index >= 0 && cols.Written[index])
                    edited.push_back(index);
            }
            beginLine(u'U', def.SQLTableName, id);
            lines += u'|';
            // Marks the end of the line's head. If no item follows, for example when the only edit
            // set a field to null and NullsInUpdates is off, the line is cut off again back to
            // lineStart.
            const qsizetype head = lines.size();
            AppendFields(lines, record, cols, edited, AOptions.NullsInUpdates);
            if (lines.size() > head)
                endLine(def.DataList, record->RecNo(), TRecordStatus::rsModified);
            else
                lines.truncate(lineStart);
        }
    }
    // Deletes, children first.
    for (size_t t = ATables.size(); t-- > 0;) {
        const TBatchTableDef &def = ATables[t];
        if (!def.DataList || !def.DataList->HasChanges())
            continue;
        QList<qint32> recNos = def.DataList->GetDeletedRecNos();
        // Highest RecNo first, the reverse of the order used for inserts.
        std::sort(recNos.begin(), recNos.end(), std::greater<>());
        TBatchText::TTable &table = tableOf(def.DataList);
        for (const qint32 recNo : recNos) {
            const TkvtDataRecord *record = def.DataList->FindDeletedByRecNo(recNo);
            if (!record)
                continue;
            table.Rows.push_back({recNo, TRecordStatus::rsDeleted, {}});
            const qint64 id = IdCell(record, columns[t].ID);
            // A row that never got a server id has nothing to delete there, so it gets no line. It
            // is still recorded above, so its delete is settled with the batch.
            if (id > 0) {
                beginLine(u'D', def.SQLTableName, id);
                endLine(def.DataList, recNo, TRecordStatus::rsDeleted);
            }
        }
    }
    if (batch.FLineCount > 0)
        batch.FText = std::move(lines);
    else
        batch.FBatchId.clear();
    return batch;
}

// Line numbers count from 1 within the text: 2 gives FLines[0], while 1 (the id line) and numbers
// past the end give null. The pointer is into this batch and must not outlive it.
const TBatchText::TLine *TBatchText::LineAt(int ANumber) const
{
    // The id line is the first.
    const int index = ANumber - 2;
    return index >= 0 && index < int(FLines.size()) ? &FLines[size_t(index)] : nullptr;
}

// A transport error leaves the lists untouched and Settled false, as it is unknown whether the
// server ran the batch. Any other outcome, refusals and malformed replies included, is Settled.
// The lists change only after an "OK" result.
TBatchOutcome ApplyBatchReply(const Json::Value *AReply, const QString &ATransportError, const TBatchText &ASent,
                              const TBatchWriteOptions &AOptions)
{
    TBatchOutcome outcome;
    if (!ATransportError.isEmpty()) {
        outcome.Error = ATransportError;
        return outcome;
    }
    outcome.Settled = true;
    try {
        if (!AReply || !AReply->IsObject()) {
            outcome.Error = kNoServerReply;
            return outcome;
        }
        // A missing "success", or one that is not a boolean, counts as failure.
        const Json::Value *success = AReply->Find("success");
        if (!success || !success->IsBool() || !success->AsBool()) {
            const Json::Value *error = AReply->Find("error");
            outcome.Error = error && error->IsString() ? error->AsString() : QStringLiteral("Unknown error");
            return outcome;
        }
        QString result;
        const Json::Value *data = AReply->Find("data");
        if (data && data->IsArray() && data->Count() > 0 && data->At(0).IsObject()) {
            const Json::Value *line = data->At(0).Find("O_RESULT");
            if (line && line->IsString())
                result = line->AsString();
        }
        if (result.isEmpty() && !AOptions.EmptyResultText.isEmpty()) {
            outcome.Error = AOptions.EmptyResultText;
            return outcome;
        }
        // The parts are views into result, which must stay alive and unchanged while they are in
        // use.
        const QList<QStringView> parts = QStringView(result).split(u'|');
        if (parts.isEmpty() || parts.first().trimmed() != u"OK") {
            outcome.Error = QStringLiteral("Сервер: ") + result;
            return outcome;
        }
        // The fifth part holds the new ids as old=new pairs: "OK|1|2|0|-1=301;-2=302" maps -1 to
        // 301 and -2 to 302. With fewer parts the map stays empty.
        if (parts.size() >= 5 && !parts[4].trimmed().isEmpty()) {
            for (const QStringView item : parts[4].split(u';')) {
                const qsizetype equals = item.indexOf(u'=');
                if (equals < 0)
                    continue;
                const qint64 oldId = ReadId(item.left(equals));
                const qint64 newId = ReadId(item.mid(equals + 1));
                if (oldId != 0 && newId != 0 && oldId != newId)
                    outcome.IdMap.insert(oldId, newId);
            }
        }
        // Ids go first, since AcceptSent expects the list to hold server ids already; the unmapped
        // inserts must be known before it so that it can leave them tracked.
        ApplyIdMap(ASent, outcome.IdMap);
        QStringList unmappedIds;
        const TUnmapped unmapped = UnmappedInserts(ASent, outcome.IdMap, unmappedIds);
        AcceptSent(ASent, outcome.IdMap, unmapped);
        // Fails even though the other rows have been accepted: an insert without its server id
        // could not be updated or deleted later.
        outcome.Success = unmapped.empty();
        if (!outcome.Success)
            outcome.Error = QStringLiteral("Сервер не вернул номера новых записей: ") + unmappedIds.join(QStringLiteral(", "));
    } catch (const std::exception &e) {
        // Settled stays true, so the saver does not send this batch again.
        outcome.Success = false;
        outcome.Error = QString::fromUtf8(e.what());
    }
    return outcome;
}

// Judges only the first part of O_RESULT, without looking at "success" and without touching a
// list.
bool BatchReplyIsOk(const Json::Value *AReply)
{
    if (!AReply || !AReply->IsObject())
        return false;
    const Json::Value *data = AReply->Find("data");
    if (!data || !data->IsArray() || data->Count() == 0 || !data->At(0).IsObject())
        return false;
    const Json::Value *result = data->At(0).Find("O_RESULT");
    return result && result->IsString() && QStringView(result->AsString()).split(u'|').first().trimmed() == u"OK";
}

// Tells the cases apart by the error text alone, so the prefix here must stay identical to the one
// ApplyBatchReply puts before a result that is not "OK".
QString BatchFailureTitle(const TBatchOutcome &AOutcome)
{
    const bool server = AOutcome.Error == kEmptyBatchResult || AOutcome.Error.startsWith(QStringLiteral("Сервер: "));
    return server ? QStringLiteral("Ошибка") : QStringLiteral("Ошибка сохранения");
}

TBatchSaver::TBatchSaver(TSendProc ASend, TBatchWriteOptions AOptions)
    : FSend(std::move(ASend)), FOptions(std::move(AOptions))
{
}

TBatchSaver::~TBatchSaver() = default;

// Returns false while another save is running, and AOnComplete is then not called. With nothing to
// save, or when building the text fails, AOnComplete runs before this returns true. The lists in
// ATables must live until the reply has been handled.
bool TBatchSaver::Save(std::vector<TBatchTableDef> ATables, TBatchCompleteProc AOnComplete)
{
    if (FInFlight)
        return false;
    FInFlight = true;
    FTables = std::move(ATables);
    FOnComplete = std::move(AOnComplete);
    SendNext({});
    return true;
}

void TBatchSaver::SendNext(TBatchIdMap AMapSoFar)
{
    // A batch still pending here got no answer last time. The same text with the same batch id is
    // sent again, instead of building its rows into a new batch under another id.
    const bool resending = FPending != nullptr;
    if (!resending) {
        try {
            auto batch = std::make_unique<TBatchText>(BuildBatchText(FTables, FOptions));
            if (batch->IsEmpty()) {
                Finish(true, QString(), std::move(AMapSoFar));
                return;
            }
            FPending = std::move(batch);
        } catch (const std::exception &e) {
            Finish(false, QString::fromUtf8(e.what()), std::move(AMapSoFar));
            return;
        }
    }
    std::weak_ptr<int> alive = FAlive;
    auto onResult = [this, alive, resending, map = std::move(AMapSoFar)](const Json::Value *AReply,
                                                                          const QString &AError) mutable {
        // Must come before any use of this: the reply may arrive when the saver no longer exists.
        if (alive.expired())
            return;
        TBatchOutcome outcome = ApplyBatchReply(AReply, AError, *FPending, FOptions);
        // FPending is kept on purpose, for the next Save to send again.
        if (!outcome.Settled) {
            Finish(false, outcome.Error, std::move(map));
            return;
        }
        // Has to be cleared before SendNext or Finish, as SendNext takes a non-null FPending for a
        // batch to send again.
        FPending.reset();
        for (auto it = outcome.IdMap.cbegin(); it != outcome.IdMap.cend(); ++it)
            map.insert(it.key(), it.value());
        if (!outcome.Success)
            Finish(false, outcome.Error, std::move(map));
        else if (resending)
            SendNext(std::move(map));
        else
            Finish(true, QString(), std::move(map));
    };
    try {
        FSend(FPending->Text(), std::move(onResult));
    } catch (const std::exception &e) {
        // FPending stays set here as well, so the next Save starts with this same text.
        Finish(false, QString::fromUtf8(e.what()), {});
    }
}

void TBatchSaver::Finish(bool ASuccess, const QString &AError, TBatchIdMap AMap)
{
    // The state is reset before the callback runs, so that the callback can start another Save.
    // For the same reason FOnComplete is moved to a local first: that Save would overwrite it.
    FInFlight = false;
    TBatchCompleteProc complete = std::move(FOnComplete);
    FOnComplete = nullptr;
    FTables.clear();
    if (complete)
        complete(ASuccess, AError, std::move(AMap));
}
