/*
 * Prices a print order held in a tab's record lists: the components first, then their prepress and
 * postpress works, then the item totals and last the order totals. A TCalcRun reads rows through
 * TCalcRow and collects what is written through them in TPendingWrites. Reads look there before
 * the cell, so a step sees the results of the steps before it while the records are still
 * unchanged. Commit then stores the values that differ. The free functions at the end wrap a run
 * around the whole order or one step, while the set of unpriced prints outlives the runs.
 */
#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Orders/umCALCULATION_p.h"

#include "Platform/Rtl/Rtl.Math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <functional>
#include <unordered_set>

using namespace Calculation;

// ---- Pending writes ----

int TPendingWrites::SlotOf(const TkvtDataRecord *ARecord) const
{
    // A row's fields are mostly read and written one after another.
    if (ARecord != FLastRecord) {
        FLastRecord = ARecord;
        // A miss is remembered too, as slot -1, so Set has to correct FLastSlot itself once it
        // gives the record a slot.
        FLastSlot = FSlots.value(ARecord, -1);
    }
    return FLastSlot;
}

void TPendingWrites::Reserve(qsizetype ARecords)
{
    FSlots.reserve(ARecords);
    FRecords.reserve(size_t(ARecords));
}

// Returns null when nothing is pending for the field, and the caller then reads the cell. The
// pointer leads into the record's vector of writes, so it must be used before the next Set or
// Commit.
const TFieldValue *TPendingWrites::Find(const TkvtDataRecord *ARecord, int AColumn, const QString &AFieldName) const
{
    const int slot = SlotOf(ARecord);
    // MayHold rules out a column without a scan; a hit still has to be confirmed by Names.
    if (slot < 0 || !FRecords[size_t(slot)].MayHold(AColumn))
        return nullptr;
    for (const TFieldWrite &write : FRecords[size_t(slot)].Fields)
        if (write.Names(AColumn, AFieldName))
            return &write.Value;
    return nullptr;
}

namespace {

// The cell holds exactly this value, of the same type and with the same bits, so a read sees no
// difference and SetField would change nothing.
bool SameAsCell(const TkvtDataRecord *ARecord, int AColumn, const TFieldValue &AValue)
{
    // A negative column has no cell to compare with, and a list that validates on modify must get
    // its writes through SetField even when the value is the same.
    if (AColumn < 0 || ARecord->Owner()->ValidateOnModify())
        return false;
    const TFieldValue cell = ARecord->Cell(AColumn);
    if (cell.FieldType() != AValue.FieldType())
        return false;
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: return true;
    case TThSafeFieldType::tftInteger: return cell.IntValue() == AValue.IntValue();
    case TThSafeFieldType::tftBoolean: return cell.BoolValue() == AValue.BoolValue();
    // Comparing bits keeps 0.0 and -0.0 apart and lets a NaN match itself, which == would not do.
    case TThSafeFieldType::tftFloat:
        return std::bit_cast<quint64>(cell.FloatValue()) == std::bit_cast<quint64>(AValue.FloatValue());
    // Other types, strings among them, count as different here and are compared only in Commit.
    default: return false;
    }
}

} // namespace

