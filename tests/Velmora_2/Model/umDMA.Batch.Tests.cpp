// The batch save text, its answer and the saver, alone and against the real data server.

#include "DMAServerSupport.h"

#include "Velmora_2/Model/umDMA.Batch.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Rtl/Rtl.DateTime.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// A fixed day with a chosen time, so that the expected date texts can be written out as literals.
Rtl::TDateTime At(int AHour, int AMinute)
{
    return Rtl::TDateTime::FromQDateTime(QDateTime(QDate(2026, 3, 7), QTime(AHour, AMinute)));
}

// The value has to be kept in a variable by the caller, because ApplyBatchReply takes a pointer to
// it.
Json::Value Reply(const char *AJson) { return Json::Parse(QByteArray(AJson)); }

// A new row of a hierarchy list, tracked as an insert.
TkvtDataRecord *NewRow(TkvtDataList &AList, qint64 AID, qint64 AParentID, const QString &AName)
{
    // The list owns the row and the pointer is only lent. Callers pass negative ids, which stand
    // until a server reply maps them to real ones.
    TkvtDataRecord *row = AList.Add();
    row->SetField(QStringLiteral("ID"), TFieldValue(AID));
    row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
    row->SetField(QStringLiteral("NAME"), TFieldValue(AName));
    return row;
}

// The text without its batch id line.
QString Lines(const TBatchText &ABatch)
{
    const QString &text = ABatch.Text();
    // Batches built without a given id are compared through this, leaving the id out. If there is
    // no line break, indexOf gives -1 and the whole text comes back.
    return text.mid(text.indexOf(u'\n') + 1);
}

TEST(BatchEncode, EncodeBatchValue_EveryKindAndEscape)
{
    struct TCase {
        const char *Name;
        TFieldValue Value;
        const char *Expected;
    };
    // A hash in user text becomes #HS#, so a typed #NULL# is sent as #HS#NULL#HS# and cannot be
    // read as the null marker. CR LF together is one marker and each alone has its own, so two CRs
    // and an LF give #CR##CRLF#. Midnight is written as a bare date; one minute later the time
    // appears.
    const std::vector<TCase> cases = {
        {"Null", TFieldValue(), "#NULL#"},
        {"Integer", TFieldValue(qint64(-42)), "-42"},
        {"Float", TFieldValue(12.5), "12.5"},
        {"SmallFloat", TFieldValue(1e-5), "1E-5"},
        {"LargeFloat", TFieldValue(1.5e20), "1.5E20"},
        {"True", TFieldValue(true), "#TRUE#"},
        {"False", TFieldValue(false), "#FALSE#"},
        {"Midnight", TFieldValue(At(0, 0)), "#DT#2026-03-07"},
        {"MinutePastMidnight", TFieldValue(At(0, 1)), "#DT#2026-03-07 00:01:00"},
        {"Afternoon", TFieldValue(At(15, 30)), "#DT#2026-03-07 15:30:00"},
        {"Hash", TFieldValue("#"), "#HS#"},
        {"NullMarkerText", TFieldValue("#NULL#"), "#HS#NULL#HS#"},
        {"DateMarkerText", TFieldValue("#DT#x"), "#HS#DT#HS#x"},
        {"DecimalCommaText", TFieldValue("12,5"), "12,5"},
        {"GroupedText", TFieldValue("1 234,5"), "1 234,5"},
        {"SeparatorsAndLines", TFieldValue("a;b|c\r\nd"), "a#SC#b#PP#c#CRLF#d"},
        {"LoneLF", TFieldValue("a\nb"), "a#LF#b"},
        {"LoneCR", TFieldValue("a\rb"), "a#CR#b"},
        {"CRBeforeCRLF", TFieldValue("\r\r\n"), "#CR##CRLF#"},
        {"EqualsSign", TFieldValue("a=b"), "a=b"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(EncodeBatchValue(c.Value), QString::fromUtf8(c.Expected));
    }
}

TEST(BatchEncode, EncodeBatchValue_TimeSeparatorIsColonWhateverTheLocale)
{
    Rtl::TFormatSettings settings = Rtl::TFormatSettings::Client();
    settings.TimeSeparator = u'.';
    settings.DecimalSeparator = u',';
    // The format settings are global, so they are copied before the change and put back at the
    // end. The checks between are EXPECTs, which do not return early and so cannot skip the
    // restoring.
    const Rtl::TFormatSettings saved = Rtl::FormatSettings();
    Rtl::FormatSettings() = settings;
    EXPECT_EQ(EncodeBatchValue(TFieldValue(At(9, 5))), u"#DT#2026-03-07 09:05:00");
    EXPECT_EQ(EncodeBatchValue(TFieldValue(0.25)), u"0.25");
    Rtl::FormatSettings() = saved;
}

// Two lists of a folder hierarchy: folders and their works.
class BatchTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded rows count as saved: folder 10 and work 20 inside it are not pending until a test
        // changes them.
        Load(&Folders, R"([{"ID":10,"PARENT_ID":0,"NAME":"Старая"}])");
        Load(&Works, R"([{"ID":20,"PARENT_ID":10,"NAME":"Работа","COMMENT":"x","MIN_SUM":1.5}])");
    }
    std::vector<TBatchTableDef> Defs(const QStringList &AWorksExcl = {})
    {
        // The order matters: parents stand before children. Inserts and updates follow it and
        // deletes go through it backwards. AWorksExcl names fields of the works that are not to be
        // sent.
        return {MakeBatchDef(&Folders, QStringLiteral("HB_ADDWORKS_FOLDERS")),
                MakeBatchDef(&Works, QStringLiteral("HB_ADDWORKS"), AWorksExcl)};
    }
    // The definitions and the built texts refer to these lists by pointer, so the lists have to
    // outlive both.
    TkvtDataList Folders;
    TkvtDataList Works;
};

