// The order tab's editor commands: clicks of the filter bar, the menus, the cards, the status
// strip, the template selection and the operations card, and new items from templates.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Shell/ucHtPANELS.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtControlBindings.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QStackedWidget>

#include <cstdlib>
#include <optional>

namespace {

// OpenTaskCount reads the same field name from component and work rows, where the numbers mean
// something else: 4 is a task still open there, while an order reaches 10 when it is issued.
const QString kStatusID = QStringLiteral("STATUS_ID");
// "Выдан": the order has left the shop.
constexpr int kIssuedStatus = 10;
const QString kDisabled = QStringLiteral("disabled");
const QString kNotice = QStringLiteral("Уведомление");

// The filter bar's details button: at most this high the bar is closed.
constexpr int kFilterClosedHeight = 50;

// Without the data module the call does nothing and reports nothing, so callers can't learn from
// it whether a save took place.
void SaveAll()
{
    if (DMA)
        DMA->DoSaveAll();
}

// The common rule of the command panels.
bool IgnoredClick(const Html::THtmlClickEvent &AEvent)
{
    const Html::THtmlElement &element = AEvent.Element;
    // The null test comes first because the later ones read the element. A blank id names no
    // command, and a double click is dropped so that toggles such as the details button act on
    // single clicks only.
    return !element || element.Id().trimmed().isEmpty() || AEvent.DoubleClick || element.HasClass(kDisabled);
}

// Trims the id just as IgnoredClick does, so the id that passed the check is the one looked up.
// The result may be a command the calling panel has no case for, which is why the switches end in
// an empty default.
THtElements Command(const Html::THtmlElement &AElement)
{
    return THtElements(HtElementFromId(AElement.Id().trimmed()));
}

// The whole trimmed text must be a number: " 12 " gives 12, while "12a" and an empty text fail. On
// failure AValue is overwritten with 0, so a caller that wants another default has to set it after
// the call.
bool IntegerText(const QString &AText, qint64 &AValue)
{
    bool ok = false;
    AValue = AText.trimmed().toLongLong(&ok);
    return ok;
}

// May be null while no tasks service is registered, so each caller tests the pointer before using
// it.
ITasksService *TasksManager() { return gTasksRegistry.Manager; }

QString OrderTasksFilter(qint64 AOrderID) { return QStringLiteral("PARENT_ID = ") + QString::number(AOrderID); }

// The filter bar's scripts: the checked state of an input as "True" or "False", checking and
// unchecking one, and the slider's labels, each of which chooses the radio input before it.
void RegisterFilterBarScripts(Html::THtmlPanel *APanel)
{
    // A call without arguments yields an empty id here instead of reading past the end of the
    // argument list.
    const auto arg = [](const Html::THtmlCall &ACall) { return ACall.Args.value(0).toString(); };
    // An id that is not found reads "False", the same as an unchecked input. The hteSLIDER command
    // calls this script to learn which list is wanted.
    APanel->RegisterFunction(QStringLiteral("getstate"), [arg](const Html::THtmlCall &ACall) {
        const Html::THtmlElement input = ACall.Panel.ElementById(arg(ACall));
        return QVariant(input && input.IsChecked() ? QStringLiteral("True") : QStringLiteral("False"));
    });
    // One loop registers both scripts; the flag is captured by value because each function is
    // called long after the loop variable is gone.
    for (const bool checked : {true, false})
        APanel->RegisterFunction(checked ? QStringLiteral("check") : QStringLiteral("uncheck"),
                                 [arg, checked](const Html::THtmlCall &ACall) {
                                     // With an unknown id nothing is changed and the panel is not
                                     // refreshed.
                                     if (Html::THtmlElement input = ACall.Panel.ElementById(arg(ACall))) {
                                         input.SetChecked(checked);
                                         ACall.Panel.Refresh();
                                     }
                                     return QVariant();
                                 });
    APanel->BindClick(QStringLiteral("label"), [](Html::THtmlClickEvent &AEvent) {
        // Bound to the labels of the whole panel, so the parent's id decides: a label that is not
        // a direct child of hteSLIDER is left alone.
        const Html::THtmlElement slider = AEvent.Current.Parent();
        if (AEvent.DoubleClick || !slider || slider.Id() != QLatin1String("hteSLIDER"))
            return;
        Html::THtmlElement input;
        // The children are walked in document order up to the clicked label, and the last input
        // met wins. For input A, label A, input B, label B, a click on label B passes A, then B,
        // and stops with B.
        for (const Html::THtmlElement &child : slider.Children()) {
            if (child == AEvent.Current)
                break;
            if (child.TagName().compare(QLatin1String("input"), Qt::CaseInsensitive) == 0)
                input = child;
        }
        // A label standing before the first input has nothing to choose, so the slider keeps its
        // state.
        if (!input)
            return;
        // Each input is set explicitly, the chosen one on and the others off, so exactly one is
        // checked afterwards whatever the state was before.
        for (Html::THtmlElement other : slider.SelectAll(QStringLiteral("input")))
            other.SetChecked(other == input);
        AEvent.Panel.Refresh();
    });
}

} // namespace

