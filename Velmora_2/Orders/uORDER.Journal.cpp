// The order tab's journal side: the search box, the filter bar, the default filters and the
// new-order and new-draft buttons that follow the drafts filter.

#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDER.Cards_p.h"
#include "Velmora_2/Orders/uORDERS.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QKeyEvent>
#include <QPointer>

namespace {

// Stands before each filter caption that ResetOrdersFilter writes. The picture name has no slash,
// so the resolver from OrderPanelPictures completes it to _forms/DMM/svg_vil_16_16/113.
const QString kFilterCaption = QStringLiteral("<img src=\"113\"/>&nbsp;");

// The journal's filter bar: the search box with the orders/drafts slider and the details button
// at its right, and below them one button per filter, wrapping as the width asks.
const char kSearchFilterCss[] =
    "body{margin:0;background:white;font-family:'Fira Sans';font-size:13px;color:#263042;}"
    "div.head{position:relative;padding:4px 222px 4px 6px;}"
    "div.search{border-bottom:1px solid #c0c0c0;}"
    "div.slider{position:absolute;top:6px;right:44px;white-space:nowrap;}"
    "div.slider input{display:none;}"
    "div.slider label{display:inline-block;padding:5px 12px;background:#e4e6ec;color:#263042;}"
    "div.slider input[checked] + label{background:#6495ed;color:white;}"
    "div.btn{position:absolute;top:6px;right:6px;padding:5px 10px;border-radius:4px;background:#e4e6ec;}"
    "div.filters{padding:2px 6px 2px 6px;}"
    "span.btn{display:inline-block;padding:4px 10px;margin:0 6px 4px 0;border-radius:4px;background:#f0f1f4;"
    "white-space:nowrap;}"
    "span.btn img{vertical-align:middle;}";

// The control's type must match the kind registered in SetupSearchFilter, or no search box is
// made. The seven filter spans start empty and get their text from ResetOrdersFilter by id, so an
// id changed here has to be changed there too.
const QString kSearchFilterHtml = QStringLiteral(
    "<div class=\"head\">"
    "<div class=\"search\"><control type=\"TkvtSearchEdit\" id=\"edtSEARCH\" style=\"width:100%;height:30px\">"
    "</control></div>"
    "<div id=\"hteSLIDER\" class=\"slider\">"
    "<input type=\"radio\" id=\"butORDERS\" name=\"mode\" checked=\"checked\"/><label>ЗАКАЗЫ</label>"
    "<input type=\"radio\" id=\"butDRAFTS\" name=\"mode\"/><label>ЗАЯВКИ</label></div>"
    "<div id=\"hteDETAILS\" class=\"btn\">...</div>"
    "</div>"
    "<div class=\"filters\">"
    "<span id=\"hteDEF_FILTER\" class=\"btn\" title=\"Восстановить фильтры по умолчанию\"><img src=\"113\"/></span>"
    "<span id=\"htecbPERIOD\" class=\"btn\"></span>"
    "<span id=\"htecbSTATUSES\" class=\"btn\"></span>"
    "<span id=\"htecbMANAGERS\" class=\"btn\"></span>"
    "<span id=\"htecbPAY_TYPES\" class=\"btn\"></span>"
    "<span id=\"htecbPAY_SIZES\" class=\"btn\"></span>"
    "<span id=\"htecbWAREHOUSES\" class=\"btn\"></span>"
    "<span id=\"htecbFILTER_TAGS\" class=\"btn\"></span>"
    "</div>");

// The order tab the journal's search box works on: the workspace's current one.
TFrORDER *CurrentOrderFrame()
{
    // Null when there is no workspace, no current frame or a current frame of another class;
    // callers must check for it.
    return gOrders.FrORDERS ? dynamic_cast<TFrORDER *>(gOrders.FrORDERS->GetCurrentFrame()) : nullptr;
}

// A changed search gives a different set of orders, so loading starts again at page 1.
void LoadFirstPage(TFrORDER *AFrame)
{
    if (DMA)
        DMA->LoadOrdersPage(AFrame->vtaWO_ORDERS(), 1, true);
}

} // namespace

TkvtSearchEdit::TkvtSearchEdit(QWidget *AParent, Widgets::TComponent *AOwner) : TkvtEdit(AParent, AOwner)
{
    // pafsSEARCH_FILTERAfterControlCreated accepts the box by this name; with another one the
    // frame would not take it up.
    setObjectName(QStringLiteral("edtSearchEdit"));
    move(0, 0);
    SetAlignment(TkvtTextAlignment::dtaLeft);
    SetFont(Widgets::TFont(QStringLiteral("Fira Sans"), 12, Widgets::clBlack));
    SetColor(Widgets::clWhite);
    SetBorderColor(Widgets::clSilver);
    SetBorderKind(TkvtBorderKind::bkNone);
    RightButton().SetVisible(true);
    SetPaddingV(2);
    SetPaddingH(6);
    SetTabStop(true);
    Label().SetCaption(QStringLiteral("Поиск ..."));
    Label().SetPosition(TkvtLabelPosition::lpInside);
    Widgets::TFont hint(QStringLiteral("Fira Sans"), 14, Widgets::clGray);
    hint.SetHeight(-18);
    Label().SetFont(hint);
    SetEnterKeyAction(TkvtEnterKeyAction::ekaNextControl);
}