void TPendingWrites::Set(TkvtDataRecord *ARecord, int AColumn, const QString &AFieldName, TFieldValue AValue)
{
    // Room for the first record of a list.
    constexpr size_t kFieldsAtFirst = 8;
    int slot = SlotOf(ARecord);
    if (slot < 0) {
        // The record takes its place at its first write, also when that write is kept back below.
        slot = int(FRecords.size());
        // The slot is the index the record is about to get in FRecords, so the push_back below
        // must follow with no other insertion between. FLastSlot still holds the -1 that SlotOf
        // has just cached for this record.
        FSlots.insert(ARecord, slot);
        FLastSlot = slot;
        const TkvtDataList *list = ARecord->Owner();
        // Finds the entry of the record's list in FWidths, which holds the most fields pending so
        // far for one record of that list. The index is kept rather than a pointer, as FWidths may
        // grow and move.
        size_t width = 0;
        while (width < FWidths.size() && FWidths[width].first != list)
            ++width;
        if (width == FWidths.size())
            FWidths.emplace_back(list, kFieldsAtFirst);
        FRecords.push_back(TRecordWrites{ARecord, width, {}});
    }
    TRecordWrites &record = FRecords[size_t(slot)];
    auto &fields = record.Fields;
    if (record.MayHold(AColumn))
        for (TFieldWrite &write : fields)
            if (write.Names(AColumn, AFieldName)) {
                // A pending value is replaced before the cell is compared. With 5 in the cell,
                // writing 7 and then 5 must leave 5 pending; dropping the second write because it
                // equals the cell would leave reads returning 7.
                write.Value = std::move(AValue);
                return;
            }
    // A value the cell already holds needs no write: reads find it in the cell.
    if (SameAsCell(ARecord, AColumn, AValue))
        return;
    // Without the mark, MayHold could rule the column out, and Find would miss the write added
    // below.
    record.Mark(AColumn);
    size_t &width = FWidths[record.Width].second;
    if (fields.empty())
        fields.reserve(width);
    fields.push_back(TFieldWrite{AFieldName, AColumn, std::move(AValue)});
    // Later records of the same list reserve this many fields at their first kept write.
    width = std::max(width, fields.size());
}

namespace {

// SetField would change nothing: the write needs none of its work.
bool AlreadyStored(const TkvtDataRecord *ARecord, int AColumn, const TFieldValue &AValue)
{
    // The same two exceptions as in SameAsCell: without a column there is nothing to compare, and
    // validating lists get each pending write.
    if (AColumn < 0 || ARecord->Owner()->ValidateOnModify())
        return false;
    const TFieldValue &cell = ARecord->Cell(AColumn);
    if (cell.FieldType() == TThSafeFieldType::tftString && AValue.FieldType() == TThSafeFieldType::tftString)
        return cell.StringValue() == AValue.StringValue();
    return cell.CompareTo(AValue) == 0;
}

} // namespace

// Stores the pending values record by record, in the order in which the records were first
// written, and leaves the object empty for further use.
void TPendingWrites::Commit()
{
    for (const TRecordWrites &record : FRecords)
        for (const TFieldWrite &write : record.Fields)
            if (!AlreadyStored(record.Record, write.Column, write.Value))
                record.Record->SetField(write.Name, write.Value);
    FRecords.clear();
    FSlots.clear();
    // The cached slot would otherwise point into the emptied FRecords if the same record came
    // next.
    FLastRecord = nullptr;
    FLastSlot = -1;
}

TFieldValue TCalcRow::Ref(const QString &AFieldName) const
{
    // A row without a record reads as an empty value, and Set ignores it, so the result of a
    // failed Find can be read without a check.
    return FRecord ? FRun->Read(FRecord, AFieldName) : TFieldValue();
}

TFieldValue TCalcRow::Get(const QString &AFieldName) const { return Ref(AFieldName); }
qint32 TCalcRow::Int(const QString &AFieldName) const { return Ref(AFieldName).AsInteger(); }
qint64 TCalcRow::Int64(const QString &AFieldName) const { return Ref(AFieldName).AsInt64(); }
double TCalcRow::Float(const QString &AFieldName) const { return Ref(AFieldName).AsFloat(); }
bool TCalcRow::Bool(const QString &AFieldName) const { return Ref(AFieldName).AsBoolean(); }

void TCalcRow::Set(const QString &AFieldName, TFieldValue AValue) const
{
    if (FRecord)
        FRun->Write(FRecord, AFieldName, std::move(AValue));
}

// ---- The walk ----

TCalcRun::TCalcRun(ICalcOrderTab *ATab, TCalcCache &ACache) : FTab(ATab), FCache(ACache) {}

