// The component section of the parameter page: its markup by work type, device type and
// component type read back against golden files, and the page as the panel shows it (edits made
// and bound, data texts shown as text).
//
// A golden file is the page from the component tabs on, one tag a line. To write them anew after
// a deliberate change: VELMORA_UPDATE_GOLDEN=1, then read the diff.

#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include "support/WidgetTest.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds this by argument lookup, and QString lives in the global namespace, so it has
// to stay outside the unnamed one below. Without it a failed comparison of texts would print raw
// bytes or character lists instead of readable words.
inline void PrintTo(const QString &AText, std::ostream *AStream) { *AStream << '"' << AText.toStdString() << '"'; }

namespace {

using ModelTest::AddRow;
using ModelTest::TCells;

// The macro must expand to a string literal, as it is joined to the folder at compile time.
// GoldenPath("riso_d7") ends in /Golden/TemplatePage/riso_d7.html.
QString GoldenPath(const QString &AName)
{
    return QStringLiteral(VELMORA_TEST_SOURCE_DIR "/Golden/TemplatePage/") + AName + QStringLiteral(".html");
}

// One tag a line; the edits' descriptions keep their own lines.
QString OneTagALine(QString AHtml)
{
    // The edits' descriptions are written with CRLF. Bringing them to LF first keeps the golden
    // files the same on every platform.
    AHtml.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A break goes only where one tag directly follows another, so texts stay whole:
    // <tr><td>A</td></tr> becomes three lines, with <td>A</td> on the middle one.
    AHtml.replace(QStringLiteral("><"), QStringLiteral(">\n<"));
    return AHtml + u'\n';
}

// Product 1 with the components each test adds; product 2 has none. The handbooks: print format
// 10 (320 × 450), device 7's print areas 10 and 11 (one deleted), materials 501 and 502 in
// storage (502 missing there).
class TemplatePage : public TestSupport::TWidgetTest {
protected:
    // Order matters here: the global DMM and the rows come first, then the navigators over the
    // lists, then the panel, and the engine last, because it is handed pointers to all of them.
    void SetUp() override
    {
        TWidgetTest::SetUp();
        // gPrimary is global to the program, so its P is kept here and put back in TearDown.
        FOldP = gPrimary.P;
        gPrimary.P = 2;
        FDMM = std::make_unique<TDMM>();
        // The global pointer only borrows the data model; FDMM owns it, and TearDown clears the
        // pointer before the object goes.
        DMM = FDMM.get();
        AddRow(DMM->kvtHB_FORMATS, {{"ID", qint64(10)}, {"WIDTH", 320.0}, {"HEIGHT", 450.0}});
        AddRow(&Products, {{"ID", qint64(1)}, {"NAME", QStringLiteral("Каталог")}, {"FORMAT_ID", qint64(0)},
                           {"QUANTITY", qint64(100)}, {"QUANTITY_CUSTOM_FL", false}, {"URGENCY_ID", qint64(3)}});
        AddRow(&Products, {{"ID", qint64(2)}, {"NAME", QStringLiteral("Пусто")}, {"QUANTITY", qint64(137)},
                           {"QUANTITY_CUSTOM_FL", false}});
        // Added first but with the later ADDED date, so row order and date order differ in this
        // list. The name carries markup characters that Shown_DataTextsAreText reads back.
        AddRow(&PrintAreas, {{"ID", qint64(1)}, {"DEVICE_PAR_ID", qint64(7)}, {"FORMAT_PAR_ID", qint64(11)},
                             {"FORMAT_NAME", QStringLiteral("A3+ <SR> & co")}, {"WIDTH", 310.0}, {"HEIGHT", 440.0},
                             {"DELETED", false}, {"ADDED", QStringLiteral("2026-01-02")}});
        AddRow(&PrintAreas, {{"ID", qint64(2)}, {"DEVICE_PAR_ID", qint64(7)}, {"FORMAT_PAR_ID", qint64(10)},
                             {"FORMAT_NAME", QStringLiteral("SRA3")}, {"WIDTH", 320.0}, {"HEIGHT", 450.0},
                             {"DELETED", false}, {"ADDED", QStringLiteral("2026-01-01")}});
        // The row marked DELETED; its name would show up in a golden file if such rows were
        // listed.
        AddRow(&PrintAreas, {{"ID", qint64(3)}, {"DEVICE_PAR_ID", qint64(7)}, {"FORMAT_PAR_ID", qint64(12)},
                             {"FORMAT_NAME", QStringLiteral("Старый")}, {"WIDTH", 1.0}, {"HEIGHT", 1.0},
                             {"DELETED", true}, {"ADDED", QStringLiteral("2026-01-01")}});
        // Belongs to device 8, while AddComponent puts components on device 7 by default, so this
        // row stands for areas of a device not in use.
        AddRow(&PrintAreas, {{"ID", qint64(4)}, {"DEVICE_PAR_ID", qint64(8)}, {"FORMAT_PAR_ID", qint64(13)},
                             {"FORMAT_NAME", QStringLiteral("Чужой")}, {"WIDTH", 1.0}, {"HEIGHT", 1.0},
                             {"DELETED", false}, {"ADDED", QStringLiteral("2026-01-01")}});
        // Material 501 alone has a size here. AddChildren also uses 502, which therefore gets no
        // size hint.
        AddRow(&Storage, {{"ID", qint64(501)}, {"WIDTH", 320.0}, {"HEIGHT", 450.0}});
        ProdNav.SetDataList(&Products);
        CompNav.SetDataList(&Components);
        PreprNav.SetDataList(&Prepress);
        PostpNav.SetDataList(&Postpress);
        Panel = std::make_unique<Html::THtmlPanel>();
        Panel->resize(1000, 800);
        Engine = std::make_unique<TTemplateEngine>(
            Panel.get(), std::make_unique<TDataNavigatorHost>(&ProdNav), std::make_unique<TDataNavigatorHost>(&CompNav),
            nullptr, std::make_unique<TDataNavigatorHost>(&PreprNav), std::make_unique<TDataNavigatorHost>(&PostpNav),
            nullptr, &ProdForms, &CompMats, &Layouts, &Storage, nullptr, &PrintAreas);
        // Has to be set before the first page is built: the engine hears of the edits made from
        // the markup through this hook alone.
        Panel->AfterControlCreated = [this](const Html::THtmlElement &AElement, QWidget *AControl) {
            Engine->AfterControlCreated(AElement, AControl);
        };
        Panel->show();
    }
    // Undoes SetUp from the top down: the engine before the panel it works on, then the queue,
    // then the data model, and the global values last.
    void TearDown() override
    {
        Engine.reset();
        Panel.reset();
        // Empties the main queue while the data model still exists, so that a call left over by
        // one test cannot run in the middle of the next.
        Threading::ProcessPendingCalls();
        DMM = nullptr;
        FDMM.reset();
        gPrimary.P = FOldP;
        // Shown_ScaleClassOfTheSectionsEdits changes this global factor and relies on this line to
        // bring it back.
        Widgets::SetScaleFactor(1.0);
        TWidgetTest::TearDown();
    }

