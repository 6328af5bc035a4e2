/*
 * Drives the order item page in a shown panel and checks what clicks, edits and rebuilds do to the
 * data, then tests the record sources and text builders the page rests on. The page tests share
 * one pattern: Show moves the navigators, builds the page, runs the queued marking step and
 * empties the log; the test then clicks and reads the rows, the marks and the log. Recording hosts
 * around the product and component navigators write down what the engine asks for. Marks set by
 * the queued step appear once ProcessPendingCalls has run. gPrimary and the confirm dialog are
 * global, so they are put back after each test.
 */
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetTest.h"

#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

// The component tests define the same function. As an inline function in the global namespace it
// must keep the same body in both places if they are linked into one program.
inline void PrintTo(const QString &AText, std::ostream *AStream) { *AStream << '"' << AText.toStdString() << '"'; }

namespace {

using namespace TestSupport;

// A record source over a real navigator that also writes down what the engine asks of it; its
// bindings put their own enter and exit handlers on an edit first, as a real binding does.
class TRecordingHost final : public IDataRecordHost {
public:
    // The log is held by reference and the engine owns the host, so the engine has to go before
    // the log does; TearDown sees to that.
    TRecordingHost(TkvtDataNavigator *ANavigator, QStringList &ALog, QString AName)
        : FInner(ANavigator), FLog(ALog), FName(std::move(AName))
    {
    }
    // Reads are passed on without a log line, so that the log holds actions and tests can compare
    // it whole.
    TkvtDataRecord *GetCurrentRecord() override { return FInner.GetCurrentRecord(); }
    TkvtDataList *GetDataList() override { return FInner.GetDataList(); }
    void Locate(qint64 AID) override
    {
        // Written before the call is passed on, so the line stands ahead of anything the move
        // itself causes.
        FLog << FName + QStringLiteral(" locate %1").arg(AID);
        FInner.Locate(AID);
    }
    // Logs a line such as "product bind edtQuantCustom QUANTITY_CUSTOM", makes the real binding,
    // then wraps the edit's enter and exit handlers.
    void AddBinding(QWidget *AControl, const QString &AFieldName) override
    {
        FLog << FName + QStringLiteral(" bind ") + AControl->objectName() + u' ' + AFieldName;
        FInner.AddBinding(AControl, AFieldName);
        if (auto *edit = qobject_cast<TkvtEdit *>(AControl)) {
            // Copies the handlers now on the edit, after the inner binding had its turn. The new
            // ones log first and then call these, so nothing the binding installed is lost.
            const Widgets::TNotifyEvent enter = edit->OnEnter, exit = edit->OnExit;
            edit->OnEnter = [this, enter](QObject *ASender) {
                FLog << QStringLiteral("binding enter");
                // The edit may have had no handler, and calling an empty one would throw.
                if (enter)
                    enter(ASender);
            };
            edit->OnExit = [this, exit](QObject *ASender) {
                FLog << QStringLiteral("binding exit");
                if (exit)
                    exit(ASender);
            };
        }
    }
    void UpdateAllBindings() override { FInner.UpdateAllBindings(); }
    void UpdateUnfocusedBindings() override { FInner.UpdateUnfocusedBindings(); }
    // Logged because the format test counts the suspensions: one around all components, not one
    // for each.
    void SuspendEvents() override
    {
        FLog << FName + QStringLiteral(" suspend");
        FInner.SuspendEvents();
    }
    void ResumeEvents() override
    {
        FLog << FName + QStringLiteral(" resume");
        FInner.ResumeEvents();
    }
    // Returns the records the inner host finds; whether the view itself is filtered is left to
    // that host.
    std::vector<TkvtDataRecord *> ApplyFilter(const QString &AFilter) override { return FInner.ApplyFilter(AFilter); }
    void BeginExternalUpdate() override { FInner.BeginExternalUpdate(); }
    void EndExternalUpdate() override { FInner.EndExternalUpdate(); }

private:
    // The real host over the navigator; each method of this class ends in it.
    TDataNavigatorHost FInner;
    QStringList &FLog;
    QString FName;
};

// The values in SetUp are matched to these names by position, so a field added in the middle
// shifts every row below.
const QStringList kProductFields = {"ID", "NAME", "FORMAT_ID", "QUANTITY", "QUANTITY_CUSTOM_FL", "QUANTITY_CUSTOM",
                                    "URGENCY_ID", "ICON_ID"};
const QStringList kComponentFields = {"ID",         "PARENT_ID",      "INTERNAL_INDEX", "NAME",      "ACTIVE_FL",
                                      "WORK_TYPE_ID", "DEVICE_TYPE_ID", "COLOR_ID",     "IMPOS_ID",  "PRICEKOEFF_ID",
                                      "AUTO_ORIENT_FL", "LAY_WIDTH",   "LAY_HEIGHT",     "NEW_LAY_WIDTH", "NEW_LAY_HEIGHT"};
// One set of names serves the formats, the works and the materials; the rows of works pass 0 as
// FORMAT_ID.
const QStringList kChildFields = {"ID", "PARENT_ID", "FORMAT_ID", "NAME", "ADDED"};

// An order item page: products 1 and 2, components 11 (index 2) and 12 (index 1) of product 1
// and 21 of product 2, the formats "A4" (5) and "A3" (6) of product 1, the layouts handbook with
// format 6 only, works of component 12; the panel shown, its clicks and controls going to the
// engine; every data change, popup request and question written down.
class TemplateEngine : public TWidgetTest {
protected:
    // Rows go in first and are accepted as unchanged, then the change handler is set, then
    // navigators, panel and engine. This way neither the log nor the change trackers hold anything
    // of the filling.
    void SetUp() override
    {
        TWidgetTest::SetUp();
        // Kept because tests set P to other values; TearDown puts this one back.
        FOldP = gPrimary.P;
        gPrimary.P = 2;
        FOldConfirm = TTemplateEngine::SetConfirmDialog([this](const QString &AText) {
            Log << QStringLiteral("ask ") + AText;
            return Answer;
        });
        // Read by position: format 5, run size 100, custom flag off, custom size 250, urgency 2,
        // icon 3. Many tests below expect these numbers.
        Products.Add(kProductFields, {qint64(1), "Визитки", qint64(5), qint64(100), false, qint64(250), qint64(2), qint64(3)});
        Products.Add(kProductFields, {qint64(2), "Листовки", qint64(0), qint64(10), false, qint64(0), qint64(1), qint64(4)});
        // Added before 12 but with INTERNAL_INDEX 2, so a page that simply took the first row
        // would open on the wrong component.
        Components.Add(kComponentFields, {qint64(11), qint64(1), qint64(2), "Обложка", true, qint64(1), qint64(1), qint64(3),
                                          qint64(1), qint64(1), true, 90.0, 50.0, 90.0, 50.0});
        Components.Add(kComponentFields, {qint64(12), qint64(1), qint64(1), "Блок", false, qint64(1), qint64(8), qint64(0),
                                          qint64(2), qint64(1), false, 90.0, 50.0, 90.0, 50.0});
        Components.Add(kComponentFields, {qint64(21), qint64(2), qint64(1), "Лист", true, qint64(1), qint64(1), qint64(3),
                                          qint64(1), qint64(1), false, 10.0, 10.0, 10.0, 10.0});
        ProdForms.Add(kChildFields, {qint64(101), qint64(1), qint64(5), "A4", "2026-01-01"});
        ProdForms.Add(kChildFields, {qint64(102), qint64(1), qint64(6), "A3", "2026-01-02"});
        // Belongs to product 2 and shares format 6 with product 1; it must neither show on product
        // 1's page nor go when that product's formats are deleted.
        ProdForms.Add(kChildFields, {qint64(103), qint64(2), qint64(6), "A3", "2026-01-02"});
        // The one size in the handbook. Format 5 has none, which the format test uses as its case
        // of a format that cannot be found.
        Layouts.Add({"ID", "WIDTH", "HEIGHT"}, {qint64(6), 297.0, 420.0});
        Prepress.Add(kChildFields, {qint64(301), qint64(12), qint64(0), "Макет", "2026-01-01"});
        Prepress.Add(kChildFields, {qint64(302), qint64(12), qint64(0), "Проверка", "2026-01-02"});
        Prepress.Add(kChildFields, {qint64(303), qint64(11), qint64(0), "Другая", "2026-01-02"});
        // Takes the rows as the saved state. Without it HasChanges would be true from the start
        // and the checks for "nothing written" could not work.
        for (TkvtDataList *list : {&Products, &Components, &ProdForms, &Prepress, &Postpress, &Materials})
            list->ChangeTracker().AcceptChanges();
        // Notes the product's format at the moment of the notification, so the log can show
        // whether the components were changed before or after FORMAT_ID.
        Components.SetOnDataChanged([this](QObject *) {
            Log << QStringLiteral("components changed, product format %1")
                       .arg(Product(1)->GetInt64(QStringLiteral("FORMAT_ID")));
        });
        ProdNav.SetDataList(&Products);
        CompNav.SetDataList(&Components);
        PreprNav.SetDataList(&Prepress);
        PostpNav.SetDataList(&Postpress);
        Panel = std::make_unique<Html::THtmlPanel>();
        Panel->resize(900, 700);
        // The product and component sources record, while those of the works are plain. The places
        // given null are sources and lists that these tests do without.
        Engine = std::make_unique<TTemplateEngine>(
            Panel.get(), std::make_unique<TRecordingHost>(&ProdNav, Log, QStringLiteral("product")),
            std::make_unique<TRecordingHost>(&CompNav, Log, QStringLiteral("component")), nullptr,
            std::make_unique<TDataNavigatorHost>(&PreprNav), std::make_unique<TDataNavigatorHost>(&PostpNav), nullptr,
            &ProdForms, &Materials, &Layouts, nullptr, nullptr, nullptr);
        // The panel knows nothing of the engine: clicks and new controls reach it through these
        // two handlers, so a test's click takes the same way as a user's.
        Panel->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) { Engine->HandleElementClick(AEvent); };
        Panel->AfterControlCreated = [this](const Html::THtmlElement &AElement, QWidget *AControl) {
            Engine->AfterControlCreated(AElement, AControl);
        };
        Engine->OnDataChanged = [this](QObject *) { Log << QStringLiteral("data changed"); };
        // Only writes the request down and opens nothing. The record is used without a check, so a
        // request without one would crash the test.
        Engine->OnPopupRequest = [this](QObject *, TPopupRequestType AType, const Html::THtmlElement &AElement,
                                        TkvtDataRecord *ARecord, int AExtra) {
            Log << QStringLiteral("popup %1 %2 record %3 extra %4")
                       .arg(int(AType))
                       .arg(AElement.Id())
                       .arg(ARecord->GetInt64(QStringLiteral("ID")))
                       .arg(AExtra);
        };
        Panel->show();
    }
    // The engine goes first, and its recording hosts with it, while the panel and the log are
    // still there.
    void TearDown() override
    {
        Engine.reset();
        Panel.reset();
        // Runs out the queue so that no marking step left by this test meets the next one's page.
        Threading::ProcessPendingCalls();
        TTemplateEngine::SetConfirmDialog(FOldConfirm);
        gPrimary.P = FOldP;
        // The right-click test leaves an element of its page in this global; clearing it lets the
        // next test start without one.
        gPrimary.CurElement = {};
        TWidgetTest::TearDown();
    }

