#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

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

// The RecNos of the given records in their order.
inline QList<qint32> RecNosOf(const std::vector<TkvtDataRecord *> &ARecords)
{
    QList<qint32> result;
    for (const TkvtDataRecord *record : ARecords)
        result.append(record->RecNo());
    return result;
}

inline QList<qint32> Sorted(QList<qint32> AList)
{
    std::sort(AList.begin(), AList.end());
    return AList;
}

using TRows = std::vector<std::vector<TFieldValue>>;

// A table with the given columns and rows, all changes accepted.
inline std::unique_ptr<TkvtDataList> MakeTable(const QStringList &ANames, const TRows &ARows)
{
    auto table = std::make_unique<TkvtDataList>();
    for (const QString &name : ANames)
        table->EnsureField(name);
    for (const auto &row : ARows) {
        TkvtDataRecord *record = table->Add();
        for (size_t i = 0; i < row.size(); ++i)
            record->SetField(ANames[qsizetype(i)], row[i]);
    }
    table->AcceptAllChanges();
    return table;
}

// Each row as its cells joined by ASeparator, columns in the table's order, nulls as "-";
// with AWithNames a cell reads "name=value".
inline QStringList RowTexts(const TkvtDataList &ATable, QChar ASeparator, bool AWithNames = false)
{
    QStringList rows;
    const QStringList names = ATable.GetAllFieldNames();
    for (const TkvtDataRecord *record : ATable.GetAll()) {
        QStringList cells;
        for (const QString &name : names) {
            const TFieldValue value = record->GetField(name);
            const QString text = value.IsNull() ? QStringLiteral("-") : value.AsString();
            cells.append(AWithNames ? name + u'=' + text : text);
        }
        rows.append(cells.join(ASeparator));
    }
    return rows;
}

// The process clock stands still at ANow while the scope lives.
class TClockScope {
public:
    explicit TClockScope(const QDateTime &ANow) : FClock(0, ANow), FSaved(Threading::SetDefaultClock(&FClock)) {}
    ~TClockScope() { Threading::SetDefaultClock(FSaved); }
    TClockScope(const TClockScope &) = delete;
    TClockScope &operator=(const TClockScope &) = delete;

private:
    Threading::ManualClock FClock;
    Threading::IClock *FSaved;
};

inline Rtl::TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0)
{
    return Rtl::EncodeDate(AYear, AMonth, ADay) + Rtl::EncodeTime(AHour, AMinute, ASecond, 0).Value();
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
