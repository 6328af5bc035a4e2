// The order tab's batch save end to end against the real data server: server ids, parents,
// current ids, values read back, deletes, the parent-component re-save, edits during the flight,
// a lost reply, failures, the guard's time-out, a tab closed mid-save and a clone.

#include "tests/Velmora_2/Model/DMAServerSupport.h"

#include "Velmora_2/Orders/uORDER.Save_p.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Parser.h"

#include <QUuid>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Hears the entity bus: "<table> <id> <i|u|d>".
class TBusListener : public QObject {
public:
    // Kept as a list in order of arrival, so a change announced twice shows up as two entries and
    // makes the size checks fail.
    QStringList Heard;
    // The sender of the latest change heard; earlier senders are overwritten.
    QObject *Owner = nullptr;
    void Changed(const TkvtEntityChangeInfo &AInfo)
    {
        // Whatever is neither an insert nor a delete is written down as "u".
        const char *kind = AInfo.Action == TkvtChangeAction::caInsert   ? "i"
                           : AInfo.Action == TkvtChangeAction::caDelete ? "d"
                                                                         : "u";
        Heard << QStringLiteral("%1 %2 %3").arg(AInfo.TableName).arg(AInfo.RecordID).arg(QLatin1String(kind));
        Owner = AInfo.SourceOwner;
    }
};

// Done tells a save still under way from a failed one: both have Success false, but a failed save
// has called its completion.
struct TSaveResult {
    bool Done = false;
    bool Success = false;
    QString Error;
};

// The fixture builds one order tab by itself and replaces two hooks of its save state. Send still
// reaches the real server but records the text and can drop a reply; AdvanceVersions only records
// the tables and can be made to stall. A test fills the tab's lists, calls SaveAndWait, and then
// Settle when follow-up saves or the guard matter.
class OrderSave : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be asked for here; otherwise the tab would be built on a fixture that is not ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = 2;
        FFrame = std::make_unique<TFrORDER>();
        // A raw pointer to the tab that FFrame owns. A test that closes the tab early sets it to
        // null before the reset, so that it does not point to a destroyed frame.
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
        // Eight hex digits that mark this run's rows. The database outlives the test, so the
        // counts on the server look for this tag instead of counting whole tables.
        FTag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        // Every batch goes through the firm connection; LoseNext drops a reply the server gave.
        FFrame->SaveState().Send = [this](const QString &AText, TBatchSaver::TOnResult AOnResult) {
            // Recorded before the call goes out, so a batch whose reply is dropped counts as sent
            // too.
            Texts << AText;
            // The flag is read and cleared now and captured by value: the reply comes later, and
            // the drop must apply to this batch alone, not to its resend.
            const bool lose = LoseNext;
            LoseNext = false;
            FDMA->FRestClient()->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(AText)},
                                                 [lose, AOnResult](const Json::Value *AReply, const QString &AError) {
                                                     // By now the server has already run the batch. The
                                                     // saver gets a null reply with an error, just as if
                                                     // the connection had timed out after the work was
                                                     // done.
                                                     if (lose)
                                                         AOnResult(nullptr, QStringLiteral("Read timed out"));
                                                     else
                                                         AOnResult(AReply, AError);
                                                 });
        };
        // Reports completion at once, unless StallVersions is set. Then AOnDone is never called,
        // and the save's guard can end only by its own time-out.
        FFrame->SaveState().AdvanceVersions = [this](const QStringList &ATables, std::function<void()> AOnDone) {
            Advanced << ATables;
            if (!StallVersions)
                AOnDone();
        };
        DMM->EntityBus()->Subscribe(TkvtEntityChangeHandler(&FBus, &TBusListener::Changed));
    }
    void TearDown() override
    {
        // The tab goes first, then the calls still in the queue are run until none is left, and
        // only then does the base class take down what those calls may use. For a test that has
        // already closed the tab the reset does nothing.
        FFrame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        TDMAPollingTest::TearDown();
    }

    // Adds a row as a user's edit would leave it before a save: a temporary negative id, and a
    // parent id that may itself be temporary. The list owns the row; the pointer stays useful
    // after the save because the server id is written into the same row.
    TkvtDataRecord *NewRow(TkvtDataList *AList, qint64 AParentID, std::initializer_list<std::pair<const char *, TFieldValue>> ACells)
    {
        TkvtDataRecord *row = AList->Add();
        row->SetField(QStringLiteral("ID"), TFieldValue(nextTempId()));
        row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
        for (const auto &[name, value] : ACells)
            row->SetField(QString::fromLatin1(name), value);
        return row;
    }
    // Read from the row at each call, so the same expression gives the temporary id before a save
    // and the server id after it.
    qint64 ID(const TkvtDataRecord *ARow) const { return ARow->GetInt64(QStringLiteral("ID"), 0); }

    // A new order of this tab, as the new-order command makes it.
    TkvtDataRecord *NewOrder()
    {
        // The tag goes into COMMENT, which is how the tests find this order on the server even
        // when the client never learned its id.
        TkvtDataRecord *order = NewRow(FFrame->kvtWO_ORDERS(), 0, {{"COMMENT", TFieldValue(FTag)}, {"STATUS_ID", TFieldValue(2)}});
        // Both the new-order id and the current id hold the temporary number here. A successful
        // save has to set the first to 0 and move the second to the server id.
        FFrame->SetFNewLocOrderID(ID(order));
        FFrame->SetCurOrderID(ID(order));
        return order;
    }

    // Saves and waits for the completion; the busy level it holds is given back.
    TSaveResult SaveAndWait()
    {
        TSaveResult result;
        FFrame->SaveWO_Start([&](bool ASuccess, const QString &AError) {
            result = {true, ASuccess, AError};
            // The save hands its busy level to the completion, which must give it back; without
            // this line the BusyCount checks would find a level left over.
            FDMA->EndBusy();
        });
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. If the wait runs out, Done and Success stay false and the caller's own
        // check fails as well.
        EXPECT_TRUE(PumpMainUntil([&] { return result.Done; }));
        return result;
    }
    // The queued saves that follow have ended too.
    void Settle()
    {
        // A completion can come before the save's work is over: the guard is held until the
        // versions are raised, and edits made during the flight start another save. The queue is
        // drained inside the condition so that a save still waiting there has begun before
        // SaveRunning is read.
        EXPECT_TRUE(PumpMainUntil([&] {
            while (Threading::ProcessPendingCalls()) {
            }
            return !FFrame->SaveRunning() && !FDMA->SaveGuardActive();
        }));
    }
    // Gives "<null>" for a NULL value and also when the id matches no row or several, so a missing
    // row cannot pass for an empty text.
    QString Text(const QString &ASQL, qint64 AID) const
    {
        const Json::Value rows = Rows(ASQL, {Rtl::TVariant(AID)});
        return rows.Count() == 1 && !rows[0][0].IsNull() ? rows[0][0].AsString() : QStringLiteral("<null>");
    }
    bool AnyChanges() const { return FFrame->HasWOChanges(); }

    // Held by pointer so that a test can close the tab in the middle of a save.
    std::unique_ptr<TFrORDER> FFrame;
    TTestOrders FOrders;
    TBusListener FBus;
    QString FTag;
    // One entry per batch handed to Send; its size is how the tests count calls to the server.
    QStringList Texts;
    // The tables of successive saves are added one after another, without removing repeats.
    QStringList Advanced;
    bool LoseNext = false;
    bool StallVersions = false;
};

