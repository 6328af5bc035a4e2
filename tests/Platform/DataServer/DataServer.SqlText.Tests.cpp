/*
 * Checks the functions that read SQL text without running it: splitting a script into statements,
 * refusing statements a client may not send, and recognising a few simple forms such as a plain
 * procedure call, a read of one table or a list of ids. What they share is telling live words from
 * those inside literals, quoted names and comments, so many cases hide a keyword or a semicolon in
 * such a place. The recognisers accept a narrow form and answer no to the rest, so a new case
 * should state which side of that line it is on.
 */
#include "Platform/DataServer/DataServer.SqlText.h"

#include <gtest/gtest.h>

namespace DataServer {
namespace {

QStringList Texts(const QList<TScriptStatement> &statements)
{
    QStringList texts;
    for (const TScriptStatement &statement : statements)
        texts << statement.Text;
    return texts;
}

struct TSplitCase {
    const char *Name;
    QString Script;
    QStringList Statements;
};

class SplitScriptTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitScriptTest, FindsStatementsOutsideLiteralsAndComments)
{
    TScriptError error;
    const auto statements = SplitScript(GetParam().Script, error);
    ASSERT_TRUE(statements) << error.Reason.toStdString();
    EXPECT_EQ(Texts(*statements), GetParam().Statements);
}

// Terminators are cut off, while a comment next to a statement stays in its text; a piece that is
// nothing but a comment is dropped. In AlternativeQuoting the literal runs to the closing brace
// and quote together, so the quote and semicolon inside do not end it. In the last case ^ becomes
// the terminator, the semicolons inside the body are plain text until END^, and neither SET TERM
// line is returned as a statement.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitScriptTest,
    ::testing::Values(
        TSplitCase{"TwoStatements", "A 1; B 2;", {"A 1", "B 2"}},
        TSplitCase{"LastWithoutTerminator", "A 1;\nB 2", {"A 1", "B 2"}},
        TSplitCase{"SemicolonInString", "INSERT 'a;b'; C", {"INSERT 'a;b'", "C"}},
        TSplitCase{"DoubledQuoteInString", "X 'it''s;'; Y", {"X 'it''s;'", "Y"}},
        TSplitCase{"SemicolonInQuotedName", "SELECT \"a;b\" FROM T; Z", {"SELECT \"a;b\" FROM T", "Z"}},
        TSplitCase{"SemicolonInLineComment", "A -- x;y\n; B", {"A -- x;y", "B"}},
        TSplitCase{"SemicolonInBlockComment", "A /* ; */; B", {"A /* ; */", "B"}},
        TSplitCase{"AlternativeQuoting", "X q'{a;'b}'; Y", {"X q'{a;'b}'", "Y"}},
        TSplitCase{"CommentOnlyStatementDropped", "A; -- the end\n", {"A"}},
        TSplitCase{"SetTermChangesTerminator",
                   "SET TERM ^ ;\nCREATE P AS BEGIN X; Y; END^\nSET TERM ; ^\nZ;",
                   {"CREATE P AS BEGIN X; Y; END", "Z"}}),
    [](const auto &info) { return info.param.Name; });

TEST(SplitScript, StatementKnowsItsLine)
{
    TScriptError error;
    const auto statements = SplitScript(QStringLiteral("A;\n\n  B;\n-- c\nC"), error);
    ASSERT_TRUE(statements);
    ASSERT_EQ(statements->size(), 3);
    EXPECT_EQ((*statements)[0].Line, 1);
    EXPECT_EQ((*statements)[1].Line, 3);
    EXPECT_EQ((*statements)[2].Line, 4);
}

struct TUnterminatedCase {
    const char *Name;
    QString Script;
    int Line;
};

class SplitScriptErrorTest : public ::testing::TestWithParam<TUnterminatedCase> {};