// Joins the frame's panels to their handlers. The panels and edits must exist already, as they are
// dereferenced here, and must not outlive the frame, as the handlers hold a bare this. The order
// and item cards share one handler, and so do the two template panels.
void TFrORDER::SetupEditorCommands()
{
    RegisterFilterBarScripts(FpafsSEARCH_FILTER);
    FpafsSEARCH_FILTER->OnElementClick = [this](const Html::THtmlClickEvent &E) { pafsSEARCH_FILTERElementClickEx(E); };
    FpaORD_MENU->OnElementClick = [this](const Html::THtmlClickEvent &E) { paORD_MENUElementClickEx(E); };
    FpaFILES_MENU->OnElementClick = [this](const Html::THtmlClickEvent &E) { paFILES_MENUElementClickEx(E); };
    for (Html::THtmlPanel *card : {FpaORDER_CARD, FpaITEM_CARD})
        card->OnElementClick = [this](const Html::THtmlClickEvent &E) { paORDER_CARDElementClickEx(E); };
    FedtPAYMENT_SUM->OnMouseDown = [this](QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        edtPAYMENT_SUMMouseDown();
    };
    FpaORD_PARAMS->OnElementClick = [this](const Html::THtmlClickEvent &E) { paORD_PARAMSElementClickEx(E); };
    FpaITEM_PARAMS->AfterControlCreated = [this](const Html::THtmlElement &AElement, QWidget *AControl) {
        paITEM_PARAMSAfterControlCreated(AElement, AControl);
    };
    FpaSEL_LEFT->OnElementClick = [this](const Html::THtmlClickEvent &E) { paSEL_LEFTElementClickEx(E); };
    FpaFAST_BASE_TEMPLATES_TITLE->OnElementClick = [this](const Html::THtmlClickEvent &E) {
        paFAST_BASE_TEMPLATES_TITLEElementClickEx(E);
    };
    for (Html::THtmlPanel *panel : {FpaBASE_TEMPLATES, FpaFAST_BASE_TEMPLATES})
        panel->OnElementClick = [this](const Html::THtmlClickEvent &E) { paBASE_TEMPLATESElementClickEx(E); };
    FedtSEARCH_SELECTION->OnChange = [this](QObject *) { edtSEARCH_SELECTIONChange(); };
    FpaORD_PERFORMERS->OnElementClick = [this](const Html::THtmlClickEvent &E) { paORD_PERFORMERSElementClickEx(E); };
    FpaORD_TASKS_TMENU->OnElementClick = [this](const Html::THtmlClickEvent &E) { paORD_TASKS_TMENUElementClickEx(E); };
    // Kept as a replaceable function so that ChooseTemplate doesn't depend on the dialog itself.
    // It returns true only for OK; with any other answer ChooseTemplate adds nothing.
    FAskRunSize = [](QString &AValue) {
        return ShowInputMessage(QStringLiteral("Ввод тиража"), QStringLiteral("Тираж, шт.:"), AValue) ==
               TfrmMessages::mrOk;
    };
}

// ---- Order-list filter bar ----

void TFrORDER::pafsSEARCH_FILTERElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (IgnoredClick(AEvent))
        return;
    const Html::THtmlElement &element = AEvent.Element;
    const THtElements command = Command(element);
    // Noted before a popup opens: the answer comes back later through ProcessPopupFilterCallback,
    // which is handed only the chosen record and not the element that asked.
    FActiveFilterElement = command;
    // The popup can still answer after the frame is gone; the guarded pointer is null by then and
    // the answer is dropped.
    QPointer<TFrORDER> self(this);
    const TkvtDropDownSelectProc chosen = [self](TkvtDataRecord *ARecord) {
        if (self)
            self->ProcessPopupFilterCallback(ARecord);
    };
    // Captures by reference, so it may be used only within this call. What outlives the call is
    // chosen, which holds its own guarded pointer.
    const auto popup = [&](QWidget *ACard, TkvtDataList *ATable, int AWidth, int AHeight) {
        ShowHostPopup(this, FpafsSEARCH_FILTER, element, ACard, ATable, AWidth, AHeight, chosen);
    };
    // Takes a pointer to member rather than the list itself, so the data module is dereferenced
    // only after its null test.
    const auto handbook = [](TkvtDataList *TDMM::*AList) { return DMM ? DMM->*AList : nullptr; };
    QWidget *listCard = frmPopups ? frmPopups->crdSIMPLE_LISTBOX : nullptr;
    switch (command) {
    case THtElements::hteDEF_FILTER:
        // The filter is reset before the page is loaded, and loading starts at page 1 because the
        // page shown before belonged to the old filter.
        ResetOrdersFilter();
        if (DMA)
            DMA->LoadOrdersPage(FvtaWO_ORDERS, 1, true);
        break;
    case THtElements::hteDETAILS:
        // The bar's own height serves as its state, with no separate flag: at 50 or less it opens
        // to fit its content, at 51 or more it closes to exactly 50. Automatic height has to be
        // off before the fixed height is set.
        if (FpafsSEARCH_FILTER->height() <= kFilterClosedHeight) {
            FpafsSEARCH_FILTER->SetAutoHeight(true);
        } else {
            FpafsSEARCH_FILTER->SetAutoHeight(false);
            FpafsSEARCH_FILTER->setFixedHeight(kFilterClosedHeight);
        }
        break;
    case THtElements::hteSLIDER: {
        // Both "1" and "True" in any letter case count as checked. If the script gives no result
        // the text is empty, and the list falls to the mode without orders.
        const std::optional<QVariant> state =
            FpafsSEARCH_FILTER->RunFunction(QStringLiteral("getstate"), {QStringLiteral("butORDERS")});
        const QString text = state ? state->toString() : QString();
        const bool orders = text == QLatin1String("1") || text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
        // The mode and the status filter go in pairs, 1 with -1 and 0 with -2, and both are set
        // before the menu buttons are synchronised and the list is loaded.
        FCurOrderListMode = orders ? 1 : 0;
        FCurOrderStatusFilterID = orders ? -1 : -2;
        SyncTopMenuButtons();
        if (DMA)
            DMA->LoadOrdersPage(FvtaWO_ORDERS, 1, true);
        break;
    }
    case THtElements::htecbPERIOD: popup(frmPopups ? frmPopups->crdPERIOD : nullptr, nullptr, 620, 520); break;
    case THtElements::htecbSTATUSES: popup(listCard, handbook(&TDMM::kvtHB_ST_ORDERS_STATUSES), 200, 243); break;
    case THtElements::htecbMANAGERS: popup(listCard, handbook(&TDMM::kvtHB_USERS), 250, 243); break;
    case THtElements::htecbPAY_TYPES: popup(listCard, handbook(&TDMM::kvtHB_PAYMENT_TYPES), 200, 183); break;
    case THtElements::htecbPAY_SIZES: popup(listCard, handbook(&TDMM::kvtHB_PAYMENT_SIZES), 250, 153); break;
    case THtElements::htecbWAREHOUSES: popup(listCard, handbook(&TDMM::kvtHB_WAREHOUSES), 250, 63); break;
    case THtElements::htecbFILTER_TAGS: popup(listCard, handbook(&TDMM::kvtHB_FILTER_TAGS), 250, 63); break;
    default: break;
    }
}

