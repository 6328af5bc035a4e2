/*
 * Exports table records as rows of a data set and imports rows as table records, matching columns
 * by name. An export closes the data set, rebuilds its field definitions from the table's inferred
 * columns, creates it and posts one row per record, with an optional ID column filled from the
 * RecNo. An import first adds the field definitions the table lacks, then appends records in a
 * batch with change tracking off and notifies once at the end. Disabled controls, and on import
 * the batch and the tracker, are put back on errors too.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/DataSet/DataSet.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"

// Copies between a table and a data set.

using DataSet::TFieldType;

namespace {

// The inferred columns, texts and untyped columns at least ADefaultStringLength long.
QList<TFieldInfo> GetExportFieldInfos(const TkvtDataList &ATable, const TExportOptions &AOptions)
{
    QList<TFieldInfo> infos = ATable.GetFieldInfos();
    // Lengths only grow: with a default of 50, an inferred 12 becomes 50 while 80 stays 80. The
    // result becomes the size of the text field in DefineDataSetFields.
    for (TFieldInfo &info : infos)
        if ((info.FieldType == TThSafeFieldType::tftNull || info.FieldType == TThSafeFieldType::tftString) &&
            info.MaxLength < AOptions.DefaultStringLength)
            info.MaxLength = AOptions.DefaultStringLength;
    return infos;
}

// The name is compared without regard to case. When no ID column is asked for, a table column of
// that name is exported like the others.
bool IsIDColumn(const QString &AName, const TExportOptions &AOptions)
{
    return AOptions.IncludeIDField && Rtl::SameText(AName, AOptions.IDFieldName);
}

void DefineDataSetFields(DataSet::TDataSet &ADataSet, const QList<TFieldInfo> &AInfos, const TExportOptions &AOptions)
{
    DataSet::TFieldDefs &defs = ADataSet.FieldDefs();
    defs.Clear();
    if (AOptions.IncludeIDField)
        defs.Add(AOptions.IDFieldName, TFieldType::ftInteger);
    for (const TFieldInfo &info : AInfos) {
        // The ID field has already been defined above, and a second definition would repeat its
        // name.
        if (IsIDColumn(info.FieldName, AOptions))
            continue;
        switch (info.FieldType) {
        case TThSafeFieldType::tftInteger: defs.Add(info.FieldName, TFieldType::ftLargeint); break;
        case TThSafeFieldType::tftFloat: defs.Add(info.FieldName, TFieldType::ftFloat); break;
        case TThSafeFieldType::tftBoolean: defs.Add(info.FieldName, TFieldType::ftBoolean); break;
        case TThSafeFieldType::tftDateTime: defs.Add(info.FieldName, TFieldType::ftDateTime); break;
        case TThSafeFieldType::tftString:
        // A column without a known type becomes a text field, so it still appears in the data set.
        case TThSafeFieldType::tftNull: defs.Add(info.FieldName, TFieldType::ftWideString, info.MaxLength); break;
        }
    }
}

void StoreCell(DataSet::TField &AField, const TFieldValue &AValue)
{
    // The cell's own type picks the setter, not the type of the column. An integer cell in a text
    // column goes through SetAsLargeInt, and converting or refusing it is up to the field.
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: AField.Clear(); break;
    case TThSafeFieldType::tftString: AField.SetAsString(AValue.StringValue()); break;
    case TThSafeFieldType::tftInteger: AField.SetAsLargeInt(AValue.IntValue()); break;
    case TThSafeFieldType::tftFloat: AField.SetAsFloat(AValue.FloatValue()); break;
    case TThSafeFieldType::tftBoolean: AField.SetAsBoolean(AValue.BoolValue()); break;
    case TThSafeFieldType::tftDateTime: AField.SetAsDateTime(AValue.DateTimeValue()); break;
    }
}

// One posted row; any error cancels it and passes on.
void AppendRecordToDataSet(DataSet::TDataSet &ADataSet, const TkvtDataRecord &ARecord, const QStringList &AColumns,
                           const TExportOptions &AOptions)
{
    ADataSet.Append();
    try {
        if (AOptions.IncludeIDField)
            if (DataSet::TField *id = ADataSet.FindField(AOptions.IDFieldName))
                id->SetValue(Rtl::TVariant(int(ARecord.RecNo())));
        for (const QString &column : AColumns)
            if (DataSet::TField *field = ADataSet.FindField(column))
                StoreCell(*field, ARecord.GetField(column));
        // Post stands inside the try block because it can fail as well, for example on a
        // constraint; the unfinished row is then dropped while rows posted earlier stay.
        ADataSet.Post();
    } catch (...) {
        ADataSet.Cancel();
        throw;
    }
}

TThSafeFieldType DataSetFieldTypeToCellType(TFieldType AType)
{
    // Folds the data set's types into the few cell types: the date-only and time-only types share
    // tftDateTime, and currency and BCD share tftFloat. Types that break out of the switch end up
    // as text.
    switch (AType) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
    case TFieldType::ftShortint:
    case TFieldType::ftByte: return TThSafeFieldType::tftInteger;
    case TFieldType::ftBoolean: return TThSafeFieldType::tftBoolean;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftExtended:
    case TFieldType::ftSingle: return TThSafeFieldType::tftFloat;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return TThSafeFieldType::tftDateTime;
    case TFieldType::ftLongWord:
    case TFieldType::ftUnknown:
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo:
    case TFieldType::ftBlob: break;
    }
    return TThSafeFieldType::tftString;
}

// Memo types are left out, so the import sets no size for them.
bool HasTextSize(TFieldType AType)
{
    return AType == TFieldType::ftString || AType == TFieldType::ftFixedChar || AType == TFieldType::ftWideString ||
           AType == TFieldType::ftFixedWideChar;
}

// Calls AEnd when the scope ends, also by an exception.
template <typename TEnd>
class TScopeEnd {
public:
    explicit TScopeEnd(TEnd AEnd) : FEnd(std::move(AEnd)) {}
    // Destructors are noexcept by default, so an exception leaving FEnd would end the program; the
    // callable must not throw.
    ~TScopeEnd() { FEnd(); }
    // A copy would run FEnd a second time.
    TScopeEnd(const TScopeEnd &) = delete;
    TScopeEnd &operator=(const TScopeEnd &) = delete;

private:
    TEnd FEnd;
};

} // namespace

void TkvtDataList::ToDataSet(DataSet::TDataSet *ADataSet) const { ToDataSet(ADataSet, GetAll(), TExportOptions::Default()); }

void TkvtDataList::ToDataSet(DataSet::TDataSet *ADataSet, const TExportOptions &AOptions) const
{
    ToDataSet(ADataSet, GetAll(), AOptions);
}

void TkvtDataList::ToDataSet(DataSet::TDataSet *ADataSet, const std::vector<TkvtDataRecord *> &ARecords) const
{
    ToDataSet(ADataSet, ARecords, TExportOptions::Default());
}

// The other overloads end here. ARecords decides the rows and their order, while the columns come
// from the table, so a column is defined even if none of the given records fills it.
void TkvtDataList::ToDataSet(DataSet::TDataSet *ADataSet, const std::vector<TkvtDataRecord *> &ARecords,
                             const TExportOptions &AOptions) const
{
    if (!ADataSet)
        return;
    if (ADataSet->Active())
        ADataSet->Close();
    const QList<TFieldInfo> infos = GetExportFieldInfos(*this, AOptions);
    // The ID column's own cells would overwrite the RecNos.
    QStringList columns;
    // With the ID column named ID, a table column called id is left out here, and the field keeps
    // the RecNo.
    for (const TFieldInfo &info : infos)
        if (!IsIDColumn(info.FieldName, AOptions))
            columns.append(info.FieldName);
    DefineDataSetFields(*ADataSet, infos, AOptions);
    // Checked before the controls are disabled, but after the data set was closed and its
    // definitions were replaced; a class without the interface is left in that state.
    auto *creatable = dynamic_cast<DataSet::ICreatableDataSet *>(ADataSet);
    if (!creatable)
        throw Rtl::Exception(
            Rtl::Format(QStringLiteral("Class %s does not support CreateDataSet method."), {ADataSet->ClassName()}));
    creatable->CreateDataSet();

    ADataSet->DisableControls();
    // The guard needs a name: an unnamed temporary would enable the controls again at the end of
    // this statement.
    const TScopeEnd enable([ADataSet] { ADataSet->EnableControls(); });
    for (const TkvtDataRecord *record : ARecords)
        AppendRecordToDataSet(*ADataSet, *record, columns, AOptions);
    // Appending leaves the cursor on the last row, so it is moved back to the start unless there
    // are no rows.
    if (ADataSet->RecordCount() > 0)
        ADataSet->First();
}

void TkvtDataList::FromDataSet(DataSet::TDataSet *ADataSet, bool AClearExisting)
{
    // Clearing comes before the nil check in AppendFromDataSet, so a nil data set still leaves the
    // table empty.
    if (AClearExisting)
        Clear();
    AppendFromDataSet(ADataSet);
}

void TkvtDataList::AppendFromDataSet(DataSet::TDataSet *ADataSet)
{
    if (!ADataSet)
        return;
    // Passing false keeps the definitions the table already has; only missing ones are added.
    ImportFieldDefsFromDataSet(ADataSet, false);
    // Read before tracking is switched off, so that the end restores the earlier state and does
    // not turn on a tracker that was off.
    const bool tracking = IsChangeTrackingEnabled();
    DisableChangeTracking();
    BeginBatchInsert();
    ADataSet->DisableControls();
    // Records appended before an error stay; the batch ends and the tracker is restored either way.
    const auto finish = [&] {
        ADataSet->EnableControls();
        // Runs after EndBatchInsert, even if that throws, so tracking stays off until the batch
        // has ended.
        const TScopeEnd restoreTracking([this, tracking] { FChangeTracker.SetEnabled(tracking); });
        EndBatchInsert();
    };
    try {
        ADataSet->First();
        while (!ADataSet->Eof()) {
            TkvtDataRecord *record = AddFast();
            for (int i = 0; i < ADataSet->FieldCount(); ++i) {
                const DataSet::TField &field = ADataSet->Fields(i);
                // A null field is stored as an empty value without asking FromVariant to convert
                // it.
                record->LoadField(field.FieldName(),
                                  field.IsNull() ? TFieldValue() : TFieldValue::FromVariant(field.Value()));
            }
            ADataSet->Next();
        }
    } catch (...) {
        finish();
        throw;
    }
    // Stands outside the try block, so an exception from the ending itself cannot make it run
    // twice.
    finish();
    // Comes last, so listeners find the batch closed and the tracker restored. It is not reached
    // when the import fails.
    NotifyDataChanged();
}

void TkvtDataList::ImportFieldDefsFromDataSet(DataSet::TDataSet *ADataSet, bool AClearExisting)
{
    if (!ADataSet)
        return;
    if (AClearExisting)
        FFieldDefs.Clear();
    for (int i = 0; i < ADataSet->FieldCount(); ++i) {
        const DataSet::TField &field = ADataSet->Fields(i);
        // An existing definition wins over the data set's, including its type and size.
        if (FFieldDefs.FindField(field.FieldName()))
            continue;
        TkvtFieldDef &def = FFieldDefs.Add(field.FieldName());
        def.SetFieldType(DataSetFieldTypeToCellType(field.DataType()));
        def.SetDisplayName(field.DisplayLabel());
        if (HasTextSize(field.DataType()))
            def.SetSize(field.Size());
        def.SetRequired(field.Required());
    }
}
