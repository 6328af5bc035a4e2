// The two handbook waves of the start-up and the final initialisation that follows them.

#include "Velmora_2/Model/umDMM.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umSettingsFile.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Waiter.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace {

// One handbook query of a wave. List is a pointer to member, so the tables can be constants while
// the list itself is found with this->* on the running module. Waited says whether the wave's
// completion handler must hold back until this list is in; an entry that gives two values only is
// waited for.
struct THandbookLoad {
    TkvtDataList *TDMM::*List;
    const char *SQL;
    bool Waited = true;
};

// The company settings before the login: every column but the shared mailbox's login and
// password, which the server gives a logged-in user only; the second wave adds those two.
const char kSettingsBeforeLogin[] =
    "SELECT "
    "ID, ORDERS_PATH, SOURCE_PATH, FINAL_PATH, IMPOSIT_PATH, CUSTOM_DOLL_FL, CUSTOM_DOLL_RATE, "
    "CUSTOM_EURO_FL, CUSTOM_EURO_RATE, CONT_BK_SCHET_NUMB_FL, TEMPL_MAT_BINDING_FL, "
    "CHANGE_STAT_FINDOC_ARCH_FL, CHANGE_STAT_FINDOC_UZAK_FL, CHANGE_STAT_BILL_PAID_FL, "
    "CHANGE_STAT_BILL_SENT_FL, CR_POS_POSTPR_READY_FL, PLAY_OPER_LIST_ALWAYS, DEF_OUR_COMP_ID, "
    "DEF_PAYMENT_TYPE_ID, DEF_DELIVERY_TYPE_ID, DEF_BASE_CURR_ID, DEF_PRODUCTION_FOLDER_ID, "
    "STAT_FILT_TYPE_ID, COMMUNIC_TYPE_ID, LINE_INTERP_KIND_ID, DEFAULT_CUST_ID, DEF_DELIVERY_COST, "
    "DEF_DELIVERY_DATE_DELTA, ROUND_ORDER_ID, ROUND_ITEM_ID, ACT_NOTES_TOP_TEMPL, "
    "ACT_NOTES_CENTER_TEMPL, SCH_NOTES_TOP_TEMPL, SCH_NOTES_CENTER_TEMPL, MAIL_FROM, "
    "MAIL_IMAP_SENT_FOLDER, MAIL_SMTP_HOST, MAIL_SMTP_PORT, MAIL_IMAP_HOST, MAIL_IMAP_PORT, "
    "MAIL_TEMPLATE_ID_1, MAIL_TEMPLATE_ID_2, MAIL_TEMPLATE_ID_3, MAIL_TEMPLATE_ID_4, "
    "MAIL_TEMPLATE_ID_5, MAIL_TEMPLATE_ID_6, MAIL_TEMPLATE_ID_7, MAIL_TEMPLATE_ID_8, "
    "MAIL_TEMPLATE_ID_9, MAIL_TEMPLATE_ID_10, MAIL_TEMPLATE_ID_11, MAIL_TEMPLATE_ID_12, "
    "MAIL_TEMPLATE_ID_13, MAIL_TEMPLATE_ID_4_FL, MAIL_TEMPLATE_ID_5_FL, MAIL_TEMPLATE_ID_6_FL, "
    "MAIL_TEMPLATE_ID_7_FL, MAIL_TEMPLATE_ID_8_FL, ADDED "
    "FROM HB_COMMON_SETTINGS";
// ID is selected with the two mail columns because LoadSpecialHandbooks names it as the key column
// when it loads this into the list the first wave already filled.
const char kMailboxCredentials[] = "SELECT ID, MAIL_LOGIN, MAIL_PASS FROM HB_COMMON_SETTINGS";

