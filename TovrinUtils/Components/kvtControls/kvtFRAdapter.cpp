/*
 * Feeds in-memory record lists to a report engine through user data sets and runs the report.
 * Fluent calls on the adapter fill named bindings; each binding joins a data list, a data set and
 * a proxy that holds the filter, sort, master and lookup rules. PrepareRun connects the data set
 * callbacks to the proxies, after which the engine pulls data: First rebuilds the list of visible
 * row positions, Next and Eof walk it, and GetValue reads the current row. A detail proxy reads
 * its master's current record, so the master must be positioned first. Bindings must exist before
 * rules naming them are added.
 */
#include "TovrinUtils/Components/kvtControls/kvtFRAdapter.h"

#include "Platform/Ini/Ini.File.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kLastPrinterKey = QStringLiteral("LastPrinter");

bool IsNothing(const Rtl::TVariant &AValue) { return AValue.IsNull() || AValue.IsEmpty(); }

// Negative zero also compares equal to 0.0, so both zeros come back as the same hash key, in step
// with the == in FRValuesEqual.
double NumericKey(const Rtl::TVariant &AValue)
{
    const double d = AValue.ToDouble();
    return d == 0.0 ? 0.0 : d;
}

// An optional "-" and up to 15 digits without a leading zero: INN, accounts and "00123" stay text.
bool PassesNumberTest(const QString &AText, qint64 &AValue)
{
    // Fifteen digits always fit qint64 and stay below 2^53, so a number read here also survives
    // conversion to double exactly.
    static const QRegularExpression number(QStringLiteral("^-?(0|[1-9][0-9]{0,14})$"));
    const QString text = AText.trimmed();
    // The pattern itself would accept "-0", and toLongLong would turn it into plain 0, so it is
    // kept as text.
    if (text == QLatin1String("-0") || !number.match(text).hasMatch())
        return false;
    AValue = text.toLongLong();
    return true;
}

// A cell as the report sees it: empty texts are null, ISO date-times and whole numbers are read.
Rtl::TVariant ReportValue(const TFieldValue &AValue)
{
    if (AValue.IsNull())
        return Rtl::TVariant::Null();
    // Only string cells are interpreted; a value that already has another type is passed on with
    // it.
    if (AValue.FieldType() != TThSafeFieldType::tftString)
        return AValue.AsVariant();
    const QString &text = AValue.StringValue();
    if (text.isEmpty())
        return Rtl::TVariant::Null();
    Rtl::TDateTime dt;
    if (TryParseISODateTime(text, dt))
        return Rtl::TVariant(dt);
    qint64 number = 0;
    if (PassesNumberTest(text, number))
        return Rtl::TVariant(number);
    // Trimming serves the number test alone: " 12 " becomes the number 12, while " abc " is
    // returned with its spaces.
    return Rtl::TVariant(text);
}

} // namespace

// Null and empty match each other and nothing else. Two numbers compare by value, but a number
// against a text compares as text, so the number 7 does not equal the text "007". TKeyIndex
// mirrors these rules for non-null keys; change both together.
bool FRValuesEqual(const Rtl::TVariant &A, const Rtl::TVariant &B)
{
    if (IsNothing(A) || IsNothing(B))
        return IsNothing(A) && IsNothing(B);
    if (A.IsNumeric() && B.IsNumeric())
        return A.ToDouble() == B.ToDouble();
    return A.ToString() == B.ToString();
}

// Row positions by key, under the rules of FRValuesEqual: numbers by value, everything by text.
struct TkvtFRDataProxy::TKeyIndex {
    // Each vector holds positions in the order Add received them. Both builders add rows from 0
    // upwards, so the vectors are ascending, which Find and First rely on.
    QHash<double, std::vector<int>> Numeric;
    QHash<QString, std::vector<int>> Text;     // every non-null row
    QHash<QString, std::vector<int>> TextOnly; // rows whose key is no number

