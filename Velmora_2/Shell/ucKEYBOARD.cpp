/*
 * Turns one key or menu command into one action of the program. The dispatcher gathers the
 * section, the page, the name of the active control and the copy buffer state into a context, a
 * side-effect-free decision function picks the action from it, and the dispatcher then runs a
 * handler on the current order tab, the service section or the documents. Handlers change records
 * in the in-memory lists and mostly end with a save through DMA. Copy and paste share one global
 * buffer of ids whose kind says what was copied. Server work such as cloning ends in callbacks,
 * which may run after the tab or grid is gone, so they hold guarded pointers.
 */
#include "Velmora_2/Shell/ucKEYBOARD.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Orders/uSERVICE.h"
#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/ucHtPANELS.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QStackedWidget>

#include <memory>

namespace {

// Section numbers as gPrimary.P holds them; the decision functions compare the context's Section
// with these.
constexpr int kOrders = 2, kTasks = 3, kDocs = 5, kStorage = 6, kService = 11;
// Page numbers of gPrimary.Ch while the service section is open. Other sections give Ch their own
// meaning: DeleteDocs, for example, reads 1 to 4 as the document kind.
constexpr int pgAccounts = 2, pgCommonSettings = 3, pgHandbooks = 4, pgAddWorks = 5, pgTemplates = 6;

const QString kNotice = QStringLiteral("Уведомление");
const QString kDone = QStringLiteral("Готово");
const QString kError = QStringLiteral("Ошибка");

void Warning(const QString &AText) { ShowToastTitled(kNotice, AText, TkvtToastType::ttWarning); }

// Holds a grid's change notifications.
class TGridUpdatesHeld {
public:
    // A null grid is allowed and makes the guard do nothing, so callers need no check of their
    // own.
    explicit TGridUpdatesHeld(TkvtVTAdapter *AGrid) : FGrid(AGrid)
    {
        if (FGrid)
            FGrid->BeginUpdate();
    }
    ~TGridUpdatesHeld()
    {
        // The guarded pointer turns null if the grid is destroyed while held, and the closing call
        // is then skipped.
        if (FGrid)
            FGrid->EndUpdate();
    }
    // A copy would call EndUpdate a second time for a single BeginUpdate, so copying is forbidden.
    TGridUpdatesHeld(const TGridUpdatesHeld &) = delete;
    TGridUpdatesHeld &operator=(const TGridUpdatesHeld &) = delete;

private:
    QPointer<TkvtVTAdapter> FGrid;
};

// Saves all pending changes, or does nothing while there is no data module. Handlers call it after
// their grid guard has closed, so the grid is already released when the save starts.
void Save()
{
    if (DMA)
        DMA->DoSaveAll();
}

// Looks the row up by the tab's stored order id, not by the grid's current row. Answers nullptr
// both when the tab has no order list and when the list has no such id, so callers test once.
TkvtDataRecord *CurrentOrderRow(TFrORDER *ATab)
{
    return ATab->kvtWO_ORDERS() ? ATab->kvtWO_ORDERS()->FindByField(fID, TFieldValue(ATab->CurOrderID())) : nullptr;
}

TFrORDERS *Workspace() { return dynamic_cast<TFrORDERS *>(gOrders.FrORDERS); }

void RefreshTabInfo()
{
    if (TFrORDERS *orders = Workspace())
        orders->DoSetCurrentTabInfo(1);
}

// Deletes the rows of AList whose PARENT_ID is AParentID (and, when given, whose AField is AValue).
void DeleteChildren(TkvtDataList *AList, qint64 AParentID, const QString &AField = {}, qint64 AValue = 0)
{
    if (!AList)
        return;
    // The rows are gathered before the first deletion, so the search does not run over a list that
    // is shrinking. Each record number is read just before its own deletion.
    std::vector<TkvtDataRecord *> rows = AList->FindAllByField(fPARENT_ID, TFieldValue(AParentID));
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (AField.isEmpty() || (*it)->GetInt64(AField, 0) == AValue)
            AList->Delete((*it)->RecNo());
}

// A null list or an id that is not in it is silently ignored, which lets callers pass a row that
// has already gone.
void DeleteByID(TkvtDataList *AList, qint64 AID)
{
    if (AList)
        if (TkvtDataRecord *row = AList->FindByField(fID, TFieldValue(AID)))
            AList->Delete(row->RecNo());
}

// The nearest named widget from AWidget up; a tree of the service section's hierarchies
// answers under its grid's name.
QString NamedAncestor(const QObject *AObject)
{
    // Unnamed objects are passed over before the grid lookup, so a tree must have a name of its
    // own to be answered under its grid's name. The result is compared with literal names in
    // DecideHotKey and ServiceDeleteTarget; renaming a widget there breaks its keys without a
    // compile error.
    for (const QObject *object = AObject; object; object = object->parent()) {
        if (object->objectName().isEmpty())
            continue;
        if (gPrimary.P == kService)
            if (auto *tree = qobject_cast<const TreeGrid::TVirtualTreeGrid *>(object))
                if (const TkvtVTAdapter *grid = TkvtVTAdapter::GetAdapterForTree(tree))
                    return grid->objectName();
        return object->objectName();
    }
    return {};
}

// Indexed by the document kind 1 to 4, hence the empty entry at 0. The words are in the accusative
// because DeleteDocs puts them after the verb in its question.
const char *const kDocKinds[] = {"", "счет", "акт", "накладную", "счет-фактуру\\УПД"};

} // namespace

// ---------------------------------------------------------------------------------------------
// Decisions

THotKeyContext HotKeyContextOf(const QKeySequence &AShortCut, int ASection, int APage, const QString &AControl,
                               bool AFromMenu)
{
    THotKeyContext context;
    // Only the first chord of the sequence counts, and of its modifiers only Ctrl is kept. An
    // empty sequence leaves Key and Ctrl at their defaults.
    if (!AShortCut.isEmpty()) {
        const QKeyCombination combination = AShortCut[0];
        context.Key = combination.key();
        context.Ctrl = combination.keyboardModifiers().testFlag(Qt::ControlModifier);
    }
    context.Section = ASection;
    context.Page = APage;
    context.Control = AControl;
    context.FromMenu = AFromMenu;
    context.CopyBufferFilled = gCopyBufferFilled;
    return context;
}