TEST_F(BatchTextTest, BuildBatchText_NothingPendingIsEmpty)
{
    const TBatchText batch = BuildBatchText(Defs());
    EXPECT_TRUE(batch.IsEmpty());
    EXPECT_TRUE(batch.Text().isEmpty());
}

TEST_F(BatchTextTest, BuildBatchText_InsertsParentsFirstThenUpdatesThenDeletesChildrenFirst)
{
    NewRow(Folders, -5, 0, QStringLiteral("Папка"));
    // The new work sits under the new folder's temporary id -5, so its line makes sense to the
    // server only after the folder's own insert.
    NewRow(Works, -6, -5, QStringLiteral("Ламинация"));
    // Record 1 is the loaded work. An empty value is a change like any other and is sent as
    // #NULL#.
    Works.FindByRecNo(1)->SetField(QStringLiteral("COMMENT"), TFieldValue());
    const TBatchText batch = BuildBatchText(Defs(), {}, QStringLiteral("b1"));
    // An insert carries table, id, parent id and then the fields; an update has no parent id and
    // lists only what changed. A given batch id makes the whole text predictable.
    EXPECT_EQ(batch.Text(), u"B|b1\r\n"
                            u"I|HB_ADDWORKS_FOLDERS|-5|0|NAME=Папка\r\n"
                            u"I|HB_ADDWORKS|-6|-5|NAME=Ламинация\r\n"
                            u"U|HB_ADDWORKS|20|COMMENT=#NULL#\r\n");
    // Each line names its row, as the server numbers the lines (the id line is the first).
    struct TLineCase {
        int Number;
        const TkvtDataList *List;
        qint32 RecNo;
        TRecordStatus Status;
    };
    const TLineCase lines[] = {
        {2, &Folders, Folders.GetItem(1)->RecNo(), TRecordStatus::rsInserted},
        {3, &Works, Works.GetItem(1)->RecNo(), TRecordStatus::rsInserted},
        {4, &Works, Works.GetItem(0)->RecNo(), TRecordStatus::rsModified},
    };
    for (const TLineCase &line : lines) {
        SCOPED_TRACE(line.Number);
        const TBatchText::TLine *written = batch.LineAt(line.Number);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->DataList, line.List);
        EXPECT_EQ(written->RecNo, line.RecNo);
        EXPECT_EQ(written->Status, line.Status);
    }
    // The id line belongs to no row, and 5 is past the end of one id line and three row lines.
    // Both give null.
    EXPECT_EQ(batch.LineAt(1), nullptr);
    EXPECT_EQ(batch.LineAt(5), nullptr);

    // The loaded rows go while the new ones are still pending, so the next text has inserts as
    // well and only its end is compared.
    Works.Delete(1);
    Folders.Delete(1);
    const TBatchText deletes = BuildBatchText(Defs());
    EXPECT_TRUE(Lines(deletes).endsWith(u"D|HB_ADDWORKS|20\r\nD|HB_ADDWORKS_FOLDERS|10\r\n"));
    ASSERT_NE(deletes.LineAt(deletes.LineCount() + 1), nullptr);
    EXPECT_EQ(deletes.LineAt(deletes.LineCount() + 1)->DataList, &Folders);
    EXPECT_EQ(deletes.LineAt(deletes.LineCount() + 1)->Status, TRecordStatus::rsDeleted);
}