    // A component of product 1; the cells given replace the defaults (an offset sheet on device 7).
    TkvtDataRecord *AddComponent(qint64 AID, const TCells &ACells)
    {
        // INTERNAL_INDEX equals the ID, so components follow their IDs unless a test says
        // otherwise. ADDED is built from the ID as a day of two digits: 11 gives 2026-01-11, which
        // keeps it a real date for IDs 1 to 31.
        TCells cells = {{"ID", AID},
                        {"PARENT_ID", qint64(1)},
                        {"INTERNAL_INDEX", AID},
                        {"NAME", QStringLiteral("Компонент %1").arg(AID)},
                        {"ACTIVE_FL", true},
                        {"COMP_TYPE_ID", qint64(4)},
                        {"WORK_TYPE_ID", qint64(1)},
                        {"DEVICE_ID", qint64(7)},
                        {"DEVICE_TYPE_ID", qint64(1)},
                        {"DEVICE_NAME", QStringLiteral("Xerox <Versant> & 180")},
                        {"PRINTFORMAT_ID", qint64(10)},
                        {"MATERIAL_ID", qint64(501)},
                        {"COLOR_ID", qint64(3)},
                        {"IMPOS_ID", qint64(1)},
                        {"PRICEKOEFF_ID", qint64(2)},
                        {"AUTO_ORIENT_FL", false},
                        {"LAY_WIDTH", 210.0},
                        {"LAY_HEIGHT", 297.0},
                        {"LAY_MARGINS", 2.0},
                        {"LISTING", 55.0},
                        {"ADDED", QStringLiteral("2026-01-%1").arg(AID, 2, 10, QChar(u'0'))}};
        // Each given cell overwrites the default of the same name, or is appended when there is
        // none, as with CONTRACTOR_ID. A name given twice ends with its last value, since the
        // second finds the first already in the list.
        for (const auto &[name, value] : ACells) {
            bool replaced = false;
            // The names are C strings, so they are compared by content with qstrcmp; comparing the
            // pointers could miss equal names from different literals.
            for (auto &[oldName, oldValue] : cells)
                if (qstrcmp(oldName, name) == 0) {
                    oldValue = value;
                    replaced = true;
                }
            if (!replaced)
                cells.emplace_back(name, value);
        }
        return AddRow(&Components, cells);
    }
    // Materials and works of a component.
    void AddChildren(qint64 ACompID)
    {
        // The IDs in this method are constant, so the three child lists must be cleared before it
        // is called again. Material 502 is added first but dated later than 501, so that row order
        // and date order differ.
        AddRow(&CompMats, {{"ID", qint64(1)}, {"PARENT_ID", ACompID}, {"MATERIAL_ID", qint64(502)},
                           {"NAME", QStringLiteral("Картон <1 мм> & лён")}, {"ADDED", QStringLiteral("2026-01-02")}});
        AddRow(&CompMats, {{"ID", qint64(2)}, {"PARENT_ID", ACompID}, {"MATERIAL_ID", qint64(501)},
                           {"NAME", QStringLiteral("Бумага 300")}, {"ADDED", QStringLiteral("2026-01-01")}});
        AddRow(&Prepress, {{"ID", qint64(301)}, {"PARENT_ID", ACompID}, {"NAME", QStringLiteral("Вёрстка")},
                           {"ALG_ID", qint64(4)}, {"NUMBER_PER_ITEM", qint64(2)}, {"ADDED", QStringLiteral("2026-01-01")}});
        // Carries no NUMBER_PER_ITEM, unlike work 301, so the list holds a work with a count and
        // one without.
        AddRow(&Prepress, {{"ID", qint64(302)}, {"PARENT_ID", ACompID}, {"NAME", QStringLiteral("Проверка")},
                           {"ALG_ID", qint64(1)}, {"ADDED", QStringLiteral("2026-01-02")}});
        AddRow(&Postpress, {{"ID", qint64(401)}, {"PARENT_ID", ACompID}, {"NAME", QStringLiteral("Люверсы")},
                            {"ALG_ID", qint64(10)}, {"EYELETS_DIST", 0.5}, {"ADDED", QStringLiteral("2026-01-01")}});
        AddRow(&Postpress, {{"ID", qint64(402)}, {"PARENT_ID", ACompID}, {"NAME", QStringLiteral("Упаковка")},
                            {"ALG_ID", qint64(19)}, {"ARBITRARY_NUMBER", 3.0}, {"ADDED", QStringLiteral("2026-01-02")}});
    }
    // Shows a product the way the program would: the navigators are moved first, because
    // BuildTemplate receives the current record, and the queue is run last, because part of the
    // marks are set by a queued step. An ASelectCompID of 0 asks for no particular component.
    void Show(qint64 AProductID = 1, qint64 ASelectCompID = 0)
    {
        ProdNav.Locate(AProductID);
        CompNav.ApplyFilter(QStringLiteral("PARENT_ID = %1").arg(AProductID));
        Engine->BuildTemplate(ProdNav.CurrentRecord(), ASelectCompID);
        Threading::ProcessPendingCalls();
    }
    // The page from the component tabs on.
    QString Section() const
    {
        // If the tabs' div is not found, indexOf gives -1 and mid returns the whole page, so the
        // golden comparison fails with the full text in its message.
        const QString &html = Engine->PageHtml();
        return html.mid(html.indexOf(QStringLiteral("<div id=\"comp_titles\">")));
    }
    // Compares the section with its golden file, or rewrites that file and compares nothing when
    // the variable is set. An ASSERT in here leaves this helper only, so a loop over cases goes on
    // with the next one.
    void ExpectGolden(const QString &AName)
    {
        const QString actual = OneTagALine(Section());
        QFile file(GoldenPath(AName));
        // The test is whether the variable exists, not what it holds: a value of 0 also turns on
        // rewriting.
        if (qEnvironmentVariableIsSet("VELMORA_UPDATE_GOLDEN")) {
            QDir().mkpath(QFileInfo(file).absolutePath());
            // Opened without the text flag, here and for reading, so line ends pass unchanged. A
            // golden file whose line ends were turned into CRLF no longer matches.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(actual.toUtf8());
            return;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        EXPECT_EQ(actual, QString::fromUtf8(file.readAll())) << qPrintable(AName);
    }
    // Callers compare the whole list, so an element too many, one too few or two in another order
    // all fail.
    QStringList Ids(const QString &ASelector) const
    {
        QStringList ids;
        for (const Html::THtmlElement &e : Panel->SelectAll(ASelector))
            ids << e.Id();
        return ids;
    }
    // Null when the widget found under this id is not a TkvtEdit, or when there is no widget, so
    // tests assert the result before using it.
    TkvtEdit *Edit(const QString &AName) const
    {
        return qobject_cast<TkvtEdit *>(Panel->WidgetOf(Panel->ElementById(AName)));
    }

    // Members are destroyed in reverse order: engine, panel, navigators, lists, data model. Keep
    // users declared after what they use.
    std::unique_ptr<TDMM> FDMM;
    TkvtDataList Products, Components, ProdForms, CompMats, Layouts, Storage, Prepress, Postpress, PrintAreas;
    TkvtDataNavigator ProdNav, CompNav, PreprNav, PostpNav;
    std::unique_ptr<Html::THtmlPanel> Panel;
    std::unique_ptr<TTemplateEngine> Engine;

private:
    qint32 FOldP = 0;
};

// ---- Golden pages ----

TEST_F(TemplatePage, Golden_EmptySections)
{
    // Product 2 has no rows in Components, so the tabs stay empty and the engine reports 0 as its
    // current component.
    Show(2);
    ExpectGolden(QStringLiteral("no_components"));
    EXPECT_EQ(Engine->CurrentCompID(), 0);

    AddComponent(11, {{"WORK_TYPE_ID", qint64(0)}});
    Show(1, 11);
    ExpectGolden(QStringLiteral("work_type_0"));
    // Component 11 is added again with other cells; without the clearing the list would hold two
    // rows with that ID.
    Components.Clear();
    AddComponent(11, {{"DEVICE_ID", qint64(0)}});
    Show(1, 11);
    ExpectGolden(QStringLiteral("device_0"));
    // With DEVICE_ID 0 the section is left out, but the component keeps its tab, so the user can
    // still reach it.
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("comp_section")));
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("comp_title_11")));
}