// Chooses the action from the context alone, touching no globals and no widgets, so it can be
// checked with made-up contexts. Tests run from the top and the first match wins; hkaNone means
// the key does nothing here.
THotKeyAction DecideHotKey(const THotKeyContext &C)
{
    using enum THotKeyAction;
    const QString &ctl = C.Control;
    const bool orders = C.Section == kOrders, service = C.Section == kService;
    const bool shell = ctl == u"JamShellList";
    switch (C.Key) {
    case Qt::Key_Escape: return orders ? hkaLevelBack : hkaNone;
    case Qt::Key_Insert:
        if (orders)
            return C.Ctrl ? hkaCreateBill : hkaToggleSelection;
        return hkaNone;
    // Handled before the Ctrl block, so Ctrl+Delete acts as Delete. In the orders section the
    // focused control decides what goes, and an unlisted control gives no action rather than a
    // guess.
    case Qt::Key_Delete:
        if (orders) {
            if (shell)
                return hkaFilesDelete;
            if (ctl == u"vtWO_ORDERS")
                return hkaDeleteOrder;
            if (ctl == u"hlvORD_ITEMS" || ctl == u"paORDER_CARD")
                return hkaDeleteItems;
            if (ctl == u"paITEM_PARAMS")
                return hkaDeleteOrderParam;
            return hkaNone;
        }
        if (C.Section == kDocs)
            return hkaDeleteDocs;
        if (service)
            return ctl == u"paITEM_PARAMS" ? hkaDeleteTemplParam : hkaServiceDelete;
        return hkaNone;
    default: break;
    }
    // A Ctrl key without a case here falls through to the function keys below, so Ctrl+F2 and
    // Ctrl+F5 act as F2 and F5.
    if (C.Ctrl) {
        switch (C.Key) {
        case Qt::Key_C:
            // The service pages are tested before the file list, so on those two pages the page's
            // own copy wins whatever control has the focus.
            if (service && C.Page == pgTemplates)
                return hkaCopyTemplate;
            if (service && C.Page == pgAddWorks)
                return hkaCopyAddWork;
            if (shell)
                return hkaFilesCopy;
            return orders && ctl == u"hlvORD_ITEMS" ? hkaCopyItems : hkaNone;
        case Qt::Key_D: return orders ? hkaDuplicateOrder : hkaNone;
        case Qt::Key_M: return orders && ctl == u"hlvORD_ITEMS" ? hkaMarkBadQuality : hkaNone;
        case Qt::Key_O: return orders ? hkaSetStatusOpen : hkaNone;
        // Restore needs the grid whose menu was opened, so it is accepted from a menu only. Save
        // on the next line is the reverse and is taken only when it did not come from a menu.
        case Qt::Key_R: return C.FromMenu ? hkaRestore : hkaNone;
        case Qt::Key_S: return C.FromMenu ? hkaNone : hkaSave;
        case Qt::Key_V:
            // Only the filled flag is tested here. Whether the buffer holds the right kind of
            // thing is checked in PasteServiceRow, which can tell the user why it refuses. With an
            // empty buffer the test moves on to the file list.
            if (service && C.Page == pgTemplates && C.CopyBufferFilled)
                return hkaPasteTemplate;
            if (service && C.Page == pgAddWorks && C.CopyBufferFilled)
                return hkaPasteAddWork;
            if (shell)
                return hkaFilesPaste;
            return orders && ctl == u"hlvORD_ITEMS" ? hkaPasteItems : hkaNone;
        case Qt::Key_X: return shell ? hkaFilesCut : hkaNone;
        default: break;
        }
    }
    // The file list comes first, so F2 there renames a file in whatever section it is shown.
    if (C.Key == Qt::Key_F2) {
        if (shell)
            return hkaFilesRename;
        if (C.Section == kStorage)
            return hkaRenameStorageFolder;
        if (service && (C.Page == pgAddWorks || C.Page == pgTemplates))
            return hkaRenameServiceFolder;
        return hkaNone;
    }
    if (C.Key == Qt::Key_F5 && C.Section == kDocs)
        return hkaRefreshDocs;
    if (C.Key == Qt::Key_F5 && C.Section == kTasks)
        return hkaRefreshTasks;
    return hkaNone;
}

// Finds what Delete means on a service page from the focused grid or, failing that, from the last
// page element used. The first match wins: on the additional works page a folder is chosen only
// when neither grid has the focus and the last element is hteDELETE_FOLDER. An unknown page gives
// sdtNothing, and then no question is asked.
TServiceDeleteTarget ServiceDeleteTarget(int APage, const QString &AGrid, THtElements ALastElement, int ACommonCard)
{
    using enum TServiceDeleteTarget;
    using enum THtElements;
    switch (APage) {
    case pgAccounts: return sdtAccounts;
    // The common settings page has several cards; only card 1 (companies) and card 2 (mail
    // templates) have rows to delete.
    case pgCommonSettings: return ACommonCard == 1 ? sdtCompanies : ACommonCard == 2 ? sdtMailTemplates : sdtNothing;
    case pgHandbooks: return sdtHandbookRows;
    case pgAddWorks:
        if (AGrid == u"vtaHB_ADDWORKS" || ALastElement == hteDELETE_RECORD)
            return sdtAddWorks;
        if (AGrid == u"vtaHB_ADDWORKS_PRICE" || ALastElement == hteDELETE_PRICE_RECORD)
            return sdtPriceRows;
        return ALastElement == hteDELETE_FOLDER ? sdtAddWorkFolders : sdtNothing;
    case pgTemplates:
        if (AGrid == u"vtaHB_PRODUCTION" || ALastElement == hteDELETE_RECORD)
            return sdtTemplates;
        if (ALastElement == hteDELETE_COMP)
            return sdtTemplateComp;
        return ALastElement == hteDELETE_FOLDER ? sdtTemplateFolders : sdtNothing;
    default: return sdtNothing;
    }
}

// Gives the object of the question in the accusative, to follow the verb in ServiceDelete. The
// text is empty for sdtNothing, for which the caller has already returned.
QString ServiceDeleteObjectName(TServiceDeleteTarget ATarget)
{
    using enum TServiceDeleteTarget;
    switch (ATarget) {
    case sdtAccounts: return QStringLiteral("текущий аккаунт");
    case sdtCompanies: return QStringLiteral("выбранную организацию");
    case sdtMailTemplates: return QStringLiteral("выбранный шаблон");
    case sdtHandbookRows: return QStringLiteral("текущую запись");
    case sdtAddWorks: return QStringLiteral("выбранную допработу");
    case sdtPriceRows: return QStringLiteral("позицию в прайсе");
    case sdtAddWorkFolders:
    case sdtTemplateFolders: return QStringLiteral("выбранную папку");
    case sdtTemplates: return QStringLiteral("выбранный шаблон");
    case sdtTemplateComp: return QStringLiteral("выбранный компонент");
    case sdtNothing: break;
    }
    return {};
}

