// The additional-work card of the shared popup window: the fields per algorithm, pre-press or
// post-press by the table's name, the breakdown's cells token by token, the ink count of a
// colour, the component's figures, and what the information panel shows per section and right.

#include "Velmora_2/Shell/uPopups.h"

#include "PopupTestHost.h"

#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"

#include "support/WidgetTest.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

// Fills the real popup form from in-memory lists and checks what its additional-work card shows,
// stores and renders. The fixture points the globals DMM, gPrimary, frmPopups and
// Rtl::FormatSettings at its own data before the form is made, and undoes this in reverse. A card
// test then calls Prepare with a list and a work id, and reads the outcome from the panels, the
// calculated figures or the information HTML, which Cells cuts into texts. The token and ink tests
// call the free functions with their own figures. The printer defined here lets failed comparisons
// show QString values as text.
inline void PrintTo(const QString &AText, std::ostream *AStream) { *AStream << '"' << AText.toStdString() << '"'; }

namespace {

using ModelTest::AddRow;

// The texts of the cells of one block ("calc first" or "calc").
QStringList Cells(const QString &AHtml, bool ACost)
{
    // The first group tells the two blocks apart by their class and the second takes the cell's
    // text. The lazy match ends at the nearest closing div, so a cell holding a div of its own
    // would be cut short.
    static const QRegularExpression cell(QStringLiteral("<div class=\"(calc(?: first)?)\">(.*?)</div>"));
    QStringList cells;
    // Matches come in document order, so the list can be compared with a formula read from left to
    // right. ACost true keeps the "calc first" cells, false the plain "calc" ones.
    for (const QRegularExpressionMatch &m : cell.globalMatch(AHtml))
        if ((m.captured(1) == QLatin1String("calc first")) == ACost)
            cells << m.captured(2);
    return cells;
}

// A host whose works have navigators of their own.
class TAddworksHost final : public PopupTest::TPopupTestHost {
public:
    TAddworksHost(TkvtDataList *AItems, TkvtDataList *AComponents) : TPopupTestHost(AItems, AComponents) {}
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return &Prepress; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return &Postpress; }
    // Mutable because the getters are const but hand out non-const pointers, through which the
    // form attaches a list.
    mutable TkvtDataNavigator Prepress;
    mutable TkvtDataNavigator Postpress;
};

