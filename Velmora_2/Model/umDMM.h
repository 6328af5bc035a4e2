#pragma once

#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"

#include "Platform/Rtl/Rtl.Variant.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class IFrORDER;
class QAction;
class QMenu;
class QPoint;
class QWidget;
class TkvtDataList;
class TkvtDataRecord;
class TkvtFormOverlay;
class TDMMResources;
namespace Threading {
class ITimer;
}

// Copies inside the template lists, from the templates into the open order, inside the open order.
enum class TCopyVariant { covaTemplToTempl, covaTemplToOrder, covaOrderToOrder };

// One material of an order's summary.
struct TMaterialAgg {
    QString MaterialName;
    double Listing = 0;
    QString UnitsName;
    double Width = 0;
    double Height = 0;
};

// The shared popup menus of the frames and their items, under the names the frames know them by.
// An item with a submenu is the submenu's action (menu() gives the submenu). Plain QMenus: the
// shell's menu style, given to every menu of the application, draws them; they open without
// animation and have no automatic accelerators.
struct TDMMMenus {
    TDMMMenus() = default;
    ~TDMMMenus();
    TDMMMenus(const TDMMMenus &) = delete;
    TDMMMenus &operator=(const TDMMMenus &) = delete;

    QMenu *pmRestore = nullptr;
    QAction *MenuItem1 = nullptr;

    QMenu *pmCOPY_PASTE = nullptr;
    QAction *mniCUT = nullptr;
    QAction *mniCOPY = nullptr;
    QAction *mniPASTE = nullptr;
    QAction *mniDELETE = nullptr;
    QAction *mniRENAME = nullptr;
    QAction *mniDIVIDER_2 = nullptr;
    QAction *mniRESET_SPECIAL = nullptr;
    QAction *mniBAD_QUALITY = nullptr;

    QMenu *pmORDER_LIST = nullptr;
    QAction *mniORD_CLONE = nullptr;
    QAction *mniCONVERT_TO_DRAFT = nullptr;
    QAction *mniORD_DELETE = nullptr;
    QAction *MenuItem2 = nullptr;
    QAction *mniRESET_MANAGER = nullptr;
    QAction *mniRESET_WAREHOUSE = nullptr;

    QMenu *pmCOMP_ACT = nullptr;
    QAction *mniACTIVATE_COMP = nullptr;
    QAction *mniDEACTIVATE_COMP = nullptr;

    QMenu *pmDOCS = nullptr;
    QAction *mniDOCS_RENAME = nullptr;
    QAction *mniDOCS_DEL = nullptr;

    QMenu *pmDOCS_MAIN = nullptr;
    QAction *mniCR_ACT = nullptr;
    QAction *mniCR_NAKL = nullptr;
    QAction *mniCR_FACT = nullptr;
    QAction *mniN4 = nullptr;
    QAction *mniEXPORT_TO_XMLS = nullptr;

    QMenu *pmTASK_ACTIONS = nullptr;
    QAction *mniPRI_0 = nullptr;
    QAction *mniPRI_1 = nullptr;
    QAction *mniPRI_2 = nullptr;
    QAction *mniPRI_3 = nullptr;
    QAction *mniPRI_4 = nullptr;
    QAction *mniPRI_5 = nullptr;
    QAction *mniN3 = nullptr;
    QAction *mniALL_TASKS_DONE = nullptr;

    QMenu *pmCOPY_PASTE_CONTRA = nullptr;
    // mniCPC_1 … mniCPC_7: the customer's three values, then the contact's four.
    QAction *mniCPC[7] = {};

    QMenu *pmFOLDER = nullptr;
    QAction *mniRENAME_FOLDER = nullptr;
};

