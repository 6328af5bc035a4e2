#pragma once

#include <QString>

#include <utility>
#include <vector>

// File-name masks: "*" any run, "?" one character, "[abc]", "[a-z]" and "[!a-z]" sets, all
// case-insensitive. Matching keeps only the last "*" to retry from, so it needs at most
// O(name x mask) steps and never backtracks exponentially.
namespace Rtl {

class TMask {
public:
    // EMaskException "'...' is an invalid mask at (N)", N being the 1-based position of the
    // defect (one past the end for an unclosed set).
    explicit TMask(const QString &mask);

    bool Matches(const QString &fileName) const;

private:
    enum class TKind { Literal, AnyChar, AnySequence, Set };
    struct TElement {
        TKind Kind = TKind::Literal;
        char16_t Char = 0; // Literal, upper case
        bool Negated = false; // Set
        std::vector<std::pair<char16_t, char16_t>> Ranges; // Set, upper case, inclusive
    };

    static bool ElementMatches(const TElement &element, char16_t upper);

    std::vector<TElement> FElements;
};

bool MatchesMask(const QString &fileName, const QString &mask);

} // namespace Rtl