// Product 1 (run 250, custom 300 unused) with component 11 (320 × 450, margins 5, colour 4
// "4+4"); pre-press works 701 (algorithm 4) and 702 (algorithm 2, handbook work 90 whose first
// price row has 15 %), post-press work 801 (algorithm 22); algorithms 2, 4, 22 and 23. The user
// may see cost prices.
class AddworksCard : public TestSupport::TWidgetTest {
protected:
    // The order matters: number format, section and data module are in place before the form is
    // made, and the rows are there before the host is put on them.
    void SetUp() override
    {
        TWidgetTest::SetUp();
        FOldFormat = Rtl::FormatSettings();
        // The expected texts, such as "12 345,50", are written in this format; under the format of
        // the machine running the test they could differ.
        Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
        gPrimary = TgPrimary();
        gPrimary.P = 2;
        FDMM = std::make_unique<TDMM>();
        // DMM is only an alias, FDMM owns the module. TearDown clears the alias before it destroys
        // the module.
        DMM = FDMM.get();
        AddRow(DMM->kvtHB_USERS, {{"ID", qint64(3)}, {"NAME", QStringLiteral("Ольга")}, {"SHOW_FIRST_PRICE_FL", true}});
        DMM->CreateListIndexes(DMM->kvtHB_USERS);
        DMM->USER_ID = 3;
        AddRow(DMM->kvtHB_ST_COLORS, {{"ID", qint64(4)}, {"NAME", QStringLiteral("4+4")}});
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", qint64(2)}, {"NAME_SHORT", QStringLiteral("Ц х Т")},
                                          {"HTML", QStringLiteral("<p>Цена <b>за штуку</b></p>")}});
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", qint64(4)}, {"NAME_SHORT", QStringLiteral("Ц х К1 х Т")},
                                          {"HTML", QStringLiteral("<p>На изделие</p>")}});
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", qint64(22)}, {"NAME_SHORT", QStringLiteral("ФС")},
                                          {"HTML", QStringLiteral("<p>Суммы</p>")}});
        AddRow(DMM->kvtHB_ST_ALGORITHMS, {{"ID", qint64(23)}, {"NAME_SHORT", QStringLiteral("Ц")},
                                          {"HTML", QStringLiteral("<p>Цены</p>")}});
        // Two price rows of the same handbook work with different percents, so that a result of 15
        // proves the first one was taken and not the second.
        AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"ID", qint64(1)}, {"PARENT_ID", qint64(90)}, {"PERCENT", qint64(15)}});
        AddRow(DMM->kvtHB_ADDWORKS_PRICE, {{"ID", qint64(2)}, {"PARENT_ID", qint64(90)}, {"PERCENT", qint64(30)}});

        // The card tells pre-press from post-press by these object names, so a list without a name
        // would not test that choice.
        Prepress.setObjectName(QStringLiteral("kvtWO_PROD_COMP_PREPR"));
        Postpress.setObjectName(QStringLiteral("kvtWO_PROD_COMP_POSTP"));
        AddRow(&Items, {{"ID", qint64(1)}, {"QUANTITY", qint64(250)}, {"QUANTITY_CUSTOM", qint64(300)},
                        {"QUANTITY_CUSTOM_FL", false}});
        AddRow(&Components, {{"ID", qint64(11)}, {"PARENT_ID", qint64(1)}, {"LISTING", 55.5}, {"LAY_WIDTH", qint64(320)},
                             {"LAY_HEIGHT", qint64(450)}, {"LAY_MARGINS", qint64(5)}, {"COLOR_ID", qint64(4)},
                             {"COMP_INFO_MPAGE_3", qint64(2)}, {"FIRST_MAT_COST", 100.0}, {"RET_MAT_COST", 150.0},
                             {"FIRST_PRINT_COST", 200.0}, {"RET_PRINT_COST", 1300.0}});
        // Its margins of 50 differ from the component's 5, so the two sources can't be confused.
        AddRow(&Prepress, {{"ID", qint64(701)}, {"PARENT_ID", qint64(11)}, {"ALG_ID", qint64(4)}, {"NUMBER_PER_ITEM", qint64(2)},
                           {"FIRST_PRICE", 1.5}, {"RET_PRICE", 3.0}, {"FIRST_COST", 750.0}, {"RET_COST", 1500.0},
                           {"COMMENT", QStringLiteral("до обеда")}, {"LAY_MARGINS", qint64(50)}});
        // This work has no FIRST_PRICE or FIRST_COST, and its retail cost is deliberately not
        // price times quantity: 4 × 250 would be 1000, not 12345.5.
        AddRow(&Prepress, {{"ID", qint64(702)}, {"PARENT_ID", qint64(11)}, {"ALG_ID", qint64(2)}, {"ADDWORK_ID", qint64(90)},
                           {"RET_PRICE", 4.0}, {"RET_COST", 12345.5}});
        AddRow(&Postpress, {{"ID", qint64(801)}, {"PARENT_ID", qint64(11)}, {"ALG_ID", qint64(22)}, {"FIRST_COST", 10.0},
                            {"RET_COST", 20.0}});
        Host = std::make_unique<TAddworksHost>(&Items, &Components);
        // The item and the component must be current before a card is prepared, since the
        // quantity, sizes and costs of the breakdown come from those rows.
        Host->Items.First();
        Host->Components.First();
        Form = std::make_unique<TfrmPopups>();
        frmPopups = Form.get();
    }
    // The form goes first, while the host, the lists and the data module it was filled from still
    // exist. The number format is global, so the saved one is put back for later tests.
    void TearDown() override
    {
        Form.reset();
        frmPopups = nullptr;
        Host.reset();
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
        Rtl::FormatSettings() = FOldFormat;
        TWidgetTest::TearDown();
    }
    void Prepare(TkvtDataList *ATable, int AWorkID) { Form->PreparePopup(Host.get(), Form->crdADDWORKS, ATable, AWorkID); }
    // The edits of the panel not hidden, by field.
    static QStringList Shown(TkvtSmartPanel *APanel)
    {
        QStringList fields;
        for (int c = 0; c < APanel->Columns().Count(); ++c) {
            TkvtControlDefs &controls = APanel->Columns().GetItem(c).Controls();
            // A field counts as shown only if both its definition and its widget say so. isHidden
            // is asked rather than isVisible because the window is usually not on screen here, and
            // then isVisible is false for all its children.
            for (int i = 0; i < controls.Count(); ++i)
                if (controls.GetItem(i).Visible() && !controls.GetItem(i).Control()->isHidden())
                    fields << controls.GetItem(i).FieldName();
        }
        return fields;
    }
    // Gives null if the form has no edit of that object name, and the callers use the result
    // unchecked.
    TkvtEdit *Edit(const char *AName) const { return Form->findChild<TkvtEdit *>(QLatin1String(AName)); }
    const QString &InfoHtml() const { return Form->AddworksInfoHtml(); }

    std::unique_ptr<TDMM> FDMM;
    TkvtDataList Items, Components, Prepress, Postpress;
    // Declared after the lists because it keeps pointers to them; members are destroyed in reverse
    // order.
    std::unique_ptr<TAddworksHost> Host;
    std::unique_ptr<TfrmPopups> Form;

