// Polling and the save chain against the real data server: two clients on one firm database.

#include "kvtClient.Polling.DataServerClients.h"

using namespace PollingDataServerTest;

namespace {

// Adds nothing to the shared suite but the name its tests are reported under.
class PollingDataServer : public TPollingSuite {};

TEST_F(PollingDataServer, AnotherClientSeesInsertsEditsAndDeletesButKeepsItsLocalEdits)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();

    // A new row starts under a negative temporary id. The save replaces it with the id the server
    // gave, and GetNewID leads from the one to the other.
    AddUser(*a, -1, u"Поляков"_s);
    // Save gives a success flag and an error text, which is empty on success. Comparing the pair
    // makes a failure print the reason.
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    const qint64 id = a->Engine->GetNewID(-1);
    ASSERT_GT(id, 0);
    // The row in A's own copy must have moved to the server's id, not just the mapping.
    ASSERT_NE(Row(*a->Users, id), nullptr);

    Catchup(*b);
    ASSERT_NE(Row(*b->Users, id), nullptr);
    EXPECT_EQ(Row(*b->Users, id)->GetStr(u"NAME"_s), u"Поляков"_s);
    // Rows that came by polling are not B's changes; if they were tracked, B's next save would
    // send them back.
    EXPECT_FALSE(b->Users->HasChanges());

    Row(*a->Users, id)->SetField(u"NAME"_s, TFieldValue(u"Поляков А."_s));
    Row(*a->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(u"Старший менеджер"_s));
    // B has an unsaved edit of row 2: polling must not overwrite it.
    Row(*b->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(u"мой текст"_s));
    ASSERT_TRUE(Save(*a).first);
    Catchup(*b);
    EXPECT_EQ(Row(*b->Users, id)->GetStr(u"NAME"_s), u"Поляков А."_s);
    EXPECT_EQ(Row(*b->Users, 2)->GetStr(u"ROLE_USER"_s), u"мой текст"_s);
    // The row is still marked as modified, so B's text remains to be saved.
    EXPECT_EQ(b->Users->GetRecordStatus(Row(*b->Users, 2)->RecNo()), TRecordStatus::rsModified);

    a->Users->Delete(Row(*a->Users, id)->RecNo());
    ASSERT_TRUE(Save(*a).first);
    Catchup(*b);
    // B had no edit of its own in this row, so the delete is merged. A row with local edits would
    // stay.
    EXPECT_EQ(Row(*b->Users, id), nullptr);
    // One's own rows come back too; merging them changes nothing.
    Catchup(*a);
    EXPECT_EQ(Row(*a->Users, id), nullptr);
    EXPECT_FALSE(a->Users->HasChanges());
}