TEST_F(OrderSave, ANewOrderTreeGoesInOneCallAndComesBackWithServerIds)
{
    TkvtDataRecord *order = NewOrder();
    // The comment contains "|", the character that separates the parts of a batch line, so it
    // arrives whole only if the text is escaped on the way.
    TkvtDataRecord *item = NewRow(FFrame->kvtWO_PROD(), ID(order), {{"NAME", TFieldValue(QStringLiteral("Визитки"))},
                                                                      {"COMMENT", TFieldValue(QStringLiteral("a;b|c"))}});
    TkvtDataRecord *format = NewRow(FFrame->kvtWO_PROD_FORM(), ID(item), {{"FORMAT_ID", TFieldValue(1)}});
    // "12,5" looks like a number with a decimal comma but is typed into a text column; it must
    // come back as text, not as 12.5.
    TkvtDataRecord *comp = NewRow(FFrame->kvtWO_PROD_COMP(), ID(item),
                                  {{"NAME", TFieldValue(QStringLiteral("Блок"))}, {"COMMENT", TFieldValue(QStringLiteral("12,5"))},
                                   {"LAY_WIDTH", TFieldValue(90.5)}, {"INTERNAL_INDEX", TFieldValue(1)}});
    TkvtDataRecord *material = NewRow(FFrame->kvtWO_PROD_COMP_MAT(), ID(comp), {{"MATERIAL_ID", TFieldValue(1)}});
    // The work's id is taken from the table itself, so the two rows below refer to one that this
    // database has.
    const qint64 work = Scalar(QStringLiteral("SELECT MIN(ID) FROM HB_ADDWORKS"));
    // "#DT#x" and the "#NULL#" of the next row have the form of the batch's own markers. A cleared
    // field is sent as #NULL#, so the same characters typed by a user must be told apart from it.
    TkvtDataRecord *prepress = NewRow(FFrame->kvtWO_PROD_COMP_PREPR(), ID(comp),
                                      {{"ADDWORK_ID", TFieldValue(work)}, {"COMMENT", TFieldValue(QStringLiteral("#DT#x"))},
                                       {"QUANTITY", TFieldValue(3)}});
    TkvtDataRecord *postpress = NewRow(FFrame->kvtWO_PROD_COMP_POSTP(), ID(comp),
                                       {{"ADDWORK_ID", TFieldValue(work)}, {"COMMENT", TFieldValue(QStringLiteral("#NULL#"))}});
    // Batch lines end in "\r\n"; this text has the same pair inside it and must not break its line
    // in two.
    TkvtDataRecord *subco = NewRow(FFrame->kvtWO_PROD_COMP_SUBCO(), ID(comp), {{"SUBCO_COMMENT", TFieldValue(QStringLiteral("x\r\ny"))}});
    TkvtDataRecord *message = NewRow(FFrame->kvtWO_MESSAGES(), ID(order), {{"STR_MESSAGE", TFieldValue(QStringLiteral("Привет; мир\nвторая"))},
                                                                             {"AUTHOR_ID", TFieldValue(1)}});
    TkvtDataRecord *payment = NewRow(FFrame->kvtWO_PAYMENTS(), ID(order), {{"PAYMENT_SUM", TFieldValue(1234.5)}});
    // The current item and component are chosen by temporary ids, which stop existing once the
    // answer is applied; the save has to move them along with the rows.
    FFrame->SetCurItemID(ID(item));
    FFrame->SetCurCompID(ID(comp));
    // Copied now because ID(item) will return the server's number after the save.
    const qint64 tempItem = ID(item);

    const TSaveResult result = SaveAndWait();
    ASSERT_TRUE(result.Success) << result.Error.toStdString();
    Settle();
    // One text for ten rows: children go in the same batch as their parents, whose real ids are
    // not known yet. Being checked after Settle, it also shows that no follow-up save was needed.
    EXPECT_EQ(Texts.size(), 1);
    EXPECT_FALSE(AnyChanges());
    EXPECT_FALSE(FFrame->SaveRunning());
    EXPECT_FALSE(FDMA->SaveGuardActive());
    EXPECT_EQ(FDMA->BusyCount(), 0);

    const qint64 orderId = ID(order);
    ASSERT_GT(orderId, 0);
    EXPECT_EQ(FFrame->FNewLocOrderID(), 0);
    EXPECT_EQ(FFrame->CurOrderID(), orderId);
    EXPECT_EQ(FFrame->CurItemID(), ID(item));
    EXPECT_EQ(FFrame->CurCompID(), ID(comp));
    EXPECT_NE(ID(item), tempItem);
    // Parents chained, on the client and on the server.
    const struct {
        // Pointers to rows, not ids, so both sides of a link are read after the save has
        // renumbered them.
        const TkvtDataRecord *Row;
        const TkvtDataRecord *Parent;
        const char *Table;
    } chain[] = {{item, order, "WO_PRODUCTION"},          {format, item, "WO_PRODUCTION_FORM"},
                 {comp, item, "WO_PRODUCTION_COMP"},      {material, comp, "WO_PRODUCTION_COMP_MAT"},
                 {prepress, comp, "WO_PRODUCTION_COMP_PREPR"}, {postpress, comp, "WO_PRODUCTION_COMP_POSTP"},
                 {subco, comp, "WO_PRODUCTION_COMP_SUBCO"}, {message, order, "WO_MESSAGES"},
                 {payment, order, "WO_PAYMENTS"}};
    // Each link is checked twice: the row in the tab must hold its parent's new id, and the server
    // must have stored the same number.
    for (const auto &link : chain) {
        SCOPED_TRACE(link.Table);
        ASSERT_GT(ID(link.Row), 0);
        EXPECT_EQ(link.Row->GetInt64(QStringLiteral("PARENT_ID"), 0), ID(link.Parent));
        // A table name cannot be a bound parameter, so it is put into the text from the literals
        // above; the id is bound.
        EXPECT_EQ(Scalar(QStringLiteral("SELECT PARENT_ID FROM %1 WHERE ID = ?").arg(QLatin1String(link.Table)),
                         {Rtl::TVariant(ID(link.Row))}),
                  ID(link.Parent));
    }
    // Texts as typed.
    EXPECT_EQ(Text(QStringLiteral("SELECT COMMENT FROM WO_PRODUCTION WHERE ID = ?"), ID(item)), u"a;b|c");
    EXPECT_EQ(Text(QStringLiteral("SELECT COMMENT FROM WO_PRODUCTION_COMP WHERE ID = ?"), ID(comp)), u"12,5");
    EXPECT_EQ(Text(QStringLiteral("SELECT COMMENT FROM WO_PRODUCTION_COMP_PREPR WHERE ID = ?"), ID(prepress)), u"#DT#x");
    EXPECT_EQ(Text(QStringLiteral("SELECT COMMENT FROM WO_PRODUCTION_COMP_POSTP WHERE ID = ?"), ID(postpress)), u"#NULL#");
    EXPECT_EQ(Text(QStringLiteral("SELECT SUBCO_COMMENT FROM WO_PRODUCTION_COMP_SUBCO WHERE ID = ?"), ID(subco)), u"x\r\ny");
    EXPECT_EQ(Text(QStringLiteral("SELECT STR_MESSAGE FROM WO_MESSAGES WHERE ID = ?"), ID(message)), u"Привет; мир\nвторая");
    // The numbers are read as text and converted back. 90.5 and 1234.5 have exact binary forms, so
    // comparing for equality is sound.
    EXPECT_EQ(Text(QStringLiteral("SELECT CAST(LAY_WIDTH AS VARCHAR(20)) FROM WO_PRODUCTION_COMP WHERE ID = ?"), ID(comp)).toDouble(), 90.5);
    EXPECT_EQ(Text(QStringLiteral("SELECT CAST(PAYMENT_SUM AS VARCHAR(20)) FROM WO_PAYMENTS WHERE ID = ?"), ID(payment)).toDouble(), 1234.5);
    // Announced once per row by this tab, and the written tables' versions raised.
    EXPECT_EQ(FBus.Heard.size(), 10);
    EXPECT_TRUE(FBus.Heard.contains(QStringLiteral("WO_ORDERS %1 i").arg(orderId)));
    EXPECT_TRUE(FBus.Heard.contains(QStringLiteral("WO_PAYMENTS %1 i").arg(ID(payment))));
    EXPECT_EQ(FBus.Owner, FFrame.get());
    // Ten again, because each of the ten rows lies in a table of its own.
    EXPECT_EQ(Advanced.size(), 10);

    // A cleared field goes as #NULL#; the second save renumbers nothing.
    item->SetField(QStringLiteral("COMMENT"), TFieldValue());
    ASSERT_TRUE(SaveAndWait().Success);
    // The line is an update addressed by the id from the first save, which shows that the row kept
    // its number and was not inserted again.
    EXPECT_TRUE(Texts.last().contains(QStringLiteral("U|WO_PRODUCTION|%1|COMMENT=#NULL#").arg(ID(item))));
    EXPECT_EQ(Text(QStringLiteral("SELECT COMMENT FROM WO_PRODUCTION WHERE ID = ?"), ID(item)), u"<null>");
}