    void Add(const Rtl::TVariant &AKey, int APos)
    {
        // Rows without a key are not indexed, so a null never finds a row here, although
        // FRValuesEqual treats two nulls as equal.
        if (IsNothing(AKey))
            return;
        const QString text = AKey.ToString();
        Text[text].push_back(APos);
        if (AKey.IsNumeric())
            Numeric[NumericKey(AKey)].push_back(APos);
        else
            TextOnly[text].push_back(APos);
    }

    // Positions in table order.
    std::vector<int> Find(const Rtl::TVariant &AKey) const
    {
        static const std::vector<int> none;
        if (IsNothing(AKey))
            return {};
        // A text key is compared as text with numeric and non-numeric rows alike, hence the index
        // that covers both.
        if (!AKey.IsNumeric())
            return Text.value(AKey.ToString(), none);
        const auto n = Numeric.constFind(NumericKey(AKey));
        const std::vector<int> &byNumber = n == Numeric.constEnd() ? none : *n;
        // Numeric rows were already matched by value, so only rows with non-numeric keys are
        // looked up by text. Using Text here would return a numeric row twice.
        const auto it = TextOnly.constFind(AKey.ToString());
        if (it == TextOnly.constEnd())
            return byNumber;
        std::vector<int> merged;
        merged.reserve(byNumber.size() + it->size());
        // Merging two ascending lists keeps table order: {0, 4} by number and {2} by text give {0,
        // 2, 4}.
        std::merge(byNumber.begin(), byNumber.end(), it->begin(), it->end(), std::back_inserter(merged));
        return merged;
    }

    // Gives the position Find would return first, or -1, without building a merged vector. With
    // duplicate keys the earliest row wins: candidates 4 by number and 2 by text give 2. Calling
    // front() needs no check, because an entry is created only together with its first position.
    int First(const Rtl::TVariant &AKey) const
    {
        if (IsNothing(AKey))
            return -1;
        if (!AKey.IsNumeric()) {
            const auto it = Text.constFind(AKey.ToString());
            return it == Text.constEnd() ? -1 : it->front();
        }
        int first = -1;
        const auto n = Numeric.constFind(NumericKey(AKey));
        if (n != Numeric.constEnd())
            first = n->front();
        const auto t = TextOnly.constFind(AKey.ToString());
        if (t != TextOnly.constEnd() && (first < 0 || t->front() < first))
            first = t->front();
        return first;
    }
};

TkvtFRDataProxy::TkvtFRDataProxy(TkvtFRBinding *AOwner) : FOwner(AOwner) {}
// Defaulted here, where TKeyIndex is a complete type; a unique_ptr to it could not be destroyed
// where the type is only declared.
TkvtFRDataProxy::~TkvtFRDataProxy() = default;

// The row list is rebuilt on every rewind, which is how a detail follows its master to the next
// record. The foreign key index is kept, so this costs a key lookup instead of a scan of the
// table.
void TkvtFRDataProxy::First()
{
    RebuildIndexes();
    FRecNo = 0;
}

void TkvtFRDataProxy::Next() { ++FRecNo; }

bool TkvtFRDataProxy::Eof() const { return FRecNo >= int(FFilteredIndexes.size()); }

// Past the end this still returns the last visible row: with three rows and FRecNo 3, min(3, 2)
// selects index 2. Null means there is no list, no visible row, or a stored position beyond the
// list's present count.
TkvtDataRecord *TkvtFRDataProxy::CurrentRecord() const
{
    TkvtDataList *list = FOwner->DataList();
    if (!list || FFilteredIndexes.empty())
        return nullptr;
    const int pos = FFilteredIndexes[size_t(std::min(FRecNo, int(FFilteredIndexes.size()) - 1))];
    return pos < list->Count() ? list->GetItem(pos) : nullptr;
}