// ---- Item-card menu and files menu ----

void TFrORDER::paORD_MENUElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (IgnoredClick(AEvent))
        return;
    qint64 index = 0;
    // The ids of this menu are page numbers, so the id is checked against the pages there are:
    // with four pages 0 to 3 pass, while 4, -1 and a text are ignored.
    if (!IntegerText(AEvent.Element.Id(), index) || index < 0 || index >= FItemCards->count())
        return;
    FItemCards->setCurrentIndex(int(index));
    if (index == 2) {
        // A performer chosen earlier by paORD_PERFORMERSElementClickEx must not carry over to the
        // newly opened task page, so the choice is cleared before the performers and tasks are
        // refreshed.
        gPrimary.CurPerformerID = -1;
        gPrimary.CurPerformerName.clear();
        if (ITasksService *tasks = TasksManager()) {
            tasks->PerformersListRefresh();
            tasks->UpdateTasks(OrderTasksFilter(FCurOrderID));
            if (GetCurrentOrderRecord())
                tasks->UpdateTasksChat();
        }
    }
    if (index == 3)
        ShowFilesCard();
}

void TFrORDER::paFILES_MENUElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (!IgnoredClick(AEvent))
        FilesMenuCommand(Command(AEvent.Element));
}

void TFrORDER::FilesMenuCommand(THtElements command)
{
    // Reads FCurFilesTabID when it runs, not when it is made. The tab commands below therefore set
    // the field first and then call it, and the panel gets the new tab.
    const auto react = [this, command] {
        // The panel goes by the section's files tab, which is this tab's.
        gPrimary.SChTab = FCurFilesTabID;
        if (IFrShell *panel = gShell.FilesPanel)
            panel->FilesPanelReact(GetCurrentOrderRecord(), command, FlblFOLDER_PATH);
    };
    switch (command) {
    case THtElements::hteCopyPath: {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(FlblFOLDER_PATH->Caption());
        break;
    }
    case THtElements::hteExplorerOpen:
    case THtElements::hteView: react(); break;
    case THtElements::hteFilesSources:
    case THtElements::hteFilesFinal:
    case THtElements::hteFilesImposition:
    case THtElements::hteCustFolder:
        FCurFilesTabID = command == THtElements::hteFilesSources  ? 1
                         : command == THtElements::hteFilesFinal  ? 2
                         : command == THtElements::hteFilesImposition ? 3
                                                                       : 4;
        // The create button does another job on tab 4, so its hint changes with the tab. The
        // question asked under hteFolderCreate makes the same distinction by FCurFilesTabID; the
        // two have to stay in step.
        HtSetAttr(FpaFILES_MENU, QStringLiteral("hteFolderCreate"), QStringLiteral("title"),
                  Rtl::TVariant(command == THtElements::hteCustFolder
                                    ? QStringLiteral(" Задать папку заказчика")
                                    : QStringLiteral(" Воссоздать папки заказ SOURCE, FINAL, IMPOSITION ")));
        react();
        break;
    case THtElements::hteFolderCreate: {
        const QString question =
            FCurFilesTabID == 4 ? QStringLiteral("Задать папку заказчика ?")
                                : Rtl::Format(QStringLiteral("Воссоздать папки SOURCE, FINAL, IMPOSITION для заказа %d ?"),
                                              {FCurOrderID});
        // The panel is told only after OK; without a dialog service nobody can confirm, and the
        // command is dropped.
        if (gShell.Dialogs && gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"), question) ==
                                  TfrmMessages::mrOk)
            react();
        break;
    }
    default: break;
    }
}

// ---- Order and item cards ----

