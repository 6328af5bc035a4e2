// The handbooks page of the service section: each handbook's card and its bound editor, the
// retail prices that follow the cost prices and the margin in every price list and in the price
// rows of the additional works, and the print area's device written as it is picked.

#include "tests/Velmora_2/Model/TestOrderTab.h"

#include <gtest/gtest.h>

#include "Velmora_2/Orders/uSERVICE.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"
#include "tests/Platform/Threading/Threading.TestSupport.h"

#include <QStackedWidget>

namespace {

// Rebuilds the panel's layout, looks up the element's rectangle in view coordinates by its id and
// sends a click to its centre. The ASSERT only leaves this helper when the rectangle is empty: the
// test is marked failed, yet the caller goes on without the click.
void ClickElement(Html::THtmlPanel *APanel, const QString &AId)
{
    APanel->Refresh();
    const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
    ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
    TestSupport::Click(APanel->viewport(), rect.center());
}

double Float(const TkvtDataRecord *ARow, const char *AField) { return ARow->GetFloat(QLatin1String(AField)); }

// Gives each test its own data module behind the global DMM, fresh global state and a frame that
// is built on demand. Tests fill the lists of Module first, then call Open, and work on the frame
// that it leaves behind.
class ServiceHandbooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        gPrimary = TgPrimary();
        gPrimary.P = kSectionService;
        // The global points into the fixture itself, so it is valid only from here until TearDown
        // clears it.
        DMM = &Module;
        Module.USER_ROLE_ID = 0;
    }
    void TearDown() override
    {
        // The frame is destroyed while DMM, the shell services and the manager are still in place;
        // the globals it was built on are taken down only after it.
        Frame.reset();
        DMM = nullptr;
        gShell = TShellServices();
        // Also drops what a test changed in it, such as DelShowing, so that the next test does not
        // start with deleted rows shown.
        gPrimary = TgPrimary();
        delete &TkvtManager::Default();
        TFormHelper::ReleaseInstance();
    }
    // The frame shown on the handbooks page with the handbook AId open.
    void Open(const QString &AId)
    {
        // Only the first call builds the frame and goes to the handbooks page. Later calls reuse
        // it and merely click another handbook, so state such as the deleted toggle carries over
        // from one handbook to the next.
        if (!Frame) {
            Frame = std::make_unique<TFrSERVICE>();
            Frame->resize(1400, 800);
            Frame->show();
            Frame->FrSHOW();
            // The top panel's click comes before any click in paHANDBOOKS, because the latter
            // needs the handbooks page to be the one on show.
            ClickElement(Frame->paTOP, QStringLiteral("hteHANDBOOKS"));
        }
        ClickElement(Frame->paHANDBOOKS, AId);
    }
    // Searches the card on show and not the whole frame, since several cards have an edit of the
    // same name, edtNAME for one. Gives null when the card has no such edit.
    TkvtEdit *CardEdit(const QString &AName) const
    {
        return Frame->ShownRightCard()->findChild<TkvtEdit *>(AName);
    }

    // Stands before Frame because members are destroyed in reverse order: should a frame still
    // exist at that point, it would go before the module.
    TDMM Module;
    std::unique_ptr<TFrSERVICE> Frame;
};