// Builds the index of a list at its first use and keeps it for the life of the run. Records added
// later, or a changed ID or PARENT_ID, do not show up in it.
TCalcRun::TListRows &TCalcRun::RowsOf(const TkvtDataList *AList)
{
    // FLastRows is tested as well because a null list is a valid argument and could equal
    // FLastList before any rows exist.
    if (AList == FLastList && FLastRows)
        return *FLastRows;
    FLastList = AList;
    for (const auto &[list, rows] : FRows)
        if (list == AList)
            return *(FLastRows = rows.get());
    // The rows are held by pointer, so references handed out earlier stay valid when FRows grows.
    FRows.emplace_back(AList, std::make_unique<TListRows>());
    TListRows &rows = *(FLastRows = FRows.back().second.get());
    if (!AList)
        return rows;
    const int idColumn = AList->GetFieldIndex(fID.toLower());
    const int parentColumn = AList->GetFieldIndex(fPARENT_ID.toLower());
    const std::vector<TkvtDataRecord *> &records = AList->GetAll();
    rows.ByID.reserve(qsizetype(records.size()));
    for (TkvtDataRecord *record : records) {
        const qint64 id = record->Cell(idColumn).AsInt64();
        // With duplicate IDs the first record in the list wins; ByParent below still gets all of
        // them, in list order.
        if (!rows.ByID.contains(id))
            rows.ByID.insert(id, record);
        rows.ByParent[record->Cell(parentColumn).AsInt64()].push_back(record);
    }
    return rows;
}

int TCalcRun::ColumnOf(const TkvtDataList *AList, const QString &AFieldName)
{
    // The walk adds no column, so a name keeps its column for the whole walk. The names the walk
    // reads are mostly the same constants: their text's address finds them before any hashing.
    return FByNameText.Find(quint64(quintptr(AList)), AFieldName, [&] {
        // The second level finds the column by the name's content. Negative results are stored
        // too, so a field without a column is looked up in the list only once.
        TListRows &rows = RowsOf(AList);
        auto column = rows.Columns.constFind(AFieldName);
        if (column == rows.Columns.cend())
            column = rows.Columns.insert(AFieldName, !AList                             ? -1
                                                     : AList->IsVirtualField(AFieldName) ? kVirtualColumn
                                                                                         : AList->GetFieldIndex(AFieldName.toLower()));
        return *column;
    });
}

// Pending values come first, then a virtual field through GetField, and otherwise the cell itself.
TFieldValue TCalcRun::Read(const TkvtDataRecord *ARecord, const QString &AFieldName)
{
    const int column = ColumnOf(ARecord->Owner(), AFieldName);
    if (const TFieldValue *pending = FWrites.Find(ARecord, column, AFieldName))
        return *pending;
    if (column == kVirtualColumn)
        return ARecord->GetField(AFieldName);
    return ARecord->Cell(column);
}

void TCalcRun::Write(TkvtDataRecord *ARecord, const QString &AFieldName, TFieldValue AValue)
{
    FWrites.Set(ARecord, ColumnOf(ARecord->Owner(), AFieldName), AFieldName, std::move(AValue));
}

// An unknown ID or a null list gives a row without a record, which callers test as false.
TCalcRow TCalcRun::Find(TkvtDataList *AList, qint64 AID)
{
    return Row(RowsOf(AList).ByID.value(AID, nullptr));
}

const std::vector<TkvtDataRecord *> &TCalcRun::Children(TkvtDataList *AList, qint64 AParentID)
{
    // One shared empty vector lets the method return a reference also for a parent without
    // children.
    static const std::vector<TkvtDataRecord *> none;
    const TListRows &rows = RowsOf(AList);
    const auto children = rows.ByParent.constFind(AParentID);
    return children == rows.ByParent.cend() ? none : *children;
}

