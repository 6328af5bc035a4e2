// Creating accounting documents from their parents against the real data server and demo shop.

#include "DMAServerSupport.h"

#include "Velmora_2/Model/uaShellServices.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Stands in for the shell's message boxes: each info, warning or confirmation is added to Calls as
// one line, its kind first, so a test can check both the wording and how often the user was asked.
// The update confirmation answers 0 and leaves no line.
class TTestDialogs final : public IMessageDialogs {
public:
    void ShowInfoMessage(const QString &, const QString &AText) override { Calls << QStringLiteral("info: ") + AText; }
    void ShowWarningMessage(const QString &ACaption, const QString &AText) override
    {
        Calls << QStringLiteral("warning %1: %2").arg(ACaption, AText);
    }
    int ShowConfirmMessage(const QString &ACaption, const QString &AText) override
    {
        Calls << QStringLiteral("confirm %1: %2").arg(ACaption, AText);
        return Answer;
    }
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 0; }
    QStringList Calls;
    // Given back by ShowConfirmMessage. The act test uses 0 as a refusal and 1 as a yes, and may
    // change it between two calls.
    int Answer = 0;
};

// Runs CreateDocFromParent against the polling fixture with a test documents section and recorded
// dialogs. The creation goes on after the call returns, so a test starts it, waits with
// CreationDone and then compares the module's lists with the server's tables.
class DMADocCreation : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that method alone, so it has to
        // be asked about again before the rest relies on the module.
        if (IsSkipped() || HasFatalFailure())
            return;
        FDocs = std::make_unique<TTestDocsGrids>();
        gSections.FrDOCS = FDocs.get();
        gShell.Dialogs = &FDialogs;
        // This state is global. A creation left pending by an earlier test would make the next
        // CreateDocFromParent do nothing.
        gPendingDocCreation = TPendingDocCreation();
    }
    void TearDown() override
    {
        // The shell services hold a plain pointer to FDialogs, a member of this fixture, so they
        // are emptied before the fixture goes.
        gShell = TShellServices();
        gPendingDocCreation = TPendingDocCreation();
        FDocs.reset();
        TDMAPollingTest::TearDown();
    }
    // Rows of the server into a module list, as a load gives them.
    void LoadInto(TkvtDataList *AList, const QString &ASQL, const TSQLParams &AParams = {})
    {
        const Json::Value rows = Rows(ASQL, AParams);
        AList->LoadFromJSONArray(&rows);
    }
    // Pumps the main thread until the pending flag falls. True means that the creation has ended,
    // not that it succeeded, so the tests check the toast and the new row as well.
    bool CreationDone() { return PumpMainUntil([] { return !gPendingDocCreation.Pending; }); }

    std::unique_ptr<TTestDocsGrids> FDocs;
    TTestDialogs FDialogs;
};