    // Null for an unknown ID; the tests use the result directly and so ask only for rows that
    // SetUp or they themselves added.
    TkvtDataRecord *Product(qint64 AID) const { return Products.FindByField(QStringLiteral("ID"), TFieldValue(AID)); }
    TkvtDataRecord *Component(qint64 AID) const
    {
        return Components.FindByField(QStringLiteral("ID"), TFieldValue(AID));
    }
    // The page of the product, its queued marks applied; the log starts empty.
    void Show(qint64 AProductID, qint64 ASelectCompID = 0)
    {
        // Moved first, as the filter below and the record given to BuildTemplate both depend on
        // the current product.
        ProdNav.Locate(AProductID);
        // The component navigator follows the product, as a detail of it.
        CompNav.ApplyFilter(QStringLiteral("PARENT_ID = %1").arg(AProductID));
        // With ASelectCompID 0 the engine keeps its component if it belongs to the product and
        // otherwise takes the first one.
        Engine->BuildTemplate(ProdNav.CurrentRecord(), ASelectCompID);
        Threading::ProcessPendingCalls();
        // Cleared last, so the locate, bind and suspend lines of the build do not mix with what
        // the test does next.
        Log.clear();
    }
    // Adds markup at the end of the page, as the component section would hold it.
    void Append(const QString &AHtml)
    {
        // The page of this test class is built without sections for devices or works, so tests add
        // what they need. A rebuild drops it again, and they append once more after one.
        Panel->Body().AppendHtml(AHtml);
        Panel->Refresh();
    }
    // Sends a real mouse click to the middle of the element. Its ASSERTs leave this helper only,
    // so after a failed click the test carries on and its own checks fail too.
    void ClickOn(const QString &AId, Qt::MouseButton AButton = Qt::LeftButton)
    {
        const Html::THtmlElement element = Panel->ElementById(AId);
        ASSERT_TRUE(element) << qPrintable(AId);
        // Scrolled first, since ViewRect is measured in the visible area and a point outside it
        // could not be clicked.
        Panel->ScrollIntoView(element);
        const QRect box = Panel->ViewRect(element);
        ASSERT_FALSE(box.isEmpty()) << qPrintable(AId);
        // On the border beside an embedded edit, which takes the clicks over it.
        const QPoint at = Panel->WidgetOf(element.SelectOne(QStringLiteral("control")))
                              ? QPoint(box.left(), box.center().y())
                              : box.center();
        // The viewport gets the event because the point is in its coordinates.
        Click(Panel->viewport(), at, AButton);
    }
    // Collects the marks of the whole page, run size, urgency, format and tabs together; tests
    // that care for one group filter by the id's start.
    QStringList Checked() const
    {
        QStringList ids;
        for (const Html::THtmlElement &e : Panel->SelectAll(QStringLiteral(".checked")))
            ids << e.Id();
        return ids;
    }
    // Looked up at each call, because a rebuild makes a new edit and a kept pointer would be
    // stale.
    TkvtEdit *QuantEdit() const
    {
        return qobject_cast<TkvtEdit *>(Panel->WidgetOf(Panel->ElementById(QStringLiteral("edtQuantCustom"))));
    }

    TkvtDataList Products, Components, ProdForms, Layouts, Prepress, Postpress, Materials;
    TkvtDataNavigator ProdNav, CompNav, PreprNav, PostpNav;
    std::unique_ptr<Html::THtmlPanel> Panel;
    std::unique_ptr<TTemplateEngine> Engine;
    // Shared by the recording hosts and the handlers of SetUp, so lines of different origin stand
    // in the order in which they happened.
    QStringList Log;
    // The reply given to the next question; false until a test sets it.
    bool Answer = false;

private:
    qint32 FOldP = 0;
    // The dialog that was set before the test, as returned by SetConfirmDialog.
    TTemplateConfirmDialog FOldConfirm;
};

// ---- The page ----