// HB_PRODUCTION_FOLDERS feeds two lists here: kvtDEF_HB_PRODUCTION_FO takes only undeleted folders
// with TYPE_ID=1, while kvtHB_PRODUCTION_FO takes deleted ones too. The ID>0 filter also keeps the
// loaded folders clear of the IDs -2, -1 and 0 that BaseHandbooksLoaded adds.
const THandbookLoad kBaseHandbooks[] = {
    {&TDMM::kvtHB_ST_ALGORITHMS, "SELECT * FROM HB_ST_ALGORITHMS"},
    {&TDMM::kvtHB_ST_USERS_ROLES, "SELECT * FROM HB_ST_USERS_ROLES ORDER BY NAME"},
    {&TDMM::kvtHB_ST_UNITS, "SELECT * FROM HB_ST_UNITS"},
    {&TDMM::kvtHB_ST_ORDERS_STATUSES, "SELECT * FROM HB_ST_ORDERS_STATUSES"},
    {&TDMM::kvtHB_ST_VAT_VALUES, "SELECT * FROM HB_ST_VAT_VALUES"},
    {&TDMM::kvtHB_ST_WORK_TYPES, "SELECT * FROM HB_ST_WORK_TYPES"},
    {&TDMM::kvtHB_ST_COMP_TYPES, "SELECT * FROM HB_ST_COMPONENT_TYPES"},
    // The icons may come late: nothing at the login needs them.
    {&TDMM::kvtHB_ST_ICONS, "SELECT * FROM HB_ST_ICONS ORDER BY NAME", false},
    {&TDMM::kvtHB_COMMON_SETTINGS, kSettingsBeforeLogin},
    {&TDMM::kvtHB_MAIL_HTML_TEMPL, "SELECT * FROM HB_MAIL_HTML_TEMPL"},
    {&TDMM::kvtHB_ST_CURRENCIES, "SELECT * FROM HB_ST_CURRENCIES"},
    {&TDMM::kvtHB_DELIVERY, "SELECT * FROM HB_DELIVERY ORDER BY ID"},
    {&TDMM::kvtHB_PRINTAREA, "SELECT * FROM HB_PRINTAREA"},
    {&TDMM::kvtHB_LAYOUTS, "SELECT * FROM HB_LAYOUTS ORDER BY NAME"},
    {&TDMM::kvtHB_DEVICES_FO, "SELECT * FROM HB_ST_DEVICE_TYPES WHERE ID>0 ORDER BY ID"},
    {&TDMM::kvtHB_ST_COLORS, "SELECT * FROM HB_ST_COLORS WHERE ID>0 ORDER BY ID"},
    {&TDMM::kvtHB_STORAGE_FO, "SELECT * FROM HB_STORAGE_FOLDERS WHERE ID>0 ORDER BY NAME"},
    {&TDMM::kvtHB_STORAGE, "SELECT * FROM HB_STORAGE WHERE ID>0 ORDER BY NAME"},
    {&TDMM::kvtDEF_HB_PRODUCTION_FO, "SELECT * FROM HB_PRODUCTION_FOLDERS WHERE ID>0 AND DELETED=FALSE AND TYPE_ID=1"},
    {&TDMM::kvtHB_PRODUCTION_FO, "SELECT * FROM HB_PRODUCTION_FOLDERS WHERE ID>0 ORDER BY NAME"},
    {&TDMM::kvtHB_PRODUCTION, "SELECT * FROM HB_PRODUCTION WHERE ID>0 ORDER BY NAME"},
    {&TDMM::kvtHB_PROD_FORM, "SELECT * FROM HB_PRODUCTION_FORM ORDER BY ID"},
    {&TDMM::kvtHB_PROD_COMP, "SELECT * FROM HB_PRODUCTION_COMP ORDER BY ID"},
    {&TDMM::kvtHB_PROD_COMP_MAT, "SELECT * FROM HB_PRODUCTION_COMP_MAT ORDER BY ID"},
    {&TDMM::kvtHB_PROD_COMP_PREPR, "SELECT * FROM HB_PRODUCTION_COMP_PREPR ORDER BY ID"},
    {&TDMM::kvtHB_PROD_COMP_POSTP, "SELECT * FROM HB_PRODUCTION_COMP_POSTP ORDER BY ID"},
    {&TDMM::kvtHB_PROD_COMP_SUBCO, "SELECT * FROM HB_PRODUCTION_COMP_SUBCO ORDER BY ID"},
    {&TDMM::kvtHB_FORMATS, "SELECT * FROM HB_FORMATS ORDER BY NAME"},
    {&TDMM::kvtHB_DEVICES, "SELECT * FROM HB_DEVICES WHERE DELETED=FALSE ORDER BY NAME"},
    {&TDMM::kvtHB_ADDWORKS_FOLDERS, "SELECT * FROM HB_ADDWORKS_FOLDERS"},
    {&TDMM::kvtHB_ADDWORKS, "SELECT * FROM HB_ADDWORKS"},
    {&TDMM::kvtHB_COMMON_BIND, "SELECT * FROM HB_COMMON_BIND"},
    {&TDMM::kvtHB_USERS, "SELECT * FROM HB_USERS ORDER BY NAME"},
    {&TDMM::kvtHB_WAREHOUSES, "SELECT * FROM HB_WAREHOUSES ORDER BY NAME"},
    {&TDMM::kvtHB_TAGS, "SELECT * FROM HB_TAGS WHERE TABLE_ID=3 ORDER BY NAME"},
    {&TDMM::kvtHB_DISCOUNTS, "SELECT * FROM HB_DISCOUNTS ORDER BY NAME"},
};