TEST_F(OrderSave, DeletesGoChildrenFirstAndAnUnsavedRowSendsNothing)
{
    TkvtDataRecord *order = NewOrder();
    TkvtDataRecord *item = NewRow(FFrame->kvtWO_PROD(), ID(order), {{"NAME", TFieldValue(FTag)}});
    TkvtDataRecord *comp = NewRow(FFrame->kvtWO_PROD_COMP(), ID(item), {{"NAME", TFieldValue(FTag)}});
    NewRow(FFrame->kvtWO_PROD_COMP_PREPR(), ID(comp),
           {{"ADDWORK_ID", TFieldValue(Scalar(QStringLiteral("SELECT MIN(ID) FROM HB_ADDWORKS")))}, {"QUANTITY", TFieldValue(1)}});
    ASSERT_TRUE(SaveAndWait().Success);
    Settle();
    // The ids are noted before the rows are deleted, for the checks on the batch text and on the
    // server.
    const qint64 itemId = ID(item);
    const qint64 compId = ID(comp);

    // The lists as the save finds them, without the tab's field rules.
    FFrame->WO_SuspendEvents();
    // A message made and deleted before any save never reaches the server.
    TkvtDataRecord *draft = NewRow(FFrame->kvtWO_MESSAGES(), ID(order), {{"STR_MESSAGE", TFieldValue(FTag)}});
    // The draft still has its temporary id, so there is no row on the server for a delete line to
    // name.
    FFrame->kvtWO_MESSAGES()->Delete(draft->RecNo());
    FFrame->kvtWO_PROD_COMP_PREPR()->Delete(FFrame->kvtWO_PROD_COMP_PREPR()->GetItem(0)->RecNo());
    FFrame->kvtWO_PROD_COMP()->Delete(comp->RecNo());
    FFrame->kvtWO_PROD()->Delete(item->RecNo());
    FFrame->WO_ResumeEvents();
    Advanced.clear();
    ASSERT_TRUE(SaveAndWait().Success);
    Settle();
    // Cuts off the batch's first line, which is not a row change, and leaves the change lines.
    // Without a line break indexOf gives -1, and mid(0) would keep the whole text.
    const QString lines = Texts.last().mid(Texts.last().indexOf(u'\n') + 1);
    // The two checks together fix the order: the prepress line first, then its component, and the
    // item last, so no parent is removed while its child is still stored.
    EXPECT_TRUE(lines.startsWith(u"D|WO_PRODUCTION_COMP_PREPR|")) << lines.toStdString();
    EXPECT_TRUE(lines.endsWith(QStringLiteral("D|WO_PRODUCTION_COMP|%1\r\nD|WO_PRODUCTION|%2\r\n").arg(compId).arg(itemId)));
    EXPECT_FALSE(lines.contains(u"WO_MESSAGES"));
    EXPECT_FALSE(AnyChanges());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE ID = ?"), {Rtl::TVariant(itemId)}), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_COMP WHERE ID = ?"), {Rtl::TVariant(compId)}), 0);
    EXPECT_TRUE(FBus.Heard.contains(QStringLiteral("WO_PRODUCTION %1 d").arg(itemId)));

    // Only an unsaved row deleted: nothing to send, and nothing left to save.
    FFrame->WO_SuspendEvents();
    TkvtDataRecord *other = NewRow(FFrame->kvtWO_MESSAGES(), ID(order), {{"STR_MESSAGE", TFieldValue(FTag)}});
    FFrame->kvtWO_MESSAGES()->Delete(other->RecNo());
    FFrame->WO_ResumeEvents();
    const int sent = int(Texts.size());
    // With nothing to send the save still calls its completion, with success. A caller waiting on
    // it, or on the busy level, would otherwise wait forever.
    EXPECT_TRUE(SaveAndWait().Success);
    EXPECT_EQ(Texts.size(), sent);
    EXPECT_FALSE(AnyChanges());
}