// Leaving the box, pressing Enter and releasing it all end up here. Comparing with the text the
// frame already holds makes the repeats harmless: after "1520" and Enter the first call loads the
// page and the following ones return at once.
void TkvtSearchEdit::ApplySearchText()
{
    TFrORDER *frame = CurrentOrderFrame();
    if (!frame || Text() == frame->CurOrderSearchText())
        return;
    // Stored before the load, so that a further call already sees this text as applied.
    frame->SetCurOrderSearchText(Text());
    LoadFirstPage(frame);
}

void TkvtSearchEdit::DoExit()
{
    TkvtEdit::DoExit();
    ApplySearchText();
}

void TkvtSearchEdit::HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    // Worked out before the base handler runs, because Key is passed by reference and may be
    // changed there. The keypad modifier is masked out, while Enter with Shift, Ctrl or Alt does
    // not count.
    const bool enter = Key == TkvtKey::Return && (Shift & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Enter leaves the box, which applies the search; the order opens once its page is in.
    TkvtEdit::HandleKeyDown(Key, Shift);
    TFrORDER *frame = CurrentOrderFrame();
    if (!enter || !frame)
        return;
    // Covers an Enter that did not move the focus; if the exit has already applied the text, this
    // does nothing.
    ApplySearchText();
    // The page arrives later, and the tab may be closed by then.
    QPointer<TFrORDER> alive(frame);
    AfterPageLoad(frame, [alive] {
        if (alive)
            alive->OpenSingleMatch();
    });
}

void TkvtSearchEdit::HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    // Unlike the key press, the release counts with any modifier, but it applies the search
    // without opening an order.
    const bool enter = Key == TkvtKey::Return;
    TkvtEdit::HandleKeyUp(Key, Shift);
    if (enter)
        ApplySearchText();
}

// Typing does not search by itself. The one change acted on at once is emptying the box while a
// search is applied: going from "15" to "" reloads the full journal, going from "15" to "1" waits
// for Enter or the exit.
void TkvtSearchEdit::DoChange()
{
    TkvtEdit::DoChange();
    TFrORDER *frame = CurrentOrderFrame();
    if (!frame || frame->CurOrderSearchText().isEmpty() || !Text().isEmpty())
        return;
    frame->SetCurOrderSearchText(QString());
    LoadFirstPage(frame);
}

// The markup is set last because it contains the control and the pictures: the widget kind, the
// callback and the resolver have to be in place when the panel builds them.
void TFrORDER::SetupSearchFilter()
{
    FpafsSEARCH_FILTER->RegisterWidgetKind(QStringLiteral("control[type=TkvtSearchEdit]"),
                                           [this](const Html::THtmlElement &, QWidget *AParent) -> QWidget * {
                                               auto *edit = new TkvtSearchEdit(AParent, this);
                                               // The height repeats the 30px given to the control
                                               // in kSearchFilterHtml; change both together.
                                               edit->resize(AParent->width(), 30);
                                               return edit;
                                           });
    FpafsSEARCH_FILTER->AfterControlCreated = [this](const Html::THtmlElement &AElement, QWidget *AControl) {
        pafsSEARCH_FILTERAfterControlCreated(AElement, AControl);
    };
    FpafsSEARCH_FILTER->SetImageResolver(OrderPanelPictures(QStringLiteral("svg_vil_16_16")));
    FpafsSEARCH_FILTER->SetStyleSheet(QString::fromUtf8(kSearchFilterCss));
    FpafsSEARCH_FILTER->SetAutoHeight(true);
    FpafsSEARCH_FILTER->SetHtml(kSearchFilterHtml);
}

void TFrORDER::pafsSEARCH_FILTERAfterControlCreated(const Html::THtmlElement &AElement, QWidget *AControl)
{
    auto *edit = qobject_cast<TkvtSearchEdit *>(AControl);
    // The callback is run for controls of the panel in general, so both the class and the object
    // name are checked before the box is taken as the frame's own.
    if (!edit || edit->objectName() != QLatin1String("edtSearchEdit"))
        return;
    // The box spans the bar however wide the tab grows.
    Html::THtmlElement element = AElement;
    element.MergeStyle(QStringLiteral("width:100%"));
    FedtSearchEdit = edit;
    FvtaWO_ORDERS->SetSearchEdit(edit);
}

