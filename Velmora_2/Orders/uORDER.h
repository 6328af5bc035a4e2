#pragma once

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QTextEdit;
class TkvtDateEdit;
class TkvtLabel;
class TkvtMemo;
class TkvtPaginator;
class TkvtSmartPanel;
class TTemplateEngine;
struct TWOBatchWriter;
enum class TPopupRequestType;
namespace Html {
class THtmlClickEvent;
class THtmlElement;
}
namespace TreeGrid {
class TVirtualTreeGrid;
}
namespace Json {
class Value;
}

// The journal's search box, created by the filter panel's markup ("control" of type
// "TkvtSearchEdit"). Leaving it or pressing Enter with a new text stores the text in the current
// order tab and loads page 1; emptying it while a search was in force does the same. Enter opens
// the order once the search leaves one.
class TkvtSearchEdit : public TkvtEdit {
    Q_OBJECT

public:
    explicit TkvtSearchEdit(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);

protected:
    void DoExit() override;
    void DoChange() override;
    void HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;
    void HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;

private:
    void ApplySearchText();
};

// The order editor: one per tab of the orders workspace, plus the hidden spare one. It keeps its
// own copy of one page of orders and of everything below them in ten work-order lists, shows
// them in a paged grid, HTML panels and the parameter panel, and answers the popup window.
class TFrORDER final : public QWidget, public Widgets::TComponent, public IFrORDER, public IPopupHost {
    Q_OBJECT

public:
    // Offset of the folder rows in the firm-template tree, keeping them apart from templates.
    static constexpr qint64 kFolderIDOffset = 1000000;
    static constexpr int kOrdersPageSize = 50;

    // The frame's parent is AOwner; the workspace frees it.
    explicit TFrORDER(QWidget *AOwner = nullptr);
    ~TFrORDER() override;

    // ---- ICalcOrderTab ----
    TkvtDataList *kvtWO_ORDERS() const override { return FLists[0]; }
    TkvtDataList *kvtWO_PROD() const override { return FLists[1]; }
    TkvtDataList *kvtWO_PROD_FORM() const override { return FLists[2]; }
    TkvtDataList *kvtWO_PROD_COMP() const override { return FLists[3]; }
    TkvtDataList *kvtWO_PROD_COMP_MAT() const override { return FLists[4]; }
    TkvtDataList *kvtWO_PROD_COMP_PREPR() const override { return FLists[5]; }
    TkvtDataList *kvtWO_PROD_COMP_POSTP() const override { return FLists[6]; }
    TkvtDataList *kvtWO_PROD_COMP_SUBCO() const override { return FLists[7]; }
    TkvtDataList *kvtWO_MESSAGES() const override { return FLists[8]; }
    TkvtDataList *kvtWO_PAYMENTS() const override { return FLists[9]; }
    qint64 CurOrderID() const override { return FCurOrderID; }
    // Suspension is not counted: one resume ends any number of suspends.
    void WO_SuspendEvents() override;
    void WO_ResumeEvents() override;
    void BeginBusy() override;
    void EndBusy() override;
    void RefreshOrdersGrid() override;

    // ---- IFrORDER ----
    TkvtVTAdapter *vtaWO_ORDERS() const override { return FvtaWO_ORDERS; }
    int NavLevel() const override { return FNavLevel; }
    Rtl::TDateTime StartOrdersPeriod() const override { return FStartOrdersPeriod; }
    Rtl::TDateTime EndOrdersPeriod() const override { return FEndOrdersPeriod; }
    int CurOrderStatusFilterID() const override { return FCurOrderStatusFilterID; }
    int CurPayTypeFilterId() const override { return FCurPayTypeFilterId; }
    int CurPaySizeFilterId() const override { return FCurPaySizeFilterId; }
    int CurManagerFilterId() const override { return FCurManagerFilterId; }
    int CurWarehouseFilterId() const override { return FCurWarehouseFilterId; }
    int CurTagsFilterId() const override { return FCurTagsFilterId; }
    QString CurOrderSearchText() const override { return FCurOrderSearchText; }
    bool FDataLoaded() const override { return FFDataLoaded; }
    void SetFDataLoaded(bool AValue) override { FFDataLoaded = AValue; }
    qint64 FPendingCustomerNegID() const override { return FFPendingCustomerNegID; }
    void SetFPendingCustomerNegID(qint64 AValue) override { FFPendingCustomerNegID = AValue; }
    qint64 FPendingContactNegID() const override { return FFPendingContactNegID; }
    void SetFPendingContactNegID(qint64 AValue) override { FFPendingContactNegID = AValue; }
    TkvtLookupComboBox *cbbCUSTOMER() const override { return FcbbCUSTOMER; }
    TkvtLookupComboBox *cbbCONTACT() const override { return FcbbCONTACT; }
    TkvtDataNavigator *dnavWO_PROD_COMP() const override { return FdnavWO_PROD_COMP; }
    QWidget *paITEM_PARAMS() const override;
    Html::THtmlPanel *hlvORD_ITEMS() const override { return FhlvORD_ITEMS; }
    // The item list selects one entry at most: its focused one.
    int SelectedItemCount() const override;
    void UpdateOrderCard() override;
    void UpdateItemCard() override;
    void UpdateOrderItemsAndCard() override;
    // Finishes pending in-place edits and sorting of the item, pre-press, component and
    // post-press navigators, in this order.
    void CommitPendingEdits() override;
    // Any of the ten lists has unsaved changes.
    bool HasWOChanges() const override;
    void SaveWO_Start(TWOSaveCompleteProc AOnComplete) override;
    bool HasDirtyTables() const override { return !FFDirtyTables.isEmpty(); }
    void FlushDirtyTables() override;
    // Binds the lookups, the order grid and the firm-template tree to the data model.
    void ActivateFrameBindings() override;
    // Binds the shared popup window's and the frame's edit controls to the current records; a
    // frame warming up binds only its own grid and comment edit.
    void SetupDropDownBindings() override;
    void TemplatesChanged() override;

