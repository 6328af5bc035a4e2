/*
 * Builds the parameter page of a product as HTML with embedded data-bound edits, and turns clicks
 * on it into field writes, popup requests or deletions. BuildTemplate composes the markup from the
 * product, its components and the open component's section, puts it into the panel and queues
 * ApplyGroupValues, which marks the stored choices. A click first changes the marks in the panel
 * and then reaches HandleElementClick; the multi-choice colours depend on that order, as their
 * value is read back from the marks. FCurProdID and FCurCompID name what the page shows and keep
 * clicks and queued calls from acting on another product. A rebuild of the same product waits
 * while one of the page's edits has the focus.
 */
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE_p.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtFormControls.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.FormControls.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QMenu>

#include <algorithm>
#include <array>
#include <cmath>

// ---- Record sources ----

namespace {

// What the user is typing into stays as it is; it is posted when the edit is left.
void UpdateBindingsBesideFocus(TkvtControlBindings &ABindings, TkvtDataRecord *ARecord)
{
    // Taken one by one so that the binding in focus can be passed over while the others are
    // refreshed from the record.
    for (int i = 0; i < ABindings.Count(); ++i)
        if (TkvtControlBinding &binding = ABindings.Items(i); !binding.InFocus())
            binding.UpdateControlValue(ARecord, false);
}

} // namespace

// Puts a navigator behind the record interface the engine works with. Without a navigator the
// reads give null or an empty result and the commands do nothing, so the engine can use a host
// without knowing what is behind it.
TDataNavigatorHost::TDataNavigatorHost(TkvtDataNavigator *ANavigator) : FNavigator(ANavigator) {}

TkvtDataRecord *TDataNavigatorHost::GetCurrentRecord() { return FNavigator ? FNavigator->CurrentRecord() : nullptr; }

TkvtDataList *TDataNavigatorHost::GetDataList() { return FNavigator ? FNavigator->DataList() : nullptr; }

void TDataNavigatorHost::Locate(qint64 AID)
{
    if (FNavigator)
        FNavigator->Locate(AID);
}

void TDataNavigatorHost::AddBinding(QWidget *AControl, const QString &AFieldName)
{
    if (FNavigator)
        FNavigator->AddBinding(AControl, AFieldName);
}

// Refreshes the focused control as well, unlike UpdateUnfocusedBindings.
void TDataNavigatorHost::UpdateAllBindings()
{
    if (FNavigator)
        FNavigator->UpdateAllBindings(FNavigator->CurrentRecord());
}

// BuildTemplate calls this while a rebuild is postponed, so that the rest of the page keeps up
// with the records without disturbing the edit being typed in.
void TDataNavigatorHost::UpdateUnfocusedBindings()
{
    if (FNavigator)
        UpdateBindingsBesideFocus(FNavigator->Bindings(), FNavigator->CurrentRecord());
}

// Must be followed by ResumeEvents on every path, an exception included, as the format write in
// GroupWrite does. Both look the list up anew, so the pair acts on whichever list the navigator
// has at that moment.
void TDataNavigatorHost::SuspendEvents()
{
    if (TkvtDataList *list = GetDataList())
        list->SuspendEvents();
}

void TDataNavigatorHost::ResumeEvents()
{
    if (TkvtDataList *list = GetDataList())
        list->ResumeEvents();
}

// Asks the list for the matching rows without passing the filter to the navigator, whereas
// TVTAdapterHost hands it to its adapter.
std::vector<TkvtDataRecord *> TDataNavigatorHost::ApplyFilter(const QString &AFilter)
{
    TkvtDataList *list = GetDataList();
    return list ? list->Filter(AFilter) : std::vector<TkvtDataRecord *>();
}

// Opens a bracket that EndExternalUpdate closes. BuildTemplate holds it around the replacement of
// the page, while the bound edits of the old page go away.
void TDataNavigatorHost::BeginExternalUpdate()
{
    if (FNavigator)
        FNavigator->BeginExternalUpdate();
}

void TDataNavigatorHost::EndExternalUpdate()
{
    if (FNavigator)
        FNavigator->EndExternalUpdate();
}

// The same interface over an adapter, with the same treatment of a null pointer. It differs in
// Locate, which selects the row by id, and in ApplyFilter, which filters the adapter itself.
TVTAdapterHost::TVTAdapterHost(TkvtVTAdapter *AAdapter) : FAdapter(AAdapter) {}

TkvtDataRecord *TVTAdapterHost::GetCurrentRecord() { return FAdapter ? FAdapter->CurrentRecord() : nullptr; }

TkvtDataList *TVTAdapterHost::GetDataList() { return FAdapter ? FAdapter->DataList() : nullptr; }

void TVTAdapterHost::Locate(qint64 AID)
{
    if (FAdapter)
        FAdapter->SelectByID(AID);
}

void TVTAdapterHost::AddBinding(QWidget *AControl, const QString &AFieldName)
{
    if (FAdapter)
        FAdapter->AddBinding(AControl, AFieldName);
}

void TVTAdapterHost::UpdateAllBindings()
{
    if (FAdapter)
        FAdapter->UpdateAllBindings(FAdapter->CurrentRecord());
}

void TVTAdapterHost::UpdateUnfocusedBindings()
{
    if (FAdapter)
        UpdateBindingsBesideFocus(FAdapter->Bindings(), FAdapter->CurrentRecord());
}

void TVTAdapterHost::SuspendEvents()
{
    if (TkvtDataList *list = GetDataList())
        list->SuspendEvents();
}

void TVTAdapterHost::ResumeEvents()
{
    if (TkvtDataList *list = GetDataList())
        list->ResumeEvents();
}

std::vector<TkvtDataRecord *> TVTAdapterHost::ApplyFilter(const QString &AFilter)
{
    if (!FAdapter)
        return {};
    // The filter goes to the adapter first and the rows are read afterwards with GetAll. Calling
    // this for the rows thus has a side effect on the adapter, at each page build and each format
    // write.
    FAdapter->ApplyFilter(AFilter);
    TkvtDataList *list = GetDataList();
    return list ? list->GetAll() : std::vector<TkvtDataRecord *>();
}

// ---- The page's vocabulary ----