// Each case builds the same set of components and children and varies only the cells of component
// 11, so a difference between two golden files comes from those cells alone.
TEST_F(TemplatePage, Golden_WorkTypes)
{
    // Golden is the file's name without folder and extension; Cells are laid over the defaults of
    // AddComponent.
    struct TCase {
        const char *Golden;
        TCells Cells;
    };
    const TCase cases[] = {
        // Two-sided offset with imposition and turnover; the second and third colour groups.
        {"offset_w2_d4", {{"WORK_TYPE_ID", qint64(2)}, {"DEVICE_TYPE_ID", qint64(4)}, {"COMP_TYPE_ID", qint64(1)}}},
        {"subcontract_w12", {{"WORK_TYPE_ID", qint64(12)}, {"CONTRACTOR_ID", qint64(5)},
                             {"CONTRACTOR_NAME", QStringLiteral("ООО <Ромашка> & Ко")}}},
        {"design_w17", {{"WORK_TYPE_ID", qint64(17)}, {"COMP_TYPE_ID", qint64(13)}}},
        {"roll_w5_area", {{"WORK_TYPE_ID", qint64(5)}, {"MATUNITS_ID", qint64(4)}, {"DEVICE_TYPE_ID", qint64(3)}}},
        {"service_c5", {{"COMP_TYPE_ID", qint64(5)}, {"DEVICE_TYPE_ID", qint64(2)}}},
        {"riso_d7", {{"DEVICE_TYPE_ID", qint64(7)}}},
        {"cutter_w7", {{"WORK_TYPE_ID", qint64(7)}, {"DEVICE_TYPE_ID", qint64(12)}}},
        {"wide_w8_d8", {{"WORK_TYPE_ID", qint64(8)}, {"DEVICE_TYPE_ID", qint64(8)}}},
        {"linked_w10_d21", {{"WORK_TYPE_ID", qint64(10)}, {"DEVICE_TYPE_ID", qint64(21)}, {"PARENTCOMP_ID", qint64(13)}}},
        {"sales_w11", {{"WORK_TYPE_ID", qint64(11)}, {"COMP_TYPE_ID", qint64(5)}}},
        {"crucible_w14", {{"WORK_TYPE_ID", qint64(14)}, {"COMP_TYPE_ID", qint64(8)}}},
        {"stamp_w16_d16", {{"WORK_TYPE_ID", qint64(16)}, {"DEVICE_TYPE_ID", qint64(16)}, {"COMP_TYPE_ID", qint64(12)}}},
    };
    // All four lists are emptied because every round uses the same IDs again. The engine itself
    // lives on, so each page is also built over the one before.
    for (const TCase &c : cases) {
        Components.Clear();
        CompMats.Clear();
        Prepress.Clear();
        Postpress.Clear();
        AddComponent(11, c.Cells);
        // Linked candidates: types 1 and 8 count, type 5 does not; the later added comes last.
        AddComponent(13, {{"NAME", QStringLiteral("Обложка")}, {"COMP_TYPE_ID", qint64(1)}, {"ADDED", QStringLiteral("2026-02-02")}});
        // Added after 13 but dated a day earlier, which lets the golden page show that the date
        // decides the order and not the place in the list.
        AddComponent(12, {{"NAME", QStringLiteral("Вырубка")}, {"COMP_TYPE_ID", qint64(8)}, {"ADDED", QStringLiteral("2026-02-01")}});
        AddComponent(14, {{"NAME", QStringLiteral("Товар")}, {"COMP_TYPE_ID", qint64(5)}});
        AddChildren(11);
        Show(1, 11);
        ExpectGolden(QString::fromLatin1(c.Golden));
    }
}