// A component can name its parent by minus that component's INTERNAL_INDEX while no server id
// exists. Here -3 points to the component with index 3, and -9 matches none of the item's
// components.
TEST_F(OrderSave, AParentComponentNamedByItsIndexResolvesWithOneResave)
{
    TkvtDataRecord *order = NewOrder();
    TkvtDataRecord *item = NewRow(FFrame->kvtWO_PROD(), ID(order), {{"NAME", TFieldValue(FTag)}});
    TkvtDataRecord *print = NewRow(FFrame->kvtWO_PROD_COMP(), ID(item), {{"INTERNAL_INDEX", TFieldValue(3)}});
    TkvtDataRecord *laminate =
        NewRow(FFrame->kvtWO_PROD_COMP(), ID(item), {{"INTERNAL_INDEX", TFieldValue(4)}, {"PARENTCOMP_ID", TFieldValue(-3)}});
    TkvtDataRecord *orphan =
        NewRow(FFrame->kvtWO_PROD_COMP(), ID(item), {{"INTERNAL_INDEX", TFieldValue(5)}, {"PARENTCOMP_ID", TFieldValue(-9)}});
    ASSERT_TRUE(SaveAndWait().Success);
    Settle();
    // The first batch inserts the three components. Once their ids are known, the second replaces
    // -3 by the id of the first component and -9 by 0, both in the same call.
    EXPECT_EQ(Texts.size(), 2);
    EXPECT_FALSE(AnyChanges());
    EXPECT_EQ(laminate->GetInt64(QStringLiteral("PARENTCOMP_ID"), 0), ID(print));
    // The default is -1, so a field left empty cannot pass for the expected 0.
    EXPECT_EQ(orphan->GetInt64(QStringLiteral("PARENTCOMP_ID"), -1), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PARENTCOMP_ID FROM WO_PRODUCTION_COMP WHERE ID = ?"), {Rtl::TVariant(ID(laminate))}),
              ID(print));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PARENTCOMP_ID FROM WO_PRODUCTION_COMP WHERE ID = ?"), {Rtl::TVariant(ID(orphan))}), 0);
}

