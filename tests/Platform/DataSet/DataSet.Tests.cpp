/*
 * Exercises the in-memory dataset through its public calls: rows move from Append through field
 * writes to Post or Cancel, and are then read back by walking with First, Next and Eof. The
 * fixture gives its tests a fresh two-field dataset, already created and holding no rows. The
 * remaining tests need no fixture: one runs a table of variants through ConvertToFieldType, the
 * other builds its own dataset for labels, lookup and control locking.
 */
#include "Platform/DataSet/DataSet.Memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace DataSet;

namespace {

// NAME (wide string 20, required) and QTY (integer), created and empty.
class MemoryDataSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FData.FieldDefs().Add(u"NAME"_s, TFieldType::ftWideString, 20, true);
        FData.FieldDefs().Add(u"QTY"_s, TFieldType::ftInteger);
        FData.CreateDataSet();
    }

    void AppendRow(const QString &AName, qint64 AQty)
    {
        FData.Append();
        // The lower-case name finds the field defined as NAME, so this helper also depends on
        // case-insensitive lookup.
        FData.FindField(u"name"_s)->SetAsString(AName);
        FData.FindField(u"QTY"_s)->SetAsLargeInt(AQty);
        FData.Post();
    }

    TMemoryDataSet FData;
};

TEST_F(MemoryDataSetTest, Rows_AppendPostCancelAndWalk)
{
    EXPECT_TRUE(FData.Active());
    EXPECT_EQ(FData.FieldCount(), 2);
    // With no rows Eof is already true, so a First/Next loop would run zero times.
    EXPECT_TRUE(FData.Eof());
    AppendRow(u"a"_s, 1);
    AppendRow(u"b"_s, 2);
    FData.Append();
    FData.Fields(0).SetAsString(u"dropped"_s);
    FData.Cancel();
    EXPECT_EQ(FData.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(FData.RecordCount(), 2);

    QStringList seen;
    for (FData.First(); !FData.Eof(); FData.Next())
        seen.append(FData.Fields(0).AsString() + u':' + FData.Fields(1).AsString());
    EXPECT_EQ(seen, QStringList({u"a:1"_s, u"b:2"_s}));

    // Closing drops the fields but keeps the rows: the count is 2 again after Open, and only
    // CreateDataSet brings it to 0.
    FData.Close();
    EXPECT_EQ(FData.FieldCount(), 0);
    FData.Open();
    EXPECT_EQ(FData.RecordCount(), 2);
    FData.CreateDataSet();
    EXPECT_EQ(FData.RecordCount(), 0);
}

TEST_F(MemoryDataSetTest, Errors_OfStateValuesAndRequiredFields)
{
    const auto message = [](const std::function<void()> &AAction) -> QString {
        try {
            AAction();
        } catch (const Rtl::Exception &error) {
            return error.Message();
        }
        // Returned when nothing was thrown, so a missing exception shows up as a text mismatch.
        return u"no error"_s;
    };
    EXPECT_EQ(message([&] { FData.Fields(1).SetAsLargeInt(1); }), u"Dataset not in edit or insert mode"_s);
    EXPECT_EQ(message([&] { FData.Post(); }), u"Dataset not in edit or insert mode"_s);
    FData.Append();
    EXPECT_EQ(message([&] { FData.Post(); }), u"Field 'NAME' must have a value"_s);
    // A rejected Post leaves the row pending, which lets the next write reach the value conversion
    // instead of failing on state.
    EXPECT_EQ(FData.State(), TDataSetState::dsInsert);
    EXPECT_THROW(FData.Fields(1).SetAsString(u"abc"_s), Rtl::EVariantTypeCastError);
    FData.Cancel();
    FData.Close();
    EXPECT_EQ(message([&] { FData.Append(); }), u"Cannot perform this operation on a closed dataset"_s);
}

TEST(DataSetTests, ConvertToFieldType_StoresTheFieldsKind)
{
    struct TCase {
        const char *Name;
        Rtl::TVariant Value;
        TFieldType Type;
        Rtl::TVarType Expected;
        // Empty means the text is not compared, so those rows check the stored type alone.
        QString Text;
    };
    const std::vector<TCase> cases = {
        {"TextIntoInteger", Rtl::TVariant(u"12"_s), TFieldType::ftInteger, Rtl::TVarType::varInteger, u"12"_s},
        {"NumberIntoText", Rtl::TVariant(qint64(7)), TFieldType::ftWideString, Rtl::TVarType::varUString, u"7"_s},
        {"IntegerIntoLongWord", Rtl::TVariant(5), TFieldType::ftLongWord, Rtl::TVarType::varLongWord, u"5"_s},
        {"IntegerIntoLargeint", Rtl::TVariant(5), TFieldType::ftLargeint, Rtl::TVarType::varInt64, u"5"_s},
        {"FloatIntoCurrency", Rtl::TVariant(2.5), TFieldType::ftCurrency, Rtl::TVarType::varCurrency, u""_s},
        {"BooleanIntoBoolean", Rtl::TVariant(true), TFieldType::ftBoolean, Rtl::TVarType::varBoolean, u"True"_s},
        {"FloatIntoTimestamp", Rtl::TVariant(45000.5), TFieldType::ftTimeStamp, Rtl::TVarType::varDate, u""_s},
        {"NullStaysNull", Rtl::TVariant::Null(), TFieldType::ftInteger, Rtl::TVarType::varNull, u""_s},
        {"EmptyBecomesNull", Rtl::TVariant(), TFieldType::ftWideString, Rtl::TVarType::varNull, u""_s},
    };
    for (const TCase &c : cases) {
        const Rtl::TVariant stored = ConvertToFieldType(c.Value, c.Type);
        // The row's name identifies the failing case, since the loop carries on after a mismatch.
        EXPECT_EQ(stored.VarType(), c.Expected) << c.Name;
        if (!c.Text.isEmpty()) {
            EXPECT_EQ(stored.ToString(), c.Text) << c.Name;
        }
    }
}

TEST(DataSetTests, Fields_LabelsAndLookupIgnoreAsciiCase)
{
    TMemoryDataSet data;
    data.FieldDefs().Add(u"Name"_s, TFieldType::ftWideString, 10);
    EXPECT_NE(data.FieldDefs().Find(u"NAME"_s), nullptr);
    data.CreateDataSet();
    TField *field = data.FindField(u"nAmE"_s);
    // Stops the test here on null, because the pointer is dereferenced below.
    ASSERT_NE(field, nullptr);
    // Until a label is set it follows the defined spelling, Name, not the nAmE used for the
    // lookup.
    EXPECT_EQ(field->DisplayLabel(), u"Name"_s);
    field->SetDisplayLabel(u"Имя"_s);
    EXPECT_EQ(field->DisplayLabel(), u"Имя"_s);
    EXPECT_EQ(data.FindField(u"other"_s), nullptr);
    // No row has been appended, yet reading is allowed: the field is null and converts to 0.
    EXPECT_TRUE(field->IsNull());
    EXPECT_EQ(field->AsLargeInt(), 0);
    // Disabling nests: after two disables and one enable controls are still disabled, and the
    // second enable releases them.
    data.DisableControls();
    data.DisableControls();
    data.EnableControls();
    EXPECT_TRUE(data.ControlsDisabled());
    data.EnableControls();
    EXPECT_FALSE(data.ControlsDisabled());
}

} // namespace