Rtl::TVariant TkvtFRDataProxy::GetValue(const QString &AFieldName) const
{
    const TkvtDataRecord *rec = CurrentRecord();
    if (!rec)
        return Rtl::TVariant::Null();
    const TFieldValue value = rec->GetField(AFieldName);
    // A filled field of the record takes precedence over a lookup of the same name. A virtual
    // field of the list is final even when null, so lookups are tried only for null fields the
    // list does not define as virtual.
    if (!value.IsNull() || FOwner->DataList()->IsVirtualField(AFieldName))
        return ReportValue(value);
    for (const TFRLookupFieldDef &def : FLookups) {
        if (def.VirtualFieldName.compare(AFieldName, Qt::CaseInsensitive) != 0)
            continue;
        const TFieldValue source = rec->GetField(def.SourceFieldName);
        if (source.IsNull() || !def.LookupList)
            return Rtl::TVariant::Null();
        const int pos = LookupIndex(def).First(source.AsVariant());
        // The index is cached, so the position is checked against the lookup list's present count
        // before it is used.
        if (pos < 0 || pos >= def.LookupList->Count())
            return Rtl::TVariant::Null();
        return def.LookupList->GetItem(pos)->GetField(def.LookupResultField).AsVariant();
    }
    return Rtl::TVariant::Null();
}

// There is one filter per proxy, so a second call replaces the first. The visible rows change at
// the next First, not here.
void TkvtFRDataProxy::SetFilter(const QString &AFieldName, const Rtl::TVariant &AValue)
{
    FFilterField = AFieldName;
    FFilterValue = AValue;
    FHasFilter = true;
}

// The master proxy is not owned and must stay alive while this proxy can still be rewound. The
// foreign key index is dropped because it was built on the previous detail field.
void TkvtFRDataProxy::SetMaster(TkvtFRDataProxy *AMaster, const QString &AMasterKeyField, const QString &ADetailForeignField)
{
    FMasterProxy = AMaster;
    FMasterKeyField = AMasterKeyField;
    FDetailForeignField = ADetailForeignField;
    FHasMaster = true;
    FForeignIndex.reset();
}

// An empty field name turns sorting off and leaves the rows in table order.
void TkvtFRDataProxy::SetSort(const QString &AFieldName, bool ADescending)
{
    FSortField = AFieldName;
    FSortDescending = ADescending;
}

void TkvtFRDataProxy::AddLookup(const TFRLookupFieldDef &ADef)
{
    FLookups.push_back(ADef);
}

// Cached positions do not follow later changes to the lists, so this must run before changed rows
// are read by key. The visible rows stay as they are until the next First.
void TkvtFRDataProxy::InvalidateIndexes()
{
    FForeignIndex.reset();
    FLookupIndexes.clear();
}

// Built on first use and kept until InvalidateIndexes or SetMaster drops it.
const TkvtFRDataProxy::TKeyIndex &TkvtFRDataProxy::ForeignIndex()
{
    if (!FForeignIndex) {
        FForeignIndex = std::make_unique<TKeyIndex>();
        TkvtDataList *list = FOwner->DataList();
        const int count = list ? list->Count() : 0;
        for (int i = 0; i < count; ++i)
            FForeignIndex->Add(list->GetItem(i)->GetField(FDetailForeignField).AsVariant(), i);
    }
    return *FForeignIndex;
}

// The caller must have checked that the lookup list is not null. The cache key joins the list's
// address and the lower-cased key field, so lookups that differ only in their result field share
// one index.
const TkvtFRDataProxy::TKeyIndex &TkvtFRDataProxy::LookupIndex(const TFRLookupFieldDef &ADef) const
{
    const QString key = QString::number(quintptr(ADef.LookupList.data())) + u'/' + ADef.LookupKeyField.toLower();
    auto it = FLookupIndexes.find(key);
    if (it == FLookupIndexes.end()) {
        // Qt containers copy their values, which rules out a unique_ptr here.
        auto index = std::make_shared<TKeyIndex>();
        const int count = ADef.LookupList->Count();
        for (int i = 0; i < count; ++i)
            index->Add(ADef.LookupList->GetItem(i)->GetField(ADef.LookupKeyField).AsVariant(), i);
        it = FLookupIndexes.insert(key, index);
    }
    return **it;
}