// The price tables load by their table name, in this order.
TkvtDataList *TDMM::*const kPriceLists[] = {
    &TDMM::kvtHB_PRICE_1_DIGITAL, &TDMM::kvtHB_PRICE_2_WIDE,    &TDMM::kvtHB_PRICE_3_SILK,
    &TDMM::kvtHB_PRICE_4_TAMPO,   &TDMM::kvtHB_PRICE_6_RISO,    &TDMM::kvtHB_PRICE_7_UV,
    &TDMM::kvtHB_PRICE_8_SUBLIM,  &TDMM::kvtHB_PRICE_9_GRAVER,  &TDMM::kvtHB_PRICE_10_EMBOSS,
    &TDMM::kvtHB_PRICE_11_CUTTER, &TDMM::kvtHB_PRICE_12_CRUCIBLE, &TDMM::kvtHB_PRICE_13_LAMIN,
    &TDMM::kvtHB_PRICE_14_TPRESS,
};

const THandbookLoad kSpecialHandbooksAfterPrices[] = {
    {&TDMM::kvtHB_OUR_COMPANIES, "SELECT * FROM HB_OUR_COMPANIES ORDER BY NAME"},
};

// The large lists, all waited for. Read all at once they contend for the database engine and the
// processors, and each comes in late; read in turn in a few lanes, one is stored while the server
// reads the next. The indexed ones come first, so their indexes build while the rest loads.
const THandbookLoad kLargeHandbooks[] = {
    {&TDMM::kvtHB_CUSTOMERS, "SELECT * FROM HB_CUSTOMERS ORDER BY ORG_SHORT_NAME"},
    {&TDMM::kvtHB_CONTACTS, "SELECT * FROM HB_CONTACTS ORDER BY FULLNAME"},
    {&TDMM::kvtBK_DOCS_1_SCH_ITEMS, "SELECT * FROM BK_DOCS_1_SCH_ITEMS ORDER BY ID"},
    {&TDMM::kvtBK_DOCS_1_SCH, "SELECT * FROM BK_DOCS_1_SCH ORDER BY NUM DESC"},
    {&TDMM::kvtWO_PROD_COMP_PERFO, "SELECT * FROM WO_PRODUCTION_COMP_PERFO ORDER BY ID"},
};
// List i goes to lane i % kLargeHandbookLanes; the order above gives the lanes about as much to read.
constexpr size_t kLargeHandbookLanes = 2;

// The search indexes of customers and contacts, built at the end of the second wave or in the
// background by StartInitialIndexing.
struct TSearchIndexes {
    // The list must be one that LoadSpecialHandbooks loads: a waiter on it starts the indexing,
    // and BuildSearchIndexes later blocks until that indexing has ended.
    TkvtDataList *TDMM::*List;
    const char *BTreeField;
    QList<TkvtFTSFieldDesc> FullText;
};

const QString kPhoneChars = QStringLiteral("+-() .");
const QString kMailChars = QStringLiteral("@.-_+");

// The position in this vector is the stage number of IndexNextStage and the index into
// kIndexingCaptions, so a new entry needs its caption at the same position. The vector is built at
// the first call and shared by reference afterwards.
const std::vector<TSearchIndexes> &SearchIndexes()
{
    static const std::vector<TSearchIndexes> indexes{
        {&TDMM::kvtHB_CUSTOMERS,
         "PARENT_ID",
         {TkvtFTSFieldDesc::Make(QStringLiteral("ORG_SHORT_NAME"), 2, QStringLiteral("-")),
          TkvtFTSFieldDesc::Make(QStringLiteral("ORG_NAME"), 2, QStringLiteral("-")),
          TkvtFTSFieldDesc::Make(QStringLiteral("ORG_PHONE"), 1, kPhoneChars),
          TkvtFTSFieldDesc::Make(QStringLiteral("ORG_EMAIL"), 1, kMailChars)}},
        {&TDMM::kvtHB_CONTACTS,
         "PARENT_ID",
         {TkvtFTSFieldDesc::Make(QStringLiteral("FULLNAME"), 2, QString()),
          TkvtFTSFieldDesc::Make(QStringLiteral("JOB_TITLE"), 2, QString()),
          TkvtFTSFieldDesc::Make(QStringLiteral("STAT_PHONE"), 1, kPhoneChars),
          TkvtFTSFieldDesc::Make(QStringLiteral("MOB_PHONE"), 1, kPhoneChars),
          TkvtFTSFieldDesc::Make(QStringLiteral("EMAIL"), 1, kMailChars)}},
    };
    return indexes;
}

