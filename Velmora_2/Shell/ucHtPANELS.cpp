/*
 * Changes elements of HTML panels by id and turns element ids into THtElements values. The
 * id-based routines go through Find, which gives an empty element for a null panel or an empty id,
 * and they answer false for an empty element. The selection helpers work as a pair:
 * HtRegisterSelectionScripts defines the panel's functions, and the click handler from
 * HtSelectOnClick calls one of them by name. A small adapter at the end offers the class routines
 * to the data model through an interface.
 */
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "Platform/Html/Html.Escape.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// The names of THtElements in the order of its values.
constexpr std::array kElementNames{
    "hteNone", "hteNEW_ORDER", "hteNEW_DRAFT", "hteCLONE_ORDER", "hteDELETE_ORDER", "hteNEW_DOC", "hteDELETE_DOC",
    "hteBACK", "hteSHOW_LABELS", "hteSHOW_DELIV_FORM", "hteSHOW_MAIL_NOTIF", "hteSHOW_BILL", "hteSHOW_ORDER_CARD",
    "hteSHOW_DOC_FORM", "hteSHOW_AUDIT_FORM", "hteSHOW_MARKERS", "hteNEW_OR_ITEM", "hteALL_WORKS", "hteWORK_TOPIC",
    "hteFIRM_SELECTION", "hteFAST_SELECTION", "hteBASE_SELECTION", "hteSHOW_ORDER_FORM", "hteSHOW_TECH_CARD",
    "hteORDER_NUM", "hteCOST_ITEM", "hteCopyCustomer", "hteCopyContact", "hteCopyPath", "hteSHOW_ORDER_DETAILS",
    "hteSHOW_ITEM_DETAILS", "hteSHOW_COMP_DETAILS", "hteSET_TASK_PERFORMER", "hteDEL_TASK_PERFORMERS",
    "hteBLOCK_RECALC_FL", "htePOSTPAY_FL", "hteSTART_TASK", "htePAUSE_TASK", "hteSTOP_TASK", "hteAGREEM_TASK",
    "hteALM_CLOSE_TASK", "hteCLOSE_TASK", "hteNEW_ITEM", "hteDEL_ITEM", "hteSEL_ITEM", "hteSHOW_PREPRESS",
    "hteSHOW_POSTPRESS", "hteCHANGE_ICON", "hteADD_FORMAT", "hteADD_MATERIAL", "hteADD_CONTRACTOR",
    "hteAPPEND_PREPRESS", "hteAPPEND_POSTPRESS", "hteADD_PAYMENT", "hteEDIT_PAYMENT", "hteDELETE_PAYMENT",
    "hteAPPLY_CHANGES", "hteADD_NEW_RECORD", "hteADD_NEW_COMP", "hteDELETE_RECORD", "hteDELETE_COMP",
    "hteADD_PRICE_RECORD", "hteDELETE_PRICE_RECORD", "hteNEW_FOLDER", "hteDELETE_FOLDER", "hteAUDIT_OPEN_JOURNALS",
    "hteAUDIT_OPEN_REPORTS", "hteSHOW_AUDIT_JOURNALS_FORM", "hteSHOW_AUDIT_REPORTS_FORM", "hteGENERATE_AU_JO_1",
    "hteGENERATE_AU_REP_1", "hteDEF_FILTER", "hteDETAILS", "hteSLIDER", "htecbPERIOD", "htecbSTATUSES",
    "htecbMANAGERS", "htecbPAY_TYPES", "htecbPAY_SIZES", "htecbWAREHOUSES", "htecbFILTER_TAGS", "htecbTASKS",
    "htecbDOCS_STATUSES", "htecbOUR_FIRMS", "hteDRF_ST_NEW", "hteDRF_ST_CALC", "hteDRF_ST_AGREEM",
    "hteORD_ST_ACCEPTED", "hteORD_ST_IN_PAYMENT", "hteORD_ST_IN_PROGRESS", "hteORD_ST_DONE", "hteORD_ST_DELIVERY",
    "hteORD_ST_ARCHIVE", "hteDRAFT_CONV", "hteDOC_ST_CREATED", "hteDOC_ST_SENT", "hteDOC_ST_PAID", "hteDOC_ST_ARCH",
    "hteExplorerOpen", "hteView", "hteFilesSources", "hteFilesFinal", "hteFilesImposition", "hteCustFolder",
    "hteFolderCreate", "hteMY_SETTINGS", "hteACCOUNTS", "hteCOMMON_SETTINGS", "hteHANDBOOKS", "hteADD_WORKS",
    "hteTEMPLATES", "htePERS_SETT_1", "htePERS_SETT_2", "htePERS_SETT_3", "htePERS_SETT_4", "hteCOMM_SETT_1",
    "hteCOMM_SETT_2", "hteCOMM_SETT_3", "hteCOMM_SETT_4", "hteCOMM_SETT_5", "hteCOMM_SETT_6", "hteCOMM_SETT_7",
    "hteVIS_HT_EDITOR", "hteCODE_EDITOR", "htePREPRESS", "htePOSTPRESS", "hteTEMPL_BASE", "hteTEMPL_FIRM",
    "hteALL_WORKERS", "hteADMINS", "hteMANAGERS", "htePERFORMERS", "hteHANDBOOK_1", "hteHANDBOOK_2",
    "hteHANDBOOK_3", "hteHANDBOOK_4", "hteHANDBOOK_5", "hteHANDBOOK_6", "hteHANDBOOK_7", "hteHANDBOOK_8",
    "hteHANDBOOK_9", "hteHANDBOOK_10", "hteHANDBOOK_11", "hteHANDBOOK_12", "hteHANDBOOK_13", "hteHANDBOOK_14",
    "hteHANDBOOK_15", "hteHANDBOOK_16", "hteHANDBOOK_17", "hteHANDBOOK_18", "hteHANDBOOK_19", "hteHANDBOOK_20",
    "hteHANDBOOK_21", "hteHANDBOOK_22", "htePrintFiscCheck"};