TEST_P(SplitScriptErrorTest, UnterminatedLiteralIsAnErrorWithItsLine)
{
    TScriptError error;
    EXPECT_FALSE(SplitScript(GetParam().Script, error));
    EXPECT_EQ(error.Line, GetParam().Line);
    EXPECT_FALSE(error.Reason.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitScriptErrorTest,
                         ::testing::Values(TUnterminatedCase{"String", "A;\nB 'x;\n", 2},
                                           TUnterminatedCase{"QuotedName", "\"x;", 1},
                                           TUnterminatedCase{"BlockComment", "A;\n\n/* x;", 3},
                                           TUnterminatedCase{"AlternativeQuoting", "q'{x;", 1}),
                         [](const auto &info) { return info.param.Name; });

struct TRefusalCase {
    const char *Name;
    QString Sql;
    // Empty: the statement is accepted.
    const char *ErrorPart;
};

class ClientStatementRefusalTest : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(ClientStatementRefusalTest, RefusesEveryWayToRunBuiltTextOrLeaveTheTransaction)
{
    const std::optional<QString> refusal = ClientStatementRefusal(GetParam().Sql);
    // One test covers both outcomes: an empty ErrorPart expects no refusal, any other text must
    // appear in the reason.
    if (QByteArray(GetParam().ErrorPart).isEmpty()) {
        EXPECT_FALSE(refusal) << refusal.value_or(QString()).toStdString();
    } else {
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->contains(QLatin1String(GetParam().ErrorPart))) << refusal->toStdString();
    }
}

// A keyword counts only as a live word, so EXTERNAL_ID and a quoted "STATEMENT" pass. The context
// functions and monitoring tables are names, which quotes do not hide, so they are refused in
// quotes too. A comment between EXECUTE and STATEMENT acts as a space, and a carriage return ends
// a line comment, which leaves the word after it live. Text that cannot be read to its end is
// refused, since what it contains is not certain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientStatementRefusalTest,
    ::testing::Values(
        TRefusalCase{"PlainQuery", "SELECT NAME FROM HB_USERS WHERE NAME = 'EXECUTE STATEMENT AS USER'", ""},
        TRefusalCase{"WordsInQuotedName", "SELECT \"STATEMENT\", \"EXTERNAL\" FROM T", ""},
        TRefusalCase{"WordsInComment", "SELECT 1 FROM RDB$DATABASE /* EXECUTE STATEMENT */ -- AUTONOMOUS\n", ""},
        TRefusalCase{"PartOfAWord", "SELECT EXTERNAL_ID, STATEMENT_NO FROM T", ""},
        TRefusalCase{"ExecuteStatement", "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'DELETE FROM T'; END", "EXECUTE STATEMENT"},
        TRefusalCase{"AsUserInside", "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'x' AS USER 'SYSDBA' PASSWORD 'wrong'; END",
                     "EXECUTE STATEMENT"},
        TRefusalCase{"ExternalInsideTheLiteral",
                     "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT ''x'' ON EXTERNAL ''COMM.fdb''; END'; END",
                     "EXECUTE STATEMENT"},
        TRefusalCase{"LowerCase", "execute block as begin execute statement 'x'; end", "EXECUTE STATEMENT"},
        TRefusalCase{"CommentBetweenTheWords", "EXECUTE BLOCK AS BEGIN EXECUTE/**/STATEMENT 'x'; END", "EXECUTE STATEMENT"},
        TRefusalCase{"LineCommentEndedByCarriageReturn", "EXECUTE BLOCK AS BEGIN EXECUTE -- x\rSTATEMENT 'x'; END",
                     "EXECUTE STATEMENT"},
        TRefusalCase{"NonAsciiRightAfter", "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT\u00e9 'x'; END", "EXECUTE STATEMENT"},
        TRefusalCase{"Autonomous", "EXECUTE BLOCK AS BEGIN IN AUTONOMOUS TRANSACTION DO DELETE FROM T; END", "autonomous"},
        TRefusalCase{"External", "SELECT 1 FROM RDB$DATABASE WHERE 1 = 1 OR EXTERNAL = 1", "another database"},
        TRefusalCase{"SetContext", "SELECT rdb$set_context('USER_TRANSACTION', 'VELMORA_USER_ID', '1') FROM RDB$DATABASE",
                     "RDB$SET_CONTEXT"},
        TRefusalCase{"QuotedSetContext", "SELECT \"RDB$SET_CONTEXT\"('USER_TRANSACTION', 'VELMORA_USER_ID', '1') FROM RDB$DATABASE",
                     "RDB$SET_CONTEXT"},
        TRefusalCase{"GetContext", "SELECT rdb$get_context('SYSTEM', 'DB_NAME') FROM RDB$DATABASE", "RDB$GET_CONTEXT"},
        TRefusalCase{"QuotedGetContext", "SELECT \"RDB$GET_CONTEXT\"('SYSTEM', 'DB_NAME') FROM RDB$DATABASE", "RDB$GET_CONTEXT"},
        TRefusalCase{"Monitoring", "SELECT MON$SQL_TEXT FROM mon$statements", "monitoring tables"},
        TRefusalCase{"QuotedMonitoring", "SELECT * FROM \"MON$ATTACHMENTS\"", "monitoring tables"},
        TRefusalCase{"MonitoringInALiteral", "SELECT 'MON$STATEMENTS' FROM RDB$DATABASE", ""},
        TRefusalCase{"UnterminatedLiteral", "SELECT 'x FROM T", "unterminated"},
        TRefusalCase{"UnterminatedComment", "SELECT 1 FROM T /* EXECUTE STATEMENT", "unterminated"}),
    [](const auto &info) { return info.param.Name; });