void TFrORDER::paORDER_CARDElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    // A copy, not a reference, because it may be replaced by the enclosing row below.
    Html::THtmlElement element = AEvent.Element;
    // The parts of an item row stand for the row.
    if (element && !element.Id().startsWith(QLatin1String("del_item_")))
        if (Html::THtmlElement row = element.Closest(QStringLiteral(".item-row")))
            element = row;
    const QString id = element ? element.Id().trimmed() : QString();
    if (id.isEmpty())
        return;
    THtElements command = THtElements(HtElementFromId(id));
    // Item ids carry a number, so they are recognised by prefix. Both prefixes are nine characters
    // long, which is what mid(9) below relies on: "sel_item_42" leaves "42". For other ids that
    // remainder has no meaning, and only the hteSEL_ITEM branch reads it.
    if (id.startsWith(QLatin1String("sel_item_")))
        command = THtElements::hteSEL_ITEM;
    else if (id.startsWith(QLatin1String("del_item_")))
        command = THtElements::hteDEL_ITEM;
    const QString itemText = id.mid(9);
    FActiveFilterElement = command;
    QPointer<TFrORDER> self(this);
    const TkvtDropDownSelectProc chosen = [self](TkvtDataRecord *ARecord) {
        if (self)
            self->ProcessPopupMenuCallback(ARecord);
    };
    Html::THtmlPanel *panel = &AEvent.Panel;
    switch (command) {
    case THtElements::hteCopyCustomer:
    case THtElements::hteCopyContact: {
        if (!DMM)
            break;
        TDMMMenus &menus = DMM->Menus();
        const bool customer = command == THtElements::hteCopyCustomer;
        // One menu serves both fields: the first three entries belong to the customer and the rest
        // to the contact. The comparison shows entries 0 to 2 for the customer and those from 3 on
        // for the contact, so their order in mniCPC matters.
        for (int i = 0; i < int(std::size(menus.mniCPC)); ++i)
            menus.mniCPC[i]->setVisible(customer == (i < 3));
        DMM->Popup(menus.pmCOPY_PASTE_CONTRA, this, AEvent.GlobalPosition);
        break;
    }
    case THtElements::hteSHOW_ORDER_DETAILS: {
        // Levels 0 and 1 open the details under the order card and level 2 under the item card; on
        // any other level no popup appears. The anchor is looked up by id in that card, with the
        // clicked element as a fallback.
        Html::THtmlPanel *under = FNavLevel == 0 || FNavLevel == 1 ? FpaORDER_CARD : FNavLevel == 2 ? FpaITEM_CARD : nullptr;
        if (under && frmPopups) {
            Html::THtmlElement anchor = under->ElementById(id);
            ShowHostPopup(this, under, anchor ? anchor : element, frmPopups->crdORDER_DETAILS, kvtWO_ORDERS(), 260, 320,
                        chosen);
        }
        break;
    }
    case THtElements::hteSHOW_ITEM_DETAILS:
    case THtElements::hteSHOW_COMP_DETAILS:
        if (frmPopups) {
            const bool item = command == THtElements::hteSHOW_ITEM_DETAILS;
            // The item card is preferred as the place for the popup. If it has no element with
            // this id, the panel that was clicked and its own element are used together, so that
            // panel and anchor always match.
            Html::THtmlElement anchor = FpaITEM_CARD->ElementById(id);
            ShowHostPopup(this, anchor ? FpaITEM_CARD : panel, anchor ? anchor : element,
                        item ? frmPopups->crdITEM_DETAILS : frmPopups->crdCOMP_DETAILS,
                        item ? kvtWO_PROD() : kvtWO_PROD_COMP(), item ? 250 : 300, item ? 500 : 350, chosen);
        }
        break;
    case THtElements::hteSEL_ITEM: {
        if (AEvent.Button != Qt::LeftButton || AEvent.DoubleClick)
            break;
        qint64 itemID = 0;
        // A remainder that is not a number leaves the current item as it was.
        if (IntegerText(itemText, itemID))
            FCurItemID = itemID;
        const Html::THtmlElement name = element.SelectOne(QStringLiteral("a"));
        QString text = (name ? name.Text() : element.Text()).trimmed();
        // Keeps the text up to and including the "шт." mark, three characters long: in "A 500 шт.
        // 90" it is found at 6, and the first 9 characters give "A 500 шт.". Without the mark the
        // whole text is copied.
        const int pieces = text.indexOf(QLatin1String("шт."));
        if (pieces >= 0)
            text = text.left(pieces + 3);
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
        // The list and the task panel name an item's entry alike, "item_42" for item 42. Only the
        // page now showing is moved to it; on other pages the click sets the current item and the
        // clipboard alone.
        const QString entry = QStringLiteral("item_") + itemText;
        if (FItemCards->currentWidget() == Fcrd_1_CONTENT) {
            if (auto *items = qobject_cast<Html::THtmlListView *>(FhlvORD_ITEMS))
                items->FocusById(entry);
        } else if (FItemCards->currentWidget() == Fcrd_2_OPERATIONS) {
            HtScrollIntoTop(FpaTASKS, entry);
        }
        break;
    }
    // New item and deleting one are the hot-key dispatcher's Insert and Delete.
    // Insert and Delete as the hot keys handle them.
    case THtElements::hteNEW_ITEM: KeyNewItem(); break;
    case THtElements::hteDEL_ITEM: KeyDeleteItems(); break;
    default: break;
    }
}

void TFrORDER::edtPAYMENT_SUMMouseDown()
{
    FActiveFilterElement = THtElements::hteEDIT_PAYMENT;
    if (!frmPopups)
        return;
    // The card is prepared with the payments before the window opens over it. The window returned
    // below may be null, so its closing event is attached only after a test.
    frmPopups->PreparePopup(this, frmPopups->crdPAYMENT, kvtWO_PAYMENTS(), 0);
    QPointer<TFrORDER> self(this);
    TkvtDropDownForm *window = ShowDropDown(
        FedtPAYMENT_SUM, frmPopups, 700, 350,
        [self](TkvtDataRecord *ARecord) {
            if (self)
                self->ProcessPopupMenuCallback(ARecord);
        },
        false);
    // After the answer, which comes once the window has closed.
    if (window)
        window->OnClosed = [self](QObject *) {
            // The frame can disappear between the closing of the window and the queued call, so
            // the guarded pointer is tested again inside.
            Threading::ForceQueue(self, [self] {
                if (self)
                    self->PaymentsWindowClosed();
            });
        };
}