TEST_F(BatchTextTest, BuildBatchText_SkipsWhatHasNothingToSend)
{
    // A negative-id row edited, a row deleted before it was saved, an update of an excluded field.
    Load(&Folders, R"([{"ID":-3,"PARENT_ID":0,"NAME":"Не сохранена"},{"ID":0,"PARENT_ID":0,"NAME":"Ноль"}])");
    // Loaded with id -3, this row is unknown to the server under any real id, so an update could
    // not address it.
    Folders.GetItem(0)->SetField(QStringLiteral("NAME"), TFieldValue("Другое"));
    // A deleted row whose id is 0 was not saved either, and there is nothing to delete on the
    // server.
    Folders.Delete(Folders.GetItem(1)->RecNo());
    Works.GetItem(0)->SetField(QStringLiteral("COMMENT"), TFieldValue("y"));
    // The exclusion is given in lower case and still covers COMMENT. As that is the only changed
    // field, no empty update line may remain.
    const TBatchText batch = BuildBatchText(Defs({QStringLiteral("comment")}));
    EXPECT_TRUE(batch.IsEmpty()) << batch.Text().toStdString();
}

TEST_F(BatchTextTest, BuildBatchText_RefusesTableNamesThatAreNotIdentifiers)
{
    NewRow(Folders, -5, 0, QStringLiteral("Папка"));
    // The bar separates the parts of a line, so such a name would shift them. A row is pending, so
    // the table would really have to be written.
    EXPECT_THROW(BuildBatchText({MakeBatchDef(&Folders, QStringLiteral("HB_ADDWORKS|X"))}), Rtl::Exception);
}

TEST_F(BatchTextTest, ApplyBatchReply_MapsIdsAndParentIdsAndAccepts)
{
    TkvtDataRecord *folder = NewRow(Folders, -5, 0, QStringLiteral("Папка"));
    TkvtDataRecord *work = NewRow(Works, -6, -5, QStringLiteral("Ламинация"));
    // The text must be built before the reply is applied: it remembers which row each line stands
    // for.
    const TBatchText batch = BuildBatchText(Defs());
    // After OK and three numbers comes the id map, old=new. Only pairs with a negative old id and
    // a numeric new one count: "bad" has no pair, 0 and 7 are not negative, x is not a number.
    // They are passed over without failing the reply.
    const Json::Value reply = Reply(R"({"success":true,"data":[{"O_RESULT":"OK|2|0|0|-5=120;-6=121;bad;0=5;7=7;-9=x"}]})");
    const TBatchOutcome outcome = ApplyBatchReply(&reply, QString(), batch);
    EXPECT_TRUE(outcome.Success);
    EXPECT_TRUE(BatchReplyIsOk(&reply));
    EXPECT_EQ(outcome.IdMap, (TBatchIdMap{{-5, 120}, {-6, 121}}));
    EXPECT_EQ(folder->GetInt64(QStringLiteral("ID")), 120);
    EXPECT_EQ(work->GetInt64(QStringLiteral("ID")), 121);
    // The parent id is mapped across lists: -5 was a row of Folders, and the reference to it in
    // Works becomes 120.
    EXPECT_EQ(work->GetInt64(QStringLiteral("PARENT_ID")), 120);
    // Writing in the new ids must not itself count as an edit, or each save would leave another
    // one pending.
    EXPECT_FALSE(Folders.HasChanges());
    EXPECT_FALSE(Works.HasChanges());
}