const QString kIndexingCaptions[] = {QStringLiteral("Индексация справочника контрагентов…"),
                                     QStringLiteral("Индексация справочника контактов…")};

// Falls back to a toast while no dialog service is registered, so a timeout during the first wave
// can be reported too.
void ShowLoadTimeout()
{
    if (gShell.Dialogs)
        gShell.Dialogs->ShowInfoMessage(QString(), TDMM::kLoadTimeoutText);
    else
        ShowToast(TDMM::kLoadTimeoutText, TkvtToastType::ttWarning);
}

// Does nothing while the data module or its polling object does not exist, so callers need no
// check of their own.
void SetPolling(bool AEnabled)
{
    if (DMA && DMA->FPolling())
        DMA->FPolling()->SetEnabled(AEnabled);
}

} // namespace

// ---- First wave ----

void TDMM::LoadBaseHandbooks()
{
    // Holds every list of the wave, the icons included, whereas waited below leaves out the
    // entries marked false.
    std::vector<TkvtDataList *> loaded;
    for (const THandbookLoad &load : kBaseHandbooks)
        loaded.push_back(this->*load.List);
    // Has to run before the first load of the loop below is issued, and therefore needs the full
    // set of lists up front.
    DMA->ReadVersionsBeforeLoad(loaded);
    std::vector<TkvtDataList *> waited;
    for (const THandbookLoad &load : kBaseHandbooks) {
        DMA->LoadSmallDatalist(this->*load.List, QString::fromUtf8(load.SQL));
        if (load.Waited)
            waited.push_back(this->*load.List);
    }
    // The waiter may outlive the module: its handlers then do nothing.
    const QPointer<TDMM> self(this);
    // Exactly the lists in waited decide between the two handlers; a late icons list neither
    // delays the login nor causes a timeout.
    TDataListWaiter::WaitFor(
        waited, [self] { if (self && DMA) self->BaseHandbooksLoaded(); },
        [self] { if (self && DMA) self->BaseHandbooksTimedOut(); }, kBaseHandbooksTimeoutMs);
}

// Runs once the waited lists of the first wave are in. It frees the login form first and then adds
// the entries that exist only on the client, which must come after the load because they are put
// into the loaded lists.
void TDMM::BaseHandbooksLoaded()
{
    DMA->EndBusy();
    if (gShell.AuthForm) {
        gShell.AuthForm->SetUsers();
        gShell.AuthForm->SetStepCounter(1);
    }
    gPrimary.BaseHandbooksLoaded = true;

    {
        // Holds the list's events while the three folders are added; the inner block ends the hold
        // before the users list is touched.
        const TkvtEventsHold hold(kvtDEF_HB_PRODUCTION_FO);
        const QStringList folderFields{fID, fNAME, QStringLiteral("TYPE_ID"), fDELETED};
        // The values follow the order of folderFields: ID, name, TYPE_ID, deleted. TYPE_ID 1 and
        // deleted false match the filter this list was loaded with.
        kvtDEF_HB_PRODUCTION_FO->Add(folderFields, {-2, QStringLiteral("Быстрый подбор"), 1, false});
        kvtDEF_HB_PRODUCTION_FO->Add(folderFields, {-1, QStringLiteral("Фирменные шаблоны"), 1, false});
        kvtDEF_HB_PRODUCTION_FO->Add(folderFields, {0, QStringLiteral("ВСЕ БАЗОВЫЕ"), 1, false});
    }

    // The entry for all staff in the user filters; never saved.
    kvtHB_USERS->DisableChangeTracking();
    // Change tracking is off around this Add and goes back on right after it, so later edits of
    // real users are tracked as usual.
    kvtHB_USERS->Add({QStringLiteral("ID"), QStringLiteral("ROLE_ID"), QStringLiteral("ADDED"), QStringLiteral("DELETED"),
                      QStringLiteral("USER_BLOCKED"), QStringLiteral("NAME")},
                     {kAllStaffUserID, 0, Rtl::TVariant(Rtl::Now()), false, false, QStringLiteral("ВСЕ ПРИЕМЩИКИ")});
    kvtHB_USERS->EnableChangeTracking();
}