// Compares only the number of names with the last value, so a missing or extra name stops the
// build while two swapped names do not. Keep the order in step with the enum by hand, and name the
// new last value here when one is appended.
static_assert(std::size(kElementNames) == std::size_t(THtElements::htePrintFiscCheck) + 1);

const QHash<QString, int> &ElementValues()
{
    // Built on the first call and kept. A name's position is its value: "hteNone" gives 0 and
    // "hteNEW_OR_ITEM" gives 16.
    static const QHash<QString, int> values = [] {
        QHash<QString, int> result;
        for (std::size_t i = 0; i < std::size(kElementNames); ++i)
            result.insert(QString::fromLatin1(kElementNames[i]), int(i));
        return result;
    }();
    return values;
}

Html::THtmlElement Find(Html::THtmlPanel *APanel, const QString &AId)
{
    return APanel && !AId.isEmpty() ? APanel->ElementById(AId) : Html::THtmlElement();
}

void RefreshIf(Html::THtmlPanel *APanel, bool ARefresh)
{
    if (ARefresh && APanel)
        APanel->Refresh();
}

// Forwards to the free functions and drops their results. The leading :: is essential: inside the
// class the plain name means the method itself, which would call itself without end.
class THtmlPanelRoutines final : public IHtmlPanelRoutines {
public:
    void HtAddClass(Html::THtmlPanel *APanel, const QString &AElementId, const QString &AClassName,
                    bool ARefresh) override
    {
        ::HtAddClass(APanel, AElementId, AClassName, ARefresh);
    }
    void HtRemoveClass(Html::THtmlPanel *APanel, const QString &AElementId, const QString &AClassName,
                       bool ARefresh) override
    {
        ::HtRemoveClass(APanel, AElementId, AClassName, ARefresh);
    }
};

} // namespace

// AResult is written only when the function ran and gave a result, so a caller can put a default
// in it beforehand.
void HtRunFunction(Html::THtmlPanel *APanel, const QString &AFunction, const QVariantList &AArgs, QVariant &AResult)
{
    if (!APanel)
        return;
    if (std::optional<QVariant> result = APanel->RunFunction(AFunction, AArgs))
        AResult = *result;
}

bool HtSetCSS(Html::THtmlPanel *APanel, const QString &AId, const QString &ACSS)
{
    Html::THtmlElement element = Find(APanel, AId);
    if (!element)
        return false;
    // Since nothing is refreshed here, a caller can change several elements and refresh once at
    // the end.
    element.MergeStyle(ACSS);
    return true;
}

bool HtSetInnerText(Html::THtmlPanel *APanel, const QString &AId, const QString &AText, bool ARefresh)
{
    Html::THtmlElement element = Find(APanel, AId);
    if (!element)
        return false;
    element.SetInnerText(AText);
    RefreshIf(APanel, ARefresh);
    return true;
}

bool HtSetInnerHTML(Html::THtmlPanel *APanel, const QString &AId, const QString &AHTML, bool ARefresh)
{
    Html::THtmlElement element = Find(APanel, AId);
    if (!element)
        return false;
    // The text goes in as markup, so any data inside it must have been through HtEscape first.
    element.SetInnerHtml(AHTML);
    RefreshIf(APanel, ARefresh);
    return true;
}

bool HtSetAttr(Html::THtmlPanel *APanel, const QString &AId, const QString &AAttr, const Rtl::TVariant &AValue)
{
    Html::THtmlElement element = Find(APanel, AId);
    if (!element)
        return false;
    // Tested after the lookup, so an unknown id answers false even for Null, and before the write,
    // so the attribute keeps its old value when this throws.
    if (AValue.IsNull())
        throw Rtl::EVariantTypeCastError(QStringLiteral("Could not convert variant of type (Null) into type (UnicodeString)"));
    element.SetAttribute(AAttr, AValue.ToString());
    return true;
}

bool HtAddHTML(Html::THtmlPanel *APanel, const QString &AId, const QString &AHTML, bool ARefresh)
{
    return HtAddHTMLTo(APanel, Find(APanel, AId), AHTML, ARefresh);
}