// Splits a page element's id into a kind and a number. The number lies between the first
// underscore and the next one or the end: in "material_45" the first underscore is at 8, there is
// no second, and characters 9 to 10 give 45; "format_7_x" gives 7. An unknown kind or a part that
// is not a number gives no result.
std::optional<TParamElementRef> ParseParamElementId(const QString &AId)
{
    static const std::pair<const char *, TParamElementRef::TKind> kKinds[] = {
        {"format_", TParamElementRef::pekFormat},
        {"material_", TParamElementRef::pekMaterial},
        {"prepress_", TParamElementRef::pekPrePress},
        {"postpress_", TParamElementRef::pekPostPress},
    };
    for (const auto &[prefix, kind] : kKinds) {
        if (!AId.contains(QLatin1String(prefix)))
            continue;
        const qsizetype under = AId.indexOf(u'_');
        qsizetype end = AId.indexOf(u'_', under + 1);
        // Without a second underscore the number runs to the end of the id.
        if (end < 0)
            end = AId.size();
        bool ok = false;
        const qint64 id = AId.mid(under + 1, end - under - 1).toLongLong(&ok);
        // The first matching kind decides: a bad number ends the search instead of trying the
        // other kinds.
        if (!ok)
            return std::nullopt;
        return TParamElementRef{kind, id};
    }
    return std::nullopt;
}

// Drops the first five characters of each entry id and keeps the rest if it is a whole number. So
// five characters followed by 17 give "17", while an entry of five characters or fewer leaves an
// empty text, which does not parse and is skipped. The order of the entries is kept.
QStringList ItemIdsFromEntries(const QStringList &AEntryIds)
{
    QStringList ids;
    for (const QString &entry : AEntryIds) {
        const QString id = entry.mid(5);
        bool ok = false;
        id.toLongLong(&ok);
        if (ok)
            ids << id;
    }
    return ids;
}

// ---------------------------------------------------------------------------------------------
// The dispatcher

TKeyboardHandler::TKeyboardHandler(QObject *AParent) : QObject(AParent) { gShell.HotKeys = this; }

// Unregisters only itself, so a handler created later and already registered stays in place.
TKeyboardHandler::~TKeyboardHandler()
{
    if (gShell.HotKeys == this)
        gShell.HotKeys = nullptr;
}

// Asked anew for every command, since the current tab can change between two keys. Answers nullptr
// when there is no workspace or its current frame is not an order tab.
TFrORDER *TKeyboardHandler::CurrentTab()
{
    return gOrders.FrORDERS ? dynamic_cast<TFrORDER *>(gOrders.FrORDERS->GetCurrentFrame()) : nullptr;
}

// Both the replaceable question and the standard box answer 1 for yes; every other answer counts
// as a refusal. The call may be modal, so a caller must recheck whatever could vanish meanwhile.
bool TKeyboardHandler::Confirm(const QString &AText)
{
    const QString caption = QStringLiteral("Подтверждение");
    return (FConfirm ? FConfirm(caption, AText) : ShowConfirmMessage(caption, AText)) == 1;
}

// Finds the control a command is meant for. A menu action is resolved through the component its
// menu was opened over, a key through the library's focused input, then the sender if it is a
// widget, then Qt's focus widget. AFromMenu and AMenuGrid are reset first, so they hold this
// call's answer on every path.
QString TKeyboardHandler::ControlName(QObject *ASender, bool &AFromMenu, TkvtVTAdapter *&AMenuGrid) const
{
    AFromMenu = false;
    AMenuGrid = nullptr;
    if (auto *item = qobject_cast<QAction *>(ASender)) {
        AFromMenu = true;
        QObject *component = TDMM::PopupComponent(item);
        AMenuGrid = qobject_cast<TkvtVTAdapter *>(component);
        // On these two pages the name must be that of the grid under the menu, as
        // ServiceDeleteTarget tells the works grid from the price grid by it. Elsewhere the
        // focused control is named even for a menu command.
        if (gPrimary.P == kService && (gPrimary.Ch == pgAddWorks || gPrimary.Ch == pgTemplates) && component)
            return component->objectName();
        return NamedAncestor(QApplication::focusWidget());
    }
    // The library's inputs never take Qt's focus: the one that has the input focus is the
    // active control.
    if (auto *input = dynamic_cast<QWidget *>(FocusedInput()))
        return NamedAncestor(input);
    if (qobject_cast<QWidget *>(ASender))
        return NamedAncestor(ASender);
    return NamedAncestor(QApplication::focusWidget());
}

