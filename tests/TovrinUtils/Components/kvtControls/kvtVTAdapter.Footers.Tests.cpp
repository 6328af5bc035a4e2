/*
 * Checks how footers compute a value for a grid column and show it in the strip below the grid. A
 * test provider hands out a different set of records for each scope; the manager asks it for them,
 * evaluates each footer and caches value and text. Calculation happens on an explicit Recalc, or
 * at the next paint after an invalidation. Tests without a grid read the cached results, while
 * those with one also render the strip and measure where the text appears.
 */
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.Footers.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.TestSupport.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "kvtControlsTestSupport.h"

#include <map>
#include <memory>
#include <optional>

namespace {

using namespace ControlsTest;
using kvtDataListTest::TClientFormatScope;
using TreeGrid::TVirtualTreeGrid;

// Distinct records per scope, so a footer that counts the wrong rows shows it.
class TTestProvider : public IkvtFooterDataProvider {
public:
    TkvtDataList *GetDataList() const override { return List; }
    TVirtualTreeGrid *GetTree() const override { return Tree; }
    Widgets::TComponent *GetOwnerComponent() const override { return Owner; }
    // Counts the request before a possible throw, so failing requests are counted too. A scope
    // that no test filled yields an empty set.
    TkvtFooterRecords GetRecordsForScope(TkvtFooterScope AScope) override
    {
        ++Asked[AScope];
        if (Failing == AScope)
            throw Rtl::Exception(QStringLiteral("no records"));
        return Scopes[AScope];
    }

    TkvtDataList *List = nullptr;
    TVirtualTreeGrid *Tree = nullptr;
    Widgets::TComponent *Owner = nullptr;
    std::map<TkvtFooterScope, TkvtFooterRecords> Scopes;
    std::map<TkvtFooterScope, int> Asked;
    // The scope whose request throws; while it is empty, every request is answered.
    std::optional<TkvtFooterScope> Failing;
};

class Footers : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        // Record i has the price i and the quantity 10 * i, so the six prices run from 1 to 6.
        for (int i = 1; i <= 6; ++i)
            Records.push_back(List.Add({QStringLiteral("PRICE"), QStringLiteral("QTY"), QStringLiteral("NAME")},
                                       {double(i), i * 10, QStringLiteral("item %1").arg(i)}));
        Provider.List = &List;
        Provider.Owner = &Owner;
        Provider.Scopes[TkvtFooterScope::fsAll] = Records;
        // The scopes are chosen to give different results: the filtered prices 1 to 4 add up to
        // 10, the page has 1 and 2, the selection only 4, and the checked rows 5 and 6, which lie
        // outside the filter.
        Provider.Scopes[TkvtFooterScope::fsFiltered] = {Records[0], Records[1], Records[2], Records[3]};
        Provider.Scopes[TkvtFooterScope::fsPage] = {Records[0], Records[1]};
        Provider.Scopes[TkvtFooterScope::fsSelected] = {Records[3]};
        Provider.Scopes[TkvtFooterScope::fsChecked] = {Records[4], Records[5]};
        Settings.CreateManager(&Provider);
        Settings.SetEnabled(true);
        Settings.OnRecalc = [this](TkvtFooterSettings *) { ++Recalcs; };
    }
    void TearDown() override
    {
        // The manager goes first, since it works with the grid and the provider, and both still
        // exist at this point.
        Settings.DestroyManager();
        Grid.reset();
        TControlsTest::TearDown();
    }

    // Leaves the scope untouched, so a new footer inherits the settings' scope. That is the
    // filtered one unless a test changes it, which makes a plain sum of PRICE come to 10.
    TkvtColumnFooter &AddFooter(int AColumn, TkvtFooterMode AMode, const QString &AField = QString(),
                                TAggregateFunction AFunction = TAggregateFunction::afSum)
    {
        TkvtColumnFooter &footer = Settings.Columns().Add();
        footer.SetColumnIndex(AColumn);
        footer.SetMode(AMode);
        footer.SetFieldName(AField);
        footer.SetAggregateType(AFunction);
        return footer;
    }
    void MakeGrid(int AColumns, int AWidth)
    {
        Grid = std::make_unique<TVirtualTreeGrid>();
        Grid->resize(400, 200);
        for (int i = 0; i < AColumns; ++i)
            Grid->Header().Columns().Add().SetWidth(AWidth);
        Grid->Header().SetOptions(Grid->Header().Options() | TreeGrid::THeaderOption::Visible);
        Grid->show();
        // Attach takes no argument and gets its grid through the provider, so the provider must
        // know the grid first.
        Provider.Tree = Grid.get();
        Settings.Manager()->Attach();
    }
    // Where text shows in the footer strip, in the strip's coordinates.
    QRect FooterInk()
    {
        // Cuts the strip out of a picture of the whole grid and returns the bounds of whatever
        // differs from the button colour, taken as the background.
        const QImage strip = Render(*Grid).copy(Grid->FooterRect());
        return InkBounds(strip, QApplication::palette().color(QPalette::Button));
    }

    Widgets::TComponent Owner;
    TkvtDataList List;
    // Plain pointers to records that belong to List, in the order in which they were added.
    std::vector<TkvtDataRecord *> Records;
    TTestProvider Provider;
    TkvtFooterSettings Settings{&Owner};
    std::unique_ptr<TVirtualTreeGrid> Grid;
    // Raised by OnRecalc, once per recalculation, however many footers were evaluated in it.
    int Recalcs = 0;
};