// The data module of every in-memory table of the client: handbooks, price tables, production
// templates, accounting documents, the per-user work-order lists, the constant lists behind the
// drop-downs and the proxies through which polled changes of open orders are published. It owns
// the entity bus and reads the user's options and rights from the loaded handbooks. One instance,
// made before every other module and form and freed last; main thread only.
class TDMM : public QObject {
public:
    static constexpr int kListCount = 117;
    static constexpr int kNamedListCount = 107;

    // DataModuleCreate: the entity bus, the application state reset and every list.
    explicit TDMM(QObject *AOwner = nullptr);
    // Runs DataModuleDestroy when it has not run; what it raises goes to the error log.
    ~TDMM() override;
    TDMM(const TDMM &) = delete;
    TDMM &operator=(const TDMM &) = delete;

    // Detaches the lists from the observer registry, frees the bus and writes the remembered
    // choices to settings.ini, but only when this run read the file: a run that never did would
    // overwrite the user's choices with zeros. Raises Rtl::EInOutError when the file cannot be
    // written, leaving the old file whole. Runs once.
    void DataModuleDestroy();

    // A list owned by the module with that component name, the key field "ID", change tracking
    // on and the table name ADBTableName, or AName without a leading "kvt", or AName.
    TkvtDataList *SetNewList(const QString &AName, const QString &ADBTableName, bool AAutoIncKeyField);
    // Copies the template lists' columns into a new order tab's lists, and, for the first tab
    // only, the tab's ten work-order columns into the proxies.
    void InitWOSchemas(IFrORDER *AFrame);
    TkvtEntityBus *EntityBus() const { return FEntityBus.get(); }
    // Icons, image lists, report templates and dialogs, made on first use.
    TDMMResources &Resources();

    // The list of a component name; nullptr when the module has none.
    TkvtDataList *FindList(const QString &AName) const;
    // (Re)creates the hash indexes the list keeps: a load drops a list's indexes, so the loader
    // calls this after each load.
    void CreateListIndexes(TkvtDataList *AList) const;
    // The fields of the list that carry a hash index.
    QStringList IndexedFields(const TkvtDataList *AList) const;

    // BeginUpdate / EndUpdate of the customers section's two grids and the storage section's two,
    // each pair only when its section exists; saves bracket themselves with them.
    void BeginUpdateAll();
    void EndUpdateAll();
    // RefreshTree of the same four grids; needs both sections.
    void RefreshAllTrees();

    // The children of parent key in SourceDS copied under par_key into DestDS, each with a new
    // temporary id from gPrimary.NegID; a component brings its materials and works along. RID is
    // never copied; a destination with field definitions takes only defined fields.
    void CopyDetailDS(TCopyVariant CopyVar, TkvtDataList *SourceDS, TkvtDataList *DestDS, qint64 key, qint64 par_key);
    // Material totals of the order's active components into AResult: MATERIAL, LISTING, UNITS and
    // FORMAT_SIZE ("320 Х 450" in the process-wide number format), sorted by name.
    void BuildMaterialsSummary(TkvtDataList *AkvtWO_PROD, TkvtDataList *AkvtWO_PROD_COMP, TkvtDataList *AkvtHB_STORAGE,
                               TkvtDataList *AkvtHB_ST_UNITS, int AOrderID, TkvtDataList *AResult);
    // Announces the rows of a cloned order of the tab on the entity bus (payments excepted).
    void NotifyEntityBusAfterClone(IFrORDER *AFrame, int AOrderID);
    // Deletes the rows of parent_id in a list of the open tab, recalculates, saves.
    void BatchDeleteRecords(TkvtDataList *ADataList, int parent_id);
    // Server paging and sorting of the order tabs' order list; an unknown sort field becomes
    // DATI_MODIFIED descending.
    void VTAdapterRequestServerPage(QObject *Sender, int AServerPage);
    void VTAdapterRequestServerSort(QObject *Sender, const TServerSortRequest &ASortRequest);