TEST_F(PollingDataServer, ASaveAcrossTablesGivesServerIdsReturnedFieldsAndBlobs)
{
    std::unique_ptr<TClient> a = Connect();
    // ADDED is not set here, so its value can only come back from the server with the save; the
    // check after it looks for that in A's copy.
    GetDataListSQL(a->Users.get())->AddReturningField(u"ADDED"_s);
    GetDataListSQL(a->Values.get())->AddBlobField(u"V_TEXT"_s);

    // One save carries three new rows in two tables and an edit of an existing row. The temporary
    // ids differ across both tables because GetNewID is asked by id alone.
    AddUser(*a, -11, u"Иванов"_s);
    AddUser(*a, -12, u"Петров"_s);
    TkvtDataRecord *value = a->Values->Add();
    value->SetField(u"ID"_s, TFieldValue(-13));
    value->SetField(u"V_INTEGER"_s, TFieldValue(77));
    value->SetField(u"V_TEXT"_s, TFieldValue(u"0J/RgNC40LLQtdGC"_s));
    Row(*a->Values, 2)->SetField(u"V_VARCHAR"_s, TFieldValue(u"обновлено"_s));
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));

    const qint64 ivanov = a->Engine->GetNewID(-11);
    const qint64 petrov = a->Engine->GetNewID(-12);
    const qint64 valueId = a->Engine->GetNewID(-13);
    ASSERT_GT(ivanov, 0);
    ASSERT_GT(petrov, 0);
    ASSERT_GT(valueId, 0);
    EXPECT_NE(ivanov, petrov);
    EXPECT_FALSE(a->Users->HasChanges());
    EXPECT_FALSE(a->Values->HasChanges());
    EXPECT_FALSE(Row(*a->Users, ivanov)->GetField(u"ADDED"_s).IsNull());

    // Read from the server, since the local copy would show the same values even if they had never
    // been stored.
    const Json::Value users = ServerRows(*a, QStringLiteral("SELECT ID, NAME FROM HB_USERS WHERE ID IN (%1, %2) ORDER BY ID").arg(ivanov).arg(petrov));
    ASSERT_EQ(users.Count(), 2);
    // Rows come in id order, and which of the two users got the smaller id is not assumed: with
    // ids 8 and 9 the first user is at index 0, with 9 and 8 at index 1.
    EXPECT_EQ(users[ivanov < petrov ? 0 : 1].Find(u"NAME")->AsString(), u"Иванов"_s);
    const Json::Value values = ServerRows(*a, QStringLiteral("SELECT ID, V_INTEGER, V_TEXT FROM DEMO_VALUES WHERE ID = %1").arg(valueId));
    ASSERT_EQ(values.Count(), 1);
    EXPECT_EQ(values[0].Find(u"V_INTEGER")->AsInt64(), 77);
    EXPECT_EQ(values[0].Find(u"V_TEXT")->AsString(), u"0J/RgNC40LLQtdGC"_s);
    EXPECT_EQ(ServerRows(*a, u"SELECT V_VARCHAR FROM DEMO_VALUES WHERE ID = 2"_s)[0].Find(u"V_VARCHAR")->AsString(), u"обновлено"_s);

    // Deletes go through the same chain.
    a->Users->Delete(Row(*a->Users, petrov)->RecNo());
    ASSERT_TRUE(Save(*a).first);
    EXPECT_EQ(ServerRows(*a, QStringLiteral("SELECT ID FROM HB_USERS WHERE ID = %1").arg(petrov)).Count(), 0);
}

// NAME is required: the server refuses the insert and rolls the batch back; the row is held back,
// tracked and named, and the other edit is saved without it.
TEST_F(PollingDataServer, AFailingStatementHoldsBackItsRowAndTheRestIsSaved)
{
    std::unique_ptr<TClient> a = Connect();
    // A valid edit in another table, which the refused insert must not take down with it.
    Row(*a->Values, 2)->SetField(u"V_INTEGER"_s, TFieldValue(4242));
    TkvtDataRecord *user = a->Users->Add();
    user->SetField(u"ID"_s, TFieldValue(-21));
    user->SetField(u"ROLE_ID"_s, TFieldValue(1));
    const auto [ok, error] = Save(*a);
    EXPECT_FALSE(ok);
    // The message starts with the table and the temporary id, the only key the row has so far. The
    // server's own wording after it is left unchecked.
    EXPECT_TRUE(error.startsWith(TkvtPolling::kRefusedRowPrefix + u"HB_USERS -21: "_s)) << error.toStdString();
    ASSERT_EQ(a->Engine->RefusedRows().size(), 1u);
    EXPECT_EQ(a->Engine->RefusedRows()[0].Key, -21);
    // The refused row is still an insert to be sent, while the edit of the other table now counts
    // as saved.
    EXPECT_EQ(a->Users->GetRecordStatus(user->RecNo()), TRecordStatus::rsInserted);
    EXPECT_EQ(a->Values->GetRecordStatus(Row(*a->Values, 2)->RecNo()), TRecordStatus::rsUnchanged);
    const Json::Value value = ServerRows(*a, u"SELECT V_INTEGER FROM DEMO_VALUES WHERE ID = 2"_s);
    EXPECT_EQ(value[0].Find(u"V_INTEGER")->AsInt64(), 4242);
    // The held back row keeps the engine unsaved, so its data is not forgotten.
    EXPECT_TRUE(a->Engine->HasUnsavedChanges());
}