qint32 TCalcRun::ItemQuantity(const TCalcRow &AItem)
{
    return AItem.Bool(fQUANTITY_CUSTOM_FL) ? AItem.Int(fQUANTITY_CUSTOM) : AItem.Int(fQUANTITY);
}

// A positive PARENTCOMP_ID is the parent's ID. A negative one names a sibling in the same item by
// its INTERNAL_INDEX: -2 means the sibling whose index is 2. Zero means no parent.
TCalcRow TCalcRun::ParentComponent(const TCalcRow &AComponent)
{
    const qint64 parentID = AComponent.Int64(fPARENTCOMP_ID);
    if (parentID > 0)
        return Find(Components(), parentID);
    if (parentID < 0)
        for (TkvtDataRecord *sibling : Children(Components(), AComponent.Int64(fPARENT_ID)))
            if (sibling != AComponent.Record() && Row(sibling).Int64(fINTERNAL_INDEX) == -parentID)
                return Row(sibling);
    return {};
}

void TCalcRun::CalcComponentInWalk(TkvtDataRecord *AComponent)
{
    // The map is node-based: the entry stays where it is while the parent is priced.
    TWalkState &state = FWalkComponents.try_emplace(AComponent, TWalkState::wsWaiting).first->second;
    // A component that is being priced returns here as well as a finished one. If two components
    // name each other as parent, the recursion therefore ends instead of running forever.
    if (state != TWalkState::wsWaiting)
        return;
    state = TWalkState::wsPricing;
    const TCalcRow component = Row(AComponent);
    const TCalcDevice *device = FCache.GetDevice(component.Int(fDEVICE_ID));
    // Laminating and thermo-press read their parent's run: price the parent first.
    if (device && (device->DeviceType == 19 || device->DeviceType == 20))
        if (const TCalcRow parent = ParentComponent(component);
            parent && FWalkComponents.find(parent.Record()) != FWalkComponents.end())
            CalcComponentInWalk(parent.Record());
    CalcComponent(component);
    state = TWalkState::wsPriced;
}

void TCalcRun::RecalcOrder(const TCalcRow &AOrder)
{
    const std::vector<TkvtDataRecord *> &items = Children(Items(), AOrder.Int64(fID));
    // This pass registers all components of the order before any is priced, because
    // CalcComponentInWalk tells by the map whether a parent belongs to the walk. It also counts
    // the works, so that room can be reserved for one order row, the items, the components and
    // their works.
    qsizetype works = 0;
    for (TkvtDataRecord *item : items)
        for (TkvtDataRecord *component : Children(Components(), Row(item).Int64(fID))) {
            FWalkComponents.try_emplace(component, TWalkState::wsWaiting);
            const qint64 componentID = Row(component).Int64(fID);
            works += qsizetype(Children(PrePress(), componentID).size() + Children(PostPress(), componentID).size());
        }
    FWrites.Reserve(1 + qsizetype(items.size() + FWalkComponents.size()) + works);
    for (TkvtDataRecord *item : items) {
        const TCalcRow itemRow = Row(item);
        for (TkvtDataRecord *component : Children(Components(), itemRow.Int64(fID))) {
            // The order matters from here on: the component's price, its works, the sums of the
            // works, the item and at last the order, each reading what the earlier ones left
            // pending.
            CalcComponentInWalk(component);
            const TCalcRow componentRow = Row(component);
            const qint64 componentID = componentRow.Int64(fID);
            // The works' component as each work finds it by its PARENT_ID, and its quantity.
            const TCalcRow owner = Find(Components(), componentID);
            const double quantity = owner ? ItemQuantity(Find(Items(), owner.Int64(fPARENT_ID))) : 0;
            // Prices the works of one list and stores their two sums on the component. The costs
            // are read after CalcAddWork, so they are the new ones. A component without works gets
            // zeros, which replace the sums of works since removed.
            const auto priceWorks = [&](TkvtDataList *AWorks, const QString &AFirstField, const QString &ARetField) {
                double first = 0, ret = 0;
                for (TkvtDataRecord *work : Children(AWorks, componentID)) {
                    const TCalcRow workRow = Row(work);
                    if (owner)
                        CalcAddWork(workRow, owner, quantity);
                    first += workRow.Float(fFIRST_COST);
                    ret += workRow.Float(fRET_COST);
                }
                componentRow.Set(AFirstField, first);
                componentRow.Set(ARetField, ret);
            };
            priceWorks(PrePress(), fFIRST_PREPR_COST, fRET_PREPR_COST);
            priceWorks(PostPress(), fFIRST_POSTP_COST, fRET_POSTP_COST);
        }
        CalcItemTotals(itemRow);
    }
    CalcOrderTotals(AOrder);
}

