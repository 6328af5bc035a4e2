// Services that several frames and the data module share: holding the section grids during a
// save, copying product parts between templates and orders, material totals, the entity-bus
// announcement of a cloned order and the order list's server paging.

#include "Velmora_2/Model/umDMM.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <QScopeGuard>

#include <array>
#include <map>

namespace {

std::vector<TkvtVTAdapter *> SectionGrids()
{
    // Sections that are not open contribute nothing, and an adapter may still be null, which is
    // why the callers test each entry.
    std::vector<TkvtVTAdapter *> grids;
    if (IFrCUSTOMERS *customers = gSections.FrCUSTOMERS)
        grids.insert(grids.end(), {customers->vtaContragents(), customers->vtaContacts()});
    if (IFrSTORAGE *storage = gSections.FrSTORAGE)
        grids.insert(grids.end(), {storage->vtaHB_STORAGE(), storage->vtaHB_STORAGE_FO()});
    return grids;
}

} // namespace

void TDMM::BeginUpdateAll()
{
    // The grids are collected afresh here and in EndUpdateAll. The two calls must be paired, and
    // no section may open or close between them, or a grid gets one call without the other.
    for (TkvtVTAdapter *grid : SectionGrids())
        if (grid)
            grid->BeginUpdate();
}

void TDMM::EndUpdateAll()
{
    for (TkvtVTAdapter *grid : SectionGrids())
        if (grid)
            grid->EndUpdate();
}

namespace {

// The rows of a list by PARENT_ID, taken once: rows added afterwards are not in it.
class TChildIndex {
public:
    const std::vector<TkvtDataRecord *> &Children(TkvtDataList *AList, qint64 AParentID)
    {
        // Static, because the method returns a reference that must outlive the call.
        static const std::vector<TkvtDataRecord *> none;
        if (!AList)
            return none;
        auto found = FIndexes.find(AList);
        // The first request for a list groups its rows in one pass; later requests are plain
        // lookups. A list without the parent_id column gets an empty index, so it has no children
        // for any parent. The record pointers are borrowed from the list.
        if (found == FIndexes.end()) {
            QHash<qint64, std::vector<TkvtDataRecord *>> index;
            const int column = AList->GetFieldIndex(QStringLiteral("parent_id"));
            if (column >= 0)
                for (TkvtDataRecord *record : AList->GetAll())
                    index[record->Cell(column).AsInt64()].push_back(record);
            found = FIndexes.emplace(AList, std::move(index)).first;
        }
        const auto rows = found->second.constFind(AParentID);
        return rows == found->second.constEnd() ? none : rows.value();
    }

private:
    // A std::map does not move its entries when others are added. A caller can therefore loop over
    // the children from one list while it asks for those of another.
    std::map<const TkvtDataList *, QHash<qint64, std::vector<TkvtDataRecord *>>> FIndexes;
};

bool IsComponentList(const TkvtDataList *AList, const IFrORDER *ATab)
{
    // The known lists are recognised by address first. The object name then catches component
    // lists that belong to neither the data module nor the open tab. AList must not be null.
    if (DMM && AList == DMM->kvtHB_PROD_COMP)
        return true;
    if (ATab && AList == ATab->kvtWO_PROD_COMP())
        return true;
    const QString name = AList->objectName();
    return name == u"kvtHB_PROD_COMP" || name == u"kvtWO_PROD_COMP";
}

bool Accepts(const TkvtDataList *ADest, const QString &AField)
{
    // When the destination declares its fields, a field it lacks is left out of the copy. Without
    // declarations every field passes except DELETED, so a copy does not take over the deletion
    // mark.
    if (!ADest->FieldDefs().IsEmpty())
        return ADest->FieldDefs().FindField(AField) != nullptr;
    return AField.compare(u"DELETED", Qt::CaseInsensitive) != 0;
}

IFrORDER *OpenTab() { return gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr; }

// One copy operation with the state its recursion shares. Copy duplicates the rows of one parent
// and calls CopyChildren for each component, which calls Copy again for the four child lists.
// Those are not component lists, so the descent ends there. Variant and Tab decide which lists
// take part; Index keeps rows added during the run out of the sources.
struct TCopyRun {
    TCopyVariant Variant;
    IFrORDER *Tab;
    TChildIndex Index;

