// The firm's database put back from an older copy while the clients run, as a shop restores a
// backup with the embedded engine: the server stopped, the data folder (or the .fdb alone) put
// back, the server started again. Every client notices, reads its tables again, refuses the
// edits of rows the restored database holds otherwise and nothing else, and keeps the edits of
// rows that are gone, or whose ids the restored database gave to new rows, apart from those rows.

#include "kvtClient.Polling.DataServerClients.h"

#include <QDirIterator>

using namespace PollingDataServerTest;

namespace {

class PollingRestore : public TPollingSuite {
protected:
    // The server stopped, the whole data folder copied (the databases and what the server keeps
    // beside them), the server started again; the copy's folder.
    static QString BackUpDataFolder()
    {
        FServer->Stop();
        const QString backup = FServer->DataDir() + QStringLiteral(".backup-%1").arg(++FBackups);
        EXPECT_TRUE(CopyFiles(FServer->DataDir(), backup, {}));
        EXPECT_TRUE(FServer->Restart()) << FServer->Error().toStdString();
        return backup;
    }

    // The server stopped and the named files of the backup (every file when empty) put back.
    static void PutBack(const QString &ABackup, const QStringList &ANames = {})
    {
        FServer->Stop();
        if (ANames.isEmpty()) {
            for (const QString &name : QDir(FServer->DataDir()).entryList(QDir::Files))
                QFile::remove(QDir(FServer->DataDir()).filePath(name));
        } else {
            for (const QString &name : ANames)
                QFile::remove(QDir(FServer->DataDir()).filePath(name));
        }
        EXPECT_TRUE(CopyFiles(ABackup, FServer->DataDir(), ANames));
        EXPECT_TRUE(FServer->Restart()) << FServer->Error().toStdString();
    }

    static bool CopyFiles(const QString &AFrom, const QString &ATo, const QStringList &ANames)
    {
        QDir().mkpath(ATo);
        for (const QString &name : QDir(AFrom).entryList(QDir::Files)) {
            if (!ANames.isEmpty() && !ANames.contains(name))
                continue;
            if (QFileInfo(QDir(AFrom).filePath(name)).isFile()
                && !QFile::copy(QDir(AFrom).filePath(name), QDir(ATo).filePath(name)))
                return false;
        }
        return true;
    }

    static QStringList Names(const QString &APrefix, int ACount)
    {
        QStringList names;
        for (int i = 1; i <= ACount; ++i)
            names << QStringLiteral("%1 %2").arg(APrefix).arg(i);
        return names;
    }

    // The names added as new rows and saved; their server ids.
    static QList<qint64> AddAndSave(TClient &AClient, const QStringList &ANames)
    {
        for (qsizetype i = 0; i < ANames.size(); ++i)
            AddUser(AClient, -1 - i, ANames[i]);
        EXPECT_EQ(Save(AClient), std::make_pair(true, QString()));
        QList<qint64> ids;
        for (qsizetype i = 0; i < ANames.size(); ++i)
            ids << AClient.Engine->GetNewID(-1 - i);
        return ids;
    }

    static void SetRole(TClient &AClient, const QList<qint64> &AIds, const QString &ARole)
    {
        for (qint64 id : AIds) {
            TkvtDataRecord *row = Row(*AClient.Users, id);
            ASSERT_NE(row, nullptr) << id;
            row->SetField(u"ROLE_USER"_s, TFieldValue(ARole));
        }
    }

    // Ids the copy holds more than once.
    static QList<qint64> DoubledIds(TClient &AClient)
    {
        QHash<qint64, int> seen;
        QList<qint64> doubled;
        for (const TkvtDataRecord *record : AClient.Users->GetAll())
            if (++seen[record->GetInt64(u"ID"_s, 0)] == 2)
                doubled << record->GetInt64(u"ID"_s, 0);
        return doubled;
    }

    static QString ServerRole(TClient &AClient, qint64 AId)
    {
        const Json::Value rows = ServerRows(AClient, QStringLiteral("SELECT ROLE_USER FROM HB_USERS WHERE ID = %1").arg(AId));
        if (rows.Count() != 1)
            return u"(no row)"_s;
        const Json::Value *role = rows[0].Find(u"ROLE_USER");
        return role->IsNull() ? u"-"_s : role->AsString();
    }

    // The rows each OnRowsLost of the client named, as the handler could name them.
    struct TLostRows {
        QList<qint64> Ids;
        QStringList Names;
    };
    static std::shared_ptr<TLostRows> WatchLostRows(TClient &AClient)
    {
        auto lost = std::make_shared<TLostRows>();
        TkvtPolling *engine = AClient.Engine.get();
        engine->SetOnRowsLost([lost, engine](QObject *, const QString &ATable, const QList<qint64> &AIds) {
            for (qint64 id : AIds) {
                lost->Ids << id;
                const QHash<QString, TFieldValue> *cells = engine->LostRowCells(ATable, id);
                lost->Names << (cells ? cells->value(u"name"_s).AsString() : QString());
            }
        });
        return lost;
    }