// Works in three steps: pick candidate rows by master key or by full scan, drop those that fail
// the filter, then sort the surviving positions. The list itself is never reordered.
void TkvtFRDataProxy::RebuildIndexes()
{
    FFilteredIndexes.clear();
    TkvtDataList *list = FOwner->DataList();
    if (!list)
        return;
    auto passesFilter = [&](int APos) {
        if (!FHasFilter)
            return true;
        const TFieldValue v = list->GetItem(APos)->GetField(FFilterField);
        // A row whose filter field is null fails the filter, whatever the filter value is.
        return !v.IsNull() && FRValuesEqual(v.AsVariant(), FFilterValue);
    };
    Rtl::TVariant masterKey = Rtl::TVariant::Null();
    if (FHasMaster && FMasterProxy)
        if (const TkvtDataRecord *master = FMasterProxy->CurrentRecord())
            masterKey = master->GetField(FMasterKeyField).AsVariant();
    // Without a current master record, or with a null master key, rows are not narrowed by key and
    // the filter alone decides.
    if (FHasMaster && FMasterProxy && !IsNothing(masterKey)) {
        for (int pos : ForeignIndex().Find(masterKey))
            if (pos < list->Count() && passesFilter(pos))
                FFilteredIndexes.push_back(pos);
    } else {
        const int count = list->Count();
        FFilteredIndexes.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            if (passesFilter(i))
                FFilteredIndexes.push_back(i);
    }
    if (FSortField.isEmpty())
        return;
    // Sort values are fetched once per row here, so comparisons do not repeat the lookup by field
    // name.
    struct TKeyed {
        int Pos;
        TFieldValue Value;
        bool Has;
    };
    std::vector<TKeyed> keyed;
    keyed.reserve(FFilteredIndexes.size());
    for (int pos : FFilteredIndexes) {
        const TkvtDataRecord *rec = list->GetItem(pos);
        keyed.push_back({pos, rec->GetField(FSortField), rec->HasField(FSortField) || list->IsVirtualField(FSortField)});
    }
    // Descending order flips the comparison instead of reversing the result, so equal values keep
    // table order both ways: B, A, B at positions 0, 1, 2 sorts descending to 0, 2, 1.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const TKeyed &a, const TKeyed &b) {
        if (!a.Has || !b.Has)
            return false;
        const int c = a.Value.CompareTo(b.Value);
        return FSortDescending ? c > 0 : c < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        FFilteredIndexes[i] = keyed[i].Pos;
}

TkvtFRBinding::TkvtFRBinding(TkvtFRAdapter *AAdapter) : FAdapter(AAdapter) {}

// The proxy goes first, because FreeProxy clears callbacks on the data set that the second call
// may delete.
TkvtFRBinding::~TkvtFRBinding()
{
    FreeProxy();
    FreeOwnedDataset();
}

void TkvtFRBinding::SetBindingName(const QString &AValue)
{
    if (FBindingName != AValue) {
        FBindingName = AValue;
        FModified = true;
    }
}

void TkvtFRBinding::SetDataList(TkvtDataList *AValue)
{
    if (FDataList != AValue) {
        FDataList = AValue;
        FModified = true;
        // The cached positions refer to rows of the previous list.
        if (FProxy)
            FProxy->InvalidateIndexes();
    }
}

void TkvtFRBinding::SetDataset(Report::TUserDataSet *AValue)
{
    if (FDataset == AValue)
        return;
    // Whatever the adapter made for this binding goes when another data set takes its place.
    if (FOwnedDataset && FOwnedDataset.get() != AValue)
        FreeOwnedDataset();
    FDataset = AValue;
    FModified = true;
}

QString TkvtFRBinding::DisplayName() const
{
    if (!FBindingName.isEmpty())
        return FBindingName;
    return FDataset ? FDataset->UserName : QString();
}

// Copies the name and the two pointers only. The proxy's rules are not carried over, and a data
// set owned by the source remains owned by the source.
void TkvtFRBinding::Assign(const TkvtFRBinding &ASource)
{
    SetBindingName(ASource.FBindingName);
    SetDataList(ASource.FDataList);
    SetDataset(ASource.FDataset);
}