// ---- The page as shown ----

TEST_F(TemplatePage, Shown_RowsByWorkType)
{
    // Rows holds the ids expected in the grid, in order; ListingCaption is the label of the
    // listing row, empty when that row is not there.
    struct TCase {
        const char *Name;
        TCells Cells;
        QStringList Rows;
        QString ListingCaption;
    };
    // Cells not named keep the defaults, such as device type 1. The label can follow the units:
    // work type 5 with units 4 gives "Площадь:", work type 6 with units 5 gives "Кол-во:".
    const TCase cases[] = {
        {"sheet", {{"WORK_TYPE_ID", qint64(2)}}, {"full_format", "full_layout", "full_impos", "full_options", "full_colors", "row_listing", "row_adjust"}, "Листаж:"},
        {"area by units", {{"WORK_TYPE_ID", qint64(5)}, {"MATUNITS_ID", qint64(4)}}, {"full_format", "full_layout", "full_options", "full_colors", "row_listing", "row_adjust"}, "Площадь:"},
        {"pieces by units", {{"WORK_TYPE_ID", qint64(6)}, {"MATUNITS_ID", qint64(5)}}, {"full_format", "full_layout", "full_options", "full_colors", "row_listing", "row_adjust"}, "Кол-во:"},
        {"no colours on device type 12", {{"WORK_TYPE_ID", qint64(3)}, {"DEVICE_TYPE_ID", qint64(12)}}, {"full_format", "full_layout", "full_options", "row_listing", "row_adjust"}, "Метраж:"},
        {"price factor", {{"WORK_TYPE_ID", qint64(9)}}, {"full_format", "full_layout", "full_options", "row_listing", "row_adjust", "row_pricekoeff"}, "Площадь:"},
        {"linked, running metres", {{"WORK_TYPE_ID", qint64(15)}}, {"parcompList", "row_listing", "row_adjust"}, "Метраж:"},
        {"strikes", {{"WORK_TYPE_ID", qint64(16)}}, {"full_format", "full_layout", "full_options", "full_colors", "row_listing", "row_adjust"}, "Ударов:"},
        {"a work type not listed", {{"WORK_TYPE_ID", qint64(30)}}, {"row_listing", "row_adjust"}, "Листаж:"},
        {"engraving: nothing", {{"WORK_TYPE_ID", qint64(13)}}, {}, ""},
    };
    for (const TCase &c : cases) {
        Components.Clear();
        AddComponent(11, c.Cells);
        Show(1, 11);
        // Takes direct rows with or without a tbody between, and leaves out the rows of tables
        // nested inside a cell.
        EXPECT_EQ(Ids(QStringLiteral(".comp_grid > tr, .comp_grid > tbody > tr")), c.Rows) << c.Name;
        // The engraving case has no listing row, so the caption element is null there and counts
        // as an empty text.
        const Html::THtmlElement caption = Panel->SelectOne(QStringLiteral("#row_listing td.lbl b"));
        EXPECT_EQ(caption ? caption.Text() : QString(), c.ListingCaption) << c.Name;
        EXPECT_TRUE(Panel->ElementById(QStringLiteral("full_materialblock"))) << c.Name;
    }
}