void TFrORDER::PaymentsWindowClosed()
{
    // Compares the sum stored in the order with the payments now entered and takes them over only
    // if they differ. The limit of 0.005 absorbs floating-point noise: a difference of 0.004 is
    // ignored, one of 0.01 is taken. An order no longer in the list is skipped.
    const TkvtDataRecord *order = kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(FCurOrderID));
    if (order && std::abs(order->GetFloat(QStringLiteral("PAYMENT_SUM")) - PaidByPayments()) >= 0.005)
        TakeOrderPayments();
}

// ---- Status strip ----

namespace {

// The print form of an order status; none below "Оплата".
TBlankMode StatusBlankMode(int AStatus)
{
    // Counts on the print forms for statuses 6 to 11 following one another in TBlankMode: status 8
    // gives bmORDER_ST_6 plus 2. Every other status gives -1.
    if (AStatus >= 6 && AStatus <= 11)
        return TBlankMode(int(TBlankMode::bmORDER_ST_6) + AStatus - 6);
    return TBlankMode(-1);
}

// The automatic mail of the statuses 6 to 10, unless switched off or already sent.
void SendStatusMailIfDue(const TkvtDataRecord &AOrder, int AStatus)
{
    if (AStatus < 6 || AStatus > 10 || !DMM || !gSections.SendStatusMail)
        return;
    // The settings number their templates two below the status, while the order's own field uses
    // the status itself. Status 6 reads MAIL_TEMPLATE_ID_4 and MAIL_TEMPLATE_ID_4_FL from the
    // settings, but MAIL_NOTIF_ST_6_ERRCODE from the order.
    const int n = AStatus - 2;
    const TkvtDataRecord *settings = DMM->kvtHB_COMMON_SETTINGS->FindByField(fID, 1);
    if (!settings)
        return;
    const QString templateField = QStringLiteral("MAIL_TEMPLATE_ID_%1").arg(n);
    if (!settings->GetBool(templateField + QStringLiteral("_FL")) || settings->GetInt64(templateField) <= 0)
        return;
    const QString tag = QStringLiteral("MAIL_NOTIF_ST_%1_ERRCODE").arg(AStatus);
    // Only a negative code counts as not yet sent; 0 or more stops the mail, so passing through
    // the same status again doesn't send it twice.
    if (AOrder.GetInt(tag) >= 0)
        return;
    gSections.SendStatusMail(tag);
}

} // namespace

// Tasks of the order that are under way, waiting or put off: components, pre-press and
// post-press works not done.
int TFrORDER::OpenTaskCount(qint64 AOrderID) const
{
    const auto open = [](const TkvtDataRecord *ARow) {
        const int status = ARow->GetInt(kStatusID);
        return !ARow->GetBool(QStringLiteral("DELETED")) && status >= 1 && status <= 4;
    };
    int count = 0;
    // Walks from the order's items to their components and on to the works of each. A deleted item
    // or component is skipped together with everything below it.
    for (const TkvtDataRecord *item : kvtWO_PROD()->FindAllByField(fPARENT_ID, TFieldValue(AOrderID))) {
        if (item->GetBool(QStringLiteral("DELETED")))
            continue;
        for (const TkvtDataRecord *comp : kvtWO_PROD_COMP()->FindAllByField(fPARENT_ID, TFieldValue(item->GetInt64(fID)))) {
            if (comp->GetBool(QStringLiteral("DELETED")))
                continue;
            // ACTIVE_FL decides only whether the component itself counts; its pre-press and
            // post-press works are examined either way.
            if (comp->GetBool(QStringLiteral("ACTIVE_FL")) && open(comp))
                ++count;
            for (TkvtDataList *works : {kvtWO_PROD_COMP_PREPR(), kvtWO_PROD_COMP_POSTP()})
                for (const TkvtDataRecord *work : works->FindAllByField(fPARENT_ID, TFieldValue(comp->GetInt64(fID))))
                    if (open(work))
                        ++count;
        }
    }
    return count;
}