TEST_F(PollingDataServer, ConcurrentSavesUnderTheSameTemporaryIdCannotCrossMap)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    AddUser(*a, -1, u"от клиента A"_s);
    AddUser(*b, -1, u"от клиента B"_s);
    // A's batch commits, then B saves the same temporary id completely, then A maps its ids: the
    // newest log row of -1 is B's.
    a->Transport->GatePrefix = u"OLD_FINDEX"_s;
    // Stays empty until the callback has run, so it also tells whether A's save has ended.
    std::optional<std::pair<bool, QString>> resultA;
    // Started directly and not through Save, because A's save has to stay open while B's runs from
    // start to end.
    a->Engine->SaveAll([&](bool AOk, const QString &AError) { resultA = std::make_pair(AOk, AError); });
    ASSERT_TRUE(PumpMainUntil([&] { return !a->Transport->Held.empty(); }));
    ASSERT_EQ(Save(*b), std::make_pair(true, QString()));
    a->Transport->Release();
    ASSERT_TRUE(PumpMainUntil([&] { return resultA.has_value(); }));
    ASSERT_TRUE(resultA->first) << resultA->second.toStdString();

    const qint64 idA = a->Engine->GetNewID(-1);
    const qint64 idB = b->Engine->GetNewID(-1);
    ASSERT_GT(idA, 0);
    ASSERT_GT(idB, 0);
    // Different ids alone do not prove the mapping, since swapped ids would differ too. The names
    // read below, from the server and from A's copy, show that A's id leads to A's row.
    EXPECT_NE(idA, idB);
    const Json::Value rowA = ServerRows(*a, QStringLiteral("SELECT NAME FROM HB_USERS WHERE ID = %1").arg(idA));
    ASSERT_EQ(rowA.Count(), 1);
    EXPECT_EQ(rowA[0].Find(u"NAME")->AsString(), u"от клиента A"_s);
    EXPECT_EQ(Row(*a->Users, idA)->GetStr(u"NAME"_s), u"от клиента A"_s);
}

TEST_F(PollingDataServer, ABatchWhoseReplyWasLostIsNotWrittenTwice)
{
    std::unique_ptr<TClient> a = Connect();
    AddUser(*a, -31, u"Единственный"_s);
    // The batch takes effect on the server, but its answer does not reach the client, which has to
    // treat the save as failed and keep its changes.
    a->Transport->LoseNextBatchReply = true;
    EXPECT_FALSE(Save(*a).first);
    EXPECT_TRUE(a->Engine->HasUnsavedChanges());
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    // The second save must send the batch under the same id as the first; that is how the repeat
    // can be told from new work. A fresh id would let the insert run again.
    ASSERT_EQ(a->Transport->BatchIds.size(), 2);
    EXPECT_EQ(a->Transport->BatchIds[0], a->Transport->BatchIds[1]);
    // Counted by name, as a second insert would have got an id of its own and a search by id would
    // miss it.
    EXPECT_EQ(ServerRows(*a, u"SELECT ID FROM HB_USERS WHERE NAME = 'Единственный'"_s).Count(), 1);
    // The repeated save still has to deliver the new id, though the rows were written by the first
    // attempt.
    EXPECT_GT(a->Engine->GetNewID(-31), 0);
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
}

TEST_F(PollingDataServer, ALocallyEditedRowTakesAnotherUsersChangeToOtherColumns)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    // Both clients change row 2 but in different columns: B saves ROLE_USER while A holds an
    // unsaved NAME.
    Row(*b->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(u"от B"_s));
    ASSERT_EQ(Save(*b), std::make_pair(true, QString()));
    Row(*a->Users, 2)->SetField(u"NAME"_s, TFieldValue(u"Менеджер от A"_s));

    Catchup(*a);
    TkvtDataRecord *row = Row(*a->Users, 2);
    EXPECT_EQ(row->GetStr(u"ROLE_USER"_s), u"от B"_s);
    EXPECT_EQ(row->GetStr(u"NAME"_s), u"Менеджер от A"_s);
    // Only A's own column may stay tracked. If ROLE_USER were listed too, B's value would look
    // like A's edit.
    EXPECT_EQ(a->Users->ChangeTracker().GetModifiedFields(row->RecNo()), QStringList{u"name"_s});

    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    Catchup(*a);
    Catchup(*b);
    // Both copies are compared with the server after both have caught up, so neither user's column
    // was lost on the way.
    EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
    EXPECT_EQ(CopiedUsers(*b), ServerUsers(*a));
    // Equal copies could still be equally wrong, so the merged row itself is looked for: id, A's
    // name, B's role.
    EXPECT_TRUE(ServerUsers(*a).contains(u"2 Менеджер от A от B"_s));
    EXPECT_FALSE(a->Users->HasChanges());
}