TEST_F(TemplatePage, Shown_EditsMadeAndBoundToTheComponent)
{
    // The fields not set here come from AddComponent: 210, 297, 2 and 55 in the table below are
    // its defaults, written as floats and shown without decimals.
    AddComponent(11, {{"WORK_TYPE_ID", qint64(2)}, {"IMPOS_PAGE_CNT", qint64(4)}, {"ADJUST_LISTING_TH", qint64(7)}});
    Show(1, 11);
    const struct {
        const char *Edit;
        const char *Frame;
        const char *Text;
    } edits[] = {{"edtLayWidth", "lay_width", "210"},  {"edtLayHeight", "lay_height", "297"},
                 {"edtLayMargins", "lay_margins", "2"}, {"edtImposPageCnt", "impos_page_cnt", "4"},
                 {"edtListing", "listing", "55"},        {"edtAdjustListingTh", "adjust_listing_th", "7"}};
    // Checks two things for each edit: the text, which proves the binding, and the place, for
    // example edtLayWidth inside lay_width_fake inside lay_width.
    for (const auto &e : edits) {
        TkvtEdit *edit = Edit(QLatin1String(e.Edit));
        ASSERT_TRUE(edit) << e.Edit;
        EXPECT_EQ(edit->Text(), QLatin1String(e.Text)) << e.Edit;
        EXPECT_TRUE(Panel->SelectOne(QStringLiteral("#%1 #%1_fake control#%2").arg(QLatin1String(e.Frame), QLatin1String(e.Edit))))
            << e.Frame;
    }
    // The marks of the queued step replace the pre-checked defaults, in one pass.
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("auto_orient_fl")).IsChecked());
    // The swap button goes with automatic orientation switched off, which is the default of
    // AddComponent.
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("lay_swap")).IsShown());
}