TEST_F(Footers, EachFooter_CountsTheRecordsOfItsScope)
{
    struct TCase {
        const char *Name;
        TkvtFooterScope Scope;
        TAggregateFunction Function;
        TFieldValue Expected;
    };
    // All six prices add up to 21, the page average is (1 + 2) / 2 = 1.5, and the inheriting
    // footer sums the filtered 1 + 2 + 3 + 4 = 10. First and last follow the order of the record
    // set.
    const TCase cases[] = {
        {"sum of all", TkvtFooterScope::fsAll, TAggregateFunction::afSum, 21.0},
        {"count of the filtered", TkvtFooterScope::fsFiltered, TAggregateFunction::afCount, 4},
        {"average of the page", TkvtFooterScope::fsPage, TAggregateFunction::afAvg, 1.5},
        {"maximum of the selected", TkvtFooterScope::fsSelected, TAggregateFunction::afMax, 4.0},
        {"minimum of the checked", TkvtFooterScope::fsChecked, TAggregateFunction::afMin, 5.0},
        {"first of all", TkvtFooterScope::fsAll, TAggregateFunction::afFirst, 1.0},
        {"last of the filtered", TkvtFooterScope::fsFiltered, TAggregateFunction::afLast, 4.0},
        {"inherit takes the settings' scope", TkvtFooterScope::fsInherit, TAggregateFunction::afSum, 10.0},
    };
    for (const TCase &c : cases)
        AddFooter(0, TkvtFooterMode::fmAggregate, QStringLiteral("PRICE"), c.Function).SetScope(c.Scope);
    Settings.Manager()->Recalc();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(Settings.Columns().Items(i).CachedValue().CompareTo(cases[i].Expected), 0)
            << Settings.Columns().Items(i).CachedValue().AsString().toStdString();
    }
    EXPECT_EQ(Recalcs, 1);
    // The filtered set serves three footers here and the full set two, yet the provider is asked
    // for each only once.
    for (const auto &[scope, asked] : Provider.Asked)
        EXPECT_EQ(asked, 1) << "one record array per scope and recalculation";
}

TEST_F(Footers, InheritedScope_ComesFromTheSettings)
{
    TkvtColumnFooter &footer = AddFooter(0, TkvtFooterMode::fmAggregate, QStringLiteral("PRICE"));
    Settings.SetScope(TkvtFooterScope::fsSelected);
    EXPECT_EQ(footer.EffectiveScope(), TkvtFooterScope::fsSelected);
    Settings.Manager()->Recalc();
    EXPECT_EQ(footer.CachedValue().AsFloat(), 4.0);

    // The settings have nothing above them to inherit from, so this request turns into the
    // filtered scope. A footer that belongs to no settings falls back in the same way.
    Settings.SetScope(TkvtFooterScope::fsInherit);
    EXPECT_EQ(Settings.Scope(), TkvtFooterScope::fsFiltered);
    TkvtColumnFooter loose;
    EXPECT_EQ(loose.EffectiveScope(), TkvtFooterScope::fsFiltered);
}