// An edit of a row another user deleted first is lost and named; a delete of such a row is not.
TEST_F(PollingDataServer, ChangingRowsAnotherUserDeletedFailsTheSaveAndRemovesTheGhosts)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    AddUser(*a, -1, u"удаляемый 1"_s);
    AddUser(*a, -2, u"удаляемый 2"_s);
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    const qint64 edited = a->Engine->GetNewID(-1);
    const qint64 deleted = a->Engine->GetNewID(-2);
    // B needs both rows in its copy before A deletes them, or there would be nothing to edit or
    // delete.
    Catchup(*b);
    ASSERT_NE(Row(*b->Users, edited), nullptr);

    // B edits one row and deletes the other; A deletes both first.
    Row(*b->Users, edited)->SetField(u"NAME"_s, TFieldValue(u"правка B"_s));
    b->Users->Delete(Row(*b->Users, deleted)->RecNo());
    Row(*b->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(u"сохраняется"_s));
    a->Users->Delete(Row(*a->Users, edited)->RecNo());
    a->Users->Delete(Row(*a->Users, deleted)->RecNo());
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    // The delete of a row B edited is not merged.
    Catchup(*b);
    // The row stays in B's copy although the server no longer has it, because B's unsaved edit
    // protects it. Only the save below can find out that the edit has nowhere to go.
    ASSERT_NE(Row(*b->Users, edited), nullptr);

    // Collects each report of lost rows, so that both their number and their content can be
    // checked.
    QList<std::pair<QString, QList<qint64>>> lost;
    b->Engine->SetOnRowsLost([&](QObject *, const QString &ATable, const QList<qint64> &AIds) { lost.append({ATable, AIds}); });
    const auto [ok, reason] = Save(*b);
    EXPECT_FALSE(ok);
    // Only the edited row is named. B's delete of the other row wanted what had already happened,
    // so it is no loss.
    EXPECT_EQ(reason, QStringLiteral("Rows deleted on the server meanwhile, not saved: HB_USERS %1").arg(edited));
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0].first, u"HB_USERS"_s);
    EXPECT_EQ(lost[0].second, (QList<qint64>{edited}));
    // The save takes the row out of B's copy together with its edit; left there, it would fail
    // each later save in the same way.
    EXPECT_EQ(Row(*b->Users, edited), nullptr);
    EXPECT_FALSE(b->Users->HasChanges());
    // The other statement's work stands, and nothing is left to save.
    EXPECT_EQ(ServerRows(*a, u"SELECT ROLE_USER FROM HB_USERS WHERE ID = 2"_s)[0].Find(u"ROLE_USER")->AsString(), u"сохраняется"_s);
    // With the lost edit gone, a further save has nothing to send and succeeds.
    EXPECT_EQ(Save(*b), std::make_pair(true, QString()));
    Catchup(*b);
    EXPECT_EQ(CopiedUsers(*b), ServerUsers(*b));
}

