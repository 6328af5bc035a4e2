#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/uaWOTables.h"
#include "Velmora_2/Model/umDMA.Batch.h"
#include "Velmora_2/Sections/uBlanks.h"
#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Threading/Threading.Timer.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QSplitter;
class QStackedWidget;
class QTextEdit;
class TkvtEdit;
class TkvtLabel;
struct TkvtEntityChangeInfo;
struct TWOBatchWriter;
// One batch save of the tasks section (uTASKS.Save.cpp).
struct TTasksSaveRun;
namespace Json {
class Value;
}
namespace TreeGrid {
class TVirtualTreeGrid;
}

// The tasks section of the production roles: the performer's task list (one row per item the
// performer works on), and for the focused row the item's header and active components, its task
// cards with the status tools, the order chat with its composer, and the print forms of the task.
// It holds its own copies of the listed orders in nine work-order lists (no payments), lends them
// to the tasks manager, follows other users' changes from the entity bus while it is on screen and
// saves its own changes in one batch. One instance, made by the main form for non-office roles.
class TFrTASKS final : public QWidget,
                       public Widgets::TComponent,
                       public IFrTASKS,
                       public ITasksHost,
                       public IPopupHost,
                       public IBlanksSource {
    Q_OBJECT

public:
    static constexpr int kUnreadDelayMs = 2000;
    static constexpr int kSettingsSaveDelayMs = 500;
    // The lists by batch index; the payments (9) have none here.
    static constexpr int kListCount = 9;

    // Registers itself in gSections and as the tasks manager's host; binds the chat renderer to
    // its composer and subscribes to the entity bus.
    explicit TFrTASKS(QWidget *AParent = nullptr);
    ~TFrTASKS() override;

    // The main form shows the section: the filter button, the grid settings once, the task list.
    void FrSHOW();
    // "SELECT * FROM PRC_GET_TASKS_ITEMS (user, filter)".
    static QString GetTasksSQL();
    void ReloadTasks() override;
    // The filter button's caption of a tasks filter; empty for an unknown one.
    static QString TasksFilterCaption(int AFilter);

    // ---- IWOListsFrame / IFrTASKS ----
    TkvtDataList *FindList(const QString &AName) const override;
    bool HasWOChanges() const override;
    void SaveWO_Start(TWOSaveCompleteProc AOnComplete) override;
    bool HasDirtyTables() const override { return !FDirtyTables.isEmpty(); }
    void FlushDirtyTables() override;
    TkvtVTAdapter *vtaTASKS() const override { return FvtaTASKS; }
    qint64 CurItemID() const override { return FCurItemID; }
    void SetCurItemID(qint64 AValue) override { FCurItemID = AValue; }
    Html::THtmlPanel *paISP_TASKS() const override { return FpaTASKS; }
    Html::THtmlPanel *paISP_TASKS_TOOLS() const override { return FpaISP_TASKS_TOOLS; }
    // The status tools: 1 start, 3 pause, 4 agreement, 5 partly closed, 6 closed on the checked
    // cards, then the save command.
    void paISP_TASKS_TOOLSElementClickEx(Html::THtmlElement *AElement, Qt::MouseButton AButton,
                                         Qt::KeyboardModifiers AShift) override;
    ITasksManager *TasksManager() const override { return gTasksRegistry.Manager; }

    // ---- ITasksHost ----
    void GetTasksContext(TTasksHostContext &Ctx) override;
    void WO_SuspendEvents() override;
    void WO_ResumeEvents() override;

    // ---- IPopupHost ----
    THtElements GetActiveFilterElement() const override { return FActiveFilterElement; }
    void SetActiveFilterElement(THtElements AElement) override { FActiveFilterElement = AElement; }
    Rtl::TDateTime GetStartPeriod() const override { return {}; }
    Rtl::TDateTime GetEndPeriod() const override { return {}; }
    void SetStartPeriod(Rtl::TDateTime) override {}
    void SetEndPeriod(Rtl::TDateTime) override {}
    quint8 GetOrderListMode() const override { return 0; }
    qint64 GetCurOrderID() const override { return FCurOrderID; }
    TkvtDataRecord *GetCurrentOrderRecord() const override;
    TkvtDataNavigator *GetNavProdComp() const override { return nullptr; }
    TkvtDataNavigator *GetNavProd() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return nullptr; }

    // ---- IBlanksSource ----
    TkvtVTAdapter *BlanksOrderAdapter() const override { return FvtaTASKS; }
    TkvtDataList *BlanksList(TBlanksListRole ARole) const override;
    qint64 BlanksCurOrderID() const override { return FCurOrderID; }

    // ---- Lists ----
    // By batch index 0 to 8; nullptr for the payments and anything else.
    TkvtDataList *GetWOList(int AIndex) const;
    TkvtDataList *kvtWO_ORDERS() const { return FLists[0]; }
    TkvtDataList *kvtWO_PROD() const { return FLists[1]; }
    TkvtDataList *kvtWO_PROD_COMP() const { return FLists[3]; }
    TkvtDataList *kvtWO_PROD_COMP_PREPR() const { return FLists[5]; }
    TkvtDataList *kvtWO_PROD_COMP_POSTP() const { return FLists[6]; }
    TkvtDataList *kvtWO_MESSAGES() const { return FLists[8]; }
    TkvtDataList *kvtVIRT_TECH_CARD_MAT() const { return FTechCardMat; }
    TkvtDataList *kvtTASKS() const { return FTasks; }

    // ---- Event handlers ----
    // A row in focus renders its item; none leaves CurOrderID at -1.
    void vtaTASKSFocusChanged(TkvtDataRecord *ARecord);
    void UnreadTimerTick();
    void paSENDElementClickEx(const Html::THtmlElement &AElement);
    void paISP_TASKS_MENUElementClickEx(const Html::THtmlElement &AElement, bool ADoubleClick);
    void paORD_ITEMSElementClickEx(const Html::THtmlElement &AElement, const QPoint &AGlobalPos);
    void paFILES_MENUElementClickEx(const Html::THtmlElement &AElement, bool ADoubleClick);
    // Ignored before the data model's final initialisation and while a list load runs.
    void paTASKS_FILTERElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                      Qt::KeyboardModifiers AShift);
    void ProcessPopupFilterCallback(TkvtDataRecord *ARecord);
    void TasksGridSettingsChanged();
    void SettingsSaveTimerTick();

    // ---- Changes from other users ----
    void HandleEntityChanged(const TkvtEntityChangeInfo &AInfo);
    // Sorted upper-case names of the tables others changed since the last flush.
    const QStringList &DirtyTables() const { return FDirtyTables; }
    bool NeedReloadTasks() const { return FNeedReloadTasks; }
    bool SaveInProgress() const { return FSaveInProgress; }

    // ---- Saving ----
    // The line protocol of the nine lists' changes; never "#NULL#".
    TBatchText BuildBatchText() const;
    static TBatchWriteOptions BatchWriteOptions();
    // Sends a batch text; empty: SP_WO_BATCH_SAVE on the data module's firm connection.
    TBatchSaver::TSendProc BatchSend;

    // ---- State ----
    qint64 CurOrderID() const { return FCurOrderID; }
    int CurFilesTabID() const { return FCurFilesTabID; }
    // ---- Files ----
    // The order-files panel on the files card, showing the current order's folder.
    void PlaceFilesPanel();
    // The order row the files menu works on: the current order's, else the task row.
    TkvtDataRecord *FilesOrderRecord() const;
    THtElements FLastFilesPanel = THtElements::hteFilesSources;
    bool FTasksSettingsLoaded = false;
    qint64 FUnreadPendingID = 0;
    bool UnreadTimerActive() const { return FUnreadTimer && FUnreadTimer->IsActive(); }

    // ---- Components ----
    Html::THtmlPanel *paTASKS_FILTER() const { return FpaTASKS_FILTER; }
    TreeGrid::TVirtualTreeGrid *vtTASKS() const { return FvtTASKS; }
    QStackedWidget *ItemCards() const { return FItemCards; }
    Html::THtmlPanel *paISP_TASKS_MENU() const { return FpaISP_TASKS_MENU; }
    Html::THtmlPanel *paICON() const { return FpaICON; }
    Html::THtmlPanel *paORD_ITEMS() const { return FpaORD_ITEMS; }
    Html::THtmlPanel *paTASKS_COMPS() const { return FpaTASKS_COMPS; }
    Html::THtmlPanel *paTASKS() const { return FpaTASKS; }
    TkvtLabel *lblFOLDER_PATH() const { return FlblFOLDER_PATH; }
    Html::THtmlPanel *paFILES_MENU() const { return FpaFILES_MENU; }
    Html::THtmlPanel *paCHAT_TITLE() const { return FpaCHAT_TITLE; }
    Html::THtmlPanel *paCHAT_PANEL() const { return FpaCHAT_PANEL; }
    QTextEdit *HtmlEditor1() const { return FHtmlEditor1; }
    Html::THtmlPanel *paSEND() const { return FpaSEND; }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void CreateComponents();
    // The task list takes the height the cards below leave it, until the user moves the splitter.
    void FitTaskList();
    void SetupPanels();
    void CreateLists();
    void SetupGrid();
    void RenderItemHeader(const TkvtDataRecord *ATask);
    void RenderComponents(qint64 AItemID);
    // The row under the grid's focus, or nullptr.
    TkvtDataRecord *CurrentTask() const;
    bool ListLoadRunning() const;
    void CopyMessage(const TkvtEntityChangeInfo &AInfo);
    // What the section's batch save does its own way, for the save that follows the answer.
    TWOBatchWriter BatchWriter();
    // The lists' changes as the run's batch; false when none is to go: no change left, none the
    // batch would carry (taken as saved), or a text that cannot be written (AError, told).
    bool WriteBatch(TTasksSaveRun &ARun, QString &AError);
    void SendBatch(const std::shared_ptr<TTasksSaveRun> &ARun);
    void ProcessBatchResult(const std::shared_ptr<TTasksSaveRun> &ARun, const Json::Value *AReply,
                            const QString &AError);
    void EndSave(const std::shared_ptr<TTasksSaveRun> &ARun, bool ASuccess, const QString &AError);
    // The busy level back and the completion, once; the frame may be gone.
    static void EndRun(TTasksSaveRun &ARun, bool ASuccess, const QString &AError);
    void AddDirtyTable(const QString &ATableName);

    TkvtDataList *FLists[kListCount] = {};
    // WO_SuspendEvents and WO_ResumeEvents nest.
    TkvtListsHold FListsHold;
    TkvtDataList *FTechCardMat = nullptr;
    TkvtDataList *FTasks = nullptr;

    qint64 FCurOrderID = -1;
    qint64 FCurItemID = 0;
    int FCurFilesTabID = 1;
    THtElements FActiveFilterElement = THtElements::hteNone;
    bool FDestroying = false;
    std::unique_ptr<Threading::ITimer> FUnreadTimer;
    qint64 FUnreadDueMs = 0;
    std::unique_ptr<Threading::ITimer> FSettingsSaveTimer;
    qint64 FSettingsDueMs = 0;
    QStringList FDirtyTables;
    bool FSaveInProgress = false;
    bool FNeedReloadTasks = false;
    // A batch whose answer was lost: it may be stored, so it goes again, same text and id, first.
    std::unique_ptr<TBatchText> FUnsettled;

    Html::THtmlPanel *FpaTASKS_FILTER = nullptr;
    QSplitter *FspTASKS = nullptr;
    bool FUserSizedTaskList = false;
    TreeGrid::TVirtualTreeGrid *FvtTASKS = nullptr;
    TkvtVTAdapter *FvtaTASKS = nullptr;
    QStackedWidget *FItemCards = nullptr;
    Html::THtmlPanel *FpaISP_TASKS_MENU = nullptr;
    Html::THtmlPanel *FpaICON = nullptr;
    Html::THtmlPanel *FpaORD_ITEMS = nullptr;
    Html::THtmlPanel *FpaTASKS_COMPS = nullptr;
    Html::THtmlPanel *FpaISP_TASKS_TOOLS = nullptr;
    Html::THtmlPanel *FpaTASKS = nullptr;
    TkvtLabel *FlblFOLDER_PATH = nullptr;
    Html::THtmlPanel *FpaFILES_MENU = nullptr;
    Html::THtmlPanel *FpaCHAT_TITLE = nullptr;
    Html::THtmlPanel *FpaCHAT_PANEL = nullptr;
    TkvtEdit *FedtCHAT_SEARCH = nullptr;
    QTextEdit *FHtmlEditor1 = nullptr;
    Html::THtmlPanel *FpaSEND = nullptr;
};

// The frame the main window made, as the rest of the program reaches it.
inline TFrTASKS *FrTASKS = nullptr;
