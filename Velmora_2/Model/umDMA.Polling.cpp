// Which tables polling keeps current, with which list, save priority and SQL options; and what
// the client does when one of them changed and when a cycle ends.

#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

using TListField = TkvtDataList *TDMM::*;

struct TRegistration {
    const char *Table;
    TListField List;
    int Priority;
};

// In the order they are made; the SQL options follow the documents and HB_OUR_COMPANIES.
const TRegistration kRegistrations[] = {
    {"BK_DOCS_1_SCH", &TDMM::kvtBK_DOCS_1_SCH, 10},
    {"BK_DOCS_1_SCH_ITEMS", &TDMM::kvtBK_DOCS_1_SCH_ITEMS, 10},
    {"BK_DOCS_2_ACT", &TDMM::kvtBK_DOCS_2_ACT, 10},
    {"BK_DOCS_2_ACT_ITEMS", &TDMM::kvtBK_DOCS_2_ACT_ITEMS, 10},
    {"BK_DOCS_3_NAK", &TDMM::kvtBK_DOCS_3_NAK, 10},
    {"BK_DOCS_3_NAK_ITEMS", &TDMM::kvtBK_DOCS_3_NAK_ITEMS, 10},
    {"BK_DOCS_4_FAC", &TDMM::kvtBK_DOCS_4_FAC, 10},
    {"BK_DOCS_4_FAC_ITEMS", &TDMM::kvtBK_DOCS_4_FAC_ITEMS, 10},
    {"WO_LABELS", &TDMM::kvtWO_LABELS, 10},
    {"WO_ORDERS", &TDMM::kvtWO_ORDERS_Proxy, 0},
    {"WO_PRODUCTION", &TDMM::kvtWO_PROD_Proxy, 0},
    {"WO_PRODUCTION_FORM", &TDMM::kvtWO_PROD_FORM_Proxy, 0},
    {"WO_PRODUCTION_COMP", &TDMM::kvtWO_PROD_COMP_Proxy, 0},
    {"WO_PRODUCTION_COMP_MAT", &TDMM::kvtWO_PROD_COMP_MAT_Proxy, 0},
    {"WO_PRODUCTION_COMP_PREPR", &TDMM::kvtWO_PROD_COMP_PREPR_Proxy, 0},
    {"WO_PRODUCTION_COMP_POSTP", &TDMM::kvtWO_PROD_COMP_POSTP_Proxy, 0},
    {"WO_PRODUCTION_COMP_SUBCO", &TDMM::kvtWO_PROD_COMP_SUBCO_Proxy, 0},
    {"WO_PRODUCTION_COMP_PERFO", &TDMM::kvtWO_PROD_COMP_PERFO, 10},
    {"WO_MESSAGES", &TDMM::kvtWO_MESSAGES_Proxy, 0},
    {"WO_PAYMENTS", &TDMM::kvtWO_PAYMENTS_Proxy, 0},
    {"HB_COMMON_BIND", &TDMM::kvtHB_COMMON_BIND, 30},
    {"HB_MAIL_HTML_TEMPL", &TDMM::kvtHB_MAIL_HTML_TEMPL, 10},
    {"HB_PRODUCTION", &TDMM::kvtHB_PRODUCTION, 10},
    {"HB_PRODUCTION_FORM", &TDMM::kvtHB_PROD_FORM, 10},
    {"HB_PRODUCTION_COMP", &TDMM::kvtHB_PROD_COMP, 10},
    {"HB_PRODUCTION_COMP_MAT", &TDMM::kvtHB_PROD_COMP_MAT, 10},
    {"HB_PRODUCTION_COMP_PREPR", &TDMM::kvtHB_PROD_COMP_PREPR, 10},
    {"HB_PRODUCTION_COMP_POSTP", &TDMM::kvtHB_PROD_COMP_POSTP, 10},
    {"HB_PRODUCTION_COMP_SUBCO", &TDMM::kvtHB_PROD_COMP_SUBCO, 10},
    {"HB_DEVICES", &TDMM::kvtHB_DEVICES, 10},
    {"HB_FORMATS", &TDMM::kvtHB_FORMATS, 10},
    {"HB_PRINTAREA", &TDMM::kvtHB_PRINTAREA, 10},
    {"HB_LAYOUTS", &TDMM::kvtHB_LAYOUTS, 10},
    {"HB_DISCOUNTS", &TDMM::kvtHB_DISCOUNTS, 10},
    {"HB_DELIVERY", &TDMM::kvtHB_DELIVERY, 10},
    {"HB_OUR_COMPANIES", &TDMM::kvtHB_OUR_COMPANIES, 10},
    {"HB_ADDWORKS_FOLDERS", &TDMM::kvtHB_ADDWORKS_FOLDERS, 10},
    {"HB_PRODUCTION_FOLDERS", &TDMM::kvtHB_PRODUCTION_FO, 10},
    {"HB_ADDWORKS", &TDMM::kvtHB_ADDWORKS, 10},
    {"HB_ADDWORKS_PRICE", &TDMM::kvtHB_ADDWORKS_PRICE, 10},
    {"HB_STORAGE", &TDMM::kvtHB_STORAGE, 10},
    {"HB_STORAGE_FOLDERS", &TDMM::kvtHB_STORAGE_FO, 10},
    {"HB_CUSTOMERS", &TDMM::kvtHB_CUSTOMERS, 10},
    {"HB_CONTACTS", &TDMM::kvtHB_CONTACTS, 10},
    {"HB_USERS", &TDMM::kvtHB_USERS, 10},
    {"HB_COMMON_SETTINGS", &TDMM::kvtHB_COMMON_SETTINGS, 10},
    {"HB_PRICE_1_DIGITAL", &TDMM::kvtHB_PRICE_1_DIGITAL, 10},
    {"HB_PRICE_2_WIDE", &TDMM::kvtHB_PRICE_2_WIDE, 10},
    {"HB_PRICE_3_SILK", &TDMM::kvtHB_PRICE_3_SILK, 10},
    {"HB_PRICE_4_TAMPO", &TDMM::kvtHB_PRICE_4_TAMPO, 10},
    {"HB_PRICE_6_RISO", &TDMM::kvtHB_PRICE_6_RISO, 10},
    {"HB_PRICE_7_UV", &TDMM::kvtHB_PRICE_7_UV, 10},
    {"HB_PRICE_8_SUBLIM", &TDMM::kvtHB_PRICE_8_SUBLIM, 10},
    {"HB_PRICE_9_GRAVER", &TDMM::kvtHB_PRICE_9_GRAVER, 10},
    {"HB_PRICE_10_EMBOSS", &TDMM::kvtHB_PRICE_10_EMBOSS, 10},
    {"HB_PRICE_11_CUTTER", &TDMM::kvtHB_PRICE_11_CUTTER, 10},
    {"HB_PRICE_12_CRUCIBLE", &TDMM::kvtHB_PRICE_12_CRUCIBLE, 10},
    {"HB_PRICE_13_LAMIN", &TDMM::kvtHB_PRICE_13_LAMIN, 10},
    {"HB_PRICE_14_TPRESS", &TDMM::kvtHB_PRICE_14_TPRESS, 10},
};
static_assert(std::size(kRegistrations) == 59);