// Edits made between sending and the answer must neither be lost nor be marked as saved when the
// answer to the older batch is applied.
TEST_F(OrderSave, AnEditWhileTheReplyIsHeldReachesTheNextSave)
{
    TkvtDataRecord *order = NewOrder();
    TkvtDataRecord *item = NewRow(FFrame->kvtWO_PROD(), ID(order), {{"NAME", TFieldValue(QStringLiteral("Первое"))}});
    TSaveResult result;
    FFrame->SaveWO_Start([&](bool ASuccess, const QString &AError) {
        result = {true, ASuccess, AError};
        FDMA->EndBusy();
    });
    // The reply cannot come before the main loop runs again: these edits are not in the batch.
    item->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Второе")));
    TkvtDataRecord *message = NewRow(FFrame->kvtWO_MESSAGES(), ID(order), {{"STR_MESSAGE", TFieldValue(FTag)}});
    // A second save meanwhile sends nothing and completes with the running one.
    TSaveResult second;
    FFrame->SaveWO_Start([&](bool ASuccess, const QString &AError) {
        second = {true, ASuccess, AError};
        FDMA->EndBusy();
    });
    // Both completions give back a busy level, one for each start; the BusyCount of 0 at the end
    // depends on both having run.
    ASSERT_TRUE(PumpMainUntil([&] { return result.Done && second.Done; }));
    EXPECT_TRUE(result.Success) << result.Error.toStdString();
    EXPECT_TRUE(second.Success);
    // The save that carries the late edits is started by the tab itself and reports to no
    // completion here, so it has to be waited for separately.
    Settle();
    // Two batches for two starts and one follow-up: the second start joined the running save, and
    // the late edits went in the follow-up.
    ASSERT_EQ(Texts.size(), 2);
    EXPECT_TRUE(Texts[0].contains(u"NAME=Первое"));
    // The item was inserted by the first batch, so its new name goes as an update under the server
    // id, while the message is still an insert.
    EXPECT_TRUE(Texts[1].contains(QStringLiteral("U|WO_PRODUCTION|%1|NAME=Второе").arg(ID(item))));
    EXPECT_TRUE(Texts[1].contains(QStringLiteral("I|WO_MESSAGES|")));
    EXPECT_GT(ID(message), 0);
    EXPECT_FALSE(AnyChanges());
    EXPECT_EQ(Text(QStringLiteral("SELECT NAME FROM WO_PRODUCTION WHERE ID = ?"), ID(item)), u"Второе");
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

TEST_F(OrderSave, ALostReplyIsResentAndInsertsNothingTwice)
{
    TkvtDataRecord *order = NewOrder();
    TkvtDataRecord *item = NewRow(FFrame->kvtWO_PROD(), ID(order), {{"NAME", TFieldValue(FTag)}});
    LoseNext = true;
    const TSaveResult lost = SaveAndWait();
    EXPECT_FALSE(lost.Success);
    EXPECT_EQ(lost.Error, u"Read timed out");
    // The user sees a general message, while the completion gets the transport's own error text.
    EXPECT_TRUE(ToastTexts().contains(u"Запрос не выполнен. Подробности записаны в журнал ошибок."))
        << ToastTexts().join(u'|').toStdString();
    // The client cannot tell that the batch was stored, so the rows keep their temporary ids and
    // stay unsaved, although the count below finds the order on the server.
    EXPECT_LT(ID(order), 0);
    EXPECT_TRUE(AnyChanges());
    EXPECT_FALSE(FDMA->SaveGuardActive());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), {Rtl::TVariant(FTag)}), 1);

    const TSaveResult resent = SaveAndWait();
    ASSERT_TRUE(resent.Success) << resent.Error.toStdString();
    Settle();
    // At least two, because a follow-up save after the resend is allowed; only the first two texts
    // are compared.
    ASSERT_GE(Texts.size(), 2);
    // The retry is the identical text, first line included. The server answers it with the ids,
    // and the counts below show one order and one item, not two.
    EXPECT_EQ(Texts[1], Texts[0]);
    EXPECT_GT(ID(order), 0);
    EXPECT_EQ(item->GetInt64(QStringLiteral("PARENT_ID"), 0), ID(order));
    EXPECT_FALSE(AnyChanges());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), {Rtl::TVariant(FTag)}), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE NAME = ?"), {Rtl::TVariant(FTag)}), 1);
}

