/*
 * Checks how a price query is written as filter and sort text, and that the indexed lookup picks
 * the same row as that text does. A TPriceQuery carries the table, the equality selectors, the
 * break field with its bound, and the sort direction. The first two tests look at the query alone
 * and need no table; the PriceLookups tests set the mode on the shared cache and search real rows.
 * FindPriceRowLiteral serves as the reference result, so any change to the text or to the index
 * must keep both in step.
 */
#include "OrdersTestSupport.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <random>

// Price-table lookups: the filter text they stand for, the bound as that text writes it, and the
// indexed lookups against FilterAndSort of the same text.
namespace {

using namespace OrdersTest;

// At most the run, sorted descending, puts the nearest break not above the run first: among 50,
// 100 and 200, a run of 120 gets 100. Table stays unset, so a caller that searches must fill it
// in.
TPriceQuery DigitalQuery(double ARun)
{
    TPriceQuery query;
    query.Selectors = {{QStringLiteral("DEVICE_PAR_ID"), 1}, {QStringLiteral("FORMAT_PAR_ID"), 10},
                       {QStringLiteral("BASE_COLORF_ID"), 1}};
    query.BreakField = QStringLiteral("LISTING");
    query.Bound = TBoundKind::bkAtMost;
    query.BoundValue = ARun;
    query.Descending = true;
    return query;
}

TEST(PriceQuery, FilterTextUnderEitherDecimalSeparator)
{
    // The format settings are global to the process, so they are copied here and put back at the
    // end. The checks in between are EXPECT and not ASSERT, because an early return would leave
    // the changed separator to later tests.
    const Rtl::TFormatSettings saved = Rtl::FormatSettings();
    for (QChar separator : {QChar(u','), QChar(u'.')}) {
        SCOPED_TRACE(separator.toLatin1());
        Rtl::FormatSettings().DecimalSeparator = separator;
        TPriceQuery query = DigitalQuery(42);
        // The bound keeps its point even when the separator is a comma. The format was not set, so
        // this also fixes two decimals as the default.
        EXPECT_EQ(query.FilterText(), QStringLiteral("DEVICE_PAR_ID = 1 AND FORMAT_PAR_ID = 10 AND BASE_COLORF_ID = 1 "
                                                     "AND LISTING <= 42.00 AND DELETED = false"));
        EXPECT_EQ(query.SortText(), QStringLiteral("LISTING DESC"));

        query.Selectors = {{QStringLiteral("DEVICE_PAR_ID"), 3000}};
        query.BreakField = QStringLiteral("PRINT_SQUARE");
        // The general format writes only the digits needed and no exponent: 1e-5 becomes 0.00001
        // and 1e20 is written out in full.
        query.Format = TBoundFormat::bfGeneral;
        query.Bound = TBoundKind::bkAtLeast;
        query.Descending = false;
        query.DeletedAsText = true;
        const std::pair<double, const char *> bounds[] = {
            {0.6, "0.6"}, {2.007, "2.007"}, {1e-5, "0.00001"}, {1e20, "100000000000000000000"}, {12, "12"}};
        for (const auto &[bound, text] : bounds) {
            query.BoundValue = bound;
            EXPECT_EQ(query.FilterText(), QStringLiteral("DEVICE_PAR_ID = 3000 AND PRINT_SQUARE >= %1 AND "
                                                         "DELETED = 'False'")
                                              .arg(QLatin1String(text)));
        }
        // Ascending order is written as the bare field name, without a keyword.
        EXPECT_EQ(query.SortText(), QStringLiteral("PRINT_SQUARE"));

        query.Format = TBoundFormat::bfInteger;
        query.BoundValue = 250;
        // Without a bound the break condition is dropped from the text altogether, although a
        // value and a format are still set.
        query.Bound = TBoundKind::bkNone;
        EXPECT_EQ(query.FilterText(), QStringLiteral("DEVICE_PAR_ID = 3000 AND DELETED = 'False'"));
    }
    Rtl::FormatSettings() = saved;
}

TEST(PriceQuery, BoundAsTheTextWritesIt)
{
    struct TCase {
        TBoundFormat Format;
        double Value, Written;
    };
    // The fixed format compares with the value after rounding to two decimals, so 99.996 counts as
    // 100 and the half in 42.005 goes up to 42.01. The general format keeps the value as it is.
    const TCase cases[] = {{TBoundFormat::bfFixed, 99.996, 100},   {TBoundFormat::bfFixed, 42.004, 42},
                           {TBoundFormat::bfFixed, 42.005, 42.01}, {TBoundFormat::bfGeneral, 99.996, 99.996},
                           {TBoundFormat::bfGeneral, 1e-5, 1e-5},  {TBoundFormat::bfInteger, 7, 7}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Value);
        TPriceQuery query;
        query.Format = c.Format;
        query.BoundValue = c.Value;
        EXPECT_EQ(query.BoundAsWritten(), c.Written);
    }
}