TEST_F(TemplateEngine, Page_RunSizesFormatsAndTabs)
{
    // No component is asked for, so this also shows the choice on a first page: 12, whose index is
    // 1, and not 11, which comes first in the list.
    Show(1);
    EXPECT_EQ(Engine->CurrentProdID(), 1);
    EXPECT_EQ(Engine->CurrentCompID(), 12) << "the first component by INTERNAL_INDEX";
    QStringList ids;
    for (const Html::THtmlElement &e : Panel->SelectAll(QStringLiteral("[type=\"group_quantity\"]")))
        ids << e.Id();
    // The run sizes are the same for every product here; quant_0 is the custom size and stands
    // first.
    EXPECT_EQ(ids, QStringList({"quant_0", "quant_1", "quant_10", "quant_50", "quant_100", "quant_200", "quant_500",
                                "quant_1000", "quant_10000"}));
    ids.clear();
    for (const Html::THtmlElement &e : Panel->SelectAll(QStringLiteral("#formatList [type=\"group_format\"]")))
        ids << e.Id() + u'=' + e.Text();
    // Product 2's format row is not among them, although it has the same format as the second one.
    EXPECT_EQ(ids, QStringList({"format_5=A4", "format_6=A3"}));
    ids.clear();
    for (const Html::THtmlElement &e : Panel->SelectAll(QStringLiteral("#comp_titles .pageview")))
        ids << e.Id() + u'=' + e.Text() + u'.' + e.ClassName();
    // Tabs follow INTERNAL_INDEX. Component 12 is the current one and has ACTIVE_FL off, so its
    // tab carries both extra classes.
    EXPECT_EQ(ids, QStringList({"comp_title_12=Блок.pageview checked nonactive", "comp_title_11=Обложка.pageview"}));
    EXPECT_EQ(Checked(), QStringList({"quant_100", "urgency_2", "format_5", "comp_title_12"}))
        << "urgency is marked by the queued step";
    // The blanks around the words are part of the expected hint.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("urgency_1")).Attribute(QStringLiteral("title")),
              QStringLiteral(" Очень срочно "));
    EXPECT_TRUE(QuantEdit()) << "the custom run-size edit lives in quant_0_fake";
    // Makes sure of the place: the edit sits inside the custom button, so ClickOn has to aim
    // beside it when it clicks quant_0.
    EXPECT_TRUE(Panel->SelectOne(QStringLiteral("#quant_0 #quant_0_fake control")));
}

TEST_F(TemplateEngine, Page_RunSizeMarks)
{
    struct TCase {
        const char *Name;
        qint64 Quantity;
        bool Custom;
        QStringList Checked;
    };
    // The flag decides before the number: 100 with the flag marks quant_0. A 7 without the flag
    // has no button and marks none.
    const TCase cases[] = {
        {"standard size", 100, false, {"quant_100"}},
        {"custom flag", 100, true, {"quant_0"}},
        {"not a standard size", 7, false, {}},
    };
    for (const TCase &c : cases) {
        Product(2)->SetField(QStringLiteral("QUANTITY"), TFieldValue(c.Quantity));
        Product(2)->SetField(QStringLiteral("QUANTITY_CUSTOM_FL"), TFieldValue(c.Custom));
        Show(2);
        QStringList quant;
        // Urgency and tabs are marked as well, so the other groups are left out before comparing.
        for (const QString &id : Checked())
            if (id.startsWith(QLatin1String("quant_")))
                quant << id;
        EXPECT_EQ(quant, c.Checked) << c.Name;
    }
}

TEST_F(TemplateEngine, Page_SectionColumnAndIcon)
{
    // P is read when the page is built, so it is set before Show. With 11 the page has an icon and
    // no urgency, with 4 neither.
    gPrimary.P = 11;
    Show(1);
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("urgency_1")));
    // The last part of the path is the product's ICON_ID, 3.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("icon_image")).Attribute(QStringLiteral("src")),
              QStringLiteral("_forms/DMM/svg_vil_2_100_100/3"));
    // A value with a quote in it would end the src attribute and start another. The page must then
    // leave src out altogether, not cut the value short.
    Product(1)->SetField(QStringLiteral("ICON_ID"), TFieldValue(QStringLiteral("3\" onerror=\"x")));
    Show(1);
    const Html::THtmlElement icon = Panel->ElementById(QStringLiteral("icon_image"));
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon.HasAttribute(QStringLiteral("src"))) << "an icon that is no whole number has no picture";
    gPrimary.P = 4;
    Show(1);
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("icon_image")));
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("urgency_1")));
}

TEST_F(TemplateEngine, Page_DataTextsAreEscaped)
{
    // Holds tags, an ampersand and both kinds of quotes, the characters that have a meaning in
    // markup.
    ProdForms.FindByField(QStringLiteral("ID"), TFieldValue(qint64(101)))
        ->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("<b>A4</b> & \"O'Neil\"")));
    Component(12)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("<img src=x>")));
    Show(1);
    // Equal to the stored name, which shows it was escaped exactly once: without escaping the tags
    // would vanish, and done twice the entities would be visible.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("format_5")).Text(), QStringLiteral("<b>A4</b> & \"O'Neil\""));
    // An unescaped name would have produced a b or an img element here.
    EXPECT_TRUE(Panel->SelectAll(QStringLiteral("#formatList b, #comp_titles img")).isEmpty());
    EXPECT_EQ(Panel->ElementById(QStringLiteral("comp_title_12")).Text(), QStringLiteral("<img src=x>"));
}

TEST_F(TemplateEngine, Page_ScaleClassFollowsThePixelsPerInch)
{
    struct TCase {
        double Scale;
        const char *Class;
    };
    // The five steps map to their own class. 110/96, about 1.15, lies between two steps and takes
    // the lower one, 100.
    for (const TCase c : {TCase{1.0, "vcl_controls_100"}, TCase{1.25, "vcl_controls_125"}, TCase{1.5, "vcl_controls_150"},
                          TCase{1.75, "vcl_controls_175"}, TCase{2.0, "vcl_controls_200"},
                          TCase{110.0 / 96, "vcl_controls_100"}}) {
        // Set before Show, because the class is written into the markup at the build.
        Widgets::SetScaleFactor(c.Scale);
        Show(1);
        EXPECT_EQ(Panel->ElementById(QStringLiteral("edtQuantCustom")).ClassName(), QLatin1String(c.Class)) << c.Scale;
    }
    // TearDown of this class does not touch the factor, so the test puts it back itself.
    Widgets::SetScaleFactor(1.0);
}

TEST_F(TemplateEngine, BuildTemplate_KeepsTheComponentOnlyWhileItBelongsToTheProduct)
{
    // Three pages in a row on one engine: a component asked for, the same product with none asked
    // for, then another product. Component 11 is kept for the second and dropped for the third.
    Show(1, 11);
    EXPECT_EQ(Engine->CurrentCompID(), 11);
    Show(1);
    EXPECT_EQ(Engine->CurrentCompID(), 11) << "still a component of product 1";
    Show(2);
    EXPECT_EQ(Engine->CurrentCompID(), 21) << "another product starts at its first component";
    // The navigator has moved too, so edits bound to it write to the component the page shows.
    EXPECT_EQ(CompNav.CurrentRecord(), Component(21));
}

// ---- Clicks ----