// One row is put into every listed handbook up front; then each handbook is opened in turn in the
// same frame, and its list, card and bound edit are compared with the table.
TEST_F(ServiceHandbooks, EachHandbookShowsItsCardBoundToTheRow)
{
    // List is a pointer to a member of TDMM, so the table can name a list without an object;
    // Module.*List then gives the actual list. Field is a column that has its own edit on that
    // card, and the test puts 42 into it.
    struct TCase {
        const char *Id;
        TkvtDataList *TDMM::*List;
        const char16_t *Card;
        const char *Field;
    };
    const TCase cases[] = {
        {"hteHANDBOOK_1", &TDMM::kvtHB_DEVICES, u"crd_HB_DEVICES", "NAME"},
        {"hteHANDBOOK_2", &TDMM::kvtHB_FORMATS, u"crd_HB_FORMATS", "NAME"},
        {"hteHANDBOOK_3", &TDMM::kvtHB_PRINTAREA, u"crd_HB_PRINTAREA", "WIDTH"},
        {"hteHANDBOOK_4", &TDMM::kvtHB_LAYOUTS, u"crd_HB_LAYOUTS", "NAME"},
        {"hteHANDBOOK_5", &TDMM::kvtHB_DISCOUNTS, u"crd_HB_DISCOUNTS", "DISCOUNT"},
        {"hteHANDBOOK_6", &TDMM::kvtHB_TAGS, u"crd_HB_TAGS", "NAME"},
        {"hteHANDBOOK_7", &TDMM::kvtHB_DELIVERY, u"crd_HB_DELIVERY", "NAME"},
        {"hteHANDBOOK_9", &TDMM::kvtHB_PRICE_1_DIGITAL, u"crd_HB_PRICE_1_DIGITAL", "LISTING"},
        {"hteHANDBOOK_10", &TDMM::kvtHB_PRICE_2_WIDE, u"crd_HB_PRICE_2_WIDE", "PRINT_SQUARE"},
        {"hteHANDBOOK_11", &TDMM::kvtHB_PRICE_3_SILK, u"crd_HB_PRICE_3_SILK", "FIRST_PRICE_COLOR_8"},
        {"hteHANDBOOK_12", &TDMM::kvtHB_PRICE_4_TAMPO, u"crd_HB_PRICE_4_TAMPO", "RET_PRICE_COLOR_5"},
        {"hteHANDBOOK_14", &TDMM::kvtHB_PRICE_6_RISO, u"crd_HB_PRICE_6_RISO", "FIRST_PRICE_BW"},
        {"hteHANDBOOK_15", &TDMM::kvtHB_PRICE_7_UV, u"crd_HB_PRICE_7_UV", "RET_PRICE_GLOSSY"},
        {"hteHANDBOOK_16", &TDMM::kvtHB_PRICE_8_SUBLIM, u"crd_HB_PRICE_8_SUBLIM", "PRINT_SQUARE"},
        {"hteHANDBOOK_17", &TDMM::kvtHB_PRICE_9_GRAVER, u"crd_HB_PRICE_9_GRAVER", "AREA_SQUARE"},
        {"hteHANDBOOK_18", &TDMM::kvtHB_PRICE_10_EMBOSS, u"crd_HB_PRICE_10_EMBOSS", "RET_PRICE_HIT_2"},
        {"hteHANDBOOK_19", &TDMM::kvtHB_PRICE_11_CUTTER, u"crd_HB_PRICE_11_CUTTER", "CUT_LENGTH"},
        {"hteHANDBOOK_20", &TDMM::kvtHB_PRICE_12_CRUCIBLE, u"crd_HB_PRICE_12_CRUCIBLE", "LISTING"},
        {"hteHANDBOOK_21", &TDMM::kvtHB_PRICE_13_LAMIN, u"crd_HB_PRICE_13_LAMIN", "RET_PRICE_2"},
        {"hteHANDBOOK_22", &TDMM::kvtHB_PRICE_14_TPRESS, u"crd_HB_PRICE_14_TPRESS", "FIRST_PRICE_1"},
    };
    // Where Field is NAME the initialiser names that column twice, and the later value has to win:
    // the edit is expected to show 42, not the text before it.
    for (const TCase &c : cases)
        ModelTest::AddRow(Module.*c.List, {{"ID", 7}, {"NAME", "Первая"}, {c.Field, 42}, {"DELETED", false}});
    for (const TCase &c : cases) {
        // All the handbooks share the checks below, so the trace tells which of them failed.
        SCOPED_TRACE(c.Id);
        Open(QLatin1String(c.Id));
        // One adapter serves all the handbooks, and opening one has to switch it to that
        // handbook's list.
        EXPECT_EQ(Frame->vtaHANDBOOKS->DataList(), Module.*c.List);
        EXPECT_EQ(Frame->ShownRightCard()->objectName(), QStringView(c.Card));
        ASSERT_NE(Frame->vtaHANDBOOKS->CurrentRecord(), nullptr);
        // Edits are named after their column with "edt" in front, so DISCOUNT is looked up as
        // edtDISCOUNT.
        TkvtEdit *edit = CardEdit(QStringLiteral("edt") + QLatin1String(c.Field));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->Text(), QStringLiteral("42"));
        // Every card ends in its tool row.
        EXPECT_NE(Frame->ShownRightCard()->findChild<Html::THtmlPanel *>(QStringLiteral("paTOOLS_") + QString::fromUtf16(c.Card)), nullptr);
    }
    // The devices' card offers the device types, the price lists' cards only the devices not deleted.
    ModelTest::AddRow(Module.kvtHB_DEVICES, {{"ID", 8}, {"NAME", "Списанный"}, {"DELETED", true}});
    Open(QStringLiteral("hteHANDBOOK_9"));
    auto *devices = Frame->ShownRightCard()->findChild<TkvtLookupComboBox *>(QStringLiteral("cbbDEVICE_PAR_ID"));
    ASSERT_NE(devices, nullptr);
    // The list holds two devices by now, number 7 from the table and the deleted number 8, so one
    // is left to choose from.
    EXPECT_EQ(devices->GetFilteredLookupRecords().size(), 1u);
    EXPECT_TRUE(devices->SelectOnly());
}