// ---- Totals ----

namespace {

// The item total rounded half away from zero to the decimals in the low byte of ROUND_ORDER_ID.
double RoundItemTotal(double AValue, int ARoundOrderID)
{
    // For example, 258 is 0x102, so its low byte asks for 2 decimals. At kRoundOrderKeepAll or
    // above, the value stays unrounded.
    const int decimals = ARoundOrderID & 0xFF;
    return decimals >= kRoundOrderKeepAll ? AValue : Rtl::RoundMoney(AValue, decimals);
}

// Cash, card and mixed payments pay whole roubles.
bool IsWholeRoublePayment(int APaymentTypeID) { return APaymentTypeID == 0 || APaymentTypeID == 1 || APaymentTypeID == 3; }

// A unit price with more decimals than ROUND_ITEM_ID allows is raised to the next step.
double CutUnitPrice(double AValue, int ARoundItemID)
{
    // Zero or less means no limit, not whole units. A price that already fits is returned before
    // scaling, because 1.1 * 100 gives 110.00000000000001 in doubles and must not be taken for a
    // price to raise.
    if (ARoundItemID <= 0 || Rtl::DecimalPlaces(AValue) <= ARoundItemID)
        return AValue;
    // With 2 decimals, 1.234 becomes 123.4, is raised to 124 and returns as 1.24. If the scaling
    // overflows, the price is left as it was.
    const double scale = std::pow(10.0, ARoundItemID);
    const double scaled = AValue * scale;
    return std::isfinite(scaled) ? Rtl::CeilDecimal(scaled) / scale : AValue;
}

constexpr int kBreakCount = 10;

} // namespace