// Runs one command in three stages: actions that need neither a tab nor the service frame, then
// those of the service section, then those of the current order tab. An action added to
// DecideHotKey needs its case in the stage that has the objects it uses.
void TKeyboardHandler::gmKEYB_HANDLER(QObject *ASender, const QKeySequence &AShortCut)
{
    if (AShortCut.isEmpty())
        return;
    bool fromMenu = false;
    TkvtVTAdapter *menuGrid = nullptr;
    const QString control = ControlName(ASender, fromMenu, menuGrid);
    const THotKeyContext context = HotKeyContextOf(AShortCut, gPrimary.P, gPrimary.Ch, control, fromMenu);

    using enum THotKeyAction;
    const THotKeyAction action = DecideHotKey(context);
    if (action == hkaNone)
        return;
    TFrORDER *tab = CurrentTab();
    auto *service = dynamic_cast<TFrSERVICE *>(gOrders.FrSERVICE);
    switch (action) {
    case hkaFilesDelete:
    case hkaFilesCopy:
    case hkaFilesPaste:
    case hkaFilesCut:
    case hkaFilesRename:
        // File commands are handed to whoever set FFilesCommand; with nobody listening they end
        // here without effect.
        if (FFilesCommand)
            FFilesCommand(action);
        return;
    case hkaDeleteDocs: DeleteDocs(); return;
    case hkaRefreshDocs: RefreshDocs(); return;
    case hkaRefreshTasks:
        if (gSections.FrTASKS)
            gSections.FrTASKS->ReloadTasks();
        return;
    case hkaRenameStorageFolder:
        if (gSections.FrSTORAGE)
            gSections.FrSTORAGE->RenameFolder();
        return;
    case hkaRestore: Restore(menuGrid, context.Section); return;
    case hkaSave:
        // An open card's own save first; else the section's own Save: on the accounts page it
        // sends a typed password too.
        if (frmPopups && frmPopups->PressApplyOfOpenCard())
            return;
        if (context.Section == kService && gOrders.FrSERVICE)
            gOrders.FrSERVICE->SaveCommand();
        else
            Save();
        return;
    default: break;
    }
    if (context.Section == kService) {
        // The service frame may not exist yet. The command ends here in any case and never falls
        // through to the order tab, which can be open behind the section.
        if (!service)
            return;
        switch (action) {
        case hkaDeleteTemplParam: DeleteTemplParam(service); break;
        case hkaServiceDelete:
            // Del typed into an edit of the section is the edit's.
            if (!dynamic_cast<TkvtEdit *>(FocusedInput()))
                ServiceDelete(service, context.Control);
            break;
        case hkaCopyTemplate: CopyServiceRow(service, true); break;
        case hkaCopyAddWork: CopyServiceRow(service, false); break;
        case hkaPasteTemplate: PasteServiceRow(service, true); break;
        case hkaPasteAddWork: PasteServiceRow(service, false); break;
        case hkaRenameServiceFolder:
            // The context knows only the page, so the page picks which of the two hierarchies is
            // renamed.
            service->RenameFolder(context.Page == pgAddWorks ? service->vtaHB_ADDWORKS() : service->vtaHB_PRODUCTION());
            break;
        default: break;
        }
        return;
    }
    // Everything below works on an order tab, so without one the command is dropped.
    if (!tab)
        return;
    switch (action) {
    case hkaLevelBack: LevelBack(tab); break;
    case hkaCreateBill: CreateBill(tab); break;
    case hkaToggleSelection: ToggleSelection(tab); break;
    case hkaDeleteOrder: DeleteOrder(tab); break;
    case hkaDeleteItems:
    case hkaDeleteOrderParam:
        // A blocked order deletes nothing, and says why.
        if (tab->isOrderBlocked())
            TFrORDER::ShowBlockedToast();
        else if (action == hkaDeleteItems)
            DeleteItems(tab);
        else
            DeleteOrderParam(tab);
        break;
    case hkaCopyItems: CopyItems(tab); break;
    case hkaDuplicateOrder:
        // A duplicate is not started while the tab is still saving; the key is ignored, not
        // queued.
        if (!tab->SaveRunning())
            DuplicateOrder(tab);
        break;
    case hkaMarkBadQuality: MarkBadQuality(tab); break;
    case hkaSetStatusOpen:
        // From a menu the grid under the menu is changed. From the keyboard it is the orders grid,
        // and only while it is the active control, so Ctrl+O typed elsewhere in the tab does not
        // change a status.
        if (menuGrid)
            SetStatusOpen(menuGrid);
        else if (context.Control == u"vtWO_ORDERS")
            SetStatusOpen(tab->vtaWO_ORDERS());
        break;
    case hkaPasteItems: PasteItems(tab); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Orders

void TKeyboardHandler::LevelBack(TFrORDER *ATab)
{
    // The selection card is not part of the ordinary chain of levels: leaving it leads to level 1
    // whatever the stored level is.
    if (ATab->CenterCards() && ATab->CenterCards()->currentWidget() == ATab->crdSELECTION()) {
        ATab->SetNavLevel(1);
        RefreshTabInfo();
        return;
    }
    const int level = ATab->NavLevel();
    // Level 0 is the top and the selection level is -1, so neither can go further back here.
    if (level < 1)
        return;
    ATab->SetNavLevel(level - 1);
    RefreshTabInfo();
    // Back on the top level, the order that was open is selected again in the grid. From level 2
    // the first Escape leads to 1 and leaves the grid alone; the second leads to 0 and selects.
    if (level - 1 == 0 && ATab->vtaWO_ORDERS())
        ATab->vtaWO_ORDERS()->SelectByID(ATab->CurOrderID());
    Save();
}

void TKeyboardHandler::CreateBill(TFrORDER *ATab)
{
    TkvtDataRecord *order = ATab->vtaWO_ORDERS() ? ATab->vtaWO_ORDERS()->CurrentRecord() : nullptr;
    if (!order) {
        Warning(QStringLiteral("Выберите заказ"));
        return;
    }
    const qint64 id = order->GetInt64(fID, 0);
    // An order that has no server id yet cannot be the parent of a document, so the user is asked
    // to wait.
    if (id < 1) {
        Warning(QStringLiteral("Номер заказа все еще не получен.\r\nНеобходимо дождаться соединения с сервером..."));
        return;
    }
    // The grid's current row may differ from the tab's stored order; the tab is moved to the order
    // that gets the bill.
    ATab->SetCurOrderID(id);
    // The id and the company are copied out here because the callback can run later, when the
    // record pointer may no longer hold.
    const int company = int(order->GetInt64(QStringLiteral("OUR_COMPANY_ID"), 0));
    // The bill's positions are made from the order's saved rows: while the tab saves, the bill
    // waits for the save's end.
    ATab->WhenSaveEnds([id, company](bool ASuccess, const QString &) {
        if (!ASuccess) {
            Warning(QStringLiteral("Заказ № %1 не сохранен, счет не создан.").arg(id));
            return;
        }
        if (DMA)
            DMA->CreateDocFromParent(TBKDocKind::dkBill, id, 0, company);
    });
}

// Switches between the selection level -1 and level 1: from -1 it goes to 1 and saves, from any
// other level it goes to -1 and rebuilds the selection panel. The page number is set to 0 first,
// which DeleteItems reads to decide whether it saves at once.
void TKeyboardHandler::ToggleSelection(TFrORDER *ATab)
{
    gPrimary.Ch = 0;
    ATab->SetNavLevel(ATab->NavLevel() == -1 ? 1 : -1);
    RefreshTabInfo();
    if (ATab->NavLevel() == 1) {
        Save();
        return;
    }
    ATab->RebuildSelectionPanel();
}

void TKeyboardHandler::DeleteOrder(TFrORDER *ATab)
{
    TkvtDataRecord *order = CurrentOrderRow(ATab);
    if (!order)
        return;
    if (!Confirm(QStringLiteral("Удалить заказ № %1 ?").arg(order->GetInt64(fID, 0))))
        return;
    {
        // The mark is set in an inner scope so that the grid is released before the save. The row
        // is only marked deleted, not removed from the list, and Restore clears the same mark.
        TGridUpdatesHeld held(ATab->vtaWO_ORDERS());
        order->SetField(fDELETED, TFieldValue(true));
    }
    Save();
}

// Fills the shared copy buffer from the tab's selection. CopyItems, DeleteItems and MarkBadQuality
// all call it, so each of them replaces what was copied before. An empty selection empties the
// buffer and its flag but leaves the kind as it was.
void TKeyboardHandler::CollectSelectedItems(TFrORDER *ATab)
{
    gCopyBuffer = ItemIdsFromEntries(ATab->SelectedItemEntryIds());
    gCopyBufferFilled = !gCopyBuffer.isEmpty();
    if (gCopyBufferFilled)
        gCopyBufferKind = TCopyBufferKind::cbkOrderItems;
}

// Deletes the selected items with everything under them, from the leaves up: the item's formats,
// then for each component its materials, works and subcontractor rows, then the component, and the
// item last. The parents' ids are needed to find the children, so the order must stay. Afterwards
// the order's counter and price are renewed.
void TKeyboardHandler::DeleteItems(TFrORDER *ATab)
{
    QPointer<TFrORDER> tab(ATab);
    const TWOEventsHold held{QPointer<TFrORDER>(ATab)};
    CollectSelectedItems(ATab);
    if (gCopyBuffer.isEmpty())
        return;
    QString question;
    // One item is asked about by its title if it has one; several are asked about by their number
    // only.
    if (gCopyBuffer.size() == 1) {
        const QString title = ATab->FocusedItemTitle();
        question = title.isEmpty() ? QStringLiteral("Удалить выбранную позицию ?")
                                   : QStringLiteral("Удалить позицию \"%1\" ?").arg(title);
    } else {
        question = QStringLiteral("Удалить выбранные позиции (%1 шт.) ?").arg(gCopyBuffer.size());
    }
    QWidget *focused = QApplication::focusWidget();
    // The tab can be closed while the question is open; the guarded pointer tells, and the raw one
    // must not be used before this test.
    if (!Confirm(question) || !tab)
        return;
    if (focused)
        focused->setFocus();
    TkvtDataList *items = ATab->kvtWO_PROD(), *comps = ATab->kvtWO_PROD_COMP();
    for (auto it = gCopyBuffer.crbegin(); it != gCopyBuffer.crend(); ++it) {
        const qint64 itemID = it->toLongLong();
        // An id whose item is no longer in the list is skipped together with its children.
        if (!items->FindByField(fID, TFieldValue(itemID)))
            continue;
        DeleteChildren(ATab->kvtWO_PROD_FORM(), itemID);
        std::vector<TkvtDataRecord *> rows = comps->FindAllByField(fPARENT_ID, TFieldValue(itemID));
        for (auto comp = rows.rbegin(); comp != rows.rend(); ++comp) {
            // Read before the component is deleted, since its children are found by this id.
            const qint64 compID = (*comp)->GetInt64(fID, 0);
            for (TkvtDataList *list : {ATab->kvtWO_PROD_COMP_MAT(), ATab->kvtWO_PROD_COMP_PREPR(),
                                       ATab->kvtWO_PROD_COMP_POSTP(), ATab->kvtWO_PROD_COMP_SUBCO()})
                DeleteChildren(list, compID);
            comps->Delete((*comp)->RecNo());
        }
        DeleteByID(items, itemID);
    }
    // Counted from the rows that are left, after the loop: with five items and two deleted, the
    // counter becomes 3. Counting anew also stays right when some ids were skipped.
    if (TkvtDataRecord *order = CurrentOrderRow(ATab))
        order->SetField(QStringLiteral("PROD_COUNTER_REAL"),
                        TFieldValue(qint64(items->FindAllByField(fPARENT_ID, TFieldValue(ATab->CurOrderID())).size())));
    if (gOrders.Pricing)
        gOrders.Pricing->RecalcCurrentOrder(true);
    ATab->UpdateOrderItemsAndCard();
    // On page 0, which ToggleSelection sets, the deletion is not saved here; ToggleSelection saves
    // when it returns to level 1.
    if (gPrimary.Ch != 0)
        Save();
}

// Deletes the format, material or work behind the page element noted in gPrimary.CurElement, then
// removes it from the page and recalculates the price. An element whose id does not parse is left
// alone.
void TKeyboardHandler::DeleteOrderParam(TFrORDER *ATab)
{
    const Html::THtmlElement element = gPrimary.CurElement;
    if (!element)
        return;
    const std::optional<TParamElementRef> ref = ParseParamElementId(element.Id());
    if (!ref)
        return;
    const TWOEventsHold held{QPointer<TFrORDER>(ATab)};
    switch (ref->Kind) {
    case TParamElementRef::pekFormat:
        // The number in a format or material id is the handbook value, not the row's own id. So
        // "format_7" deletes the current item's rows with FORMAT_ID 7, while "prepress_31" deletes
        // the one row whose ID is 31.
        DeleteChildren(ATab->kvtWO_PROD_FORM(), ATab->CurItemID(), QStringLiteral("FORMAT_ID"), ref->RowID);
        break;
    case TParamElementRef::pekMaterial:
        DeleteChildren(ATab->kvtWO_PROD_COMP_MAT(), ATab->CurCompID(), QStringLiteral("MATERIAL_ID"), ref->RowID);
        // The component carries a material id of its own besides the material rows; it is set to
        // -1 so that it no longer points to the material just removed.
        if (TkvtDataRecord *comp = ATab->kvtWO_PROD_COMP()->FindByField(fID, TFieldValue(ATab->CurCompID())))
            comp->SetField(QStringLiteral("MATERIAL_ID"), TFieldValue(qint64(-1)));
        break;
    case TParamElementRef::pekPrePress: DeleteByID(ATab->kvtWO_PROD_COMP_PREPR(), ref->RowID); break;
    case TParamElementRef::pekPostPress: DeleteByID(ATab->kvtWO_PROD_COMP_POSTP(), ref->RowID); break;
    }
    QVariant ignored;
    // The page's own script function takes the element out at once. Its result is not needed, but
    // the call requires a place for it.
    HtRunFunction(ATab->paITEM_PARAMS_Panel(), QStringLiteral("delete_item"), {element.Id()}, ignored);
    if (gOrders.Pricing)
        gOrders.Pricing->RecalcCurrentOrder(true);
    Save();
    // The parameter page is rebuilt only when it belongs to an open item at level 2.
    if (ATab->NavLevel() == 2 && ATab->CurItemID() != 0)
        ATab->RebuildItemParams();
}

// Only ids are copied. The items are read when they are pasted, so changes made in between can end
// up in the clone.
void TKeyboardHandler::CopyItems(TFrORDER *ATab)
{
    CollectSelectedItems(ATab);
    if (!gCopyBuffer.isEmpty())
        ShowToastTitled(QStringLiteral("Копирование"), QStringLiteral("Скопировано изделий: %1").arg(gCopyBuffer.size()),
                        TkvtToastType::ttInfo);
}

// Flips the flag of each selected item separately: in a mixed selection the marked items become
// unmarked and the others marked.
void TKeyboardHandler::MarkBadQuality(TFrORDER *ATab)
{
    CollectSelectedItems(ATab);
    const QString field = QStringLiteral("BAD_QUALITY_FL");
    for (const QString &id : std::as_const(gCopyBuffer))
        if (TkvtDataRecord *item = ATab->kvtWO_PROD()->FindByField(fID, TFieldValue(id.toLongLong())))
            item->SetField(field, TFieldValue(!item->GetBool(field)));
    Save();
}

// Creates a new order with the source's company, customer and contact and a reference to the
// source. No items are copied here.
void TKeyboardHandler::DuplicateOrder(TFrORDER *ATab)
{
    TkvtDataRecord *source = CurrentOrderRow(ATab);
    TkvtVTAdapter *grid = ATab->vtaWO_ORDERS();
    if (!source || !grid || !DMM)
        return;
    // The values are held apart from the record because changing the journal's page can replace
    // its rows before the copy is added.
    struct TSource {
        qint64 ID;
        TFieldValue Company, Customer, Contact;
    };
    const TSource noted{source->GetInt64(fID, 0), source->GetField(QStringLiteral("OUR_COMPANY_ID")),
                        source->GetField(QStringLiteral("CUSTOMER_ID")), source->GetField(QStringLiteral("CONTACT_ID"))};
    // The copy goes onto the first page; from another page it waits until that page has come.
    const auto add = [tab = QPointer<TFrORDER>(ATab), noted] {
        // The tab may have been closed while the first page was loading, so everything is looked
        // up again instead of being captured.
        TkvtVTAdapter *journal = tab ? tab->vtaWO_ORDERS() : nullptr;
        if (!journal || !DMM)
            return;
        if (DMA)
            DMA->BeginBusy();
        // Ends the busy state on every way out of the function, including the early return when no
        // row could be added. Being outside the inner scope, it also covers the refresh and the
        // save.
        struct TEndBusy {
            ~TEndBusy()
            {
                if (DMA)
                    DMA->EndBusy();
            }
        } endBusy;
        qint64 newID = 0;
        {
            TGridUpdatesHeld held(journal);
            TkvtDataRecord *row = journal->AddRecord();
            if (!row)
                return;
            // The row needs an id before the server has given one; the tab is pointed at the same
            // temporary id so that both agree on the current order.
            newID = nextTempId();
            tab->SetCurOrderID(newID);
            row->SetField(fID, TFieldValue(newID));
            row->SetField(QStringLiteral("OUR_COMPANY_ID"), noted.Company);
            row->SetField(QStringLiteral("CUSTOMER_ID"), noted.Customer);
            row->SetField(QStringLiteral("CONTACT_ID"), noted.Contact);
            row->SetField(QStringLiteral("MANAGER_ID"), TFieldValue(qint64(DMM->USER_ID)));
            row->SetField(QStringLiteral("IS_CLONE_FL"), TFieldValue(true));
            row->SetField(QStringLiteral("CLONE_ORIG_ID"), TFieldValue(noted.ID));
            row->SetField(QStringLiteral("STATUS_ID"), TFieldValue(qint64(5)));
            row->SetField(QStringLiteral("PAYMENT_TYPE_ID"), DMM->GetCommonOption(QStringLiteral("DEF_PAYMENT_TYPE_ID")));
        }
        // The grid's notifications are released by now. It is refreshed from the list first, and
        // then the new row is selected by its id.
        journal->RefreshFromList();
        journal->SelectByID(newID);
        Save();
    };
    // True means the first page is already shown and the copy is added now; otherwise the same
    // function is called once that page has come.
    if (TFrORDERS::JournalOnFirstPage(ATab, grid, add))
        add();
}

// Clones the buffered items into the current order on the server. The checks run before any state
// is changed: a filled buffer, no paste running, an order that exists, is not blocked and has its
// server id.
void TKeyboardHandler::PasteItems(TFrORDER *ATab)
{
    if (!gCopyBufferFilled || gPasteInProgress)
        return;
    TkvtDataRecord *order = CurrentOrderRow(ATab);
    if (!order)
        return;
    // The buffer is kept until a paste really starts: a refused one leaves it for the next try.
    if (order->GetBool(QStringLiteral("BLOCK_RECALC_FL"))) {
        ShowToastTitled(kNotice, kOrderBlockedText,
                        TkvtToastType::ttError);
        return;
    }
    // A negative id is a temporary one, which the server does not know, so it cannot be the target
    // of a clone.
    if (order->GetInt64(fID, 0) < 0) {
        Warning(QStringLiteral("Номер документа все еще не получен.\r\nНеобходимо дождаться соединения с сервером..."));
        return;
    }
    if (!DMA)
        return;
    gPasteInProgress = true;
    // Once started, the buffer counts as used, so the same items must be copied again for another
    // paste. The list itself stays, as only the flag is cleared.
    gCopyBufferFilled = false;
    const int count = int(gCopyBuffer.size());
    const QString ids = gCopyBuffer.join(u',');
    DMA->BeginBusy();
    // The paste's state lives until its last callback has run.
    struct TPaste {
        QPointer<TFrORDER> Tab;
        int Count = 0;
        TkvtToastHandle Toast;
        // Makes the end of the busy state happen once at most, so that the single BeginBusy above
        // is not balanced twice.
        bool BusyHeld = true;
        void EndBusy()
        {
            if (BusyHeld && DMA)
                DMA->EndBusy();
            BusyHeld = false;
        }
    };
    auto paste = std::make_shared<TPaste>();
    paste->Tab = ATab;
    paste->Count = count;
    paste->Toast = ShowProgressToast(QStringLiteral("Вставка изделий (%1 шт.)").arg(count),
                                     QStringLiteral("Клонирование на сервере..."));
    // The shared state is captured by value, which keeps the toast alive as long as a callback can
    // still run. The caption is copied too, since the update runs on another thread's turn.
    auto onProgress = [paste](const QString &ACaption, double AFraction) {
        auto apply = [paste, ACaption, AFraction] {
            paste->Toast.SetProgressValue(float(AFraction));
            paste->Toast.SetMessage(ACaption);
        };
        // From the worker: blocking, on the main thread (at once when already there).
        Threading::Synchronize(qApp, apply);
    };
    auto onDone = [paste] {
        paste->Toast.SetProgressValue(1);
        paste->Toast.SetMessage(QStringLiteral("Готово! Клонировано %1 изделий.").arg(paste->Count));
        paste->EndBusy();
        // The tab may be closed before the server answers. The toast and the busy state are
        // finished regardless; only the page update needs the tab.
        if (paste->Tab) {
            paste->Tab->UpdateOrderItemsAndCard();
            RefreshTabInfo();
        }
        paste->Toast.CloseToast();
    };
    auto onError = [paste](const QString &AError) {
        paste->EndBusy();
        paste->Toast.CloseToast();
        ShowToastTitled(kError, ServerErrorText(AError, QStringLiteral("Клонирование")), TkvtToastType::ttError);
    };
    DMA->CloneOrderItems(ATab, int(order->GetInt64(fID, 0)), ids, count, onProgress, onDone, onError);
}

void TKeyboardHandler::SetStatusOpen(TkvtVTAdapter *AGrid)
{
    if (!AGrid)
        return;
    const std::vector<TkvtDataRecord *> rows = AGrid->CurrentRecords();
    {
        TGridUpdatesHeld held(AGrid);
        // Taken once before the loop, so all the rows changed together carry the same time.
        const TFieldValue now(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()));
        for (TkvtDataRecord *row : rows) {
            row->SetField(QStringLiteral("DATI_MODIFIED"), now);
            row->SetField(QStringLiteral("STATUS_ID"), TFieldValue(qint64(3)));
        }
    }
    Save();
    AGrid->RefreshFromList();
}

// Clears the deleted mark on the rows selected in the grid whose menu was used, in any section. A
// null grid means the menu was not opened over a grid, and nothing happens.
void TKeyboardHandler::Restore(TkvtVTAdapter *AGrid, int ASection)
{
    if (!AGrid)
        return;
    const std::vector<TkvtDataRecord *> rows = AGrid->CurrentRecords();
    if (rows.empty())
        return;
    {
        TGridUpdatesHeld held(AGrid);
        const TFieldValue now(Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()));
        for (TkvtDataRecord *row : rows) {
            // Only orders get a new modification time; rows of other sections just lose the mark.
            if (ASection == kOrders)
                row->SetField(QStringLiteral("DATI_MODIFIED"), now);
            row->SetField(fDELETED, TFieldValue(false));
        }
    }
    Save();
    AGrid->RefreshFromList();
    ShowToastTitled(kDone, QStringLiteral("Запись восстановлена!"), TkvtToastType::ttSuccess);
}