TEST_F(TemplateEngine, Colours_WrittenByClicksAndMarkedBackExactly)
{
    // Six digits in each id, one of them set. Repeated captions are harmless here, as the tests go
    // by id.
    const QString wide = QStringLiteral(
        "<div id=\"colors\"><div class=\"group_btn\" id=\"colors_0\" type=\"group_color_wide\">Без печати</div>"
        "<div class=\"group_btn\" id=\"wide_colors_000001\" type=\"group_color_wide\">CMYK</div>"
        "<div class=\"group_btn\" id=\"wide_colors_000010\" type=\"group_color_wide\">W</div>"
        "<div class=\"group_btn\" id=\"wide_colors_000100\" type=\"group_color_wide\">G</div>"
        "<div class=\"group_btn\" id=\"wide_colors_001000\" type=\"group_color_wide\">CMYK</div>"
        "<div class=\"group_btn\" id=\"wide_colors_010000\" type=\"group_color_wide\">W</div>"
        "<div class=\"group_btn\" id=\"wide_colors_100000\" type=\"group_color_wide\">G</div></div>");
    const QString riso = QStringLiteral(
        "<div id=\"colors\"><div class=\"group_btn\" id=\"colors_0\" type=\"group_color_riso\">Без печати</div>"
        "<div class=\"group_btn\" id=\"riso_colors_1000\" type=\"group_color_riso\">ЧБ</div>"
        "<div class=\"group_btn\" id=\"riso_colors_0100\" type=\"group_color_riso\">ЦВЕТ</div>"
        "<div class=\"group_btn\" id=\"riso_colors_0010\" type=\"group_color_riso\">ЧБ</div>"
        "<div class=\"group_btn\" id=\"riso_colors_0001\" type=\"group_color_riso\">ЦВЕТ</div></div>");
    // Clicks are made in turn; ColorID is what the row must then hold, and Marked is what a fresh
    // page must show for that number.
    struct TCase {
        const char *Name;
        qint64 Device;
        QStringList Clicks;
        qint64 ColorID;
        QStringList Marked;
    };
    // In the wide cases the id's digits read as a binary number are added to 128: 000001 gives
    // 129, and with 000010 it is 128 + 1 + 2 = 131. The riso cases give 272 for the face, and the
    // back colour adds 2. An empty choice is stored as 0.
    const TCase cases[] = {
        {"CMYK face", 8, {"wide_colors_000001"}, 129, {"wide_colors_000001"}},
        {"CMYK and W face", 9, {"wide_colors_000001", "wide_colors_000010"}, 131, {"wide_colors_000001", "wide_colors_000010"}},
        {"wide unchecked again", 3, {"wide_colors_000001", "wide_colors_000001"}, 0, {"colors_0"}},
        {"wide no print", 8, {"wide_colors_000100", "colors_0"}, 0, {"colors_0"}},
        {"riso black face", 7, {"riso_colors_1000"}, 272, {"riso_colors_1000"}},
        {"riso black face colour back", 7, {"riso_colors_1000", "riso_colors_0001"}, 274,
         {"riso_colors_1000", "riso_colors_0001"}},
    };
    for (const TCase &c : cases) {
        Component(12)->SetField(QStringLiteral("DEVICE_TYPE_ID"), TFieldValue(c.Device));
        // A start value that none of the cases ends with, so even the expected 0 proves that the
        // click wrote something.
        Component(12)->SetField(QStringLiteral("COLOR_ID"), TFieldValue(qint64(-1)));
        Show(1, 12);
        const QString &row = c.Device == 7 ? riso : wide;
        // Added after Show, so the marks in the row during the clicks come from the clicks alone.
        Append(row);
        for (const QString &id : c.Clicks)
            ClickOn(id);
        EXPECT_EQ(Component(12)->GetInt64(QStringLiteral("COLOR_ID")), c.ColorID) << c.Name;
        // One notification for each click, including a second click on the same button that takes
        // the mark off.
        EXPECT_EQ(Log.count(QStringLiteral("data changed")), c.Clicks.size()) << c.Name;
        // A fresh page: only the queued step marks the colour row.
        Engine->BuildTemplate(ProdNav.CurrentRecord(), 0);
        // Has to stand before the queue is run: the queued step marks what it finds in the page at
        // that time.
        Append(row);
        Threading::ProcessPendingCalls();
        QStringList marked;
        for (const Html::THtmlElement &e : Panel->SelectAll(QStringLiteral("#colors .checked")))
            marked << e.Id();
        // Closes the circle: the number written by the clicks is turned back into the same
        // buttons, and 0 into the "no print" one.
        EXPECT_EQ(marked, c.Marked) << c.Name;
    }
}

TEST_F(TemplateEngine, Colours_PlainGroupsWriteTheNumberAndMarkTheirGroup)
{
    Show(1, 11);
    // Two groups inside one box, so the test also shows that a click in one leaves the other
    // alone.
    Append(QStringLiteral("<div id=\"colors\"><div class=\"group_btn\" id=\"colors_0\" type=\"group_color\">0</div>"
                          "<div class=\"group_btn\" id=\"colors_3\" type=\"group_color\">4+0</div>"
                          "<div class=\"group_btn\" id=\"colors_4\" type=\"group_color\">4+4</div>"
                          "<div class=\"group_btn\" id=\"impos_1\" type=\"group_impos\">1</div>"
                          "<div class=\"group_btn\" id=\"impos_2\" type=\"group_impos\">2</div></div>"));
    ClickOn(QStringLiteral("colors_4"));
    ClickOn(QStringLiteral("impos_2"));
    // For the plain groups the number in the id is stored as it is: colors_4 gives 4, impos_2
    // gives 2.
    EXPECT_EQ(Component(11)->GetInt64(QStringLiteral("COLOR_ID")), 4);
    EXPECT_EQ(Component(11)->GetInt64(QStringLiteral("IMPOS_ID")), 2);
    // A wrong mark set by hand. The step queued by the clicks has to remove it, so that one mark
    // per group is left.
    Panel->ElementById(QStringLiteral("colors_3")).AddClass(QStringLiteral("checked"));
    Threading::ProcessPendingCalls();
    QStringList marked;
    for (const Html::THtmlElement &e : Panel->SelectAll(QStringLiteral("#colors .checked")))
        marked << e.Id();
    EXPECT_EQ(marked, QStringList({"colors_4", "impos_2"}));
}

// The button toggles, so a double click counted twice would leave it unchecked with COLOR_ID back
// at 0. Checked, 129 and one notification together show a single action.
TEST_F(TemplateEngine, DoubleClick_ActsAsOneClick)
{
    Component(12)->SetField(QStringLiteral("DEVICE_TYPE_ID"), TFieldValue(qint64(8)));
    Show(1, 12);
    Append(QStringLiteral("<div class=\"group_btn\" id=\"wide_colors_000001\" type=\"group_color_wide\">CMYK</div>"));
    const Html::THtmlElement button = Panel->ElementById(QStringLiteral("wide_colors_000001"));
    // Sent straight to the viewport because ClickOn makes single clicks only.
    DoubleClick(Panel->viewport(), Panel->ViewRect(button).center());
    EXPECT_TRUE(button.HasClass(QStringLiteral("checked")));
    EXPECT_EQ(Component(12)->GetInt64(QStringLiteral("COLOR_ID")), 129);
    EXPECT_EQ(Log.count(QStringLiteral("data changed")), 1);
}

TEST_F(TemplateEngine, SetSelected_Rules)
{
    Show(2);
    // Before and After list the checked ids of the whole page, so a case also shows which other
    // groups must stay as they are.
    struct TCase {
        const char *Name;
        QStringList Before;
        const char *Clicked;
        QStringList After;
    };
    // Ordinary buttons act as radio buttons within their type: g_2 replaces g_1 and leaves the
    // wide mark. Wide buttons toggle one by one and take away colors_0. On the riso face one of
    // 1000 and 0100 stays checked once chosen, while the back, 0010 and 0001, can be emptied by a
    // second click.
    const TCase cases[] = {
        {"radio group", {"g_1", "w_000001"}, "g_2", {"g_2", "w_000001"}},
        {"disabled", {"g_1"}, "g_3", {"g_1"}},
        {"edit frame", {"g_1", "lay_width"}, "lay_width", {"g_1", "lay_width"}},
        {"no print clears wide and riso", {"w_000001", "w_000010", "riso_colors_1000"}, "colors_0", {"colors_0"}},
        {"wide toggles on", {"colors_0", "w_000001"}, "w_000010", {"w_000001", "w_000010"}},
        {"wide toggles off", {"w_000001", "w_000010"}, "w_000001", {"w_000010"}},
        {"riso face is a strict pair", {"colors_0", "riso_colors_1000"}, "riso_colors_0100", {"riso_colors_0100"}},
        {"riso face stays checked", {"riso_colors_1000"}, "riso_colors_1000", {"riso_colors_1000"}},
        {"riso back may be empty", {"riso_colors_1000", "riso_colors_0001"}, "riso_colors_0001", {"riso_colors_1000"}},
        {"riso back switches", {"riso_colors_0010"}, "riso_colors_0001", {"riso_colors_0001"}},
    };
    // The page is set anew for each case, so no mark is carried over.
    for (const TCase &c : cases) {
        Panel->SetHtml(QStringLiteral(
            "<div class=\"group_btn\" id=\"g_1\" type=\"group_impos\"></div>"
            "<div class=\"group_btn\" id=\"g_2\" type=\"group_impos\"></div>"
            "<div class=\"group_btn disabled\" id=\"g_3\" type=\"group_impos\"></div>"
            "<div class=\"group_edt\" id=\"lay_width\" type=\"group_lay_width\"></div>"
            "<div class=\"group_btn\" id=\"colors_0\" type=\"group_color\"></div>"
            "<div class=\"group_btn\" id=\"w_000001\" type=\"group_color_wide\"></div>"
            "<div class=\"group_btn\" id=\"w_000010\" type=\"group_color_wide\"></div>"
            "<div class=\"group_btn\" id=\"riso_colors_1000\" type=\"group_color_riso\"></div>"
            "<div class=\"group_btn\" id=\"riso_colors_0100\" type=\"group_color_riso\"></div>"
            "<div class=\"group_btn\" id=\"riso_colors_0010\" type=\"group_color_riso\"></div>"
            "<div class=\"group_btn\" id=\"riso_colors_0001\" type=\"group_color_riso\"></div>"));
        for (const QString &id : c.Before)
            Panel->ElementById(id).AddClass(QStringLiteral("checked"));
        // Runs the page function itself with the clicked element and not through a click, so just
        // the marks are tested and no row is written.
        Panel->RunFunction(QStringLiteral("setselected"), {}, Panel->ElementById(QLatin1String(c.Clicked)));
        EXPECT_EQ(Checked(), c.After) << c.Name;
    }
}

