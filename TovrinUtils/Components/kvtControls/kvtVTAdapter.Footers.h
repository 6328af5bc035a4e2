#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"

#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class TkvtDataList;
class TkvtDataRecord;
class TCompiledExpression;

namespace TreeGrid {
class TVirtualTreeGrid;
}

// A footer row under a tree grid, aligned with its columns: per column a total of a field over
// some rows, the value of an expression over them, a value the application supplies, a fixed
// text or a field of the current record. The footer knows neither the grid nor the list: it asks
// a data provider (the grid adapter). Values are computed lazily: a change only marks the
// footers dirty and repaints the strip, which recomputes before it draws. The strip is the
// grid's own footer area. Main thread only.

enum class TkvtFooterMode { fmAggregate, fmExpression, fmCustom, fmStaticText, fmCurrentField };
enum class TkvtFooterScope { fsInherit, fsAll, fsFiltered, fsPage, fsSelected, fsChecked };

class TkvtColumnFooter;
class TkvtFooterSettings;
using TkvtFooterRecords = std::vector<TkvtDataRecord *>;

using TkvtFooterCustomAggregateEvent = std::function<void(TkvtFooterSettings *Sender, TkvtColumnFooter *Footer,
                                                          const TkvtFooterRecords &Records, TFieldValue &Value,
                                                          bool &Handled)>;
using TkvtFooterFormatTextEvent = std::function<void(TkvtFooterSettings *Sender, TkvtColumnFooter *Footer,
                                                     const TFieldValue &Value, QString &Text, bool &Handled)>;
using TkvtFooterRecalcEvent = std::function<void(TkvtFooterSettings *Sender)>;

// What the footers need of their grid's owner.
class IkvtFooterDataProvider {
public:
    // The list whose records are totalled (may be nullptr).
    virtual TkvtDataList *GetDataList() const = 0;
    // The grid whose footer area shows the footers (may be nullptr).
    virtual TreeGrid::TVirtualTreeGrid *GetTree() const = 0;
    // The component the footers belong to; nullptr while it goes away (nothing is drawn then).
    virtual Widgets::TComponent *GetOwnerComponent() const = 0;
    // The records of a scope: fsAll and fsFiltered the whole list (also while the grid filters);
    // fsPage the rows of the page shown; fsSelected and fsChecked the selected and the checked rows.
    virtual TkvtFooterRecords GetRecordsForScope(TkvtFooterScope AScope) = 0;

protected:
    ~IkvtFooterDataProvider() = default;
};

class TkvtColumnFooter {
public:
    explicit TkvtColumnFooter(TkvtFooterSettings *ASettings = nullptr);
    ~TkvtColumnFooter();
    TkvtColumnFooter(const TkvtColumnFooter &) = delete;
    TkvtColumnFooter &operator=(const TkvtColumnFooter &) = delete;

