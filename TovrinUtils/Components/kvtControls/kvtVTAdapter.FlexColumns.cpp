/*
 * Keeps the column widths of a grid fitted to its client width. A change of a column item travels
 * through its collection to the settings, which let the manager refit the grid before they call
 * OnChange. The manager also hooks the grid's events: a new client width leads to Recalculate,
 * which sets all visible columns, a dragged border to FitFlexibleColumns, which moves only the
 * flexible ones. Both share one flag, so the width changes they make don't start them again.
 * Nothing is fitted until the manager is created and attached and the settings are enabled.
 */
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.FlexColumns.h"

#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.EventChain.h"

#include <QScopeGuard>

#include <cmath>

using TreeGrid::TTreeColumns;

namespace {

// Column widths inside one header update, so the grid lays out once.
void ApplyWidths(TTreeColumns &AColumns, const std::vector<int> &ATargets)
{
    AColumns.BeginUpdate();
    const auto end = qScopeGuard([&AColumns] { AColumns.EndUpdate(); });
    // A negative target leaves its column alone, and a column already at its target isn't set
    // again. ATargets needs an entry for each column, hidden ones included.
    for (int i = 0; i < AColumns.Count(); ++i)
        if (ATargets[size_t(i)] >= 0 && AColumns[i].Width() != ATargets[size_t(i)])
            AColumns[i].SetWidth(ATargets[size_t(i)]);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TkvtFlexColumn, TkvtFlexColumns

void TkvtFlexColumn::SetColumnIndex(int AValue)
{
    if (AValue == FColumnIndex)
        return;
    FColumnIndex = AValue;
    Changed();
}

void TkvtFlexColumn::SetWidthPx(int AValue)
{
    // Clamped before the comparison: -5 on a column with width 0 becomes 0 and reports no change.
    AValue = qMax(0, AValue);
    if (AValue == FWidthPx)
        return;
    FWidthPx = AValue;
    Changed();
}

void TkvtFlexColumn::SetWidthPercent(int AValue)
{
    AValue = qBound(0, AValue, 100);
    if (AValue == FWidthPercent)
        return;
    FWidthPercent = AValue;
    Changed();
}

QString TkvtFlexColumn::DisplayName() const
{
    if (FWidthPx > 0)
        return QStringLiteral("Col %1 (%2px)").arg(FColumnIndex).arg(FWidthPx);
    if (FWidthPercent > 0)
        return QStringLiteral("Col %1 (%2%)").arg(FColumnIndex).arg(FWidthPercent);
    return QStringLiteral("Col %1 (flex)").arg(FColumnIndex);
}

void TkvtFlexColumn::Changed() { FCollection.Changed(); }

TkvtFlexColumn &TkvtFlexColumns::Add()
{
    // Items live on the heap, so a returned reference stays good while the vector grows. The
    // change is reported with the index still at -1, which matches no header column.
    FItems.push_back(std::unique_ptr<TkvtFlexColumn>(new TkvtFlexColumn(*this)));
    Changed();
    return *FItems.back();
}

TkvtFlexColumn *TkvtFlexColumns::FindByIndex(int AColumnIndex) const
{
    for (const auto &item : FItems)
        if (item->ColumnIndex() == AColumnIndex)
            return item.get();
    return nullptr;
}

void TkvtFlexColumns::Delete(int AIndex)
{
    FItems.erase(FItems.begin() + AIndex);
    Changed();
}

void TkvtFlexColumns::Clear()
{
    FItems.clear();
    Changed();
}

void TkvtFlexColumns::Assign(const TkvtFlexColumns &ASource)
{
    if (&ASource == this)
        return;
    // The fields are copied past the setters, so the owner hears of one change at the end and not
    // of one per value. The check above keeps a self-assignment from emptying its own source.
    FItems.clear();
    for (const auto &source : ASource.FItems) {
        auto item = std::unique_ptr<TkvtFlexColumn>(new TkvtFlexColumn(*this));
        item->FColumnIndex = source->FColumnIndex;
        item->FWidthPx = source->FWidthPx;
        item->FWidthPercent = source->FWidthPercent;
        FItems.push_back(std::move(item));
    }
    Changed();
}

void TkvtFlexColumns::Changed()
{
    if (FOwner)
        FOwner->Changed();
}

// ---------------------------------------------------------------------------------------------
// TkvtFlexColumnsSettings

TkvtFlexColumnsSettings::TkvtFlexColumnsSettings() = default;

TkvtFlexColumnsSettings::~TkvtFlexColumnsSettings() { DestroyManager(); }

void TkvtFlexColumnsSettings::SetEnabled(bool AValue)
{
    if (AValue == FEnabled)
        return;
    FEnabled = AValue;
    Changed();
}

TkvtFlexColumn &TkvtFlexColumnsSettings::FindOrAdd(int AColumnIndex)
{
    if (TkvtFlexColumn *item = FColumns.FindByIndex(AColumnIndex))
        return *item;
    TkvtFlexColumn &item = FColumns.Add();
    item.SetColumnIndex(AColumnIndex);
    return item;
}

void TkvtFlexColumnsSettings::SetColumnPx(int AColumnIndex, int AWidthPx)
{
    TkvtFlexColumn &item = FindOrAdd(AColumnIndex);
    item.SetWidthPercent(0);
    item.SetWidthPx(AWidthPx);
}

void TkvtFlexColumnsSettings::SetColumnPercent(int AColumnIndex, int APercent)
{
    TkvtFlexColumn &item = FindOrAdd(AColumnIndex);
    // Pixels win over percent, so they have to be 0 for the percentage to count. Each setter
    // reports its own change: going from 120px to 25%, the column is flexible for one refit and
    // then gets its 25%.
    item.SetWidthPx(0);
    item.SetWidthPercent(APercent);
}

void TkvtFlexColumnsSettings::SetColumnFlex(int AColumnIndex)
{
    TkvtFlexColumn &item = FindOrAdd(AColumnIndex);
    item.SetWidthPx(0);
    item.SetWidthPercent(0);
}

void TkvtFlexColumnsSettings::ClearColumn(int AColumnIndex)
{
    for (int i = 0; i < FColumns.Count(); ++i)
        if (FColumns.Items(i).ColumnIndex() == AColumnIndex) {
            FColumns.Delete(i);
            return;
        }
}

void TkvtFlexColumnsSettings::ClearAll() { FColumns.Clear(); }

void TkvtFlexColumnsSettings::CreateManager()
{
    if (!FManager)
        FManager = std::make_unique<TkvtFlexColumnsManager>(*this);
}

void TkvtFlexColumnsSettings::DestroyManager()
{
    if (FManager)
        FManager->Detach();
    FManager.reset();
}

void TkvtFlexColumnsSettings::Assign(const TkvtFlexColumnsSettings &ASource)
{
    if (&ASource == this)
        return;
    // Set directly and before the columns: their Assign reports once at its end, and the manager
    // then refits with both already in place.
    FEnabled = ASource.FEnabled;
    FColumns.Assign(ASource.FColumns);
}

void TkvtFlexColumnsSettings::Changed()
{
    if (FManager)
        FManager->SettingsChanged();
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------------------------------------
// TkvtFlexColumnsManager

TkvtFlexColumnsManager::~TkvtFlexColumnsManager() { Detach(); }

void TkvtFlexColumnsManager::Attach(TreeGrid::TVirtualTreeGrid *ATree)
{
    // Detaching first keeps the handlers from being chained twice. The events are hooked even
    // while the settings are disabled, as enabling them later only comes through SettingsChanged.
    Detach();
    if (!ATree)
        return;
    FTree = ATree;
    // -1 is no real width, so the first resize of the new tree isn't taken for an unchanged one.
    FLastTreeWidth = -1;
    Widgets::ChainHandler(ATree->OnResize, this, [this] { TreeResized(); });
    for (std::function<void(int)> *event :
         {&ATree->OnColumnResize, &ATree->OnColumnWidthTracking, &ATree->OnAfterColumnWidthTracking})
        Widgets::ChainHandler(*event, this, [this](int) { FitFlexibleColumns(); });
    if (FSettings.Enabled()) {
        SwitchAutoSizingOff();
        Recalculate();
    }
}

void TkvtFlexColumnsManager::Detach(bool ATreeAlive)
{
    if (ATreeAlive && FTree) {
        Widgets::UnchainHandler(FTree->OnResize, this);
        for (std::function<void(int)> *event :
             {&FTree->OnColumnResize, &FTree->OnColumnWidthTracking, &FTree->OnAfterColumnWidthTracking})
            Widgets::UnchainHandler(*event, this);
    }
    FTree = nullptr;
}

void TkvtFlexColumnsManager::SettingsChanged()
{
    if (!FTree || !FSettings.Enabled())
        return;
    SwitchAutoSizingOff();
    Recalculate();
}

void TkvtFlexColumnsManager::SwitchAutoSizingOff()
{
    if (FAutoSizingOff)
        return;
    FAutoSizingOff = true;
    TreeGrid::TTreeHeader &header = FTree->Header();
    // The header's own auto sizing would otherwise move widths that the manager has set.
    header.SetAutoSizeIndex(TreeGrid::NoColumn);
    header.SetOptions(header.Options() & ~TreeGrid::THeaderOptions(TreeGrid::THeaderOption::AutoResize));
}

void TkvtFlexColumnsManager::Recalculate()
{
    if (!FTree || !FSettings.Enabled() || FRecalculating)
        return;
    FRecalculating = true;
    const auto done = qScopeGuard([this] { FRecalculating = false; });
    const int width = FTree->viewport()->width();
    FLastTreeWidth = width;
    TTreeColumns &columns = FTree->Header().Columns();
    if (columns.Count() == 0 || width < 1)
        return;
    // Negative, so ApplyWidths skips the columns that still hold it at the end, which are the
    // hidden ones.
    constexpr int kKeep = -2;
    std::vector<int> targets(size_t(columns.Count()), kKeep);
    std::vector<size_t> flexible;
    int fixed = 0;
    for (int i = 0; i < columns.Count(); ++i) {
        if (!columns[i].Visible())
            continue;
        const TkvtFlexColumn *item = FSettings.Columns().FindByIndex(i);
        if (item && item->WidthPx() > 0)
            targets[size_t(i)] = item->WidthPx();
        else if (item && item->WidthPercent() > 0)
            targets[size_t(i)] = int(std::lround(width * item->WidthPercent() / 100.0));
        else
            flexible.push_back(size_t(i));
        if (targets[size_t(i)] != kKeep)
            fixed += targets[size_t(i)];
    }
    if (!flexible.empty()) {
        // At a width of 800 with columns of 120px and 25% and two flexible ones, fixed is 120 +
        // 200 = 320 and each flexible column gets 240. With fixed at 790 the share of 5 is raised
        // to 20, and the columns run past the client width.
        const int share = qMax(kMinFlexWidth, (width - fixed) / int(flexible.size()));
        for (size_t i : flexible)
            targets[i] = share;
    }
    ApplyWidths(columns, targets);
}

void TkvtFlexColumnsManager::FitFlexibleColumns()
{
    if (FRecalculating || !FTree || !FSettings.Enabled())
        return;
    FRecalculating = true;
    const auto done = qScopeGuard([this] { FRecalculating = false; });
    const int width = FTree->viewport()->width();
    TTreeColumns &columns = FTree->Header().Columns();
    if (columns.Count() == 0 || width <= 0)
        return;
    std::vector<int> targets(size_t(columns.Count()), -1);
    std::vector<size_t> flexible;
    int used = 0;
    for (int i = 0; i < columns.Count(); ++i) {
        if (!columns[i].Visible())
            continue;
        const TkvtFlexColumn *item = FSettings.Columns().FindByIndex(i);
        if (!item || item->IsFlexible())
            flexible.push_back(size_t(i));
        else
            used += columns[i].Width();
    }
    if (flexible.empty())
        return;
    // Counts the widths the configured columns have now, not those in the settings. If the 120px
    // column is dragged to 180 beside one of 200, two flexible columns get (800 - 380) / 2 = 210.
    // The settings stay as they are, so the next Recalculate brings the 120 back.
    const int share = qMax(kMinFlexWidth, (width - used) / int(flexible.size()));
    for (size_t i : flexible)
        targets[i] = share;
    ApplyWidths(columns, targets);
}

void TkvtFlexColumnsManager::TreeResized()
{
    // A resize that changes only the height is passed over, so dragged widths stay until the
    // client width or the settings change.
    if (!FRecalculating && FTree && FSettings.Enabled() && FTree->viewport()->width() != FLastTreeWidth)
        Recalculate();
}