TEST_F(Footers, FormattedSum_WithCaption_UsesTheProcessSeparators)
{
    // The page holds just these two records, so the sum is 10.5 + 2.0 = 12.5, and the format pads
    // it to two decimals.
    Records[0]->SetField(QStringLiteral("PRICE"), 10.5);
    Records[1]->SetField(QStringLiteral("PRICE"), 2.0);
    TkvtColumnFooter &footer = AddFooter(0, TkvtFooterMode::fmAggregate, QStringLiteral("PRICE"));
    footer.SetScope(TkvtFooterScope::fsPage);
    footer.SetFormat(QStringLiteral("#,##0.00"));
    footer.SetCaption(QStringLiteral("Итого"));
    for (const auto &[separator, expected] :
         {std::pair{u',', QStringLiteral("Итого 12,50")}, std::pair{u'.', QStringLiteral("Итого 12.50")}}) {
        // Switches the decimal separator for one pass of the loop. Recalc has to follow, because
        // the cached text is formatted at that point and would otherwise keep the earlier
        // separator.
        const TClientFormatScope format(separator);
        Settings.Manager()->Recalc();
        EXPECT_EQ(footer.CachedText(), expected);
    }
}

TEST_F(Footers, SumOverText_ShowsTheCaptionAndABlank)
{
    // Texts cannot be summed, so the value is null. The caption and the blank after it still
    // appear, with nothing behind them.
    TkvtColumnFooter &text = AddFooter(0, TkvtFooterMode::fmAggregate, QStringLiteral("NAME"));
    text.SetCaption(QStringLiteral("Итого"));
    TkvtColumnFooter &count = AddFooter(1, TkvtFooterMode::fmAggregate, QStringLiteral("NAME"), TAggregateFunction::afCount);
    // An aggregate without a field name also ends in a null value, and its caption is handled in
    // the same way.
    TkvtColumnFooter &missing = AddFooter(2, TkvtFooterMode::fmAggregate, QString());
    missing.SetCaption(QStringLiteral("Нет"));
    Settings.Manager()->Recalc();
    EXPECT_TRUE(text.CachedValue().IsNull());
    EXPECT_EQ(text.CachedText(), QStringLiteral("Итого "));
    EXPECT_EQ(count.CachedValue().AsInteger(), 4) << "counting texts is fine";
    EXPECT_EQ(missing.CachedText(), QStringLiteral("Нет ")) << "a null value keeps its caption";
}

TEST_F(Footers, Expressions_RunOverTheScopesRecords)
{
    TkvtColumnFooter &doubled = AddFooter(0, TkvtFooterMode::fmExpression);
    // The sum over the inherited filtered records is 10, doubled to 20. The next footer counts the
    // two checked records and adds a half, giving 2.5.
    doubled.SetExpression(QStringLiteral("SUM('PRICE') * 2"));
    TkvtColumnFooter &checked = AddFooter(1, TkvtFooterMode::fmExpression);
    checked.SetExpression(QStringLiteral("COUNT() + 0.5"));
    checked.SetScope(TkvtFooterScope::fsChecked);
    TkvtColumnFooter &broken = AddFooter(2, TkvtFooterMode::fmExpression);
    // Left unbalanced on purpose: an expression that does not compile must give a null value and
    // an empty text without stopping its neighbours.
    broken.SetExpression(QStringLiteral("SUM('PRICE' *"));
    Settings.Manager()->Recalc();
    EXPECT_EQ(doubled.CachedValue().AsFloat(), 20.0);
    EXPECT_EQ(checked.CachedValue().AsFloat(), 2.5);
    EXPECT_TRUE(broken.CachedValue().IsNull());
    EXPECT_TRUE(broken.CachedText().isEmpty());
    EXPECT_EQ(List.Count(), 6) << "the provider's list is left as it was";

    EXPECT_EQ(broken.GetOrCompileExpression(&List), nullptr);
    ASSERT_NE(doubled.GetOrCompileExpression(&List), nullptr);
    // The compiled expression is cached in the footer. Changing the text must discard it,
    // otherwise the next request would still return the doubled sum.
    doubled.SetExpression(QStringLiteral("1"));
    EXPECT_EQ(doubled.GetOrCompileExpression(&List)->Source(), QStringLiteral("1")) << "a new text drops the old one";
}