// The expected price is cost x (1 + margin / 100), rounded to two decimals. Values are posted
// through the grid's adapter, and after each step the row itself is read back.
TEST_F(ServiceHandbooks, DigitalRetailPriceFollowsCostAndMarginRoundedToCents)
{
    ModelTest::AddRow(Module.kvtHB_PRICE_1_DIGITAL,
                      {{"ID", 1}, {"FIRST_PRICE", 0.0}, {"RETAIL_MARGIN", 0.0}, {"RET_PRICE", 0.0}, {"DELETED", false}});
    Open(QStringLiteral("hteHANDBOOK_9"));
    TkvtVTAdapter *grid = Frame->vtaHANDBOOKS;
    TkvtDataRecord *row = grid->CurrentRecord();
    ASSERT_NE(row, nullptr);
    grid->FieldPostValue(row, QStringLiteral("FIRST_PRICE"), TFieldValue(100.0));
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 100.0);
    grid->FieldPostValue(row, QStringLiteral("RETAIL_MARGIN"), TFieldValue(25.0));
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 125.0);
    // 100 x 1.33333 is 133.333, which is cut to 133.33 by the rounding.
    grid->FieldPostValue(row, QStringLiteral("RETAIL_MARGIN"), TFieldValue(33.333));
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 133.33);
    EXPECT_EQ(CardEdit(QStringLiteral("edtRET_PRICE"))->Text(), QStringLiteral("133,33")) << "the bound edit shows it";
    // Halves go away from zero: 2.675 x 1 is 2.68, not the double's 2.67.
    grid->FieldPostValue(row, QStringLiteral("RETAIL_MARGIN"), TFieldValue(0.0));
    // The margin is back at 0 already, so the rounding of the cost alone decides the result. The
    // double nearest to 2.675 lies slightly below it, hence the lost cent if it were rounded as it
    // is.
    grid->FieldPostValue(row, QStringLiteral("FIRST_PRICE"), TFieldValue(2.675));
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 2.68);

    // The same value again raises no change, so a retail price typed by hand stays.
    grid->FieldPostValue(row, QStringLiteral("RET_PRICE"), TFieldValue(3.0));
    grid->FieldPostValue(row, QStringLiteral("FIRST_PRICE"), TFieldValue(2.675));
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 3.0);
    // Empty numbers read as 0.
    grid->FieldPostValue(row, QStringLiteral("RETAIL_MARGIN"), TFieldValue(QString()));
    // Going from 0 to an empty margin does count as a change, although both read as 0. The price
    // is therefore worked out anew, and the 3.0 typed by hand gives way to 2.68.
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 2.68);
    grid->FieldPostValue(row, QStringLiteral("FIRST_PRICE"), TFieldValue());
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 0.0);
}