void TDMM::BaseHandbooksTimedOut()
{
    gPrimary.BaseHandbooksLoaded = false;
    // The login's busy level ends here and the wave starts over with a level of its own, so the
    // login neither stays busy nor waits for ever.
    DMA->EndBusy();
    ShowLoadTimeout();
    // When the application is closing no new wave starts, and the busy level ended above stays
    // ended.
    if (gPrimary.AppClosing)
        return;
    // LoadBaseHandbooks raises no busy level itself, unlike LoadSpecialHandbooks, so the repeat
    // raises it here; BaseHandbooksLoaded or the next timeout ends it.
    DMA->BeginBusy();
    LoadBaseHandbooks();
}

// ---- Second wave ----

void TDMM::LoadSpecialHandbooks()
{
    // This level stays up beyond the loading: DoFinalInit ends it after the sections are
    // initialised, or SpecialHandbooksTimedOut ends it before the wave is repeated.
    DMA->BeginBusy();
    gPrimary.AllDataLoaded = false;
    // The zero point for all start-up times. A repeated wave restarts it, so the logged times
    // cover the last attempt only.
    FWaveClock.start();
    FStartupTimes = {};
    std::vector<TkvtDataList *> waited;
    std::vector<std::vector<std::pair<TkvtDataList *, QString>>> lanes(kLargeHandbookLanes);
    // With two lanes, lists 0, 2 and 4 (customers, bill items, performers) go to lane 0 and lists
    // 1 and 3 (contacts, bills) to lane 1. Reordering kLargeHandbooks therefore changes both the
    // lane and the place in it.
    for (size_t i = 0; i < std::size(kLargeHandbooks); ++i) {
        lanes[i % kLargeHandbookLanes].emplace_back(this->*kLargeHandbooks[i].List, QString::fromUtf8(kLargeHandbooks[i].SQL));
        waited.push_back(this->*kLargeHandbooks[i].List);
    }
    for (const auto &lane : lanes)
        DMA->LoadSmallDatalistsInTurn(lane);
    // Issues a load and records the list in waited in one step, so that a list the loaded handler
    // relies on is not forgotten there.
    const auto load = [&](TkvtDataList *AList, const QString &ASQL, bool AWaited) {
        DMA->LoadSmallDatalist(AList, ASQL);
        if (AWaited)
            waited.push_back(AList);
    };
    load(kvtHB_ADDWORKS_PRICE, QStringLiteral("SELECT * FROM HB_ADDWORKS_PRICE ORDER BY ID"), true);
    // The table name comes from the list object, so each price list must already carry its
    // TableName when the wave starts.
    for (TkvtDataList *TDMM::*list : kPriceLists)
        load(this->*list, QStringLiteral("SELECT * FROM ") + (this->*list)->TableName() + QStringLiteral(" ORDER BY ID"), true);
    for (const THandbookLoad &entry : kSpecialHandbooksAfterPrices)
        load(this->*entry.List, QString::fromUtf8(entry.SQL), entry.Waited);
    // Called directly because the load helper takes no key column. The list is still added to
    // waited, since SpecialHandbooksLoaded reads the settings row.
    DMA->LoadSmallDatalist(kvtHB_COMMON_SETTINGS, QString::fromUtf8(kMailboxCredentials), QStringLiteral("ID"));
    waited.push_back(kvtHB_COMMON_SETTINGS);
    // The next two queries are filtered by this user, so USER_ID must be set before the wave
    // starts.
    const QString user = QString::number(USER_ID);
    load(kvtWO_LABELS, QStringLiteral("SELECT * FROM WO_LABELS WHERE PARENT_USER_ID=") + user + QStringLiteral(" ORDER BY ID"),
         true);
    // Not waited for, so this list may still be loading when SpecialHandbooksLoaded runs; nothing
    // there may depend on its rows.
    load(kvtWO_PROD_PRIOR,
         QStringLiteral("SELECT * FROM WO_PRODUCTION_PRIORITY WHERE PERFORMER_ID=") + user + QStringLiteral(" ORDER BY ID"),
         false);
    const QPointer<TDMM> self(this);
    // Each list's search indexes are built on the pool once its rows are in, while the rest of
    // the wave still loads; the loaded handler waits for them.
    FSearchIndexing.clear();
    // One waiter per indexed list, with i captured by value so that each handler starts its own
    // entry. The timeout handler is empty because the waiter for the whole wave, which includes
    // these lists, deals with a timeout.
    for (size_t i = 0; i < SearchIndexes().size(); ++i)
        TDataListWaiter::WaitFor({this->*SearchIndexes()[i].List}, [self, i] { if (self && DMA) self->StartSearchIndexing(i); },
                                 {}, kSpecialHandbooksTimeoutMs);
    TDataListWaiter::WaitFor(
        waited, [self] { if (self && DMA) self->SpecialHandbooksLoaded(); },
        [self] { if (self && DMA) self->SpecialHandbooksTimedOut(); }, kSpecialHandbooksTimeoutMs);
}