private:
    Rtl::TFormatSettings FOldFormat;
};

// ---- Fields and panels ----

TEST_F(AddworksCard, FieldsShownPerAlgorithm)
{
    struct TCase {
        qint64 Alg;
        QStringList Fields;
    };
    // Algorithms 3, 7, 10, 18 and 19 have no handbook row in this fixture, so their fields must
    // follow from ALG_ID alone.
    const TCase cases[] = {{3, {"ARBITRARY_NUMBER"}},  {19, {"ARBITRARY_NUMBER"}},       {4, {"NUMBER_PER_ITEM"}},
                           {10, {"EYELETS_DIST"}},     {18, {"EYELETS_DIST"}},           {22, {"FIRST_COST", "RET_COST"}},
                           {23, {"FIRST_PRICE", "RET_PRICE"}}, {7, {}}};
    for (const TCase &c : cases) {
        // One work is rewritten and one form reused for all the cases, so a field left over from
        // the previous algorithm would show up in the next one. The last case, 7, must clear both
        // price fields of 23.
        Prepress.FindByField(QStringLiteral("ID"), TFieldValue(qint64(701)))->SetField(QStringLiteral("ALG_ID"), TFieldValue(c.Alg));
        Prepare(&Prepress, 701);
        EXPECT_EQ(Shown(Form->smpPREPRESS), c.Fields) << c.Alg;
    }
}

TEST_F(AddworksCard, WorkBoundThroughTheNavigatorOfItsKind)
{
    Prepare(&Prepress, 701);
    EXPECT_FALSE(Form->smpPREPRESS->isHidden());
    EXPECT_TRUE(Form->smpPOSTPRESS->isHidden());
    EXPECT_FALSE(Form->smpCOMMENT_PR->isHidden());
    EXPECT_TRUE(Form->smpCOMMENT_PO->isHidden());
    EXPECT_EQ(Host->Prepress.DataList(), &Prepress);
    // The edits hold values of row 701, which shows that the navigator was not just given the list
    // but also moved to the work asked for.
    EXPECT_EQ(Edit("edtPR_NUMBER_PER_ITEM")->Text(), QStringLiteral("2"));
    EXPECT_EQ(Edit("edtPR_COMMENT")->Text(), QStringLiteral("до обеда"));
    EXPECT_TRUE(Form->AddworksBindingsDetached());

    // The window is given a size and shown because the next two checks compare positions, which
    // need a finished layout.
    Form->resize(750, 305);
    Form->show();
    Prepare(&Postpress, 801);
    // Together the two checks allow a gap of 1 to 19 pixels between the panel and the comment
    // below it.
    EXPECT_GT(Form->smpCOMMENT_PO->y(), Form->smpPOSTPRESS->geometry().bottom());
    EXPECT_LT(Form->smpCOMMENT_PO->y() - Form->smpPOSTPRESS->geometry().bottom(), 20) << "right below the shown panel";
    EXPECT_TRUE(Form->smpPREPRESS->isHidden());
    EXPECT_FALSE(Form->smpPOSTPRESS->isHidden());
    EXPECT_TRUE(Form->smpCOMMENT_PR->isHidden());
    EXPECT_FALSE(Form->smpCOMMENT_PO->isHidden());
    EXPECT_EQ(Host->Postpress.DataList(), &Postpress);
    EXPECT_EQ(Shown(Form->smpPOSTPRESS), QStringList({"FIRST_COST", "RET_COST"}));

    // The template's works count as pre-press by their list's name, whatever its case.
    Postpress.setObjectName(QStringLiteral("KVTHB_PROD_COMP_PREPR"));
    // The same list and row as before, only renamed, now go to the other panel and the other
    // navigator: the name decides, not the list's identity.
    Prepare(&Postpress, 801);
    EXPECT_FALSE(Form->smpPREPRESS->isHidden());
    EXPECT_EQ(Host->Prepress.DataList(), &Postpress);
}