// The same rule as through the grid, but driven by focus and keystrokes in the card's edits, so it
// also covers the way from an edit to the row.
TEST_F(ServiceHandbooks, CostTypedIntoTheCardSetsTheRetailPriceAndTheSameCostAgainNothing)
{
    // The row starts out consistent, 10 x 1.25 = 12.5, so a new retail price can only come from
    // what is typed.
    ModelTest::AddRow(Module.kvtHB_PRICE_1_DIGITAL,
                      {{"ID", 1}, {"FIRST_PRICE", 10.0}, {"RETAIL_MARGIN", 25.0}, {"RET_PRICE", 12.5}, {"DELETED", false}});
    Open(QStringLiteral("hteHANDBOOK_9"));
    TkvtDataRecord *row = Frame->vtaHANDBOOKS->CurrentRecord();
    ASSERT_NE(row, nullptr);
    Frame->activateWindow();
    // Focus and typing depend on the window being active, and activation arrives through the event
    // loop, so events are pumped until it has happened.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return Frame->isActiveWindow(); }));
    TkvtEdit *cost = CardEdit(QStringLiteral("edtFIRST_PRICE"));
    TkvtEdit *margin = CardEdit(QStringLiteral("edtRETAIL_MARGIN"));
    // Selecting everything makes the typed text replace the old value instead of adding to it. The
    // focus then moves to whichever of the two edits was not typed into, so the helper works only
    // for these two.
    const auto type = [&](TkvtEdit *AEdit, const QString &AText) {
        AEdit->SetFocus();
        AEdit->SelectAll();
        TestSupport::PlatformType(Frame.get(), AText);
        // Leaving the edit posts the change.
        margin == AEdit ? cost->SetFocus() : margin->SetFocus();
    };
    type(cost, QStringLiteral("100"));
    EXPECT_DOUBLE_EQ(Float(row, "FIRST_PRICE"), 100.0);
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 125.0);
    // A whole price is shown without decimals, unlike the 133,33 of a price with cents.
    EXPECT_EQ(CardEdit(QStringLiteral("edtRET_PRICE"))->Text(), QStringLiteral("125"));
    // A retail price set by hand stays when the same cost is typed again.
    Frame->vtaHANDBOOKS->FieldPostValue(row, QStringLiteral("RET_PRICE"), TFieldValue(130.0));
    type(cost, QStringLiteral("100"));
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 130.0);
    // A new margin does recalculate: 100 x 1.10 = 110 replaces the 130 set by hand.
    type(margin, QStringLiteral("10"));
    EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), 110.0);
}

TEST_F(ServiceHandbooks, DeletedRowsShowOnlyWithTheShowDeletedToggle)
{
    ModelTest::AddRow(Module.kvtHB_TAGS, {{"ID", 1}, {"NAME", "Срочно"}, {"DELETED", false}});
    ModelTest::AddRow(Module.kvtHB_TAGS, {{"ID", 2}, {"NAME", "Старый"}, {"DELETED", true}});
    Open(QStringLiteral("hteHANDBOOK_6"));
    EXPECT_EQ(Frame->vtaHANDBOOKS->Tree()->RootNodeCount(), 1u);
    gPrimary.DelShowing = true;
    // Setting the flag alone does not touch the open grid; this call applies it, so it has to come
    // after the assignment.
    Frame->ApplyShowDeleted();
    EXPECT_EQ(Frame->vtaHANDBOOKS->Tree()->RootNodeCount(), 2u);
    // Another handbook opened meanwhile keeps the toggle.
    ModelTest::AddRow(Module.kvtHB_DELIVERY, {{"ID", 1}, {"NAME", "Самовывоз"}, {"DELETED", true}});
    Open(QStringLiteral("hteHANDBOOK_7"));
    // The only delivery row is deleted, so a count of 1 means that the toggle was applied to the
    // newly opened list; otherwise it would be 0.
    EXPECT_EQ(Frame->vtaHANDBOOKS->Tree()->RootNodeCount(), 1u);
}