void TFrORDER::paORD_PARAMSElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (IgnoredClick(AEvent))
        return;
    const int command = int(Command(AEvent.Element));
    TkvtDataRecord *order = GetCurrentOrderRecord();
    if (!order)
        return;
    // The conversion goes straight to status 5 and returns, so the rule of single steps further
    // down doesn't apply to it.
    if (command == int(THtElements::hteDRAFT_CONV)) {
        {
            // Both fields are written under one hold, and the inner block ends it before the strip
            // and the card are redrawn.
            const TkvtEventsHold hold(kvtWO_ORDERS());
            order->SetField(kStatusID, TFieldValue(5));
            order->SetField(QStringLiteral("DATI_MODIFIED"),
                            TFieldValue(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now())));
        }
        UpdateOrderParams();
        UpdateOrderCard();
        // Saved at once: a conversion left to the next edit is lost when the tab closes first.
        SaveAll();
        return;
    }
    // The status buttons are taken as one range, so their element numbers must stay consecutive
    // and in the order of the statuses.
    if (command < int(THtElements::hteDRF_ST_NEW) || command > int(THtElements::hteORD_ST_ARCHIVE))
        return;
    // The element numbers lie 82 above the statuses: element 92 gives 10, the issued status.
    // Renumbering THtElements would silently shift every status.
    const int status = command - 82;
    // A status moves one step at a time, forward or back: from 6 only 5 and 7 are accepted. For
    // the same status or a longer jump only the strip is redrawn, to show the stored status again.
    if (std::abs(status - order->GetInt(kStatusID)) != 1) {
        UpdateOrderParams();
        return;
    }
    if (status == kIssuedStatus) {
        // The question comes only when open tasks remain. Without OK, or without a dialog service,
        // the order keeps its status and the strip is redrawn; nothing has been written yet at
        // this point.
        const int open = OpenTaskCount(order->GetInt64(fID));
        if (open > 0) {
            const QString question =
                QStringLiteral("У заказа есть незавершённые задачи производства: %1. Всё равно выдать заказ?").arg(open);
            if (!gShell.Dialogs ||
                gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"), question) != TfrmMessages::mrOk) {
                UpdateOrderParams();
                return;
            }
        }
    }
    if (gSections.SetBlankMode)
        gSections.SetBlankMode(StatusBlankMode(status));
    {
        const TkvtEventsHold hold(kvtWO_ORDERS());
        order->SetField(kStatusID, TFieldValue(status));
        // The journal's "Изменен" follows the manager's change of the status.
        order->SetField(QStringLiteral("DATI_MODIFIED"), TFieldValue(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now())));
        // From 7 on the order is blocked against recalculation. The flag is only ever set here, so
        // a step back to 6 leaves it as it stands.
        if (status >= 7)
            order->SetField(QStringLiteral("BLOCK_RECALC_FL"), TFieldValue(true));
        if (status == 7)
            if (ITasksService *tasks = TasksManager())
                tasks->SetAllTasksStatusStart();
    }
    FvtaWO_ORDERS->InvalidateRecord(order);
    // The strip has no script of its own that marks the clicked status.
    UpdateOrderParams();
    UpdateOrderCard();
    SaveAll();
    // Comes last, when the record already holds the new status and the save has been requested.
    SendStatusMailIfDue(*order, status);
}

void TFrORDER::paITEM_PARAMSAfterControlCreated(const Html::THtmlElement &AElement, QWidget *AControl)
{
    // Called for each control the panel creates: the template engine gets every one of them, and
    // the rest applies only to the custom run's edit, found by its object name.
    if (FFTemplateEngine)
        FFTemplateEngine->AfterControlCreated(AElement, AControl);
    // The run rule judges what is typed into the custom run and says what it refuses: the edit
    // takes a minus and a value below the field's minimum, so "-5" is refused aloud instead of
    // becoming 5.
    auto *edit = qobject_cast<TkvtEdit *>(AControl);
    if (!edit || edit->objectName() != QLatin1String("edtQuantCustom"))
        return;
    if (TkvtControlBinding *binding = FdnavWO_PROD ? FdnavWO_PROD->Bindings().FindByControl(edit) : nullptr)
        binding->SetAutoApplyFieldDef(false);
    TkvtNumberSettings &number = edit->NumberSettings();
    number.SetInputMode(TkvtInputMode::imInteger);
    number.SetAllowNegative(true);
    number.SetUseMinValue(false);
    number.SetUseMaxValue(false);
    HookLockedRunKeys(edit);
}

// ---- Template selection ----

void TFrORDER::paSEL_LEFTElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (IgnoredClick(AEvent))
        return;
    const QString id = AEvent.Element.Id().trimmed();
    switch (Command(AEvent.Element)) {
    case THtElements::hteBASE_SELECTION:
    case THtElements::hteWORK_TOPIC: {
        // The mode is set before the search text is cleared, because a change of that text is
        // handled by edtSEARCH_SELECTIONChange, which picks the list to refresh by the mode. The
        // same order holds in the other two branches.
        FFSelectionModeID = 3;
        qint64 topic = -1;
        // The prefix is 14 characters long, so "hteWORK_TOPIC_7" gives topic 7. The base selection
        // button, or a topic id without a valid number, sets the topic to -1 and clears the
        // remembered element.
        if (id.startsWith(QLatin1String("hteWORK_TOPIC_")) && IntegerText(id.mid(14), topic)) {
            FFSelectionTopicID = int(topic);
            FFWorkFoElementName = id;
        } else {
            FFSelectionTopicID = -1;
            FFWorkFoElementName.clear();
        }
        FedtSEARCH_SELECTION->SetText(QString());
        FillBaseTemplates(FpaBASE_TEMPLATES);
        FSelectionCards->setCurrentWidget(FcrdBASE_SELECTION);
        break;
    }
    case THtElements::hteFIRM_SELECTION:
        FFSelectionModeID = 2;
        FedtSEARCH_SELECTION->SetText(QString());
        FSelectionCards->setCurrentWidget(FcrdFIRM_SELECTION);
        break;
    case THtElements::hteFAST_SELECTION:
        FFSelectionModeID = 1;
        FvtaFIRM_SELECTION->ClearSearch();
        // Must run before FillBaseTemplates, since it also makes the first topic the current one.
        FillFastSelectionTopics();
        FedtSEARCH_SELECTION->SetText(QString());
        FillBaseTemplates(FpaFAST_BASE_TEMPLATES);
        FSelectionCards->setCurrentWidget(FcrdFAST_SELECTION);
        break;
    default: break;
    }
}