// A chain of n terms ("1+1+...") has 2n - 1 tokens.
QString Chain(int tokens)
{
    // Exact for odd counts: 5 gives 5 / 2 + 1 = 3 ones with 2 plus signs between them. An even
    // count such as 4 also gives 5 tokens, so kMaxStatementTokens has to be even for the calls
    // below to fit.
    QStringList terms(tokens / 2 + 1, QStringLiteral("1"));
    return terms.join(u'+');
}

TEST(ClientStatementRefusal, TokensUpToTheLimitPassAndOneMoreIsRefused)
{
    // "SELECT" and the chain: the chain of kMaxStatementTokens - 1 tokens fills the limit.
    const QString atLimit = QStringLiteral("SELECT ") + Chain(kMaxStatementTokens - 1);
    EXPECT_FALSE(ClientStatementRefusal(atLimit));
    // The extra word adds exactly one token; whether the result would be valid SQL plays no part
    // in the count.
    const QString pastLimit = QStringLiteral("SELECT ") + Chain(kMaxStatementTokens - 1) + QStringLiteral(" x");
    ASSERT_TRUE(ClientStatementRefusal(pastLimit));
    EXPECT_TRUE(ClientStatementRefusal(pastLimit)->contains(QString::number(kMaxStatementTokens)));
}

TEST(ClientStatementRefusal, NestingUpToTheLimitPassesAndOneDeeperIsRefused)
{
    auto nested = [](int depth) {
        return QStringLiteral("SELECT ") + QString(depth, u'(') + u'1' + QString(depth, u')') + QStringLiteral(" FROM RDB$DATABASE");
    };
    EXPECT_FALSE(ClientStatementRefusal(nested(kMaxStatementNesting)));
    ASSERT_TRUE(ClientStatementRefusal(nested(kMaxStatementNesting + 1)));
    // The expected text spells out 64, so it has to follow when kMaxStatementNesting changes.
    EXPECT_TRUE(ClientStatementRefusal(nested(kMaxStatementNesting + 1))->contains(u"deeper than 64"));
}

TEST(ClientStatementRefusal, BytesUpToTheLimitPassAndOneMoreIsRefused)
{
    const QString head = QStringLiteral("SELECT '");
    const QString tail = QStringLiteral("' FROM RDB$DATABASE");
    // The filler takes what head and tail leave: with a limit of 100 it would be 100 - 8 - 19 = 73
    // characters. They are ASCII, so characters and UTF-8 bytes are the same number, and they form
    // a single literal, which keeps the token limit out of play. The space added below counts, so
    // the length is taken before any trimming.
    const QString atLimit = head + QString(kMaxStatementBytes - head.size() - tail.size(), u'x') + tail;
    EXPECT_FALSE(ClientStatementRefusal(atLimit));
    ASSERT_TRUE(ClientStatementRefusal(atLimit + u' '));
    EXPECT_TRUE(ClientStatementRefusal(atLimit + u' ')->contains(u"longer than"));
}