// Reads the costs already stored or pending on the item's components, so these must be priced
// first. The order's sums are not touched; CalcOrderTotals has to follow for them.
void TCalcRun::CalcItemTotals(const TCalcRow &AItem)
{
    double q = ItemQuantity(AItem);
    if (AItem.Bool(fPRICE_FOR_COMPL_FL) && AItem.Int(fQUANTITY_IN_COMPL) > 0)
        q *= AItem.Int(fQUANTITY_IN_COMPL);

    // Add-on works and materials are summed apart from the retail total because price type 3 adds
    // them separately. Inactive components count in none of the sums.
    double addworks = 0, materials = 0, first = 0, retail = 0, design = 0;
    bool hasDesign = false;
    for (TkvtDataRecord *record : Children(Components(), AItem.Int64(fID))) {
        const TCalcRow comp = Row(record);
        if (!comp.Bool(fACTIVE_FL))
            continue;
        const double retPrepr = comp.Float(fRET_PREPR_COST), retPostp = comp.Float(fRET_POSTP_COST);
        const double retMat = comp.Float(fRET_MAT_COST);
        addworks += retPrepr + retPostp;
        materials += retMat;
        first += comp.Float(fFIRST_MAT_COST) + comp.Float(fFIRST_PRINT_COST) + comp.Float(fFIRST_PREPR_COST) +
                 comp.Float(fFIRST_POSTP_COST);
        retail += retMat + comp.Float(fRET_PRINT_COST) + retPrepr + retPostp;
        if (comp.Int(fCOMP_TYPE_ID) == 13) {
            design += comp.Float(fRET_CONTRA_COST);
            hasDesign = true;
        }
    }

    // A first price of 0 counts as not given, and the components' cost per unit takes its place.
    // With a quantity of 0 it stays 0.
    double firstManual = AItem.Float(fFIRST_MANUAL_PRICE);
    if (firstManual == 0 && q > 0)
        firstManual = first / q;
    const int priceType = AItem.Int(fPRICE_TYPE_ID);
    if (priceType == 2) {
        first = q * firstManual;
        retail = q * AItem.Float(fRET_MANUAL_PRICE);
    } else if (priceType == 3) {
        // Price breaks: the price is that of the last break before the first one above the
        // quantity. With breaks at 100, 500 and 1000, a quantity of 600 stops at the third and
        // takes PRICE_2; a quantity below 100 takes PRICE_1.
        double price = 0;
        int largest = 0, largestIndex = 1;
        for (int i = 1; i <= kBreakCount; ++i) {
            const int quant = AItem.Int(QStringLiteral("QUANT_%1").arg(i));
            // Unused breaks with quantity 0 after a filled one do not move largestIndex.
            if (quant >= largest) {
                largest = quant;
                largestIndex = i;
            }
            if (quant > q) {
                price = AItem.Float(QStringLiteral("PRICE_%1").arg(i == 1 ? 1 : i - 1));
                break;
            }
        }
        // No break lies above the quantity, or the price found is 0: the largest break seen gives
        // the price. For 1000 or more in the example above that is PRICE_3.
        if (price == 0)
            price = AItem.Float(QStringLiteral("PRICE_%1").arg(largestIndex));
        retail = q * price;
        if (!AItem.Bool(fADDWORKS_INCL_FL))
            retail += addworks;
        if (!AItem.Bool(fMATERIALS_INCL_FL))
            retail += materials;
    }

    // Stored before the discount or markup, as the order's own discount amount is worked out from
    // this value.
    AItem.Set(fRET_TOTAL_COST_ORIG, retail);
    const double disc = AItem.Float(fDISC_MARKUP_PERCENT) / 100 * retail;
    AItem.Set(fDISC_MARKUP_REAL, disc);
    // On 1000 with 10 percent, type 1 gives 900 and type 2 gives 1100. Other types leave the total
    // alone, though the amount of 100 is still recorded.
    const int discType = AItem.Int(fDISC_MARKUP_TYPE_ID);
    if (discType == 1)
        retail -= disc;
    else if (discType == 2)
        retail += disc;

    double firstUnit = 0, retUnit = 0;
    // Below one unit no division is made: the unit prices stay 0 and the item's retail total is
    // the design cost alone.
    if (q >= 1) {
        firstUnit = first / q;
        // Design is taken out before the unit price is cut and added back to the total uncut. For
        // 100 units, a retail total of 1250 with 250 of design gives a unit price of 10, and then
        // 1000 + 250. A manual price (type 2) is taken as not containing design, so nothing is
        // subtracted.
        retUnit = hasDesign && priceType == 2 ? retail / q : (retail - design) / q;
        retUnit = CutUnitPrice(retUnit, FCache.RoundItemID());
    }
    // The total is built up again from the cut unit price so that the two agree. Three units for
    // 10.00 at 2 decimals cost 3.34 each, which makes 10.02 and not 10.00.
    const double retailExcl = RoundItemTotal(q * retUnit, FCache.RoundOrderID());

    AItem.Set(fIS_EXISTS_DESIGN_FL, hasDesign);
    AItem.Set(fFIRST_TOTAL_COST, first);
    AItem.Set(fRET_TOTAL_COST, retailExcl + design);
    AItem.Set(fRET_TOTAL_COST_DES, design);
    AItem.Set(fRET_TOTAL_COST_EXCL_DES, retailExcl);
    AItem.Set(fFIRST_ITEM_PRICE, firstUnit);
    AItem.Set(fRET_ITEM_PRICE, retUnit);
    AItem.Set(fFIRST_MANUAL_PRICE, firstManual);
}