// Each price list is run through the same steps with its own pairs of cost and retail columns. The
// last part takes a handbook without such pairs and expects no price at all.
TEST_F(ServiceHandbooks, MarginSetsEveryRetailPriceOfTheListAndACostOnlyItsOwn)
{
    // Each of the Pairs holds the cost column first and the retail column that follows it second.
    // There must be at least one pair, as the index of the changed cost is derived from the size
    // minus one.
    struct TCase {
        const char *Id;
        TkvtDataList *TDMM::*List;
        std::vector<std::pair<QString, QString>> Pairs;
    };
    // Builds the eight pairs of a list with numbered columns, from FIRST_PRICE_COLOR_1 with
    // RET_PRICE_COLOR_1 up to the pair ending in 8.
    const auto numbered = [](const char *AFirst, const char *ARet) {
        std::vector<std::pair<QString, QString>> pairs;
        for (int n = 1; n <= 8; ++n)
            pairs.emplace_back(QLatin1String(AFirst) + QString::number(n), QLatin1String(ARet) + QString::number(n));
        return pairs;
    };
    const std::vector<std::pair<QString, QString>> single = {{QStringLiteral("FIRST_PRICE"), QStringLiteral("RET_PRICE")}};
    const std::vector<std::pair<QString, QString>> uv = {{QStringLiteral("FIRST_PRICE"), QStringLiteral("RET_PRICE")},
                                                         {QStringLiteral("FIRST_PRICE_WHITE"), QStringLiteral("RET_PRICE_WHITE")},
                                                         {QStringLiteral("FIRST_PRICE_GLOSSY"), QStringLiteral("RET_PRICE_GLOSSY")}};
    const TCase cases[] = {
        {"hteHANDBOOK_9", &TDMM::kvtHB_PRICE_1_DIGITAL, single},
        {"hteHANDBOOK_10", &TDMM::kvtHB_PRICE_2_WIDE, single},
        {"hteHANDBOOK_11", &TDMM::kvtHB_PRICE_3_SILK, numbered("FIRST_PRICE_COLOR_", "RET_PRICE_COLOR_")},
        {"hteHANDBOOK_12", &TDMM::kvtHB_PRICE_4_TAMPO, numbered("FIRST_PRICE_COLOR_", "RET_PRICE_COLOR_")},
        {"hteHANDBOOK_14", &TDMM::kvtHB_PRICE_6_RISO,
         {{QStringLiteral("FIRST_PRICE_BW"), QStringLiteral("RET_PRICE_BW")},
          {QStringLiteral("FIRST_PRICE_COLOR"), QStringLiteral("RET_PRICE_COLOR")}}},
        {"hteHANDBOOK_15", &TDMM::kvtHB_PRICE_7_UV, uv},
        {"hteHANDBOOK_16", &TDMM::kvtHB_PRICE_8_SUBLIM, uv},
        {"hteHANDBOOK_17", &TDMM::kvtHB_PRICE_9_GRAVER, single},
        {"hteHANDBOOK_18", &TDMM::kvtHB_PRICE_10_EMBOSS, numbered("FIRST_PRICE_HIT_", "RET_PRICE_HIT_")},
        {"hteHANDBOOK_19", &TDMM::kvtHB_PRICE_11_CUTTER, single},
        {"hteHANDBOOK_20", &TDMM::kvtHB_PRICE_12_CRUCIBLE, single},
        {"hteHANDBOOK_21", &TDMM::kvtHB_PRICE_13_LAMIN,
         {{QStringLiteral("FIRST_PRICE_1"), QStringLiteral("RET_PRICE_1")},
          {QStringLiteral("FIRST_PRICE_2"), QStringLiteral("RET_PRICE_2")}}},
        {"hteHANDBOOK_22", &TDMM::kvtHB_PRICE_14_TPRESS, {{QStringLiteral("FIRST_PRICE_1"), QStringLiteral("RET_PRICE_1")}}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Id);
        TkvtDataRecord *row = ModelTest::AddRow(Module.*c.List, {{"ID", 1}, {"RETAIL_MARGIN", 0.0}, {"DELETED", false}});
        for (size_t i = 0; i < c.Pairs.size(); ++i) {
            // Costs are 10, 20, 30 and so on, each different, so a retail price taken from the
            // wrong column would show. They are loaded before the handbook is opened, with the
            // retail prices at 0.
            row->LoadField(c.Pairs[i].first, TFieldValue(10.0 * double(i + 1)));
            row->LoadField(c.Pairs[i].second, TFieldValue(0.0));
        }
        Open(QLatin1String(c.Id));
        TkvtVTAdapter *grid = Frame->vtaHANDBOOKS;
        ASSERT_EQ(grid->CurrentRecord(), row);
        // The margin: every retail price from its own cost price.
        grid->FieldPostValue(row, QStringLiteral("RETAIL_MARGIN"), TFieldValue(50.0));
        for (size_t i = 0; i < c.Pairs.size(); ++i)
            EXPECT_DOUBLE_EQ(row->GetFloat(c.Pairs[i].second), 15.0 * double(i + 1)) << c.Pairs[i].second.toStdString();
        // One cost price (the third where there are more than two): only its own retail price.
        const size_t changed = std::min<size_t>(2, c.Pairs.size() - 1);
        grid->FieldPostValue(row, c.Pairs[changed].first, TFieldValue(100.0));
        for (size_t i = 0; i < c.Pairs.size(); ++i)
            EXPECT_DOUBLE_EQ(row->GetFloat(c.Pairs[i].second), i == changed ? 150.0 : 15.0 * double(i + 1))
                << c.Pairs[i].second.toStdString();
        // Another field changes no price.
        grid->FieldPostValue(row, QStringLiteral("DELETED"), TFieldValue(false));
        grid->FieldPostValue(row, QStringLiteral("ID"), TFieldValue(2));
        EXPECT_DOUBLE_EQ(row->GetFloat(c.Pairs[changed].second), 150.0);
    }
    // A handbook that is no price list: nothing follows.
    TkvtDataRecord *discount = ModelTest::AddRow(Module.kvtHB_DISCOUNTS, {{"ID", 1}, {"RETAIL_MARGIN", 0.0}, {"DELETED", false}});
    Open(QStringLiteral("hteHANDBOOK_5"));
    // The row has a margin and now gets a cost, but this list has no price rule, so RET_PRICE
    // stays null and does not become 10.
    Frame->vtaHANDBOOKS->FieldPostValue(discount, QStringLiteral("FIRST_PRICE"), TFieldValue(10.0));
    EXPECT_TRUE(discount->GetField(QStringLiteral("RET_PRICE")).IsNull());
}