// Two quick tab changes queue their marks before either has run. If the first step still ran, it
// would set marks of component 11 on the page of component 12.
TEST_F(TemplateEngine, TabClicks_OnlyTheLastTabIsMarked)
{
    Show(1, 12);
    QStringList marks;
    // Takes the place of the page function of that name, so the calls of the marking step can be
    // counted and nothing is really checked.
    Panel->RegisterFunction(QStringLiteral("set_checkbox_value"), [&marks](const Html::THtmlCall &ACall) {
        // The step may set other boxes too; this one tells the components apart, being true for 11
        // and false for 12.
        if (ACall.Args.value(0).toString() == QLatin1String("auto_orient_fl"))
            marks << ACall.Args.value(1).toString();
        return QVariant();
    });
    ClickOn(QStringLiteral("comp_title_11"));
    ClickOn(QStringLiteral("comp_title_12"));
    EXPECT_EQ(Engine->CurrentCompID(), 12);
    EXPECT_TRUE(marks.isEmpty()) << "the marks wait for the queue";
    Threading::ProcessPendingCalls();
    // A stale step would have put "true" in front, the flag of component 11.
    EXPECT_EQ(marks, QStringList({"false"})) << "component 12's flag only, once";
    EXPECT_EQ(Checked().filter(QStringLiteral("comp_title_")), QStringList({"comp_title_12"}));
}

// Choosing a format changes the product and the size of all its components, so it is all or
// nothing: without a size in the handbook no row may change.
TEST_F(TemplateEngine, Format_MissingChangesNothing_FoundResizesEveryComponentFirst)
{
    Show(1);
    // Format 5 is already the product's format and has no row in Layouts. The click leaves no
    // tracked change, no notification and the old 90.
    ClickOn(QStringLiteral("format_5"));
    EXPECT_EQ(Product(1)->GetInt64(QStringLiteral("FORMAT_ID")), 5);
    EXPECT_DOUBLE_EQ(Component(11)->GetFloat(QStringLiteral("LAY_WIDTH")), 90.0);
    EXPECT_FALSE(Products.ChangeTracker().HasChanges());
    EXPECT_FALSE(Components.ChangeTracker().HasChanges());
    // Matches both "components changed" and "data changed", so neither may be in the log.
    EXPECT_TRUE(Log.filter(QStringLiteral("changed")).isEmpty()) << Log.join(u'|').toStdString();

    // Format 6 is found with 297 × 420, which goes into both pairs of fields of components 11 and
    // 12.
    ClickOn(QStringLiteral("format_6"));
    EXPECT_EQ(Product(1)->GetInt64(QStringLiteral("FORMAT_ID")), 6);
    for (const qint64 id : {11, 12}) {
        EXPECT_DOUBLE_EQ(Component(id)->GetFloat(QStringLiteral("LAY_WIDTH")), 297.0);
        EXPECT_DOUBLE_EQ(Component(id)->GetFloat(QStringLiteral("NEW_LAY_WIDTH")), 297.0);
        EXPECT_DOUBLE_EQ(Component(id)->GetFloat(QStringLiteral("LAY_HEIGHT")), 420.0);
        EXPECT_DOUBLE_EQ(Component(id)->GetFloat(QStringLiteral("NEW_LAY_HEIGHT")), 420.0);
    }
    EXPECT_DOUBLE_EQ(Component(21)->GetFloat(QStringLiteral("LAY_WIDTH")), 10.0) << "another product's component";
    // The line holds format 5, so the components were written while the product still had its old
    // format. It appears once although two rows changed.
    EXPECT_EQ(Log.filter(QStringLiteral("components changed")), QStringList({"components changed, product format 5"}))
        << "one notification, before FORMAT_ID";
    // One suspension around both rows is what merges their notifications into one.
    EXPECT_EQ(Log.filter(QStringLiteral("component suspend")).size(), 1);
    EXPECT_EQ(Log.count(QStringLiteral("data changed")), 1);
    EXPECT_EQ(Checked().filter(QStringLiteral("format_")), QStringList({"format_6"})) << "the page was rebuilt";
}

TEST_F(TemplateEngine, RunSizeAndUrgency_WriteTheProduct)
{
    Show(1);
    // Component 12 is current here. The next test shows that without a current component the same
    // click writes nothing.
    ClickOn(QStringLiteral("quant_500"));
    EXPECT_EQ(Product(1)->GetInt64(QStringLiteral("QUANTITY")), 500);
    ClickOn(QStringLiteral("urgency_4"));
    EXPECT_EQ(Product(1)->GetInt64(QStringLiteral("URGENCY_ID")), 4);
    // One for each of the two clicks.
    EXPECT_EQ(Log.count(QStringLiteral("data changed")), 2);
    // The custom button keeps the standard size and switches to the custom one.
    ClickOn(QStringLiteral("quant_0"));
    EXPECT_TRUE(Product(1)->GetBool(QStringLiteral("QUANTITY_CUSTOM_FL")));
    EXPECT_EQ(Product(1)->GetInt64(QStringLiteral("QUANTITY")), 500);
    // A standard size also takes the flag off; otherwise the page would go on showing the custom
    // size as chosen.
    ClickOn(QStringLiteral("quant_10"));
    EXPECT_FALSE(Product(1)->GetBool(QStringLiteral("QUANTITY_CUSTOM_FL")));
    EXPECT_EQ(Product(1)->GetInt64(QStringLiteral("QUANTITY")), 10);
    // The marks of the last click are queued, so the queue has to run before they are read.
    Threading::ProcessPendingCalls();
    EXPECT_EQ(Checked().filter(QStringLiteral("quant_")), QStringList({"quant_10"}));
}

TEST_F(TemplateEngine, NoCurrentComponent_NoWriteRunSizeIncluded)
{
    // A product with a format but no component, so the buttons for size, urgency and format are
    // all on its page and can be clicked.
    Products.Add(kProductFields, {qint64(3), "Пусто", qint64(0), qint64(1), false, qint64(0), qint64(1), qint64(0)});
    ProdForms.Add(kChildFields, {qint64(104), qint64(3), qint64(6), "A3", "2026-01-03"});
    // The row was added after SetUp accepted the others; without this line the tracker would
    // report the new row as a change.
    Products.ChangeTracker().AcceptChanges();
    Show(3);
    EXPECT_EQ(Engine->CurrentCompID(), 0);
    EXPECT_TRUE(Panel->SelectAll(QStringLiteral("#comp_titles *")).isEmpty());
    // One button from each group that writes to the product, and none of them may do so.
    for (const char *id : {"quant_100", "urgency_3", "format_6"})
        ClickOn(QLatin1String(id));
    EXPECT_FALSE(Products.ChangeTracker().HasChanges());
    EXPECT_EQ(Product(3)->GetInt64(QStringLiteral("QUANTITY")), 1);
    EXPECT_TRUE(Log.filter(QStringLiteral("changed")).isEmpty());
}