// The page asked anew while the user types in one of its edits keeps that edit and its text until
// it is left; the page's other edits show the rows as they are now at once.
TEST_F(TemplatePage, Shown_ARebuildWhileAnEditIsTypedInWaitsButTheOtherEditsShowTheRows)
{
    AddComponent(11, {{"WORK_TYPE_ID", qint64(2)}});
    Show(1, 11);
    // A QPointer turns null when the widget is deleted, which is how the test tells the same edit
    // from a new one.
    QPointer<TkvtEdit> width = Edit(QStringLiteral("edtLayWidth"));
    ASSERT_TRUE(width);
    // A widget takes the keyboard focus only in an active window, so the activation has to be
    // processed before SetFocus.
    Panel->activateWindow();
    QCoreApplication::processEvents();
    width->SetFocus();
    // The typed digits replace the selected 210; without the selection they would be mixed into
    // it.
    width->SelectAll();
    TestSupport::PlatformType(Panel.get(), QStringLiteral("120"));
    ASSERT_TRUE(width->Focused());
    {
        // A change from elsewhere, copied into the row without events.
        const TkvtSilentWrite silent(&Components);
        Components.FindByField(QStringLiteral("ID"), TFieldValue(qint64(11)))
            ->SetFieldSilent(QStringLiteral("LAY_HEIGHT"), TFieldValue(420.0));
    }
    // Called directly and not through Show, so the navigators stay where they are. The 0 keeps
    // component 11, which still belongs to the product.
    Engine->BuildTemplate(ProdNav.CurrentRecord(), 0);
    // Widgets given to deleteLater go only when this event is delivered. Without this line the
    // edit would still be there even if the rebuild had dropped it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(width) << "the edit typed in is not taken away";
    EXPECT_EQ(width->Text(), QStringLiteral("120"));
    // Looked up anew, since the rebuild may have made another height edit. It shows 420, the value
    // written silently, and no longer 297.
    ASSERT_TRUE(Edit(QStringLiteral("edtLayHeight")));
    EXPECT_EQ(Edit(QStringLiteral("edtLayHeight"))->Text(), QStringLiteral("420"));
}