// Completes the loaded lists with client-side values, copies the company settings into gPrimary,
// and then lets the start-up go on. The order matters: paths and rounding settings are in place
// before the final initialisation can be triggered.
void TDMM::SpecialHandbooksLoaded()
{
    FStartupTimes.ListsLoadedMs = FWaveClock.elapsed();
    // IN_SCOPE is set to false on every bill with tracking off, so that this does not mark all the
    // bills as changed.
    kvtBK_DOCS_1_SCH->DisableChangeTracking();
    for (TkvtDataRecord *bill : kvtBK_DOCS_1_SCH->GetAll())
        bill->LoadField(QStringLiteral("IN_SCOPE"), TFieldValue(false));
    kvtBK_DOCS_1_SCH->EnableChangeTracking();

    const QStringList statusFields{QStringLiteral("ID"), QStringLiteral("TABLE_ID"), QStringLiteral("NAME"),
                                   QStringLiteral("ADDED")};
    const Rtl::TVariant now(Rtl::Now());
    // The values are ID, TABLE_ID, name and time. The entry for all statuses is added twice, as -2
    // for TABLE_ID 0 and as -1 for TABLE_ID 1; the third entry, 0, exists for TABLE_ID 1 only.
    kvtHB_ST_ORDERS_STATUSES->Add(statusFields, {-2, 0, QStringLiteral("ВСЕ СТАТУСЫ"), now});
    kvtHB_ST_ORDERS_STATUSES->Add(statusFields, {-1, 1, QStringLiteral("ВСЕ СТАТУСЫ"), now});
    kvtHB_ST_ORDERS_STATUSES->Add(statusFields, {0, 1, QStringLiteral("В РАБОТЕ"), now});

    // The settings are taken from the row with ID 1. Without such a row the gPrimary paths,
    // rounding and rate flags keep the values they had.
    const std::vector<TkvtDataRecord *> company = kvtHB_COMMON_SETTINGS->Filter(QStringLiteral("ID=1"));
    if (!company.empty()) {
        const TkvtDataRecord *row = company.front();
        // The folders are stored as Windows paths; settings.ini says where they are here. The
        // ones in the user's own data folder are made now, and so are the ones inside the orders
        // folder when that is there (a share that is mounted); a share's own folder is left to it.
        QString orders;
        // Maps one stored path to its local folder and may create it. With orders at /mnt/orders,
        // a final folder /mnt/orders/final is made only if /mnt/orders is a directory at that
        // moment; otherwise the path is returned without being created.
        const auto path = [row, &orders](const char *AField) {
            const QString local = SettingsFile::LocalFolder(SettingsFile::PathMap(), row->GetStr(QLatin1String(AField)));
            const bool insideOrders = !orders.isEmpty() && local.startsWith(orders) && QFileInfo(orders).isDir();
            if (local.startsWith(TovrinUtils::GetAppDataFolder()) || insideOrders)
                QDir().mkpath(local);
            return local;
        };
        // Must be the first of the four calls. While it runs, orders is still empty, so the orders
        // folder is not treated as lying inside itself; the assignment then fills orders for the
        // three calls below.
        gPrimary.OrdersPath = orders = path("ORDERS_PATH");
        gPrimary.SourcePath = path("SOURCE_PATH");
        gPrimary.FinalPath = path("FINAL_PATH");
        gPrimary.ImpositPath = path("IMPOSIT_PATH");
        gPrimary.Round_Order_id = row->GetInt(QStringLiteral("ROUND_ORDER_ID"));
        gPrimary.Round_Item_id = row->GetInt(QStringLiteral("ROUND_ITEM_ID"));
        gPrimary.Rate_doll_own_fl = row->GetBool(QStringLiteral("CUSTOM_DOLL_FL"));
        gPrimary.Rate_euro_own_fl = row->GetBool(QStringLiteral("CUSTOM_EURO_FL"));
    }

    // Set here directly as well as in the queued check of OnDataLoaded, so an OnFramesCreated that
    // comes in between can already pass CheckInitReady; FInitDone then makes the queued check do
    // nothing.
    FDataReady = true;
    OnDataLoaded();
    BuildSearchIndexes();
    FStartupTimes.IndexesBuiltMs = FWaveClock.elapsed();
}