// The proxy is created on demand, so rules can be set before the run is built; later calls return
// the same object with those rules intact.
TkvtFRDataProxy *TkvtFRBinding::EnsureProxy()
{
    if (!FProxy)
        FProxy = std::make_unique<TkvtFRDataProxy>(this);
    return FProxy.get();
}

// The callbacks capture a raw proxy pointer, so they are cleared before the proxy is destroyed.
void TkvtFRBinding::FreeProxy()
{
    if (FDataset) {
        FDataset->OnFirst = nullptr;
        FDataset->OnNext = nullptr;
        FDataset->OnCheckEOF = nullptr;
        FDataset->OnGetValue = nullptr;
    }
    FProxy.reset();
}

void TkvtFRBinding::SetOwnedDataset(std::unique_ptr<Report::TUserDataSet> ADataset)
{
    FreeOwnedDataset();
    FOwnedDataset = std::move(ADataset);
    FDataset = FOwnedDataset.get();
    FModified = true;
}

// The report's lists hold plain pointers to the data set, so it is taken out of both before it is
// deleted. FDataset is cleared only if it still points to the owned object.
void TkvtFRBinding::FreeOwnedDataset()
{
    if (!FOwnedDataset)
        return;
    if (Report::TReport *report = FAdapter ? FAdapter->Report() : nullptr) {
        report->DataSets.removeAll(FOwnedDataset.get());
        report->EnabledDataSets.removeAll(FOwnedDataset.get());
    }
    if (FDataset == FOwnedDataset.get())
        FDataset = nullptr;
    FOwnedDataset.reset();
}

// Items are held by unique_ptr, so the returned pointer stays valid when the container grows.
TkvtFRBinding *TkvtFRBindings::Add(TkvtFRAdapter *AAdapter)
{
    FItems.push_back(std::make_unique<TkvtFRBinding>(AAdapter));
    return FItems.back().get();
}

// Case is ignored and the first match wins, which makes names differing only in case the same
// binding.
TkvtFRBinding *TkvtFRBindings::FindByName(const QString &AName) const
{
    for (const auto &b : FItems)
        if (b->BindingName().compare(AName, Qt::CaseInsensitive) == 0)
            return b.get();
    return nullptr;
}

TkvtFRBinding *TkvtFRBindings::FindByDataset(const Report::TReportDataSet *ADataset) const
{
    // The null test matters because a binding without a data set would otherwise match a null
    // argument.
    for (const auto &b : FItems)
        if (ADataset && b->Dataset() == ADataset)
            return b.get();
    return nullptr;
}

TkvtFRAdapter::TkvtFRAdapter() = default;

// Bindings are released here, while the adapter's own members are still alive, because
// FreeOwnedDataset asks the adapter for its report. The print handlers are removed because they
// capture this adapter.
TkvtFRAdapter::~TkvtFRAdapter()
{
    RestoreBeforePrint();
    if (FReport)
        FReport->OnAfterPrint = nullptr;
    for (int i = 0; i < FBindings.Count(); ++i) {
        FBindings.Items(i)->FreeProxy();
        FBindings.Items(i)->FreeOwnedDataset();
    }
}

void TkvtFRAdapter::SetReport(Report::TReport *AValue)
{
    if (FReport == AValue)
        return;
    // Must come before FReport changes, since the saved handler belongs to the previous report.
    RestoreBeforePrint();
    FReport = AValue;
    FProxiesBuilt = false;
}

// A known name reuses its binding, so filters, sorting and lookups already set on its proxy stay
// in force with the new list.
TkvtFRAdapter &TkvtFRAdapter::From(TkvtDataList *ADataList, Report::TUserDataSet *ADataset, const QString &ABindingName)
{
    const QString name = ABindingName.isEmpty() && ADataset ? ADataset->UserName : ABindingName;
    TkvtFRBinding *b = FBindings.FindByName(name);
    if (!b) {
        b = FBindings.Add(this);
        b->SetBindingName(name);
    }
    b->SetDataList(ADataList);
    b->SetDataset(ADataset);
    FProxiesBuilt = false;
    return *this;
}