    void Copy(TkvtDataList *ASource, TkvtDataList *ADest, qint64 AKey, qint64 AParKey)
    {
        if (!ASource || !ADest)
            return;
        const bool components = IsComponentList(ASource, Tab);
        const QStringList names = ASource->GetAllFieldNames();
        // A snapshot: the loop below appends to ADest, which may be ASource.
        const std::vector<TkvtDataRecord *> rows = Index.Children(ASource, AKey);
        qint64 maxIndex = 0;
        for (const TkvtDataRecord *row : rows) {
            // A row without an ID reads as -1, and the test for a positive ID below then keeps the
            // copy from looking for its children.
            const qint64 oldId = row->HasField(QStringLiteral("ID")) ? row->GetInt64(QStringLiteral("ID"), -1) : -1;
            const qint64 newId = nextTempId();
            TkvtDataRecord *copy = ADest->Add();
            for (const QString &name : names) {
                if (name.compare(u"RID", Qt::CaseInsensitive) == 0 || !row->HasField(name) || !Accepts(ADest, name))
                    continue;
                copy->SetField(name, row->GetField(name));
            }
            // The loop above may have copied the source's own ID and PARENT_ID, so both must be
            // set after it. Otherwise the copy would still hang under the old parent.
            copy->SetField(QStringLiteral("ID"), TFieldValue(newId));
            copy->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParKey));
            if (!components)
                continue;
            // Read from the copy, not the source: if the destination refuses INTERNAL_INDEX, the
            // value counts as 0.
            maxIndex = std::max(maxIndex, copy->GetInt64(QStringLiteral("INTERNAL_INDEX"), 0));
            if (oldId > 0)
                CopyChildren(oldId, newId);
        }
        // The counter of the new parent must not lie below an index now in use. Copying components
        // 2, 5 and 3 gives 5: a counter of 4 becomes 5, a counter of 7 stays.
        if (components && maxIndex > 0)
            RaiseCounter(AParKey, maxIndex);
    }

    void CopyChildren(qint64 AOldId, qint64 ANewId)
    {
        // Both arrays keep the same order, since position i pairs a template list with its order
        // list. A new child list has to go into both at the same place.
        const std::array<TkvtDataList *, 4> templ = {DMM->kvtHB_PROD_COMP_MAT, DMM->kvtHB_PROD_COMP_PREPR,
                                                     DMM->kvtHB_PROD_COMP_POSTP, DMM->kvtHB_PROD_COMP_SUBCO};
        std::array<TkvtDataList *, 4> order{};
        if (Tab)
            order = {Tab->kvtWO_PROD_COMP_MAT(), Tab->kvtWO_PROD_COMP_PREPR(), Tab->kvtWO_PROD_COMP_POSTP(),
                     Tab->kvtWO_PROD_COMP_SUBCO()};
        for (size_t i = 0; i < templ.size(); ++i) {
            switch (Variant) {
            case TCopyVariant::covaTemplToTempl: Copy(templ[i], templ[i], AOldId, ANewId); break;
            // Without an open order tab there is no destination for the children, so the component
            // rows are copied alone.
            case TCopyVariant::covaTemplToOrder:
                if (Tab)
                    Copy(templ[i], order[i], AOldId, ANewId);
                break;
            case TCopyVariant::covaOrderToOrder:
                if (Tab)
                    Copy(order[i], order[i], AOldId, ANewId);
                break;
            }
        }
    }

    void RaiseCounter(qint64 AParentID, qint64 AValue)
    {
        // The product is sought where the copies went: among the templates for a copy between
        // templates, otherwise in the open tab.
        TkvtDataList *products = Variant == TCopyVariant::covaTemplToTempl ? DMM->kvtHB_PRODUCTION
                                 : Tab                                     ? Tab->kvtWO_PROD()
                                                                           : nullptr;
        if (!products)
            return;
        TkvtDataRecord *product = products->FindByField(QStringLiteral("ID"), TFieldValue(AParentID));
        if (product && product->GetInt64(QStringLiteral("COMP_COUNTER"), 0) < AValue)
            product->SetField(QStringLiteral("COMP_COUNTER"), TFieldValue(AValue));
    }
};