TEST_F(DMADocCreation, Bill_ANewCustomerAndANewBillInOneChainKeepTheirOwnIds)
{
    // The order must have no bill yet, or the first call would already be refused, and at least
    // one undeleted item, so that the bill gets positions.
    const qint64 orderId = Scalar(QStringLiteral(
        "SELECT FIRST 1 o.ID FROM WO_ORDERS o WHERE NOT EXISTS (SELECT 1 FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID) "
        "AND EXISTS (SELECT 1 FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE) ORDER BY o.ID"));
    ASSERT_GT(orderId, 0);
    // A position per item, and one for a paid delivery.
    const qint64 positions = Scalar(
        QStringLiteral("SELECT (SELECT COUNT(*) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE) + "
                       "IIF(o.DELIVERY_COST > 0, 1, 0) FROM WO_ORDERS o WHERE o.ID = ?"),
        {Rtl::TVariant(orderId)});

    // A customer made in the same run takes the first temporary id.
    gPrimary.NegID -= 1;
    TkvtDataRecord *customer = DMM->kvtHB_CUSTOMERS->Add();
    // The customer keeps this negative id until the save gives it a real one. The record pointer
    // is held on to, because the id is read from it again after the chain.
    customer->SetField(QStringLiteral("ID"), TFieldValue(qint64(gPrimary.NegID)));
    customer->SetField(QStringLiteral("ORG_SHORT_NAME"), TFieldValue("Заказчик вместе со счетом"));

    FDMA->CreateDocFromParent(TBKDocKind::dkBill, orderId, 0, 1);
    EXPECT_TRUE(gPendingDocCreation.Pending);
    // The customer took -1, so the bill comes next with -2. With the same id for both, the two
    // server ids of the chain could not be told apart.
    EXPECT_EQ(gPendingDocCreation.TempIDs[0], -2);
    // One creation at a time.
    FDMA->CreateDocFromParent(TBKDocKind::dkBill, orderId + 1, 0, 1);
    // The first bill is in the list before the server has answered, and the call for orderId + 1
    // added no second row while that one was pending.
    EXPECT_EQ(DMM->kvtBK_DOCS_1_SCH->Count(), 1);
    ASSERT_TRUE(CreationDone());

    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("Счет успешно создан")});
    // Found by its order, since the temporary id it was inserted with should be gone by now.
    TkvtDataRecord *bill = DMM->kvtBK_DOCS_1_SCH->FindByField(QStringLiteral("ORDER_ID"), TFieldValue(orderId));
    ASSERT_NE(bill, nullptr);
    const qint64 billId = bill->GetInt64(QStringLiteral("ID"));
    EXPECT_GT(billId, 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT ORDER_ID FROM BK_DOCS_1_SCH WHERE ID = ?"), {Rtl::TVariant(billId)}), orderId);
    // The customer's id is read only here, after the save. Asking for the id and the name together
    // shows that the customer got its own id and not the bill's.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_CUSTOMERS WHERE ID = ? AND ORG_SHORT_NAME = ?"),
                     {Rtl::TVariant(customer->GetInt64(QStringLiteral("ID"))), Rtl::TVariant("Заказчик вместе со счетом")}),
              1);
    // Positions made on the server, read back with the header, nothing left to save.
    EXPECT_EQ(qint64(DMM->kvtBK_DOCS_1_SCH_ITEMS->Filter(QStringLiteral("PARENT_ID = %1").arg(billId)).size()), positions);
    EXPECT_GT(bill->GetFloat(QStringLiteral("RETAIL_SUM")), 0.0);
    EXPECT_TRUE(bill->GetBool(QStringLiteral("IN_SCOPE")));
    EXPECT_FALSE(DMM->kvtBK_DOCS_1_SCH->HasChanges());
    EXPECT_FALSE(DMM->kvtBK_DOCS_1_SCH_ITEMS->HasChanges());
    // The bills grid shows just the rows with the scope mark, so without IN_SCOPE on the new
    // record the user would not see the bill just made.
    EXPECT_EQ(FDocs->Bills.Adapter.BaseFilter(), QStringLiteral("IN_SCOPE = TRUE"));
    // Zero shows that each busy state begun by the creation, and by the call turned away in
    // between, was ended again.
    EXPECT_EQ(FDMA->BusyCount(), 0);

    // A second bill for the order is refused.
    FDMA->CreateDocFromParent(TBKDocKind::dkBill, orderId, 0, 1);
    EXPECT_EQ(FDialogs.Calls.last(), QStringLiteral("warning Уведомление: Счет для этого заказа № %1 уже есть !").arg(orderId));
    // The refusal comes before anything is marked as pending; otherwise later creations would be
    // blocked.
    EXPECT_FALSE(gPendingDocCreation.Pending);
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