    // Raised by the data-changed event of the lists whose edits the Save button reflects.
    void UpdateSaveButton();
    const std::function<void()> &OnUpdateSaveButton() const { return FOnUpdateSaveButton; }
    void SetOnUpdateSaveButton(std::function<void()> AValue) { FOnUpdateSaveButton = std::move(AValue); }

    // ---- Invoices XML ----
    // The export menu's command: the bills selected in the documents section's bills grid into
    // one XML file in Windows-1251, while that section shows bills; otherwise nothing. Characters
    // the code page lacks become "?" and a warning after the save names them. Raises
    // Rtl::EInOutError when the file cannot be written (an old file then stays whole).
    void mniEXPORT_TO_XMLSClick(QObject *ASender);
    // The export document of ABills (in that order) with their positions from AItems.
    static QString InvoicesXmlText(const std::vector<TkvtDataRecord *> &ABills, const TkvtDataList &AItems);
    // Asks for the file to write: the full name, empty for cancel. When not set, FileSaveDialog1.
    const std::function<QString()> &OnAskXmlFileName() const { return FOnAskXmlFileName; }
    void SetOnAskXmlFileName(std::function<QString()> AValue) { FOnAskXmlFileName = std::move(AValue); }

    // ---- Shared popup menus ----
    // Made on the first call; freed with the module.
    TDMMMenus &Menus();
    // Pops AMenu up at AGlobalPos for AComponent, the grid or panel it is opened on, which the
    // commands read back as the popup component.
    static void Popup(QMenu *AMenu, QObject *AComponent, const QPoint &AGlobalPos);
    static void SetPopupComponent(QMenu *AMenu, QObject *AComponent);
    // The component the item's menu (the outermost one, for an item of a submenu) was last
    // popped up for; nullptr when none or gone.
    static QObject *PopupComponent(const QAction *AItem);
    // The Tag as the hot-key handler's key, called with the item: 1 Ctrl+X, 2 Ctrl+C, 3 Ctrl+V,
    // 4 Delete, 5 Ctrl+R, 6 F2, 7 Ctrl+D, 8 Ctrl+O, 11 Ctrl+M; another Tag does nothing.
    void mniCUTClick(QAction *ASender);
    // Adapts pmCOPY_PASTE to the control that has the focus, by its component name.
    void pmCOPY_PASTEPopup();
    // Fills the managers submenu with the office users that are not deleted.
    void pmORDER_LISTPopup();
    // Tag 1 activates, Tag 2 deactivates the component whose title is CurElement.
    void mniACTIVATE_COMPClick(QAction *ASender);
    // Tag 1 edits, Tag 2 deletes the document position whose quantity span is CurElement; then
    // the VAT of the focused document's positions and its sums are calculated again and saved.
    void mniDOCS_RENAMEClick(QAction *ASender);
    // An act (Tag 2), waybill (3) or transfer document (4) from the focused bill.
    void mniCR_ACTClick(QAction *ASender);
    // The focused task row's priority (Tag; 99 for none) shown and saved. When the server refuses
    // it, the row shows its old priority again and an error toast says why.
    void mniPRI_0Click(QAction *ASender);
    // Checks every task card of the tasks panel and runs the close-task command.
    void mniALL_TASKS_DONEClick();
    // The copy captions with the values of the focused order's customer and contact.
    void pmCOPY_PASTE_CONTRAPopup();
    // The value of the item's Tag as text on the clipboard (empty when there is none).
    void mniCPC_1Click(QAction *ASender);
    // A checkable item for column AColumn of a grid's header menu, checked while AVisible; its
    // click runs mniHIDE_SHOW_COLUMN. The menu is popped up with the grid as its component.
    static QAction *AddColumnItem(QMenu *AMenu, const QString &ACaption, int AColumn, bool AVisible);
    // The column with the item's Tag as index shows while the item is checked (the click has
    // just toggled it) and hides when not; nothing when the menu was not opened on a grid.
    static void mniHIDE_SHOW_COLUMN(QAction *ASender);