    // The index of the grid column it sits under; -1: computed, never drawn.
    int ColumnIndex() const { return FColumnIndex; }
    void SetColumnIndex(int AValue);
    TkvtFooterMode Mode() const { return FMode; }
    void SetMode(TkvtFooterMode AValue);
    TkvtFooterScope Scope() const { return FScope; }
    void SetScope(TkvtFooterScope AValue);
    const QString &FieldName() const { return FFieldName; }
    void SetFieldName(const QString &AValue);
    TAggregateFunction AggregateType() const { return FAggregateType; }
    void SetAggregateType(TAggregateFunction AValue);
    const QString &Expression() const { return FExpression; }
    void SetExpression(const QString &AValue);
    // A number or date format of the value.
    const QString &Format() const { return FFormat; }
    void SetFormat(const QString &AValue);
    // Put before the value with a blank.
    const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &AValue);
    Widgets::TFont &Font() { return FFont; }
    const Widgets::TFont &Font() const { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    bool UseOwnFont() const { return FUseOwnFont; }
    void SetUseOwnFont(bool AValue);
    TkvtTextAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TkvtTextAlignment AValue);
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    const QString &Hint() const { return FHint; }
    void SetHint(const QString &AValue) { FHint = AValue; }
    const QString &StaticText() const { return FStaticText; }
    void SetStaticText(const QString &AValue);
    qintptr Tag() const { return FTag; }
    void SetTag(qintptr AValue) { FTag = AValue; }

    const TFieldValue &CachedValue() const { return FCachedValue; }
    void SetCachedValue(const TFieldValue &AValue) { FCachedValue = AValue; }
    const QString &CachedText() const { return FCachedText; }
    void SetCachedText(const QString &AValue) { FCachedText = AValue; }
    // The settings whose footer it is, or nullptr.
    TkvtFooterSettings *Settings() const { return FSettings; }

    // Its own scope, else the settings' one, else fsFiltered.
    TkvtFooterScope EffectiveScope() const;
    void InvalidateCompiledExpression();
    // The expression compiled with ADataList's engine once and kept; nullptr when it is blank or
    // does not compile.
    const TCompiledExpression *GetOrCompileExpression(TkvtDataList *ADataList);
    // Every property but the cached values.
    void Assign(const TkvtColumnFooter &ASource);
    // "[2] Итого (Agg)": the column, the caption or field, the mode.
    QString DisplayName() const;

private:
    friend class TkvtColumnFooters;
    template <class T>
    void Store(T &AField, const T &AValue);
    void Changed();

    TkvtFooterSettings *FSettings;
    int FColumnIndex = -1;
    TkvtFooterMode FMode = TkvtFooterMode::fmAggregate;
    TkvtFooterScope FScope = TkvtFooterScope::fsInherit;
    QString FFieldName;
    TAggregateFunction FAggregateType = TAggregateFunction::afSum;
    QString FExpression;
    QString FFormat;
    QString FCaption;
    Widgets::TFont FFont;
    bool FUseOwnFont = false;
    TkvtTextAlignment FAlignment = TkvtTextAlignment::dtaRight;
    bool FVisible = true;
    QString FHint;
    QString FStaticText;
    qintptr FTag = 0;
    TFieldValue FCachedValue;
    QString FCachedText;
    std::unique_ptr<TCompiledExpression> FCompiled;
};

// The footers of one settings object, in order.
class TkvtColumnFooters {
public:
    explicit TkvtColumnFooters(TkvtFooterSettings *AOwner = nullptr) : FOwner(AOwner) {}
    TkvtColumnFooters(const TkvtColumnFooters &) = delete;
    TkvtColumnFooters &operator=(const TkvtColumnFooters &) = delete;

    TkvtColumnFooter &Add();
    int Count() const { return int(FItems.size()); }
    TkvtColumnFooter &Items(int AIndex) const { return *FItems[size_t(AIndex)]; }
    // The first footer under that column, or nullptr.
    TkvtColumnFooter *FindByColumn(int AColumnIndex) const;
    // The first footer of that field (case-insensitive), or nullptr.
    TkvtColumnFooter *FindByField(const QString &AFieldName) const;
    void InvalidateAllExpressions();
    void Delete(int AIndex);
    void Clear();
    void Assign(const TkvtColumnFooters &ASource);

private:
    void Changed();

    TkvtFooterSettings *FOwner;
    std::vector<std::unique_ptr<TkvtColumnFooter>> FItems;
};

class TkvtFooterManager;