// The work-order tables whose changes go out on the entity bus, with the list the bus names as
// the source. Labels are not published.
const std::pair<const char *, TListField> kPublished[] = {
    {"WO_ORDERS", &TDMM::kvtWO_ORDERS_Proxy},
    {"WO_PRODUCTION", &TDMM::kvtWO_PROD_Proxy},
    {"WO_PRODUCTION_FORM", &TDMM::kvtWO_PROD_FORM_Proxy},
    {"WO_PRODUCTION_COMP", &TDMM::kvtWO_PROD_COMP_Proxy},
    {"WO_PRODUCTION_COMP_MAT", &TDMM::kvtWO_PROD_COMP_MAT_Proxy},
    {"WO_PRODUCTION_COMP_PREPR", &TDMM::kvtWO_PROD_COMP_PREPR_Proxy},
    {"WO_PRODUCTION_COMP_POSTP", &TDMM::kvtWO_PROD_COMP_POSTP_Proxy},
    {"WO_PRODUCTION_COMP_SUBCO", &TDMM::kvtWO_PROD_COMP_SUBCO_Proxy},
    {"WO_MESSAGES", &TDMM::kvtWO_MESSAGES_Proxy},
    {"WO_PAYMENTS", &TDMM::kvtWO_PAYMENTS_Proxy},
    {"WO_PRODUCTION_COMP_PERFO", &TDMM::kvtWO_PROD_COMP_PERFO},
};