// ---------------------------------------------------------------------------------------------
// Documents

void TKeyboardHandler::DeleteDocs()
{
    IFrDOCS *docs = gSections.FrDOCS;
    const int kind = gPrimary.Ch;
    // The kind indexes both the array of grids and kDocKinds, each with an unused entry 0 and
    // valid up to 4, so this range test must change along with them.
    if (!docs || kind < 1 || kind > 4)
        return;
    TkvtVTAdapter *grids[] = {nullptr, docs->vtaBK_DOCS_1_SCH(), docs->vtaBK_DOCS_2_ACT(), docs->vtaBK_DOCS_3_NAK(),
                              docs->vtaBK_DOCS_4_FAC()};
    TkvtVTAdapter *grid = grids[kind];
    if (!grid || !grid->CurrentRecord())
        return;
    // The question names every document that goes, not only the current one.
    std::vector<TkvtDataRecord *> rows = grid->CurrentRecords();
    // With nothing selected, the current document is taken, so the list is never empty when the
    // question is built.
    if (rows.empty())
        rows.push_back(grid->CurrentRecord());
    QStringList numbers;
    for (const TkvtDataRecord *row : rows)
        numbers << QString::number(row->GetInt64(QStringLiteral("NUM"), 0));
    // For two selected bills numbered 12 and 15 the question reads "Удалить счет № 12, 15 ?".
    if (!Confirm(QStringLiteral("Удалить %1 № %2 ?").arg(QString::fromUtf8(kDocKinds[kind]), numbers.join(QStringLiteral(", ")))))
        return;
    // Marked deleted, not removed: the row stays struck out and its menu restores it.
    {
        TGridUpdatesHeld held(grid);
        for (TkvtDataRecord *row : rows)
            row->SetField(fDELETED, TFieldValue(true));
    }
    grid->RefreshFromList();
    Save();
}