// A line the server refuses takes back its row's change, and with a new row the new rows under
// it; the rest goes again at once, in the same save, and the user is told what was not saved.
TEST_F(OrderSave, ARefusedLineTakesBackItsRowAndTheRestIsSavedInTheSameSave)
{
    // One case puts the bad value in a component and the other in its parent item, to show how far
    // up and down the tree a refusal reaches.
    struct TCase {
        const char *Name;
        // Where the text the integer column cannot take goes.
        bool InTheItem;
        const char *Refusal;
    };
    const TCase cases[] = {
        {"a component", false, "column STATUS_ID takes an integer, not \"пять\": изменение не сохранено"},
        {"an item, with its component", true, "column QUANTITY takes an integer, not \"пять\": изменение не сохранено"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // A new tag for each case, since the order and perhaps the item of the previous case stay
        // on the server and would be counted again.
        FTag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        Texts.clear();
        FBus.Heard.clear();
        ToastEngine().CloseAll();
        TkvtDataRecord *order = NewOrder();
        const TFieldValue bad(QStringLiteral("пять"));
        TkvtDataRecord *item = NewRow(FFrame->kvtWO_PROD(), ID(order), {{"NAME", TFieldValue(FTag)}});
        if (c.InTheItem)
            item->SetField(QStringLiteral("QUANTITY"), bad);
        NewRow(FFrame->kvtWO_PROD_COMP(), ID(item), {{"NAME", TFieldValue(FTag)}});
        // The component just added is the only inserted row in this list: the case before, if any,
        // ended with no changes left.
        if (!c.InTheItem)
            FFrame->kvtWO_PROD_COMP()->GetInsertedRecords().front()->SetField(QStringLiteral("STATUS_ID"), bad);
        const TSaveResult result = SaveAndWait();
        // The save counts as a success even though a row was refused, because the rest was stored;
        // the refusal reaches the user through the toast.
        EXPECT_TRUE(result.Success) << result.Error.toStdString();
        Settle();
        // The first text is the refused batch, the second the same save without the rows taken
        // back.
        ASSERT_EQ(Texts.size(), 2);
        // "WO_PRODUCTION" is also the start of "WO_PRODUCTION_COMP", so for a refused item one
        // search covers the item and its component. For a refused component the longer name is
        // needed, because the item's line must still be there.
        EXPECT_FALSE(Texts[1].contains(c.InTheItem ? u"WO_PRODUCTION" : u"WO_PRODUCTION_COMP")) << Texts[1].toStdString();
        EXPECT_EQ(ToastTexts(), QStringList{QString::fromUtf8(c.Refusal)});
        EXPECT_FALSE(AnyChanges());
        EXPECT_FALSE(FDMA->SaveGuardActive());
        EXPECT_EQ(FDMA->BusyCount(), 0);
        EXPECT_GT(ID(order), 0);
        EXPECT_EQ(FFrame->kvtWO_PROD_COMP()->FindAllByField(QStringLiteral("NAME"), TFieldValue(FTag)).size(), 0u);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), {Rtl::TVariant(FTag)}), 1);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE NAME = ?"), {Rtl::TVariant(FTag)}),
                  c.InTheItem ? 0 : 1);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_COMP WHERE NAME = ?"), {Rtl::TVariant(FTag)}), 0);
        EXPECT_TRUE(FBus.Heard.contains(QStringLiteral("WO_ORDERS %1 i").arg(ID(order))));
    }
}

// Answers the server did not give, as a broken one might: each is a failure that keeps the rows.
TEST_F(OrderSave, AnAnswerWithoutSuccessIsAFailureWithItsText)
{
    // Error is the start of the text expected in the completion, Title the heading of the toast.
    struct TCase {
        const char *Reply;   // nullptr: no reply object
        const char *Error;
        const char *Title;
    };
    const TCase cases[] = {
        {R"({"success":false,"error":"deadlock"})", "deadlock", "Ошибка сохранения"},
        // A line the batch does not have names no row to take back.
        {R"({"success":false,"error":"line 9: bad"})", "line 9: bad", "Ошибка сохранения"},
        {R"({"success":false})", "Unknown error", "Ошибка сохранения"},
        {R"({"success":true,"data":[]})", "Пустой ответ от SP_WO_BATCH_SAVE", "Ошибка"},
        {R"({"success":true,"data":[{"O_RESULT":"ERR|x"}]})", "Сервер: ERR|x", "Ошибка"},
        {nullptr, "Нет ответа от сервера", "Ошибка сохранения"},
        // An insert the answer gives no id is not saved with its temporary id.
        {R"({"success":true,"data":[{"O_RESULT":"OK|1|0|0|"}]})", "Сервер не вернул номера новых записей: ", "Ошибка сохранения"},
    };
    // One order serves all the cases: each failure must leave it ready to be saved again, or the
    // next case would have nothing to send.
    TkvtDataRecord *order = NewOrder();
    const qint64 tempId = ID(order);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Error);
        ToastEngine().CloseAll();
        // Replaces the fixture's Send, so these batches reach no server. The answer is queued
        // rather than given inside the call, so it arrives after the save has started, as a real
        // one does.
        FFrame->SaveState().Send = [&c](const QString &, TBatchSaver::TOnResult AOnResult) {
            const Json::Value reply = c.Reply ? Json::Parse(QByteArray(c.Reply)) : Json::Value();
            // An empty error text accompanies the reply, so the message must come from the reply
            // itself or from the save's own defaults. The flag "has" keeps the no-reply case apart
            // from an empty reply object.
            Threading::ForceQueue(nullptr, [AOnResult, reply, has = c.Reply != nullptr] { AOnResult(has ? &reply : nullptr, QString()); });
        };
        const TSaveResult result = SaveAndWait();
        EXPECT_FALSE(result.Success);
        // Only the beginning is compared, because the message about missing ids goes on after its
        // colon.
        EXPECT_TRUE(result.Error.startsWith(QString::fromUtf8(c.Error))) << result.Error.toStdString();
        ASSERT_EQ(ToastEngine().Toasts().size(), 1u);
        EXPECT_EQ(ToastEngine().Toasts()[0]->Title(), QString::fromUtf8(c.Title));
        // The row keeps both its temporary id and its place among the inserted ones; losing either
        // would turn the next save into an update of a row the server does not have.
        EXPECT_EQ(ID(order), tempId);
        EXPECT_EQ(FFrame->kvtWO_ORDERS()->GetInsertedRecords().size(), 1u);
        EXPECT_FALSE(FDMA->SaveGuardActive());
        EXPECT_EQ(FDMA->BusyCount(), 0);
    }
}