TEST_F(AddworksCard, MissingWorkOrAlgorithmKeepsThePanel)
{
    Prepare(&Prepress, 701);
    // A copy, because InfoHtml returns a reference to the form's own string, which would change
    // along with it and make the comparisons below meaningless.
    const QString shown = InfoHtml();
    // Makes sure that the panel was really filled first; otherwise two empty texts would compare
    // equal and prove nothing.
    ASSERT_TRUE(Form->paCALC_INFO2->SelectOne(QStringLiteral(".calc")));
    ASSERT_TRUE(shown.contains(QStringLiteral("На изделие")));
    Prepare(&Prepress, 999);
    EXPECT_EQ(InfoHtml(), shown);
    // Here the work exists but its algorithm 77 has no handbook row. The earlier HTML must stay,
    // just as for the missing work 999.
    Prepress.FindByField(QStringLiteral("ID"), TFieldValue(qint64(701)))->SetField(QStringLiteral("ALG_ID"), TFieldValue(qint64(77)));
    Prepare(&Prepress, 701);
    EXPECT_EQ(InfoHtml(), shown);
    EXPECT_EQ(Form->AddworksBindingsDetached(), true);
}

// ---- The breakdown ----

TEST_F(AddworksCard, Breakdown_TokenCells)
{
    // The cost and retail figures differ, so a block that reads the wrong one of a pair fails. The
    // totals are given, not calculated: retail 3 × 250 would be 750, while the block must print
    // 12345.5.
    TAddwAlgParams p;
    p.comp_laysquare = 0.0624;
    p.comp_layperimeter = 1.58;
    p.listing = 55.5;
    p.arbitrary_number = 2.5;
    p.number_per_item = 3;
    p.percent = 15;
    p.first_pr_cost = 200;
    p.ret_pr_cost = 1300;
    p.first_mat_cost = 100;
    p.ret_mat_cost = 150;
    p.lay_width = 320;
    p.lay_height = 450;
    p.eyelets_dist = 0.3;
    p.comp_sum_colors = 8;
    p.comp_cnt_print_forms = 2;
    p.first_price = 1.5;
    p.ret_price = 3;
    p.quantity = 250;
    p.first_cost = 375;
    p.ret_cost = 12345.5;
    p.alg_id = 2;
    struct TCase {
        const char *Formula;
        QStringList Cost;
        QStringList Retail;
    };
    // Each row gives a formula and the cells expected before the total. Unknown tokens, such as
    // "Л1", "Т%" or the Latin "x", give no cell, while the Cyrillic "х" is kept as an operator. A
    // percent token becomes three cells: for "ПЕЧ" 15, "% от" and the print cost, 200,00 or 1
    // 300,00 depending on the block.
    const TCase cases[] = {
        {"ПЛМ", {"0,0624"}, {"0,0624"}},
        {"ЛМ", {"55,5"}, {"55,5"}},
        {"Л", {"55,5"}, {"55,5"}},
        {"Л1", {}, {}},
        {"ПК", {"2,5"}, {"2,5"}},
        {"К1", {"3"}, {"3"}},
        {"ПЕЧ", {"15", "% от", "200,00"}, {"15", "% от", "1 300,00"}},
        {"МАТ", {"15", "% от", "100,00"}, {"15", "% от", "150,00"}},
        {"ПРМ", {"1,58"}, {"1,58"}},
        {"ШМ ВМ", {"320", "450"}, {"320", "450"}},
        {"РЛ", {"0,30"}, {"0,30"}},
        {"СК КПФ", {"8", "2"}, {"8", "2"}},
        {"х / и ( ) +", {"х", "/", "и", "(", ")", "+"}, {"х", "/", "и", "(", ")", "+"}},
        {"x", {}, {}},
        {"Ц", {"1,50"}, {"3,00"}},
        {"Т", {"250"}, {"250"}},
        {"Т%", {}, {}},
        {"ФС", {}, {}},
        {"Ц х Т", {"1,50", "х", "250"}, {"3,00", "х", "250"}},
    };
    for (const TCase &c : cases) {
        p.alg_short_str = QString::fromUtf8(c.Formula);
        QStringList cost = c.Cost, retail = c.Retail;
        // The tail is the same for all formulas under algorithm 2, even for those whose tokens
        // give no cells.
        cost << QStringLiteral("=") << QStringLiteral("375,00") << QStringLiteral("\u20BD");
        retail << QStringLiteral("=") << QStringLiteral("12 345,50") << QStringLiteral("\u20BD");
        EXPECT_EQ(Cells(AddworkBreakdownBlock(p, true), true), cost) << c.Formula;
        EXPECT_EQ(Cells(AddworkBreakdownBlock(p, false), false), retail) << c.Formula;
    }
    // Arbitrary sums have no "=", arbitrary prices have.
    p.alg_short_str = QStringLiteral("ФС");
    // The formula stays the same through the loop, so only alg_id can decide about the equals
    // sign.
    for (const auto &[alg, equals] : {std::pair{qint64(22), false}, std::pair{qint64(1), false}, std::pair{qint64(23), true}}) {
        p.alg_id = alg;
        EXPECT_EQ(Cells(AddworkBreakdownBlock(p, false), false).contains(QStringLiteral("=")), equals) << alg;
    }
}