TEST_F(BatchTextTest, ApplyBatchReply_OkAloneAcceptsEverythingButAnInsertWithoutItsId)
{
    Works.GetItem(0)->SetField(QStringLiteral("NAME"), TFieldValue("Изменена"));
    const Json::Value reply = Reply(R"({"success":true,"data":[{"O_RESULT":"OK"}]})");
    // An update needs no new id, so a bare OK settles it and the map stays empty.
    const TBatchOutcome updated = ApplyBatchReply(&reply, QString(), BuildBatchText(Defs()));
    EXPECT_TRUE(updated.Success);
    EXPECT_TRUE(updated.IdMap.isEmpty());
    EXPECT_FALSE(Works.HasChanges());

    // The new folder is saved under -7 only; the new work got its id and is saved.
    TkvtDataRecord *folder = NewRow(Folders, -7, 0, QStringLiteral("Папка"));
    TkvtDataRecord *work = NewRow(Works, -8, 10, QStringLiteral("Работа"));
    // Two rows are sent but only -8 comes back with an id. The outcome is a failure, yet a settled
    // one: the server has answered, and repeating the same text would bring nothing new.
    const Json::Value partial = Reply(R"({"success":true,"data":[{"O_RESULT":"OK|2|0|0|-8=30"}]})");
    const TBatchOutcome outcome = ApplyBatchReply(&partial, QString(), BuildBatchText(Defs()));
    EXPECT_FALSE(outcome.Success);
    EXPECT_TRUE(outcome.Settled);
    EXPECT_EQ(outcome.Error, u"Сервер не вернул номера новых записей: -7");
    EXPECT_EQ(folder->GetInt64(QStringLiteral("ID")), -7);
    // The folder stays an insert under -7, while the work is accepted with id 30. Acceptance goes
    // row by row, not by the batch as a whole.
    EXPECT_EQ(Folders.GetInsertedRecords().size(), 1u);
    EXPECT_EQ(work->GetInt64(QStringLiteral("ID")), 30);
    EXPECT_FALSE(Works.HasChanges());
}

TEST_F(BatchTextTest, ApplyBatchReply_FailuresLeaveTheListsUntouched)
{
    struct TCase {
        const char *Name;
        const char *Reply;   // nullptr: no reply object
        const char *Transport;
        TBatchWriteOptions Options;
        const char *Error;
        bool Settled;
        // Of the toast: the server's refusal or emptiness, or any other failure.
        const char *Title;
    };
    // Options can replace the message for an empty result; without them the general server prefix
    // is used.
    TBatchWriteOptions orderTab;
    orderTab.EmptyResultText = kEmptyBatchResult;
    // Only a transport error leaves the batch unsettled, since it may or may not have been carried
    // out. The text "true" is not the boolean and counts as no success. The ERR reply carries a
    // pair for -5, which must be ignored. The shorter title is for a successful reply whose result
    // is not OK.
    const std::vector<TCase> cases = {
        {"Transport", nullptr, "Connection refused", {}, "Connection refused", false, "Ошибка сохранения"},
        {"NoReply", nullptr, "", {}, "Нет ответа от сервера", true, "Ошибка сохранения"},
        {"NotSuccess", R"({"success":false,"error":"line 2: bad"})", "", {}, "line 2: bad", true, "Ошибка сохранения"},
        {"NotSuccessWithoutError", R"({"success":"true"})", "", {}, "Unknown error", true, "Ошибка сохранения"},
        {"OtherWord", R"({"success":true,"data":[{"O_RESULT":"ERR|locked|-5=1"}]})", "", {}, "Сервер: ERR|locked|-5=1", true, "Ошибка"},
        {"EmptyResult", R"({"success":true,"data":[]})", "", {}, "Сервер: ", true, "Ошибка"},
        {"EmptyResultOfTheOrderTab", R"({"success":true,"data":[]})", "", orderTab, "Пустой ответ от SP_WO_BATCH_SAVE", true, "Ошибка"},
    };
    TkvtDataRecord *folder = NewRow(Folders, -5, 0, QStringLiteral("Папка"));
    // One batch serves all the cases, which works only because each failure leaves the folder
    // pending under -5.
    const TBatchText batch = BuildBatchText(Defs());
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The value outlives the call that gets its address. Without a reply text a null pointer
        // is passed instead.
        const Json::Value reply = c.Reply ? Reply(c.Reply) : Json::Value();
        const TBatchOutcome outcome =
            ApplyBatchReply(c.Reply ? &reply : nullptr, QString::fromUtf8(c.Transport), batch, c.Options);
        EXPECT_FALSE(outcome.Success);
        EXPECT_EQ(outcome.Settled, c.Settled);
        EXPECT_EQ(outcome.Error, QString::fromUtf8(c.Error));
        EXPECT_FALSE(BatchReplyIsOk(c.Reply ? &reply : nullptr));
        EXPECT_EQ(BatchFailureTitle(outcome), QString::fromUtf8(c.Title));
        EXPECT_EQ(folder->GetInt64(QStringLiteral("ID")), -5);
        EXPECT_EQ(Folders.GetInsertedRecords().size(), 1u);
    }
}