TEST_F(TemplateEngine, Options_WriteTheFlagAndShowTheSwapButton)
{
    Show(1, 11);
    // The box is checked to agree with component 11, whose flag is on, so the click turns it off.
    // The swap button starts hidden and unknown_fl has no field behind it.
    Append(QStringLiteral("<label><input type=\"checkbox\" id=\"auto_orient_fl\" checked=\"true\">Авто</label>"
                          "<input type=\"checkbox\" id=\"unknown_fl\">"
                          "<div id=\"lay_swap\" style=\"display:none\">swap</div>"));
    ClickOn(QStringLiteral("auto_orient_fl"));
    EXPECT_FALSE(Component(11)->GetBool(QStringLiteral("AUTO_ORIENT_FL")));
    // Lets the panel take in the changed style, so that the button is shown and ClickOn finds a
    // box to click.
    Panel->Refresh();
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("lay_swap")).IsShown());
    // Exchanges the two sides: 90 × 50 becomes 50 × 90.
    ClickOn(QStringLiteral("lay_swap"));
    EXPECT_DOUBLE_EQ(Component(11)->GetFloat(QStringLiteral("LAY_WIDTH")), 50.0);
    EXPECT_DOUBLE_EQ(Component(11)->GetFloat(QStringLiteral("LAY_HEIGHT")), 90.0);
    // The component has no such field, and the click must not add one.
    ClickOn(QStringLiteral("unknown_fl"));
    EXPECT_FALSE(Component(11)->HasField(QStringLiteral("UNKNOWN_FL")));
    // One for the flag and one for the swap; the unknown box adds none.
    EXPECT_EQ(Log.count(QStringLiteral("data changed")), 2);
}

TEST_F(TemplateEngine, Commands_AskTheOwnerForPickLists)
{
    // With this value the page has the icon, which is one of the elements clicked below.
    gPrimary.P = 11;
    Show(1, 12);
    Append(QStringLiteral("<div id=\"hteADD_MATERIAL\">+</div><div id=\"hteAPPEND_PREPRESS\">+</div>"
                          "<div id=\"prepress_302\" type=\"group_prepress\">Проверка</div>"
                          "<div id=\"prepress_999\" type=\"group_prepress\">нет</div>"));
    // The clicks go from the product's commands to the component's and then to a single work;
    // prepress_999 has no row behind it.
    for (const char *id : {"hteADD_FORMAT", "icon_image", "hteADD_MATERIAL", "hteAPPEND_PREPRESS", "prepress_302",
                           "prepress_999"})
        ClickOn(QLatin1String(id));
    // The record passed shows whom the request is for: product 1, component 12, or work 302
    // itself. The unknown work asks for nothing, and since the whole log is compared, no data
    // change slipped in either.
    EXPECT_EQ(Log, QStringList({"popup 0 hteADD_FORMAT record 1 extra 0", "popup 7 icon_image record 1 extra 0",
                                "popup 1 hteADD_MATERIAL record 12 extra 0", "popup 2 hteAPPEND_PREPRESS record 12 extra 0",
                                "popup 5 prepress_302 record 302 extra 0"}));
}

TEST_F(TemplateEngine, RightClick_PopsTheDataModelsMenus)
{
    Show(1, 12);
    Append(QStringLiteral("<div class=\"group_btn\" id=\"colors_3\" type=\"group_color\">4+0</div>"));
    // Separate menus, so the test can tell which of the two the engine opens for an element.
    QMenu copyPaste, compAct;
    copyPaste.addAction(QStringLiteral("Копировать"));
    compAct.addAction(QStringLiteral("Активировать компонент"));
    Engine->SetContextMenus(&copyPaste, &compAct);

    // A colour button has no menu, and the element under the mouse is not remembered.
    ClickOn(QStringLiteral("colors_3"), Qt::RightButton);
    EXPECT_FALSE(copyPaste.isVisible() || compAct.isVisible());
    EXPECT_FALSE(gPrimary.CurElement);
    EXPECT_EQ(Component(12)->GetInt64(QStringLiteral("COLOR_ID")), 0) << "a right click writes nothing";

    ClickOn(QStringLiteral("format_6"), Qt::RightButton);
    EXPECT_TRUE(copyPaste.isVisible());
    EXPECT_FALSE(compAct.isVisible());
    // The element is kept in the global so that the menu's commands can know what they were opened
    // on.
    EXPECT_EQ(gPrimary.CurElement.Id(), QStringLiteral("format_6"));
    EXPECT_EQ(Product(1)->GetInt64(QStringLiteral("FORMAT_ID")), 5);
    EXPECT_EQ(Checked().filter(QStringLiteral("format_")), QStringList({"format_5"})) << "nor selects";
    // Closed before the next click, so that what is visible afterwards belongs to that click.
    copyPaste.hide();

    // A right click on a tab opens the other menu but does not switch to that component: 12 stays
    // current.
    ClickOn(QStringLiteral("comp_title_11"), Qt::RightButton);
    EXPECT_TRUE(compAct.isVisible());
    EXPECT_EQ(gPrimary.CurElement.Id(), QStringLiteral("comp_title_11"));
    EXPECT_EQ(Engine->CurrentCompID(), 12);
    compAct.hide();
}

TEST_F(TemplateEngine, Edits_RecreatedAndReboundAtEachRebuild)
{
    Show(1);
    // Turns null when the edit is deleted, which a plain pointer could not show.
    QPointer<TkvtEdit> first = QuantEdit();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Text(), QStringLiteral("250"));
    EXPECT_EQ(first->width(), 74);
    EXPECT_EQ(first->Alignment(), TkvtTextAlignment::dtaCenter);
    // Builds the same page again, so the first edit has to make way for a new one.
    Show(1);
    // The old edit is deleted later, through the event queue; this delivers the event so the check
    // below sees the result.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "the old page's edit died with it";
    TkvtEdit *second = QuantEdit();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Text(), QStringLiteral("250"));
    // A binding left from the old page would make two, one of them pointing to a deleted edit.
    EXPECT_EQ(ProdNav.Bindings().Count(), 1) << "one binding, of the live edit";

    second->SetFocus();
    // With the text selected, the typed 75 replaces 250.
    second->SelectAll();
    PlatformType(Panel.get(), QStringLiteral("75"));
    EXPECT_EQ(second->Text(), QStringLiteral("75"));
    // Typing changes just the edit; the binding writes the text to the row when it is posted.
    ProdNav.PostBindings();
    EXPECT_EQ(Product(1)->GetStr(QStringLiteral("QUANTITY_CUSTOM")), QStringLiteral("75"));
}

// Three parties want the same two events of one edit: the binding, the engine and the engine's
// owner. Each must call on what was there before, so the binding's line comes first in both pairs.
TEST_F(TemplateEngine, QuantCustom_ChainsTheKeptHandlers)
{
    std::vector<QObject *> controls;
    // Set before Show. The sender handed on is the engine and the second argument is the edit, not
    // the other way round.
    Engine->OnQuantCustomEnter = [&](QObject *ASender, QObject *AControl) {
        Log << QStringLiteral("engine enter");
        EXPECT_EQ(ASender, Engine.get());
        controls.push_back(AControl);
    };
    Engine->OnQuantCustomExit = [&](QObject *, QObject *) { Log << QStringLiteral("engine exit"); };
    Show(1);
    TkvtEdit *edit = QuantEdit();
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->SelectAllOnEnter());
    // The handlers are called directly, so the test does not depend on the window getting the
    // focus.
    edit->OnEnter(edit);
    edit->OnExit(edit);
    // Show emptied the log after the build, so these four lines are all that the two calls caused.
    EXPECT_EQ(Log, QStringList({"binding enter", "engine enter", "binding exit", "engine exit"}));
    EXPECT_EQ(controls, std::vector<QObject *>({edit}));
}

