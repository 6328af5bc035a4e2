#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <gtest/gtest.h>

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QString>

#include <vector>

// Shared by the expression engine and function tests.
namespace kvtDataListTest {

// Same kind and CompareTo 0 (two nulls included); texts must match exactly.
inline ::testing::AssertionResult SameValue(const TFieldValue &AActual, const TFieldValue &AExpected)
{
    const bool same = AActual.FieldType() == AExpected.FieldType() &&
                      (AActual.FieldType() == TThSafeFieldType::tftString ? AActual.StringValue() == AExpected.StringValue()
                                                                          : AActual.CompareTo(AExpected) == 0);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got kind " << int(AActual.FieldType()) << " \""
                                         << AActual.AsString().toStdString() << "\", expected kind "
                                         << int(AExpected.FieldType()) << " \"" << AExpected.AsString().toStdString()
                                         << "\"";
}

// An expression and the value it must give.
struct TValueCase {
    const char *Name;
    QString Text;
    TFieldValue Expected;
};

// An expression and the message of the error it must raise.
struct TErrorCase {
    const char *Name;
    QString Text;
    QString Message;
};

// Tables of cases run through a fixture's Eval.
class TExpressionCases {
public:
    virtual ~TExpressionCases() = default;

protected:
    virtual TFieldValue Eval(const QString &AText) = 0;

    QString ErrorOf(const QString &AText)
    {
        try {
            Eval(AText);
        } catch (const Rtl::Exception &e) {
            return e.Message();
        }
        return QStringLiteral("<no error>");
    }

    void ExpectValues(const std::vector<TValueCase> &ACases)
    {
        for (const TValueCase &c : ACases)
            EXPECT_TRUE(SameValue(Eval(c.Text), c.Expected)) << c.Name << ": " << c.Text.toStdString();
    }

    void ExpectErrors(const std::vector<TErrorCase> &ACases)
    {
        for (const TErrorCase &c : ACases)
            EXPECT_EQ(ErrorOf(c.Text), c.Message) << c.Name;
    }
};

} // namespace kvtDataListTest