TEST_F(BatchTextTest, ApplyBatchReply_AnEditDuringTheFlightStaysTracked)
{
    TkvtDataRecord *folder = NewRow(Folders, -5, 0, QStringLiteral("Папка"));
    TkvtDataRecord *work = Works.GetItem(0);
    work->SetField(QStringLiteral("NAME"), TFieldValue("Послана"));
    // The text is fixed here. What is edited afterwards is not part of it, and the reply must not
    // mark it as saved.
    const TBatchText batch = BuildBatchText(Defs());
    // While the batch is away: the new folder and the sent work are edited once more.
    folder->SetField(QStringLiteral("NAME"), TFieldValue("Папка 2"));
    work->SetField(QStringLiteral("COMMENT"), TFieldValue("позже"));
    const Json::Value reply = Reply(R"({"success":true,"data":[{"O_RESULT":"OK|1|1|0|-5=120"}]})");
    ASSERT_TRUE(ApplyBatchReply(&reply, QString(), batch).Success);

    EXPECT_EQ(folder->GetInt64(QStringLiteral("ID")), 120);
    // The folder now exists as 120, so its later name goes out as an update. The work sends only
    // COMMENT, because the NAME in the first batch was accepted.
    EXPECT_EQ(Lines(BuildBatchText(Defs())), u"U|HB_ADDWORKS_FOLDERS|120|NAME=Папка 2\r\n"
                                              u"U|HB_ADDWORKS|20|COMMENT=позже\r\n");
}

// The batch saver against the real server: lists of the two additional-works tables.
class BatchServerTest : public TDMAServerTest {
protected:
    void SetUp() override
    {
        TDMAServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The lists start without loaded data, so the id field is declared before rows are added.
        Folders.EnsureField(QStringLiteral("ID"));
        Works.EnsureField(QStringLiteral("ID"));
    }
    // Sends through the module's connection; Sent counts the texts, LoseNext drops one reply
    // after the server has answered it.
    TBatchSaver::TSendProc Sender()
    {
        return [this](const QString &AText, TBatchSaver::TOnResult AOnResult) {
            ++Sent;
            Texts << AText;
            // Taken over and cleared when sending, so the loss hits just this request and a repeat
            // gets through.
            const bool lose = LoseNext;
            LoseNext = false;
            FDMA->FRestClient()->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(AText)},
                                                 [lose, AOnResult](const Json::Value *AReply, const QString &AError) {
                                                     // The server has done its work by now. Passing null
                                                     // and an error text makes the saver see the same
                                                     // thing as a broken connection.
                                                     if (lose)
                                                         AOnResult(nullptr, QStringLiteral("Read timed out"));
                                                     else
                                                         AOnResult(AReply, AError);
                                                 });
        };
    }
    std::vector<TBatchTableDef> Defs()
    {
        return {MakeBatchDef(&Folders, QStringLiteral("HB_ADDWORKS_FOLDERS")),
                MakeBatchDef(&Works, QStringLiteral("HB_ADDWORKS"))};
    }
    // Saves and waits for the completion.
    bool SaveAndWait(TBatchSaver &ASaver, QString &AError, TBatchIdMap *AMap = nullptr)
    {
        // The completion writes into these locals, so the wait below has to see it before they go
        // out of scope. It may also come inside Save itself, and then the wait ends at once.
        bool done = false;
        bool success = false;
        // Save returns false when it does not take the request, as during a running save. That is
        // different from a completion with ASuccess false.
        const bool started = ASaver.Save(Defs(), [&](bool ASuccess, const QString &AErrorText, TBatchIdMap AIdMap) {
            done = true;
            success = ASuccess;
            AError = AErrorText;
            if (AMap)
                *AMap = std::move(AIdMap);
        });
        EXPECT_TRUE(started);
        EXPECT_TRUE(PumpMainUntil([&] { return done; }));
        return success;
    }
    // Each test that counts uses a folder name of its own, so rows left by other tests do not
    // disturb the number.
    qint64 CountNamed(const QString &AName) const
    {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_ADDWORKS_FOLDERS WHERE NAME = ?"), {Rtl::TVariant(AName)});
    }

    TkvtDataList Folders;
    TkvtDataList Works;
    int Sent = 0;
    bool LoseNext = false;
    // The texts are kept in sending order, so that a repeat can be compared with the original.
    QStringList Texts;
};