// Both users delete one row; the later delete finds it gone, whether the other's delete was
// committed before it was sent or while it waited for that delete's lock. The row is gone as
// wanted: the save succeeds, loses nothing, and the rest of its batch is saved once.
TEST_F(PollingDataServer, DeletingARowAnotherUserDeletedFirstIsASuccess)
{
    for (const bool whileWaiting : {false, true}) {
        SCOPED_TRACE(whileWaiting ? "deleted while the save waits" : "deleted before the save");
        std::unique_ptr<TClient> a = Connect();
        std::unique_ptr<TClient> b = Connect();
        // The name differs between the rounds. It is also written to row 2 of the values, where
        // the first round's text would otherwise let the second round pass without a save.
        const QString name = whileWaiting ? u"удаляют оба, один ждёт"_s : u"удаляют оба"_s;
        AddUser(*a, -1, name);
        ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
        const qint64 deleted = a->Engine->GetNewID(-1);
        ASSERT_GT(deleted, 0);
        a->Users->Delete(Row(*a->Users, deleted)->RecNo());
        // An unrelated edit in the same save, to show that the rest of the batch is stored.
        Row(*a->Values, 2)->SetField(u"V_VARCHAR"_s, TFieldValue(name));
        QList<std::pair<QString, QList<qint64>>> lost;
        a->Engine->SetOnRowsLost([&](QObject *, const QString &ATable, const QList<qint64> &AIds) { lost.append({ATable, AIds}); });

        const QString deleteSql = QStringLiteral("DELETE FROM HB_USERS WHERE ID = %1").arg(deleted);
        std::optional<QString> deleteError;
        QStringList otherBatch{deleteSql};
        // The added block keeps the server busy for 1500 ms. It shares a batch with the delete, so
        // the delete stays uncommitted and holds its lock for that time.
        if (whileWaiting)
            otherBatch << u"EXECUTE BLOCK AS DECLARE UNTIL_T TIMESTAMP; BEGIN UNTIL_T = DATEADD(1500 MILLISECOND TO CAST('NOW' AS TIMESTAMP)); "
                          u"WHILE (CAST('NOW' AS TIMESTAMP) < UNTIL_T) DO BEGIN END END"_s;
        // Sent as plain SQL past B's table and engine, which gives control over when the delete
        // commits.
        b->Rest->ExecuteSQLAsyncBatch(otherBatch, [&](const Json::Value *, const QString &AError) { deleteError = AError; });
        if (whileWaiting) {
            // The 300 ms let the delete reach the server and take its lock. Some 1200 ms of the
            // block are then left for A's save to run into it.
            const qint64 heldSince = QDateTime::currentMSecsSinceEpoch();
            PumpMainUntil([&] { return QDateTime::currentMSecsSinceEpoch() - heldSince >= 300; });
            // An early answer would mean that the lock is already gone and that this round only
            // repeats the first one.
            ASSERT_FALSE(deleteError.has_value()) << "the other delete committed before the save was sent";
        } else {
            ASSERT_TRUE(PumpMainUntil([&] { return deleteError.has_value(); }));
        }
        const auto saved = Save(*a);
        // B's answer can arrive after A's save has returned. It has to be awaited before the error
        // is read, and also because its callback writes to a local of this round.
        ASSERT_TRUE(PumpMainUntil([&] { return deleteError.has_value(); }));
        ASSERT_EQ(*deleteError, QString());

        EXPECT_EQ(saved, std::make_pair(true, QString()));
        // Nothing is reported as lost: the row is gone, as A wanted.
        EXPECT_TRUE(lost.isEmpty());
        EXPECT_EQ(Row(*a->Users, deleted), nullptr);
        EXPECT_FALSE(a->Engine->HasUnsavedChanges());
        EXPECT_EQ(ServerRows(*a, QStringLiteral("SELECT ID FROM HB_USERS WHERE ID = %1").arg(deleted)).Count(), 0);
        EXPECT_EQ(ServerRows(*a, u"SELECT V_VARCHAR FROM DEMO_VALUES WHERE ID = 2"_s)[0].Find(u"V_VARCHAR")->AsString(), name);
        Catchup(*a);
        Catchup(*b);
        // Both copies are held against the same server rows, so a deleted row left in either would
        // show.
        EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
        EXPECT_EQ(CopiedUsers(*b), ServerUsers(*a));
    }
}