// Calls the same creation twice for one bill, first refusing the question and then accepting it,
// and checks that a refusal leaves no trace.
TEST_F(DMADocCreation, Act_ForABillWithAnActAndAWaybillAsksOnce)
{
    // The joins give a bill that has both an act and a waybill. Column 0 is the bill's id, column
    // 1 the act's number and column 2 the waybill's, which the expected question is built from.
    const Json::Value found = Rows(QStringLiteral(
        "SELECT FIRST 1 b.ID, a.NUM, n.NUM FROM BK_DOCS_1_SCH b JOIN BK_DOCS_2_ACT a ON a.PARENT_ID = b.ID "
        "JOIN BK_DOCS_3_NAK n ON n.PARENT_ID = b.ID ORDER BY b.ID, a.ID, n.ID"));
    ASSERT_EQ(found.Count(), 1);
    const qint64 billId = found[0][0].AsInt64();
    // Both lists are loaded in ID order, so their first rows are the act and the waybill that the
    // query above picked.
    LoadInto(DMM->kvtBK_DOCS_2_ACT, QStringLiteral("SELECT * FROM BK_DOCS_2_ACT WHERE PARENT_ID = ? ORDER BY ID"), {Rtl::TVariant(billId)});
    LoadInto(DMM->kvtBK_DOCS_3_NAK, QStringLiteral("SELECT * FROM BK_DOCS_3_NAK WHERE PARENT_ID = ? ORDER BY ID"), {Rtl::TVariant(billId)});
    // Also the index of the act to come: with two acts loaded, the new one is expected at index 2.
    const int acts = DMM->kvtBK_DOCS_2_ACT->Count();

    FDialogs.Answer = 0;
    FDMA->CreateDocFromParent(TBKDocKind::dkAct, billId, 0, 1);
    // One question names both documents, rather than one question for each.
    ASSERT_EQ(FDialogs.Calls.size(), 1);
    EXPECT_EQ(FDialogs.Calls[0], QStringLiteral("confirm Подтверждение: Для выбранного счета уже есть закрывающие документы:\r\n"
                                                 "› Акт № %1\r\n› Накладная № %2\r\n\r\nСоздать новый документ ?")
                                     .arg(found[0][1].AsInt64())
                                     .arg(found[0][2].AsInt64()));
    EXPECT_EQ(DMM->kvtBK_DOCS_2_ACT->Count(), acts);
    EXPECT_FALSE(gPendingDocCreation.Pending);
    EXPECT_EQ(FDMA->BusyCount(), 0);

    // Yes: the act is made with the bill's positions.
    FDialogs.Answer = 1;
    FDMA->CreateDocFromParent(TBKDocKind::dkAct, billId, 0, 1);
    ASSERT_TRUE(CreationDone());
    EXPECT_EQ(ToastTexts().last(), QStringLiteral("Акт успешно создан"));
    EXPECT_EQ(DMM->kvtBK_DOCS_2_ACT->Count(), acts + 1);
    // Read after the creation has ended, so this is the server's id and can be used to look up the
    // positions.
    const qint64 actId = DMM->kvtBK_DOCS_2_ACT->GetItem(acts)->GetInt64(QStringLiteral("ID"));
    EXPECT_GT(actId, 0);
    // Deleted positions of the bill are left out of the expected count, so the act must not take
    // them over.
    EXPECT_EQ(qint64(DMM->kvtBK_DOCS_2_ACT_ITEMS->Filter(QStringLiteral("PARENT_ID = %1").arg(actId)).size()),
              Scalar(QStringLiteral("SELECT COUNT(*) FROM BK_DOCS_1_SCH_ITEMS WHERE PARENT_ID = ? AND DELETED = FALSE"),
                     {Rtl::TVariant(billId)}));
    EXPECT_EQ(FDMA->BusyCount(), 0);
    // The new act passes the grid's scope filter and is the acts grid's current row.
    EXPECT_TRUE(DMM->kvtBK_DOCS_2_ACT->GetItem(acts)->GetBool(QStringLiteral("IN_SCOPE")));
    const TkvtDataRecord *current = FDocs->vtaBK_DOCS_2_ACT()->CurrentRecord();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetInt64(QStringLiteral("ID")), actId);
}