TEST_F(Footers, OtherModes_AndHiddenFooters)
{
    TkvtColumnFooter &fixed = AddFooter(0, TkvtFooterMode::fmStaticText);
    fixed.SetStaticText(QStringLiteral("Всего:"));
    // Takes NAME from the selected record, Records[3], and therefore shows "item 4" and not the
    // first filtered name.
    TkvtColumnFooter &current = AddFooter(1, TkvtFooterMode::fmCurrentField, QStringLiteral("NAME"));
    TkvtColumnFooter &custom = AddFooter(2, TkvtFooterMode::fmCustom);
    TkvtColumnFooter &unhandled = AddFooter(3, TkvtFooterMode::fmCustom);
    TkvtColumnFooter &hidden = AddFooter(4, TkvtFooterMode::fmStaticText);
    hidden.SetStaticText(QStringLiteral("x"));
    hidden.SetVisible(false);
    Settings.OnGetCustomValue = [&](TkvtFooterSettings *, TkvtColumnFooter *AFooter, const TkvtFooterRecords &ARecords,
                                    TFieldValue &AValue, bool &AHandled) {
        // Only this one footer is answered. The other custom footer stays unhandled and must end
        // up null instead of picking up its neighbour's value, which is 4 filtered records times
        // 100.
        if (AFooter == &custom) {
            AValue = qint64(ARecords.size() * 100);
            AHandled = true;
        }
    };
    Settings.OnFormatText = [&](TkvtFooterSettings *, TkvtColumnFooter *AFooter, const TFieldValue &AValue,
                                QString &AText, bool &AHandled) {
        if (AFooter == &custom) {
            AText = QStringLiteral("<%1>").arg(AValue.AsString());
            AHandled = true;
        }
    };
    Settings.Manager()->Recalc();
    EXPECT_EQ(fixed.CachedText(), QStringLiteral("Всего:"));
    EXPECT_EQ(current.CachedText(), QStringLiteral("item 4"));
    EXPECT_EQ(custom.CachedText(), QStringLiteral("<400>"));
    EXPECT_TRUE(unhandled.CachedValue().IsNull());
    EXPECT_TRUE(hidden.CachedValue().IsNull());
    EXPECT_TRUE(hidden.CachedText().isEmpty());

    // The new selection shows only after Recalc, because texts are read from the cache.
    Provider.Scopes[TkvtFooterScope::fsSelected] = {Records[5]};
    Settings.Manager()->Recalc();
    EXPECT_EQ(current.CachedText(), QStringLiteral("item 6")) << "the current field follows the selection";
}

TEST_F(Footers, FailingProvider_GivesNoRecords_AndTheOthersAreComputed)
{
    TkvtColumnFooter &failing = AddFooter(0, TkvtFooterMode::fmAggregate, QStringLiteral("PRICE"), TAggregateFunction::afCount);
    failing.SetScope(TkvtFooterScope::fsChecked);
    TkvtColumnFooter &fine = AddFooter(1, TkvtFooterMode::fmAggregate, QStringLiteral("PRICE"));
    Provider.Failing = TkvtFooterScope::fsChecked;
    Settings.Manager()->Recalc();
    // The checked scope holds two records, so 0 shows that the exception was turned into an empty
    // set. The other footer still sums its own scope to 10.
    EXPECT_EQ(failing.CachedValue().AsInteger(), 0);
    EXPECT_EQ(fine.CachedValue().AsFloat(), 10.0);
}

