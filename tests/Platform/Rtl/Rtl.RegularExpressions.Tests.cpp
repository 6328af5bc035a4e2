/*
 * Pins how TRegEx searches a text, reports a broken pattern and gives up on a costly one. The
 * constructor compiles the pattern and IsMatch runs it; both raise ERegularExpressionError, the
 * first for bad syntax, the second when the step limit is reached.
 */
#include "Platform/Rtl/Rtl.RegularExpressions.h"

#include <gtest/gtest.h>

using namespace Rtl;

namespace {

TEST(RegEx, MatchTable)
{
    struct TCase {
        const char *Name;
        QString Pattern;
        bool Caseless;
        QString Text;
        bool Expected;
    };
    const TCase cases[] = {
        {"FoundAnywhere", "b+", false, "abbbc", true},
        {"AnchoredMiss", "^b", false, "ab", false},
        {"CyrillicLetters", u"^[А-яЁё]+$"_qs, false, u"Ёлка"_qs, true},
        {"CaselessCyrillic", u"ёлка"_qs, true, u"ЁЛКА"_qs, true},
        {"CaseSensitiveByDefault", "abc", false, "ABC", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TRegEx(c.Pattern, c.Caseless).IsMatch(c.Text), c.Expected);
    }
}

TEST(RegEx, BadPattern_NamesTheErrorAndItsOffset)
{
    try {
        TRegEx regex(QStringLiteral("ab(c"));
        FAIL() << "compiled";
    } catch (const ERegularExpressionError &e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("ab(c"))) << e.Message().toStdString();
        // Offset 4 is the end of the four-character pattern, where the closing parenthesis is
        // still awaited.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("offset 4"))) << e.Message().toStdString();
    }
}

TEST(RegEx, StepLimit_StopsBacktrackingAtTheLimitAndNotBelowIt)
{
    // The nested quantifiers can split 30 letters in 2^29 ways and the final '!' defeats each
    // split, so backtracking through them uses up the limit.
    const TRegEx regex(QStringLiteral("^(a+)+$"));
    const QString text = QString(30, u'a') + u'!';
    EXPECT_THROW(regex.IsMatch(text), ERegularExpressionError);
    EXPECT_THROW(regex.IsMatch(text, kRegexMatchLimit), ERegularExpressionError);
    // A short text needs few steps: a tight limit still answers.
    EXPECT_FALSE(regex.IsMatch(QStringLiteral("aa!"), 100));
    EXPECT_TRUE(regex.IsMatch(QStringLiteral("aaa"), 100));
    EXPECT_THROW(regex.IsMatch(QStringLiteral("aaaaaaaa!"), 10), ERegularExpressionError);
}

} // namespace