// Refreshes all four document grids, not only the one on screen, so that switching the kind
// afterwards shows fresh rows.
void TKeyboardHandler::RefreshDocs()
{
    if (IFrDOCS *docs = gSections.FrDOCS)
        for (TkvtVTAdapter *grid :
             {docs->vtaBK_DOCS_1_SCH(), docs->vtaBK_DOCS_2_ACT(), docs->vtaBK_DOCS_3_NAK(), docs->vtaBK_DOCS_4_FAC()})
            if (grid)
                grid->RefreshAfterExternalChange();
}

// ---------------------------------------------------------------------------------------------
// Service section

void TKeyboardHandler::ServiceDelete(TFrSERVICE *AService, const QString &AGrid)
{
    const int commonCard = AService->HotKeyCommonCard();
    // Decided once, before the question. The switch below uses this same answer, so a change of
    // the last page element while the question is open cannot alter the kind of thing being
    // deleted.
    const TServiceDeleteTarget target = ServiceDeleteTarget(gPrimary.Ch, AGrid, gPrimary.LastHTElement, commonCard);
    // Nothing to delete: nothing to ask.
    if (target == TServiceDeleteTarget::sdtNothing)
        return;
    if (!Confirm(QStringLiteral("Удалить %1 ?").arg(ServiceDeleteObjectName(target))))
        return;
    using enum TServiceDeleteTarget;
    switch (target) {
    case sdtAccounts: AService->SoftDeleteSelected(AService->vtaACCOUNTS); break;
    case sdtCompanies: AService->SoftDeleteSelected(AService->vtaOUR_FIRMS); break;
    case sdtMailTemplates: AService->SoftDeleteSelected(AService->vtaMAIL_TEMPLATES); break;
    case sdtHandbookRows: AService->SoftDeleteSelected(AService->vtaHANDBOOKS); break;
    case sdtAddWorks:
    // Works and their folders are rows of one hierarchy grid, so both go through the same call;
    // only the question differs. Templates are handled the same way.
    case sdtAddWorkFolders: AService->SoftDeleteSelected(AService->vtaHB_ADDWORKS()); break;
    case sdtTemplates:
    case sdtTemplateFolders: AService->SoftDeleteSelected(AService->vtaHB_PRODUCTION()); break;
    case sdtPriceRows:
        if (TkvtVTAdapter *prices = AService->vtaHB_ADDWORKS_PRICE()) {
            // Price rows are deleted outright, not marked through the section as the other grids'
            // rows are, so the save is called here.
            prices->DeleteSelected();
            Save();
        }
        break;
    case sdtTemplateComp: AService->DeleteCurrentTemplateComp(); break;
    case sdtNothing: break;
    }
}