bool HtAddHTMLTo(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, const QString &AHTML, bool ARefresh)
{
    if (!AElement)
        return false;
    // AElement is const, so the change goes through a copy. An element is a handle, and the
    // addition still lands in the panel's document. APanel serves only the refresh here; with a
    // null one the markup is still added.
    Html::THtmlElement element = AElement;
    element.AppendHtml(AHTML);
    RefreshIf(APanel, ARefresh);
    return true;
}

// The last parameter has no name because it is not read: passing false does not hold back the
// layout. A null panel is harmless, as both Find and RefreshIf check for it.
bool HtAddClass(Html::THtmlPanel *APanel, const QString &AId, const QString &AClass, bool)
{
    Html::THtmlElement element = Find(APanel, AId);
    if (element)
        element.AddClass(AClass);
    RefreshIf(APanel, true);
    return bool(element);
}

// Refreshes like HtAddClass, so swapping one class for another through the two routines lays the
// document out twice.
bool HtRemoveClass(Html::THtmlPanel *APanel, const QString &AId, const QString &AClass, bool)
{
    Html::THtmlElement element = Find(APanel, AId);
    if (element)
        element.RemoveClass(AClass);
    RefreshIf(APanel, true);
    return bool(element);
}

bool HtScrollIntoTop(Html::THtmlPanel *APanel, const QString &AId)
{
    const Html::THtmlElement element = Find(APanel, AId);
    if (!element)
        return false;
    // APanel needs no check of its own, because Find gives a filled element only for a panel that
    // exists.
    APanel->ScrollIntoView(element, Html::THtmlScrollAlign::Top);
    return true;
}

// The panel's auto-height flag is the only state of the toggle. APanel must not be null.
void HtToggleOpenHeight(Html::THtmlPanel *APanel, int AOpenHeight)
{
    if (APanel->AutoHeight()) {
        // Read while the panel still fits its content, so opening never cuts it: with AOpenHeight
        // 120, a bar 40 high grows to 120 and one 150 high stays at 150.
        const int height = std::max(APanel->height(), AOpenHeight);
        APanel->SetAutoHeight(false);
        APanel->setFixedHeight(height);
    } else {
        APanel->SetAutoHeight(true);
    }
}

int HtElementFromId(const QString &AId)
{
    // Ids of this family carry a suffix the table does not know: "hteNEW_OR_ITEM_7" gives 16 here,
    // while the bare "hteNEW_OR_ITEM" falls through to the table and gives 16 as well.
    if (AId.contains(QLatin1String("hteNEW_OR_ITEM_")))
        return int(THtElements::hteNEW_OR_ITEM);
    if (AId == QLatin1String("hteALL_WORKS"))
        return int(THtElements::hteALL_WORKS);
    if (AId.contains(QLatin1String("hteWORK_TOPIC_")))
        return int(THtElements::hteWORK_TOPIC);
    // The lookup is exact and case-sensitive. The result -1 means unknown and differs from 0,
    // which is the value of "hteNone".
    return ElementValues().value(AId, -1);
}

QString HtEscape(const QString &AText) { return Html::Escape(AText); }

void HtRegisterSelectionScripts(Html::THtmlPanel *APanel, const QString &AItemSelector, const QString &AElemFunction)
{
    // The selector is captured by value because the registered functions outlive this call, and
    // each of them keeps its own copy of the lambda.
    const auto select = [AItemSelector](Html::THtmlPanel &APanel, Html::THtmlElement AItem) {
        // Checked before any mark is cleared, so a click on a disabled item leaves the previous
        // choice standing.
        if (!AItem || AItem.HasClass(QStringLiteral("disabled")))
            return;
        // Clears first and marks after, so choosing the item already checked keeps it checked.
        // Only elements matching the selector are cleared, so both functions should be given such
        // items.
        for (Html::THtmlElement other : APanel.SelectAll(AItemSelector))
            other.RemoveClass(QStringLiteral("checked"));
        AItem.AddClass(QStringLiteral("checked"));
        APanel.Refresh();
    };
    APanel->RegisterFunction(QStringLiteral("setselected"), [select](const Html::THtmlCall &ACall) {
        select(ACall.Panel, ACall.Self);
        return QVariant();
    });
    APanel->RegisterFunction(AElemFunction, [select](const Html::THtmlCall &ACall) {
        // Taking the argument with value(0) lets a call without arguments end in an empty id
        // instead of reading past the list.
        select(ACall.Panel, ACall.Panel.ElementById(ACall.Args.value(0).toString()));
        return QVariant();
    });
}

void HtSelectOnClick(Html::THtmlPanel *APanel, const QString &AItemSelector)
{
    APanel->BindClick(AItemSelector, [](Html::THtmlClickEvent &AEvent) {
        // A double click is skipped. The clicked item is passed as the element the function is
        // called for, and "setselected" receives it as Self. Until the scripts are registered on
        // this panel, the call does nothing.
        if (!AEvent.DoubleClick)
            AEvent.Panel.RunFunction(QStringLiteral("setselected"), {}, AEvent.Current);
    });
}

IHtmlPanelRoutines &HtmlPanelRoutines()
{
    // One instance without data of its own serves all callers, and the reference stays valid until
    // the program ends.
    static THtmlPanelRoutines routines;
    return routines;
}