// The rule for a price row hangs on ALG_ID of the work that its PARENT_ID points to. An ordinary
// algorithm applies the margin to FIRST_PRICE, algorithm 1 applies it to FIXED_COST, and for 5,
// 16, 22 and 23 the posted field leaves the retail price alone.
TEST_F(ServiceHandbooks, WorkPriceRowsFollowTheRuleOfTheWorksAlgorithm)
{
    struct TCase {
        const char *Name;
        int Algorithm; // 0: no work
        const char *Changed;
        double Expected; // retail price after the change; -1: untouched
    };
    // Every row has cost 100, fixed sum 200, margin 25 and retail price 7. So 125 is 100 x 1.25
    // and 250 is 200 x 1.25, and the result tells which of the two sums was used.
    const TCase cases[] = {
        {"cost of an ordinary algorithm", 3, "FIRST_PRICE", 125.0},
        {"margin of an ordinary algorithm", 3, "RETAIL_MARGIN", 125.0},
        {"fixed sum of an ordinary algorithm", 3, "FIXED_COST", -1},
        {"fixed sum of algorithm 1", 1, "FIXED_COST", 250.0},
        {"margin of algorithm 1", 1, "RETAIL_MARGIN", 250.0},
        {"cost of algorithm 1", 1, "FIRST_PRICE", -1},
        {"algorithm 22", 22, "FIRST_PRICE", -1},
        {"algorithm 5", 5, "RETAIL_MARGIN", -1},
        {"algorithm 16", 16, "FIRST_PRICE", -1},
        {"algorithm 23", 23, "FIRST_PRICE", -1},
        {"a row without its work", 0, "FIRST_PRICE", 125.0},
    };
    ModelTest::AddRow(Module.kvtHB_ADDWORKS_FOLDERS, {{"ID", 1}, {"NAME", "Постпресс"}, {"TYPE_ID", 2}, {"DELETED", false}});
    // Built here and not through Open, since the price rows are reached by their own adapter and
    // no handbook has to be clicked.
    Frame = std::make_unique<TFrSERVICE>();
    Frame->show();
    Frame->FrSHOW();
    TkvtVTAdapter *prices = Frame->vtaHB_ADDWORKS_PRICE();
    // Keeps the cases apart in lists that grow with each pass: the third case has price row 3
    // under work 103.
    int id = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ++id;
        // With algorithm 0 no work is added, so PARENT_ID leads nowhere and the row is expected to
        // follow the ordinary rule.
        if (c.Algorithm > 0)
            ModelTest::AddRow(Module.kvtHB_ADDWORKS,
                              {{"ID", 100 + id}, {"PARENT_ID", 1}, {"ALG_ID", c.Algorithm}, {"DELETED", false}});
        TkvtDataRecord *row = ModelTest::AddRow(
            Module.kvtHB_ADDWORKS_PRICE, {{"ID", id}, {"PARENT_ID", 100 + id}, {"FIRST_PRICE", 100.0}, {"FIXED_COST", 200.0},
                                         {"RETAIL_MARGIN", 25.0}, {"RET_PRICE", 7.0}, {"DELETED", false}});
        // The filter leaves only this case's row, but the tree has to be refilled before the first
        // record can be selected.
        prices->SetBaseFilter(QStringLiteral("PARENT_ID = %1").arg(100 + id));
        prices->RefreshFromList();
        prices->SelectFirstDataRecord();
        ASSERT_EQ(prices->CurrentRecord(), row);
        // The changed field posted afresh: first away from its value, then back.
        const QString field = QLatin1String(c.Changed);
        // Read before the field is set to 0, as it is posted again below. Posting the value the
        // row already holds would raise no change, and no rule would run.
        const TFieldValue value = row->GetField(field);
        row->SetField(field, TFieldValue(0.0));
        prices->FieldPostValue(row, field, value);
        // The starting price of 7 matches neither rule's result, so finding it again means that
        // nothing was recalculated.
        EXPECT_DOUBLE_EQ(Float(row, "RET_PRICE"), c.Expected < 0 ? 7.0 : c.Expected);
    }
}