// The template counterpart of DeleteOrderParam: the same element ids, but the rows lie in the
// handbook lists of DMM and no price is recalculated.
void TKeyboardHandler::DeleteTemplParam(TFrSERVICE *AService)
{
    const Html::THtmlElement element = gPrimary.CurElement;
    if (!element || !DMM)
        return;
    const std::optional<TParamElementRef> ref = ParseParamElementId(element.Id());
    if (!ref)
        return;
    // Formats hang on the template itself, hence its current row; materials hang on the component
    // and use the section's component id.
    const TkvtDataRecord *templ = AService->vtaHB_PRODUCTION() ? AService->vtaHB_PRODUCTION()->CurrentRecord() : nullptr;
    switch (ref->Kind) {
    case TParamElementRef::pekFormat:
        if (templ)
            DeleteChildren(DMM->kvtHB_PROD_FORM, templ->GetInt64(fID, 0), QStringLiteral("FORMAT_ID"), ref->RowID);
        break;
    case TParamElementRef::pekMaterial:
        DeleteChildren(DMM->kvtHB_PROD_COMP_MAT, AService->CurCompID(), QStringLiteral("MATERIAL_ID"), ref->RowID);
        break;
    case TParamElementRef::pekPrePress: DeleteByID(DMM->kvtHB_PROD_COMP_PREPR, ref->RowID); break;
    case TParamElementRef::pekPostPress: DeleteByID(DMM->kvtHB_PROD_COMP_POSTP, ref->RowID); break;
    }
    QVariant ignored;
    HtRunFunction(AService->paITEM_PARAMS, QStringLiteral("delete_item"), {element.Id()}, ignored);
    Save();
}