TEST_F(TemplateEngine, DeleteAll_OnlyAfterYes)
{
    Show(1, 12);
    Append(QStringLiteral("<div id=\"del_all_prepress\">x</div>"));
    // Answer is still false: the question is asked, and all three works stay with nothing tracked.
    ClickOn(QStringLiteral("del_all_prepress"));
    EXPECT_EQ(Log, QStringList({"ask Удалить все препресс-работы?"}));
    EXPECT_EQ(Prepress.Count(), 3);
    EXPECT_FALSE(Prepress.ChangeTracker().HasChanges());

    Answer = true;
    Log.clear();
    // This button is part of the page itself, next to the formats, so it needs no appended markup.
    ClickOn(QStringLiteral("del_all_formats"));
    EXPECT_EQ(Log.first(), QStringLiteral("ask Удалить все форматы?"));
    EXPECT_EQ(Log.count(QStringLiteral("data changed")), 1);
    // Rows 101 and 102 go; 103 belongs to product 2.
    EXPECT_EQ(ProdForms.Count(), 1) << "product 2's format stays";
    EXPECT_TRUE(ProdForms.ChangeTracker().HasChanges()) << "each deletion is tracked for saving";
    EXPECT_TRUE(Panel->SelectAll(QStringLiteral("#formatList *")).isEmpty()) << "the page was rebuilt";

    // The rebuild after deleting the formats dropped the button appended before, so it is added
    // again.
    Append(QStringLiteral("<div id=\"del_all_prepress\">x</div>"));
    ClickOn(QStringLiteral("del_all_prepress"));
    EXPECT_EQ(Prepress.Count(), 1);
    // Works 301 and 302 belong to the current component 12 and go. The deletion covers the
    // component, not the whole product.
    EXPECT_EQ(Prepress.GetItem(0)->GetInt64(QStringLiteral("ID")), 303) << "component 11's work stays";
}

TEST_F(TemplateEngine, DeleteItem_RemovesTheElementAndItsEdit)
{
    Show(1);
    QPointer<TkvtEdit> edit = QuantEdit();
    ASSERT_TRUE(edit);
    // The number of elements before the call, to show that an unknown id removes nothing.
    const int elements = Panel->SelectAll(QStringLiteral("*")).size();
    QVariant result;
    HtRunFunction(Panel.get(), QStringLiteral("delete_item"), {QStringLiteral("no_such_id")}, result);
    EXPECT_EQ(Panel->SelectAll(QStringLiteral("*")).size(), elements) << "an unknown id changes nothing";

    // The custom button holds the edit, so removing the one has to remove the other, in the page,
    // as a widget and as a binding.
    HtRunFunction(Panel.get(), QStringLiteral("delete_item"), {QStringLiteral("quant_0")}, result);
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("quant_0")));
    EXPECT_FALSE(Panel->ElementById(QStringLiteral("edtQuantCustom")));
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("quant_100"))) << "its neighbours stay";
    // Delivers the delayed deletion; until then the widget could still exist although the page no
    // longer has it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(edit) << "the edit went with its element";
    EXPECT_EQ(ProdNav.Bindings().Count(), 0) << "and so did its binding";
}

TEST_F(TemplateEngine, DeleteAllItems_RemovesTheClassOfTheGroupOnly)
{
    // Two elements match both class and type, one differs in its type and one in its class. The
    // span inside sel_item_1 shows what happens to children.
    const QString page = QStringLiteral(
        "<div id=\"full_items_list\">"
        "<div class=\"spacefill\" id=\"sel_item_1\" type=\"gr_items\"><span id=\"quantspan_1\">A</span></div>"
        "<div class=\"spacefill\" id=\"sel_item_2\" type=\"gr_items\">B</div>"
        "<div class=\"spacefill\" id=\"other_type\" type=\"gr_other\">C</div>"
        "<div class=\"item\" id=\"other_class\" type=\"gr_items\">D</div></div>");
    struct TCase {
        const char *Name;
        QVariantList Args;
        QStringList Left;
    };
    // The arguments are the class and then the type. With both given, the two matching items go,
    // and quantspan_1 goes with its parent. An empty type removes the whole class, other_type
    // included.
    const TCase cases[] = {
        {"class and group", {"spacefill", "gr_items"}, {"full_items_list", "other_type", "other_class"}},
        {"no group: the whole class", {"spacefill", ""}, {"full_items_list", "other_class"}},
        {"unknown class", {"missing", "gr_items"}, {"full_items_list", "sel_item_1", "quantspan_1", "sel_item_2", "other_type",
                                                   "other_class"}},
    };
    for (const TCase &c : cases) {
        // Each case starts from the full page, since the one before removed parts of it.
        Panel->SetHtml(page);
        QVariant result;
        HtRunFunction(Panel.get(), QStringLiteral("delete_all_items"), c.Args, result);
        QStringList left;
        for (const Html::THtmlElement &e : Panel->Body().SelectAll(QStringLiteral("*")))
            left << e.Id();
        EXPECT_EQ(left, c.Left) << c.Name;
    }
}

TEST_F(TemplateEngine, GetDocElem_AnswersTheElementOrNothing)
{
    Show(1);
    // Filled beforehand to show that the call sets the result itself: first to the element, and
    // for an unknown id to an invalid value instead of leaving the old one.
    QVariant result = QStringLiteral("kept");
    HtRunFunction(Panel.get(), QStringLiteral("getDocElem"), {QStringLiteral("quant_0")}, result);
    ASSERT_TRUE(result.canConvert<Html::THtmlElement>());
    EXPECT_TRUE(result.value<Html::THtmlElement>() == Panel->ElementById(QStringLiteral("quant_0")));
    HtRunFunction(Panel.get(), QStringLiteral("getDocElem"), {QStringLiteral("no_such_id")}, result);
    EXPECT_FALSE(result.isValid());
}

// Builds one valid edit description and bends it in five ways. An unknown property is skipped and
// the edit is still made; the four broken forms make no control and log one warning each.
TEST_F(TemplateEngine, EmbeddedEdits_UnknownLinesIgnored_MalformedTextsMakeNoControlAndAreLogged)
{
    // Static because a message handler is a plain function pointer, so the lambda cannot capture a
    // local. It is cleared first, as it would keep its content if the test were repeated in one
    // run.
    static QStringList warnings;
    warnings.clear();
    // Takes all messages of the program while it is installed, so the earlier handler is put back
    // right after the markup is read and before the checks.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &AText) {
        warnings << AText;
    });
    Show(2);
    const QString tag = BuildEditControlTag(QStringLiteral("edtListing"), QStringLiteral("dtaLeft"), 120,
                                            QStringLiteral("clSilver"), QStringLiteral("clRed"),
                                            QStringLiteral("vcl_controls_100"));
    QString unknownLine = tag;
    unknownLine.replace(QStringLiteral("PaddingV = 1"), QStringLiteral("PaddingV = 1\r\nHint.Flavour = Mint"));
    QString noEnd = tag;
    // Cuts just the closing "end"; every other line stays valid.
    noEnd.replace(QStringLiteral("\r\nend<"), QStringLiteral("<"));
    QString badValue = tag;
    badValue.replace(QStringLiteral("Width = 120"), QStringLiteral("Width = wide"));
    QString otherClass = tag;
    otherClass.replace(QStringLiteral("type=\"TkvtEdit\""), QStringLiteral("type=\"TkvtSpinner\""));
    QString noEquals = tag;
    noEquals.replace(QStringLiteral("Top = 0"), QStringLiteral("Top 0"));
    Append(QStringLiteral("<div id=\"a\">%1</div><div id=\"b\">%2</div><div id=\"c\">%3</div><div id=\"d\">%4</div>"
                          "<div id=\"e\">%5</div>")
               .arg(unknownLine, noEnd, badValue, otherClass, noEquals));
    qInstallMessageHandler(previous);

    QList<QWidget *> made;
    // WidgetOf answers for the control tag inside each box; for the four broken texts it has to be
    // null.
    for (const char *box : {"a", "b", "c", "d", "e"})
        made << Panel->WidgetOf(Panel->ElementById(QLatin1String(box)).SelectOne(QStringLiteral("control")));
    auto *edit = qobject_cast<TkvtEdit *>(made[0]);
    ASSERT_TRUE(edit) << "an unknown line is ignored";
    EXPECT_EQ(edit->objectName(), QStringLiteral("edtListing"));
    // From here on the values in the description are read back from the real edit: width,
    // alignment, both colours, border, button and Enter key.
    EXPECT_EQ(edit->width(), 120);
    EXPECT_EQ(edit->Alignment(), TkvtTextAlignment::dtaLeft);
    EXPECT_EQ(edit->Color(), Widgets::clSilver);
    EXPECT_EQ(edit->Font().Color(), Widgets::clRed);
    EXPECT_EQ(edit->BorderKind(), TkvtBorderKind::bkNone);
    EXPECT_FALSE(edit->RightButton().Visible());
    EXPECT_EQ(edit->EnterKeyAction(), TkvtEnterKeyAction::ekaNextControl);
    EXPECT_EQ(made.mid(1), QList<QWidget *>({nullptr, nullptr, nullptr, nullptr}));
    // Four and not five: the unknown line in the first box is passed over without a word.
    EXPECT_EQ(warnings.size(), 4) << warnings.join(u'|').toStdString();
    EXPECT_TRUE(warnings.filter(QStringLiteral("\"end\" missing")).size() == 1);
    EXPECT_TRUE(warnings.filter(QStringLiteral("Width cannot be wide")).size() == 1);
    EXPECT_TRUE(warnings.filter(QStringLiteral("no such control class")).size() == 1);
    EXPECT_TRUE(warnings.filter(QStringLiteral("line 3: \"Name = Value\" expected")).size() == 1);
}