TEST_F(AddworksCard, InkCount)
{
    TkvtDataList colors;
    AddRow(&colors, {{"ID", qint64(4)}, {"NAME", QStringLiteral("4+4")}});
    AddRow(&colors, {{"ID", qint64(3)}, {"NAME", QStringLiteral("4+0 (CMYK)")}});
    AddRow(&colors, {{"ID", qint64(5)}, {"NAME", QStringLiteral("CMYK")}});
    AddRow(&colors, {{"ID", qint64(6)}, {"NAME", QStringLiteral("4 0")}});
    AddRow(&colors, {{"ID", qint64(191)}, {"NAME", QStringLiteral("Много")}});
    AddRow(&colors, {{"ID", qint64(130)}, {"NAME", QStringLiteral("К")}});
    AddRow(&colors, {{"ID", qint64(500)}, {"NAME", QStringLiteral("?")}});
    // Static because a message handler is a plain function pointer: its lambda can't capture, but
    // may use a static local. It is cleared in case the test runs again in the same process.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &AText) { warnings << AText; });
    // A name of the form "a+b" gives the sum, so "4+4" is 8, and text after it is ignored: "4+0
    // (CMYK)" is 4. Ids 191 and 130 give 12 and 1 although their names have no plus. An id that is
    // not in the list gives 0.
    const struct {
        qint64 Id;
        qint64 Inks;
    } cases[] = {{4, 8}, {3, 4}, {5, 0}, {6, 0}, {191, 12}, {130, 1}, {500, 0}, {77, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ColorInkCount(&colors, c.Id), c.Inks) << c.Id;
    EXPECT_EQ(ColorInkCount(nullptr, 4), 0);
    // The previous handler is put back before the ASSERT below, which may leave the test early.
    qInstallMessageHandler(previous);
    // Five of the calls above return 0, counting the one with a null list, but only two messages
    // are expected, so a zero result does not by itself mean a warning.
    ASSERT_EQ(warnings.size(), 2) << "the two names of another form";
    EXPECT_TRUE(warnings.at(0).contains(QStringLiteral("CMYK")));
}

TEST_F(AddworksCard, Breakdown_FiguresOfTheComponentAndTheWork)
{
    Prepare(&Prepress, 702);
    const TAddwAlgParams &p = Form->AddwAlgParams();
    EXPECT_EQ(p.alg_id, 2);
    EXPECT_EQ(p.alg_short_str, QStringLiteral("Ц х Т"));
    EXPECT_EQ(p.quantity, 250);
    EXPECT_DOUBLE_EQ(p.listing, 55.5);
    EXPECT_EQ(p.lay_width, 320);
    EXPECT_EQ(p.lay_height, 450);
    // The component's margins (5), not the work row's (50).
    EXPECT_DOUBLE_EQ(p.comp_layperimeter, 2.0 * (320 + 450 + 20) / 1000);
    // The margin is added on both sides of each dimension: 320 + 2 × 5 = 330 and 450 + 2 × 5 =
    // 460. That gives an area of 0.1518 here and a perimeter of 1.58 above.
    EXPECT_DOUBLE_EQ(p.comp_laysquare, 330.0 * 460 / 1000000);
    EXPECT_EQ(p.comp_sum_colors, 8);
    EXPECT_EQ(p.comp_cnt_print_forms, 2);
    EXPECT_DOUBLE_EQ(p.ret_pr_cost, 1300);
    EXPECT_DOUBLE_EQ(p.first_mat_cost, 100);
    EXPECT_EQ(p.percent, 15) << "the first price row of handbook work 90";

    // The flag, not the presence of a custom quantity, switches from 250 to 300.
    Items.GetItem(0)->SetField(QStringLiteral("QUANTITY_CUSTOM_FL"), TFieldValue(true));
    // Work 701 has no ADDWORK_ID, so the percent must fall from 15 back to 0 instead of being
    // carried over from work 702.
    Prepare(&Prepress, 701);
    EXPECT_EQ(Form->AddwAlgParams().quantity, 300);
    EXPECT_EQ(Form->AddwAlgParams().percent, 0) << "no handbook work, no price row";
    EXPECT_EQ(Form->AddwAlgParams().number_per_item, 2);
}

TEST_F(AddworksCard, Panel_BlocksBySectionAndRight)
{
    Prepare(&Prepress, 702);
    QString html = InfoHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("Алгоритм:")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>за штуку</b>")));
    ASSERT_TRUE(html.contains(QStringLiteral("Себестоимость:")));
    EXPECT_LT(html.indexOf(QStringLiteral("Себестоимость:")), html.indexOf(QStringLiteral("Розница:")));
    EXPECT_EQ(Cells(html, false), QStringList({"4,00", "х", "250", "=", "12 345,50", "\u20BD"}));

    // The right is read when the card is prepared, so the second Prepare is needed before the HTML
    // can change.
    DMM->kvtHB_USERS->GetItem(0)->SetField(QStringLiteral("SHOW_FIRST_PRICE_FL"), TFieldValue(false));
    Prepare(&Prepress, 702);
    html = InfoHtml();
    EXPECT_FALSE(html.contains(QStringLiteral("Себестоимость:")));
    EXPECT_TRUE(Cells(html, true).isEmpty());
    EXPECT_TRUE(html.contains(QStringLiteral("Розница:")));

    // In section 11 the algorithm's description stays but both price blocks go, so not even the
    // class name of a cell may be left.
    gPrimary.P = 11;
    Prepare(&Prepress, 702);
    html = InfoHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("за штуку")));
    EXPECT_FALSE(html.contains(QStringLiteral("Розница:")));
    EXPECT_FALSE(html.contains(QStringLiteral("calc")));
}

TEST_F(AddworksCard, Panel_AlgorithmHtmlSanitised)
{
    // Item 0 is algorithm 2, the one work 702 uses, so the next Prepare renders this text.
    DMM->kvtHB_ST_ALGORITHMS->GetItem(0)->SetField(
        QStringLiteral("HTML"),
        TFieldValue(QStringLiteral("<p onclick=\"evil()\">Цена <b>за штуку</b><script>evil()</script>"
                                   "<img src=\"http://example.com/t.png\"><iframe src=\"http://example.com\"></iframe></p>")));
    Prepare(&Prepress, 702);
    const QString html = InfoHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("<b>за штуку</b>")));
    // Plain substrings are searched, so the text inside the script and the attribute's value must
    // be gone too, not only the tags. The bold text checked above shows that the rest survived.
    for (const char *gone : {"onclick", "script", "evil", "img", "example.com", "iframe"})
        EXPECT_FALSE(html.contains(QLatin1String(gone))) << gone;
}

} // namespace