namespace {

// The components whose print the last walk over them found no price for.
std::unordered_set<const TkvtDataRecord *> &UnpricedPrints()
{
    // Shared by all runs until the program ends. The record addresses serve only as keys and are
    // not followed.
    static std::unordered_set<const TkvtDataRecord *> components;
    return components;
}

} // namespace

// The fields are stored first, so if that throws, the print marks keep their earlier state. Only
// components listed in FPrintPrices change their mark.
void TCalcRun::Commit()
{
    FWrites.Commit();
    for (const auto &[component, hasPrice] : FPrintPrices) {
        if (hasPrice)
            UnpricedPrints().erase(component);
        else
            UnpricedPrints().insert(component);
    }
}

// Also false for a component whose print no committed run has looked at.
bool PrintHasNoPrice(const TkvtDataRecord *AComponent) { return UnpricedPrints().count(AComponent) > 0; }

void TCalcRun::CalcOrderTotals(const TCalcRow &AOrder)
{
    double sumFirst = 0, sumRetail = 0, sumOrig = 0;
    for (TkvtDataRecord *record : Children(Items(), AOrder.Int64(fID))) {
        const TCalcRow item = Row(record);
        sumFirst += item.Float(fFIRST_TOTAL_COST);
        sumRetail += item.Float(fRET_TOTAL_COST);
        sumOrig += item.Float(fRET_TOTAL_COST_ORIG);
    }
    AOrder.Set(fFIRST_SUM, sumFirst);
    // To the kopeck; cash, card and mixed payments (types 0, 1, 3) drop the kopecks.
    double retailSum = Rtl::RoundMoney(sumRetail + AOrder.Float(fDELIVERY_COST));
    if (IsWholeRoublePayment(AOrder.Int(fPAYMENT_TYPE_ID)))
        retailSum = Rtl::TruncDecimal(retailSum);
    AOrder.Set(fRETAIL_SUM, retailSum);
    AOrder.Set(fBALANCE_SUM, retailSum - AOrder.Float(fPAYMENT_SUM));
    AOrder.Set(fINCOME_SUM, retailSum - sumFirst);
    // Only the amount is recorded here, taken from the undiscounted item totals; RETAIL_SUM does
    // not include it. Originals of 2000 at 5 percent give 100.
    AOrder.Set(fORD_DISC_MARKUP_REAL, sumOrig * AOrder.Int(fORD_DISC_MARKUP_PERCENT) / 100);
}

// ---- The driver ----