TkvtFRAdapter &TkvtFRAdapter::From(TkvtDataList *ADataList, const QString &ABindingName)
{
    TkvtFRBinding *b = FBindings.FindByName(ABindingName);
    if (!b) {
        b = FBindings.Add(this);
        b->SetBindingName(ABindingName);
    }
    // A data set is created only when the binding has none; a repeated call just exchanges the
    // list.
    if (!b->Dataset()) {
        auto ds = std::make_unique<Report::TUserDataSet>();
        ds->UserName = ABindingName;
        // The name is copied because replace changes the string in place; "Order lines" gives
        // "frxDS_Order_lines".
        ds->Name = QStringLiteral("frxDS_") + QString(ABindingName).replace(u' ', u'_');
        b->SetOwnedDataset(std::move(ds));
    }
    b->SetDataList(ADataList);
    FProxiesBuilt = false;
    return *this;
}

// An unknown binding name is ignored silently, so From has to be called first. The same holds for
// MasterDetail, Sort and Lookup.
TkvtFRAdapter &TkvtFRAdapter::Filter(const QString &ABindingName, const QString &AFieldName, const Rtl::TVariant &AValue)
{
    if (TkvtFRBinding *b = FBindings.FindByName(ABindingName))
        b->EnsureProxy()->SetFilter(AFieldName, AValue);
    return *this;
}

TkvtFRAdapter &TkvtFRAdapter::MasterDetail(const QString &ADetailBinding, const QString &AMasterBinding,
                                           const QString &AMasterKeyField, const QString &ADetailForeignField)
{
    TkvtFRBinding *detail = FBindings.FindByName(ADetailBinding);
    TkvtFRBinding *master = FBindings.FindByName(AMasterBinding);
    // Creating the master's proxy now gives the detail a lasting pointer, as BuildProxies later
    // reuses that proxy.
    if (detail && master)
        detail->EnsureProxy()->SetMaster(master->EnsureProxy(), AMasterKeyField, ADetailForeignField);
    return *this;
}

TkvtFRAdapter &TkvtFRAdapter::Sort(const QString &ABindingName, const QString &AFieldName, bool ADescending)
{
    if (TkvtFRBinding *b = FBindings.FindByName(ABindingName))
        b->EnsureProxy()->SetSort(AFieldName, ADescending);
    return *this;
}

TkvtFRAdapter &TkvtFRAdapter::Lookup(const QString &ABindingName, const QString &AVirtualFieldName,
                                     const QString &ASourceFieldName, TkvtDataList *ALookupList,
                                     const QString &ALookupKeyField, const QString &ALookupResultField)
{
    TkvtFRBinding *b = FBindings.FindByName(ABindingName);
    if (!b)
        return *this;
    b->EnsureProxy()->AddLookup({AVirtualFieldName, ASourceFieldName, ALookupList, ALookupKeyField, ALookupResultField});
    if (Report::TUserDataSet *ds = b->Dataset()) {
        const QStringList fields = ds->FieldsText.split(u';', Qt::SkipEmptyParts);
        // Announces the virtual field on the data set at once: "A;B" with the new field C becomes
        // "A;B;C". BuildProxies later recomputes the whole list.
        if (!fields.contains(AVirtualFieldName))
            ds->FieldsText = (fields + QStringList(AVirtualFieldName)).join(u';');
    }
    return *this;
}

// Only records the names. They are resolved in PrepareRun after the template is loaded, so the
// band need not exist yet.
TkvtFRAdapter &TkvtFRAdapter::BandToDataset(const QString &ABandName, const QString &ABindingName)
{
    FBandLinks.push_back({ABandName, ABindingName});
    return *this;
}

TkvtFRAdapter &TkvtFRAdapter::Picture(const QString &ABindingName, const QString &AFieldName, const QString &APictureViewName)
{
    FPictureLinks.push_back({ABindingName, AFieldName, APictureViewName});
    return *this;
}

// Proxies are rewound in the order the bindings were added. A master added before its detail is
// thus already on its first record when the detail picks its rows.
TkvtFRAdapter &TkvtFRAdapter::InitMasterProxies()
{
    for (int i = 0; i < FBindings.Count(); ++i)
        if (TkvtFRDataProxy *p = FBindings.Items(i)->Proxy())
            p->First();
    return *this;
}

