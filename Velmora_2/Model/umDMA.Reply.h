#pragma once

#include "Velmora_2/Model/umServerErrors.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"

#include <QString>

// Reading the data server's replies in the data module's loads.
namespace DMAReply {

// No transport error and "success" a JSON true.
inline bool Succeeded(const Json::Value *AReply, const QString &AError)
{
    if (!AError.isEmpty() || !AReply)
        return false;
    const Json::Value *success = AReply->Find("success");
    return success && success->IsBool() && success->AsBool();
}

// The reply's "error" text, AFallback when it has none.
inline QString ErrorText(const Json::Value *AReply, const QString &AFallback)
{
    const Json::Value *error = AReply ? AReply->Find("error") : nullptr;
    const QString text = error && error->IsString() ? error->AsString() : QString();
    return text.isEmpty() ? AFallback : text;
}

// The reply's "error" as the user reads it (ServerErrorText), AFallback when it has none.
inline QString UserErrorText(const Json::Value *AReply, const QString &AFallback)
{
    const QString text = ErrorText(AReply, QString());
    return text.isEmpty() ? AFallback : ServerErrorText(text);
}

// The reply's "data" when it is an array, else nullptr.
inline const Json::Value *DataArray(const Json::Value *AReply)
{
    const Json::Value *data = AReply ? AReply->Find("data") : nullptr;
    return data && data->IsArray() ? data : nullptr;
}

// A row's integer member; ADefault when it is missing or not an integer.
inline qint64 RowNumber(const Json::Value &ARow, const char *AName, qint64 ADefault = 0)
{
    const Json::Value *value = ARow.Find(QLatin1String(AName));
    std::int64_t number = 0;
    return value && value->TryGetInt64(number) ? number : ADefault;
}

// A row's member as text; empty when it is missing or null.
inline QString RowText(const Json::Value &ARow, const char *AName)
{
    const Json::Value *value = ARow.Find(QLatin1String(AName));
    return value && !value->IsNull() ? value->AsString() : QString();
}

// Rows read back from the server merged into the list by "ID" as its own: events held, nothing
// tracked as a change to save.
inline void MergeUntracked(TkvtDataList *AList, const Json::Value *ARows)
{
    if (!AList || !ARows)
        return;
    const bool wasSuspended = AList->EventsSuspended();
    const bool wasTracking = AList->ChangeTracker().Enabled();
    AList->SuspendEvents();
    AList->ChangeTracker().SetEnabled(false);
    try {
        AList->MergeFromJSONArray(ARows, QStringLiteral("ID"));
    } catch (...) {
        AList->ChangeTracker().SetEnabled(wasTracking);
        if (!wasSuspended)
            AList->ResumeEvents();
        throw;
    }
    AList->ChangeTracker().SetEnabled(wasTracking);
    if (!wasSuspended)
        AList->ResumeEvents();
}

} // namespace DMAReply
