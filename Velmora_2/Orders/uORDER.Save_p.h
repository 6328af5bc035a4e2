#pragma once

// What an order tab's batch save keeps between saves, and the steps a test may replace.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/umDMA.Batch.h"

#include <QStringList>

#include <functional>
#include <memory>

struct TFrORDER::TSaveState {
    // How long the save guard waits for the polling versions before it is released anyway.
    static constexpr int kGuardTimeoutMs = 30000;
    int GuardTimeoutMs = kGuardTimeoutMs;
    // Sends a batch text; empty: SP_WO_BATCH_SAVE on the data module's firm connection.
    TBatchSaver::TSendProc Send;
    // Raises the polling versions of the tables and then calls AOnDone; empty: the data module's
    // polling client.
    std::function<void(const QStringList &ATables, std::function<void()> AOnDone)> AdvanceVersions;
    // A batch whose reply was lost: it may be stored, so it goes again, same text and id, first.
    std::unique_ptr<TBatchText> Unsettled;
};