TkvtChangeAction BusAction(TkvtChangeType AType)
{
    switch (AType) {
    case TkvtChangeType::dctInsert: return TkvtChangeAction::caInsert;
    case TkvtChangeType::dctUpdate: return TkvtChangeAction::caUpdate;
    case TkvtChangeType::dctDelete: return TkvtChangeAction::caDelete;
    }
    return TkvtChangeAction::caUpdate;
}

void SetDocumentOptions(TDMM &AModule)
{
    for (TkvtDataList *list : {AModule.kvtBK_DOCS_1_SCH, AModule.kvtBK_DOCS_2_ACT, AModule.kvtBK_DOCS_3_NAK,
                               AModule.kvtBK_DOCS_4_FAC}) {
        TkvtDataListSQL *sql = GetDataListSQL(list);
        for (const char *field : {"NUM", "CREATED", "ADDED", "VAT_SUM"})
            sql->AddReturningField(QString::fromLatin1(field));
        // The scope mark is the client's own on every kind of document: the server has no
        // such column, so sending it would fail the save.
        sql->ExcludeField(QStringLiteral("IN_SCOPE"));
    }
}

void SetOurCompanyOptions(TDMM &AModule)
{
    TkvtDataListSQL *sql = GetDataListSQL(AModule.kvtHB_OUR_COMPANIES);
    for (const char *field : {"FIRM_LOGO", "FIRM_STAMP", "DIRECTOR_SIGN"})
        sql->AddBlobField(QString::fromLatin1(field));
}

// The materials' FSHOW is the storage section's display flag; the server has no such column.
void SetStorageOptions(TDMM &AModule) { GetDataListSQL(AModule.kvtHB_STORAGE)->ExcludeField(QStringLiteral("FSHOW")); }

// The order grid repainted; the order card too when the tab shows AOrderID (any order: 0).
void RepaintOrderTab(IFrORDER *ATab, qint64 AOrderID)
{
    TkvtVTAdapter *grid = ATab->vtaWO_ORDERS();
    if (!grid)
        return;
    if (TreeGrid::TVirtualTreeGrid *tree = grid->Tree())
        tree->viewport()->update();
    if ((AOrderID == 0 || ATab->CurOrderID() == AOrderID) && grid->CurrentRecord())
        ATab->UpdateOrderCard();
}

// What the server refuses of a staff account, and an account no one could log in to, never go
// out: a row without a name, and a new one without its password typed on the accounts page.
QString AccountRowCheck(const TkvtDataRecord &AAccount, TOperationType AOperation)
{
    if (AAccount.GetStr(fNAME).trimmed().isEmpty())
        return QStringLiteral("не указано ФИО сотрудника");
    if (AOperation == TOperationType::sotInsert &&
        !(gOrders.FrSERVICE && gOrders.FrSERVICE->PasswordPendingFor(AAccount.GetInt64(fID))))
        return QStringLiteral("не задан пароль: введите его в поля «Пароль» и «Повтор пароля» и нажмите «Сохранить»");
    return {};
}

} // namespace

QStringList TDMA::PolledTables()
{
    QStringList tables;
    for (const TRegistration &registration : kRegistrations)
        tables << QString::fromLatin1(registration.Table);
    return tables;
}

void TDMA::ReadVersionsBeforeLoad(const std::vector<TkvtDataList *> &ALists)
{
    FVersionsBeforeLoad.clear();
    const quint64 read = ++FVersionsReadId;
    if (!FRestClientPtr || !DMM)
        return;
    QStringList tables;
    for (const TRegistration &registration : kRegistrations)
        if (std::find(ALists.begin(), ALists.end(), DMM->*registration.List) != ALists.end())
            tables << QString::fromLatin1(registration.Table);
    if (tables.isEmpty())
        return;
    TkvtSQLTransportAdapter transport(FRestClientPtr.get());
    const QPointer<TDMA> self(this);
    TkvtPolling::ReadVersions(transport, tables, [self, read](std::unique_ptr<TkvtVersionMap> AVersions) {
        std::shared_ptr<TkvtVersionMap> versions(AVersions.release());
        Threading::Queue(nullptr, [self, read, versions] {
            // A later read, or an engine made meanwhile, has versions of its own.
            if (self && versions && read == self->FVersionsReadId)
                self->FVersionsBeforeLoad = *versions;
        });
    });
}