TEST_F(ServiceHandbooks, PrintAreaDeviceIsWrittenTheMomentItIsPicked)
{
    ModelTest::AddRow(Module.kvtHB_DEVICES, {{"ID", 3}, {"NAME", "Xerox"}, {"DELETED", false}});
    ModelTest::AddRow(Module.kvtHB_DEVICES, {{"ID", 4}, {"NAME", "Ricoh"}, {"DELETED", false}});
    TkvtDataRecord *area = ModelTest::AddRow(Module.kvtHB_PRINTAREA, {{"ID", 1}, {"DEVICE_PAR_ID", 3}, {"DELETED", false}});
    Open(QStringLiteral("hteHANDBOOK_3"));
    ASSERT_NE(Frame->cbbHB_PRINTAREA_DEVICE, nullptr);
    // On opening, the box has to show the device stored in the row; that makes the pick of 4 below
    // a real change.
    EXPECT_EQ(Frame->cbbHB_PRINTAREA_DEVICE->KeyValue().AsInt64(), 3);
    Frame->cbbHB_PRINTAREA_DEVICE->SelectRecord(Module.kvtHB_DEVICES->FindByField(QStringLiteral("ID"), TFieldValue(4)));
    // Checked straight after the pick, with no change of focus and no separate post in between.
    EXPECT_EQ(area->GetInt64(QStringLiteral("DEVICE_PAR_ID")), 4);
}

} // namespace