    // User options and rights (columns of the user's kvtHB_USERS row) and company-wide settings
    // (columns of the kvtHB_COMMON_SETTINGS row with ID 1); null or Empty when missing.
    TFieldValue GetCurUserOption(const QString &AFieldName) const;
    Rtl::TVariant GetUserRights(const QString &AQuery) const;
    TFieldValue GetCommonOption(const QString &AFieldName) const;
    QString GetCurrentUserRoleName() const;
    static void GetImpositionTypeName(int AImpositionTypeID, QString &AName);
    // Kept empty: the main form's navigation lines go nowhere.
    void DebugLog(const QString &ALine);

    // ---- Handbook loading and start-up ----
    static constexpr quint32 kBaseHandbooksTimeoutMs = 20000;
    static constexpr quint32 kSpecialHandbooksTimeoutMs = 60000;
    inline static const QString kLoadTimeoutText = QStringLiteral("Таймаут загрузки данных");
    // The first wave, run by the login after the firm login (which began a busy level): 36 loads,
    // 35 waited for (not the icons). When they are in: the busy level ends, the login window
    // offers the users and steps from 1 again, BaseHandbooksLoaded, the filter rows. After a
    // time-out: the busy level ends, the message, and the wave is issued again (its own level).
    void LoadBaseHandbooks();
    // The second wave, behind the splash: a busy level, 22 loads, 21 waited for (not the
    // priorities); the five large lists in turn in two lanes. When they are in: bills out of
    // scope, the status filter rows, the company's folders and rounding into gPrimary,
    // OnDataLoaded, the customer and contact indexes. After a time-out: AllDataLoaded false, the
    // level ends, the orders overlay hides, the message, and the wave is issued again.
    void LoadSpecialHandbooks();
    // The main form has made its frames.
    void OnFramesCreated();
    // Queues the step that marks the data ready and asks CheckInitReady.
    void OnDataLoaded();
    // Schedules the final initialisation once both the data and the frames are there: at once
    // when the main form has been shown, else at its first showing.
    void CheckInitReady();
    // The final initialisation; a second call does nothing. Office roles (0, 1, 6, 10) set up
    // their sections and open the first order tab; every role gets AllDataLoaded, the idle
    // warm-up, the end of the second wave's busy level, notifications and polling.
    void DoFinalInit();
    void ScheduleWarmUp();
    // One idle pass; ADone false asks for another one.
    void WarmUpOnIdle(bool &ADone);
    // Builds the customer and contact indexes of the second wave in the background, under an
    // overlay on AHostForm with the progress, polling off meanwhile.
    void StartInitialIndexing(QWidget *AHostForm);
    TkvtFormOverlay *FIndexOverlay() const;

    // The second wave's timeline in ms from its start, for the log and the benchmarks: its lists
    // in, their search indexes built, the final initialisation done; -1 until reached.
    struct TStartupTimes {
        qint64 ListsLoadedMs = -1;
        qint64 IndexesBuiltMs = -1;
        qint64 FinalInitDoneMs = -1;
    };
    const TStartupTimes &StartupTimes() const { return FStartupTimes; }

    // Start-up flags.
    bool FDataReady = false;
    bool FFramesReady = false;
    bool FInitDone = false;
    bool FPendingFinalInit = false;
    bool FWarmUpScheduled = false;
    // Some handbook load has succeeded.
    bool FConnected = false;

    // The save button of the section on screen: set by the frames when they are shown.
    QPointer<TkvtSpeedButton> FActPOST_TOOL;

    // The logged-in user.
    int USER_ID = 0;
    int USER_ROLE_ID = 0;
    int USER_SEX = 0;
    QString USER_NAME;

