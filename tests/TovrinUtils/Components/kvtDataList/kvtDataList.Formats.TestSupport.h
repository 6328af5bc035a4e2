#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <type_traits>

// Helpers shared by the tests of the table file formats.
namespace kvtFormatsTest {

// A table with every cell type and texts that trouble formats: empty, Cyrillic, quotes, markup,
// control characters, a backslash at the end.
inline void FillSample(TkvtDataList &ATable)
{
    struct TRow {
        qint64 Id;
        QString Name;
        TFieldValue Price;
        bool Paid;
        double Created;
        TFieldValue Note;
    };
    const TRow rows[] = {
        {1, QStringLiteral("Визитки"), 2.5, true, 45306.4375, TFieldValue()},
        {2, QString(), -1e-300, false, 0.0, QStringLiteral("a|b\\")},
        {-9000000000LL, QStringLiteral("<b>\"Кавычки\" & 'апостроф'</b>"), TFieldValue(), true, 45306.999988426,
         QStringLiteral("строка 1\r\nстрока 2\tтаб")},
        {4, QStringLiteral("/slash/\\back\\"), 12345678.125, false, -1.25, QStringLiteral("\x01\x1f")},
    };
    for (const TRow &row : rows) {
        TkvtDataRecord *record = ATable.Add();
        record->SetField(QStringLiteral("ID"), row.Id);
        record->SetField(QStringLiteral("Name"), row.Name);
        record->SetField(QStringLiteral("price"), row.Price);
        record->SetField(QStringLiteral("paid"), row.Paid);
        record->SetField(QStringLiteral("created"), Rtl::TDateTime(row.Created));
        record->SetField(QStringLiteral("note"), row.Note);
    }
}

// The message of what the call raises as UTF-8, marked when the class is not TException. Plain
// strings, so a failure prints as text.
template <class TException>
std::string MessageOf(const std::function<void()> &ACall)
{
    try {
        ACall();
    } catch (const Rtl::Exception &error) {
        const std::string message = error.Message().toStdString();
        if constexpr (std::is_same_v<TException, Rtl::Exception>)
            return message;
        else
            return dynamic_cast<const TException *>(&error) ? message : "unexpected class: " + message;
    }
    return "nothing raised";
}

// Same records in the same order with the same cells, compared by type and exact value.
inline void ExpectSameCells(const TkvtDataList &AExpected, const TkvtDataList &AActual)
{
    ASSERT_EQ(AExpected.Count(), AActual.Count());
    for (int i = 0; i < AExpected.Count(); ++i) {
        const TkvtDataRecord *expected = AExpected.GetItem(i);
        const TkvtDataRecord *actual = AActual.GetItem(i);
        QStringList names = expected->GetFieldNames();
        for (const QString &name : actual->GetFieldNames())
            if (!names.contains(name))
                names.append(name);
        for (const QString &name : names) {
            const TFieldValue a = expected->GetField(name);
            const TFieldValue b = actual->GetField(name);
            EXPECT_EQ(int(a.FieldType()), int(b.FieldType())) << "record " << i << " field " << name.toStdString();
            if (a.FieldType() != b.FieldType())
                continue;
            switch (a.FieldType()) {
            case TThSafeFieldType::tftNull: break;
            case TThSafeFieldType::tftString:
                EXPECT_EQ(a.StringValue(), b.StringValue()) << "record " << i << " field " << name.toStdString();
                break;
            case TThSafeFieldType::tftInteger: EXPECT_EQ(a.IntValue(), b.IntValue()); break;
            case TThSafeFieldType::tftFloat: EXPECT_EQ(a.FloatValue(), b.FloatValue()); break;
            case TThSafeFieldType::tftBoolean: EXPECT_EQ(a.BoolValue(), b.BoolValue()); break;
            case TThSafeFieldType::tftDateTime:
                EXPECT_EQ(a.DateTimeValue().Value(), b.DateTimeValue().Value())
                    << "record " << i << " field " << name.toStdString();
                break;
            }
        }
    }
}

} // namespace kvtFormatsTest