class PriceLookups : public TCalcFixture {
protected:
    static TkvtDataRecord *Add(TkvtDataList *AList, TCells ACells) { return AddRow(AList, ACells); }
    // The mode stays on the shared cache until the next call, so a test that compares modes has to
    // set it before each lookup.
    static TCalcCache &Cache(TPriceLookupMode AMode)
    {
        TCalcCache *cache = EnsureCalcCache();
        cache->SetPriceLookupMode(AMode);
        return *cache;
    }
};

TEST_F(PriceLookups, RunJustBelowABreakSelectsItUnderTwoDecimals)
{
    TkvtDataList *table = DMM->kvtHB_PRICE_1_DIGITAL;
    for (int listing : {50, 100, 200})
        Add(table, {{"DEVICE_PAR_ID", 1}, {"FORMAT_PAR_ID", 10}, {"BASE_COLORF_ID", 1}, {"LISTING", listing},
                    {"DELETED", false}});
    // Written with two decimals the bound is 100.00, so the break at 100 still qualifies. Compared
    // unrounded, 99.996 would fall back to the break at 50. Both modes must agree on this.
    TPriceQuery query = DigitalQuery(99.996);
    query.Table = table;
    for (TPriceLookupMode mode : {TPriceLookupMode::plmIndexed, TPriceLookupMode::plmLiteral}) {
        const TkvtDataRecord *row = Cache(mode).FindPriceRow(query);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->GetInt(QStringLiteral("LISTING")), 100);
    }
}