    static inline int FBackups = 0;
};

// The whole folder put back: the server's record beside the database comes back with it, so
// only the clients can tell. A's edits of rows the copy holds as A saw them are saved; those of
// rows it holds otherwise are refused; those of rows it lacks, whose ids another user's new rows
// took meanwhile, are dropped and named, and land on nobody's row.
TEST_F(PollingRestore, AWholeDataFolderPutBackIsNoticedAndOnlyEditsOfRowsItHoldsOtherwiseAreRefused)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    const std::shared_ptr<TLostRows> lost = WatchLostRows(*a);
    const QList<qint64> kept = AddAndSave(*b, Names(u"до копии"_s, 10));
    const QList<qint64> overwritten = kept.mid(0, 5);
    const QList<qint64> unchanged = kept.mid(5);
    const QString backup = BackUpDataFolder();
    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    ASSERT_EQ(LoginAndResume(*b), std::make_pair(true, QString()));

    // Work after the backup, lost with the restore: B's new rows and B's edits.
    const QList<qint64> gone = AddAndSave(*b, Names(u"после копии"_s, 5));
    SetRole(*b, overwritten, u"правка B после копии"_s);
    ASSERT_EQ(Save(*b), std::make_pair(true, QString()));
    Catchup(*a);
    ASSERT_NE(Row(*a->Users, gone.last()), nullptr);
    SetRole(*a, gone, u"правка A пропавшей"_s);
    SetRole(*a, overwritten, u"правка A изменённой"_s);
    SetRole(*a, unchanged, u"правка A целой"_s);

    PutBack(backup);
    // Another user comes back first and adds rows, which take the ids of the rows that are gone.
    ASSERT_EQ(LoginAndResume(*b), std::make_pair(true, QString()));
    const QList<qint64> newcomers = AddAndSave(*b, Names(u"после восстановления"_s, 5));
    ASSERT_EQ(newcomers, gone);

    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    const auto [saved, error] = Save(*a);
    EXPECT_FALSE(saved) << "the restore went unnoticed";
    QList<qint64> refused;
    for (const TkvtRefusedRow &row : a->Engine->RefusedRows()) {
        EXPECT_EQ(row.Reason, TkvtPolling::kRestoredRowReason) << row.Key;
        refused << row.Key;
    }
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, overwritten) << error.toStdString();
    EXPECT_EQ(lost->Ids, gone);
    EXPECT_EQ(lost->Names, Names(u"после копии"_s, 5));
    for (qint64 id : unchanged)
        EXPECT_EQ(ServerRole(*a, id), u"правка A целой"_s) << id;
    for (qint64 id : overwritten)
        EXPECT_EQ(ServerRole(*a, id), u"-"_s) << id;
    for (qint64 id : newcomers)
        EXPECT_EQ(ServerRole(*a, id), u"-"_s) << "A's edit of a row that is gone landed on another user's new row " << id;
    EXPECT_TRUE(DoubledIds(*a).isEmpty());
    for (qint64 id : newcomers) {
        const TkvtDataRecord *row = Row(*a->Users, id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_TRUE(row->GetStr(u"NAME"_s).startsWith(u"после восстановления")) << id;
    }
    Catchup(*b);
    EXPECT_EQ(CopiedUsers(*b), ServerUsers(*b));
}

// The .fdb alone put back: the server tells the clients by a new epoch. A's edits of rows that
// are gone are dropped and named when A reads the tables again, so the ids that A's own new rows
// take afterwards are held once and no refusal names them.
TEST_F(PollingRestore, EditsOfRowsTheRestoredDatabaseLacksGoAndTheirIdsServeNewRowsOnce)
{
    std::unique_ptr<TClient> a = Connect();
    const std::shared_ptr<TLostRows> lost = WatchLostRows(*a);
    const QString backup = BackUpDataFolder();
    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    const QList<qint64> gone = AddAndSave(*a, Names(u"пропадёт"_s, 20));
    SetRole(*a, gone, u"правка пропавшей"_s);

    PutBack(backup, {kFirm + u".fdb"_s});
    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    Catchup(*a);
    EXPECT_EQ(lost->Ids, gone);
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
    const QList<qint64> mine = AddAndSave(*a, Names(u"новая"_s, 20));
    EXPECT_EQ(mine, gone) << "the new rows were to take the ids of the rows that are gone";
    EXPECT_TRUE(a->Engine->RefusedRows().empty());
    EXPECT_TRUE(DoubledIds(*a).isEmpty());
    for (qint64 id : mine)
        EXPECT_EQ(ServerRole(*a, id), u"-"_s) << id;
    EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
}

} // namespace