TEST_F(DMADocCreation, Refusals_BeforeAnythingIsInserted)
{
    // A parent id of 0 is refused with the toast about the connection, while the documents section
    // is still there.
    FDMA->CreateDocFromParent(TBKDocKind::dkBill, 0, 0, 1);
    gSections.FrDOCS = nullptr;
    // The parent id 5 just has to differ from 0, so that the call gets past the first check and
    // meets the missing section.
    FDMA->CreateDocFromParent(TBKDocKind::dkWaybill, 5, 0, 1);
    EXPECT_EQ(ToastTexts(), (QStringList{QStringLiteral("ID родительского документа не получен.\r\nНеобходимо дождаться "
                                                        "соединения с сервером..."),
                                         QStringLiteral("Модуль документов не инициализирован")}));
    EXPECT_EQ(DMM->kvtBK_DOCS_1_SCH->Count() + DMM->kvtBK_DOCS_3_NAK->Count(), 0);
    EXPECT_FALSE(gPendingDocCreation.Pending);
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

// The third argument of CreateDocFromParent must end up in PARENT_TABLE_ID. The 7 differs from the
// 0 used by the other direct calls, so a default could not pass for it.
TEST_F(DMADocCreation, Upd_StoresItsParentTable)
{
    const qint64 billId = Scalar(QStringLiteral(
        "SELECT FIRST 1 b.ID FROM BK_DOCS_1_SCH b WHERE EXISTS (SELECT 1 FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = b.ID) ORDER BY b.ID"));
    ASSERT_GT(billId, 0);
    FDMA->CreateDocFromParent(TBKDocKind::dkUPD, billId, 7, 1);
    ASSERT_TRUE(CreationDone());
    TkvtDataRecord *upd = DMM->kvtBK_DOCS_4_FAC->GetItem(0);
    EXPECT_EQ(upd->GetInt64(QStringLiteral("PARENT_TABLE_ID")), 7);
    EXPECT_GT(upd->GetInt64(QStringLiteral("ID")), 0);
    EXPECT_EQ(ToastTexts().last(), QStringLiteral("УПД успешно создан"));
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

} // namespace

// "Создать СЧЕТ-ФАКТУРУ\УПД" of the bills' menu makes the bill the parent, with the bills' table
// (1), whatever kind the documents section shows meanwhile.
TEST_F(DMADocCreation, TheBillsMenuMakesAUpdWhoseParentTableIsTheBills)
{
    if (IsSkipped())
        return;
    LoadInto(DMM->kvtBK_DOCS_1_SCH,
             QStringLiteral("SELECT FIRST 1 b.* FROM BK_DOCS_1_SCH b WHERE EXISTS (SELECT 1 FROM BK_DOCS_1_SCH_ITEMS i "
                            "WHERE i.PARENT_ID = b.ID) ORDER BY b.ID"));
    ASSERT_EQ(DMM->kvtBK_DOCS_1_SCH->Count(), 1);
    FDocs->Bills.Adapter.ReloadFromList();
    // The menu handler is given no record, so the parent has to come from the grid's selection.
    // The adapter is reloaded first, because the bill must be one of its rows before it can be
    // selected.
    FDocs->Bills.Adapter.SelectRecord(DMM->kvtBK_DOCS_1_SCH->GetItem(0));
    // Differs from the expected parent table 1, so a handler that stored this value instead would
    // fail the check below.
    gPrimary.Ch = 4;
    // One handler serves several menu items. The item passed as the sender makes this a UPD and
    // not an act.
    DMM->mniCR_ACTClick(DMM->Menus().mniCR_FACT);
    gPrimary.Ch = 0;
    ASSERT_TRUE(CreationDone());
    ASSERT_EQ(DMM->kvtBK_DOCS_4_FAC->Count(), 1);
    EXPECT_EQ(DMM->kvtBK_DOCS_4_FAC->GetItem(0)->GetInt64(QStringLiteral("PARENT_TABLE_ID")), 1);
    EXPECT_EQ(DMM->kvtBK_DOCS_4_FAC->GetItem(0)->GetInt64(QStringLiteral("PARENT_ID")),
              DMM->kvtBK_DOCS_1_SCH->GetItem(0)->GetInt64(QStringLiteral("ID")));
}