// Random tables with repeated breaks, nulls, deleted rows and odd DELETED cells, and bounds on
// the breaks and around them: the indexed lookup finds the very row FilterAndSort puts first.
TEST_F(PriceLookups, IndexedMatchesFilterAndSort)
{
    // The fixed seed repeats the same tables and queries from run to run, so a failure can be
    // reproduced.
    std::mt19937 random(20240611);
    const auto chance = [&](int APercent) { return int(random() % 100) < APercent; };
    TCalcCache &cache = Cache(TPriceLookupMode::plmIndexed);
    int found = 0;
    for (int table = 0; table < 25; ++table) {
        SCOPED_TRACE(table);
        TkvtDataList list;
        // The count can be 0, so empty tables are covered too.
        const int rows = int(random() % 300);
        std::vector<double> breaks;
        for (int r = 0; r < rows; ++r) {
            TkvtDataRecord *row = AddRow(&list, {});
            const int device = 1 + int(random() % 3);
            // Selectors are whole numbers, but the cells may be null, a double such as 2.0 that
            // equals the selector, or 2.5, which equals none of them.
            if (chance(3))
                row->LoadField(QStringLiteral("DEVICE_PAR_ID"), TFieldValue());
            else if (chance(5))
                row->LoadField(QStringLiteral("DEVICE_PAR_ID"), double(device) + (chance(30) ? 0.5 : 0.0));
            else
                row->LoadField(QStringLiteral("DEVICE_PAR_ID"), device);
            row->LoadField(QStringLiteral("FORMAT_PAR_ID"), 1 + int(random() % 2));
            // Only 20 steps for up to 299 rows make equal breaks common, and the lookup has to
            // settle such ties just as the sort does.
            const int step = int(random() % 20);
            double value = step;
            if (chance(5)) {
                row->LoadField(QStringLiteral("LISTING"), TFieldValue());
            } else if (chance(30)) {
                // A break such as 7.995 lies exactly between two values of two decimals, where
                // rounding the bound can decide whether the row qualifies.
                value = step + (chance(50) ? 0.5 : 0.995);
                row->LoadField(QStringLiteral("LISTING"), value);
            } else {
                row->LoadField(QStringLiteral("LISTING"), step);
            }
            breaks.push_back(value);
            // Besides true and false, the flag is sometimes null, the number 0 or the text False,
            // because the filter compares it either with false or with the quoted 'False'.
            if (chance(10))
                row->LoadField(QStringLiteral("DELETED"), true);
            else if (chance(4))
                row->LoadField(QStringLiteral("DELETED"), TFieldValue());
            else if (chance(3))
                row->LoadField(QStringLiteral("DELETED"), 0);
            else if (chance(3))
                row->LoadField(QStringLiteral("DELETED"), QStringLiteral("False"));
            else
                row->LoadField(QStringLiteral("DELETED"), false);
            row->LoadField(QStringLiteral("FIRST_PRICE"), double(r));
        }
        // Keeps the vector from being empty for a table without rows; the modulo by its size below
        // would otherwise divide by zero.
        breaks.push_back(7);
        for (int q = 0; q < 200; ++q) {
            TPriceQuery query;
            query.Table = &list;
            query.Selectors = {{QStringLiteral("DEVICE_PAR_ID"), 1 + int(random() % 3)}};
            if (chance(50))
                query.Selectors.append({QStringLiteral("FORMAT_PAR_ID"), 1 + int(random() % 2)});
            query.BreakField = QStringLiteral("LISTING");
            query.Bound = TBoundKind(random() % 3);
            // The small steps lie on either side of half a hundredth: on break 7, 0.004 is written
            // as 7.00 and 0.006 as 7.01. The steps of 100 push the bound past all breaks, so that
            // a query can also match everything or nothing.
            const double offsets[] = {0, 0.004, 0.005, 0.006, -0.004, -0.005, -0.006, 0.5, 100, -100};
            query.BoundValue = breaks[random() % breaks.size()] + offsets[random() % std::size(offsets)];
            query.Format = chance(50) ? TBoundFormat::bfFixed : TBoundFormat::bfGeneral;
            query.Descending = chance(50);
            query.DeletedAsText = chance(50);
            SCOPED_TRACE(query.FilterText().toStdString() + " / " + query.SortText().toStdString());
            const TkvtDataRecord *expected = FindPriceRowLiteral(query);
            // Compares record pointers, so among rows with equal breaks it must be the same row,
            // and where the reference finds none the result must be null.
            EXPECT_EQ(cache.FindPriceRow(query), expected);
            found += expected ? 1 : 0;
        }
    }
    // Guards against a test that passes because both sides find nothing: of the 5000 queries, more
    // than 2000 must hit a row.
    EXPECT_GT(found, 2000);
}

TEST_F(PriceLookups, TextBreaksAreLookedUpLiterally)
{
    TkvtDataList list;
    // Text and number order differ here: descending, the texts run 3, 20, 100 and the numbers 100,
    // 20, 3. An index that read the cells as numbers could return another row, so even in indexed
    // mode the result has to match the literal lookup.
    for (const char *text : {"100", "20", "3"})
        AddRow(&list, {{"DEVICE_PAR_ID", 1}, {"LISTING", text}, {"DELETED", false}});
    TPriceQuery query;
    query.Table = &list;
    query.Selectors = {{QStringLiteral("DEVICE_PAR_ID"), 1}};
    query.BreakField = QStringLiteral("LISTING");
    query.Descending = true;
    for (TBoundKind bound : {TBoundKind::bkNone, TBoundKind::bkAtMost}) {
        query.Bound = bound;
        query.BoundValue = 50;
        EXPECT_EQ(Cache(TPriceLookupMode::plmIndexed).FindPriceRow(query), FindPriceRowLiteral(query));
    }
}

} // namespace