// ---- Record sources ----

class RecordHosts : public TWidgetTest {
protected:
    void SetUp() override
    {
        TWidgetTest::SetUp();
        // The ID is taken from the count before the row is added, so the rows get 1, 2 and 3, with
        // parents 1, 1 and 2.
        for (const qint64 parent : {1, 1, 2})
            List.Add({"ID", "PARENT_ID"}, {qint64(List.Count() + 1), parent});
    }
    TkvtDataList List;
};

TEST_F(RecordHosts, NavigatorHost_FiltersWithoutMovingAndCountsExternalUpdates)
{
    TkvtDataNavigator navigator;
    navigator.SetDataList(&List);
    TDataNavigatorHost host(&navigator);
    host.Locate(3);
    EXPECT_EQ(host.GetCurrentRecord()->GetInt64(QStringLiteral("ID")), 3);
    EXPECT_EQ(host.GetDataList(), &List);
    // Answers the two matching rows as a result only. The navigator still counts three and stays
    // on record 3, so a caller can ask for a subset without disturbing the view.
    EXPECT_EQ(host.ApplyFilter(QStringLiteral("PARENT_ID = 1")).size(), 2u);
    EXPECT_EQ(navigator.RecordCount(), 3) << "the navigator's view is not filtered";
    EXPECT_EQ(host.GetCurrentRecord()->GetInt64(QStringLiteral("ID")), 3);
    host.BeginExternalUpdate();
    // The calls are counted, so each Begin needs its End to bring the count back to 0.
    EXPECT_EQ(navigator.ExternalUpdateCount(), 1);
    host.EndExternalUpdate();
    EXPECT_EQ(navigator.ExternalUpdateCount(), 0);
    int notified = 0;
    List.SetOnDataChanged([&notified](QObject *) { ++notified; });
    // Two writes while suspended give no notification, and resuming gives one for both. Code that
    // changes many rows relies on this to have the page follow once.
    host.SuspendEvents();
    List.GetItem(0)->SetField(QStringLiteral("PARENT_ID"), TFieldValue(qint64(5)));
    List.GetItem(1)->SetField(QStringLiteral("PARENT_ID"), TFieldValue(qint64(5)));
    EXPECT_EQ(notified, 0);
    host.ResumeEvents();
    EXPECT_EQ(notified, 1) << "one notification replayed";
}

TEST_F(RecordHosts, AdapterHost_FiltersTheGridAndAnswersEveryRecord)
{
    QWidget window;
    window.resize(400, 300);
    // The window is the parent and deletes the grid. It is declared before the adapter, so the
    // adapter is gone by the time the grid is deleted.
    auto *grid = new TreeGrid::TVirtualTreeGrid(&window);
    grid->setGeometry(0, 0, 400, 300);
    window.show();
    TkvtVTAdapter adapter;
    adapter.SetTree(grid);
    adapter.AddColumn(QStringLiteral("Id"), QStringLiteral("ID"));
    adapter.SetDataList(&List);
    TVTAdapterHost host(&adapter);
    host.Locate(2);
    ASSERT_TRUE(host.GetCurrentRecord());
    EXPECT_EQ(host.GetCurrentRecord()->GetInt64(QStringLiteral("ID")), 2);
    const quint32 before = grid->RootNodeCount();
    // The opposite of the navigator's host: the grid is filtered down to the matching row, while
    // the answer still holds all three records. Callers cannot take the result as the filtered set
    // here.
    EXPECT_EQ(host.ApplyFilter(QStringLiteral("PARENT_ID = 2")).size(), 3u);
    EXPECT_EQ(grid->RootNodeCount(), before - 2) << "the grid shows the matching row only";
}

// ---- Shared routines ----

TEST(DataListToRowData, NullsLeftOutNamesInUpperCase)
{
    TkvtDataList list;
    // Names in mixed case, and a value with tags in it, which the node keeps as plain text.
    list.Add({"id", "Name", "price"}, {qint64(7), "Визитки <b>", 12.5});
    TkvtDataRecord *empty = list.Add();
    // Sets the one field to null, so the record exists but has nothing to show.
    empty->SetField(QStringLiteral("id"), TFieldValue());
    // Has no price at all, which must look the same as a null one: no attribute.
    list.Add({"id", "Name"}, {qint64(8), "Листовки"});

    const std::unique_ptr<Html::THtXMLNode> rows = DataListToRowData(&list);
    EXPECT_EQ(rows->Tag(), QStringLiteral("ROWDATA"));
    ASSERT_EQ(rows->ChildCount(), 3);
    EXPECT_EQ(rows->Child(0)->Tag(), QStringLiteral("R"));
    using TAttrs = QList<QPair<QString, QString>>;
    // Attributes keep the order of the fields. The number goes through AsString, so the check does
    // not depend on how 12.5 is written.
    EXPECT_EQ(rows->Child(0)->Attributes(),
              TAttrs({{"ID", "7"}, {"NAME", "Визитки <b>"}, {"PRICE", TFieldValue(12.5).AsString()}}));
    // A record without values still gets its R node, so nodes and records stay in step by
    // position.
    EXPECT_TRUE(rows->Child(1)->Attributes().isEmpty()) << "every field null";
    EXPECT_EQ(rows->Child(2)->Attributes(), TAttrs({{"ID", "8"}, {"NAME", "Листовки"}}));

    TkvtDataList none;
    EXPECT_EQ(DataListToRowData(&none)->ChildCount(), 0);
    // A null list is allowed and gives the same root node, so callers need no check of their own.
    EXPECT_EQ(DataListToRowData(nullptr)->Tag(), QStringLiteral("ROWDATA"));
}

// Holds the description letter by letter. The golden pages contain the same text, and the test of
// embedded edits changes lines such as "Top = 0" and "PaddingV = 1" by searching for them, so a
// change in the builder has to be followed in all three places.
TEST(BuildEditControlTag, ExactText)
{
    EXPECT_EQ(BuildEditControlTag(QStringLiteral("edtLayWidth"), QStringLiteral("dtaCenter"), 74,
                                  QStringLiteral("clWhite"), QStringLiteral("clBlack"), QStringLiteral("vcl_controls_100")),
              QStringLiteral("<control type=\"TkvtEdit\" id=\"edtLayWidth\" class=\"vcl_controls_100\">"
                             "object edtLayWidth: TkvtEdit\r\n"
                             "Left = 0\r\n"
                             "Top = 0\r\n"
                             "Width = 74\r\n"
                             "Height = 28\r\n"
                             "Margins.Left = 0\r\n"
                             "Margins.Top = 0\r\n"
                             "Margins.Right = 0\r\n"
                             "Margins.Bottom = 0\r\n"
                             "Align = alCustom\r\n"
                             "Alignment = dtaCenter\r\n"
                             "ParentFont = False\r\n"
                             "Font.Charset = DEFAULT_CHARSET\r\n"
                             "Font.Color = clBlack\r\n"
                             "Font.Name = 'Fira Sans'\r\n"
                             "Font.Style = []\r\n"
                             "Color = clWhite\r\n"
                             "BorderKind = bkNone\r\n"
                             "RightButton.Visible = False\r\n"
                             "PaddingV = 1\r\n"
                             "TabStop = True\r\n"
                             "Label.Caption = ''\r\n"
                             "Label.Position = lpNone\r\n"
                             "EnterKeyAction = ekaNextControl\r\n"
                             "SelectAllOnEnter = True\r\n"
                             "end</control>"));
}

} // namespace