// Called from a list's own waiter and again from BuildSearchIndexes, whichever comes first.
// FSearchIndexing remembers the lists already started, so the second call returns without building
// the indexes twice; LoadSpecialHandbooks clears it for a new wave.
void TDMM::StartSearchIndexing(size_t AIndexes)
{
    const TSearchIndexes &indexes = SearchIndexes()[AIndexes];
    TkvtDataList *list = this->*indexes.List;
    if (std::find(FSearchIndexing.begin(), FSearchIndexing.end(), list) != FSearchIndexing.end())
        return;
    FSearchIndexing.push_back(list);
    list->CreateIndexesAsync({}, {QString::fromLatin1(indexes.BTreeField)}, indexes.FullText);
}

void TDMM::BuildSearchIndexes()
{
    // Both lists on the pool, those not started as they came in now; the start-up goes on only
    // when both are indexed.
    for (size_t i = 0; i < SearchIndexes().size(); ++i)
        StartSearchIndexing(i);
    // Waiting begins only after both lists have been started, so the two can index at the same
    // time instead of one after the other.
    for (const TSearchIndexes &indexes : SearchIndexes())
        (this->*indexes.List)->WaitForIndexing();
}

void TDMM::SpecialHandbooksTimedOut()
{
    gPrimary.AllDataLoaded = false;
    // Ends the level of the failed attempt. No BeginBusy is needed before the repeat, because
    // LoadSpecialHandbooks raises its own.
    DMA->EndBusy();
    if (gOrders.FrORDERS)
        gOrders.FrORDERS->HideLoadOverlay();
    ShowLoadTimeout();
    // Issued again, or the client would stay without its data and without polling.
    if (!gPrimary.AppClosing)
        LoadSpecialHandbooks();
}

// ---- Final initialisation ----

void TDMM::OnFramesCreated()
{
    // Frames and data may become ready in either order; each side sets its flag and calls
    // CheckInitReady, and the later one gets through.
    FFramesReady = true;
    CheckInitReady();
}

void TDMM::OnDataLoaded()
{
    // Queued instead of called directly, so the final initialisation does not run inside
    // SpecialHandbooksLoaded, which still has the indexes to wait for.
    Threading::ForceQueue(this, [this] {
        FDataReady = true;
        CheckInitReady();
    });
}

void TDMM::CheckInitReady()
{
    if (FInitDone || !FDataReady || !FFramesReady)
        return;
    // FInitDone stays set, so the final initialisation is released once per module.
    // FPendingFinalInit says that it is still owed: if the main form has not been shown yet, the
    // flag stays up for a later call of DoFinalInit.
    FInitDone = true;
    FPendingFinalInit = true;
    if (gShell.MainForm && gShell.MainForm->IsShownOnce())
        DoFinalInit();
}

void TDMM::DoFinalInit()
{
    if (!FPendingFinalInit)
        return;
    // Cleared before the work starts, so a further call, even one made from within the
    // initialisation, returns at once.
    FPendingFinalInit = false;
    const bool office = IsOfficeRole(USER_ROLE_ID);
    // Other roles skip the section set-up but still go through everything below, including the end
    // of the busy level and the start of polling.
    if (office) {
        if (gSections.FrSTORAGE) {
            gSections.FrSTORAGE->InitDevicesTree();
            gSections.FrSTORAGE->InitStorageGrid();
        }
        if (gSections.FrCUSTOMERS)
            gSections.FrCUSTOMERS->InitCustomers();
        if (gSections.FrDOCS)
            gSections.FrDOCS->InitDocsGrid();
        if (gOrders.FrORDERS) {
            bool handled = true;
            gOrders.FrORDERS->DoCreateNewTab(nullptr, handled);
        }
    }
    // Set only after the sections have been filled; LoadSpecialHandbooks and its timeout reset it
    // to false.
    gPrimary.AllDataLoaded = true;
    if (FWaveClock.isValid()) {
        FStartupTimes.FinalInitDoneMs = FWaveClock.elapsed();
        // The stored times all count from the start of the wave, so the later two are logged as
        // differences. Stored values of 4000, 5500 and 6200 are logged as 4000, 1500 and 700 ms.
        qInfo("Start-up: lists loaded in %lld ms, search indexes in %lld ms, final initialisation in %lld ms",
              FStartupTimes.ListsLoadedMs, FStartupTimes.IndexesBuiltMs - FStartupTimes.ListsLoadedMs,
              FStartupTimes.FinalInitDoneMs - FStartupTimes.IndexesBuiltMs);
    }
    ScheduleWarmUp();
    DMA->EndBusy();
    if (gShell.NotificManager)
        gShell.NotificManager->Start();
    // Polling is switched on last, when lists, indexes and sections are ready to take updates.
    SetPolling(true);
}