QString FormatSize(double AWidth, double AHeight)
{
    // Without a width the size is empty, even when a height is known. Width 70 and height 100 give
    // "70 Х 100"; width 70 alone gives "70".
    if (AWidth <= 0)
        return QString();
    QString text = Rtl::FormatFloat(QStringLiteral("0.##"), AWidth);
    if (AHeight > 0)
        text += QStringLiteral(" Х ") + Rtl::FormatFloat(QStringLiteral("0.##"), AHeight);
    return text;
}

// Fields by which the order list may be sorted on the server; VTAdapterRequestServerSort replaces
// a sort by another field.
const QStringList kServerSortFields = {
    QStringLiteral("ID"),           QStringLiteral("ADDED"),       QStringLiteral("DATI_MODIFIED"),
    QStringLiteral("RETAIL_SUM"),   QStringLiteral("PAYMENT_SUM"), QStringLiteral("BALANCE_SUM"),
    QStringLiteral("DELIVERY_DATI"), QStringLiteral("STATUS"),     QStringLiteral("CUSTOMER"),
    QStringLiteral("CONTACT"),      QStringLiteral("MANAGER"),     QStringLiteral("STORAGE"),
};

} // namespace

void TDMM::CopyDetailDS(TCopyVariant CopyVar, TkvtDataList *SourceDS, TkvtDataList *DestDS, qint64 key, qint64 par_key)
{
    // Each call starts with an empty index, so it sees rows that earlier calls added. The open tab
    // is fetched once and stays the same for the whole run.
    TCopyRun run{CopyVar, OpenTab(), {}};
    run.Copy(SourceDS, DestDS, key, par_key);
}