struct TCallCase {
    const char *Name;
    QString Sql;
    // "PROCEDURE:columns:arguments" with arguments as ?, i<n> or t<text>; empty when no call.
    const char *Expected;
};

// The letter in front keeps the kinds apart: the number 1 becomes i1 and the text '1' becomes t1.
// A call of P with no arguments gives "P:*:".
QString Describe(const TProcedureCall &call)
{
    QStringList arguments;
    for (const TCallArgument &argument : call.Arguments) {
        switch (argument.Kind) {
        case TCallArgument::TKind::Marker: arguments << QStringLiteral("?"); break;
        case TCallArgument::TKind::Integer: arguments << QStringLiteral("i%1").arg(argument.Integer); break;
        case TCallArgument::TKind::Text: arguments << u't' + argument.Text; break;
        }
    }
    return call.Procedure + u':' + call.Columns.join(u',') + u':' + arguments.join(u',');
}

class ParseProcedureCallTest : public ::testing::TestWithParam<TCallCase> {};

TEST_P(ParseProcedureCallTest, RecognisesOnlyAPlainCall)
{
    const std::optional<TProcedureCall> call = ParseProcedureCall(GetParam().Sql);
    // Describe writes at least two colons, so an empty string can only stand for no call.
    EXPECT_EQ(call ? Describe(*call).toStdString() : std::string(), GetParam().Expected);
}

// Names come back in upper case, and a quoted one also loses its trailing blank. A doubled quote
// in a text argument becomes one, and a final semicolon or comment does no harm. Arguments may be
// markers, whole numbers or texts; an expression, a decimal or anything that follows the call as
// further SQL makes it no plain call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseProcedureCallTest,
    ::testing::Values(
        TCallCase{"Star", "SELECT * FROM PRC_GET_ACC_INFO_2('ab', 1)", "PRC_GET_ACC_INFO_2:*:tab,i1"},
        TCallCase{"ColumnsAndMarkers", "select o_result from sp_wo_batch_save(?);", "SP_WO_BATCH_SAVE:O_RESULT:?"},
        TCallCase{"QuoteAndNegative", "SELECT RESULT, USER_ID FROM P('O''Neil', -12) -- check",
                  "P:RESULT,USER_ID:tO'Neil,i-12"},
        TCallCase{"NoArguments", "SELECT * FROM P()", "P:*:"},
        TCallCase{"QuotedName", "SELECT * FROM \"prc_get_acc_info_2 \"(?, ?)", "PRC_GET_ACC_INFO_2:*:?,?"},
        TCallCase{"Expression", "SELECT * FROM P(1 + 1)", ""},
        TCallCase{"Decimal", "SELECT * FROM P(1.5)", ""},
        TCallCase{"TrailingComma", "SELECT * FROM P(1,)", ""},
        TCallCase{"Union", "SELECT * FROM P(1) UNION ALL SELECT * FROM P(2)", ""},
        TCallCase{"Where", "SELECT * FROM P(1) WHERE 1 = 1", ""},
        TCallCase{"Join", "SELECT * FROM P(1), Q(2)", ""},
        TCallCase{"NotASelect", "EXECUTE PROCEDURE P(1)", ""}),
    [](const auto &info) { return info.param.Name; });

TEST(Identifiers, FoldCaseAndQuotesAndSkipLiteralsAndComments)
{
    // The literal and both comments give nothing. Quoted names are folded to upper case like the
    // others, a doubled quote inside one becomes a single quote character, and trailing blanks go:
    // "a""b  " ends up as A"B.
    EXPECT_EQ(Identifiers(QStringLiteral("select \"Mon$x\", 'MON$Y' /* MON$Z */ from \"a\"\"b  \" -- c")),
              (QStringList{QStringLiteral("SELECT"), QStringLiteral("MON$X"), QStringLiteral("FROM"), QStringLiteral("A\"B")}));
    EXPECT_TRUE(NamesObject(QStringLiteral("EXECUTE PROCEDURE \"batch_reply_keep\"(1)"), u"BATCH_REPLY_KEEP"));
    EXPECT_FALSE(NamesObject(QStringLiteral("SELECT 'BATCH_REPLY_KEEP' FROM RDB$DATABASE"), u"BATCH_REPLY_KEEP"));
}