void TDMM::ScheduleWarmUp()
{
    if (FWarmUpScheduled)
        return;
    // Never reset here, so the timer is created and the warm-up run through only once.
    FWarmUpScheduled = true;
    // A zero-interval timer fires whenever the event loop has nothing else to do.
    FWarmUpTimer = Widgets::CreateTimer();
    FWarmUpTimer->Start(0, [this] {
        bool done = false;
        WarmUpOnIdle(done);
        if (done)
            FWarmUpTimer->Stop();
    });
}

void TDMM::WarmUpOnIdle(bool &ADone)
{
    // While server loads are still running, the tick ends without work and leaves ADone false, so
    // the timer keeps firing and asks again.
    if (DMA && DMA->FServerLoadingInProgress()) {
        ADone = false;
        return;
    }
    if (DMA)
        DMA->SetStartupPhase(false);
    if (gOrders.FrORDERS)
        gOrders.FrORDERS->WarmUpSpareFrame();
    // Reached on the first tick without running loads, which makes the caller stop the timer; the
    // spare frame is therefore warmed up once.
    ADone = true;
}

// ---- Background indexing ----

TkvtFormOverlay *TDMM::FIndexOverlay() const
{
    return FIndexOverlayPtr.data();
}

// Rebuilds the search indexes stage by stage behind an overlay on the given form. Polling is off
// from here until IndexNextStage has passed the last stage, which switches it on again.
void TDMM::StartInitialIndexing(QWidget *AHostForm)
{
    SetPolling(false);
    if (!FIndexOverlayPtr) {
        FIndexOverlayPtr = new TkvtFormOverlay(this);
        FIndexOverlayPtr->Configure(QStringLiteral("Segoe UI"), 14, 11882815, 15525604, 16, 0, 0);
        FIndexOverlayPtr->SetCancelEnabled(false);
    }
    FIndexOverlayPtr->SetProgress(0);
    // Shows the caption of stage 0 itself, which is why IndexNextStage sets caption and progress
    // only for later stages.
    FIndexOverlayPtr->ShowOverlay(AHostForm, kIndexingCaptions[0]);
    IndexNextStage(0);
}

// Starts one list and returns; the list's completion handler calls this again with the next stage.
// With two entries the calls run 0 for customers, 1 for contacts and 2 for the finish.
void TDMM::IndexNextStage(int AStage)
{
    TkvtFormOverlay *overlay = FIndexOverlayPtr.data();
    if (AStage >= int(SearchIndexes().size())) {
        if (overlay) {
            overlay->SetProgress(1);
            overlay->SetCaption(QStringLiteral("Готово"));
            overlay->HideOverlay();
        }
        SetPolling(true);
        return;
    }
    const TSearchIndexes &indexes = SearchIndexes()[size_t(AStage)];
    TkvtDataList *list = this->*indexes.List;
    if (overlay && AStage > 0) {
        overlay->SetProgress(0);
        overlay->SetCaption(kIndexingCaptions[AStage]);
    }
    // Turns the counts into a fraction from 0 to 1, for example 50 of 200 into 0.25. The check on
    // ATotal avoids a division by zero, and the cast keeps the division from being an integer one.
    list->SetOnIndexProgress([this](QObject *, int ACurrent, int ATotal, const QString &, const QString &) {
        if (FIndexOverlayPtr && ATotal > 0)
            FIndexOverlayPtr->SetProgress(double(ACurrent) / ATotal);
    });
    list->SetOnAllIndexesCreated([this, list, AStage](QObject *, qint64) {
        list->SetOnIndexProgress({});
        list->SetOnAllIndexesCreated({});
        IndexNextStage(AStage + 1);
    });
    // Started only after both handlers are set, so neither progress nor completion can be missed.
    list->CreateIndexesAsync({}, {QString::fromLatin1(indexes.BTreeField)}, indexes.FullText);
}