// True tells the caller that the key was used. Qt reports the main and the keypad Enter as
// different keys, so both are tested, and the keypad modifier is ignored.
bool TFrORDER::JournalKeyPress(const QKeyEvent &AKey)
{
    if ((AKey.key() != Qt::Key_Return && AKey.key() != Qt::Key_Enter) ||
        (AKey.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    VTAdapterDoubleClick(FvtaWO_ORDERS->CurrentRecord());
    return true;
}

// Opens an order without a click when an applied search has left exactly one visible row. With no
// search text, a journal that happens to hold one order stays as it is.
void TFrORDER::OpenSingleMatch()
{
    if (CurOrderSearchText().isEmpty() || FvtWO_ORDERS->VisibleCount() != 1)
        return;
    TkvtDataRecord *only = FvtaWO_ORDERS->CurrentRecord();
    // The current record can differ from the row in view, so it is compared with the first visible
    // node's record; on a mismatch nothing opens.
    if (only && only == FvtaWO_ORDERS->GetRecordFromNode(FvtWO_ORDERS->GetFirstVisible()))
        VTAdapterDoubleClick(only);
}

// Sets the filter fields and the button captions to the defaults. It neither loads orders nor
// updates the top menu, so both are left to the caller.
void TFrORDER::ResetOrdersFilter()
{
    const int year = Threading::DefaultClock().Now().date().year();
    FStartOrdersPeriod = Rtl::EncodeDate(year, 1, 1);
    // The end is the last millisecond of 31 December, which keeps orders made during that day
    // inside the period. For 2024 the caption reads "01.01.24 - 31.12.2024".
    FEndOrdersPeriod = Rtl::EncodeDate(year, 12, 31) + Rtl::EncodeTime(23, 59, 59, 999).Value();
    // "All" is -1 for statuses but -2 for the other filters, because a status of -2 stands for
    // drafts, as SyncTopMenuButtons tests.
    FCurOrderStatusFilterID = -1;
    FCurPayTypeFilterId = -2;
    FCurPaySizeFilterId = -2;
    FCurManagerFilterId = -2;
    FCurWarehouseFilterId = -2;
    FCurTagsFilterId = -2;
    const std::pair<const char *, QString> captions[] = {
        {"htecbPERIOD", Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), FStartOrdersPeriod) + QStringLiteral(" - ") +
                            Rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), FEndOrdersPeriod)},
        {"htecbSTATUSES", QStringLiteral("ВСЕ СТАТУСЫ")},
        {"htecbMANAGERS", QStringLiteral("ВСЕ ПРИЕМЩИКИ")},
        {"htecbPAY_TYPES", QStringLiteral("ВСЕ ТИПЫ ОПЛАТ")},
        {"htecbPAY_SIZES", QStringLiteral("ВСЕ РАЗМЕРЫ ОПЛАТ")},
        {"htecbWAREHOUSES", QStringLiteral("ВСЕ СКЛАДЫ")},
        {"htecbFILTER_TAGS", QStringLiteral("БЕЗ ПОМЕТОК")},
    };
    for (const auto &[id, text] : captions)
        HtSetInnerHTML(FpafsSEARCH_FILTER, QLatin1String(id), kFilterCaption + text, true);
}

void TFrORDER::SyncTopMenuButtons()
{
    // The top menu belongs to the workspace that holds this frame.
    Html::THtmlPanel *menu = nullptr;
    // findChild looks through the whole subtree of each ancestor, so the climb stops at the
    // nearest one that contains the menu. A frame without a parent finds none, and nothing is
    // changed.
    for (QWidget *w = parentWidget(); w && !menu; w = w->parentWidget())
        menu = w->findChild<Html::THtmlPanel *>(QStringLiteral("paTOP_MENU"));
    if (!menu)
        return;
    // Keeps exactly one of the two buttons enabled: with the drafts filter on it is the new-draft
    // button, otherwise the new-order one. Each branch sets both classes, so the result does not
    // depend on the earlier state.
    const bool drafts = FCurOrderStatusFilterID == -2;
    if (drafts) {
        HtAddClass(menu, QStringLiteral("hteNEW_ORDER"), QStringLiteral("disabled"), true);
        HtRemoveClass(menu, QStringLiteral("hteNEW_DRAFT"), QStringLiteral("disabled"), true);
    } else {
        HtRemoveClass(menu, QStringLiteral("hteNEW_ORDER"), QStringLiteral("disabled"), true);
        HtAddClass(menu, QStringLiteral("hteNEW_DRAFT"), QStringLiteral("disabled"), true);
    }
}
