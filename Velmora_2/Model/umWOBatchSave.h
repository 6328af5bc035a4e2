#pragma once

#include "Velmora_2/Model/umDMA.Batch.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <iterator>
#include <memory>
#include <vector>

class QObject;
class TkvtDataList;
namespace Json {
class Value;
}

// The save that follows the answer to a batch of a frame's work-order lists, for an order tab and
// the tasks section alike: the answer's server ids, the rows announced on the entity bus and
// accepted, the toast of a failure, and the polling versions of the written tables raised to the
// server's. A session the server no longer knows is the data module's: the user is asked to log
// in again, once for every writer, and the writer saves again after the login; the batch waits
// meanwhile and goes again under its id. Main thread only.

// What each writer does its own way.
struct TWOBatchWriter {
    // AFrame: a QObject with WO_SuspendEvents and WO_ResumeEvents; its lists by work-order index.
    template <class TFrame, size_t N>
    TWOBatchWriter(TFrame *AFrame, TkvtDataList *const (&ALists)[N], TBatchWriteOptions AOptions)
        : Owner(AFrame), Lists(std::begin(ALists), std::end(ALists)), Options(std::move(AOptions)),
          SuspendEvents([AFrame] { AFrame->WO_SuspendEvents(); }), ResumeEvents([AFrame] { AFrame->WO_ResumeEvents(); })
    {
    }

    // The frame: the announcements' source owner, and the key of its wait for a new login.
    QObject *Owner = nullptr;
    // The lists by work-order index (kWOTables); nullptr where the frame has none.
    std::vector<TkvtDataList *> Lists;
    TBatchWriteOptions Options;
    // Hold the frame's list events while the answer is read.
    std::function<void()> SuspendEvents;
    std::function<void()> ResumeEvents;
    // The server ids the frame's inserted rows took are its own to the polling client, which does
    // not fetch those rows back.
    bool OwnInserts = false;
    // Raises the polling versions of the tables, then calls AOnDone; empty: the data module's
    // polling client.
    std::function<void(const QStringList &ATables, std::function<void()> AOnDone)> AdvanceVersions;
    // How long the versions are waited for at most, in ms; 0: as long as it takes.
    int VersionsTimeoutMs = 0;
    // The frame's current ids follow the answer's, before the rows are announced.
    std::function<void(const TBatchIdMap &AIdMap)> FollowIds;
    // The frame's save, started again once the user has logged in after a lost session.
    std::function<void()> SaveAgain;
};

// What the answer did.
struct TWOBatchSaved {
    // Stored: ids mapped, rows announced and accepted. Error then names new rows left without
    // their server ids (they stay tracked).
    bool Saved = false;
    // The server no longer knew the session: nothing was stored, the batch waits for the login.
    bool SessionLost = false;
    // The server refused the row of one line, and so the batch: that row's change is undone (of
    // a row of a blocked order what the lock refuses), the user was told, and the rest of the
    // changes are to go again at once, in a batch of their own.
    bool RowRefused = false;
    QString Error;
    TBatchIdMap IdMap;
    // The written tables, in index order, and the server ids of the inserted rows by table.
    QStringList Tables;
    QHash<QString, QSet<qint64>> Inserted;
};

// Before a batch is written: what the server would refuse of the orders the frame holds as blocked
// (rows added or deleted under them, fields a blocked order keeps) is undone, back to what the
// server holds; such changes are the program's own (prices recalculated, a value posted back as
// shown), the user's are refused as they are made. Returns how many rows were put back.
int UndoChangesOfBlockedOrders(const TWOBatchWriter &AWriter);

// A save whose batch has no line: what is tracked the server never sees (deletions of unsaved
// rows, edits of fields the writer never writes), so it is taken as saved.
void AcceptUnsentChanges(const TWOBatchWriter &AWriter);

// Before a batch goes out: while the session is lost the writer waits for the login (true), and
// AError is the text for its completion; nothing is sent.
bool WOBatchWaitsForSession(const TWOBatchWriter &AWriter, QString &AError);

// Reads the answer to ABatch. A batch that may be stored (its reply was lost) or was refused for
// want of a session stays in ABatch, to go again under its id; otherwise ABatch is emptied. When
// saved, the versions of the written tables are raised and AOnVersions runs once they are (true
// when the time-out came first; at once without tables).
TWOBatchSaved SaveWOBatchReply(const TWOBatchWriter &AWriter, std::unique_ptr<TBatchText> &ABatch,
                               const Json::Value *AReply, const QString &ATransportError,
                               std::function<void(bool ATimedOut)> AOnVersions);