void TFrORDER::FillFastSelectionTopics()
{
    QString html = QStringLiteral("<div class=\"ac-container\">");
    bool first = true;
    if (DMM && DMM->kvtHB_TAGS) {
        for (const TkvtDataRecord *tag :
             DMM->kvtHB_TAGS->FilterAndSort(QStringLiteral("TABLE_ID = 3 AND DELETED = FALSE"), QStringLiteral("NAME"))) {
            const qint64 id = tag->GetInt64(fID);
            // The bare tag id becomes the element's id, which the click handler of this panel
            // turns back into a topic. The name is escaped because it goes into markup, and the
            // three values are filled in by one arg call, so a "%1" inside a name is not replaced.
            html += QStringLiteral("<div class=\"%1\" id=\"%2\">%3</div>")
                        .arg(first ? QStringLiteral("item checked") : QStringLiteral("item"), QString::number(id),
                             HtEscape(tag->GetStr(QStringLiteral("NAME"))));
            // The entry drawn as checked and the current topic are set from the same first tag.
            // With no tags at all the previous topic number stays.
            if (first)
                FFSelectionTopicID = int(id);
            first = false;
        }
    }
    html += QStringLiteral("</div>");
    FpaFAST_BASE_TEMPLATES_TITLE->BeginUpdate();
    FpaFAST_BASE_TEMPLATES_TITLE->SetHtml(html);
    FpaFAST_BASE_TEMPLATES_TITLE->EndUpdate();
}

void TFrORDER::paFAST_BASE_TEMPLATES_TITLEElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (IgnoredClick(AEvent))
        return;
    qint64 topic = 0;
    if (!IntegerText(AEvent.Element.Id(), topic))
        return;
    FFSelectionTopicID = int(topic);
    FillBaseTemplates(FpaFAST_BASE_TEMPLATES);
}

void TFrORDER::edtSEARCH_SELECTIONChange()
{
    // Modes 1 and 3 rebuild their template panel, while mode 2 searches the firm's list by NAME,
    // where an empty or blank text ends the search. Before a selection mode is chosen, typing has
    // no effect.
    switch (FFSelectionModeID) {
    case 1: FillBaseTemplates(FpaFAST_BASE_TEMPLATES); break;
    case 2: {
        const QString text = FedtSEARCH_SELECTION->Text().trimmed();
        if (text.isEmpty())
            FvtaFIRM_SELECTION->ClearSearch();
        else
            FvtaFIRM_SELECTION->QuickSearch(QStringLiteral("NAME"), text);
        break;
    }
    case 3: FillBaseTemplates(FpaBASE_TEMPLATES); break;
    default: break;
    }
}

void TFrORDER::paBASE_TEMPLATESElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (IgnoredClick(AEvent) || Command(AEvent.Element) != THtElements::hteNEW_OR_ITEM)
        return;
    qint64 templateID = 0;
    // The prefix "hteNEW_OR_ITEM_" has 15 characters, so "hteNEW_OR_ITEM_31" gives template 31. An
    // id without a number passes 0 on to ChooseTemplate.
    if (!IntegerText(AEvent.Element.Id().trimmed().mid(15), templateID))
        templateID = 0;
    ChooseTemplate(templateID);
}

void TFrORDER::ChooseTemplate(qint64 ATemplateID)
{
    if (isOrderBlocked()) {
        ShowToastTitled(kNotice, kOrderBlockedText,
                        TkvtToastType::ttError);
        return;
    }
    // -1 stands for "no run given": AppendItemToOrder replaces the quantity only from 1 upwards,
    // so the new item then keeps the quantity of its template.
    int quantity = -1;
    // Option 1 asks for the run, option 0 takes the template's without asking, and any other value
    // adds nothing. Cancelling or a refused run also ends here, before the order has been touched.
    if (gPrimary.PERSSET_Add_sel_prod_opt == 1) {
        QString answer;
        if (!FAskRunSize || !FAskRunSize(answer))
            return;
        const std::optional<int> run = RunSizeOf(TFieldValue(answer));
        if (!run) {
            ShowRefusedRunSize(answer);
            return;
        }
        quantity = *run;
    } else if (gPrimary.PERSSET_Add_sel_prod_opt != 0) {
        return;
    }
    {
        FFBatchInsertMode = true;
        // The destructor clears the flag however AppendItemToOrder is left, early returns
        // included, and the block ends before the recalculation, which therefore runs with batch
        // mode off.
        struct TBatchReset {
            bool &Flag;
            ~TBatchReset() { Flag = false; }
        } reset{FFBatchInsertMode};
        AppendItemToOrder(ATemplateID, quantity);
    }
    // The new item and its components are priced now and count in the order's total.
    RecalcCurrentOrder(true);
    UpdateOrderItemsAndCard();
}