TkvtFRAdapter &TkvtFRAdapter::Reset()
{
    RestoreBeforePrint();
    FBandLinks.clear();
    FPictureLinks.clear();
    for (int i = 0; i < FBindings.Count(); ++i) {
        FBindings.Items(i)->FreeProxy();
        FBindings.Items(i)->FreeOwnedDataset();
    }
    FBindings.Clear();
    FProxiesBuilt = false;
    return *this;
}

// Joins the list's fields, its virtual fields and the lookup fields, in that order. Duplicates are
// dropped regardless of case and the first spelling stays: "Name" followed by "name" yields only
// "Name". Ordinary fields are asked for only when the list has rows.
QString TkvtFRAdapter::FieldListOf(const TkvtFRBinding &ABinding)
{
    QStringList names;
    auto addNew = [&](const QString &AName) {
        if (!names.contains(AName, Qt::CaseInsensitive))
            names.append(AName);
    };
    if (TkvtDataList *list = ABinding.DataList()) {
        if (list->Count() > 0)
            for (const QString &n : list->GetAllFieldNames())
                addNew(n);
        for (const QString &n : list->VirtualFields().GetFieldNames())
            addNew(n);
    }
    if (const TkvtFRDataProxy *p = ABinding.Proxy())
        for (const TFRLookupFieldDef &def : p->Lookups())
            addNew(def.VirtualFieldName);
    return names.join(u';');
}

void TkvtFRAdapter::RestoreBeforePrint()
{
    // The flag makes repeated calls harmless: without it a second call would overwrite the
    // restored handler with the emptied one.
    if (FPictureHandlerConnected && FReport)
        FReport->OnBeforePrint = FOldReportBeforePrint;
    FPictureHandlerConnected = false;
    FOldReportBeforePrint = nullptr;
}

void TkvtFRAdapter::BuildProxies()
{
    for (int i = 0; i < FBindings.Count(); ++i) {
        TkvtFRBinding *b = FBindings.Items(i);
        Report::TUserDataSet *ds = b->Dataset();
        if (!b->DataList() || !ds)
            continue;
        TkvtFRDataProxy *proxy = b->EnsureProxy();
        // Rows may have changed since the last run, so indexes are built afresh for this one.
        proxy->InvalidateIndexes();
        ds->FieldsText = FieldListOf(*b);
        ds->OnFirst = [proxy] { proxy->First(); };
        ds->OnNext = [proxy] { proxy->Next(); };
        ds->OnCheckEOF = [proxy](bool &AEof) { AEof = proxy->Eof(); };
        ds->OnGetValue = [proxy](const QString &AField, Rtl::TVariant &AValue) { AValue = proxy->GetValue(AField); };
    }
    FProxiesBuilt = true;
}

// Needs a non-null FReport, which the three public run methods check. The order matters: proxies
// are filled, the template is loaded, and only then are bands looked up in it.
void TkvtFRAdapter::PrepareRun(const QString &ATemplateFile)
{
    // Without this, a second run would save the adapter's own handler as the old one, and
    // HandleBeforePrint would call itself without end.
    RestoreBeforePrint();
    FReport->DataSets.clear();
    FReport->EnabledDataSets.clear();
    FProxiesBuilt = false;
    BuildProxies();
    for (int i = 0; i < FBindings.Count(); ++i)
        if (TkvtFRDataProxy *p = FBindings.Items(i)->Proxy())
            p->First();
    if (!ATemplateFile.isEmpty())
        FReport->LoadFromFile(ATemplateFile);
    for (int i = 0; i < FBindings.Count(); ++i) {
        if (Report::TUserDataSet *ds = FBindings.Items(i)->Dataset()) {
            FReport->DataSets.append(ds);
            FReport->EnabledDataSets.append(ds);
        }
    }
    for (const TFRBandLink &link : FBandLinks) {
        // The cast yields null for a missing object or one that is no band, and such a link is
        // skipped.
        auto *band = dynamic_cast<Report::TReportBand *>(FReport->FindObject(link.BandName));
        const TkvtFRBinding *b = FBindings.FindByName(link.DatasetUserName);
        if (band && band->IsDataBand() && b && b->Dataset())
            band->SetDataSet(b->Dataset());
    }
    if (!FPictureLinks.empty()) {
        FOldReportBeforePrint = FReport->OnBeforePrint;
        FReport->OnBeforePrint = [this](Report::TReportObject *AObject) { HandleBeforePrint(AObject); };
        FPictureHandlerConnected = true;
    }
    // Comes after the template is loaded, so a remembered printer is the last one set before the
    // run.
    ReadLastPrinter();
    FReport->OnAfterPrint = [this] { SaveLastPrinter(); };
}