void TDMM::BuildMaterialsSummary(TkvtDataList *AkvtWO_PROD, TkvtDataList *AkvtWO_PROD_COMP, TkvtDataList *AkvtHB_STORAGE,
                                 TkvtDataList *AkvtHB_ST_UNITS, int AOrderID, TkvtDataList *AResult)
{
    // Cleared before the sources are tested, so that missing lists leave an empty result and not
    // the previous totals.
    AResult->Clear();
    if (!AkvtWO_PROD || !AkvtWO_PROD_COMP)
        return;
    TChildIndex items;
    TChildIndex components;
    std::map<qint64, TMaterialAgg> totals;
    for (const TkvtDataRecord *item : items.Children(AkvtWO_PROD, AOrderID)) {
        for (const TkvtDataRecord *comp : components.Children(AkvtWO_PROD_COMP, item->GetInt64(QStringLiteral("ID")))) {
            if (comp->GetInt64(QStringLiteral("ACTIVE_FL"), 0) != 1)
                continue;
            const TFieldValue material = comp->GetField(QStringLiteral("MATERIAL_ID"));
            if (material.IsNull() || material.AsInt64() <= 0)
                continue;
            // Components of type 5 count their SALES_QUANTITY; the others count LISTING plus the
            // adjustment. LISTING 100 with an adjustment of 15 adds 115, and a second component of
            // the same material with 50 brings the total to 165.
            const double quantity = comp->GetInt(QStringLiteral("COMP_TYPE_ID")) == 5
                                        ? comp->GetFloat(QStringLiteral("SALES_QUANTITY"))
                                        : comp->GetFloat(QStringLiteral("LISTING")) + comp->GetFloat(QStringLiteral("ADJUST_LISTING_TH"));
            // Name, size and unit are looked up when a material first appears; later components
            // just add their quantity. A material not found in storage still gets its row, without
            // these details.
            auto [it, added] = totals.try_emplace(material.AsInt64());
            if (added && AkvtHB_STORAGE) {
                if (const TkvtDataRecord *goods = AkvtHB_STORAGE->FindByField(QStringLiteral("ID"), material)) {
                    it->second.MaterialName = goods->GetStr(QStringLiteral("NAME"));
                    it->second.Width = goods->GetFloat(QStringLiteral("WIDTH"));
                    it->second.Height = goods->GetFloat(QStringLiteral("HEIGHT"));
                    if (AkvtHB_ST_UNITS)
                        if (const TkvtDataRecord *unit = AkvtHB_ST_UNITS->FindByField(QStringLiteral("ID"), goods->GetField(QStringLiteral("UNITS_ID"))))
                            it->second.UnitsName = unit->GetStr(QStringLiteral("NAME"));
                }
            }
            it->second.Listing += quantity;
        }
    }
    std::vector<TMaterialAgg> sorted;
    for (auto &[id, agg] : totals)
        sorted.push_back(agg);
    // The totals come out of the map by material ID, and the stable sort keeps that order among
    // equal names. Two materials that share a name remain two rows, since they are summed by ID.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TMaterialAgg &a, const TMaterialAgg &b) {
        return a.MaterialName.compare(b.MaterialName, Qt::CaseInsensitive) < 0;
    });
    for (const TMaterialAgg &agg : sorted) {
        TkvtDataRecord *row = AResult->Add();
        row->SetField(QStringLiteral("MATERIAL"), TFieldValue(agg.MaterialName));
        row->SetField(QStringLiteral("LISTING"), TFieldValue(agg.Listing));
        row->SetField(QStringLiteral("UNITS"), TFieldValue(agg.UnitsName));
        row->SetField(QStringLiteral("FORMAT_SIZE"), TFieldValue(FormatSize(agg.Width, agg.Height)));
    }
}

void TDMM::NotifyEntityBusAfterClone(IFrORDER *AFrame, int AOrderID)
{
    if (!AFrame || !FEntityBus)
        return;
    // The cast goes across from the interface to QObject and gives null if the frame is not one.
    // The bus receives this owner with every announcement.
    QObject *owner = dynamic_cast<QObject *>(AFrame);
    // Shared by the nested loops below, so each list is scanned once and not once per parent.
    TChildIndex index;
    auto notify = [&](const char *ATable, TkvtDataList *AList, qint64 AID, TkvtChangeAction AAction) {
        FEntityBus->Notify(QLatin1String(ATable), AID, AAction, owner, AList);
    };
    // The order is announced as updated, the rows beneath it as inserted. Parents go before their
    // children: item, its forms, component, then the component's four lists.
    notify("WO_ORDERS", AFrame->kvtWO_ORDERS(), AOrderID, TkvtChangeAction::caUpdate);
    const std::pair<const char *, TkvtDataList *> compChildren[] = {
        {"WO_PRODUCTION_COMP_MAT", AFrame->kvtWO_PROD_COMP_MAT()},
        {"WO_PRODUCTION_COMP_PREPR", AFrame->kvtWO_PROD_COMP_PREPR()},
        {"WO_PRODUCTION_COMP_POSTP", AFrame->kvtWO_PROD_COMP_POSTP()},
        {"WO_PRODUCTION_COMP_SUBCO", AFrame->kvtWO_PROD_COMP_SUBCO()},
    };
    for (const TkvtDataRecord *item : index.Children(AFrame->kvtWO_PROD(), AOrderID)) {
        const qint64 itemId = item->GetInt64(QStringLiteral("ID"));
        notify("WO_PRODUCTION", AFrame->kvtWO_PROD(), itemId, TkvtChangeAction::caInsert);
        for (const TkvtDataRecord *form : index.Children(AFrame->kvtWO_PROD_FORM(), itemId))
            notify("WO_PRODUCTION_FORM", AFrame->kvtWO_PROD_FORM(), form->GetInt64(QStringLiteral("ID")), TkvtChangeAction::caInsert);
        for (const TkvtDataRecord *comp : index.Children(AFrame->kvtWO_PROD_COMP(), itemId)) {
            const qint64 compId = comp->GetInt64(QStringLiteral("ID"));
            notify("WO_PRODUCTION_COMP", AFrame->kvtWO_PROD_COMP(), compId, TkvtChangeAction::caInsert);
            for (const auto &[table, list] : compChildren)
                for (const TkvtDataRecord *child : index.Children(list, compId))
                    notify(table, list, child->GetInt64(QStringLiteral("ID")), TkvtChangeAction::caInsert);
        }
    }
    // Messages hang on the order itself, not on an item, so they are looked up by the order's ID.
    for (const TkvtDataRecord *message : index.Children(AFrame->kvtWO_MESSAGES(), AOrderID))
        notify("WO_MESSAGES", AFrame->kvtWO_MESSAGES(), message->GetInt64(QStringLiteral("ID")), TkvtChangeAction::caInsert);
}