TEST_F(OrderSave, StalledVersionsReleaseTheGuardAfterTheTimeOut)
{
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture a local list. It is cleared on entry as it outlives one run of the test.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType AType, const QMessageLogContext &, const QString &AText) {
        if (AType == QtWarningMsg)
            warnings << AText;
    });
    StallVersions = true;
    FFrame->SaveState().GuardTimeoutMs = 1;
    NewOrder();
    // The completion does not wait for the versions: it reports success while the guard is still
    // held.
    ASSERT_TRUE(SaveAndWait().Success);
    EXPECT_TRUE(PumpMainUntil([&] { return !FDMA->SaveGuardActive(); }));
    // The earlier handler is put back before the first ASSERT, which could leave the test with
    // this one still installed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(u"WO_ORDERS")) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(u"time-out"));
}

TEST_F(OrderSave, ATabClosedMidSaveGivesBackTheGuardAndTheBusyLevel)
{
    NewOrder();
    TSaveResult result;
    FFrame->SaveWO_Start([&](bool ASuccess, const QString &AError) {
        result = {true, ASuccess, AError};
        FDMA->EndBusy();
    });
    // The guard is taken inside SaveWO_Start, before the main loop runs again, so it is already
    // held when the tab closes.
    EXPECT_TRUE(FDMA->SaveGuardActive());
    FOrders.Current = nullptr;
    FFrame.reset();
    // The completion is still called for a closed tab, with failure. It uses only the data module
    // and this test's locals, not the frame.
    ASSERT_TRUE(PumpMainUntil([&] { return result.Done; }));
    EXPECT_FALSE(result.Success);
    EXPECT_FALSE(FDMA->SaveGuardActive());
    EXPECT_EQ(FDMA->BusyCount(), 0);
    // What it sent is stored.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE COMMENT = ?"), {Rtl::TVariant(FTag)}), 1);
}

TEST_F(OrderSave, AFollowUpSaveQueuedForAClosedTabNeverRuns)
{
    TkvtDataRecord *order = NewOrder();
    ASSERT_TRUE(SaveAndWait().Success);
    // An edit the answer left behind: the tab queues a save of its own, then closes.
    order->SetField(QStringLiteral("COMMENT"), TFieldValue(FTag + QStringLiteral(" later")));
    // Counted before the tab closes, so a batch sent afterwards by a queued save would show as a
    // difference.
    const qsizetype sent = Texts.size();
    FOrders.Current = nullptr;
    FFrame.reset();
    // There is no event to wait for when something must not happen, so the queue and the event
    // loop are run for twenty rounds of up to 5 ms each, about a tenth of a second at most.
    for (int i = 0; i < 20; ++i) {
        while (Threading::ProcessPendingCalls()) {
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(Texts.size(), sent);
    EXPECT_FALSE(FDMA->SaveGuardActive());
}

TEST_F(OrderSave, ACloneCopiesTheSourceItemsThroughTheServer)
{
    // A saved order with two items, then its clone.
    TkvtDataRecord *source = NewOrder();
    NewRow(FFrame->kvtWO_PROD(), ID(source), {{"NAME", TFieldValue(QStringLiteral("Первое"))}});
    NewRow(FFrame->kvtWO_PROD(), ID(source), {{"NAME", TFieldValue(QStringLiteral("Второе"))}});
    ASSERT_TRUE(SaveAndWait().Success);
    Settle();
    const qint64 sourceId = ID(source);

    // This also makes the clone the tab's current order. It gets no item rows of its own here,
    // just the mark and the source's server id, which is why the source had to be saved first.
    TkvtDataRecord *clone = NewOrder();
    clone->SetField(QStringLiteral("IS_CLONE_FL"), TFieldValue(true));
    clone->SetField(QStringLiteral("CLONE_ORIG_ID"), TFieldValue(sourceId));
    const TSaveResult result = SaveAndWait();
    ASSERT_TRUE(result.Success) << result.Error.toStdString();
    Settle();
    const qint64 cloneId = ID(clone);
    ASSERT_GT(cloneId, 0);
    // Both flags are raised for the time of the cloning; one left set would make the tab look as
    // if it were still copying.
    EXPECT_FALSE(FFrame->FCloneInProgress());
    EXPECT_FALSE(gPasteInProgress);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID = ?"), {Rtl::TVariant(cloneId)}), 2);
    // The stored clone is an ordinary order again: its mark and its link to the source are
    // cleared, so a later save does not copy the items once more.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE ID = ? AND IS_CLONE_FL = FALSE AND CLONE_ORIG_ID = 0"),
                     {Rtl::TVariant(cloneId)}),
              1);
    QStringList names;
    // The server made the copies, so they must also have been loaded into the tab. The list can
    // hold the source's items as well, hence the filter by parent.
    for (const TkvtDataRecord *item : FFrame->kvtWO_PROD()->GetAll())
        if (item->GetInt64(QStringLiteral("PARENT_ID"), 0) == cloneId)
            names << item->GetField(QStringLiteral("NAME")).AsString();
    // Sorted because the order of the copies is not fixed; by character code "В" comes before "П".
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Второе"), QStringLiteral("Первое")}));
    EXPECT_TRUE(ToastTexts().contains(QStringLiteral("%1 → %2 (2 изд.)").arg(sourceId).arg(cloneId)));
    EXPECT_FALSE(FDMA->SaveGuardActive());
}

} // namespace