TEST_F(BatchServerTest, Save_HierarchyGetsServerIdsAndTextsReadBackAsTyped)
{
    TkvtDataRecord *folder = NewRow(Folders, -5, 0, QStringLiteral("Папка пакета"));
    // Values that look like markers, separators, line ends or numbers: each has to survive the
    // encoding here and the decoding on the server.
    const QStringList texts = {QStringLiteral("#NULL#"), QStringLiteral("a;b|c\r\nd"), QStringLiteral("12,5"),
                               QStringLiteral("#DT#x"), QStringLiteral("x\ny\rz#")};
    std::vector<TkvtDataRecord *> works;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // The ids run from -6 to -10, all under the new folder -5, so one batch has to resolve
        // five references to a row it creates itself.
        TkvtDataRecord *work = NewRow(Works, -6 - i, -5, QStringLiteral("Работа пакета %1").arg(i));
        work->SetField(QStringLiteral("COMMENT"), TFieldValue(texts[i]));
        work->SetField(QStringLiteral("MIN_SUM"), TFieldValue(12.5));
        works.push_back(work);
    }
    TBatchSaver saver(Sender());
    QString error;
    TBatchIdMap map;
    ASSERT_TRUE(SaveAndWait(saver, error, &map)) << error.toStdString();

    const qint64 folderId = folder->GetInt64(QStringLiteral("ID"));
    EXPECT_GT(folderId, 0);
    EXPECT_EQ(map.value(-5), folderId);
    // One folder and five works make six pairs.
    EXPECT_EQ(map.size(), 1 + texts.size());
    EXPECT_FALSE(Folders.HasChanges());
    EXPECT_FALSE(Works.HasChanges());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        const qint64 id = works[i]->GetInt64(QStringLiteral("ID"));
        EXPECT_EQ(works[i]->GetInt64(QStringLiteral("PARENT_ID")), folderId);
        const Json::Value rows =
            Rows(QStringLiteral("SELECT PARENT_ID, COMMENT, MIN_SUM FROM HB_ADDWORKS WHERE ID = ?"), {Rtl::TVariant(id)});
        ASSERT_EQ(rows.Count(), 1);
        EXPECT_EQ(rows[0][0].AsInt64(), folderId);
        EXPECT_EQ(rows[0][1].AsString(), texts[i]);
        // 12.5 is exact in binary, so a plain comparison of doubles is enough.
        EXPECT_EQ(rows[0][2].AsDouble(), 12.5);
    }
}

TEST_F(BatchServerTest, Save_NothingPendingCompletesAtOnceWithoutARequest)
{
    TBatchSaver saver(Sender());
    bool done = false;
    // The completion runs before Save returns, so done is checked without pumping. Save still
    // returns true: having nothing to send is a success.
    ASSERT_TRUE(saver.Save(Defs(), [&](bool ASuccess, const QString &, TBatchIdMap AMap) {
        done = ASuccess && AMap.isEmpty();
    }));
    EXPECT_TRUE(done);
    EXPECT_EQ(Sent, 0);
}