void TDMM::RefreshAllTrees()
{
    // Needs both sections: with one of them closed, nothing is refreshed, unlike BeginUpdateAll,
    // which takes whichever is open.
    if (!gSections.FrCUSTOMERS || !gSections.FrSTORAGE)
        return;
    for (TkvtVTAdapter *grid : SectionGrids())
        if (grid)
            grid->RefreshTree();
}

void TDMM::BatchDeleteRecords(TkvtDataList *ADataList, int parent_id)
{
    IFrORDER *tab = OpenTab();
    if (!tab || !ADataList)
        return;
    // Lives to the end of the method, so the hold covers the deletes, the new prices, the item
    // card and the save.
    const TWOEventsHold hold(tab);
    // The filter runs once, before the first delete; for parent 42 its text is "PARENT_ID = 42".
    // RecNo is read just before each row's own delete.
    for (const TkvtDataRecord *row : ADataList->Filter(QStringLiteral("PARENT_ID = %1").arg(parent_id)))
        ADataList->Delete(row->RecNo());
    // The order matters from here on: prices are worked out from the rows that remain, the card is
    // then updated, and the save comes last so that it includes the new sums. This also runs when
    // no row matched.
    if (gOrders.Pricing)
        gOrders.Pricing->RecalcCurrentOrder(true);
    tab->UpdateItemCard();
    if (DMA)
        DMA->DoSaveAll();
}

void TDMM::VTAdapterRequestServerPage(QObject *Sender, int AServerPage)
{
    // If the sender is not an adapter, the cast gives null and that is passed on.
    if (DMA)
        DMA->LoadOrdersPage(qobject_cast<TkvtVTAdapter *>(Sender), AServerPage, true);
}

void TDMM::VTAdapterRequestServerSort(QObject *Sender, const TServerSortRequest &ASortRequest)
{
    auto *adapter = qobject_cast<TkvtVTAdapter *>(Sender);
    // The name is compared trimmed and without regard to case, so " status " is accepted. For a
    // field not in the list the adapter is set to DATI_MODIFIED, newest first. This has to precede
    // the load, which receives the adapter but not the sort request.
    if (!kServerSortFields.contains(ASortRequest.FieldName.trimmed(), Qt::CaseInsensitive) && adapter)
        adapter->SetSort(QStringLiteral("DATI_MODIFIED"), TSortDirection::asdDescending);
    if (DMA)
        DMA->LoadOrdersPage(adapter, 1, true);
}