namespace {

// Runs every step even when one fails, then raises the first failure.
void RunAll(std::initializer_list<std::function<void()>> ASteps)
{
    std::exception_ptr failure;
    for (const std::function<void()> &step : ASteps) {
        try {
            step();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Null when the tab has no order list or its current order is not in it.
TkvtDataRecord *OrderOf(ICalcOrderTab *ATab)
{
    TkvtDataList *orders = ATab->kvtWO_ORDERS();
    return orders ? orders->FindByFieldFast(fID, ATab->CurOrderID()) : nullptr;
}

// One step of the calculation on the tab's rows, written when it has finished.
void RunStep(ICalcOrderTab *ATab, const std::function<void(TCalcRun &)> &AStep)
{
    if (!ATab)
        return;
    TCalcRun run(ATab, *EnsureCalcCache());
    AStep(run);
    // Reached only if the step did not throw; otherwise its pending values vanish with the run and
    // the rows stay unchanged.
    run.Commit();
}

class TPriceCalculation final : public IPriceCalculation {
public:
    // The leading :: selects the free function; without it the method would call itself.
    void RecalcCurrentOrder(bool AForce) override { ::RecalcCurrentOrder(AForce); }
};

} // namespace

// Without AForce only the grid is refreshed. With it, the current order is recalculated unless it
// is blocked, while the tab's events are suspended.
void RecalcCurrentOrder(bool AForce)
{
    ICalcOrderTab *tab = gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr;
    if (!tab)
        return;
    if (!AForce) {
        tab->BeginBusy();
        RunAll({[tab] { tab->RefreshOrdersGrid(); }, [tab] { tab->EndBusy(); }});
        return;
    }
    tab->WO_SuspendEvents();
    TkvtDataRecord *order = nullptr;
    TCalcCache *cache = nullptr;
    try {
        order = OrderOf(tab);
        if (order && !order->GetField(fBLOCK_RECALC_FL).AsBoolean())
            cache = EnsureCalcCache();
    } catch (...) {
        tab->WO_ResumeEvents();
        throw;
    }
    // The cache is set only when an order was found and is not blocked, so order is not null past
    // this point. The busy state has not begun yet, and resuming the events is the only thing to
    // undo.
    if (!cache) {
        tab->WO_ResumeEvents();
        return;
    }
    tab->BeginBusy();
    // Runs after success and failure alike. Events resume last, so the grid is refreshed while
    // they are still suspended.
    const auto finish = [tab] {
        RunAll({[tab] { tab->RefreshOrdersGrid(); }, [tab] { tab->EndBusy(); }, [tab] { tab->WO_ResumeEvents(); }});
    };
    try {
        TCalcRun run(tab, *cache);
        run.RecalcOrder(run.Row(order));
        run.Commit();
    } catch (...) {
        try {
            finish();
        } catch (...) {
            // The failure of the walk is the one to report.
        }
        throw;
    }
    finish();
}

void CalcItemTotals(ICalcOrderTab *ATab, qint64 AItemID)
{
    RunStep(ATab, [AItemID](TCalcRun &ARun) {
        if (const TCalcRow item = ARun.Find(ARun.Items(), AItemID))
            ARun.CalcItemTotals(item);
    });
}

void CalcOrderTotals(ICalcOrderTab *ATab)
{
    RunStep(ATab, [ATab](TCalcRun &ARun) {
        if (TkvtDataRecord *order = OrderOf(ATab))
            ARun.CalcOrderTotals(ARun.Row(order));
    });
}

// Recalculates the order's sums from the item totals as they stand and stores them only if one
// differs. Returns true when something was stored.
bool CalcOrderTotalsWhenStale(ICalcOrderTab *ATab)
{
    TkvtDataRecord *order = ATab ? OrderOf(ATab) : nullptr;
    if (!order || order->GetField(fBLOCK_RECALC_FL).AsBoolean())
        return false;
    TCalcRun run(ATab, *EnsureCalcCache());
    const TCalcRow row = run.Row(order);
    run.CalcOrderTotals(row);
    for (const QString &field : {fFIRST_SUM, fRETAIL_SUM, fBALANCE_SUM, fINCOME_SUM})
        if (Rtl::RoundMoney(row.Float(field)) != Rtl::RoundMoney(order->GetFloat(field))) {
            run.Commit();
            return true;
        }
    return false;
}

void CalcComponent(ICalcOrderTab *ATab, qint64 ACompID)
{
    RunStep(ATab, [ACompID](TCalcRun &ARun) {
        if (const TCalcRow component = ARun.Find(ARun.Components(), ACompID))
            ARun.CalcComponent(component);
    });
}

void CalcAddWork(ICalcOrderTab *ATab, qint64 AWorkID, TkvtDataList *AWorks)
{
    RunStep(ATab, [AWorkID, AWorks](TCalcRun &ARun) {
        if (const TCalcRow work = ARun.Find(AWorks, AWorkID))
            ARun.CalcAddWork(work);
    });
}

IPriceCalculation &PriceCalculation()
{
    static TPriceCalculation calculation;
    return calculation;
}