TEST_F(Footers, Invalidations_AreCheap_AndOnePaintRecalculatesOnce)
{
    MakeGrid(3, 100);
    AddFooter(0, TkvtFooterMode::fmAggregate, QStringLiteral("PRICE"));
    EXPECT_EQ(Grid->FooterHeight(), 22);
    // The first paint does the calculation still outstanding after setup, so the count saved next
    // starts from a clean strip.
    Render(*Grid);
    const int before = Recalcs;
    // A hundred invalidations only mark the strip as stale. The count stays the same until the
    // next paint, which then recalculates once for all of them.
    for (int i = 0; i < 100; ++i)
        Settings.Manager()->Invalidate();
    EXPECT_EQ(Recalcs, before);
    Render(*Grid);
    EXPECT_EQ(Recalcs, before + 1);
    Render(*Grid);
    EXPECT_EQ(Recalcs, before + 1) << "a clean strip paints the cached texts";

    Settings.SetEnabled(false);
    EXPECT_EQ(Grid->FooterHeight(), 0) << "disabled: the strip is hidden";
    Settings.Manager()->Recalc();
    EXPECT_EQ(Recalcs, before + 1) << "and nothing is computed";
    Settings.SetEnabled(true);
    // A negative height is treated as 0, so an enabled footer can still have no strip.
    Settings.SetHeight(-3);
    EXPECT_EQ(Grid->FooterHeight(), 0);
}

TEST_F(Footers, Cells_FollowResizeDragAndHorizontalScroll)
{
    MakeGrid(3, 300);
    // Separators would count as ink, and the measured bounds should come from the text alone.
    Settings.SetShowSeparator(false);
    TkvtColumnFooter &footer = AddFooter(1, TkvtFooterMode::fmStaticText);
    footer.SetStaticText(QStringLiteral("WWW"));
    footer.SetAlignment(TkvtTextAlignment::dtaLeft);
    // Belongs to no column and must not be drawn. If it were, the ink would not be limited to the
    // cell of column 1.
    AddFooter(-1, TkvtFooterMode::fmStaticText).SetStaticText(QStringLiteral("nowhere"));
    TreeGrid::TTreeColumns &columns = Grid->Header().Columns();

    const QRect start = FooterInk();
    ASSERT_FALSE(start.isEmpty());
    // Column 1 starts at 300, after one column of that width, and the text begins one cell margin
    // further in.
    EXPECT_NEAR(start.left(), 300 + TkvtFooterManager::kCellMargin, 2);
    EXPECT_LT(start.right(), 400) << "the footer without a column is drawn nowhere";

    // Narrowing column 0 from 300 to 250 moves the cell after it 50 pixels to the left.
    columns[0].SetWidth(250);
    EXPECT_NEAR(FooterInk().left(), start.left() - 50, 1) << "resize";
    // Now the column stands first, so its text starts at the margin alone. The next line moves it
    // back, so the scroll check again starts from the resized layout.
    columns[1].SetPosition(0);
    EXPECT_NEAR(FooterInk().left(), TkvtFooterManager::kCellMargin, 2) << "drag";
    columns[1].SetPosition(1);
    // The cell's start goes from 250 to 150, which shows that the strip scrolls together with the
    // columns above it.
    Grid->SetOffsetX(100);
    EXPECT_NEAR(FooterInk().left(), start.left() - 50 - 100, 1) << "horizontal scroll";
}

TEST_F(Footers, SettingsAssign_CopiesTheFootersWithOneChange)
{
    TkvtFooterSettings source;
    source.SetHeight(30);
    source.SetScope(TkvtFooterScope::fsChecked);
    TkvtColumnFooter &footer = source.Columns().Add();
    footer.SetColumnIndex(2);
    footer.SetCaption(QStringLiteral("Итого"));
    int changes = 0;
    // Assign copies the height, the scope and a footer, and listeners should hear of all that
    // once, not for each property.
    Settings.OnChange = [&](TkvtFooterSettings *) { ++changes; };
    Settings.Assign(source);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Settings.Height(), 30);
    ASSERT_EQ(Settings.Columns().Count(), 1);
    // The copied footer must belong to the settings it was copied into, or its inherited scope
    // would be read from the source.
    EXPECT_EQ(Settings.Columns().Items(0).Settings(), &Settings);
    EXPECT_EQ(Settings.Columns().Items(0).EffectiveScope(), TkvtFooterScope::fsChecked);
    EXPECT_EQ(Settings.Columns().FindByColumn(2)->DisplayName(), QStringLiteral("[2] Итого (Agg)"));
    // No field name was set on the copy, so searching for an empty name finds this very item and
    // not null.
    EXPECT_EQ(Settings.Columns().FindByField(QString()), &Settings.Columns().Items(0));
}

} // namespace
