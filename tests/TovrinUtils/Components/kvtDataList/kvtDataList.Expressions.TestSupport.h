#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <gtest/gtest.h>

#include <QString>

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

} // namespace kvtDataListTest
