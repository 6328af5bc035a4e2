/*
 * Checks, mostly by comparing exact text, the SQL that a TkvtDataListSQL object builds from the
 * tracked changes of a TkvtDataList. The typical path is to accept a set of rows as the baseline,
 * edit, add or delete records, and then ask the SQL object for one statement or the whole change
 * set. Dialect, quoting, key, mapping and exclusion settings live on the SQL object and stay in
 * force between calls, so the order of the setter calls within a test matters. Building text
 * leaves the tracked changes in place, which lets a test generate several times from one edit.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

// Expected and actual values pass through UTF-8 std::string so that a failed comparison prints
// readable text.
std::string S(const QString &AText) { return AText.toStdString(); }
// Joining with line feeds compares a whole list at once, order included. An empty list and a list
// holding one empty string both become "", so emptiness is checked on the list itself.
std::string S(const QStringList &ALines) { return ALines.join(u'\n').toStdString(); }

// The message of the exception of type E that AAction raises; a marker when it raises none.
template <class E>
QString RaisedMessage(const std::function<void()> &AAction)
{
    try {
        // Only E is caught. An exception of an unrelated type leaves the helper and fails the test
        // in GoogleTest instead of being taken for the expected one.
        AAction();
    } catch (const E &e) {
        return e.Message();
    }
    // The marker differs from the messages the tests expect, so a missing exception shows up as a
    // plain text mismatch.
    return u"<nothing raised>"_s;
}

// ID, NAME and QTY in three accepted records (keys 1..3), and the table's SQL object set up for
// table T keyed by ID.
class SQLTest : public ::testing::Test {
protected:
    SQLTest()
    {
        // Gives the rows (1, n1, 10), (2, n2, 20) and (3, n3, 30), the values that later show up
        // in the expected statements.
        for (int i = 1; i <= 3; ++i)
            FTable.Add({u"ID"_s, u"NAME"_s, u"QTY"_s}, {i, u"n%1"_s.arg(i), i * 10});
        // Makes the three rows the baseline. Without this they would still be tracked as inserted,
        // and each whole change set would start with three INSERT statements.
        FTable.AcceptAllChanges();
        FSql.SetTableName(u"T"_s);
        FSql.SetKeyField(u"ID"_s);
        // The setting is on by default. With it off, the generated list holds statements alone,
        // and the tests of the surrounding lines switch it on again.
        FSql.SetGenerateTransaction(false);
    }
    // Record numbers and ID values coincide for the starting rows, so Rec(2) is the row with ID 2.
    // A test that changes ID breaks that match for its record.
    TkvtDataRecord *Rec(qint32 ARecNo) { return FTable.FindByRecNo(ARecNo); }

    // Members are constructed in declaration order, so the comma decimal separator is set before
    // the table and the SQL object exist, and the scope object is destroyed after them.
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
    // Takes the address of FTable, so it has to stay declared after it: the table is then built
    // first and outlives the SQL object.
    TkvtDataListSQL FSql{&FTable};
};

// Asking twice for the same table must give the same object, because settings made through one
// call have to be seen by the next. Table name and key start out empty, so a caller sets them
// before generating a change set.
TEST(SQLAccessorTests, OneObjectPerTableWithDefaults)
{
    TkvtDataList table;
    TkvtDataListSQL *sql = GetDataListSQL(&table);
    EXPECT_EQ(sql, GetDataListSQL(&table));
    EXPECT_EQ(sql->DataList(), &table);
    EXPECT_EQ(sql->SQLDialect(), TSQLDialect::sdANSI);
    EXPECT_TRUE(sql->QuoteIdentifiers());
    EXPECT_TRUE(sql->GenerateTransaction());
    EXPECT_TRUE(sql->TableName().isEmpty());
    EXPECT_TRUE(sql->KeyField().isEmpty());
}

// ---- Literals ----

struct TLiteralCase {
    // Printed on failure, since the cases share one assertion and could not be told apart
    // otherwise.
    const char *Name;
    TFieldValue Value;
    TSQLDialect Dialect;
    QString Expected;
};

// Adds the day number and the time of day as a fraction of a day, so 12:00 adds 0.5. The default
// arguments give midnight, the value that Firebird literals write as a date without a time.
Rtl::TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0, int AMSec = 0)
{
    return Rtl::TDateTime(Rtl::EncodeDate(AYear, AMonth, ADay).Value() +
                          Rtl::EncodeTime(AHour, AMinute, ASecond, AMSec).Value());
}

// Runs each case under a comma and under a period as decimal separator and expects the same
// literal both times: 2.5 must never become 2,5, which SQL would read as two values.
TEST(SQLLiteralTests, EveryKindInEveryDialectWhateverTheUserSeparators)
{
    using D = TSQLDialect;
    // In the MySQL case x\'; DROP both the backslash and the quote are doubled, giving \\''.
    // Doubling the quote alone would give \'', where the backslash escapes the first quote and the
    // second ends the string early. The sum 0.1 + 0.2 is stored as 0.30000000000000004 and rounds
    // to 0.3 at 15 digits. A time of 09:05:01.600 is cut to 09:05:01, not rounded up to 09:05:02.
    const std::vector<TLiteralCase> cases = {
        {"null", TFieldValue(), D::sdFirebird, u"NULL"_s},
        {"text", TFieldValue(u"abc"_s), D::sdANSI, u"'abc'"_s},
        {"empty text", TFieldValue(u""_s), D::sdFirebird, u"''"_s},
        {"quote doubled", TFieldValue(u"O'Brien"_s), D::sdFirebird, u"'O''Brien'"_s},
        {"quotes only", TFieldValue(u"''"_s), D::sdANSI, u"''''''"_s},
        {"backslash kept outside MySQL", TFieldValue(u"a\\b"_s), D::sdPostgreSQL, u"'a\\b'"_s},
        {"MySQL backslash doubled", TFieldValue(u"a\\b"_s), D::sdMySQL, u"'a\\\\b'"_s},
        {"MySQL backslash before quote", TFieldValue(u"x\\'; DROP"_s), D::sdMySQL, u"'x\\\\''; DROP'"_s},
        {"Cyrillic text", TFieldValue(u"Заказ «№1»"_s), D::sdFirebird, u"'Заказ «№1»'"_s},
        {"negative integer", TFieldValue(qint64(-42)), D::sdANSI, u"-42"_s},
        {"int64 extreme", TFieldValue(std::numeric_limits<qint64>::min()), D::sdFirebird, u"-9223372036854775808"_s},
        {"float point separator", TFieldValue(2.5), D::sdFirebird, u"2.5"_s},
        {"float 15 digits", TFieldValue(0.1 + 0.2), D::sdANSI, u"0.3"_s},
        {"float negative", TFieldValue(-1234567.125), D::sdMSSQL, u"-1234567.125"_s},
        {"float large exponent", TFieldValue(1e20), D::sdANSI, u"1E20"_s},
        {"float small exponent", TFieldValue(1.5e-7), D::sdOracle, u"1.5E-7"_s},
        {"boolean Firebird", TFieldValue(true), D::sdFirebird, u"TRUE"_s},
        {"boolean PostgreSQL", TFieldValue(false), D::sdPostgreSQL, u"FALSE"_s},
        {"boolean ANSI", TFieldValue(true), D::sdANSI, u"1"_s},
        {"boolean MSSQL", TFieldValue(false), D::sdMSSQL, u"0"_s},
        {"boolean SQLite", TFieldValue(true), D::sdSQLite, u"1"_s},
        {"Firebird midnight is a date", TFieldValue(At(2024, 3, 5)), D::sdFirebird, u"'2024-03-05'"_s},
        {"Firebird date and time", TFieldValue(At(2024, 3, 5, 14, 30, 7)), D::sdFirebird, u"'2024-03-05 14:30:07'"_s},
        {"fraction dropped", TFieldValue(At(2024, 3, 5, 9, 5, 1, 600)), D::sdFirebird, u"'2024-03-05 09:05:01'"_s},
        {"ANSI midnight keeps the time", TFieldValue(At(2024, 3, 5)), D::sdANSI, u"'2024-03-05 00:00:00'"_s},
        {"MySQL", TFieldValue(At(1999, 12, 31, 23, 59, 59)), D::sdMySQL, u"'1999-12-31 23:59:59'"_s},
        {"MSSQL", TFieldValue(At(2024, 3, 5, 14, 30, 7)), D::sdMSSQL, u"'20240305 14:30:07'"_s},
        {"Oracle", TFieldValue(At(2024, 3, 5, 14, 30, 7)), D::sdOracle,
         u"TO_DATE('2024-03-05 14:30:07', 'YYYY-MM-DD HH24:MI:SS')"_s},
    };
    for (const QChar decimal : {QChar(u','), QChar(u'.')}) {
        TClientFormatScope format(decimal);
        // A user whose time separator is not a colon changes nothing either.
        Rtl::FormatSettings().TimeSeparator = u'.';
        Rtl::FormatSettings().DateSeparator = u'/';
        TkvtDataList table;
        TkvtDataListSQL sql(&table);
        for (const TLiteralCase &c : cases) {
            // One SQL object serves all the cases, so the dialect is set anew before each
            // conversion.
            sql.SetSQLDialect(c.Dialect);
            // The cast to char prints the separator as a character; unicode() returns a char16_t
            // code.
            EXPECT_EQ(S(sql.ValueToSQL(c.Value)), S(c.Expected)) << c.Name << ", decimal separator " << char(decimal.unicode());
        }
    }
}

// These three doubles have no portable SQL literal, so the conversion raises and no text is
// returned for them.
TEST(SQLLiteralTests, NotANumberAndInfinitiesRaise)
{
    TkvtDataList table;
    TkvtDataListSQL sql(&table);
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(sql.ValueToSQL(TFieldValue(value)), EkvtDataList) << value;
    }
}

TEST_F(SQLTest, NonFiniteFloatInAChangeRaisesFromGenerateAllSQL)
{
    // The record accepts infinity; the error comes only when the statement is built. It must leave
    // GenerateAllSQL, because dropping the record quietly would lose a change.
    Rec(1)->SetField(u"QTY"_s, std::numeric_limits<double>::infinity());
    EXPECT_EQ(S(RaisedMessage<EkvtDataList>([&] { FSql.GenerateAllSQL(); })), "Float value INF cannot be written to SQL");
}

// ---- Identifiers ----

struct TIdentifierCase {
    const char *Name;
    TSQLDialect Dialect;
    // Passed to SetQuoteIdentifiers. With true, Firebird still writes a bare upper-case name,
    // while the other dialects listed wrap the name in their own delimiters.
    bool Quote;
    QString Identifier;
    QString Expected;   // empty: EkvtDataList
};

// A delimited name may hold other characters as long as its closing delimiter is doubled: a]b[c
// becomes [a]]b[c], with the opening bracket untouched. A bare name has no such escape, so a
// blank, dash, quote, leading digit, non-Latin letter or empty name raises. That applies to
// Firebird and to every dialect with quoting off.
TEST(SQLIdentifierTests, QuotingPerDialectAndNamesThatCannotBeWrittenBare)
{
    using D = TSQLDialect;
    const std::vector<TIdentifierCase> cases = {
        {"Firebird upper case bare", D::sdFirebird, true, u"name"_s, u"NAME"_s},
        {"Firebird dollar and digits", D::sdFirebird, true, u"rdb$Field_2"_s, u"RDB$FIELD_2"_s},
        {"Firebird leading underscore", D::sdFirebird, true, u"_x"_s, u"_X"_s},
        {"MSSQL brackets", D::sdMSSQL, true, u"name"_s, u"[name]"_s},
        {"MySQL grave accents", D::sdMySQL, true, u"name"_s, u"`name`"_s},
        {"ANSI double quotes", D::sdANSI, true, u"name"_s, u"\"name\""_s},
        {"PostgreSQL", D::sdPostgreSQL, true, u"Name"_s, u"\"Name\""_s},
        {"SQLite", D::sdSQLite, true, u"name"_s, u"\"name\""_s},
        {"Oracle", D::sdOracle, true, u"name"_s, u"\"name\""_s},
        {"unquoted as given", D::sdMSSQL, false, u"Name"_s, u"Name"_s},
        {"unquoted Firebird as given", D::sdFirebird, false, u"name"_s, u"name"_s},
        {"ANSI closing quote doubled", D::sdANSI, true, u"a\"; DROP TABLE T; --"_s, u"\"a\"\"; DROP TABLE T; --\""_s},
        {"MySQL closing quote doubled", D::sdMySQL, true, u"a`b"_s, u"`a``b`"_s},
        {"MSSQL closing bracket doubled", D::sdMSSQL, true, u"a]b[c"_s, u"[a]]b[c]"_s},
        {"Firebird blank", D::sdFirebird, true, u"a b"_s, QString()},
        {"Firebird statement", D::sdFirebird, true, u"x = 1; DROP TABLE T; --"_s, QString()},
        {"Firebird quote", D::sdFirebird, true, u"a\"b"_s, QString()},
        {"Firebird leading digit", D::sdFirebird, true, u"1a"_s, QString()},
        {"Firebird empty", D::sdFirebird, true, u""_s, QString()},
        {"Firebird Cyrillic", D::sdFirebird, true, u"имя"_s, QString()},
        {"unquoted blank", D::sdANSI, false, u"a b"_s, QString()},
        {"unquoted dash", D::sdPostgreSQL, false, u"a-b"_s, QString()},
    };
    TkvtDataList table;
    TkvtDataListSQL sql(&table);
    for (const TIdentifierCase &c : cases) {
        sql.SetSQLDialect(c.Dialect);
        sql.SetQuoteIdentifiers(c.Quote);
        // An empty Expected selects the branch that demands an exception, so this table cannot
        // describe a name that is written as empty text.
        if (c.Expected.isEmpty())
            EXPECT_THROW(sql.QuoteIdentifier(c.Identifier), EkvtDataList) << c.Name;
        else
            EXPECT_EQ(S(sql.QuoteIdentifier(c.Identifier)), S(c.Expected)) << c.Name;
    }
}

// The keys of a JSON row become column names, so a name can hold text that looks like SQL.
// Firebird names are written bare and this one is refused; in ANSI it stays one delimited
// identifier inside the SET list.
TEST(SQLIdentifierTests, ColumnNamesFromServerRowsCannotChangeTheStatement)
{
    const Json::Value rows =
        Json::Parse(QStringView(uR"([{"ID": 1, "NAME = 'x' WHERE 1=1; --": "v"}])"));
    TkvtDataList table;
    // Loaded rows are not tracked as inserted: the edit on the next line is written as an UPDATE
    // and no INSERT appears. The expected texts also show the column name in lower case, the form
    // the table gives back.
    table.LoadFromJSONArray(&rows);
    table.GetItem(0)->SetField(u"NAME = 'x' WHERE 1=1; --"_s, u"w"_s);
    TkvtDataListSQL sql(&table);
    sql.SetTableName(u"T"_s);
    sql.SetKeyField(u"ID"_s);
    sql.SetGenerateTransaction(false);
    sql.SetSQLDialect(TSQLDialect::sdFirebird);
    EXPECT_EQ(S(RaisedMessage<EkvtDataList>([&] { sql.GenerateAllSQL(); })),
              "Invalid SQL identifier \"name = 'x' where 1=1; --\"");
    sql.SetSQLDialect(TSQLDialect::sdANSI);
    EXPECT_EQ(S(sql.GenerateAllSQL()), "UPDATE \"T\" SET \"name = 'x' where 1=1; --\" = 'w' WHERE \"ID\" = 1;");
}

TEST_F(SQLTest, SchemaAndMappedColumns)
{
    FSql.SetSchemaName(u"dbo"_s);
    FSql.SetSQLDialect(TSQLDialect::sdMSSQL);
    // Registered as Name and found again as NAME, so the lookup ignores case. The mapping changes
    // only the written column; the record is still edited under its own field name.
    FSql.MapField(u"Name"_s, u"FULL_NAME"_s);
    EXPECT_EQ(S(FSql.GetFullTableName()), "[dbo].[T]");
    EXPECT_EQ(S(FSql.GetColumnName(u"NAME"_s)), "FULL_NAME");
    EXPECT_EQ(S(FSql.GetColumnName(u"Qty"_s)), "Qty") << "unmapped names are written as given";
    Rec(1)->SetField(u"NAME"_s, u"z"_s);
    // The single-statement generators return text without a closing semicolon, while the whole
    // change set and the batch generators append one to each statement.
    EXPECT_EQ(S(FSql.GenerateUpdateSQL(Rec(1))), "UPDATE [dbo].[T] SET [FULL_NAME] = 'z' WHERE [ID] = 1");
}

// ---- Whole change sets ----

TEST_F(SQLTest, GenerateAll_FirstChangeOrderWithAndWithoutTransactionLines)
{
    // Statements follow the order in which records were first changed, not their numbers or the
    // kind of change: record 2, the added record, then record 1. Both edits of record 2 merge into
    // one UPDATE.
    Rec(2)->SetField(u"QTY"_s, 21);
    // The number is kept because the table assigns it, while the key of the new row is the
    // separate value -1. QTY is not given, so it is null and missing from the expected INSERT.
    const qint32 added = FTable.Add({u"ID"_s, u"NAME"_s}, {-1, u"new"_s})->RecNo();
    FTable.Delete(1);
    Rec(2)->SetField(u"NAME"_s, u"again"_s);   // a later edit keeps the record's first place
    const QStringList statements = {
        u"UPDATE \"T\" SET \"name\" = 'again', \"qty\" = 21 WHERE \"ID\" = 2;"_s,
        u"INSERT INTO \"T\" (\"id\", \"name\") VALUES (-1, 'new');"_s,
        u"DELETE FROM \"T\" WHERE \"ID\" = 1;"_s,
    };
    EXPECT_EQ(S(FSql.GenerateAllSQL()), S(statements));
    // This list runs parallel to the returned lines, which lets a caller trace a statement back to
    // the record it came from.
    QList<qint32> recNos;
    FSql.GenerateAllSQL(nullptr, &recNos);
    EXPECT_EQ(recNos, (QList<qint32>{2, added, 1}));

    FSql.SetGenerateTransaction(true);
    const struct {
        TSQLDialect Dialect;
        QString Begin;
        QString Commit;
    } wrappers[] = {
        {TSQLDialect::sdANSI, u"BEGIN;"_s, u"COMMIT;"_s},
        {TSQLDialect::sdPostgreSQL, u"BEGIN;"_s, u"COMMIT;"_s},
        {TSQLDialect::sdMSSQL, u"BEGIN TRANSACTION;"_s, u"COMMIT TRANSACTION;"_s},
        {TSQLDialect::sdOracle, u"-- Transaction started"_s, u"COMMIT;"_s},
    };
    for (const auto &w : wrappers) {
        FSql.SetSQLDialect(w.Dialect);
        // Emptied before each dialect, so the comparison below sees the entries of one run only.
        recNos.clear();
        const QStringList lines = FSql.GenerateAllSQL(nullptr, &recNos);
        // Seven lines are the opening line, a blank, three statements, a blank and the closing
        // line. The size is asserted because the indexes 0 to 6 are read next.
        ASSERT_EQ(lines.size(), 7);
        // Lines that belong to no record carry 0, which keeps the positions aligned: index 2 is
        // the UPDATE of record 2 and index 4 the DELETE of record 1.
        EXPECT_EQ(recNos, (QList<qint32>{0, 0, 2, added, 1, 0, 0}));
        EXPECT_EQ(S(lines[0]), S(w.Begin));
        EXPECT_TRUE(lines[1].isEmpty());
        EXPECT_TRUE(lines[2].startsWith(u"UPDATE "_s));
        EXPECT_TRUE(lines[3].startsWith(u"INSERT INTO "_s));
        EXPECT_TRUE(lines[4].startsWith(u"DELETE FROM "_s));
        EXPECT_TRUE(lines[5].isEmpty());
        EXPECT_EQ(S(lines[6]), S(w.Commit));
    }
    EXPECT_TRUE(FTable.HasChanges()) << "generating text accepts nothing";
}

TEST_F(SQLTest, GenerateAll_OneInsertWithTransactionIsFiveLines)
{
    FSql.SetGenerateTransaction(true);
    FTable.Add({u"ID"_s}, {4});
    EXPECT_EQ(FSql.GenerateAllSQL(),
              (QStringList{u"BEGIN;"_s, u""_s, u"INSERT INTO \"T\" (\"id\") VALUES (4);"_s, u""_s, u"COMMIT;"_s}));
}

// The opening and closing lines are added only around real statements, so a caller may take an
// empty list to mean there is nothing to send.
TEST_F(SQLTest, GenerateAll_NothingTrackedGivesNoLinesEvenWithTransaction)
{
    FSql.SetGenerateTransaction(true);
    EXPECT_TRUE(FSql.GenerateAllSQL().isEmpty());
    Rec(1)->SetField(u"QTY"_s, 11);
    FTable.DisableChangeTracking();
    EXPECT_TRUE(FSql.GenerateAllSQL().isEmpty()) << "tracking switched off hides what was tracked";
}

// Each setting is removed while the other is present, so each message is tied to its own missing
// value. The composite key is then set with the single key field still empty.
TEST_F(SQLTest, GenerateAll_TableAndKeyAreRequired)
{
    Rec(1)->SetField(u"QTY"_s, 11);
    FSql.SetTableName(QString());
    EXPECT_EQ(S(RaisedMessage<Rtl::Exception>([&] { FSql.GenerateAllSQL(); })), "TableName not specified");
    FSql.SetTableName(u"T"_s);
    FSql.SetKeyField(QString());
    EXPECT_EQ(S(RaisedMessage<Rtl::Exception>([&] { FSql.GenerateAllSQL(); })), "KeyField not specified");
    FSql.SetKeyFields({u"ID"_s});
    EXPECT_EQ(FSql.GenerateAllSQL().size(), 1) << "a composite key is enough";
}

// Collects the keys of new rows that are still negative. Of the keys -3, 7, 0, -5 and -9 only -3,
// -5 and -9 qualify; zero and positive keys are left out.
TEST_F(SQLTest, GenerateAll_ReportsNegativeKeysOfWrittenInsertsInOrder)
{
    FSql.ExcludeField(u"NAME"_s);
    FTable.Add({u"ID"_s}, {-3});
    FTable.Add({u"ID"_s}, {7});
    FTable.Add({u"ID"_s}, {0});
    FTable.Add({u"ID"_s}, {-5});
    // With ID filled by the server and NAME excluded, none of the added rows has a column left to
    // write, so there is no statement whose key could be reported.
    FSql.SetAutoIncrement(u"ID"_s);
    FTable.Add({u"ID"_s, u"NAME"_s}, {-9, u"only excluded and auto-increment"_s});   // no INSERT
    // The starting entry of 100 reveals whether the generator clears the list or adds to it.
    QList<qint64> ids{100};
    const QStringList lines = FSql.GenerateAllSQL(&ids);
    EXPECT_EQ(ids, (QList<qint64>{100})) << "the auto-increment key is no column, so no INSERT is written";

    // ID is an ordinary column again, so all five rows get an INSERT and the negative keys are
    // reported in the order the rows were added.
    FSql.SetAutoIncrement(QString());
    ids = {100};
    FSql.GenerateAllSQL(&ids);
    EXPECT_EQ(ids, (QList<qint64>{100, -3, -5, -9})) << "appended to what the list held";
}

TEST_F(SQLTest, Insert_KeyFirstThenSortedColumnsWithoutNullsExcludedOrAutoIncrement)
{
    // Zeta is created before Alpha, and the values below are given in yet another order, so the
    // expected ID, ALPHA, QTY, ZETA can only come from putting the key first and sorting the rest.
    FTable.EnsureField(u"Zeta"_s);
    FTable.EnsureField(u"Alpha"_s);
    TkvtDataRecord *record = FTable.Add({u"QTY"_s, u"ID"_s, u"Alpha"_s, u"Zeta"_s, u"NAME"_s},
                                        {5, 4, u"a"_s, u"z"_s, u"skip"_s});
    FSql.ExcludeField(u"name"_s);
    FSql.SetSQLDialect(TSQLDialect::sdFirebird);
    EXPECT_EQ(S(FSql.GenerateInsertSQL(record)), "INSERT INTO T (ID, ALPHA, QTY, ZETA) VALUES (4, 'a', 5, 'z')");
    // A null column is left out of an INSERT, so ZETA disappears from the statements that follow.
    record->SetField(u"Zeta"_s, TFieldValue());
    // The key leaves the column list, and the statement asks for the generated value in the manner
    // of the dialect: a RETURNING clause for Firebird and PostgreSQL, a second SELECT for MSSQL,
    // and nothing extra for MySQL.
    FSql.SetAutoIncrement(u"id"_s);
    EXPECT_EQ(S(FSql.GenerateInsertSQL(record)), "INSERT INTO T (ALPHA, QTY) VALUES ('a', 5) RETURNING ID");
    FSql.SetSQLDialect(TSQLDialect::sdMSSQL);
    EXPECT_EQ(S(FSql.GenerateInsertSQL(record)),
              "INSERT INTO [T] ([alpha], [qty]) VALUES ('a', 5); SELECT SCOPE_IDENTITY()");
    FSql.SetSQLDialect(TSQLDialect::sdMySQL);
    EXPECT_EQ(S(FSql.GenerateInsertSQL(record)), "INSERT INTO `T` (`alpha`, `qty`) VALUES ('a', 5)");
    FSql.SetSQLDialect(TSQLDialect::sdPostgreSQL);
    EXPECT_EQ(S(FSql.GenerateInsertSQL(record)),
              "INSERT INTO \"T\" (\"alpha\", \"qty\") VALUES ('a', 5) RETURNING \"id\"");

    FSql.ClearMappings();
    EXPECT_TRUE(S(FSql.GenerateInsertSQL(record)).find("\"name\"") != std::string::npos)
        << "ClearMappings drops exclusions";
    // A record with nothing but nulls has no column to write, so the result is empty text and not
    // an INSERT with an empty list.
    TkvtDataRecord *empty = FTable.Add();
    EXPECT_TRUE(FSql.GenerateInsertSQL(empty).isEmpty());
}

// ---- UPDATE ----

TEST_F(SQLTest, Update_WritesTheModifiedFieldsAndNullForAClearedOne)
{
    // An UPDATE treats null differently from an INSERT: a field on the modified list is written
    // even when null, since leaving it out would keep the old 10 on the server.
    Rec(1)->SetField(u"QTY"_s, TFieldValue());
    EXPECT_EQ(S(FSql.GenerateUpdateSQL(Rec(1))), "UPDATE \"T\" SET \"qty\" = NULL WHERE \"ID\" = 1")
        << "clearing a field must reach the server";
    // NAME is edited after QTY yet comes first in the SET list, so the column order does not
    // follow the order of the edits.
    Rec(1)->SetField(u"NAME"_s, u"x"_s);
    EXPECT_EQ(S(FSql.GenerateUpdateSQL(Rec(1))), "UPDATE \"T\" SET \"name\" = 'x', \"qty\" = NULL WHERE \"ID\" = 1");
    FSql.SetSQLDialect(TSQLDialect::sdFirebird);
    EXPECT_EQ(S(FSql.GenerateAllSQL()), "UPDATE T SET NAME = 'x', QTY = NULL WHERE ID = 1;");
    EXPECT_TRUE(FSql.GenerateUpdateSQL(nullptr).isEmpty());
}

// The key identifies the row in the WHERE clause and is never put in the SET list. With NAME
// excluded as well nothing remains to set, and both list generators drop the empty statement.
TEST_F(SQLTest, Update_EditsOfExcludedAndKeyFieldsAloneWriteNothing)
{
    FSql.ExcludeField(u"NAME"_s);
    Rec(1)->SetField(u"NAME"_s, u"x"_s);
    Rec(1)->SetField(u"ID"_s, 100);
    EXPECT_TRUE(FSql.GenerateUpdateSQL(Rec(1)).isEmpty());
    EXPECT_TRUE(FSql.GenerateAllSQL().isEmpty());
    EXPECT_TRUE(FSql.GenerateUpdatesSQL().isEmpty());
}

TEST_F(SQLTest, Update_WithoutAModifiedListWritesEveryNonNullColumn)
{
    // A history of one entry forgets the first record's edit; the record stays modified.
    FTable.ChangeTracker().SetMaxHistorySize(1);
    Rec(1)->SetField(u"NAME"_s, TFieldValue());
    Rec(2)->SetField(u"QTY"_s, 22);
    // Confirms that the edit of record 2 pushed out the entry of record 1. If the modified fields
    // were still known, the shorter form would be built and the check below would test something
    // else.
    ASSERT_TRUE(FTable.GetModifiedFields(1).isEmpty());
    // With no modified fields known, the values of the record decide: QTY is 10 and is written,
    // NAME is null and is skipped, and ID stays in the WHERE clause.
    EXPECT_EQ(S(FSql.GenerateUpdateSQL(Rec(1))), "UPDATE \"T\" SET \"qty\" = 10 WHERE \"ID\" = 1")
        << "nulls stay out of the all-columns form";
    QStringList updates = FSql.GenerateUpdatesSQL();
    // Sorted so that the comparison does not depend on the order in which the modified records are
    // visited.
    updates.sort();
    EXPECT_EQ(S(updates), S(QStringList{u"UPDATE \"T\" SET \"qty\" = 10 WHERE \"ID\" = 1;"_s,
                                        u"UPDATE \"T\" SET \"qty\" = 22 WHERE \"ID\" = 2;"_s}));
}

TEST_F(SQLTest, Update_CompositeKeyDecidesTheWhereClause)
{
    FTable.GetItem(0)->SetField(u"KIND"_s, u"a"_s);
    // Accepts the new KIND value, so the later edit of QTY is the only modified field and KIND
    // appears just in the WHERE clause.
    FTable.AcceptAllChanges();
    FSql.SetKeyFields({u"ID"_s, u"KIND"_s});
    Rec(1)->SetField(u"QTY"_s, 11);
    EXPECT_EQ(S(FSql.GenerateUpdateSQL(Rec(1))),
              "UPDATE \"T\" SET \"qty\" = 11 WHERE \"ID\" = 1 AND \"KIND\" = 'a'");
    Rec(2)->SetField(u"QTY"_s, 21);
    EXPECT_TRUE(S(FSql.GenerateUpdateSQL(Rec(2))).ends_with("WHERE \"ID\" = 2 AND \"KIND\" = NULL"))
        << "a null key value is written as it is";
}

// ---- DELETE ----

TEST_F(SQLTest, Delete_LiveAndDeletedRecordsAndTheirErrors)
{
    // The key of record 2 must still be available after the deletion, or no WHERE clause could be
    // built. Record 1 shows that the single generator does not require a record to be deleted
    // first.
    FTable.Delete(2);
    EXPECT_EQ(S(FSql.GenerateDeleteSQL(2)), "DELETE FROM \"T\" WHERE \"ID\" = 2");
    EXPECT_EQ(S(FSql.GenerateDeleteSQL(1)), "DELETE FROM \"T\" WHERE \"ID\" = 1");
    EXPECT_EQ(S(RaisedMessage<Rtl::Exception>([&] { FSql.GenerateDeleteSQL(99); })), "Record with RecNo 99 not found");
    EXPECT_EQ(FSql.GenerateDeletesSQL(), (QStringList{u"DELETE FROM \"T\" WHERE \"ID\" = 2;"_s}));
    // Without a key the single generator raises, while the batch generator passes over the record
    // and returns an empty list.
    FSql.SetKeyField(QString());
    EXPECT_EQ(S(RaisedMessage<Rtl::Exception>([&] { FSql.GenerateDeleteSQL(2); })), "Key field not specified");
    EXPECT_TRUE(FSql.GenerateDeletesSQL().isEmpty()) << "deletes that cannot be built are skipped";
}

// Separates a missing key, which the batch generator skips, from a key that is set but cannot be
// written as a bare Firebird name. The second error must reach the caller from both list
// generators.
TEST_F(SQLTest, Delete_AKeyNameThatCannotBeWrittenIsNotSkippedSilently)
{
    FSql.SetSQLDialect(TSQLDialect::sdFirebird);
    FSql.SetKeyField(u"I D"_s);
    FTable.Delete(1);
    EXPECT_THROW(FSql.GenerateAllSQL(), EkvtDataList);
    EXPECT_THROW(FSql.GenerateDeletesSQL(), EkvtDataList);
}

TEST_F(SQLTest, BatchGenerators_InsertsKeepEmptyStatements)
{
    FTable.Add({u"ID"_s}, {4});
    // This record has no values, so its statement is empty and the batch generator still appends
    // the semicolon. GenerateUpdatesSQL, by contrast, leaves empty statements out.
    FTable.Add();
    QStringList inserts = FSql.GenerateInsertsSQL();
    // After sorting, the lone semicolon comes first, because its character code is lower than that
    // of the letter I.
    inserts.sort();
    EXPECT_EQ(S(inserts), S(QStringList{u";"_s, u"INSERT INTO \"T\" (\"id\") VALUES (4);"_s}));
}

// ---- Read-back and blobs ----

TEST_F(SQLTest, ReturningSelect_KeyOnceThenFields)
{
    EXPECT_FALSE(FSql.HasReturningFields());
    // Names are trimmed and upper-cased, repeats that differ only in case are kept once, and blank
    // names are ignored: the four calls leave ID and NAME.
    FSql.AddReturningField(u" id "_s);
    FSql.AddReturningField(u"Name"_s);
    FSql.AddReturningField(u"NAME"_s);
    FSql.AddReturningField(u"  "_s);
    EXPECT_TRUE(FSql.HasReturningFields());
    // With a blank key field the select is still built, using ID as the key column. ID was also
    // added as a returning field, yet it is listed only once.
    FSql.SetKeyField(u"  "_s);
    EXPECT_EQ(S(FSql.BuildReturningSelectSQL({5, 7})), "SELECT ID, NAME FROM T WHERE ID IN (5,7)");
    FSql.SetKeyField(u"ID"_s);
    FSql.SetSQLDialect(TSQLDialect::sdMSSQL);
    EXPECT_EQ(S(FSql.BuildReturningSelectSQL({-1})), "SELECT ID, NAME FROM T WHERE ID IN (-1)") << "never quoted";
    // Without keys there is no statement, since an empty IN list is not valid in standard SQL.
    EXPECT_TRUE(FSql.BuildReturningSelectSQL({}).isEmpty());
    FSql.SetTableName(u" "_s);
    EXPECT_TRUE(FSql.BuildReturningSelectSQL({5}).isEmpty());
    // Because this select writes names without delimiters even in dialects that quote elsewhere, a
    // table name has to pass the plain identifier check or the call raises.
    FSql.SetTableName(u"T; DROP TABLE T"_s);
    EXPECT_THROW(FSql.BuildReturningSelectSQL({5}), EkvtDataList) << "bare names must be plain identifiers";
    FSql.SetTableName(u"T"_s);
    FSql.ClearReturningFields();
    EXPECT_TRUE(FSql.BuildReturningSelectSQL({5}).isEmpty());
}

TEST_F(SQLTest, ApplyReturnedValues_WritesKnownColumnsAndSkipsTheRest)
{
    // The text "7.5" has to be read as 7.5 although the fixture sets a comma as decimal separator,
    // and the JSON null replaces the stored name instead of being skipped.
    const Json::Value data = Json::Parse(QStringView(uR"({"ID": 42, "Unknown": 1, "QTY": "7.5", "NAME": null})"));
    FSql.ApplyReturnedValues(Rec(1), &data);
    EXPECT_EQ(Rec(1)->GetInt64(u"ID"_s), 42);
    EXPECT_EQ(Rec(1)->GetFloat(u"QTY"_s), 7.5);
    EXPECT_TRUE(Rec(1)->GetField(u"NAME"_s).IsNull());
    EXPECT_EQ(FTable.GetFieldIndex(u"unknown"_s), -1) << "no column is added";
    // A null record or null data makes the call do nothing, as the unchanged key of record 2
    // shows.
    FSql.ApplyReturnedValues(nullptr, &data);
    FSql.ApplyReturnedValues(Rec(2), nullptr);
    EXPECT_EQ(Rec(2)->GetInt64(u"ID"_s), 2);
}

TEST_F(SQLTest, ReadBackNewRows_SelectsTheWholeRowAndFillsOnlyEmptyCellsButTheReturningFields)
{
    FSql.SetTableName(u"T"_s);
    FSql.SetKeyField(u"ID"_s);
    EXPECT_FALSE(FSql.HasReturningFields());
    // This switch alone counts as having returning fields, and the select then asks for all
    // columns, whatever names are added to the list.
    FSql.SetReadBackNewRows(true);
    EXPECT_TRUE(FSql.HasReturningFields());
    EXPECT_EQ(S(FSql.BuildReturningSelectSQL({5, 7})), "SELECT * FROM T WHERE ID IN (5,7)");
    // The select text stays the same, but the name still matters later: QTY is overwritten by the
    // returned row although the cell already holds a value.
    FSql.AddReturningField(u"QTY"_s);
    EXPECT_EQ(S(FSql.BuildReturningSelectSQL({5})), "SELECT * FROM T WHERE ID IN (5)");

    Rec(1)->SetField(u"NAME"_s, u"typed"_s);
    // Setting and then clearing the value leaves PHOTO as a known column with a null cell. A
    // column the table did not know would be skipped when the returned row is applied.
    Rec(1)->SetField(u"PHOTO"_s, u"x"_s);
    Rec(1)->SetField(u"PHOTO"_s, TFieldValue());
    ASSERT_TRUE(Rec(1)->GetField(u"PHOTO"_s).IsNull());
    const Json::Value data = Json::Parse(QStringView(uR"({"ID": 1, "QTY": 9, "NAME": "server", "PHOTO": "QUJD"})"));
    FSql.ApplyReturnedValues(Rec(1), &data);
    EXPECT_EQ(Rec(1)->GetFloat(u"QTY"_s), 9.0) << "a returning field is the server's";
    EXPECT_EQ(Rec(1)->GetStr(u"NAME"_s), u"typed"_s) << "the client's own value stays";
    EXPECT_EQ(Rec(1)->GetStr(u"PHOTO"_s), u"QUJD"_s) << "an empty cell takes the server's value";
}

TEST_F(SQLTest, BlobTasks_OnlyForRecordsWithAServerKeyAndForChangedBlobs)
{
    Rec(1)->SetField(u"PHOTO"_s, u"QUJD"_s);
    Rec(2)->SetField(u"PHOTO"_s, u"REVG"_s);
    // Accepts the first blob values, so that only the edits made below can lead to tasks.
    FTable.AcceptAllChanges();
    FSql.AddBlobField(u"Photo"_s);
    FSql.AddBlobField(u"photo"_s);
    FSql.AddBlobField(u" "_s);
    EXPECT_EQ(FSql.GetBlobFieldNames(), (QStringList{u"photo"_s}));
    EXPECT_TRUE(FSql.IsBlobField(u"PHOTO"_s));
    FSql.SetSQLDialect(TSQLDialect::sdFirebird);

    // This record is modified, but its blob is not, so it must not produce a task.
    Rec(1)->SetField(u"NAME"_s, u"only the name"_s);
    Rec(2)->SetField(u"PHOTO"_s, u"R0hJ"_s);
    TkvtDataRecord *inserted = FTable.Add({u"ID"_s, u"PHOTO"_s}, {10, u"SktM"_s});
    FTable.Add({u"ID"_s, u"PHOTO"_s}, {-4, u"TU5P"_s});   // still a temporary key
    FTable.Add({u"ID"_s}, {11});                          // no blob

    EXPECT_EQ(S(FSql.GenerateInsertSQL(inserted)), "INSERT INTO T (ID) VALUES (10)") << "blobs go separately";
    // Tasks come for keys 10 and 2 only. The inserted record is listed before the modified one,
    // although record 2 was edited first.
    const std::vector<TBlobUpdateTask> tasks = FSql.CollectBlobUpdateTasks();
    ASSERT_EQ(tasks.size(), 2u);
    // The blob value and the key are parameters, in that order, and the task carries them as
    // Base64Value and KeyValue instead of placing them in the text.
    EXPECT_EQ(S(tasks[0].SQL), "UPDATE T SET PHOTO = ? WHERE ID = ?");
    EXPECT_EQ(S(tasks[0].Base64Value), "SktM");
    EXPECT_EQ(tasks[0].KeyValue, 10);
    EXPECT_EQ(S(tasks[0].FieldName), "photo");
    EXPECT_EQ(S(tasks[1].Base64Value), "R0hJ");
    EXPECT_EQ(tasks[1].KeyValue, 2);

    // Registering a blob field had kept its column out of the INSERT. Clearing the mappings ends
    // that, so PHOTO is now written as an ordinary text literal while still being listed as a blob
    // field.
    FSql.ClearMappings();
    EXPECT_TRUE(FSql.IsBlobField(u"photo"_s)) << "the blob list outlives the mappings";
    EXPECT_EQ(S(FSql.GenerateInsertSQL(inserted)), "INSERT INTO T (ID, PHOTO) VALUES (10, 'SktM')");
}

// Makes one change of each kind, so each list must hold exactly one entry. Accepting through the
// SQL object clears the changes of the table itself.
TEST_F(SQLTest, PassThroughsReachTheTable)
{
    EXPECT_FALSE(FSql.HasChanges());
    Rec(1)->SetField(u"QTY"_s, 1);
    FTable.Add();
    FTable.Delete(3);
    EXPECT_TRUE(FSql.HasChanges());
    EXPECT_EQ(FSql.GetModifiedRecords().size(), 1u);
    EXPECT_EQ(FSql.GetInsertedRecords().size(), 1u);
    EXPECT_EQ(FSql.GetDeletedRecNos(), (QList<qint32>{3}));
    FSql.AcceptChanges();
    EXPECT_FALSE(FTable.HasChanges());
}

} // namespace
