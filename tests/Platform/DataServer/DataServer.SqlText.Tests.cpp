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

struct TExternalCase {
    const char *Name;
    QString Sql;
    bool Names;
};

class NamesExternalDataSourceTest : public ::testing::TestWithParam<TExternalCase> {};

TEST_P(NamesExternalDataSourceTest, SeesTheWordOnlyInCode)
{
    EXPECT_EQ(NamesExternalDataSource(GetParam().Sql), GetParam().Names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamesExternalDataSourceTest,
    ::testing::Values(
        TExternalCase{"ExecuteStatementOnExternal",
                      "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'x' ON EXTERNAL DATA SOURCE 'other.fdb'; END", true},
        TExternalCase{"LowerCase", "execute block as begin execute statement 'x' on external 'o'; end", true},
        TExternalCase{"InString", "SELECT 'external' FROM RDB$DATABASE", false},
        TExternalCase{"InQuotedName", "SELECT \"EXTERNAL\" FROM T", false},
        TExternalCase{"InComment", "SELECT 1 FROM RDB$DATABASE -- external", false},
        TExternalCase{"PartOfWord", "SELECT EXTERNAL_ID FROM T", false}),
    [](const auto &info) { return info.param.Name; });

TEST(IsCommitStatement, OnlyThePlainWord)
{
    EXPECT_TRUE(IsCommitStatement(QStringLiteral("COMMIT")));
    EXPECT_TRUE(IsCommitStatement(QStringLiteral("-- done\n commit ")));
    EXPECT_FALSE(IsCommitStatement(QStringLiteral("INSERT INTO COMMIT_LOG VALUES (1)")));
}

} // namespace
} // namespace DataServer