void TFrORDER::AppendItemToOrder(qint64 AProdID, int AQuant)
{
    const TWOEventsHold hold(this);
    TkvtDataRecord *order = GetCurrentOrderRecord();
    // A negative id is a temporary one, given before the server has answered. The item is refused
    // until the order has its real number, and before any counter is raised.
    if (order && order->GetInt64(fID) < 0) {
        ShowToastTitled(kNotice,
                        QStringLiteral("Номер документа все еще не получен.\r\nНеобходимо дождаться соединения с сервером..."),
                        TkvtToastType::ttWarning);
        return;
    }
    TkvtDataRecord *tmpl = DMM && DMM->kvtHB_PRODUCTION ? DMM->kvtHB_PRODUCTION->FindByField(fID, AProdID) : nullptr;
    if (!order || !tmpl)
        return;
    const qint64 orderID = order->GetInt64(fID);
    // The running counter only grows and becomes the item's INTERNAL_INDEX, while
    // PROD_COUNTER_REAL is the number of rows present plus the new one. With a counter of 5 and
    // three rows left, they become 6 and 4. The rows are counted before Add, hence the plus one.
    const int k = order->GetInt(QStringLiteral("PROD_COUNTER")) + 1;
    order->SetField(QStringLiteral("PROD_COUNTER"), TFieldValue(k));
    order->SetField(QStringLiteral("PROD_COUNTER_REAL"),
                    TFieldValue(int(kvtWO_PROD()->FindAllByField(fPARENT_ID, orderID).size()) + 1));
    // The temporary id joins the new item to its copied forms and components, which take it as
    // their parent.
    const qint64 t = nextTempId();

    TkvtDataList *items = kvtWO_PROD();
    const TkvtDataList *templates = DMM->kvtHB_PRODUCTION;
    TkvtDataRecord *item = items->Add();
    const Rtl::TDateTime now = Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now());
    // The order of the tests matters: the item's own date, id and parent, and a given run, are
    // settled before the general copy, which would otherwise bring in the template's values under
    // the same names. A field the template lacks, or has only as a virtual one, stays as Add left
    // it.
    for (const QString &name : items->GetAllFieldNames()) {
        const QString upper = name.toUpper();
        if (items->IsVirtualField(name))
            continue;
        if (upper == QLatin1String("ADDED"))
            item->SetField(name, TFieldValue(now));
        else if (upper == fID)
            item->SetField(name, TFieldValue(t));
        else if (upper == fPARENT_ID)
            item->SetField(name, TFieldValue(orderID));
        else if (AQuant >= 1 && (upper == QLatin1String("QUANTITY") || upper == QLatin1String("QUANTITY_CUSTOM")))
            item->SetField(name, TFieldValue(AQuant));
        else if (templates->GetFieldIndex(name.toLower()) >= 0 && !templates->IsVirtualField(name))
            item->SetField(name, tmpl->GetField(name));
    }
    StartCustomRunFromRun(item);
    // Written after the loop, so that an INTERNAL_INDEX copied from the template is replaced by
    // the item's position in this order.
    item->SetField(QStringLiteral("INTERNAL_INDEX"), TFieldValue(k));

    DMM->CopyDetailDS(TCopyVariant::covaTemplToOrder, DMM->kvtHB_PROD_FORM, kvtWO_PROD_FORM(), AProdID, t);
    DMM->CopyDetailDS(TCopyVariant::covaTemplToOrder, DMM->kvtHB_PROD_COMP, kvtWO_PROD_COMP(), AProdID, t);

    // Links between the copied components refer to positions; the save resolves them to ids.
    for (TkvtDataRecord *comp : kvtWO_PROD_COMP()->FindAllByField(fPARENT_ID, t)) {
        const qint64 parent = comp->GetInt64(QStringLiteral("PARENTCOMP_ID"));
        if (parent == 0)
            continue;
        // The copied link still holds an id from the template, so it is looked up there and not
        // among the order's components. A link to the component with INTERNAL_INDEX 2 becomes -2,
        // the minus telling a position from a real id; a component not found gives 0, no link.
        const TkvtDataRecord *linked = DMM->kvtHB_PROD_COMP->FindByField(fID, parent);
        comp->SetField(QStringLiteral("PARENTCOMP_ID"),
                       TFieldValue(linked ? -linked->GetInt64(QStringLiteral("INTERNAL_INDEX")) : qint64(0)));
    }
}

// ---- Performers and tasks ----

void TFrORDER::paORD_PERFORMERSElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (!AEvent.Element)
        return;
    qint64 performer = 0;
    if (!IntegerText(AEvent.Element.Id(), performer))
        return;
    // Another performer brings another set of tasks, so the old scroll position is not kept for
    // this one update; it is switched back on at the end.
    FpaTASKS->SetPreservePositionOnHtmlChange(false);
    // The filter passed to UpdateTasks names only the order. The performer reaches the service
    // through gPrimary, so both fields have to be set before the call.
    gPrimary.CurPerformerID = qint32(performer);
    gPrimary.CurPerformerName = AEvent.Element.Text().trimmed();
    if (ITasksService *tasks = TasksManager())
        tasks->UpdateTasks(OrderTasksFilter(FCurOrderID));
    FpaTASKS->SetPreservePositionOnHtmlChange(true);
}

void TFrORDER::paORD_TASKS_TMENUElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    if (IgnoredClick(AEvent))
        return;
    ITasksService *tasks = TasksManager();
    // The status tools act on the chosen cards: with none the user is told how to choose.
    const auto status = [this, tasks, &AEvent](int AStatus) {
        if (!tasks)
            return;
        // The title of the clicked tool is passed along with the panel; without a chosen card the
        // status is left alone.
        if (tasks->TaskCardChosen(FpaTASKS, AEvent.Element.Attribute(QStringLiteral("title"))))
            tasks->SetTaskStatus(AStatus);
        SaveAll();
    };
    switch (const THtElements command = Command(AEvent.Element)) {
    // Nothing is saved here because nothing has changed yet: the employee is handled in
    // ProcessPopupMenuCallback once one is picked, and the command noted first tells what the
    // popup was opened for.
    case THtElements::hteSET_TASK_PERFORMER: {
        FActiveFilterElement = command;
        QPointer<TFrORDER> self(this);
        ShowHostPopup(this, FpaORD_TASKS_TMENU, AEvent.Element, frmPopups ? frmPopups->crdEMPLOYEE_LIST : nullptr, nullptr,
                    300, 400, [self](TkvtDataRecord *ARecord) {
                        if (self)
                            self->ProcessPopupMenuCallback(ARecord);
                    });
        break;
    }
    case THtElements::hteDEL_TASK_PERFORMERS:
        if (tasks) {
            tasks->DeleteSelTaskPerformers();
            SaveAll();
        }
        break;
    // The three statuses set here, 1, 2 and 4, all lie in the range OpenTaskCount treats as open,
    // so such tasks still raise the question when the order is issued.
    case THtElements::hteSTART_TASK: status(1); break;
    case THtElements::hteSTOP_TASK: status(2); break;
    case THtElements::hteAGREEM_TASK: status(4); break;
    default: break;
    }
}
