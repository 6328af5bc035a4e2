/*
 * Checks file-name masks built from stars, question marks and bracketed sets, where letter case is
 * ignored. MatchesMask takes name and mask together, while a TMask holds a mask for repeated use.
 * A malformed mask raises EMaskException with the place of the error.
 */
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Masks.h"
#include "RtlTestSupport.h"

#include <vector>

using namespace Rtl;

namespace {

struct TMatchCase {
    const char *Name;
    const char *FileName;
    const char *Mask;
    bool Matches;
};

TEST(Masks, MatchesMask_WildcardsAndSetsIgnoreCase)
{
    // A dot is an ordinary character, so *.* rejects a name without one. StarNeedsRetry shows why
    // a star must be revisited: in a*bcd against abcbcd, an empty star matches bc and then fails
    // on b, and only after the star takes in bc does the rest fit.
    const std::vector<TMatchCase> cases = {
        {"Extension", "readme.txt", "*.txt", true},
        {"ExtensionOtherCase", "README.TXT", "*.txt", true},
        {"WrongExtension", "readme.doc", "*.txt", false},
        {"OneCharacter", "a.txt", "?.txt", true},
        {"OneCharacterOnly", "ab.txt", "?.txt", false},
        {"QuestionNeedsACharacter", "", "?", false},
        {"Range", "file1", "file[0-9]", true},
        {"NegatedRange", "fileA", "file[!0-9]", true},
        {"NegatedRangeMiss", "file5", "file[!0-9]", false},
        {"List", "b", "[abc]", true},
        {"ListMiss", "d", "[abc]", false},
        {"RangeIgnoresCase", "x", "[A-Z]", true},
        {"DashFirstIsLiteral", "-", "[-a]", true},
        {"BareClosingBracketIsLiteral", "]", "]", true},
        {"StarMatchesNothing", "", "*", true},
        {"EmptyMaskMatchesEmptyName", "", "", true},
        {"EmptyMaskRejectsName", "a", "", false},
        {"StarInside", "abc", "a*c", true},
        {"StarEmptyInside", "ac", "a*c", true},
        {"StarInsideMiss", "ab", "a*c", false},
        {"Stars", "abc", "***", true},
        {"StarNeedsRetry", "abcbcd", "a*bcd", true},
        {"DotIsLiteral", "ab", "*.*", false},
        {"DotStarDot", "a.b", "*.*", true},
        {"Cyrillic", "Отчёт.PDF", "отчёт.*", true},
        {"CyrillicRange", "Ж", "[а-я]", true},
    };
    for (const TMatchCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.FileName), QString::fromUtf8(c.Mask)), c.Matches);
    }
}

// The first name has no b, so a matcher that retried every star independently would work through a
// huge number of combinations. There is no time limit here; such a regression shows up as a test
// that hangs.
TEST(Masks, MatchesMask_ManyStarsDoNotBacktrackExponentially)
{
    const QString name(5000, u'a');
    EXPECT_FALSE(MatchesMask(name, "*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(MatchesMask(name + u'b', "*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(Masks, TMask_CompiledOnceMatchesMany)
{
    const TMask mask("*.[ch]");
    EXPECT_TRUE(mask.Matches("main.c"));
    EXPECT_TRUE(mask.Matches("rtl.H"));
    EXPECT_FALSE(mask.Matches("main.cpp"));
}

struct TInvalidCase {
    const char *Name;
    const char *Mask;
    int Position;
};

// When the mask ends too early, the position is one past its last character: [abc has four
// characters and reports 5. Otherwise it points at the offending closing bracket. A reversed range
// contributes no characters, so x[z-a] fails as an empty set at its bracket, position 6.
TEST(Masks, InvalidMask_ReportsTheOneBasedPosition)
{
    const std::vector<TInvalidCase> cases = {
        {"UnclosedSet", "[abc", 5},
        {"UnclosedAtEnd", "ab[", 4},
        {"EmptySet", "[]", 2},
        {"EmptyNegatedSet", "a[!]", 4},
        {"RangeWithoutEnd", "[a-]", 4},
        {"RangeCutOff", "[a-", 4},
        {"ReversedRangeOnly", "x[z-a]", 6},
    };
    for (const TInvalidCase &c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            TMask mask(c.Mask);
            // ADD_FAILURE records the problem without leaving the function, so the remaining rows
            // still run.
            ADD_FAILURE() << "no exception";
        } catch (const EMaskException &e) {
            EXPECT_EQ(
                e.Message(),
                QStringLiteral("'%1' is an invalid mask at (%2)").arg(c.Mask).arg(c.Position));
        }
    }
}

} // namespace