// Runs the steps of Show by hand in order to look at the page between the build and the queue:
// first pricekoeff_1 is checked by the markup, then the queued step moves the mark to the
// component's factor 3.
TEST_F(TemplatePage, Shown_PriceFactorPreCheckedUntilMarked)
{
    AddComponent(11, {{"WORK_TYPE_ID", qint64(8)}, {"PRICEKOEFF_ID", qint64(3)}, {"AUTO_ORIENT_FL", true}});
    ProdNav.Locate(1);
    CompNav.ApplyFilter(QStringLiteral("PARENT_ID = 1"));
    Engine->BuildTemplate(ProdNav.CurrentRecord(), 11);
    EXPECT_EQ(Ids(QStringLiteral("[type=\"group_pricekoeff\"].checked")), QStringList({"pricekoeff_1"}));
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("auto_orient_fl")).IsChecked());
    Threading::ProcessPendingCalls();
    EXPECT_EQ(Ids(QStringLiteral("[type=\"group_pricekoeff\"].checked")), QStringList({"pricekoeff_3"}));
    // The flag is true in the row, so the pre-checked box must survive the queued step, and the
    // swap button stays hidden.
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("auto_orient_fl")).IsChecked());
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("lay_swap")).IsShown());
}

TEST_F(TemplatePage, Shown_RunSizeMarksInTheMarkup)
{
    struct TCase {
        qint64 Quantity;
        bool Custom;
        QStringList Checked;
    };
    // The custom flag wins over the number: 100 with the flag marks quant_0. A size of 137 has no
    // button, so nothing is marked. No component is added; the product alone decides.
    for (const TCase &c : {TCase{100, false, {"quant_100"}}, TCase{100, true, {"quant_0"}}, TCase{137, false, {}}}) {
        Products.FindByField(QStringLiteral("ID"), TFieldValue(qint64(1)))->SetField(QStringLiteral("QUANTITY"), TFieldValue(c.Quantity));
        Products.FindByField(QStringLiteral("ID"), TFieldValue(qint64(1)))
            ->SetField(QStringLiteral("QUANTITY_CUSTOM_FL"), TFieldValue(c.Custom));
        Show(1);
        EXPECT_EQ(Ids(QStringLiteral("[type=\"group_quantity\"].checked")), c.Checked) << c.Quantity << c.Custom;
    }
}