    // ---- IPopupHost ----
    THtElements GetActiveFilterElement() const override { return FActiveFilterElement; }
    void SetActiveFilterElement(THtElements AElement) override { FActiveFilterElement = AElement; }
    Rtl::TDateTime GetStartPeriod() const override { return FStartOrdersPeriod; }
    Rtl::TDateTime GetEndPeriod() const override { return FEndOrdersPeriod; }
    void SetStartPeriod(Rtl::TDateTime AValue) override { FStartOrdersPeriod = AValue; }
    void SetEndPeriod(Rtl::TDateTime AValue) override { FEndOrdersPeriod = AValue; }
    quint8 GetOrderListMode() const override { return FCurOrderListMode; }
    qint64 GetCurOrderID() const override { return FCurOrderID; }
    // The order grid's current record; nullptr without grid or current row.
    TkvtDataRecord *GetCurrentOrderRecord() const override;
    TkvtDataNavigator *GetNavProdComp() const override { return FdnavWO_PROD_COMP; }
    TkvtDataNavigator *GetNavProd() const override { return FdnavWO_PROD; }
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return FdnavWO_PROD_COMP_PREPR; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return FdnavWO_PROD_COMP_POSTP; }

    // ---- Operations ----
    // True when the order grid's current record has BLOCK_RECALC_FL set.
    bool isOrderBlocked() const;
    // The lock's toast, unless a toast is on screen.
    static void ShowBlockedToast();
    // The workspace's new-order and new-draft buttons follow the drafts filter.
    void SyncTopMenuButtons();
    // PARENT_ID := ANewID on every row of AChildDL whose PARENT_ID is AOldID (nullptr ignored).
    void UpdateChildParentIDs(TkvtDataList *AChildDL, qint64 ANewID, qint64 AOldID);
    // The same for the children of a list by batch index: 0 items and messages; 1 formats and
    // components; 3 materials, pre-press, post-press and sub-contracting; others nothing.
    void PropagateParentIDs(int ATableIndex, qint64 ANewID, qint64 AOldID);
    // Fills paBASE_TEMPLATES or paFAST_BASE_TEMPLATES with the template buttons of the selection.
    void FillBaseTemplates(Html::THtmlPanel *APanel);
    // The journal's default filters: the current year, orders in work, every other filter off.
    void ResetOrdersFilter();
    // A click on the item's parameter page goes to the template engine, which then names the
    // current component.
    void paITEM_PARAMSElementClickEx(const Html::THtmlClickEvent &AEvent);
    // A control created by the filter panel's markup: "edtSearchEdit" becomes the grid's search.
    void pafsSEARCH_FILTERAfterControlCreated(const Html::THtmlElement &AElement, QWidget *AControl);

    // ---- Order list and cards ----
    // UpdateOrderItemsAndCard, UpdateOrderCard and UpdateItemCard are above (IFrORDER).
    // Shows the status strip of the current order and marks its status.
    void UpdateOrderParams();
    // Tasks of the order not done yet (under way, waiting, put off or on agreement).
    int OpenTaskCount(qint64 AOrderID) const;
    // The item list keeps no bold entries.
    void ResetBoldElements(Html::THtmlPanel *AListView);
    // The item list's focus names the current item; a double click opens it.
    void hlvORD_ITEMSChange(QObject *ASender);
    void hlvORD_ITEMSDblClick(QObject *ASender);

    // ---- Saving ----
    // SaveWO_Start sends the ten lists' changes as one SP_WO_BATCH_SAVE batch. Its AOnComplete,
    // when given, runs exactly once with the outcome and holds one busy level of the data module
    // that the caller gives back (TDMA::EndBusy); asked while a save of this tab runs, it sends
    // nothing and completes when that save has ended.
    // A batch save or the copy of a cloned order's items runs.
    bool SaveRunning() const { return FFSaveInProgress || FFCloneInProgress; }
    // Components naming a parent component by the negative of its INTERNAL_INDEX get that
    // component's ID (0 when their item has none); one more save is queued when any was resolved.
    void ResolveParentCompIDs();
    // The save's settings and the seams tests replace (uORDER.Save_p.h).
    struct TSaveState;
    TSaveState &SaveState();

    // ---- Field rules and grid events ----
    // A field a blocked order still accepts in AList for the logged-in user's role.
    bool IsAllowedOnBlockedOrder(const TkvtDataList *AList, const QString &AFieldName) const;
    // OnFieldChanging of the orders and detail lists: refuses edits of a blocked order.
    void DoFieldChanging(TkvtDataList *AList, TkvtDataRecord *ARecord, bool &Allow, const Rtl::TVariant &ANewValue,
                         const Rtl::TVariant &AOldValue, const QString &AFieldName);
    // OnRecordChanged of the detail lists: stamps, undoes, recalculates and saves.
    void RecordChanged(TkvtDataList *AList, TkvtDataRecord *ARecord, TChangeType AChangeType);
    // OnFieldPost of the item, component, pre-press and post-press navigators.
    void HandleNavFieldPost(TkvtDataNavigator *ANavigator, TkvtDataRecord *ARecord, const TFieldValue &AValue,
                            const QString &AFieldName);
    // At level 2 with a current item: its parameter page again and the item card.
    void RebuildItemParams();
    // The order grid's events.
    void VTAdapterAfterFocusChanged(TkvtDataRecord *ARecord);
    void VTAdapterDoubleClick(TkvtDataRecord *ARecord);
    void VTAdapterAfterDrawText(TkvtDataRecord *ARecord, QPainter &ACanvas, int AColumn, const QString &AText,
                                const QRect &ACellRect, bool ASelected);
    void vtaWO_ORDERSBeforeCellPaint(QPainter &ACanvas, int AColumn, const QRect &ACellRect, bool &Handled);
    void vtaWO_ORDERSPaintText(TkvtDataRecord *ARecord, QPainter &ACanvas, int AColumn, bool ASelected,
                               bool &Handled);
    void vtaWO_ORDERSFieldPost(TkvtDataRecord *ARecord, const QString &AFieldName, const TFieldValue &ANewValue);
    void vtaWO_ORDERSNodeClick(Qt::MouseButton AButton, const QPoint &AGlobalPos);
    // A double click, or Enter, on a template of the firm-template tree chooses it; folders
    // choose nothing.
    void vtaFIRM_SELECTIONDblClick(TkvtDataRecord *ARecord);
    // The add-new entries of the customer and contact drop-downs.
    void cbbCUSTOMERNoMatchClick(const QString &ASearchText);
    void cbbCONTACTNoMatchClick(const QString &ASearchText);

    // ---- Changes from other users ----
    // The frame's entity-bus handler: copies other users' and other tabs' changes into its lists.
    void HandleEntityChanged(const struct TkvtEntityChangeInfo &AInfo);
    // Repaints for the waiting table names and empties the list of them.
    void ApplyPendingRefresh();
    // Rows whose change was skipped while saving or editing, by table; re-read from the server once
    // the save ends or the row is clean.
    const QHash<QString, QSet<qint64>> &SkippedChanges() const { return FSkippedChanges; }
    void RereadSkippedChanges();
    // The journal filter of this tab holds the order row.
    bool MatchesJournalFilter(const TkvtDataRecord *AOrder) const;

    // ---- Tasks and chat ----
    // The tab as the tasks manager's host; made on first use, owned by the tab.
    class ITasksHost *TasksHost();
    // The lists, panels and ids the tasks manager works on; the chat is paORD_CHAT.
    void GetTasksContext(struct TTasksHostContext &Ctx) const;
    // The tasks manager's chat renderer works on this tab's composer (made anew when it did not).
    void BindChatProducer();
    // The chat's send button: the composer's message becomes a message row of the order.
    void paSENDElementClickEx(const Html::THtmlClickEvent &AEvent);

    // ---- Popup host ----
    // Opens the shared popup window for this frame under AElement of APanel: AActive becomes the
    // active filter element, ACard is prepared over AList with AParam, and each choice goes to
    // ProcessPopupFilterCallback (AFilter) or ProcessPopupMenuCallback. Nothing without the window.
    void OpenPopupAt(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, THtElements AActive, QWidget *ACard,
                     TkvtDataList *AList, int AParam, int AWidth, int AHeight, bool AMultiSelect, bool AFilter);
    // The template engine's pick lists (OnPopupRequest), opened under the clicked element of the
    // parameter page.
    void DoPopupRequest(TPopupRequestType ARequestType, const Html::THtmlElement &AElement, TkvtDataRecord *ARecord);
    // A journal filter was chosen: the filter field and the element's caption follow it, then
    // page 1 of the journal is loaded.
    void ProcessPopupFilterCallback(TkvtDataRecord *ARecord);
    // A choice of a menu, card or pick list, by the active filter element; ARecord may be nullptr
    // (the payments and additional-work cards answer with none).
    void ProcessPopupMenuCallback(TkvtDataRecord *ARecord);
    // Adds the performer to every checked task of paTASKS that has no row of it yet.
    void AssignTaskPerformer(qint64 APerformerID, const QString &APerformerName);
    // What the payments of the current order add up to.
    double PaidByPayments() const;
    // The payments window's answer: the order's payment is the sum of its payments, its balance
    // what is left of its sum; the tasks of an order in production are extended; the Save command.
    void TakeOrderPayments();

    // ---- Editor commands ----
    // The clicks of the tab's command panels. A click without id, a double click or one on a
    // "disabled" element does nothing, except where a handler says otherwise.
    // The journal's filter bar: default filters, the orders/drafts slider, the details button and
    // the filter popups.
    void pafsSEARCH_FILTERElementClickEx(const Html::THtmlClickEvent &AEvent);
    // The item-card menu; its ids are the indexes of the item cards.
    void paORD_MENUElementClickEx(const Html::THtmlClickEvent &AEvent);
    void paFILES_MENUElementClickEx(const Html::THtmlClickEvent &AEvent);
    // A files-menu command, as its element's click runs it.
    void FilesMenuCommand(THtElements ACommand);
    // The order card and the item card: copy menus, detail popups and the item rows.
    void paORDER_CARDElementClickEx(const Html::THtmlClickEvent &AEvent);
    void edtPAYMENT_SUMMouseDown();
    // The payments window closed: payments added or deleted there count also when it was left
    // without "Сохранить".
    void PaymentsWindowClosed();
    // The status strip: a step of one forward or back changes the status, locks the order from
    // "Производство" on, saves and sends the status mail; any other click redraws the strip.
    void paORD_PARAMSElementClickEx(const Html::THtmlClickEvent &AEvent);
    void paITEM_PARAMSAfterControlCreated(const Html::THtmlElement &AElement, QWidget *AControl);
    // The template selection: the left pane, the fast-selection topics, the template buttons and
    // the search edit.
    void paSEL_LEFTElementClickEx(const Html::THtmlClickEvent &AEvent);
    void paFAST_BASE_TEMPLATES_TITLEElementClickEx(const Html::THtmlClickEvent &AEvent);
    void paBASE_TEMPLATESElementClickEx(const Html::THtmlClickEvent &AEvent);
    // The production template ATemplateID becomes a new item of the current order, priced at
    // once; refused on a blocked order, and asking the run size when the user's option says so.
    void ChooseTemplate(qint64 ATemplateID);
    void edtSEARCH_SELECTIONChange();
    // The fast-selection topics of the templates (tags of table 3), the first one chosen.
    void FillFastSelectionTopics();
    // A new item of the current order from the production template AProdID, with the run size
    // AQuant when it is at least 1 (else the template's). Refused while the order has no server id.
    void AppendItemToOrder(qint64 AProdID, int AQuant);
    // The performers strip and the tasks menu of the operations card.
    void paORD_PERFORMERSElementClickEx(const Html::THtmlClickEvent &AEvent);
    void paORD_TASKS_TMENUElementClickEx(const Html::THtmlClickEvent &AEvent);
    // The run size asked when a template is chosen with "Ввод тиража"; false on cancel.
    std::function<bool(QString &AValue)> FAskRunSize;
    // Binds the panels above to their handlers; the constructor calls it.
    void SetupEditorCommands();

    // ---- Hot keys ----
    // Ids of the item list's selected entries ("item_" + item id).
    QStringList SelectedItemEntryIds() const;
    // The trimmed text of the focused entry's h3; empty without one.
    QString FocusedItemTitle() const;
    // paSEL_LEFT anew with the selection buttons and one per production folder, then the
    // company's default folder chosen and clicked.
    void RebuildSelectionPanel();
    // The key-up commands of the item menu and card: Insert and Delete through the hot keys.
    void KeyNewItem();
    void KeyDeleteItems();

    // ---- Files ----
    // The files card became active: the panel starts afresh on the sources tab.
    void ShowFilesCard();
    // The order-files panel on this tab's files card, showing the current order's folder.
    void PlaceFilesPanel();
    // A new order got its server id: its folders are made, a warning toast names those that failed.
    static void CreateNewOrderFolders(qint64 AOrderID);

    // ---- State ----
    void SetNavLevel(int AValue) { FNavLevel = AValue; }
    void SetCurOrderID(qint64 AValue) { FCurOrderID = AValue; }
    qint64 CurItemID() const { return FCurItemID; }
    void SetCurItemID(qint64 AValue) { FCurItemID = AValue; }
    qint64 CurCompID() const { return FCurCompID; }
    void SetCurCompID(qint64 AValue) { FCurCompID = AValue; }
    int CurFilesTabID() const { return FCurFilesTabID; }
    void SetCurFilesTabID(int AValue) { FCurFilesTabID = AValue; }
    quint8 CurOrderListMode() const { return FCurOrderListMode; }
    void SetCurOrderListMode(quint8 AValue) { FCurOrderListMode = AValue; }
    void SetCurOrderStatusFilterID(int AValue) { FCurOrderStatusFilterID = AValue; }
    void SetCurOrderSearchText(const QString &AValue) { FCurOrderSearchText = AValue; }
    bool FWarmingUp() const { return FFWarmingUp; }
    void SetFWarmingUp(bool AValue) { FFWarmingUp = AValue; }
    bool FSaveInProgress() const { return FFSaveInProgress; }
    void SetFSaveInProgress(bool AValue) { FFSaveInProgress = AValue; }
    // AOnEnd runs when the running save or clone of this tab ends (at once, successful, when none
    // runs); each waiter runs once, in the order they came.
    void WhenSaveEnds(TWOSaveCompleteProc AOnEnd);
    // The batch save or the clone ended: both flags clear and the waiters learn the outcome.
    void SaveEnded(bool ASuccess, const QString &AError);
    bool FCloneInProgress() const { return FFCloneInProgress; }
    void SetFCloneInProgress(bool AValue) { FFCloneInProgress = AValue; }
    bool FRecalcInProgress() const { return FFRecalcInProgress; }
    void SetFRecalcInProgress(bool AValue) { FFRecalcInProgress = AValue; }
    bool FBatchInsertMode() const { return FFBatchInsertMode; }
    void SetFBatchInsertMode(bool AValue) { FFBatchInsertMode = AValue; }
    qint64 FNewLocOrderID() const { return FFNewLocOrderID; }
    void SetFNewLocOrderID(qint64 AValue) { FFNewLocOrderID = AValue; }
    int FSelectionModeID() const { return FFSelectionModeID; }
    void SetFSelectionModeID(int AValue) { FFSelectionModeID = AValue; }
    int FSelectionTopicID() const { return FFSelectionTopicID; }
    void SetFSelectionTopicID(int AValue) { FFSelectionTopicID = AValue; }
    const QString &FWorkFoElementName() const { return FFWorkFoElementName; }
    void SetFWorkFoElementName(const QString &AValue) { FFWorkFoElementName = AValue; }
    // Upper-case names of tables changed by other users and not shown yet; sorted, no duplicates.
    const QStringList &FDirtyTables() const { return FFDirtyTables; }
    void AddDirtyTable(const QString &ATableName);
    // Texts of the open order's customer and contact.
    QString CurCustomer, CurCustomerPhone, CurCustomerEmail, CurContact, CurContStatPhone, CurContMobPhone,
        CurContEmail;

    // ---- Lists without a server table ----
    TkvtDataList *kvtVIRT_TECH_CARD_MAT() const { return FVirtLists[0]; }
    TkvtDataList *kvtVIRT_HT_LIST_ITEMS() const { return FVirtLists[1]; }
    TkvtDataList *kvtVIRT_PRODUCTION() const { return FVirtLists[2]; }

    // ---- Components ----
    QStackedWidget *CenterCards() const { return FCenterCards; }
    QWidget *crdLEV_0_ORDERS() const { return FcrdLEV_0_ORDERS; }
    QWidget *crdLEV_1_ITEMS() const { return FcrdLEV_1_ITEMS; }
    QWidget *crdLEV_2_COMPS() const { return FcrdLEV_2_COMPS; }
    QWidget *crdSELECTION() const { return FcrdSELECTION; }
    QStackedWidget *ItemCards() const { return FItemCards; }
    QWidget *crd_0_PARAMS() const { return Fcrd_0_PARAMS; }
    QWidget *crd_1_CONTENT() const { return Fcrd_1_CONTENT; }
    QWidget *crd_2_OPERATIONS() const { return Fcrd_2_OPERATIONS; }
    QWidget *crd_3_FILES() const { return Fcrd_3_FILES; }
    QStackedWidget *SelectionCards() const { return FSelectionCards; }
    QWidget *crdBASE_SELECTION() const { return FcrdBASE_SELECTION; }
    QWidget *crdFAST_SELECTION() const { return FcrdFAST_SELECTION; }
    QWidget *crdFIRM_SELECTION() const { return FcrdFIRM_SELECTION; }
    QStackedWidget *RightCards() const { return FRightCards; }
    QWidget *crdLEV_0_ORDER_CARD() const { return FcrdLEV_0_ORDER_CARD; }
    QWidget *crdLEV_1_ITEM_CARD() const { return FcrdLEV_1_ITEM_CARD; }
    TreeGrid::TVirtualTreeGrid *vtWO_ORDERS() const { return FvtWO_ORDERS; }
    TkvtPaginator *tvVTPaginator() const { return FtvVTPaginator; }
    Html::THtmlPanel *pafsSEARCH_FILTER() const { return FpafsSEARCH_FILTER; }
    Html::THtmlPanel *paORD_MENU() const { return FpaORD_MENU; }
    Html::THtmlPanel *paORD_PARAMS() const { return FpaORD_PARAMS; }
    TkvtSmartPanel *smpORDER() const { return FsmpORDER; }
    TkvtLookupComboBox *cbbOUR_COMPANY() const { return FcbbOUR_COMPANY; }
    TkvtLookupComboBox *cbbPAYMENT_TYPE() const { return FcbbPAYMENT_TYPE; }
    TkvtLookupComboBox *cbbDELIVERY_TYPE() const { return FcbbDELIVERY_TYPE; }
    TkvtEdit *edtPAYMENT_SUM() const { return FedtPAYMENT_SUM; }
    TkvtEdit *edtDELIVERY_COST() const { return FedtDELIVERY_COST; }
    TkvtDateEdit *edtDELIVERY_DATI() const { return FedtDELIVERY_DATI; }
    TkvtMemo *mmoDELIVERY_ADDRESS() const { return FmmoDELIVERY_ADDRESS; }
    Html::THtmlPanel *paORD_PERFORMERS() const { return FpaORD_PERFORMERS; }
    Html::THtmlPanel *paTASKS() const { return FpaTASKS; }
    Html::THtmlPanel *paORD_TASKS_TMENU() const { return FpaORD_TASKS_TMENU; }
    Html::THtmlPanel *paORD_CHAT() const { return FpaORD_CHAT; }
    QWidget *paCHAT_PANEL() const { return FpaCHAT_PANEL; }
    QTextEdit *HtmlEditor1() const { return FHtmlEditor1; }
    Html::THtmlPanel *paSEND() const { return FpaSEND; }
    TkvtEdit *edtCHAT_SEARCH() const { return FedtCHAT_SEARCH; }
    TkvtLabel *lblFOLDER_PATH() const { return FlblFOLDER_PATH; }
    Html::THtmlPanel *paFILES_MENU() const { return FpaFILES_MENU; }
    TkvtEdit *edtCOMMENT() const { return FedtCOMMENT; }
    Html::THtmlPanel *paITEM_MENU() const { return FpaITEM_MENU; }
    Html::THtmlPanel *paSEL_LEFT() const { return FpaSEL_LEFT; }
    TkvtEdit *edtSEARCH_SELECTION() const { return FedtSEARCH_SELECTION; }
    Html::THtmlPanel *paBASE_TEMPLATES() const { return FpaBASE_TEMPLATES; }
    Html::THtmlPanel *paFAST_BASE_TEMPLATES_TITLE() const { return FpaFAST_BASE_TEMPLATES_TITLE; }
    Html::THtmlPanel *paFAST_BASE_TEMPLATES() const { return FpaFAST_BASE_TEMPLATES; }
    TreeGrid::TVirtualTreeGrid *vtFIRM_SELECTION() const { return FvtFIRM_SELECTION; }
    TkvtVTAdapter *vtaFIRM_SELECTION() const { return FvtaFIRM_SELECTION; }
    QWidget *paRIGHT_PAGER() const { return FpaRIGHT_PAGER; }
    Html::THtmlPanel *paRIGHT_TOP_MENU() const { return FpaRIGHT_TOP_MENU; }
    Html::THtmlPanel *paORDER_CARD() const { return FpaORDER_CARD; }
    Html::THtmlPanel *paITEM_CARD() const { return FpaITEM_CARD; }
    TkvtDataNavigator *dnavWO_PROD() const { return FdnavWO_PROD; }
    TkvtDataNavigator *dnavWO_PROD_COMP_PREPR() const { return FdnavWO_PROD_COMP_PREPR; }
    TkvtDataNavigator *dnavWO_PROD_COMP_POSTP() const { return FdnavWO_PROD_COMP_POSTP; }
    Html::THtmlPanel *paITEM_PARAMS_Panel() const { return FpaITEM_PARAMS; }
    // The renderer of the item's parameter page.
    TTemplateEngine *FTemplateEngine() const { return FFTemplateEngine.get(); }
    // The grid's search box once the filter panel has made it.
    TkvtSearchEdit *edtSearchEdit() const { return FedtSearchEdit; }
    // The journal's one row opened, when the search leaves only it.
    void OpenSingleMatch();

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void CreateComponents();
    void SetupSearchFilter();
    // Enter on the journal's focused row opens the order as a double click does; true when it took
    // the key.
    bool JournalKeyPress(const QKeyEvent &AKey);
    // The fixed markup and selection scripts of the menu panels.
    void SetupMenuPanels();
    void CreateTemplateEngine();
    // A write of the parameter page: recalculation, the cards and the Save command, unless the
    // order is blocked.
    void ParametersChanged();
    void RecalcAndSave();
    void CreateLists();
    void AddLookupFields();
    void AddComputedFields();
    // The computed fields of the orders list.
    QString OrderShortText(const TkvtDataRecord *AOrder) const;
    QString StatusExText(const TkvtDataRecord *AOrder) const;
    QString OrderContentText(const TkvtDataRecord *AOrder) const;
    void SetupOrderGrid();
    void StyleAdapter(TkvtVTAdapter *AAdapter);
    void BuildFirmTemplateTree();
    // The filter of the production templates that the template panels show.
    QString BaseTemplatesFilter() const;
    void BindLookups();
    void BindOrderGrid();
    void BindItemComment();
    // Gives the popup window's controls back when this frame bound them last.
    void DetachPopupBindings();
    // The frame whose bindings the popup window's controls carry.
    inline static QPointer<TFrORDER> FPopupBindingsOwner;

    // Order list and cards
    // Markup, style sheets and handlers of the item list, the two cards and the status panel.
    void SetupCards();
    // One entry of the item list per item and one cost row of the order card, for the order.
    QString FillItemListRows();
    // The item list's component lines of one item, its data texts escaped.
    QString ItemComponentLines(qint64 AItemID) const;

    // Saving
    struct TSaveRun;
    void SendBatch(const std::shared_ptr<TSaveRun> &ARun);
    // The lists' changes as the run's batch; false when none is to go: no change left, none the
    // batch would carry (taken as saved), or a text that cannot be written (AError, told).
    bool WriteBatch(const std::shared_ptr<TSaveRun> &ARun, QString &AError);
    // The screen after changes were undone under it.
    void ShowUndoneChanges();
    // What the tab's batch save does its own way, for the save that follows the answer.
    TWOBatchWriter BatchWriter(const std::shared_ptr<TSaveRun> &ARun);
    // The answer of one batch; a failure ends the save with its text.
    void ProcessBatchResult(const std::shared_ptr<TSaveRun> &ARun, const Json::Value *AReply, const QString &AError);
    void NewOrderSaved(const std::shared_ptr<TSaveRun> &ARun);
    void StartClone(const std::shared_ptr<TSaveRun> &ARun, qint64 ASourceID, const QStringList &AItemIDs);
    // The save of ARun ended: flags, waiters, completion, and one more save when changes remain.
    void FinishSave(const std::shared_ptr<TSaveRun> &ARun, bool ASuccess, const QString &AError);
    std::shared_ptr<TSaveState> FSaveState;

    // Field rules and grid events
    void SetupFieldRules();
    // A run size is a whole number of one or more, given as a number or as its text.
    static std::optional<int> RunSizeOf(const TFieldValue &AValue);
    // QUANTITY_CUSTOM := the item's run when it holds no run size; true when it was set.
    static bool StartCustomRunFromRun(TkvtDataRecord *AItem);
    // A key that would edit the read-only run box of a locked order tells the lock.
    static void HookLockedRunKeys(TkvtEdit *AEdit);
    // The warning that ATyped is no run size; the run stays as it was.
    static void ShowRefusedRunSize(const QString &ATyped);
    // A row not yet saved: an order with a temporary id, a detail row under one.
    static bool IsUnsavedRow(const TkvtDataList *AList, const TkvtDataRecord *ARecord);
    // DATI_MODIFIED := now on the current order, its list's events held.
    void StampCurrentOrder();
    // The screen back after a refused edit, after the current message.
    void QueueVetoRepair(TkvtDataList *AList, const QString &AFieldName);
    bool PollingBusy() const;
    // A field post of the order grid runs inside another one (the delivery cost of a type).
    int FGridPostDepth = 0;
    // A refused change was undone: the screen follows and the lock's toast shows.
    void RepairAfterUndo();
    // RecalcAndSave after the current message, once however many changes come before.
    void QueueRecalcAndSave();
    // RecalcAndSave once the polling client neither saves nor checks.
    void RecalcAndSaveWhenPollingIdle();
    bool FRecalcQueued = false;
    bool FRecalcWhenIdle = false;

    // Changes from other users
    void SubscribeEntityBus();
    void UnsubscribeEntityBus();
    // The frame's list of a table name; nullptr for others.
    TkvtDataList *ListOfTable(const QString &ATableName) const;
    // The list whose rows a detail list's PARENT_ID names; nullptr for orders.
    TkvtDataList *ParentListOf(const TkvtDataList *AList) const;
    // Copies one change from ASource by the update rule: copied, nothing to copy, or still due
    // because the user's edit of the row wins for now.
    enum class TCopyResult { crIgnored, crCopied, crDue };
    TCopyResult CopyChange(TkvtDataList *AList, const struct TkvtEntityChangeInfo &AInfo, const TkvtDataRecord *ASource);
    void ApplyRereadRows(const QString &ATableName, const QList<qint64> &AIDs, const Json::Value *ARows);
    // The detail rows that came before their parent row, released to be read again once the
    // parent AParentID is in AParentList.
    void ReleaseOrphansOf(const TkvtDataList *AParentList, qint64 AParentID);
    void RepaintPayments();
    // The page of an item that another user deleted gives way to the order's item list.
    void CloseGoneItemPage();
    // The open order's totals written anew and saved when its items no longer give them.
    void MendOpenOrderTotals();
    QHash<QString, QSet<qint64>> FSkippedChanges;
    // The lists whose notifications wait for the end of the changes going out on the bus now.
    void HoldUntilChangesPublished(TkvtDataList *AList);
    std::vector<TkvtDataList *> FHeldForPublishing;
    // Inserted detail rows whose parent this tab did not hold when they came: by table, then by
    // parent id. A parent of another user's new order may come in a later cycle than its rows.
    QHash<QString, QHash<qint64, QSet<qint64>>> FOrphanRows;
    int FOrphanCount = 0;
    // Tables whose re-read runs.
    QSet<QString> FRereadsRunning;

    // Tasks and chat
    // The task cards' script, the send button, the host registration and the chat renderer.
    void SetupTasksAndChat();

    TkvtDataList *FLists[10] = {};
    // WO_SuspendEvents and WO_ResumeEvents nest.
    TkvtListsHold FListsHold;
    TkvtDataList *FVirtLists[3] = {};

    // State, as the workspace, the popup window and the data model read it.
    QString FFWorkFoElementName;
    QStringList FFDirtyTables;
    bool FFRecalcInProgress = false;
    bool FFBatchInsertMode = false;
    bool FFCloneInProgress = false;
    int FFSelectionModeID = 3;
    bool FFDataLoaded = false;
    bool FFWarmingUp = false;
    THtElements FActiveFilterElement = THtElements::hteNone;
    int FFSelectionTopicID = -1;
    bool FFSaveInProgress = false;
    qint64 FFPendingCustomerNegID = 0;
    qint64 FFPendingContactNegID = 0;
    qint64 FFNewLocOrderID = 0;
    int FNavLevel = 0;
    qint64 FCurOrderID = 0;
    qint64 FCurItemID = 0;
    qint64 FCurCompID = 0;
    int FCurFilesTabID = 1;
    quint8 FCurOrderListMode = 1;
    Rtl::TDateTime FStartOrdersPeriod;
    Rtl::TDateTime FEndOrdersPeriod;
    int FCurOrderStatusFilterID = -1;
    int FCurPayTypeFilterId = -2;
    int FCurPaySizeFilterId = -2;
    int FCurManagerFilterId = -2;
    int FCurWarehouseFilterId = -2;
    int FCurTagsFilterId = -2;
    QString FCurOrderSearchText;

    // Components, owned through their Qt parents.
    QStackedWidget *FCenterCards = nullptr;
    QWidget *FcrdLEV_0_ORDERS = nullptr;
    QWidget *FcrdLEV_1_ITEMS = nullptr;
    QWidget *FcrdLEV_2_COMPS = nullptr;
    QWidget *FcrdSELECTION = nullptr;
    QStackedWidget *FItemCards = nullptr;
    QWidget *Fcrd_0_PARAMS = nullptr;
    QWidget *Fcrd_1_CONTENT = nullptr;
    QWidget *Fcrd_2_OPERATIONS = nullptr;
    QWidget *Fcrd_3_FILES = nullptr;
    QStackedWidget *FSelectionCards = nullptr;
    QWidget *FcrdBASE_SELECTION = nullptr;
    QWidget *FcrdFAST_SELECTION = nullptr;
    QWidget *FcrdFIRM_SELECTION = nullptr;
    QStackedWidget *FRightCards = nullptr;
    QWidget *FcrdLEV_0_ORDER_CARD = nullptr;
    QWidget *FcrdLEV_1_ITEM_CARD = nullptr;
    TreeGrid::TVirtualTreeGrid *FvtWO_ORDERS = nullptr;
    TkvtVTAdapter *FvtaWO_ORDERS = nullptr;
    TkvtPaginator *FtvVTPaginator = nullptr;
    Html::THtmlPanel *FpafsSEARCH_FILTER = nullptr;
    Html::THtmlPanel *FpaORD_MENU = nullptr;
    Html::THtmlPanel *FpaORD_PARAMS = nullptr;
    TkvtSmartPanel *FsmpORDER = nullptr;
    TkvtLookupComboBox *FcbbOUR_COMPANY = nullptr;
    TkvtLookupComboBox *FcbbCUSTOMER = nullptr;
    TkvtLookupComboBox *FcbbCONTACT = nullptr;
    TkvtLookupComboBox *FcbbPAYMENT_TYPE = nullptr;
    TkvtLookupComboBox *FcbbDELIVERY_TYPE = nullptr;
    TkvtEdit *FedtPAYMENT_SUM = nullptr;
    TkvtEdit *FedtDELIVERY_COST = nullptr;
    TkvtDateEdit *FedtDELIVERY_DATI = nullptr;
    TkvtMemo *FmmoDELIVERY_ADDRESS = nullptr;
    Html::THtmlPanel *FhlvORD_ITEMS = nullptr;
    Html::THtmlPanel *FpaORD_PERFORMERS = nullptr;
    Html::THtmlPanel *FpaTASKS = nullptr;
    Html::THtmlPanel *FpaORD_TASKS_TMENU = nullptr;
    Html::THtmlPanel *FpaORD_CHAT = nullptr;
    QWidget *FpaCHAT_PANEL = nullptr;
    QTextEdit *FHtmlEditor1 = nullptr;
    Html::THtmlPanel *FpaSEND = nullptr;
    TkvtEdit *FedtCHAT_SEARCH = nullptr;
    TkvtLabel *FlblFOLDER_PATH = nullptr;
    Html::THtmlPanel *FpaFILES_MENU = nullptr;
    TkvtEdit *FedtCOMMENT = nullptr;
    Html::THtmlPanel *FpaITEM_MENU = nullptr;
    Html::THtmlPanel *FpaITEM_PARAMS = nullptr;
    Html::THtmlPanel *FpaSEL_LEFT = nullptr;
    TkvtEdit *FedtSEARCH_SELECTION = nullptr;
    Html::THtmlPanel *FpaBASE_TEMPLATES = nullptr;
    Html::THtmlPanel *FpaFAST_BASE_TEMPLATES_TITLE = nullptr;
    Html::THtmlPanel *FpaFAST_BASE_TEMPLATES = nullptr;
    TreeGrid::TVirtualTreeGrid *FvtFIRM_SELECTION = nullptr;
    TkvtVTAdapter *FvtaFIRM_SELECTION = nullptr;
    QWidget *FpaRIGHT_PAGER = nullptr;
    Html::THtmlPanel *FpaRIGHT_TOP_MENU = nullptr;
    Html::THtmlPanel *FpaORDER_CARD = nullptr;
    Html::THtmlPanel *FpaITEM_CARD = nullptr;
    TkvtDataNavigator *FdnavWO_PROD = nullptr;
    TkvtDataNavigator *FdnavWO_PROD_COMP = nullptr;
    TkvtDataNavigator *FdnavWO_PROD_COMP_PREPR = nullptr;
    TkvtDataNavigator *FdnavWO_PROD_COMP_POSTP = nullptr;
    QPointer<TkvtSearchEdit> FedtSearchEdit;
    std::unique_ptr<TTemplateEngine> FFTemplateEngine;
    std::vector<TWOSaveCompleteProc> FSaveWaiters;
};