void TDMA::InitPolling()
{
    if (!FRestClientPtr || !DMM)
        return;
    TDMM &module = *DMM;
    FPollingPtr = std::make_unique<TkvtPolling>();
    FPollingPtr->SetupProvider(std::make_shared<TkvtSQLTransportAdapter>(FRestClientPtr.get()));
    FPollingPtr->SetBaseInterval(6000);
    FPollingPtr->SetMaxInterval(60000);
    // Someone at the workstation sees others' changes within a cycle; an idle one polls less.
    FPollingPtr->SetAttended(QGuiApplication::applicationState() == Qt::ApplicationActive);
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, FPollingPtr.get(),
                     [polling = FPollingPtr.get()](Qt::ApplicationState AState) {
                         polling->SetAttended(AState == Qt::ApplicationActive);
                     });
    const QStringList tables = PolledTables();
    for (const TRegistration &registration : kRegistrations) {
        const QString table = QString::fromLatin1(registration.Table);
        FPollingPtr->RegisterTable(table, table, QStringLiteral("ID"), module.*registration.List, registration.Priority);
        // What the server fills in for a new handbook row comes back to the list that inserted it.
        if (registration.Priority > 0 && table.startsWith(u"HB_"))
            GetDataListSQL(module.*registration.List)->SetReadBackNewRows(true);
        if (table == u"BK_DOCS_4_FAC_ITEMS")
            SetDocumentOptions(module);
        else if (table == u"HB_OUR_COMPANIES")
            SetOurCompanyOptions(module);
        else if (table == u"HB_STORAGE")
            SetStorageOptions(module);
        else if (table == u"HB_USERS")
            FPollingPtr->SetRowCheck(table, AccountRowCheck);
    }
    FPollingPtr->SetOnTableChanged([this](QObject *ASender, const QString &ATableName, const TkvtChangeDelta &ADelta) {
        HandleTableChanged(ASender, ATableName, ADelta);
    });
    FPollingPtr->SetOnPollingCycleComplete([this](QObject *ASender) { HandlePollingCycleComplete(ASender); });
    FPollingPtr->SetOnSessionLost([this](QObject *) { HandleSessionLost(); });
    FPollingPtr->SetOnRowsLost([this](QObject *, const QString &ATable, const QList<qint64> &AIDs) { HandleRowsLost(ATable, AIDs); });
    FPollingPtr->SetOnDatabaseRestored([this](QObject *) { HandleDatabaseRestored(); });
    FPollingPtr->SetEnabled(false);
    // The lists loaded before the login go on from the versions read before their load; the
    // others' versions are read now, before they and the pages load: a table first seen by a
    // later cycle would take as known whatever others saved meanwhile.
    QStringList unread;
    for (const QString &table : tables) {
        const qint64 known = FVersionsBeforeLoad.value(table.toUpper());
        if (known > 0)
            FPollingPtr->SetInitialVersion(table, known);
        else
            unread << table;
    }
    FVersionsBeforeLoad.clear();
    ++FVersionsReadId;
    FPollingPtr->AdvanceVersions(unread);
    // An edit of a saved list shows on the Save button at once, not at the end of the next cycle.
    module.SetOnUpdateSaveButton([self = QPointer<TDMA>(this)] {
        if (self)
            self->RefreshSaveButtonState();
    });
}