void TkvtFRAdapter::HandleBeforePrint(Report::TReportObject *AObject)
{
    // The previous handler runs first, so for a linked picture the adapter's content is applied
    // last.
    if (FOldReportBeforePrint)
        FOldReportBeforePrint(AObject);
    if (!AObject || AObject->Kind() != Report::TObjectKind::okPicture)
        return;
    for (const TFRPictureLink &link : FPictureLinks) {
        if (link.PictureViewName.compare(AObject->Name, Qt::CaseInsensitive) != 0)
            continue;
        // The cast is unchecked and relies on the Kind test above.
        auto &picture = static_cast<Report::TPictureObject &>(*AObject);
        const TkvtFRBinding *b = FBindings.FindByName(link.BindingName);
        const TkvtDataRecord *rec = b && b->Proxy() ? b->Proxy()->CurrentRecord() : nullptr;
        const TFieldValue value = rec ? rec->GetField(link.FieldName) : TFieldValue();
        QString text = value.IsNull() ? QString() : value.AsString();
        // Strict decoding rejects line breaks and blanks, which wrapped Base64 text commonly
        // contains.
        text.remove(QRegularExpression(QStringLiteral("[\\r\\n\\t ]")));
        const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Latin-1 and UTF-8 bytes agree only for ASCII, so the last test rejects other characters.
        // Clearing on failure keeps an earlier row's image from staying in the object.
        if (text.isEmpty() || !decoded || (*decoded).isEmpty() || text.toLatin1() != text.toUtf8())
            picture.Clear();
        else
            picture.LoadFromData(*decoded);
        return;
    }
}

QString TkvtFRAdapter::PrinterSection() const
{
    return FReport ? QStringLiteral("Report_") + FReport->Name : QString();
}

// An empty settings file name switches remembering off, both here and in SaveLastPrinter. If
// nothing is stored, the report keeps its current printer.
void TkvtFRAdapter::ReadLastPrinter()
{
    if (!FReport || FSettingsFileName.isEmpty())
        return;
    const QString printer = Ini::TIniFile::Load(FSettingsFileName).ReadString(PrinterSection(), kLastPrinterKey, QString());
    if (!printer.isEmpty())
        FReport->PrinterName = printer;
}

void TkvtFRAdapter::SaveLastPrinter()
{
    if (!FReport || FSettingsFileName.isEmpty())
        return;
    // The file is loaded again before writing, so that entries of other reports are carried over
    // when it is saved.
    Ini::TIniFile ini = Ini::TIniFile::Load(FSettingsFileName);
    ini.WriteString(PrinterSection(), kLastPrinterKey, FReport->PrinterName);
    ini.Save(FSettingsFileName);
}

bool TkvtFRAdapter::PrepareReport()
{
    if (!FReport)
        return false;
    // An empty file name skips loading and runs the layout the report already holds.
    PrepareRun(QString());
    return FReport->PrepareReport();
}

bool TkvtFRAdapter::ShowReport()
{
    if (!FReport)
        return false;
    PrepareRun(QString());
    return FReport->ShowReport();
}

bool TkvtFRAdapter::LoadAndShow(const QString &AFileName)
{
    if (!FReport)
        return false;
    PrepareRun(AFileName);
    return FReport->ShowReport();
}