namespace {

// The Save command's path: the data module starts the tab's save and gives its busy level back.
TEST_F(OrderSave, TheSaveCommandSavesTheTabAndGivesBackItsBusyLevel)
{
    NewOrder();
    FDMA->DoSaveAll();
    // Checked before the main loop runs, so the answer cannot have ended the save yet.
    EXPECT_TRUE(FFrame->SaveRunning());
    Settle();
    EXPECT_FALSE(AnyChanges());
    EXPECT_GT(FFrame->CurOrderID(), 0);
    // No completion is passed in by the test here, so the level can only have been given back by
    // the data module.
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

// Order A is locked on the server behind the tab's back, order B is open. The server refuses A's
// new item: the user is told, the item goes, A's copy is locked, and in the same save what the
// lock lets through of A (its status) and B's change are saved. Then the tab writes by itself to
// A's item and to B: A's part is undone and never sent, B's is saved, and no one is told.
TEST_F(OrderSave, AServersLockTakesBackOnlyThatOrdersChangeAndTheRestIsSaved)
{
    TkvtDataRecord *locked = NewOrder();
    TkvtDataRecord *item = NewRow(FFrame->kvtWO_PROD(), ID(locked), {{"NAME", TFieldValue(FTag)}, {"COMMENT", TFieldValue(QStringLiteral("старое"))}});
    ASSERT_TRUE(SaveAndWait().Success);
    Settle();
    TkvtDataRecord *open = NewOrder();
    ASSERT_TRUE(SaveAndWait().Success);
    Settle();
    const qint64 lockedId = ID(locked);
    // The lock is written straight to the database, so the tab's copy of the order still says it
    // is open and the next save sends changes the server will refuse.
    ASSERT_TRUE(FDMA->FRestClient()
                    ->ExecuteSQL(QStringLiteral("UPDATE WO_ORDERS SET BLOCK_RECALC_FL = TRUE WHERE ID = ?"), {Rtl::TVariant(lockedId)})
                    .Find("success")
                    ->AsBool());
    ToastEngine().CloseAll();
    Texts.clear();
    // The lists as the save finds them, without the tab's field rules.
    FFrame->WO_SuspendEvents();
    NewRow(FFrame->kvtWO_PROD(), lockedId, {{"NAME", TFieldValue(FTag + QStringLiteral("-2"))}});
    locked->SetField(QStringLiteral("STATUS_ID"), TFieldValue(8));
    // Unlike the status, this field is not let through by the lock: 500 must be back at 0 in the
    // tab and must never reach the server, while the other order's 300 is stored.
    locked->SetField(QStringLiteral("DELIVERY_COST"), TFieldValue(500.0));
    open->SetField(QStringLiteral("DELIVERY_COST"), TFieldValue(300.0));
    FFrame->WO_ResumeEvents();
    const TSaveResult result = SaveAndWait();
    EXPECT_TRUE(result.Success) << result.Error.toStdString();
    Settle();
    const QString refusal = QStringLiteral("Заказ %1 заблокирован на изменения: изменение не сохранено").arg(lockedId);
    EXPECT_EQ(ToastTexts(), QStringList{refusal});
    ASSERT_EQ(Texts.size(), 2);
    // The closing "|" limits the search to the item table, since the names of the component tables
    // begin the same way.
    EXPECT_FALSE(Texts[1].contains(u"I|WO_PRODUCTION|"));
    EXPECT_FALSE(Texts[1].contains(u"DELIVERY_COST=500"));
    EXPECT_FALSE(AnyChanges());
    EXPECT_TRUE(locked->GetBool(QStringLiteral("BLOCK_RECALC_FL")));
    EXPECT_EQ(locked->GetFloat(QStringLiteral("DELIVERY_COST")), 0.0);
    // Reads a column of an order as a number. The cast to text lets one helper serve both the
    // integer status and the decimal cost.
    const auto server = [&](const QString &AColumn, qint64 AId) {
        return Text(QStringLiteral("SELECT CAST(%1 AS VARCHAR(20)) FROM WO_ORDERS WHERE ID = ?").arg(AColumn), AId).toDouble();
    };
    EXPECT_EQ(server(QStringLiteral("STATUS_ID"), lockedId), 8);
    EXPECT_EQ(server(QStringLiteral("DELIVERY_COST"), lockedId), 0);
    EXPECT_EQ(server(QStringLiteral("DELIVERY_COST"), ID(open)), 300);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID = ?"), {Rtl::TVariant(lockedId)}), 1);

    ToastEngine().CloseAll();
    Texts.clear();
    FFrame->WO_SuspendEvents();
    item->SetField(QStringLiteral("COMMENT"), TFieldValue(QStringLiteral("новое")));
    item->SetField(QStringLiteral("RET_TOTAL_COST"), TFieldValue(999.0));
    open->SetField(QStringLiteral("DELIVERY_COST"), TFieldValue(400.0));
    FFrame->WO_ResumeEvents();
    ASSERT_TRUE(SaveAndWait().Success);
    Settle();
    EXPECT_TRUE(ToastTexts().isEmpty());
    // One batch this time: the tab now knows of the lock and drops the forbidden part before
    // sending, so there is no refusal, no second round and no toast.
    ASSERT_EQ(Texts.size(), 1);
    // The line break right after the value shows that COMMENT is the last field of the line, so
    // the locked cost was left out while the comment of the same row was sent.
    EXPECT_TRUE(Texts[0].contains(QStringLiteral("U|WO_PRODUCTION|%1|COMMENT=новое\r\n").arg(ID(item)))) << Texts[0].toStdString();
    EXPECT_FALSE(Texts[0].contains(u"RET_TOTAL_COST"));
    EXPECT_EQ(item->GetFloat(QStringLiteral("RET_TOTAL_COST")), 0.0);
    EXPECT_FALSE(AnyChanges());
    EXPECT_EQ(server(QStringLiteral("DELIVERY_COST"), ID(open)), 400);
    EXPECT_EQ(Text(QStringLiteral("SELECT COMMENT FROM WO_PRODUCTION WHERE ID = ?"), ID(item)), u"новое");
}

} // namespace