namespace {

// The state of a button lives in this class: the style sheet colours it, getstate reads it, and
// the wide and riso colour values are computed from it.
const QString kChecked = QStringLiteral("checked");
const QString kType = QStringLiteral("type");

// Each size becomes a button quant_N, and a click stores the N from the id. Zero cannot join the
// list, because quant_0 is the custom size.
constexpr std::array kRunSizes{1, 10, 50, 100, 200, 500, 1000, 10000};

// The component flags that the page's check boxes show, by element id.
constexpr std::array kFlagIds{"auto_orient_fl",        "own_turnover_fl",    "one_lay_fl",
                              "listing_fl",            "sales_quantity_fl",  "cut_contour_length_fl",
                              "material_contra_fl",    "delayed_printing_fl"};

// Group types whose buttons are edit frames: a click on them selects nothing.
bool IsEditFieldType(const QString &AType)
{
    // These are the types that the component section gives its edit frames. A frame type missing
    // here would let SetSelected put the checked class on the frame.
    static const QStringList types = {
        QStringLiteral("group_listing"),       QStringLiteral("group_adjust_listing_th"),
        QStringLiteral("group_lay_width"),     QStringLiteral("group_lay_height"),
        QStringLiteral("group_lay_margins"),   QStringLiteral("group_impos_page_cnt"),
        QStringLiteral("group_contra_cost"),   QStringLiteral("group_subco_comment"),
        QStringLiteral("group_sales_ratio"),   QStringLiteral("group_sales_quantity"),
        QStringLiteral("group_cutter"),        QStringLiteral("group_crucible_ratio")};
    return types.contains(AType);
}

// The groups whose click writes the member's value.
bool IsWrittenGroup(const QString &AType)
{
    // Types left out, such as group_prepress and group_postpress, go on to Command, where a click
    // opens the work instead of storing a choice.
    static const QStringList types = {
        QStringLiteral("group_color"),    QStringLiteral("group_color_wide"), QStringLiteral("group_color_riso"),
        QStringLiteral("group_impos"),    QStringLiteral("group_pricekoeff"), QStringLiteral("group_format"),
        QStringLiteral("group_quantity"), QStringLiteral("group_urgency"),    QStringLiteral("group_material"),
        QStringLiteral("group_printformat"), QStringLiteral("group_parentcomp")};
    return types.contains(AType);
}

// The edits bound to component fields, by control name.
QString ComponentFieldOf(const QString &AControlName)
{
    // The keys are the control names written by BuildEditControlTag. An edit without an entry
    // stays unbound in AfterControlCreated; edtQuantCustom is absent because it is bound there to
    // the product, not to the component.
    static const QHash<QString, QString> fields = {
        {QStringLiteral("edtLayWidth"), QStringLiteral("LAY_WIDTH")},
        {QStringLiteral("edtLayHeight"), QStringLiteral("LAY_HEIGHT")},
        {QStringLiteral("edtLayMargins"), QStringLiteral("LAY_MARGINS")},
        {QStringLiteral("edtListing"), QStringLiteral("LISTING")},
        {QStringLiteral("edtAdjustListingTh"), QStringLiteral("ADJUST_LISTING_TH")},
        {QStringLiteral("edtImposPageCnt"), QStringLiteral("IMPOS_PAGE_CNT")},
        {QStringLiteral("edtSubcoComment"), QStringLiteral("SUBCO_COMMENT")},
        {QStringLiteral("edtFirstContraCost"), QStringLiteral("FIRST_CONTRA_COST")},
        {QStringLiteral("edtRetContraCost"), QStringLiteral("RET_CONTRA_COST")},
        {QStringLiteral("edtSalesRatio"), QStringLiteral("SALES_RATIO")},
        {QStringLiteral("edtSalesQuantity"), QStringLiteral("SALES_QUANTITY")},
        {QStringLiteral("edtCutContourLength"), QStringLiteral("CUT_CONTOUR_LENGTH")},
        {QStringLiteral("edtCrucibleRatio"), QStringLiteral("CRUCIBLE_RATIO")},
    };
    return fields.value(AControlName);
}

// The integer after the first "_" of an id; 0 when there is none or it is not a number.
qint64 GroupValue(const QString &AId)
{
    // The first underscore counts, not the last. The id printformat_12 gives 12, while
    // wide_colors_000001 leaves colors_000001, which is no number and gives 0; the wide and riso
    // groups therefore compute their value from the marks.
    const qsizetype underscore = AId.indexOf(u'_');
    if (underscore < 0)
        return 0;
    bool ok = false;
    const qint64 value = AId.mid(underscore + 1).toLongLong(&ok);
    return ok ? value : 0;
}

// A field holding a whole number, as a number or as its text.
std::optional<qint64> IntegerField(const TkvtDataRecord *ARecord, const QString &AField)
{
    // A null record, an unknown field, a null value and a text that is no whole number all give an
    // empty result, which keeps them apart from a stored 0. A text of 12 with spaces around it
    // gives 12, and 12.5 gives nothing.
    if (!ARecord || !ARecord->HasField(AField))
        return std::nullopt;
    const TFieldValue value = ARecord->GetField(AField);
    if (value.IsNull())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.AsString().trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

qint64 IdOf(const TkvtDataRecord *ARecord) { return TkvtDataRecord::SafeGetInt64(ARecord, QStringLiteral("ID")); }

QString ChildFilter(qint64 AParentID) { return QStringLiteral("PARENT_ID = %1").arg(AParentID); }

// A strict comparison, as the sort requires. Components with the same INTERNAL_INDEX count as
// equal and keep their order under the stable sort in BuildTemplate.
bool ByInternalIndex(const TkvtDataRecord *A, const TkvtDataRecord *B)
{
    return A->GetInt64(QStringLiteral("INTERNAL_INDEX")) < B->GetInt64(QStringLiteral("INTERNAL_INDEX"));
}

// The pixels per inch the scale classes are read at: 96 at Qt's device-independent scale.
int PagePixelsPerInch() { return int(std::lround(96.0 * Widgets::ScaleFactor())); }

// Indexed by the urgency number minus one, so urgency_2 has the second title. RunSizeBlock loops
// from 1 to 4, so there must be four of them.
const QString kUrgencyTitles[] = {QStringLiteral(" Очень срочно "), QStringLiteral(" Срочно "),
                                  QStringLiteral(" Не срочно "), QStringLiteral(" Отложено ")};

} // namespace

namespace TemplatePage {

// Chooses the style class of the embedded edits by the screen scale: 1.25 gives 120 and the class
// ending in 125. Only exact steps match; a scale of 1.1 gives lround(105.6) = 106 and falls back
// to the class ending in 100.
QString ScaleClass()
{
    switch (PagePixelsPerInch()) {
    case 120: return QStringLiteral("vcl_controls_125");
    case 144: return QStringLiteral("vcl_controls_150");
    case 168: return QStringLiteral("vcl_controls_175");
    case 192: return QStringLiteral("vcl_controls_200");
    default: return QStringLiteral("vcl_controls_100");
    }
}

// The leading space lets calls be chained straight after a tag name. The value is escaped here, so
// callers pass plain text and must not escape it themselves.
QString Attr(const QString &AName, const QString &AValue)
{
    return QStringLiteral(" %1=\"%2\"").arg(AName, HtEscape(AValue));
}

// One choice button of a group.
QString GroupButton(const QString &AId, const QString &AType, const QString &AClass, bool AChecked,
                    const QString &AContent, const QString &ATitle)
{
    // AContent goes in as markup. Callers with plain text escape it first, while the custom run
    // size and urgency buttons pass nested tags. The checked state is just one more class after
    // AClass.
    QString html = QStringLiteral("<div") + Attr(QStringLiteral("id"), AId) + Attr(kType, AType) +
                   Attr(QStringLiteral("class"), AChecked ? AClass + QStringLiteral(" checked") : AClass);
    if (!ATitle.isEmpty())
        html += Attr(QStringLiteral("title"), ATitle);
    return html + u'>' + AContent + QStringLiteral("</div>");
}

// A block title with its delete-all, sort and add buttons.
QString BlockTitle(const QString &ATitle, const QString &ADeleteAllId, const QString &ASortId, const QString &AAddId,
                   const QString &AAddCaption)
{
    // Only the title and the caption are escaped. The ids go in as they are and have to be plain
    // constants; the delete-all and add ids are the commands that Command compares with.
    return QStringLiteral("<div class=\"subtitle\"><span class=\"mtitle\">%1</span>"
                          "<span class=\"item broom\" id=\"%2\" title=\"Удалить все\"></span>"
                          "<span class=\"item left\" id=\"%3\"></span>"
                          "<span class=\"btn-green\" id=\"%4\">%5</span></div>")
        .arg(HtEscape(ATitle), ADeleteAllId, ASortId, AAddId, HtEscape(AAddCaption));
}

} // namespace TemplatePage

using namespace TemplatePage;

// ---- The engine ----

struct TTemplateEngine::TImpl {
    // The pointer turns null when the panel is destroyed, so each use tests it first; the engine
    // may outlive its panel.
    QPointer<Html::THtmlPanel> Panel;
    // Owned by the engine. Any of them may be null, and a missing host only takes away the rows or
    // bindings it would supply.
    std::unique_ptr<IDataRecordHost> ProdNav, CompNav, MatNav, PreprNav, PostpNav;
    // Not owned. A list that is destroyed earlier reads as null, which the page blocks and the
    // commands treat as a missing list.
    QPointer<TkvtDataList> SubcoDL, ProdFormDL, CompMatDL, FormatsDL, StorageDL, AddworksDL, PrintAreaDL;
    QPointer<QMenu> CopyPasteMenu, CompActMenu;
    // Stays at -1 when the engine was made without a panel; the destructor releases the binding
    // only from 0 upwards.
    int ClickBinding = -1;
    QString PageHtml;
    // The product of the page on screen (compared, never read), and a rebuild of that page asked
    // while the user typed in one of its edits, with the component it selects.
    const TkvtDataRecord *PageProduct = nullptr;
    bool RebuildPending = false;
    // Zero means that the waiting rebuild keeps the component already open.
    qint64 PendingSelectCompID = 0;
};

namespace {

// One replacement dialog for the whole process, shared by all engines and empty until
// SetConfirmDialog fills it.
TTemplateConfirmDialog &ConfirmDialog()
{
    static TTemplateConfirmDialog dialog;
    return dialog;
}

// An installed dialog answers in place of the message box. Without one, only mrOk counts as
// consent and every other result as a refusal.
bool Confirm(const QString &AText)
{
    if (const TTemplateConfirmDialog &dialog = ConfirmDialog())
        return dialog(AText);
    return ShowConfirmMessage(QStringLiteral("Подтверждение"), AText) == TfrmMessages::mrOk;
}

void SetChecked(Html::THtmlElement AElement, bool AChecked)
{
    if (AChecked)
        AElement.AddClass(kChecked);
    else
        AElement.RemoveClass(kChecked);
}

void UncheckAll(Html::THtmlPanel &APanel, const QString &ASelector)
{
    for (Html::THtmlElement &e : APanel.SelectAll(ASelector))
        e.RemoveClass(kChecked);
}

QString TypeSelector(const QString &AType) { return QStringLiteral("[type=\"%1\"]").arg(AType); }

// The visual selection of a group button, before the click reaches the engine.
void SetSelected(Html::THtmlPanel &APanel, Html::THtmlElement AElement)
{
    // Edit frames and disabled buttons keep their look, as does a click that brings no element.
    const QString type = AElement.Attribute(kType);
    if (!AElement || AElement.HasClass(QStringLiteral("disabled")) || IsEditFieldType(type))
        return;
    const QString id = AElement.Id();
    // The no-print button. Some colour rows have none, for example that of device type 20, so the
    // uses below test it first.
    Html::THtmlElement none = APanel.ElementById(QStringLiteral("colors_0"));
    // Choosing no print drops every ink mark of both multi-choice types. On such pages colors_0
    // itself has one of these types and is cleared along with them; the branches below then check
    // it again.
    if (id == QLatin1String("colors_0")) {
        UncheckAll(APanel, TypeSelector(QStringLiteral("group_color_wide")));
        UncheckAll(APanel, TypeSelector(QStringLiteral("group_color_riso")));
    }
    if (type == QLatin1String("group_color_riso")) {
        if (none)
            none.RemoveClass(kChecked);
        if (id == QLatin1String("colors_0")) {
            AElement.AddClass(kChecked);
            return;
        }
        // Treats one side of the print as a pair in which checking one member clears the other.
        // With AMayBeEmpty a second click on the checked member leaves the side empty, which is
        // why wasChecked is read before the loop removes the class.
        const auto pair = [&](const QString &AFirst, const QString &ASecond, bool AMayBeEmpty) {
            if (id != AFirst && id != ASecond)
                return;
            const bool wasChecked = AElement.HasClass(kChecked);
            for (const QString &member : {AFirst, ASecond})
                if (Html::THtmlElement e = APanel.ElementById(member))
                    e.RemoveClass(kChecked);
            if (!(AMayBeEmpty && wasChecked))
                AElement.AddClass(kChecked);
        };
        // The front side keeps a choice once it has one, while the back may be emptied again. The
        // call for the other side returns at once, as the clicked id is in one pair only.
        pair(QStringLiteral("riso_colors_1000"), QStringLiteral("riso_colors_0100"), false);
        pair(QStringLiteral("riso_colors_0010"), QStringLiteral("riso_colors_0001"), true);
        return;
    }
    if (type == QLatin1String("group_color_wide")) {
        // Every ink toggles alone, so several can be on together. For colors_0 the old state is
        // already gone, cleared at the top, so wasChecked is false and a click always leaves it
        // checked.
        const bool wasChecked = AElement.HasClass(kChecked);
        if (none)
            none.RemoveClass(kChecked);
        SetChecked(AElement, !wasChecked);
        return;
    }
    // The ordinary single choice: the whole type is cleared, across several visual groups if need
    // be, and then the clicked button is marked.
    UncheckAll(APanel, TypeSelector(type));
    AElement.AddClass(kChecked);
}

// A missing argument reads as an empty string, so a page function called with too few arguments
// does not run past the list.
QString ArgText(const QVariantList &AArgs, int AIndex)
{
    return AIndex < AArgs.size() ? AArgs.at(AIndex).toString() : QString();
}

// The page's named functions, the same for every panel an engine drives.
void RegisterPageFunctions(Html::THtmlPanel &APanel)
{
    // Works on the element it is run for and takes no id; the click binding in the constructor
    // passes the button as that element.
    APanel.RegisterFunction(QStringLiteral("setselected"), [](const Html::THtmlCall &ACall) {
        SetSelected(ACall.Panel, ACall.Self);
        return QVariant();
    });
    // Takes an element id and a group type. A named group is cleared first, even when no element
    // has the id, so an unknown value leaves the group without a mark. An empty group only adds
    // the mark, and the multi-choice colours need that to show several inks at once.
    APanel.RegisterFunction(QStringLiteral("set_group_value"), [](const Html::THtmlCall &ACall) {
        const QString group = ArgText(ACall.Args, 1);
        if (!group.isEmpty())
            UncheckAll(ACall.Panel, TypeSelector(group) + QStringLiteral(".checked"));
        if (Html::THtmlElement e = ACall.Panel.ElementById(ArgText(ACall.Args, 0)))
            e.AddClass(kChecked);
        ACall.Panel.Refresh();
        return QVariant();
    });
    // Without a second argument the box is unchecked; an id that is not on the page is passed
    // over.
    APanel.RegisterFunction(QStringLiteral("set_checkbox_value"), [](const Html::THtmlCall &ACall) {
        if (Html::THtmlElement e = ACall.Panel.ElementById(ArgText(ACall.Args, 0)))
            e.SetChecked(ACall.Args.size() > 1 && ACall.Args.at(1).toBool());
        return QVariant();
    });
    APanel.RegisterFunction(QStringLiteral("unselect_all"), [](const Html::THtmlCall &ACall) {
        UncheckAll(ACall.Panel, TypeSelector(ArgText(ACall.Args, 0)));
        return QVariant();
    });
    // True for a ticked check box as well as for a button with the checked class, so one function
    // serves both kinds. A missing element counts as not checked.
    APanel.RegisterFunction(QStringLiteral("getstate"), [](const Html::THtmlCall &ACall) {
        Html::THtmlElement e = ACall.Panel.ElementById(ArgText(ACall.Args, 0));
        return QVariant(bool(e) && (e.IsChecked() || e.HasClass(kChecked)));
    });
    APanel.RegisterFunction(QStringLiteral("hide_element"), [](const Html::THtmlCall &ACall) {
        if (Html::THtmlElement e = ACall.Panel.ElementById(ArgText(ACall.Args, 0)))
            e.SetVisible(false);
        return QVariant();
    });
    APanel.RegisterFunction(QStringLiteral("delete_item"), [](const Html::THtmlCall &ACall) {
        ACall.Panel.RemoveElement(ACall.Panel.ElementById(ArgText(ACall.Args, 0)));
        return QVariant();
    });
    // Every element of the class cl_name whose type is grp (any type when grp is empty).
    APanel.RegisterFunction(QStringLiteral("delete_all_items"), [](const Html::THtmlCall &ACall) {
        const QString group = ArgText(ACall.Args, 1);
        for (const Html::THtmlElement &e : ACall.Panel.ElementsByClass(ArgText(ACall.Args, 0)))
            if (group.isEmpty() || e.Attribute(kType) == group)
                ACall.Panel.RemoveElement(e);
        return QVariant();
    });
    // The element as a THtmlElement; nothing when the page has no such id.
    APanel.RegisterFunction(QStringLiteral("getDocElem"), [](const Html::THtmlCall &ACall) {
        const Html::THtmlElement e = ACall.Panel.ElementById(ArgText(ACall.Args, 0));
        return e ? QVariant::fromValue(e) : QVariant();
    });
    APanel.RegisterFunction(QStringLiteral("ChangeCSS"), [](const Html::THtmlCall &ACall) {
        if (Html::THtmlElement e = ACall.Panel.ElementById(ArgText(ACall.Args, 0)))
            e.MergeStyle(ArgText(ACall.Args, 1));
        return QVariant();
    });
}

} // namespace

// The replaced dialog is returned so that a caller can put it back afterwards. Passing an empty
// one brings the message box back.
TTemplateConfirmDialog TTemplateEngine::SetConfirmDialog(TTemplateConfirmDialog ADialog)
{
    TTemplateConfirmDialog previous = std::move(ConfirmDialog());
    ConfirmDialog() = std::move(ADialog);
    return previous;
}

// Takes over the hosts, keeps the panel and the lists without owning them, and then prepares the
// panel: style sheet, named functions, control kinds and click binding. All of this has to precede
// the first BuildTemplate. Without a panel the engine is still valid, but BuildTemplate returns at
// once.
TTemplateEngine::TTemplateEngine(Html::THtmlPanel *APanel, std::unique_ptr<IDataRecordHost> AProdHost,
                                 std::unique_ptr<IDataRecordHost> ACompHost, std::unique_ptr<IDataRecordHost> AMatHost,
                                 std::unique_ptr<IDataRecordHost> APreprHost,
                                 std::unique_ptr<IDataRecordHost> APostpHost, TkvtDataList *ASubcoDL,
                                 TkvtDataList *AProdFormDL, TkvtDataList *ACompMatDL, TkvtDataList *AFormatsDL,
                                 TkvtDataList *AStorageDL, TkvtDataList *AAddworksDL, TkvtDataList *APrintAreaDL)
    : d(std::make_unique<TImpl>())
{
    d->Panel = APanel;
    d->ProdNav = std::move(AProdHost);
    d->CompNav = std::move(ACompHost);
    d->MatNav = std::move(AMatHost);
    d->PreprNav = std::move(APreprHost);
    d->PostpNav = std::move(APostpHost);
    d->SubcoDL = ASubcoDL;
    d->ProdFormDL = AProdFormDL;
    d->CompMatDL = ACompMatDL;
    d->FormatsDL = AFormatsDL;
    d->StorageDL = AStorageDL;
    d->AddworksDL = AAddworksDL;
    d->PrintAreaDL = APrintAreaDL;
    if (!APanel)
        return;
    APanel->SetStyleSheet(TemplatePageStyleSheet());
    RegisterPageFunctions(*APanel);
    RegisterFormControlClasses();
    Html::RegisterControlKinds(APanel);
    // A left click on a group button or a tab selects it first; other buttons pass on to the
    // engine untouched (its context menus need the right click). The second click of a double
    // click does nothing, here as in the engine.
    d->ClickBinding = APanel->BindClick(QStringLiteral(".group_btn, .pageview"), [](Html::THtmlClickEvent &AEvent) {
        if (AEvent.Button == Qt::LeftButton && !AEvent.DoubleClick)
            AEvent.Panel.RunFunction(QStringLiteral("setselected"), {}, AEvent.Current);
    });
}

// The queued lambdas hold a bare this, so they are removed before the members go. The click
// binding is released only while the panel still exists.
TTemplateEngine::~TTemplateEngine()
{
    Threading::RemoveQueuedCalls(this);
    if (d->Panel && d->ClickBinding >= 0)
        d->Panel->UnbindClick(d->ClickBinding);
}

const QString &TTemplateEngine::PageHtml() const { return d->PageHtml; }

void TTemplateEngine::SetContextMenus(QMenu *ACopyPaste, QMenu *ACompAct)
{
    d->CopyPasteMenu = ACopyPaste;
    d->CompActMenu = ACompAct;
}

// ---- Building the page ----

namespace {

// What the page blocks need for one build. Product must not be null, since the blocks dereference
// it; Components arrive filtered and sorted; without ProdFormDL the format list stays empty.
struct TPageInput {
    TkvtDataRecord *Product = nullptr;
    std::vector<TkvtDataRecord *> Components;
    TkvtDataList *ProdFormDL = nullptr;
};

// The custom flag wins over QUANTITY: with the flag set and a quantity of 500 only the custom
// button is checked, and with the flag off it is quant_500. A quantity outside kRunSizes then
// leaves all buttons unchecked. Beside the run size, gPrimary.P selects an urgency cell, an icon
// cell or nothing.
QString RunSizeBlock(const TkvtDataRecord &AProduct)
{
    const bool custom = AProduct.GetBool(QStringLiteral("QUANTITY_CUSTOM_FL"));
    const qint64 quantity = AProduct.GetInt64(QStringLiteral("QUANTITY"));
    QString html = QStringLiteral("<table id=\"table_quantity\"><tr><td class=\"quantity\">"
                                  "<div class=\"mtitle\">Тираж</div><div class=\"group\">");
    // This button contains an edit, so its content is a tag and not a caption. The 0 in its id is
    // the value that GroupWrite reads as the custom size.
    html += GroupButton(QStringLiteral("quant_0"), QStringLiteral("group_quantity"), QStringLiteral("group_btn ext"),
                        custom,
                        QStringLiteral("<div class=\"input_dataaware\" id=\"quant_0_fake\">") +
                            BuildEditControlTag(QStringLiteral("edtQuantCustom"), QStringLiteral("dtaCenter"), 74,
                                                QStringLiteral("clWhite"), QStringLiteral("clBlack"), ScaleClass()) +
                            QStringLiteral("</div>"),
                        QStringLiteral("Количество нестандартное"));
    for (const int n : kRunSizes)
        html += GroupButton(QStringLiteral("quant_%1").arg(n), QStringLiteral("group_quantity"),
                            QStringLiteral("group_btn"), !custom && quantity == n, QString::number(n));
    html += QStringLiteral("</div></td>");
    if (gPrimary.P == 2) {
        html += QStringLiteral("<td class=\"urgency\"><div class=\"mtitle\">Срочность</div><div class=\"group\">");
        // Built without a mark, as ApplyGroupValues sets the stored urgency later. The picture
        // numbers run from 109 for urgency_1 to 112 for urgency_4.
        for (int i = 1; i <= 4; ++i)
            html += GroupButton(QStringLiteral("urgency_%1").arg(i), QStringLiteral("group_urgency"),
                                QStringLiteral("group_btn"), false,
                                QStringLiteral("<img src=\"_forms/DMM/svg_vil_20_20/%1\">").arg(108 + i),
                                kUrgencyTitles[i - 1]);
        html += QStringLiteral("</div></td>");
    } else if (gPrimary.P == 11) {
        html += QStringLiteral("<td class=\"icon\"><div class=\"mtitle\">Иконка</div>");
        // Only a whole number names a picture; anything else shows none.
        if (const std::optional<qint64> icon = IntegerField(&AProduct, QStringLiteral("ICON_ID")))
            html += QStringLiteral("<img id=\"icon_image\" src=\"_forms/DMM/svg_vil_2_100_100/%1\">").arg(*icon);
        else
            html += QStringLiteral("<div id=\"icon_image\" class=\"noicon\"></div>");
        html += QStringLiteral("</td>");
    }
    return html + QStringLiteral("</tr></table>");
}

// The button id carries FORMAT_ID and not the id of the product's format row, because a click
// looks the format up in FormatsDL and stores it in the product. The same field decides which
// button is checked here.
QString FormatBlock(const TPageInput &AInput)
{
    const qint64 formatId = AInput.Product->GetInt64(QStringLiteral("FORMAT_ID"));
    QString html = QStringLiteral("<div class=\"block\" id=\"full_formatblock\">") +
                   BlockTitle(QStringLiteral("Формат изделия (обрезной)"), QStringLiteral("del_all_formats"),
                              QStringLiteral("change_order_formats"), QStringLiteral("hteADD_FORMAT"),
                              QStringLiteral("+ формат")) +
                   QStringLiteral("<div id=\"formatList\">");
    if (AInput.ProdFormDL)
        for (const TkvtDataRecord *row :
             AInput.ProdFormDL->FilterAndSort(ChildFilter(IdOf(AInput.Product)), QStringLiteral("ADDED"))) {
            const qint64 id = row->GetInt64(QStringLiteral("FORMAT_ID"));
            html += GroupButton(QStringLiteral("format_%1").arg(id), QStringLiteral("group_format"),
                                QStringLiteral("group_btn"), id == formatId,
                                HtEscape(row->GetStr(QStringLiteral("NAME"))));
        }
    return html + QStringLiteral("</div></div>");
}

// An inactive component keeps its tab and can still be opened; it only gets an extra class. The id
// comp_title_N is what HandleElementClick reads the component from.
QString ComponentTabs(const TPageInput &AInput, qint64 ACurCompID)
{
    QString html = QStringLiteral("<div id=\"comp_titles\">");
    for (const TkvtDataRecord *comp : AInput.Components) {
        const qint64 id = IdOf(comp);
        QString cls = QStringLiteral("pageview");
        if (id == ACurCompID)
            cls += QStringLiteral(" checked");
        if (!comp->GetBool(QStringLiteral("ACTIVE_FL")))
            cls += QStringLiteral(" nonactive");
        // The id is filled in first and the class and name together in one pass after it, so a
        // component name containing %2 is not taken for a placeholder.
        html += QStringLiteral("<div id=\"comp_title_%1\" type=\"group_comp\" class=\"%2\">%3</div>")
                    .arg(id)
                    .arg(cls, HtEscape(comp->GetStr(QStringLiteral("NAME"))));
    }
    return html + QStringLiteral("</div>");
}

} // namespace

// Replaces the page with that of ARecord, or empties it for null. ASelectCompID names the
// component to open; 0 keeps the open one if it belongs to the product and otherwise takes the
// first by INTERNAL_INDEX. The order is fixed: choose the component, compose the markup, load it,
// move the component host to the row, refresh the bindings and queue the marks.
void TTemplateEngine::BuildTemplate(TkvtDataRecord *ARecord, qint64 ASelectCompID)
{
    if (!d->Panel)
        return;
    // The page again would take the edit away from under the typing user, and what is typed
    // with it: it waits until the edit is left.
    if (ARecord && ARecord == d->PageProduct && PageEditFocused()) {
        d->RebuildPending = true;
        // A later request without a component must not erase the one asked for before, so 0 leaves
        // the stored id alone.
        if (ASelectCompID != 0)
            d->PendingSelectCompID = ASelectCompID;
        // Meanwhile the page's other edits show what the rows hold now.
        for (IDataRecordHost *host : {d->ProdNav.get(), d->CompNav.get(), d->MatNav.get(), d->PreprNav.get(), d->PostpNav.get()})
            if (host)
                host->UpdateUnfocusedBindings();
        return;
    }
    // This build satisfies any postponed one, so the waiting request is cleared before the new
    // page is made.
    d->RebuildPending = false;
    d->PendingSelectCompID = 0;
    d->PageProduct = ARecord;
    // A component asked for explicitly is taken as it is. If it is not among the product's rows,
    // the search further down gives null and the page comes out without a component section.
    if (ASelectCompID != 0)
        FCurCompID = ASelectCompID;
    else if (FCurCompID != 0) {
        // The component open so far survives only if its row still exists and its PARENT_ID is
        // this product. After a change to another product it is reset to 0, and the first tab
        // opens.
        TkvtDataList *comps = d->CompNav ? d->CompNav->GetDataList() : nullptr;
        const TkvtDataRecord *comp =
            comps ? comps->FindByField(QStringLiteral("ID"), TFieldValue(FCurCompID)) : nullptr;
        if (!ARecord || !comp || comp->GetInt64(QStringLiteral("PARENT_ID")) != IdOf(ARecord))
            FCurCompID = 0;
    }

    QString &html = d->PageHtml;
    html.clear();
    if (ARecord) {
        FCurProdID = IdOf(ARecord);
        TPageInput input;
        input.Product = ARecord;
        input.ProdFormDL = d->ProdFormDL;
        if (d->CompNav)
            input.Components = d->CompNav->ApplyFilter(ChildFilter(FCurProdID));
        // Sorted before the first tab is chosen, so that the tab opened by default is also the
        // leftmost one. A product without components leaves FCurCompID at 0 and gets only the run
        // size, the formats and an empty tab bar.
        std::stable_sort(input.Components.begin(), input.Components.end(), ByInternalIndex);
        if (FCurCompID == 0 && !input.Components.empty())
            FCurCompID = IdOf(input.Components.front());
        html = RunSizeBlock(*ARecord) + FormatBlock(input) + ComponentTabs(input, FCurCompID);
        if (FCurCompID != 0) {
            TComponentSectionInput section;
            const auto current = std::find_if(input.Components.begin(), input.Components.end(),
                                              [this](const TkvtDataRecord *AComp) { return IdOf(AComp) == FCurCompID; });
            section.Component = current != input.Components.end() ? *current : nullptr;
            section.ProductComponents = input.Components;
            section.PrintAreaDL = d->PrintAreaDL;
            // The print formats come from the data module and not from a list given to the engine;
            // without the module the section only lacks the format sizes.
            section.PrintFormatsDL = DMM ? DMM->kvtHB_FORMATS : nullptr;
            section.CompMatDL = d->CompMatDL;
            section.StorageDL = d->StorageDL;
            section.PrepressDL = d->PreprNav ? d->PreprNav->GetDataList() : nullptr;
            section.PostpressDL = d->PostpNav ? d->PostpNav->GetDataList() : nullptr;
            section.ScaleClass = ScaleClass();
            html += ComponentSection(section);
        }
    } else {
        // With both ids at 0 PageProductRow and PageComponentRow return null, so no click can
        // write while the page is empty.
        FCurProdID = 0;
        FCurCompID = 0;
    }

    // The old page's edits die with it; nothing of theirs may post while the page is replaced.
    IDataRecordHost *comp = d->CompNav.get();
    if (comp)
        comp->BeginExternalUpdate();
    // If loading the markup throws, the panel update and the external update are both ended before
    // the exception goes on. Left open, they would keep the panel and the component host in their
    // suspended state.
    try {
        d->Panel->BeginUpdate();
        d->Panel->SetHtml(html);
        d->Panel->EndUpdate();
        d->Panel->Refresh();
    } catch (...) {
        if (d->Panel && d->Panel->IsUpdating())
            d->Panel->EndUpdate();
        if (comp)
            comp->EndExternalUpdate();
        throw;
    }
    if (comp)
        comp->EndExternalUpdate();

    if (!comp)
        return;
    // The move comes before the refresh, so that the edits show the component whose section was
    // just built and not the row that was current before.
    if (FCurCompID != 0)
        comp->Locate(FCurCompID);
    comp->UpdateAllBindings();
    // With no open component the id is 0 and nothing is queued.
    QueueApplyGroupValues(FCurCompID);
}

// ---- Embedded edits ----

bool TTemplateEngine::PageEditFocused() const
{
    // Only an edit that sits inside this panel holds a rebuild back; focus elsewhere on the form
    // does not.
    const IkvtFocusableInput *input = FocusedInput();
    const QWidget *control = input ? input->GetInputControl() : nullptr;
    return control && d->Panel && d->Panel->isAncestorOf(control);
}

// Runs the postponed rebuild once its edit has been left. The call is queued, and the focus or the
// product may change before it runs, so the conditions are tested again inside.
void TTemplateEngine::PageEditLeft()
{
    if (!d->RebuildPending)
        return;
    // After the edit's exit handlers, which the rebuild would pull the edit away from.
    Threading::ForceQueue(this, [this] {
        // If the focus only went to another edit of the page, the request stays pending, and the
        // exit of that edit leads here again.
        if (!d->RebuildPending || PageEditFocused())
            return;
        TkvtDataRecord *product = d->ProdNav ? d->ProdNav->GetCurrentRecord() : nullptr;
        // The current product has changed, so the request concerned a page that is no longer
        // wanted; it is dropped instead of being applied to the new row.
        if (product != d->PageProduct) {
            d->RebuildPending = false;
            return;
        }
        BuildTemplate(product, d->PendingSelectCompID);
    });
}

// Wires a new edit by its object name. Each TkvtEdit first gets the exit handler that releases a
// postponed rebuild; edtQuantCustom is then bound to the product, and the names known to
// ComponentFieldOf to the component. The exit handler has to be set before AddBinding, so that the
// binding can take it over.
void TTemplateEngine::AfterControlCreated(const Html::THtmlElement &AElement, QWidget *AControl)
{
    Q_UNUSED(AElement);
    if (!AControl)
        return;
    // Its own exit, which a binding keeps and runs after its own.
    if (auto *edit = qobject_cast<TkvtEdit *>(AControl)) {
        // A guarded pointer is captured instead of this, so an edit that loses focus after the
        // engine is gone does nothing.
        QPointer<TTemplateEngine> self(this);
        edit->OnExit = [self](QObject *) {
            if (self)
                self->PageEditLeft();
        };
    }
    const QString name = AControl->objectName();
    if (name == QLatin1String("edtQuantCustom")) {
        if (d->ProdNav)
            d->ProdNav->AddBinding(AControl, QStringLiteral("QUANTITY_CUSTOM"));
        auto *edit = qobject_cast<TkvtEdit *>(AControl);
        if (!edit)
            return;
        edit->SetSelectAllOnEnter(true);
        // The binding's own handlers stay first in the chain.
        const Widgets::TNotifyEvent keptEnter = edit->OnEnter;
        // Read after AddBinding, so that the chain contains what the binding installed. Read
        // earlier, the assignment below would throw the binding's own handler away.
        const Widgets::TNotifyEvent keptExit = edit->OnExit;
        QPointer<TTemplateEngine> self(this);
        edit->OnEnter = [self, keptEnter, edit](QObject *Sender) {
            if (keptEnter)
                keptEnter(Sender);
            if (self && self->OnQuantCustomEnter)
                self->OnQuantCustomEnter(self, edit);
        };
        edit->OnExit = [self, keptExit, edit](QObject *Sender) {
            if (keptExit)
                keptExit(Sender);
            if (self && self->OnQuantCustomExit)
                self->OnQuantCustomExit(self, edit);
        };
        return;
    }
    const QString field = ComponentFieldOf(name);
    if (field.isEmpty() || !d->CompNav)
        return;
    d->CompNav->AddBinding(AControl, field);
    // A row may already be current when the edit appears, so it is filled at once and does not
    // wait for the next move of the host.
    if (d->CompNav->GetCurrentRecord())
        d->CompNav->UpdateAllBindings();
}

// ---- Clicks ----

void TTemplateEngine::HandleElementClick(const Html::THtmlClickEvent &AEvent)
{
    const Html::THtmlElement element = AEvent.Element;
    const QString id = element.Id();
    if (AEvent.DoubleClick || id.isEmpty() || element.HasClass(QStringLiteral("disabled")))
        return;
    const QString type = element.Attribute(kType);

    // A right click writes nothing. It records the element in gPrimary.CurElement and opens the
    // menu at the click position; for types without a menu it returns before CurElement is
    // touched. If the menu is not set, the element is still recorded.
    if (AEvent.Button == Qt::RightButton) {
        QMenu *menu = nullptr;
        if (type == QLatin1String("group_format") || type == QLatin1String("group_material") ||
            type == QLatin1String("group_prepress") || type == QLatin1String("group_postpress"))
            menu = d->CopyPasteMenu;
        else if (type == QLatin1String("group_comp"))
            menu = d->CompActMenu;
        else
            return;
        gPrimary.CurElement = element;
        if (menu)
            menu->popup(AEvent.GlobalPosition);
        return;
    }

    // Asked before the check box and tab tests, so a written group never reaches Command.
    if (IsWrittenGroup(type)) {
        GroupWrite(element, type);
        return;
    }
    // Check boxes are recognised by their tag or type, whatever their id; OptionWrite then decides
    // whether the id is a component flag.
    if (element.TagName().compare(QLatin1String("input"), Qt::CaseInsensitive) == 0 ||
        type == QLatin1String("checkbox")) {
        OptionWrite(element);
        return;
    }
    if (type == QLatin1String("group_comp") && id.contains(QLatin1String("comp_title_"))) {
        bool ok = false;
        // The prefix comp_title_ is 11 characters long, so comp_title_42 opens component 42.
        // GroupValue would not do, because it cuts at the first underscore and would be left with
        // title_42.
        const qint64 compId = id.mid(id.indexOf(QLatin1String("comp_title_")) + 11).toLongLong(&ok);
        if (ok && compId > 0) {
            FCurCompID = compId;
            BuildTemplate(d->ProdNav ? d->ProdNav->GetCurrentRecord() : nullptr, compId);
        }
        return;
    }
    Command(element);
}

// The 0 keeps the open component, so a rebuild after a write does not jump to another tab.
void TTemplateEngine::Rebuild() { BuildTemplate(d->ProdNav ? d->ProdNav->GetCurrentRecord() : nullptr, 0); }

void TTemplateEngine::DataChanged()
{
    if (OnDataChanged)
        OnDataChanged(this);
}

namespace {

// The six ink buttons of a wide-format printer checked now: their digits added (000001 is 1,
// 100000 is 100000), written as six digits after "10" and read as binary; none checked is 0.
qint32 WideColorId(Html::THtmlPanel &APanel)
{
    // With 000001 and 001000 checked the sum is 1001, padded to 001001 and read as binary
    // 10001001, which is 137. ApplyGroupValues takes the same digits apart to restore the marks.
    qint64 sum = 0;
    for (int digit = 0; digit < 6; ++digit) {
        const qint64 value = qint64(std::pow(10, digit));
        const Html::THtmlElement e =
            APanel.ElementById(QStringLiteral("wide_colors_%1").arg(value, 6, 10, QChar(u'0')));
        if (e && e.HasClass(kChecked))
            sum += value;
    }
    // No mark is stored as 0 and shown as no print. Without this test the fixed prefix alone would
    // give binary 10000000, that is 128.
    if (sum == 0)
        return 0;
    // The leading 1 keeps the text eight digits long even when the upper ink digits are zero, and
    // ApplyGroupValues recognises the value by that length.
    return TovrinUtils::BinTextToInt(QStringLiteral("10") + QStringLiteral("%1").arg(sum, 6, 10, QChar(u'0')));
}

// The same over the four sides of a risograph print, after "1000", doubled.
qint32 RisoColorId(Html::THtmlPanel &APanel)
{
    // Front 1000 with back 0001 gives the sum 1001, the text 10001001 and so 137, returned doubled
    // as 274.
    qint64 sum = 0;
    for (int digit = 0; digit < 4; ++digit) {
        const qint64 value = qint64(std::pow(10, digit));
        const Html::THtmlElement e =
            APanel.ElementById(QStringLiteral("riso_colors_%1").arg(value, 4, 10, QChar(u'0')));
        if (e && e.HasClass(kChecked))
            sum += value;
    }
    // As for the wide inks, no mark gives 0, not the value of the bare prefix, which would be 256
    // after doubling.
    if (sum == 0)
        return 0;
    // In binary the doubling appends one zero at the end, so the first eight digits stay as
    // composed. ApplyGroupValues halves the value before it checks the length.
    return 2 * TovrinUtils::BinTextToInt(QStringLiteral("1000") + QStringLiteral("%1").arg(sum, 4, 10, QChar(u'0')));
}

} // namespace

// Gives the product only while the navigator still stands on the one the page was built for. After
// it has moved on, a click on the old page finds null here and changes nothing.
TkvtDataRecord *TTemplateEngine::PageProductRow() const
{
    TkvtDataRecord *product = d->ProdNav ? d->ProdNav->GetCurrentRecord() : nullptr;
    return product && FCurProdID != 0 && IdOf(product) == FCurProdID ? product : nullptr;
}

// The current component row, provided the page's product is still current and the row is its
// child. Writes to a component start from here, so that a click cannot reach the component of
// another product.
TkvtDataRecord *TTemplateEngine::PageComponentRow() const
{
    TkvtDataRecord *comp = d->CompNav ? d->CompNav->GetCurrentRecord() : nullptr;
    return comp && PageProductRow() && comp->GetInt64(QStringLiteral("PARENT_ID")) == FCurProdID ? comp : nullptr;
}

// Stores the choice behind a clicked button. Most component groups put the number from the id into
// one field, the wide and riso colours are computed from the marks, and format, run size and
// urgency go to the product. A component row is required for all of them, the product groups
// included. DataChanged follows every write.
void TTemplateEngine::GroupWrite(const Html::THtmlElement &AElement, const QString &AType)
{
    TkvtDataRecord *comp = PageComponentRow();
    if (!comp)
        return;
    const QString id = AElement.Id();
    const qint64 v = GroupValue(id);
    // Groups whose id number is the field value as it stands: material_12 writes 12 to
    // MATERIAL_ID. A type added here must also be in IsWrittenGroup, or its clicks never get this
    // far.
    static const QHash<QString, QString> componentFields = {
        {QStringLiteral("group_printformat"), QStringLiteral("PRINTFORMAT_ID")},
        {QStringLiteral("group_parentcomp"), QStringLiteral("PARENTCOMP_ID")},
        {QStringLiteral("group_material"), QStringLiteral("MATERIAL_ID")},
        {QStringLiteral("group_color"), QStringLiteral("COLOR_ID")},
        {QStringLiteral("group_impos"), QStringLiteral("IMPOS_ID")},
        {QStringLiteral("group_pricekoeff"), QStringLiteral("PRICEKOEFF_ID")},
    };
    // The page is not rebuilt for a component value; only the marks are renewed from the record,
    // in a queued call.
    const auto writeComponent = [&](const QString &AField, qint64 AValue) {
        comp->SetField(AField, TFieldValue(AValue));
        QueueApplyGroupValues(IdOf(comp));
        DataChanged();
    };
    if (const auto field = componentFields.constFind(AType); field != componentFields.constEnd()) {
        writeComponent(*field, v);
        return;
    }
    if (AType == QLatin1String("group_color_wide")) {
        // Depends on setselected having toggled the clicked button already, as the value is the
        // sum of the marks now on the page.
        writeComponent(QStringLiteral("COLOR_ID"), d->Panel ? WideColorId(*d->Panel) : 0);
        return;
    }
    if (AType == QLatin1String("group_color_riso")) {
        writeComponent(QStringLiteral("COLOR_ID"), d->Panel ? RisoColorId(*d->Panel) : 0);
        return;
    }

    TkvtDataRecord *product = PageProductRow();
    if (!product)
        return;
    if (AType == QLatin1String("group_format")) {
        const TkvtDataRecord *format =
            d->FormatsDL ? d->FormatsDL->FindByField(QStringLiteral("ID"), TFieldValue(v)) : nullptr;
        // An id unknown to FormatsDL changes nothing, neither the component layouts nor the
        // product.
        if (!format)
            return;
        const TFieldValue width = format->GetField(QStringLiteral("WIDTH"));
        const TFieldValue height = format->GetField(QStringLiteral("HEIGHT"));
        // One notification for the whole rewrite of the layout sizes.
        d->CompNav->SuspendEvents();
        // Events are resumed on the failure path too; otherwise an exception in the loop would
        // leave the component list silent. CompNav needs no test here, because PageComponentRow
        // found its row through it.
        try {
            // Choosing a product format overwrites the layout of every component of the product
            // and not just the open one, in the LAY fields as well as the NEW_LAY fields.
            for (TkvtDataRecord *c : d->CompNav->ApplyFilter(ChildFilter(IdOf(product)))) {
                c->SetField(QStringLiteral("NEW_LAY_WIDTH"), width);
                c->SetField(QStringLiteral("LAY_WIDTH"), width);
                c->SetField(QStringLiteral("NEW_LAY_HEIGHT"), height);
                c->SetField(QStringLiteral("LAY_HEIGHT"), height);
            }
        } catch (...) {
            d->CompNav->ResumeEvents();
            throw;
        }
        d->CompNav->ResumeEvents();
        // The product comes after its components and the rebuild after both, so that the new page
        // shows the format and the layout sizes together.
        product->SetField(QStringLiteral("FORMAT_ID"), TFieldValue(v));
        Rebuild();
        DataChanged();
        return;
    }
    if (AType == QLatin1String("group_quantity")) {
        if (v == 0) {
            // The custom button chooses the custom run size; the standard one stays as it was.
            product->SetField(QStringLiteral("QUANTITY_CUSTOM_FL"), TFieldValue(true));
        } else {
            product->SetField(QStringLiteral("QUANTITY_CUSTOM_FL"), TFieldValue(false));
            // The flag has to go along with the quantity, because RunSizeBlock looks at it first.
            // Clicking quant_500 stores false and 500.
            product->SetField(QStringLiteral("QUANTITY"), TFieldValue(v));
        }
        // The checked run size is part of the markup and is not among the marks that
        // ApplyGroupValues sets, so the page is built anew.
        Rebuild();
        DataChanged();
        return;
    }
    if (AType == QLatin1String("group_urgency")) {
        // No rebuild is needed: the click has already moved the mark within the group.
        product->SetField(QStringLiteral("URGENCY_ID"), TFieldValue(v));
        DataChanged();
    }
}

// Stores a check box in the component flag named after it: the id listing_fl in upper case is the
// field LISTING_FL.
void TTemplateEngine::OptionWrite(const Html::THtmlElement &AElement)
{
    TkvtDataRecord *comp = PageComponentRow();
    if (!comp)
        return;
    const QString id = AElement.Id();
    // The id turns into a field name below, so only the ids in kFlagIds are let through; any other
    // check box on the page writes nothing.
    if (std::find_if(kFlagIds.begin(), kFlagIds.end(), [&](const char *AFlag) { return id == QLatin1String(AFlag); }) ==
        kFlagIds.end())
        return;
    const bool checked = AElement.IsChecked();
    comp->SetField(id.toUpper(), TFieldValue(checked));
    // The swap button is offered only while automatic orientation is off. ApplyGroupValues applies
    // the same rule when a page is marked, and the two have to agree.
    if (id == QLatin1String("auto_orient_fl"))
        HtSetCSS(d->Panel, QStringLiteral("lay_swap"),
                 checked ? QStringLiteral("display:none") : QStringLiteral("display:block"));
    DataChanged();
}

// Handles the elements that are neither a choice nor a flag, by their id. Swapping the layout and
// deleting all rows are done here, while adding, showing and changing the icon are passed to
// OnPopupRequest. An id that matches no branch is ignored.
void TTemplateEngine::Command(const Html::THtmlElement &AElement)
{
    const QString id = AElement.Id();
    TkvtDataRecord *product = PageProductRow();
    TkvtDataRecord *comp = PageComponentRow();
    // Drops the request when there is no record or no handler, so the branches below can pass
    // product and comp without testing them.
    const auto request = [&](TPopupRequestType AType, TkvtDataRecord *ARecord) {
        if (ARecord && OnPopupRequest)
            OnPopupRequest(this, AType, AElement, ARecord, 0);
    };
    // Deletes the rows one by one, so each deletion is tracked for saving.
    const auto deleteAll = [&](TkvtDataList *AList, const TkvtDataRecord *AParent, const QString &AQuestion) {
        // The question comes only when there is a list and a parent row. A refusal leaves rows and
        // page as they are and raises no DataChanged.
        if (!AList || !AParent || !Confirm(AQuestion))
            return;
        // The record numbers are gathered before the first deletion, so no record pointer from the
        // filter is used once rows begin to go.
        std::vector<qint32> recNos;
        for (const TkvtDataRecord *row : AList->Filter(ChildFilter(IdOf(AParent))))
            recNos.push_back(row->RecNo());
        for (const qint32 recNo : recNos)
            AList->Delete(recNo);
        Rebuild();
        DataChanged();
    };
    const auto showWork = [&](IDataRecordHost *AHost, TPopupRequestType AType) {
        TkvtDataList *list = AHost ? AHost->GetDataList() : nullptr;
        // For prepress_15 the work with ID 15 is looked up. If it has gone since the page was
        // built, the lookup gives null and request does nothing.
        if (list)
            request(AType, list->FindByField(QStringLiteral("ID"), TFieldValue(GroupValue(id))));
    };

    if (id == QLatin1String("lay_swap")) {
        if (!comp)
            return;
        // The width is kept aside because the next line overwrites it: 210 by 297 becomes 297 by
        // 210.
        const TFieldValue width = comp->GetField(QStringLiteral("LAY_WIDTH"));
        comp->SetField(QStringLiteral("LAY_WIDTH"), comp->GetField(QStringLiteral("LAY_HEIGHT")));
        comp->SetField(QStringLiteral("LAY_HEIGHT"), width);
        DataChanged();
    } else if (id == QLatin1String("icon_image"))
        request(TPopupRequestType::prChangeIcon, product);
    else if (id == QLatin1String("hteADD_FORMAT"))
        request(TPopupRequestType::prAddFormat, product);
    else if (id == QLatin1String("hteADD_MATERIAL"))
        request(TPopupRequestType::prAddMaterial, comp);
    else if (id == QLatin1String("hteAPPEND_PREPRESS"))
        request(TPopupRequestType::prAddPrepress, comp);
    else if (id == QLatin1String("hteAPPEND_POSTPRESS"))
        request(TPopupRequestType::prAddPostpress, comp);
    else if (id == QLatin1String("hteADD_CONTRACTOR"))
        request(TPopupRequestType::prAddContractor, comp);
    else if (id.startsWith(QLatin1String("prepress_")))
        showWork(d->PreprNav.get(), TPopupRequestType::prShowPrepress);
    else if (id.startsWith(QLatin1String("postpress_")))
        showWork(d->PostpNav.get(), TPopupRequestType::prShowPostpress);
    else if (id == QLatin1String("del_all_formats"))
        deleteAll(d->ProdFormDL, product, QStringLiteral("Удалить все форматы?"));
    else if (id == QLatin1String("del_all_mat"))
        deleteAll(d->CompMatDL, comp, QStringLiteral("Удалить все материалы?"));
    else if (id == QLatin1String("del_all_prepress"))
        deleteAll(d->PreprNav ? d->PreprNav->GetDataList() : nullptr, comp,
                  QStringLiteral("Удалить все препресс-работы?"));
    else if (id == QLatin1String("del_all_postpress"))
        deleteAll(d->PostpNav ? d->PostpNav->GetDataList() : nullptr, comp,
                  QStringLiteral("Удалить все постпресс-работы?"));
}

// ---- Marking the current values ----

void TTemplateEngine::QueueApplyGroupValues(qint64 ACompID)
{
    // Zero stands for a page without an open component, which has nothing to mark.
    if (ACompID == 0)
        return;
    // Dropped with the engine.
    Threading::ForceQueue(this, [this, ACompID] { ApplyGroupValues(ACompID); });
}

// Puts the stored choices of the component and its product on the page, after a build or after a
// component value was written. It runs from the queue, when another product or component may be
// open, so it first makes sure that the request still fits the page. The marks go through the
// named page functions, which pass over ids the page lacks.
void TTemplateEngine::ApplyGroupValues(qint64 ACompID)
{
    Html::THtmlPanel *panel = d->Panel;
    if (!panel || !d->CompNav || !d->ProdNav)
        return;
    d->CompNav->Locate(ACompID);
    const TkvtDataRecord *comp = d->CompNav->GetCurrentRecord();
    const TkvtDataRecord *product = d->ProdNav->GetCurrentRecord();
    // A request made for an older page is dropped.
    if (!comp || comp->GetInt64(QStringLiteral("PARENT_ID")) != FCurProdID || ACompID != FCurCompID || !product ||
        IdOf(product) != FCurProdID)
        return;
    // Every mark refreshes the panel on its own; inside the bracket they end in one refresh.
    struct TUpdateBracket {
        // As a local object with a destructor it closes the update on every way out of the
        // function, an exception included.
        Html::THtmlPanel *Panel;
        explicit TUpdateBracket(Html::THtmlPanel *APanel) : Panel(APanel) { Panel->BeginUpdate(); }
        // The refresh asked inside the bracket is the one EndUpdate makes.
        ~TUpdateBracket()
        {
            Panel->Refresh();
            Panel->EndUpdate();
        }
    } bracket(panel);
    QVariant result;
    const auto run = [&](const QString &AFunction, const QVariantList &AArgs) {
        HtRunFunction(panel, AFunction, AArgs, result);
    };
    // With a group the other members are cleared first; with an empty string the mark is only
    // added.
    const auto mark = [&](const QString &AId, const QString &AGroup) { run(QStringLiteral("set_group_value"), {AId, AGroup}); };

    // All flags are sent, whatever the work type; for one without a box on this page
    // set_checkbox_value finds no element and does nothing.
    for (const char *flag : kFlagIds)
        run(QStringLiteral("set_checkbox_value"),
            {QString::fromLatin1(flag), comp->GetBool(QString::fromLatin1(flag).toUpper())});
    const bool autoOrient = comp->GetBool(QStringLiteral("AUTO_ORIENT_FL"));
    HtSetCSS(panel, QStringLiteral("lay_swap"), autoOrient ? QStringLiteral("display:none") : QStringLiteral("display:block"));

    // No group is named because the urgency buttons are built without a mark. On a page without
    // the urgency cell the id is not found.
    mark(QStringLiteral("urgency_%1").arg(product->GetInt64(QStringLiteral("URGENCY_ID"))), QString());

    const qint64 device = comp->GetInt64(QStringLiteral("DEVICE_TYPE_ID"));
    const qint64 color = comp->GetInt64(QStringLiteral("COLOR_ID"));
    // For these device types COLOR_ID is taken as a bit pattern, or 0 for no print. For the others
    // it is the number in the id of a single button.
    static const QList<qint64> multiSelect = {3, 7, 8, 9, 10, 11, 16};
    if (multiSelect.contains(device)) {
        if (color >= 1) {
            // Undoes the doubling of RisoColorId, so 272 gives 136. The halved value serves only
            // for the length test below; the digits are read from the undivided colour, whose
            // first eight are the same.
            const qint64 checkedValue = device == 7 ? Rtl::Round(double(color) / 2) : color;
            const QString bits = QString::number(color, 2);
            // Only a value of exactly eight binary digits, 128 to 255, is a pattern. A colour of 4
            // is binary 100 and marks nothing here.
            if (QString::number(checkedValue, 2).size() == 8)
                for (int p = 3; p <= 8 && p <= bits.size(); ++p)
                    if (bits.at(p - 1) == u'1') {
                        // Digits are counted from the left: 1 and 2 are the prefix, 3 stands for
                        // 100000 and 8 for 000001. The colour 137 is 10001001, so digits 5 and 8
                        // mark wide_colors_001000 and wide_colors_000001. The riso colour 272 is
                        // 100010000, and its digit 5 marks riso_colors_1000.
                        const qint64 n = qint64(std::pow(10, 8 - p));
                        mark(device == 7 ? QStringLiteral("riso_colors_%1").arg(n, 4, 10, QChar(u'0'))
                                         : QStringLiteral("wide_colors_%1").arg(n, 6, 10, QChar(u'0')),
                             QString());
                    }
        } else if (color == 0)
            mark(QStringLiteral("colors_0"), QString());
    } else if (color >= 0)
        mark((device == 21 ? QStringLiteral("hit_%1") : QStringLiteral("colors_%1")).arg(color),
             QStringLiteral("group_color"));

    // The group is cleared even when no button carries the stored id, so an IMPOS_ID of 0 shows no
    // choice.
    mark(QStringLiteral("impos_%1").arg(comp->GetInt64(QStringLiteral("IMPOS_ID"))), QStringLiteral("group_impos"));
    const qint64 work = comp->GetInt64(QStringLiteral("WORK_TYPE_ID"));
    // The section builds the price factor row for these two work types only; the two conditions
    // have to stay alike.
    if (work == 8 || work == 9)
        mark(QStringLiteral("pricekoeff_%1").arg(comp->GetInt64(QStringLiteral("PRICEKOEFF_ID"))),
             QStringLiteral("group_pricekoeff"));
}

// ---- Shared routines ----

QString TemplatePageStyleSheet()
{
    // Order counts here. The checked rule follows the one for group_btn and so wins at equal
    // weight, whereas pageview comes after it and needs its own checked rule to keep the colour.
    // The control classes at the end are those ScaleClass returns; their font shrinks as the scale
    // grows, from 18px to 10px.
    return QStringLiteral(
        "body{margin:0;padding:8px;font-family:'Fira Sans',sans-serif;font-size:14px;color:#263042;background:#ffffff}"
        "table{border-collapse:collapse}"
        "td{vertical-align:top;padding:0 16px 8px 0}"
        ".mtitle{font-weight:bold;font-size:14px;margin:4px 0 6px 0}"
        ".subtitle{margin:10px 0 6px 0}"
        ".subtitle .mtitle{display:inline-block;margin:0 8px 0 0}"
        ".group_btn{display:inline-block;min-width:24px;height:28px;line-height:28px;padding:0 10px;margin:0 4px 4px 0;"
        "border:1px solid #c8d0dc;border-radius:4px;background:#f4f6f9;text-align:center;cursor:pointer}"
        ".group_btn.ext{height:auto;line-height:0;padding:0}"
        ".group_btn img{vertical-align:middle}"
        ".checked{background:#6495ed;border-color:#6495ed;color:#ffffff}"
        ".disabled{color:#b0b0b0}"
        ".input_dataaware{display:inline-block;vertical-align:top}"
        ".group_edt{display:inline-block;vertical-align:middle}"
        ".item{display:inline-block;vertical-align:middle;width:16px;height:16px;margin:0 4px;cursor:pointer}"
        ".item.broom{background:#e8c4c4;border-radius:3px}"
        ".item.left{background:#c4d4e8;border-radius:3px}"
        ".btn-green{display:inline-block;padding:2px 10px;margin-left:8px;border-radius:4px;background:#3cb371;"
        "color:#ffffff;cursor:pointer}"
        "#comp_titles{margin-top:12px;border-bottom:2px solid #6495ed}"
        ".pageview{display:inline-block;padding:6px 14px;margin-right:2px;border:1px solid #c8d0dc;border-bottom:0;"
        "border-radius:4px 4px 0 0;background:#f4f6f9;cursor:pointer}"
        ".pageview.checked{background:#6495ed;color:#ffffff}"
        ".pageview.nonactive{color:#a0a0a0;text-decoration:line-through}"
        "#icon_image{width:100px;height:100px}"
        ".block{margin-top:10px}"
        ".group{display:inline-block;vertical-align:middle;margin-right:8px}"
        "table.comp_grid{width:100%}"
        ".comp_grid td.lbl{width:1%;padding:4px 12px 4px 0;white-space:nowrap;vertical-align:middle}"
        ".comp_grid td.ctl{padding:4px 0;vertical-align:middle}"
        ".block .group_edt{border:1px solid #c8d0dc;border-radius:4px;padding:0 2px;margin-right:4px}"
        ".inline_row td{vertical-align:middle;padding:2px 8px 2px 0}"
        ".unit,.gap{display:inline-block;vertical-align:middle;margin:0 8px}"
        ".item.swap{background:#d4e8c4;border-radius:3px}"
        ".device_name{float:right;color:#6a7485}"
        ".checkbox-container{display:inline-block;vertical-align:middle;margin:0 8px;cursor:pointer}"
        ".checkbox-container .checkmark{display:inline-block}"
        "control.vcl_controls_100{font-size:18px}"
        "control.vcl_controls_125{font-size:15px}"
        "control.vcl_controls_150{font-size:12px}"
        "control.vcl_controls_175,control.vcl_controls_200{font-size:10px}");
}

// Turns the list into a ROWDATA element with one R child for each record and one attribute for
// each field that has a value, named in upper case. A null list gives the bare root and not a null
// pointer.
std::unique_ptr<Html::THtXMLNode> DataListToRowData(TkvtDataList *AList)
{
    auto root = std::make_unique<Html::THtXMLNode>(QStringLiteral("ROWDATA"));
    if (!AList)
        return root;
    // Held until the function returns, so that the field names, the count and the records all come
    // from the same state of the list. It is taken only after the null test, as the lock belongs
    // to the list.
    const Threading::TReadGuard read(AList->Lock());
    const QStringList names = AList->GetAllFieldNames();
    for (int i = 0; i < AList->Count(); ++i) {
        const TkvtDataRecord *record = AList->GetItem(i);
        Html::THtXMLNode *row = root->AddChild(QStringLiteral("R"));
        for (const QString &name : names) {
            const TFieldValue value = record->GetField(name);
            // A null field leaves its attribute out, so the rows can differ in the attributes they
            // carry.
            if (!value.IsNull())
                row->SetAttribute(name.toUpper(), value.AsString());
        }
    }
    return root;
}

// Describes a TkvtEdit as form text, one property to a line between object and end, wrapped in a
// control tag. AName appears both as the id of the tag and as the name of the object, and
// AfterControlCreated decides the binding by the edit's name. The alignment and colours go in
// unquoted, so they must be identifiers such as dtaCenter and clWhite.
QString BuildEditControlTag(const QString &AName, const QString &AAlignment, int AWidth, const QString &AColor,
                            const QString &AFontColor, const QString &AClass)
{
    const QStringList lines = {
        QStringLiteral("object ") + AName + QStringLiteral(": TkvtEdit"),
        QStringLiteral("Left = 0"),
        QStringLiteral("Top = 0"),
        QStringLiteral("Width = ") + QString::number(AWidth),
        QStringLiteral("Height = 28"),
        QStringLiteral("Margins.Left = 0"),
        QStringLiteral("Margins.Top = 0"),
        QStringLiteral("Margins.Right = 0"),
        QStringLiteral("Margins.Bottom = 0"),
        QStringLiteral("Align = alCustom"),
        QStringLiteral("Alignment = ") + AAlignment,
        QStringLiteral("ParentFont = False"),
        QStringLiteral("Font.Charset = DEFAULT_CHARSET"),
        QStringLiteral("Font.Color = ") + AFontColor,
        QStringLiteral("Font.Name = 'Fira Sans'"),
        QStringLiteral("Font.Style = []"),
        QStringLiteral("Color = ") + AColor,
        QStringLiteral("BorderKind = bkNone"),
        QStringLiteral("RightButton.Visible = False"),
        QStringLiteral("PaddingV = 1"),
        QStringLiteral("TabStop = True"),
        QStringLiteral("Label.Caption = ''"),
        QStringLiteral("Label.Position = lpNone"),
        QStringLiteral("EnterKeyAction = ekaNextControl"),
        QStringLiteral("SelectAllOnEnter = True"),
        QStringLiteral("end"),
    };
    // Name and class are inserted without escaping and must be plain identifiers. The property
    // lines are appended after the substitution, so nothing in them is treated as a placeholder.
    return QStringLiteral("<control type=\"TkvtEdit\" id=\"%1\" class=\"%2\">").arg(AName, AClass) +
           lines.join(QStringLiteral("\r\n")) + QStringLiteral("</control>");
}