class TkvtFooterSettings {
public:
    explicit TkvtFooterSettings(Widgets::TComponent *AOwner = nullptr);
    ~TkvtFooterSettings();
    TkvtFooterSettings(const TkvtFooterSettings &) = delete;
    TkvtFooterSettings &operator=(const TkvtFooterSettings &) = delete;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    int Height() const { return FHeight; }
    // Below 0 becomes 0.
    void SetHeight(int AValue);
    Widgets::TColor Color() const { return FColor; }
    void SetColor(Widgets::TColor AValue);
    Widgets::TFont &Font() { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    TkvtFooterScope Scope() const { return FScope; }
    // fsInherit becomes fsFiltered.
    void SetScope(TkvtFooterScope AValue);
    TkvtColumnFooters &Columns() { return FColumns; }
    const TkvtColumnFooters &Columns() const { return FColumns; }
    void SetColumns(const TkvtColumnFooters &AValue) { FColumns.Assign(AValue); }
    bool ShowSeparator() const { return FShowSeparator; }
    void SetShowSeparator(bool AValue);
    Widgets::TColor SeparatorColor() const { return FSeparatorColor; }
    void SetSeparatorColor(Widgets::TColor AValue);
    bool AutoRecalc() const { return FAutoRecalc; }
    void SetAutoRecalc(bool AValue);

    Widgets::TComponent *Owner() const { return FOwner; }
    TkvtFooterManager *Manager() const { return FManager.get(); }
    void CreateManager(IkvtFooterDataProvider *AProvider);
    void DestroyManager();
    // Everything but the events, applied once.
    void Assign(const TkvtFooterSettings &ASource);
    // After every change: the manager applies the settings and marks the footers dirty, then
    // OnChange.
    void Changed();

    TkvtFooterRecalcEvent OnRecalc;
    TkvtFooterCustomAggregateEvent OnGetCustomValue;
    TkvtFooterFormatTextEvent OnFormatText;
    std::function<void(TkvtFooterSettings *Sender)> OnChange;

private:
    template <class T>
    void Store(T &AField, const T &AValue);

    Widgets::TComponent *FOwner;
    bool FEnabled = false;
    int FHeight = 22;
    Widgets::TColor FColor = Widgets::clBtnFace;
    Widgets::TFont FFont;
    TkvtFooterScope FScope = TkvtFooterScope::fsFiltered;
    TkvtColumnFooters FColumns{this};
    bool FShowSeparator = true;
    Widgets::TColor FSeparatorColor = Widgets::clBtnShadow;
    bool FAutoRecalc = true;
    std::unique_ptr<TkvtFooterManager> FManager;
    bool FAssigning = false;
};

// Computes the footers and paints them into the provider's grid.
class TkvtFooterManager {
public:
    // The inner margin of a cell's text.
    static constexpr int kCellMargin = 4;

    TkvtFooterManager(TkvtFooterSettings &ASettings, IkvtFooterDataProvider *AProvider);
    ~TkvtFooterManager();
    TkvtFooterManager(const TkvtFooterManager &) = delete;
    TkvtFooterManager &operator=(const TkvtFooterManager &) = delete;

    TkvtFooterSettings &Settings() const { return FSettings; }
    IkvtFooterDataProvider *Provider() const { return FProvider; }
    // The grid whose footer area is the strip, while attached.
    TreeGrid::TVirtualTreeGrid *Control() const { return FControl; }
    bool Dirty() const { return FDirty; }

    // Takes the provider's grid's footer area (its paint event) and applies the settings.
    void Attach();
    // Gives the footer area back (its height 0); a grid being destroyed is only let go.
    void Detach(bool AControlAlive = true);
    // The strip is as high as the settings say while they are enabled, else hidden.
    void ApplySettings();
    // Marks dirty and repaints the strip.
    void Invalidate();
    void InvalidateControl();
    void RecalcIfAuto();
    // Computes every footer now (enabled settings, a provider, no recalculation running).
    void Recalc();
    void DrawOnCanvas(QPainter &ACanvas, const QRect &AClientRect);

private:
    TFieldValue ComputeValue(TkvtColumnFooter &AFooter, const TkvtFooterRecords &ARecords);
    QString FormatText(TkvtColumnFooter &AFooter, const TFieldValue &AValue);

    TkvtFooterSettings &FSettings;
    IkvtFooterDataProvider *FProvider;
    QPointer<TreeGrid::TVirtualTreeGrid> FControl;
    bool FDirty = true;
    bool FRecalculating = false;
};