TEST_F(TemplatePage, Shown_ScaleClassOfTheSectionsEdits)
{
    AddComponent(11, {});
    // 144/96 is 1.5 and gives class 150. 110/96 is about 1.15 and gives 100, although 1.25 is
    // nearer: a factor between two steps goes down.
    for (const auto &[scale, cls] : {std::pair{144.0 / 96, "vcl_controls_150"}, std::pair{110.0 / 96, "vcl_controls_100"}}) {
        Widgets::SetScaleFactor(scale);
        Show(1, 11);
        for (const char *edit : {"edtLayWidth", "edtListing", "edtQuantCustom"})
            EXPECT_EQ(Panel->ElementById(QLatin1String(edit)).ClassName(), QLatin1String(cls)) << edit << ' ' << scale;
    }
}

TEST_F(TemplatePage, Shown_DataTextsAreText)
{
    // The name is itself valid markup. If it were put in unescaped, the tab's text would lose the
    // tags and the page would gain elements.
    AddComponent(11, {{"NAME", QStringLiteral("<b>Блок</b> & <i>x</i>")}});
    AddChildren(11);
    Show(1, 11);
    EXPECT_EQ(Panel->ElementById(QStringLiteral("comp_title_11")).Text(), QStringLiteral("<b>Блок</b> & <i>x</i>"));
    EXPECT_EQ(Panel->SelectOne(QStringLiteral(".device_name")).Text(), QStringLiteral("Xerox <Versant> & 180"));
    EXPECT_EQ(Panel->ElementById(QStringLiteral("printformat_11")).Text(), QStringLiteral("A3+ <SR> & co"));
    EXPECT_EQ(Panel->ElementById(QStringLiteral("material_502")).Text(), QStringLiteral("Картон <1 мм> & лён"));
    // Checks the other side: none of the angle-bracket words in the names has become an element.
    EXPECT_TRUE(Panel->SelectAll(QStringLiteral("#comp_titles b, #comp_section versant, #comp_section sr")).isEmpty());
    // The addition in brackets comes from work 301, whose NUMBER_PER_ITEM is 2.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("prepress_301")).Text(), QStringLiteral("Вёрстка (К1: 2)"));
    // 310 × 440 is the size in the print area row of format 11; the format size before it is not
    // in that row.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("printformat_11")).Attribute(QStringLiteral("title")),
              QStringLiteral("Формат: 320 × 450 мм; Печатная область: 310 × 440 мм"));
    EXPECT_EQ(Panel->ElementById(QStringLiteral("material_501")).Attribute(QStringLiteral("title")), QStringLiteral("320 × 450 мм"));
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("material_502")).HasAttribute(QStringLiteral("title")))
        << "not in storage: no size";
}

} // namespace