void TDMA::HandleTableChanged(QObject *, const QString &ATableName, const TkvtChangeDelta &ADelta)
{
    const QString name = ATableName.toUpper();

    if (name.startsWith(u"BK_DOCS_") && gSections.FrDOCS) {
        try {
            MarkAllDocsScope();
            if (gPrimary.P == 5) {
                gSections.FrDOCS->RefreshAllGrids();
                gSections.FrDOCS->UpdateHtComps();
            }
        } catch (...) {
            // The documents section shows its old state until the next change.
        }
    }

    if (name == u"BK_DOCS_1_SCH" && gPrimary.P == 2 && gOrders.FrORDERS && DMM) {
        const QList<IFrORDER *> tabs = gOrders.FrORDERS->frlWO_ORDERS();
        for (const TkvtChangeItem &item : ADelta.Items) {
            const TkvtDataRecord *bill = DMM->kvtBK_DOCS_1_SCH->FindByField(QStringLiteral("ID"), item.RecordID);
            if (!bill) {
                // A deleted bill is gone before this check and its order is not known any more:
                // every open tab may show it.
                for (IFrORDER *tab : tabs)
                    RepaintOrderTab(tab, 0);
                continue;
            }
            const TFieldValue orderField = bill->GetField(QStringLiteral("ORDER_ID"));
            const qint64 orderID = orderField.IsNull() ? -1 : orderField.AsInt64();
            if (orderID <= 0)
                continue;
            for (IFrORDER *tab : tabs)
                RepaintOrderTab(tab, orderID);
        }
    }

    if ((name == u"HB_PRODUCTION" || name == u"HB_PRODUCTION_FOLDERS") && gOrders.FrORDERS)
        for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS())
            tab->TemplatesChanged();

    if (IFrSTORAGE *storage = gSections.FrSTORAGE;
        storage && name == u"HB_COMMON_BIND" && storage->PageControl1ActivePageIndex() == 1) {
        TkvtVTAdapter *goods = storage->vtaHB_STORAGE();
        storage->SelectDevices(goods ? goods->CurrentRecord() : nullptr);
    }

    if (name.contains(u"WO_") && DMM && DMM->EntityBus()) {
        for (const auto &[table, listField] : kPublished) {
            if (name != QLatin1String(table))
                continue;
            TkvtDataList *source = DMM->*listField;
            // A restored copy read whole is not news of every order: the tabs read their
            // journals and orders again from it (HandleDatabaseRestored).
            if (FPollingPtr && FPollingPtr->RestoredTableRead()) {
                if (listField != &TDMM::kvtWO_PROD_COMP_PERFO)
                    source->Clear();
                break;
            }
            // Each subscriber's list tells its views once for the whole delta, not once a row.
            FPublishingChanges = true;
            try {
                for (const TkvtChangeItem &item : ADelta.Items)
                    DMM->EntityBus()->Notify(name, item.RecordID, BusAction(item.ChangeType), nullptr, source);
            } catch (...) {
                EndPublishingChanges();
                throw;
            }
            EndPublishingChanges();
            // A proxy only hands polled rows on; the tabs have copied them now.
            if (listField != &TDMM::kvtWO_PROD_COMP_PERFO)
                source->Clear();
            break;
        }
    }
}

void TDMA::AfterPublishedChanges(std::function<void()> AThen)
{
    if (FPublishingChanges)
        FAfterPublished.push_back(std::move(AThen));
    else if (AThen)
        AThen();
}

void TDMA::EndPublishingChanges()
{
    FPublishingChanges = false;
    for (const std::function<void()> &then : std::exchange(FAfterPublished, {}))
        then();
}

void TDMA::HandlePollingCycleComplete(QObject *)
{
    if (gPrimary.P == 2 && gOrders.FrORDERS)
        if (IFrORDER *tab = gOrders.FrORDERS->GetCurrentFrame(); tab && tab->HasDirtyTables())
            tab->FlushDirtyTables();
    if (gPrimary.P == 3 && gSections.FrTASKS && gSections.FrTASKS->HasDirtyTables())
        gSections.FrTASKS->FlushDirtyTables();
    RefreshSaveButtonState();
}

void TDMA::RefreshSaveButtonState()
{
    // The sections' state below belongs to the main thread.
    if (!Threading::IsMainThread()) {
        Threading::Queue(this, [this] { RefreshSaveButtonState(); });
        return;
    }
    bool enabled = FPollingPtr && FPollingPtr->HasUnsavedChanges();
    if (gPrimary.P == 2 && gOrders.FrORDERS)
        if (IFrORDER *tab = gOrders.FrORDERS->GetCurrentFrame())
            enabled = enabled || tab->HasDirtyTables();
    if (gOrders.FrSERVICE && gOrders.FrSERVICE->HasPendingPassword())
        enabled = true;
    SetSaveButtonEnabled(enabled);
}

void TDMA::SetSaveButtonEnabled(bool AValue)
{
    if (!Threading::IsMainThread()) {
        Threading::Queue(this, [this, AValue] { SetSaveButtonEnabled(AValue); });
        return;
    }
    if (DMM && DMM->FActPOST_TOOL)
        DMM->FActPOST_TOOL->setEnabled(AValue);
}