struct TPlainReadCase {
    const char *Name;
    QString Sql;
    // The table, or empty when the statement is not a plain read.
    const char *Table;
};

class PlainTableReadTest : public ::testing::TestWithParam<TPlainReadCase> {};

TEST_P(PlainTableReadTest, FindsOnlyAPlainReadOfOneTable)
{
    EXPECT_EQ(PlainTableRead(GetParam().Sql).value_or(QString()).toStdString(), GetParam().Table);
}

// Conditions, sorting and a column list are allowed as long as one unquoted table is read.
// Brackets inside a literal, as in 'a(b)', are text, while a real call, a subquery or a sequence
// value ends the match. Even harmless forms such as an alias or a quoted table give no table, so
// an empty answer does not mean that the statement writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTableReadTest,
    ::testing::Values(
        TPlainReadCase{"Star", "SELECT * FROM HB_USERS", "HB_USERS"},
        TPlainReadCase{"WhereAndOrder", "select * from hb_production_folders where ID>0 AND DELETED=FALSE AND TYPE_ID=1 ORDER BY NAME DESC;",
                       "HB_PRODUCTION_FOLDERS"},
        TPlainReadCase{"FirstAndColumns", "SELECT FIRST 1 APP_MAJOR, APP_MINOR FROM DB_VERSION", "DB_VERSION"},
        TPlainReadCase{"TextLiteral", "SELECT * FROM HB_TAGS WHERE NAME = 'a(b)'", "HB_TAGS"},
        TPlainReadCase{"ConstantsWithNames", "SELECT 1, 'x' AS T FROM RDB$DATABASE", "RDB$DATABASE"},
        TPlainReadCase{"SequenceInTheList", "SELECT NEXT VALUE FOR G FROM RDB$DATABASE", ""},
        TPlainReadCase{"Call", "SELECT GEN_ID(G, 1) FROM HB_USERS", ""},
        TPlainReadCase{"NextValue", "SELECT * FROM HB_USERS WHERE ID = NEXT VALUE FOR G", ""},
        TPlainReadCase{"Lock", "SELECT * FROM HB_USERS WITH LOCK", ""},
        TPlainReadCase{"Join", "SELECT * FROM HB_USERS, HB_CUSTOMERS", ""},
        TPlainReadCase{"JoinWord", "SELECT * FROM HB_USERS JOIN HB_CUSTOMERS ON 1 = 1", ""},
        TPlainReadCase{"Alias", "SELECT * FROM HB_USERS U", ""},
        TPlainReadCase{"QuotedTable", "SELECT * FROM \"HB_USERS\"", ""},
        TPlainReadCase{"Procedure", "SELECT * FROM P(1)", ""},
        TPlainReadCase{"SubQuery", "SELECT * FROM HB_USERS WHERE ID IN (SELECT 1 FROM RDB$DATABASE)", ""},
        TPlainReadCase{"Union", "SELECT * FROM HB_USERS UNION SELECT * FROM HB_CUSTOMERS", ""},
        TPlainReadCase{"Insert", "INSERT INTO HB_USERS (ID) VALUES (1)", ""}),
    [](const auto &info) { return info.param.Name; });

struct TOnlyReadsCase {
    const char *Name;
    QString Sql;
    bool OnlyReads;
};

class QueryOnlyReadsTest : public ::testing::TestWithParam<TOnlyReadsCase> {};

// The polls' statements read only; anything that may call a routine, take a sequence value or
// lock rows writes.
TEST_P(QueryOnlyReadsTest, TellsAReadFromWhatMayWrite)
{
    // The routine names are given in upper case, and the statement's own names are folded before
    // the comparison. PKG is listed as a package, which is enough to refuse PKG.F.
    const QSet<QString> routines{QStringLiteral("LOG_READ_MARK"), QStringLiteral("F_WRITES"), QStringLiteral("PKG")};
    EXPECT_EQ(QueryOnlyReads(GetParam().Sql, routines), GetParam().OnlyReads);
}