TEST_F(BatchServerTest, Save_ASecondSaveDuringTheFlightSendsNothing)
{
    NewRow(Folders, -5, 0, QStringLiteral("Папка двойного сохранения"));
    TBatchSaver saver(Sender());
    int completions = 0;
    ASSERT_TRUE(saver.Save(Defs(), [&](bool, const QString &, TBatchIdMap) { ++completions; }));
    EXPECT_TRUE(saver.InFlight());
    // A refused save returns false and drops its completion. Were it queued, the folder could go
    // out twice, because it is still an unsaved insert at this point.
    EXPECT_FALSE(saver.Save(Defs(), [&](bool, const QString &, TBatchIdMap) { ++completions; }));
    ASSERT_TRUE(PumpMainUntil([&] { return completions == 1; }));
    EXPECT_FALSE(saver.InFlight());
    EXPECT_EQ(Sent, 1);
    EXPECT_EQ(CountNamed(QStringLiteral("Папка двойного сохранения")), 1);
}

TEST_F(BatchServerTest, Save_AReplyLostAfterTheCommitIsSettledWithoutDuplicates)
{
    TkvtDataRecord *folder = NewRow(Folders, -5, 0, QStringLiteral("Папка потерянного ответа"));
    TBatchSaver saver(Sender());
    LoseNext = true;
    QString error;
    EXPECT_FALSE(SaveAndWait(saver, error));
    EXPECT_EQ(error, u"Read timed out");
    // After a lost reply nobody knows whether the batch was carried out, so the saver holds on to
    // the text and the list keeps its temporary id.
    EXPECT_TRUE(saver.HasPending());
    EXPECT_EQ(folder->GetInt64(QStringLiteral("ID")), -5);
    // The row is already in the table although the save reported failure, so sending it as a new
    // batch could create it twice.
    EXPECT_EQ(CountNamed(QStringLiteral("Папка потерянного ответа")), 1);

    // Meanwhile a work is added under the folder: it follows the settled batch in the same save.
    TkvtDataRecord *work = NewRow(Works, -6, -5, QStringLiteral("Работа после потери"));
    // This one call sends twice: first the pending text again, which settles the folder's id, then
    // a new batch with the work under that id. With the first attempt that makes three texts.
    ASSERT_TRUE(SaveAndWait(saver, error)) << error.toStdString();
    EXPECT_FALSE(saver.HasPending());
    ASSERT_EQ(Texts.size(), 3);
    // The repeat is the same to the letter, batch id included, which lets the server answer for a
    // batch it already has without inserting the folder again.
    EXPECT_EQ(Texts[1], Texts[0]);
    EXPECT_EQ(CountNamed(QStringLiteral("Папка потерянного ответа")), 1);
    EXPECT_GT(folder->GetInt64(QStringLiteral("ID")), 0);
    EXPECT_EQ(work->GetInt64(QStringLiteral("PARENT_ID")), folder->GetInt64(QStringLiteral("ID")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PARENT_ID FROM HB_ADDWORKS WHERE ID = ?"),
                     {Rtl::TVariant(work->GetInt64(QStringLiteral("ID")))}),
              folder->GetInt64(QStringLiteral("ID")));
    EXPECT_FALSE(Folders.HasChanges());
    EXPECT_FALSE(Works.HasChanges());
}

TEST_F(BatchServerTest, Save_ARefusalLeavesTheListsForTheNextSave)
{
    // The server refuses a column the table does not have.
    TkvtDataRecord *folder = NewRow(Folders, -5, 0, QStringLiteral("Папка с ошибкой"));
    // The field goes into the insert line like any other, and the server turns the batch down
    // because of it.
    folder->SetField(QStringLiteral("NO_SUCH_COLUMN"), TFieldValue(1));
    TBatchSaver saver(Sender());
    QString error;
    EXPECT_FALSE(SaveAndWait(saver, error));
    EXPECT_TRUE(error.contains(u"NO_SUCH_COLUMN")) << error.toStdString();
    // A refusal is an answer, so unlike after a lost reply nothing is held for repeating. The next
    // save builds a new text from the rows still pending.
    EXPECT_FALSE(saver.HasPending());
    EXPECT_EQ(folder->GetInt64(QStringLiteral("ID")), -5);
    EXPECT_EQ(Folders.GetInsertedRecords().size(), 1u);
    // The refusal left no trace in the table, which is what makes it right to keep the folder as
    // an insert under -5.
    EXPECT_EQ(CountNamed(QStringLiteral("Папка с ошибкой")), 0);
}

} // namespace
