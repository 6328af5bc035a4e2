#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Helpers shared by the table core's tests.
namespace kvtDataListTest {

// The client's format settings with the given decimal separator, restored when the scope ends.
class TClientFormatScope {
public:
    explicit TClientFormatScope(QChar ADecimalSeparator) : FSaved(Rtl::FormatSettings())
    {
        Rtl::TFormatSettings s = Rtl::TFormatSettings::Russian();
        s.DecimalSeparator = ADecimalSeparator;
        s.ThousandSeparator = u' ';
        s.DateSeparator = u'.';
        s.TimeSeparator = u':';
        s.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
        s.LongTimeFormat = QStringLiteral("hh:nn:ss");
        s.ShortTimeFormat = QStringLiteral("hh:nn");
        Rtl::FormatSettings() = s;
    }
    ~TClientFormatScope() { Rtl::FormatSettings() = FSaved; }
    TClientFormatScope(const TClientFormatScope &) = delete;
    TClientFormatScope &operator=(const TClientFormatScope &) = delete;

private:
    Rtl::TFormatSettings FSaved;
};

// The RecNos of the live records in list order.
inline QList<qint32> RecNos(const TkvtDataList &ATable)
{
    QList<qint32> result;
    for (const TkvtDataRecord *record : ATable.GetAll())
        result.append(record->RecNo());
    return result;
}

// Counts the notifications of the observers it is subscribed to, and can run an action in them.
class TObserverProbe {
public:
    void Changed(QObject *ASender)
    {
        ++Calls;
        LastSender = ASender;
        if (Action)
            Action();
    }
    TkvtDataChangeEvent Handler() { return TkvtDataChangeEvent(this, &TObserverProbe::Changed); }

    int Calls = 0;
    QObject *LastSender = nullptr;
    std::function<void()> Action;
};

// Every event of a table, in the order delivered, as short names.
class TEventLog {
public:
    explicit TEventLog(TkvtDataList &ATable) : FTable(ATable)
    {
        FTable.Observers().Subscribe(TkvtDataChangeEvent(this, &TEventLog::Observed));
        FTable.SetOnRecordAdded([this](TkvtDataList *, TkvtDataRecord *) { Write("RecordAdded"); });
        FTable.SetOnAfterRecordAdded([this](TkvtDataList *, TkvtDataRecord *) { Write("AfterRecordAdded"); });
        FTable.SetOnRecordDeleting([this](TkvtDataList *, TkvtDataRecord *) { Write("RecordDeleting"); });
        FTable.SetOnFieldChanging([this](TkvtDataList *, TkvtDataRecord *, const QString &AName,
                                         const Rtl::TVariant &, const Rtl::TVariant &, bool &) {
            Write("FieldChanging:" + AName);
        });
        FTable.SetOnFieldChanged([this](TkvtDataList *, TkvtDataRecord *, const QString &AName,
                                        const Rtl::TVariant &, const Rtl::TVariant &) {
            Write("FieldChanged:" + AName);
        });
        FTable.SetOnRecordChanged([this](TkvtDataList *, TkvtDataRecord *, TChangeType AType) {
            static const char *const names[] = {"None", "Add", "Modify", "Delete"};
            Write(QStringLiteral("RecordChanged:") + names[int(AType)]);
        });
        FTable.SetOnBeforeClear([this](QObject *) { Write("BeforeClear"); });
        FTable.SetOnAfterClear([this](QObject *) { Write("AfterClear"); });
        FTable.SetOnDataChanged([this](QObject *) { Write("DataChanged"); });
    }

    ~TEventLog() { FTable.Observers().Unsubscribe(TkvtDataChangeEvent(this, &TEventLog::Observed)); }
    TEventLog(const TEventLog &) = delete;
    TEventLog &operator=(const TEventLog &) = delete;

    QStringList Entries;
    // Whether the table's write lock was held at each entry, in step with Entries.
    QList<bool> UnderWriteLock;

private:
    void Observed(QObject *) { Write("Observers"); }
    void Write(const QString &AEntry)
    {
        Entries.append(AEntry);
        UnderWriteLock.append(FTable.Lock().IsWriteHeldByCurrentThread());
    }

    TkvtDataList &FTable;
};

} // namespace kvtDataListTest