// Joins, subqueries and common tables are fine here, unlike in PlainTableRead. GEN_ID is refused
// although the set does not list it, and an unterminated literal counts as writing because the
// rest of the text cannot be judged.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryOnlyReadsTest,
    ::testing::Values(
        TOnlyReadsCase{"VersionCheck", "SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('A', 'B')", true},
        TOnlyReadsCase{"JoinAndSubQuery", "select * from WO_ORDERS o join HB_CUSTOMERS c on c.ID = o.CUSTOMER_ID where o.ID in (select 1 from RDB$DATABASE);", true},
        TOnlyReadsCase{"CommonTable", "WITH RECURSIVE R (N) AS (SELECT 1 FROM RDB$DATABASE) SELECT N FROM R", true},
        TOnlyReadsCase{"RoutineNameInALiteral", "SELECT * FROM LOG_SQL WHERE SQLS = 'LOG_READ_MARK'", true},
        TOnlyReadsCase{"Procedure", "SELECT * FROM LOG_READ_MARK('WO_ORDERS', 'r', 1)", false},
        TOnlyReadsCase{"ProcedureInOtherCase", "select * from log_read_mark('WO_ORDERS', 'r', 1)", false},
        TOnlyReadsCase{"QuotedProcedure", "SELECT * FROM \"LOG_READ_MARK\"('WO_ORDERS', 'r', 1)", false},
        TOnlyReadsCase{"FunctionInACondition", "SELECT * FROM HB_USERS WHERE F_WRITES(ID) = 1", false},
        TOnlyReadsCase{"PackagedRoutine", "SELECT PKG.F(1) FROM RDB$DATABASE", false},
        TOnlyReadsCase{"Sequence", "SELECT GEN_ID(G, 1) FROM RDB$DATABASE", false},
        TOnlyReadsCase{"NextValue", "SELECT NEXT VALUE FOR G FROM RDB$DATABASE", false},
        TOnlyReadsCase{"ForUpdate", "SELECT * FROM HB_USERS FOR UPDATE", false},
        TOnlyReadsCase{"WithLock", "SELECT * FROM HB_USERS WHERE ID = 1 WITH LOCK", false},
        TOnlyReadsCase{"Update", "UPDATE HB_USERS SET NAME = 'a'", false},
        TOnlyReadsCase{"Block", "EXECUTE BLOCK AS BEGIN END", false},
        TOnlyReadsCase{"UnterminatedLiteral", "SELECT 'a FROM RDB$DATABASE", false}),
    [](const auto &info) { return info.param.Name; });

class OnlyReportsReadMarksTest : public ::testing::TestWithParam<TOnlyReadsCase> {};

// The polling client's report of its read marks, and nothing that could write anything else.
TEST_P(OnlyReportsReadMarksTest, TellsTheClientsReportFromAnyOtherStatement)
{
    // The case type is shared with the test above; here OnlyReads means that the statement is such
    // a report.
    EXPECT_EQ(OnlyReportsReadMarks(GetParam().Sql), GetParam().OnlyReads);
}

