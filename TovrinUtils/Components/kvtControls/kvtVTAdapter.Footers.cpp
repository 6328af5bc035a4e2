/*
 * Computes one value and one text per footer and paints the texts into a tree grid's footer strip,
 * under the columns they belong to. Setters on the footers, their collection and the settings
 * funnel into TkvtFooterSettings::Changed(), which resizes the strip, marks the manager dirty and
 * then tells the application. The next paint finds the dirty flag, runs Recalc() to fetch records,
 * compute and format, and draws only the texts cached in the footers. A manager has to be created
 * and then attached before anything appears. Failures while fetching, computing or formatting are
 * absorbed per scope or per footer, so one bad footer leaves the others intact.
 */
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.Footers.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.EventChain.h"

#include <QFontMetrics>
#include <QPainter>
#include <QScopeGuard>

#include <map>

using Widgets::ColorToQColor;

namespace {

// A sum or an average is a number only over numbers: a text, flag or date value spoils it.
bool HoldsOnlyNumbers(const TkvtDataList &AList, const QString &AFieldName, const TkvtFooterRecords &ARecords)
{
    const int column = AList.GetFieldIndex(Rtl::AnsiLowerCase(AFieldName));
    // The column index belongs to AList, so it serves only for its stored fields; a virtual field,
    // or a record owned by another list, is read by name instead.
    const bool direct = column >= 0 && !AList.IsVirtualField(AFieldName);
    for (const TkvtDataRecord *record : ARecords) {
        if (!record)
            continue;
        const TFieldValue value = direct && record->Owner() == &AList ? record->Cell(column) : record->GetField(AFieldName);
        const TThSafeFieldType type = value.FieldType();
        // Nulls pass: 5, null, 2.5 is still summable, while 5, "n/a" is not. With no records at
        // all the answer is true.
        if (type != TThSafeFieldType::tftNull && type != TThSafeFieldType::tftInteger &&
            type != TThSafeFieldType::tftFloat)
            return false;
    }
    return true;
}

// The expression over exactly the scope's records: they are copied into a list of their own, whose
// engine's aggregate functions then scan them.
TFieldValue EvaluateOverRecords(const QString &AExpression, TkvtDataList *ASource, const TkvtFooterRecords &ARecords)
{
    TkvtDataList records;
    if (ASource) {
        try {
            // The definitions go in before any record. Without a source list, or when this throws,
            // evaluation still goes ahead on the copied fields.
            records.SetFieldDefs(ASource->FieldDefs());
        } catch (const std::exception &) {
            // The copies bring their fields by name all the same.
        }
    }
    records.BeginBatchInsert();
    for (const TkvtDataRecord *record : ARecords)
        if (record)
            TkvtDataList::CopyAllFields(record, records.Add());
    records.EndBatchInsert();
    // The engine is tied to the address of this local list, so it has to be freed before the list
    // goes. Locals die in reverse order: context, compiled expression, engine (through the guard),
    // then the records. Keep the declarations in this order, or the expression could outlive its
    // engine.
    TkvtExpressionEngine *engine = GetExpressionEngine(&records);
    const auto release = qScopeGuard([&records] { FreeExpressionEngine(&records); });
    const std::unique_ptr<TCompiledExpression> compiled = engine->Compile(AExpression);
    const std::unique_ptr<TExpressionContext> context = engine->CreateContext();
    context->SetDataList(&records);
    // Nothing is caught here: an expression that fails to compile or evaluate throws through to
    // Recalc(), which makes the value null.
    return compiled->Evaluate(context.get());
}

// Right alignment sits outside the switch, so a value matching no case also ends up right-aligned.
Qt::Alignment ToQtAlignment(TkvtTextAlignment AAlignment)
{
    switch (AAlignment) {
    case TkvtTextAlignment::dtaLeft: return Qt::AlignLeft;
    case TkvtTextAlignment::dtaCenter: return Qt::AlignHCenter;
    case TkvtTextAlignment::dtaRight: break;
    }
    return Qt::AlignRight;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TkvtColumnFooter

TkvtColumnFooter::TkvtColumnFooter(TkvtFooterSettings *ASettings) : FSettings(ASettings)
{
    // Font() hands out the font for editing in place, which bypasses Store(); this event is how
    // such edits reach the settings. It captures this, which is sound because a footer can't be
    // copied or moved.
    FFont.OnChange = [this] { Changed(); };
}

// Defined here and not in the header, where TCompiledExpression is only declared and the
// unique_ptr could not delete it.
TkvtColumnFooter::~TkvtColumnFooter() = default;

// Assigning the value already held raises no change, so it costs no recalculation or repaint.
template <class T>
void TkvtColumnFooter::Store(T &AField, const T &AValue)
{
    if (AField == AValue)
        return;
    AField = AValue;
    Changed();
}

// A footer without settings changes silently; TkvtColumnFooters::Assign() relies on that while it
// fills a copy.
void TkvtColumnFooter::Changed()
{
    if (FSettings)
        FSettings->Changed();
}

// These setters leave the cached value and text alone; the old text stays until the next Recalc()
// replaces it.
void TkvtColumnFooter::SetColumnIndex(int AValue) { Store(FColumnIndex, AValue); }
void TkvtColumnFooter::SetScope(TkvtFooterScope AValue) { Store(FScope, AValue); }
void TkvtColumnFooter::SetFieldName(const QString &AValue) { Store(FFieldName, AValue); }
void TkvtColumnFooter::SetAggregateType(TAggregateFunction AValue) { Store(FAggregateType, AValue); }
void TkvtColumnFooter::SetFormat(const QString &AValue) { Store(FFormat, AValue); }
void TkvtColumnFooter::SetCaption(const QString &AValue) { Store(FCaption, AValue); }
void TkvtColumnFooter::SetUseOwnFont(bool AValue) { Store(FUseOwnFont, AValue); }
void TkvtColumnFooter::SetAlignment(TkvtTextAlignment AValue) { Store(FAlignment, AValue); }
void TkvtColumnFooter::SetVisible(bool AValue) { Store(FVisible, AValue); }
void TkvtColumnFooter::SetStaticText(const QString &AValue) { Store(FStaticText, AValue); }

// Doesn't use Store(), because the compiled expression must be dropped before Changed() lets
// listeners look at the footer.
void TkvtColumnFooter::SetMode(TkvtFooterMode AValue)
{
    if (AValue == FMode)
        return;
    FMode = AValue;
    InvalidateCompiledExpression();
    Changed();
}

void TkvtColumnFooter::SetExpression(const QString &AValue)
{
    if (AValue == FExpression)
        return;
    FExpression = AValue;
    InvalidateCompiledExpression();
    Changed();
}

// For example, fsInherit here with fsPage in the settings gives fsPage, while fsChecked here wins
// over whatever the settings say.
TkvtFooterScope TkvtColumnFooter::EffectiveScope() const
{
    if (FScope != TkvtFooterScope::fsInherit)
        return FScope;
    if (FSettings && FSettings->Scope() != TkvtFooterScope::fsInherit)
        return FSettings->Scope();
    return TkvtFooterScope::fsFiltered;
}

void TkvtColumnFooter::InvalidateCompiledExpression() { FCompiled.reset(); }

// The list matters only when something is compiled: while an expression is kept, a call with
// another list returns that same one, so invalidate first to switch lists. The footer owns the
// result, and the pointer dies with the next invalidation.
const TCompiledExpression *TkvtColumnFooter::GetOrCompileExpression(TkvtDataList *ADataList)
{
    const QString expression = Rtl::Trim(FExpression);
    if (!FCompiled && !expression.isEmpty()) {
        try {
            FCompiled = GetExpressionEngine(ADataList)->Compile(expression);
        } catch (const std::exception &) {
            // A failure isn't remembered, so each later call tries to compile the same text again.
            FCompiled.reset();
        }
    }
    return FCompiled.get();
}

// Writes the fields directly so that they don't each raise a change. FSettings isn't copied: the
// footer goes on reporting to its own settings.
void TkvtColumnFooter::Assign(const TkvtColumnFooter &ASource)
{
    if (&ASource == this)
        return;
    FColumnIndex = ASource.FColumnIndex;
    FMode = ASource.FMode;
    FScope = ASource.FScope;
    FFieldName = ASource.FFieldName;
    FAggregateType = ASource.FAggregateType;
    FExpression = ASource.FExpression;
    FFormat = ASource.FFormat;
    FCaption = ASource.FCaption;
    FUseOwnFont = ASource.FUseOwnFont;
    FAlignment = ASource.FAlignment;
    FVisible = ASource.FVisible;
    FHint = ASource.FHint;
    FStaticText = ASource.FStaticText;
    FTag = ASource.FTag;
    // Comes before the font, whose change event may already call Changed() while the copy is under
    // way.
    InvalidateCompiledExpression();
    FFont.Assign(ASource.FFont);
    Changed();
}

QString TkvtColumnFooter::DisplayName() const
{
    QString name = QStringLiteral("[%1]").arg(FColumnIndex);
    if (!FCaption.isEmpty())
        name += u' ' + FCaption;
    else if (!FFieldName.isEmpty())
        name += u' ' + FFieldName;
    // Static text and current field modes have no label of their own and show "(?)", as in "[3]
    // Name (?)".
    switch (FMode) {
    case TkvtFooterMode::fmAggregate: return name + QStringLiteral(" (Agg)");
    case TkvtFooterMode::fmExpression: return name + QStringLiteral(" (Expr)");
    case TkvtFooterMode::fmCustom: return name + QStringLiteral(" (Custom)");
    default: return name + QStringLiteral(" (?)");
    }
}

// ---------------------------------------------------------------------------------------------
// TkvtColumnFooters

TkvtColumnFooter &TkvtColumnFooters::Add()
{
    // Each footer has its own heap allocation, so a returned reference survives further additions
    // and ends only with Delete(), Clear() or Assign().
    FItems.push_back(std::make_unique<TkvtColumnFooter>(FOwner));
    Changed();
    return *FItems.back();
}

// When several footers share a column, only the first is ever drawn. Unplaced footers hold -1, so
// asking for -1 finds the first of those.
TkvtColumnFooter *TkvtColumnFooters::FindByColumn(int AColumnIndex) const
{
    for (const auto &footer : FItems)
        if (footer->ColumnIndex() == AColumnIndex)
            return footer.get();
    return nullptr;
}

TkvtColumnFooter *TkvtColumnFooters::FindByField(const QString &AFieldName) const
{
    for (const auto &footer : FItems)
        if (footer->FieldName().compare(AFieldName, Qt::CaseInsensitive) == 0)
            return footer.get();
    return nullptr;
}

// Raises no change: the strip isn't repainted, and cached values stay as they are.
void TkvtColumnFooters::InvalidateAllExpressions()
{
    for (const auto &footer : FItems)
        footer->InvalidateCompiledExpression();
}

// The caller must pass 0 to Count() - 1; the index isn't checked. Pointers to the removed footer
// become invalid.
void TkvtColumnFooters::Delete(int AIndex)
{
    FItems.erase(FItems.begin() + AIndex);
    Changed();
}

void TkvtColumnFooters::Clear()
{
    FItems.clear();
    Changed();
}

void TkvtColumnFooters::Assign(const TkvtColumnFooters &ASource)
{
    // Clearing the items below would empty the source too if both were the same collection.
    if (&ASource == this)
        return;
    FItems.clear();
    for (const auto &source : ASource.FItems) {
        // Copied before it joins, so the whole copy raises one change.
        auto footer = std::make_unique<TkvtColumnFooter>();
        footer->Assign(*source);
        // From here on, changes to the copy reach this collection's settings and not those of the
        // source.
        footer->FSettings = FOwner;
        FItems.push_back(std::move(footer));
    }
    Changed();
}

void TkvtColumnFooters::Changed()
{
    if (FOwner)
        FOwner->Changed();
}

// ---------------------------------------------------------------------------------------------
// TkvtFooterSettings

TkvtFooterSettings::TkvtFooterSettings(Widgets::TComponent *AOwner) : FOwner(AOwner)
{
    FFont.OnChange = [this] { Changed(); };
}

// The manager holds a reference to these settings, so it goes first, while their members still
// exist.
TkvtFooterSettings::~TkvtFooterSettings() { DestroyManager(); }

template <class T>
void TkvtFooterSettings::Store(T &AField, const T &AValue)
{
    if (AField == AValue)
        return;
    AField = AValue;
    Changed();
}

void TkvtFooterSettings::SetEnabled(bool AValue) { Store(FEnabled, AValue); }
// Clamped before the comparison, so setting -5 on a height of 0 counts as no change.
void TkvtFooterSettings::SetHeight(int AValue) { Store(FHeight, qMax(0, AValue)); }
void TkvtFooterSettings::SetColor(Widgets::TColor AValue) { Store(FColor, AValue); }
void TkvtFooterSettings::SetShowSeparator(bool AValue) { Store(FShowSeparator, AValue); }
void TkvtFooterSettings::SetSeparatorColor(Widgets::TColor AValue) { Store(FSeparatorColor, AValue); }
void TkvtFooterSettings::SetAutoRecalc(bool AValue) { Store(FAutoRecalc, AValue); }

// The settings end the inheritance chain: there is nothing above them for fsInherit to refer to.
void TkvtFooterSettings::SetScope(TkvtFooterScope AValue)
{
    Store(FScope, AValue == TkvtFooterScope::fsInherit ? TkvtFooterScope::fsFiltered : AValue);
}

// An existing manager is kept, even if AProvider differs; call DestroyManager() first to change
// providers. The provider isn't owned and must outlive the manager's use of it. The grid is taken
// over only by a separate Attach().
void TkvtFooterSettings::CreateManager(IkvtFooterDataProvider *AProvider)
{
    if (!FManager)
        FManager = std::make_unique<TkvtFooterManager>(*this, AProvider);
}

void TkvtFooterSettings::DestroyManager() { FManager.reset(); }

void TkvtFooterSettings::Assign(const TkvtFooterSettings &ASource)
{
    if (&ASource == this)
        return;
    {
        // The font and the columns report their own changes back to Changed(), which ignores them
        // while this flag is set. The inner block ends before the final Changed(), so the guard
        // has already cleared the flag and exactly that one call gets through.
        FAssigning = true;
        const auto done = qScopeGuard([this] { FAssigning = false; });
        FEnabled = ASource.FEnabled;
        FHeight = ASource.FHeight;
        FColor = ASource.FColor;
        FScope = ASource.FScope;
        FShowSeparator = ASource.FShowSeparator;
        FSeparatorColor = ASource.FSeparatorColor;
        FAutoRecalc = ASource.FAutoRecalc;
        FFont.Assign(ASource.FFont);
        FColumns.Assign(ASource.FColumns);
    }
    Changed();
}

void TkvtFooterSettings::Changed()
{
    if (FAssigning)
        return;
    // OnChange comes last, so its handler finds the strip already resized and the footers marked
    // dirty.
    if (FManager) {
        FManager->ApplySettings();
        FManager->Invalidate();
    }
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------------------------------------
// TkvtFooterManager

TkvtFooterManager::TkvtFooterManager(TkvtFooterSettings &ASettings, IkvtFooterDataProvider *AProvider)
    : FSettings(ASettings), FProvider(AProvider)
{
}

// If the grid was destroyed earlier, the QPointer is null by now and Detach() touches nothing.
TkvtFooterManager::~TkvtFooterManager() { Detach(); }

void TkvtFooterManager::Attach()
{
    TreeGrid::TVirtualTreeGrid *tree = FProvider ? FProvider->GetTree() : nullptr;
    if (!tree)
        return;
    // Attaching again to the same grid must not chain a second paint handler; it only applies the
    // settings again. When the provider moves to another grid, the old one is released first.
    if (FControl != tree) {
        Detach();
        FControl = tree;
        Widgets::ChainHandler(
            tree->OnPaintFooter, this, [this, tree](QPainter &APainter, const QRect &) {
                // The rectangle passed by the event is ignored: the whole strip is drawn from (0,
                // 0) at its current size. The raw tree pointer holds because the handler lives in
                // that grid's own event.
                DrawOnCanvas(APainter, QRect(QPoint(0, 0), tree->FooterRect().size()));
            });
    }
    ApplySettings();
}

// Pass false from a grid's destruction: the QPointer can still be set while the grid is partly
// torn down, and calling into it then would fail.
void TkvtFooterManager::Detach(bool AControlAlive)
{
    if (AControlAlive && FControl) {
        Widgets::UnchainHandler(FControl->OnPaintFooter, this);
        FControl->SetFooterHeight(0);
    }
    FControl = nullptr;
}

void TkvtFooterManager::ApplySettings()
{
    if (FControl)
        FControl->SetFooterHeight(FSettings.Enabled() ? FSettings.Height() : 0);
}

void TkvtFooterManager::Invalidate()
{
    FDirty = true;
    InvalidateControl();
}

// Repaints without marking dirty, for when the cached texts are already current.
void TkvtFooterManager::InvalidateControl()
{
    if (FControl)
        FControl->InvalidateFooter();
}

// Computes nothing itself; the work waits for the next paint. With AutoRecalc off, the old texts
// remain until Recalc(), Invalidate() or a settings change.
void TkvtFooterManager::RecalcIfAuto()
{
    if (FSettings.Enabled() && FSettings.AutoRecalc())
        Invalidate();
}

void TkvtFooterManager::Recalc()
{
    // The provider and the event handlers run application code that may call back into Recalc();
    // the flag stops that recursion. On this early return the dirty flag keeps its state.
    if (!FSettings.Enabled() || !FProvider || FRecalculating)
        return;
    FRecalculating = true;
    const auto done = qScopeGuard([this] {
        FRecalculating = false;
        // Invalidate() here would set the dirty flag again and make each paint trigger another
        // recalculation, without end.
        InvalidateControl();
    });
    // Each scope is fetched at most once per run: five footers over fsFiltered cost one request
    // and total the same records.
    std::map<TkvtFooterScope, TkvtFooterRecords> scopes;
    const TkvtFooterRecords none;
    TkvtColumnFooters &footers = FSettings.Columns();
    for (int i = 0; i < footers.Count(); ++i) {
        TkvtColumnFooter &footer = footers.Items(i);
        if (!footer.Visible()) {
            // Clears what an earlier run left behind, so a hidden footer keeps no outdated result.
            footer.SetCachedValue(TFieldValue());
            footer.SetCachedText(QString());
            continue;
        }
        const TkvtFooterRecords *records = &none;
        // Static text needs no records, and a current field footer asks for the selection itself
        // in ComputeValue().
        if (footer.Mode() != TkvtFooterMode::fmStaticText && footer.Mode() != TkvtFooterMode::fmCurrentField) {
            const TkvtFooterScope scope = footer.EffectiveScope();
            auto found = scopes.find(scope);
            if (found == scopes.end()) {
                TkvtFooterRecords scopeRecords;
                try {
                    scopeRecords = FProvider->GetRecordsForScope(scope);
                } catch (const std::exception &) {
                    // The empty result is stored like any other, so a failing scope isn't asked
                    // again in this run.
                    scopeRecords.clear();
                }
                found = scopes.emplace(scope, std::move(scopeRecords)).first;
            }
            records = &found->second;
        }
        TFieldValue value;
        try {
            value = ComputeValue(footer, *records);
        } catch (const std::exception &) {
            value = TFieldValue();
        }
        // Stored before formatting, so an OnFormatText handler that reads the footer's
        // CachedValue() sees the new value.
        footer.SetCachedValue(value);
        QString text;
        try {
            text = FormatText(footer, value);
        } catch (const std::exception &) {
            text.clear();
        }
        footer.SetCachedText(text);
    }
    // Cleared before OnRecalc, so a property changed by that handler marks the footers dirty again
    // for the next paint.
    FDirty = false;
    if (FSettings.OnRecalc)
        FSettings.OnRecalc(&FSettings);
}

// Relies on Recalc() having checked the provider. A null result stands for "nothing to show", and
// exceptions are left to the caller.
TFieldValue TkvtFooterManager::ComputeValue(TkvtColumnFooter &AFooter, const TkvtFooterRecords &ARecords)
{
    TkvtDataList *list = FProvider->GetDataList();
    switch (AFooter.Mode()) {
    case TkvtFooterMode::fmAggregate: {
        if (AFooter.FieldName().isEmpty() || !list)
            return TFieldValue();
        const TAggregateFunction function = AFooter.AggregateType();
        // Over 10, 20 and "n/a" the sum is null and not 30. Other functions go to the aggregate
        // without this check.
        if ((function == TAggregateFunction::afSum || function == TAggregateFunction::afAvg) &&
            !HoldsOnlyNumbers(*list, AFooter.FieldName(), ARecords))
            return TFieldValue();
        return GetDataListAggregate(list)
            ->Aggregate(AFooter.FieldName(), function, std::span<TkvtDataRecord *const>(ARecords))
            .Value;
    }
    case TkvtFooterMode::fmExpression:
        // Tested first, so a blank expression doesn't cost a copy of all the records.
        if (Rtl::Trim(AFooter.Expression()).isEmpty())
            return TFieldValue();
        return EvaluateOverRecords(AFooter.Expression(), list, ARecords);
    case TkvtFooterMode::fmCustom: {
        TFieldValue value;
        bool handled = false;
        if (FSettings.OnGetCustomValue)
            FSettings.OnGetCustomValue(&FSettings, &AFooter, ARecords, value, handled);
        // A value the handler writes without setting handled is discarded.
        return handled ? value : TFieldValue();
    }
    case TkvtFooterMode::fmStaticText: return TFieldValue(AFooter.StaticText());
    // Takes the first selected record, whatever the footer's scope; ARecords is empty in this
    // mode. No selection, or a record lacking the field, gives null.
    case TkvtFooterMode::fmCurrentField: {
        TkvtFooterRecords selected;
        try {
            selected = FProvider->GetRecordsForScope(TkvtFooterScope::fsSelected);
        } catch (const std::exception &) {
            selected.clear();
        }
        if (selected.empty() || !selected.front() || !selected.front()->HasField(AFooter.FieldName()))
            return TFieldValue();
        return selected.front()->GetField(AFooter.FieldName());
    }
    }
    return TFieldValue();
}

QString TkvtFooterManager::FormatText(TkvtColumnFooter &AFooter, const TFieldValue &AValue)
{
    QString text;
    bool handled = false;
    if (FSettings.OnFormatText)
        FSettings.OnFormatText(&FSettings, &AFooter, AValue, text, handled);
    if (!handled) {
        // Drops text that a handler wrote without claiming to have handled the value.
        text.clear();
        if (!AValue.IsNull() && !AFooter.Format().isEmpty()) {
            try {
                switch (AValue.FieldType()) {
                case TThSafeFieldType::tftInteger:
                case TThSafeFieldType::tftFloat: text = Rtl::FormatFloat(AFooter.Format(), AValue.AsFloat()); break;
                case TThSafeFieldType::tftDateTime:
                    text = Rtl::FormatDateTime(AFooter.Format(), AValue.DateTimeValue());
                    break;
                // The format applies only to numbers and dates; other types show their plain text.
                default: text = AValue.AsString(); break;
                }
            } catch (const std::exception &) {
                // A format that can't be applied falls back to the unformatted value, so the total
                // still shows.
                text = AValue.AsString();
            }
        } else if (!AValue.IsNull()) {
            text = AValue.AsString();
        }
    }
    // The caption also precedes text supplied by a handler. With a null value, "Total" becomes
    // "Total " with a trailing blank, which isn't empty and is therefore still drawn.
    return AFooter.Caption().isEmpty() ? text : AFooter.Caption() + u' ' + text;
}

void TkvtFooterManager::DrawOnCanvas(QPainter &ACanvas, const QRect &AClientRect)
{
    Widgets::TComponent *owner = FProvider ? FProvider->GetOwnerComponent() : nullptr;
    if (!FSettings.Enabled() || !FProvider || !FControl || !owner)
        return;
    // The lazy step: changes made since the last paint are computed here, once. A paint arriving
    // during a recalculation skips it and draws whatever is cached.
    if (FDirty && !FRecalculating)
        Recalc();
    // Asked for after Recalc(), whose callbacks may have changed the provider's grid.
    TreeGrid::TVirtualTreeGrid *tree = FProvider->GetTree();
    if (!tree)
        return;
    const QRect r = AClientRect;
    ACanvas.fillRect(r, ColorToQColor(FSettings.Color()));
    const QColor separator = ColorToQColor(FSettings.SeparatorColor());
    if (FSettings.ShowSeparator()) {
        ACanvas.fillRect(QRect(r.left(), r.top(), r.width(), 1), separator);
        ACanvas.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), separator);
    }
    // The strip shares the rows' x axis: a column spans Left() - OffsetX() in both.
    const int bandStart = 0, bandEnd = tree->viewport()->width();
    const TreeGrid::TTreeColumns &columns = tree->Header().Columns();
    const QFont settingsFont = FSettings.Font().ToQFont();
    // Walks the columns in display order but looks footers up by column index, so a footer follows
    // its column when it is moved.
    for (int position = 0; position < columns.Count(); ++position) {
        const int index = columns.ColumnFromPosition(position);
        if (index == TreeGrid::NoColumn || !columns[index].Visible())
            continue;
        // With Left() 300, OffsetX() 120 and a width of 100, the column covers 180 to 279; right
        // is 280, the first pixel past it.
        const int left = columns[index].Left() - tree->OffsetX();
        const int right = left + columns[index].Width();
        if (right <= bandStart || left >= bandEnd)
            continue;
        // The line takes the column's last pixel, 279 in that example, and is left out if the
        // viewport ends before it.
        if (FSettings.ShowSeparator() && right - 1 >= bandStart && right - 1 < bandEnd)
            ACanvas.fillRect(QRect(right - 1, r.top(), 1, r.height() - 1), separator);
        const TkvtColumnFooter *footer = FSettings.Columns().FindByColumn(index);
        if (!footer || !footer->Visible() || footer->CachedText().isEmpty())
            continue;
        // The text gets only the visible part of the column. In a viewport 250 wide the example
        // runs from 184 to 249, since QRect includes both corners, so the text is aligned and
        // shortened within 66 pixels.
        const QRect cell(QPoint(qMax(left + kCellMargin, bandStart), r.top()),
                         QPoint(qMin(right - kCellMargin, bandEnd) - 1, r.bottom()));
        // A column no wider than both margins, 8 pixels, has no room for text.
        if (cell.width() <= 0)
            continue;
        // Font and colour switch together: without UseOwnFont, the footer's own font colour is
        // ignored too.
        const QFont font = footer->UseOwnFont() ? footer->Font().ToQFont() : settingsFont;
        const Widgets::TColor color = footer->UseOwnFont() ? footer->Font().Color()
                                                           : FSettings.Font().Color();
        ACanvas.setFont(font);
        ACanvas.setPen(ColorToQColor(color));
        // Measured with the font set on the painter, so the shortened text fits the cell.
        const QString shown = QFontMetrics(font).elidedText(footer->CachedText(), Qt::ElideRight, cell.width());
        ACanvas.drawText(cell, int(ToQtAlignment(footer->Alignment()) | Qt::AlignVCenter | Qt::TextSingleLine), shown);
    }
}