// Another user deletes a row and commits while the save that edits it waits for that delete's
// lock: the engine's update meets the erased row, the server runs the batch again, and the edit
// leaves the editor's copy while the rest of the batch is saved once.
TEST_F(PollingDataServer, AnEditOfARowDeletedWhileItsSaveWaitsLeavesTheCopyAndTheRestIsSavedOnce)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    AddUser(*a, -1, u"удаляется во время сохранения"_s);
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    const qint64 deleted = a->Engine->GetNewID(-1);
    ASSERT_GT(deleted, 0);

    // The save carries an edit that is bound to fail, a new user and an edit in another table. The
    // last two show what becomes of the rest of the batch.
    Row(*a->Users, deleted)->SetField(u"NAME"_s, TFieldValue(u"правка A"_s));
    AddUser(*a, -2, u"сохраняется рядом с удалённым"_s);
    Row(*a->Values, 2)->SetField(u"V_VARCHAR"_s, TFieldValue(u"рядом с удалённым"_s));
    QList<std::pair<QString, QList<qint64>>> lost;
    a->Engine->SetOnRowsLost([&](QObject *, const QString &ATable, const QList<qint64> &AIds) { lost.append({ATable, AIds}); });

    // B's delete holds the row for a while before it commits.
    std::optional<QString> deleteError;
    // Both statements run in one batch, so the delete is committed only after the 1500 ms wait
    // that follows it.
    b->Rest->ExecuteSQLAsyncBatch(
        {QStringLiteral("DELETE FROM HB_USERS WHERE ID = %1").arg(deleted),
         u"EXECUTE BLOCK AS DECLARE UNTIL_T TIMESTAMP; BEGIN UNTIL_T = DATEADD(1500 MILLISECOND TO CAST('NOW' AS TIMESTAMP)); "
         u"WHILE (CAST('NOW' AS TIMESTAMP) < UNTIL_T) DO BEGIN END END"_s},
        [&](const Json::Value *, const QString &AError) { deleteError = AError; });
    const qint64 heldSince = QDateTime::currentMSecsSinceEpoch();
    PumpMainUntil([&] { return QDateTime::currentMSecsSinceEpoch() - heldSince >= 300; });
    // Secures the order this test is about: A's save has to start while the delete is still open.
    ASSERT_FALSE(deleteError.has_value()) << "the delete committed before the save was sent";
    const auto [ok, reason] = Save(*a);
    ASSERT_TRUE(PumpMainUntil([&] { return deleteError.has_value(); }));
    ASSERT_EQ(*deleteError, QString());

    // The save reports failure because of the one lost edit, even though everything else in it was
    // stored.
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, QStringLiteral("Rows deleted on the server meanwhile, not saved: HB_USERS %1").arg(deleted));
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0], std::make_pair(u"HB_USERS"_s, QList<qint64>{deleted}));
    EXPECT_EQ(Row(*a->Users, deleted), nullptr);
    // The new user has its server id in spite of the failed result, so it will not be sent a
    // second time.
    const qint64 added = a->Engine->GetNewID(-2);
    ASSERT_GT(added, 0);
    // Exactly one row: when the server runs the batch again, the first run's insert must not
    // remain beside the second's.
    EXPECT_EQ(ServerRows(*a, u"SELECT ID FROM HB_USERS WHERE NAME = 'сохраняется рядом с удалённым'"_s).Count(), 1);
    EXPECT_EQ(ServerRows(*a, QStringLiteral("SELECT ID FROM HB_USERS WHERE ID = %1").arg(deleted)).Count(), 0);
    EXPECT_EQ(ServerRows(*a, u"SELECT V_VARCHAR FROM DEMO_VALUES WHERE ID = 2"_s)[0].Find(u"V_VARCHAR")->AsString(),
              u"рядом с удалённым"_s);
    // The lost edit has left the copy and the rest is stored, so nothing is pending and the next
    // save succeeds.
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
    EXPECT_EQ(Save(*a), std::make_pair(true, QString()));
    Catchup(*a);
    Catchup(*b);
    EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
    EXPECT_EQ(CopiedUsers(*b), ServerUsers(*a));
}

TEST_F(PollingDataServer, NewIdsAreMappedFromTheSavesOwnTransactionAmongOtherClientsLogRows)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    // Both use the same temporary ids, in more rows than one id list holds.
    constexpr int kRows = 1500;
    for (int i = 1; i <= kRows; ++i) {
        AddUser(*a, -i, QStringLiteral("A %1").arg(i));
        AddUser(*b, -i, QStringLiteral("B %1").arg(i));
    }
    // B saves first, so the log already holds a row for each of A's temporary ids when A maps its
    // own. Taking any match by temporary id could give A one of B's rows.
    ASSERT_EQ(Save(*b), std::make_pair(true, QString()));
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    Catchup(*a);
    Catchup(*b);
    EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
    EXPECT_EQ(CopiedUsers(*b), ServerUsers(*a));
    // The first and the last id stand at the two ends of the split lists. The new id of -1500 must
    // lead to the row named "A 1500"; a shifted mapping or one of B's rows would show another
    // name.
    for (int i : {1, kRows}) {
        const Json::Value row = ServerRows(*a, QStringLiteral("SELECT NAME FROM HB_USERS WHERE ID = %1").arg(a->Engine->GetNewID(-i)));
        ASSERT_EQ(row.Count(), 1);
        EXPECT_EQ(row[0].Find(u"NAME")->AsString(), QStringLiteral("A %1").arg(i));
    }
}

} // namespace