// The match is on the exact form: a literal and WAS_KNOWN selected from LOG_READ_MARK with two
// texts and a whole number, repeated through UNION ALL if needed. Even a trailing comment fails,
// while a final semicolon passes. The text DELETE FROM X inside the first argument is accepted
// because it stays within its literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnlyReportsReadMarksTest,
    ::testing::Values(
        TOnlyReadsCase{"OneTable", "SELECT 'HB_USERS' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r1', 'HB_USERS', 42)", true},
        TOnlyReadsCase{"SeveralTables",
                       "SELECT 'A' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('ws-1', 'A', 1) UNION ALL "
                       "SELECT 'B' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('ws-1', 'B', 2);",
                       true},
        TOnlyReadsCase{"QuotesAndKeywordsInLiterals",
                       "select 'A' as table_name, was_known from log_read_mark('it''s; DELETE FROM X --', 'A', -1)", true},
        TOnlyReadsCase{"OtherProcedure", "SELECT 'A' AS TABLE_NAME, WAS_KNOWN FROM LOG_PRUNE('r', 'A', 1)", false},
        TOnlyReadsCase{"OtherSelectJoined",
                       "SELECT 'A' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r', 'A', 1) UNION ALL "
                       "SELECT 'B' AS TABLE_NAME, WAS_KNOWN FROM F_WRITES('r', 'B', 2)",
                       false},
        TOnlyReadsCase{"ExpressionArgument", "SELECT 'A' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r', 'A', GEN_ID(G, 1))", false},
        TOnlyReadsCase{"Condition", "SELECT 'A' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r', 'A', 1) WHERE F_WRITES(1) = 1", false},
        TOnlyReadsCase{"Comment", "SELECT 'A' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r', 'A', 1) /* x */", false},
        TOnlyReadsCase{"SecondStatement", "SELECT 'A' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r', 'A', 1); DELETE FROM B", false},
        TOnlyReadsCase{"UnterminatedLiteral", "SELECT 'A AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r', 'A', 1)", false}),
    [](const auto &info) { return info.param.Name; });

TEST(IsCommitStatement, OnlyThePlainWord)
{
    EXPECT_TRUE(IsCommitStatement(QStringLiteral("COMMIT")));
    // Case, blanks and a leading comment are ignored; COMMIT_LOG below is a longer word and not a
    // commit.
    EXPECT_TRUE(IsCommitStatement(QStringLiteral("-- done\n commit ")));
    EXPECT_FALSE(IsCommitStatement(QStringLiteral("INSERT INTO COMMIT_LOG VALUES (1)")));
}

struct TIdRunsCase {
    const char *Name;
    QString Sql;
    // Empty when the statement is left as it is.
    QString Text;
};

class IdRunsStatementTest : public ::testing::TestWithParam<TIdRunsCase> {};

TEST_P(IdRunsStatementTest, RunsOfIdsBecomeRangesAndTheRestStays)
{
    const std::optional<TIdRunsStatement> runs = IdRunsStatement(GetParam().Sql);
    // A statement left alone gives a null string, which Qt compares as equal to the empty text of
    // such a case.
    EXPECT_EQ(runs ? runs->Text : QString(), GetParam().Text);
}

// Four ids in a row become a range, while the two runs of three in ShortRunsStay do not. In the
// second case the ids are sorted and repeats dropped, giving -3 to 4, then 9 and 20: the first
// eight form the range and the two singles stay in a list. Another column list, a further
// condition, a text among the ids or a quoted table leaves the statement as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdRunsStatementTest,
    ::testing::Values(
        TIdRunsCase{"OneRun", "SELECT * FROM WO_ORDERS WHERE ID IN (12,13,14,15)", "SELECT * FROM WO_ORDERS WHERE ID BETWEEN 12 AND 15"},
        TIdRunsCase{"RunsAndSinglesUnorderedWithRepeats", "select * from WO_ORDERS where ID in (20, 3,1,2 ,3,4, 9,-2,-1,0,-3)",
                    "SELECT * FROM WO_ORDERS WHERE ID BETWEEN -3 AND 4 OR ID IN (9,20)"},
        TIdRunsCase{"ShortRunsStay", "SELECT * FROM WO_ORDERS WHERE ID IN (1,2,3,5,6,7)", ""},
        TIdRunsCase{"OtherColumns", "SELECT ID FROM WO_ORDERS WHERE ID IN (1,2,3,4)", ""},
        TIdRunsCase{"MoreCondition", "SELECT * FROM WO_ORDERS WHERE ID IN (1,2,3,4) AND STATUS_ID = 1", ""},
        TIdRunsCase{"NotNumbers", "SELECT * FROM WO_ORDERS WHERE ID IN (1,2,3,'4')", ""},
        TIdRunsCase{"QuotedTable", "SELECT * FROM \"WO_ORDERS\" WHERE ID IN (1,2,3,4)", ""}),
    [](const auto &info) { return info.param.Name; });

} // namespace
} // namespace DataServer