    // Base handbooks.
    TkvtDataList *kvtHB_ST_ALGORITHMS = nullptr;
    TkvtDataList *kvtHB_ST_USERS_ROLES = nullptr;
    TkvtDataList *kvtHB_ST_UNITS = nullptr;
    TkvtDataList *kvtHB_ST_ORDERS_STATUSES = nullptr;
    TkvtDataList *kvtHB_ST_VAT_VALUES = nullptr;
    TkvtDataList *kvtHB_ST_WORK_TYPES = nullptr;
    TkvtDataList *kvtHB_ST_COMP_TYPES = nullptr;
    TkvtDataList *kvtHB_ST_ICONS = nullptr;
    TkvtDataList *kvtHB_COMMON_SETTINGS = nullptr;
    TkvtDataList *kvtHB_MAIL_HTML_TEMPL = nullptr;
    TkvtDataList *kvtHB_ST_CURRENCIES = nullptr;
    TkvtDataList *kvtHB_DELIVERY = nullptr;
    TkvtDataList *kvtHB_PRINTAREA = nullptr;
    TkvtDataList *kvtHB_LAYOUTS = nullptr;
    TkvtDataList *kvtHB_DEVICES_FO = nullptr;
    TkvtDataList *kvtHB_ST_COLORS = nullptr;
    TkvtDataList *kvtHB_STORAGE_FO = nullptr;
    TkvtDataList *kvtHB_STORAGE = nullptr;
    TkvtDataList *kvtDEF_HB_PRODUCTION_FO = nullptr;
    TkvtDataList *kvtHB_PRODUCTION_FO = nullptr;
    TkvtDataList *kvtHB_PRODUCTION = nullptr;
    TkvtDataList *kvtHB_PROD_FORM = nullptr;
    TkvtDataList *kvtHB_PROD_COMP = nullptr;
    TkvtDataList *kvtHB_PROD_COMP_MAT = nullptr;
    TkvtDataList *kvtHB_PROD_COMP_PREPR = nullptr;
    TkvtDataList *kvtHB_PROD_COMP_POSTP = nullptr;
    TkvtDataList *kvtHB_PROD_COMP_SUBCO = nullptr;
    TkvtDataList *kvtHB_FORMATS = nullptr;
    TkvtDataList *kvtHB_DEVICES = nullptr;
    TkvtDataList *kvtHB_ADDWORKS_FOLDERS = nullptr;
    TkvtDataList *kvtHB_ADDWORKS = nullptr;
    TkvtDataList *kvtHB_COMMON_BIND = nullptr;
    TkvtDataList *kvtHB_USERS = nullptr;
    TkvtDataList *kvtHB_WAREHOUSES = nullptr;
    TkvtDataList *kvtHB_TAGS = nullptr;
    TkvtDataList *kvtHB_DISCOUNTS = nullptr;
    // Special handbooks.
    TkvtDataList *kvtHB_ADDWORKS_PRICE = nullptr;
    TkvtDataList *kvtHB_PRICE_1_DIGITAL = nullptr;
    TkvtDataList *kvtHB_PRICE_2_WIDE = nullptr;
    TkvtDataList *kvtHB_PRICE_3_SILK = nullptr;
    TkvtDataList *kvtHB_PRICE_4_TAMPO = nullptr;
    TkvtDataList *kvtHB_PRICE_6_RISO = nullptr;
    TkvtDataList *kvtHB_PRICE_7_UV = nullptr;
    TkvtDataList *kvtHB_PRICE_8_SUBLIM = nullptr;
    TkvtDataList *kvtHB_PRICE_9_GRAVER = nullptr;
    TkvtDataList *kvtHB_PRICE_10_EMBOSS = nullptr;
    TkvtDataList *kvtHB_PRICE_11_CUTTER = nullptr;
    TkvtDataList *kvtHB_PRICE_12_CRUCIBLE = nullptr;
    TkvtDataList *kvtHB_PRICE_13_LAMIN = nullptr;
    TkvtDataList *kvtHB_PRICE_14_TPRESS = nullptr;
    TkvtDataList *kvtHB_OUR_COMPANIES = nullptr;
    TkvtDataList *kvtHB_CUSTOMERS = nullptr;
    TkvtDataList *kvtHB_CONTACTS = nullptr;
    TkvtDataList *kvtBK_DOCS_1_SCH = nullptr;
    TkvtDataList *kvtBK_DOCS_1_SCH_ITEMS = nullptr;
    TkvtDataList *kvtWO_PROD_COMP_PERFO = nullptr;
    TkvtDataList *kvtWO_LABELS = nullptr;
    TkvtDataList *kvtWO_PROD_PRIOR = nullptr;
    // Accounting documents.
    TkvtDataList *kvtBK_DOCS_2_ACT = nullptr;
    TkvtDataList *kvtBK_DOCS_2_ACT_ITEMS = nullptr;
    TkvtDataList *kvtBK_DOCS_3_NAK = nullptr;
    TkvtDataList *kvtBK_DOCS_3_NAK_ITEMS = nullptr;
    TkvtDataList *kvtBK_DOCS_4_FAC = nullptr;
    TkvtDataList *kvtBK_DOCS_4_FAC_ITEMS = nullptr;
    // Lists filled from outside the module.
    TkvtDataList *kvtAU_ORDERS = nullptr;
    TkvtDataList *kvtHB_DEVICES_TREE = nullptr;
    TkvtDataList *kvtFISC_CHECK_POS = nullptr;
    // Constant lists.
    TkvtDataList *kvtHB_ST_DOCS_STATUSES = nullptr;
    TkvtDataList *kvtHB_ST_DOCS_STATUSES_2 = nullptr;
    TkvtDataList *kvtHB_PAYMENT_TYPES = nullptr;
    TkvtDataList *kvtHB_PAYMENT_TYPES_2 = nullptr;
    TkvtDataList *kvtHB_PAYMENT_SIZES = nullptr;
    TkvtDataList *kvtHB_FILTER_TAGS = nullptr;
    TkvtDataList *kvtHB_CUST_TYPES = nullptr;
    TkvtDataList *kvtHB_CUST_CATEGORIES = nullptr;
    TkvtDataList *kvtHB_DIR_TYPES = nullptr;
    TkvtDataList *kvtHB_SCH_STATUSES = nullptr;
    TkvtDataList *kvtHB_DOC_STATUSES = nullptr;
    TkvtDataList *kvtFI_TASKS_TYPES = nullptr;
    TkvtDataList *kvtUSER_SEX = nullptr;
    TkvtDataList *kvtPRICE_BASE = nullptr;
    TkvtDataList *kvtCOLOURS_BASE = nullptr;
    TkvtDataList *kvtCALC_METHODS = nullptr;
    TkvtDataList *kvtORG_TYPES = nullptr;
    TkvtDataList *kvtTAX_SYSTEMS = nullptr;
    TkvtDataList *kvtVAT_VALUES = nullptr;
    TkvtDataList *kvtDIRECTOR_FUNCS = nullptr;
    TkvtDataList *kvtADDW_REF_COLUMNS = nullptr;
    TkvtDataList *kvtCOMMUNIC_TYPES = nullptr;
    TkvtDataList *kvtDEFAULT_CUSTOMERS = nullptr;
    TkvtDataList *kvtPAYMENT_TYPES = nullptr;
    TkvtDataList *kvtDELIVERY_DATE_DELTAS = nullptr;
    TkvtDataList *kvtSTAT_FILT_TYPES = nullptr;
    TkvtDataList *kvtLINE_INTERP_KINDS = nullptr;
    TkvtDataList *kvtROUND_ORDERS = nullptr;
    TkvtDataList *kvtROUND_ITEMS = nullptr;
    TkvtDataList *kvtACT_NOTIFIC_SOUNDS = nullptr;
    TkvtDataList *kvtACT_AFTER_CREATE_ORDER = nullptr;
    TkvtDataList *kvtACT_SELECT_PRODUCT = nullptr;
    TkvtDataList *kvtACT_NOTIFIC_WINDOW = nullptr;
    TkvtDataList *kvtFR_VENDORS = nullptr;
    TkvtDataList *kvtFR_FFD_VERSIONS = nullptr;
    TkvtDataList *kvtFR_RECEIPT_FORMATS = nullptr;
    TkvtDataList *kvtPRIZN_PREDM_RASCH = nullptr;
    TkvtDataList *kvtPRIZN_RASCH = nullptr;
    TkvtDataList *kvtPRIZN_SPOS_RASCH = nullptr;
    TkvtDataList *kvtCHECK_TYPES = nullptr;
    // Proxies of the ten work-order tables.
    TkvtDataList *kvtWO_ORDERS_Proxy = nullptr;
    TkvtDataList *kvtWO_PROD_Proxy = nullptr;
    TkvtDataList *kvtWO_PROD_FORM_Proxy = nullptr;
    TkvtDataList *kvtWO_PROD_COMP_Proxy = nullptr;
    TkvtDataList *kvtWO_PROD_COMP_MAT_Proxy = nullptr;
    TkvtDataList *kvtWO_PROD_COMP_PREPR_Proxy = nullptr;
    TkvtDataList *kvtWO_PROD_COMP_POSTP_Proxy = nullptr;
    TkvtDataList *kvtWO_PROD_COMP_SUBCO_Proxy = nullptr;
    TkvtDataList *kvtWO_MESSAGES_Proxy = nullptr;
    TkvtDataList *kvtWO_PAYMENTS_Proxy = nullptr;

private:
    void DataModuleCreate();
    void CreateLists();
    void AddVirtualFields();
    void AddComputedFields();
    void BindChangeEvents();
    void CreateIndexes();
    void DeclareStorageFields();
    void FillConstantLists();
    void CreateProxies();
    void AddIndex(TkvtDataList *AList, const QString &AFieldName);
    void WriteExitSettings() const;
    TkvtDataRecord *FindByID(TkvtDataList *AList, qint64 AID) const;

