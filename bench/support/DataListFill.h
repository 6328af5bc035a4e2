#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QString>

// Filling the benchmarks' tables as a load does: untracked rows, one batch.
namespace bench {

template <typename TFill>
void Fill(TkvtDataList *AList, int ACount, TFill AFill)
{
    AList->BeginBatchInsert();
    for (int i = 0; i < ACount; ++i)
        AFill(AList->AddFast(), i);
    AList->EndBatchInsert();
}

inline void Set(TkvtDataRecord *ARow, const char *AName, const TFieldValue &AValue)
{
    ARow->LoadField(QString::fromLatin1(AName), AValue);
}

} // namespace bench
