#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace TreeGrid {
class TVirtualTreeGrid;
}

class TkvtFlexColumns;
class TkvtFlexColumnsManager;
class TkvtFlexColumnsSettings;

// Column widths of a tree grid fitted to its client width: per column a fixed width in pixels,
// a share of the width in percent, or nothing (flexible: the flexible columns share what the
// others leave, in equal parts, at least kMinFlexWidth each). The widths follow every change of
// the client width and of the settings; while the user drags a border the flexible columns take
// up the difference. Main thread only.

// One configured column. WidthPx > 0 wins, else WidthPercent > 0, else the column is flexible.
class TkvtFlexColumn {
public:
    // The column's index in the header's collection (not its position).
    int ColumnIndex() const { return FColumnIndex; }
    void SetColumnIndex(int AValue);
    int WidthPx() const { return FWidthPx; }
    // Negative values become 0.
    void SetWidthPx(int AValue);
    int WidthPercent() const { return FWidthPercent; }
    // Clamped to 0 .. 100.
    void SetWidthPercent(int AValue);
    bool IsFlexible() const { return FWidthPx <= 0 && FWidthPercent <= 0; }
    // "Col 2 (120px)", "Col 2 (25%)" or "Col 2 (flex)".
    QString DisplayName() const;

private:
    friend class TkvtFlexColumns;
    explicit TkvtFlexColumn(TkvtFlexColumns &ACollection) : FCollection(ACollection) {}
    void Changed();

    TkvtFlexColumns &FCollection;
    int FColumnIndex = -1;
    int FWidthPx = 0;
    int FWidthPercent = 0;
};

// The configured columns; every change tells the owning settings, when there are any.
class TkvtFlexColumns {
public:
    explicit TkvtFlexColumns(TkvtFlexColumnsSettings *AOwner = nullptr) : FOwner(AOwner) {}
    TkvtFlexColumns(const TkvtFlexColumns &) = delete;
    TkvtFlexColumns &operator=(const TkvtFlexColumns &) = delete;

    // A new column with index -1 and both widths 0.
    TkvtFlexColumn &Add();
    int Count() const { return int(FItems.size()); }
    TkvtFlexColumn &Items(int AIndex) { return *FItems[size_t(AIndex)]; }
    const TkvtFlexColumn &Items(int AIndex) const { return *FItems[size_t(AIndex)]; }
    // The first item of that column, or nullptr.
    TkvtFlexColumn *FindByIndex(int AColumnIndex) const;
    void Delete(int AIndex);
    void Clear();
    void Assign(const TkvtFlexColumns &ASource);

private:
    friend class TkvtFlexColumn;
    void Changed();

    TkvtFlexColumnsSettings *FOwner;
    std::vector<std::unique_ptr<TkvtFlexColumn>> FItems;
};

class TkvtFlexColumnsSettings {
public:
    TkvtFlexColumnsSettings();
    ~TkvtFlexColumnsSettings();
    TkvtFlexColumnsSettings(const TkvtFlexColumnsSettings &) = delete;
    TkvtFlexColumnsSettings &operator=(const TkvtFlexColumnsSettings &) = delete;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    TkvtFlexColumns &Columns() { return FColumns; }
    void SetColumns(const TkvtFlexColumns &AValue) { FColumns.Assign(AValue); }
    TkvtFlexColumnsManager *Manager() const { return FManager.get(); }

    // Each finds or adds the column's item.
    void SetColumnPx(int AColumnIndex, int AWidthPx);
    void SetColumnPercent(int AColumnIndex, int APercent);
    void SetColumnFlex(int AColumnIndex);
    void ClearColumn(int AColumnIndex);
    void ClearAll();
    void CreateManager();
    void DestroyManager();
    // Enabled and the columns.
    void Assign(const TkvtFlexColumnsSettings &ASource);

    // After every change: the manager refits the columns, then OnChange.
    void Changed();
    std::function<void(TkvtFlexColumnsSettings *Sender)> OnChange;

private:
    TkvtFlexColumn &FindOrAdd(int AColumnIndex);

    bool FEnabled = false;
    TkvtFlexColumns FColumns{this};
    std::unique_ptr<TkvtFlexColumnsManager> FManager;
};

// Fits the columns of one grid. It chains the grid's resize event and the header's resize,
// width-tracking and tracking-end events (the handlers found there run first) and puts them back
// on Detach, each only while it is still the manager's own.
class TkvtFlexColumnsManager {
public:
    // The narrowest a flexible column gets.
    static constexpr int kMinFlexWidth = 20;

    explicit TkvtFlexColumnsManager(TkvtFlexColumnsSettings &ASettings) : FSettings(ASettings) {}
    ~TkvtFlexColumnsManager();
    TkvtFlexColumnsManager(const TkvtFlexColumnsManager &) = delete;
    TkvtFlexColumnsManager &operator=(const TkvtFlexColumnsManager &) = delete;

    TreeGrid::TVirtualTreeGrid *Tree() const { return FTree; }
    // Detaches first; with a tree hooks it and, when enabled, fits the columns.
    void Attach(TreeGrid::TVirtualTreeGrid *ATree);
    // A tree being destroyed is only let go.
    void Detach(bool ATreeAlive = true);
    void SettingsChanged();
    // Every visible column gets its configured width or its flexible share.
    void Recalculate();

private:
    void SwitchAutoSizingOff();
    // The user changed a width: the flexible columns share what the others now take.
    void FitFlexibleColumns();
    void TreeResized();

    TkvtFlexColumnsSettings &FSettings;
    QPointer<TreeGrid::TVirtualTreeGrid> FTree;
    bool FRecalculating = false;
    bool FAutoSizingOff = false;
    int FLastTreeWidth = -1;
};