    std::unique_ptr<TkvtEntityBus> FEntityBus;
    std::unique_ptr<TDMMResources> FResources;
    std::function<void()> FOnUpdateSaveButton;
    std::function<QString()> FOnAskXmlFileName;
    std::unique_ptr<TDMMMenus> FMenus;
    void CreateMenus();
    void ResetManagerClick(QAction *ASender);
    // Per list, the fields that carry a hash index, in creation order.
    std::vector<std::pair<const TkvtDataList *, QStringList>> FIndexedFields;
    bool FDestroyed = false;

    // Handbook loading and start-up.
    void BaseHandbooksLoaded();
    void BaseHandbooksTimedOut();
    void SpecialHandbooksLoaded();
    void SpecialHandbooksTimedOut();
    void BuildSearchIndexes();
    void StartSearchIndexing(size_t AIndexes);
    void IndexNextStage(int AStage);
    // The lists of the search indexes whose building this wave has started.
    std::vector<const TkvtDataList *> FSearchIndexing;
    QElapsedTimer FWaveClock;
    TStartupTimes FStartupTimes;
    QPointer<TkvtFormOverlay> FIndexOverlayPtr;
    std::unique_ptr<Threading::ITimer> FWarmUpTimer;
};

// The one instance; set by the main program.
inline TDMM *DMM = nullptr;

// The id of a row created on the client: gPrimary.NegID lowered by one, so negative and unique
// across all tables until a save replaces it with the server's.
qint64 nextTempId();

// The id of the users list's entry for all staff ("ВСЕ ПРИЕМЩИКИ"), which is never saved.
inline constexpr qint64 kAllStaffUserID = -2;
// The accounts grid's base filter: every account but that entry, new ones at once; deleted ones
// only when shown.
QString AccountsBaseFilter(bool AShowDeleted);