// Puts the id of one template or additional work into the buffer that order items use too. The
// kind is stored with it, so that a paste elsewhere can refuse it.
void TKeyboardHandler::CopyServiceRow(TFrSERVICE *AService, bool ATemplate)
{
    TkvtVTAdapter *grid = ATemplate ? AService->vtaHB_PRODUCTION() : AService->vtaHB_ADDWORKS();
    // A selected node for which the grid gives a parent record, such as a folder, is not something
    // to copy; the user is then asked to choose a template or a work.
    const TkvtDataRecord *row = grid && grid->Tree() && !grid->GetParentRecordFromNode(grid->Tree()->GetFirstSelected())
                                    ? grid->CurrentRecord()
                                    : nullptr;
    if (!row) {
        Warning(ATemplate ? QStringLiteral("Выберите шаблон для копирования")
                          : QStringLiteral("Выберите допработу для копирования"));
        return;
    }
    gCopyBuffer = QStringList{QString::number(row->GetInt64(fID, 0))};
    gCopyBufferFilled = true;
    gCopyBufferKind = ATemplate ? TCopyBufferKind::cbkTemplate : TCopyBufferKind::cbkAddWork;
    ShowToastTitled(QStringLiteral("Копирование"),
                    ATemplate ? QStringLiteral("Шаблон скопирован в буфер") : QStringLiteral("Допработа скопирована в буфер"),
                    TkvtToastType::ttInfo);
}

// Checks the buffer's kind, finds the target folder and starts the clone, saving the hierarchies
// first if they have unsaved changes. Each refusal caused by the user's choice is explained in a
// warning; a paste already running is ignored silently.
void TKeyboardHandler::PasteServiceRow(TFrSERVICE *AService, bool ATemplate)
{
    if (gCopyBufferKind != (ATemplate ? TCopyBufferKind::cbkTemplate : TCopyBufferKind::cbkAddWork)) {
        Warning(ATemplate ? QStringLiteral("В буфере не шаблон. Скопируйте шаблон для вставки в этот раздел.")
                          : QStringLiteral("В буфере не допработа. Скопируйте допработу для вставки в этот раздел."));
        return;
    }
    if (gPasteInProgress || !DMA || !DMM)
        return;
    TkvtVTAdapter *grid = ATemplate ? AService->vtaHB_PRODUCTION() : AService->vtaHB_ADDWORKS();
    if (!grid)
        return;
    // The folder of the current row, else the selected or remembered folder.
    TkvtDataList *folders = ATemplate ? DMM->kvtHB_PRODUCTION_FO : DMM->kvtHB_ADDWORKS_FOLDERS;
    const TkvtDataRecord *row = grid->CurrentRecord();
    // With a current row, the folder is the one its PARENT_ID names; without one, the section is
    // asked for its folder. A row whose folder is not in the list gives no folder, and the paste
    // is refused below.
    const TkvtDataRecord *folder = !row                ? AService->GetCurrentFolderRecord(grid)
                                   : folders            ? folders->FindByField(fID, row->GetField(fPARENT_ID))
                                                        : nullptr;
    if (!folder || folder->GetInt64(fID, 0) == 0) {
        Warning(ATemplate ? QStringLiteral("Выберите папку для вставки шаблона") : QStringLiteral("Выберите папку для вставки допработы"));
        return;
    }
    if ((gCopyBuffer.isEmpty() ? 0 : gCopyBuffer.first().toLongLong()) == 0) {
        Warning(ATemplate ? QStringLiteral("Буфер шаблона пуст") : QStringLiteral("Буфер допработы пуст"));
        return;
    }
    // Nothing is waiting to be saved, so the folder's id is already final and the clone can start
    // at once.
    if (!DMA->HierarchiesChanged()) {
        CloneServiceRow(grid, folder->GetInt64(fID, 0), ATemplate);
        return;
    }
    // The copy is made of what the user sees: edits not saved yet go to the server first. The
    // save gives a new folder and a new copied row their server ids; the folder is found again
    // by its record.
    gPasteInProgress = true;
    // The save ends later, and the handler, the grid or the folder list may be gone by then; the
    // callback checks all three.
    QPointer<TKeyboardHandler> self(this);
    QPointer<TkvtVTAdapter> target(grid);
    QPointer<TkvtDataList> folderList(folders);
    // The record number is kept instead of the id because the save may change the id: a new
    // folder's temporary id is replaced by the server's.
    const qint32 folderRecNo = folder->RecNo();
    DMA->SaveChangedHierarchies([self, target, folderList, folderRecNo, ATemplate](bool ASuccess, const QString &) {
        // Cleared before anything else, so a failed save does not block later pastes.
        // CloneServiceRow sets it again for its own run.
        gPasteInProgress = false;
        // A failed save has said why in its own toast.
        if (!self || !target || !folderList || !ASuccess)
            return;
        if (const TkvtDataRecord *saved = folderList->FindByRecNo(folderRecNo))
            self->CloneServiceRow(target, saved->GetInt64(fID, 0), ATemplate);
    });
}

// Asks the server to clone the buffered row into the given folder and reports the outcome in a
// toast. The buffer stays filled, so unlike order items the same row can be pasted several times.
void TKeyboardHandler::CloneServiceRow(TkvtVTAdapter *AGrid, qint64 AFolderID, bool ATemplate)
{
    // Read here rather than passed in, so that after a save the id is the one the buffer holds
    // now.
    const qint64 source = gCopyBuffer.isEmpty() ? 0 : gCopyBuffer.first().toLongLong();
    QPointer<TkvtVTAdapter> target(AGrid);
    gPasteInProgress = true;
    TkvtToastHandle toast = ShowProgressToast(ATemplate ? QStringLiteral("Клонирование шаблона") : QStringLiteral("Клонирование допработы"),
                                              QStringLiteral("Клонирование на сервере..."));
    // The toast handle is captured by value, and mutable lets the callback work on its own copy of
    // it.
    auto onComplete = [toast, target, ATemplate](bool ASuccess, const QString &AError, qint64 ANewID) mutable {
        toast.CloseToast();
        // Reset for success and failure alike, before the result is looked at, so that the next
        // paste is possible either way.
        gPasteInProgress = false;
        if (!ASuccess) {
            ShowToastTitled(kError,
                            ServerErrorText(AError, ATemplate ? QStringLiteral("Клонирование шаблона") : QStringLiteral("Клонирование допработы")),
                            TkvtToastType::ttError);
            return;
        }
        // Without the grid there is nothing to refresh, but the clone was made on the server all
        // the same, so the success toast still follows.
        if (target) {
            target->RefreshTree();
            target->SelectByID(ANewID);
        }
        ShowToastTitled(kDone, ATemplate ? QStringLiteral("Шаблон склонирован") : QStringLiteral("Допработа склонирована"),
                        TkvtToastType::ttSuccess);
    };
    if (ATemplate)
        DMA->CloneTemplate(source, AFolderID, onComplete);
    else
        DMA->CloneAddWork(source, AFolderID, onComplete);
}
