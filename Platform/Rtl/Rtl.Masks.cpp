/*
 * Compiles a file-name mask into a list of elements and matches names against it. The constructor
 * does all the syntax checking and throws on a defect, so matching works only on well-formed
 * elements. Both sides are upper-cased, the mask once and the name as it is compared.
 * MatchesMask() compiles the mask on each call, so a loop over many names is cheaper with one
 * TMask kept outside it.
 */
#include "Platform/Rtl/Rtl.Masks.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <algorithm>

namespace Rtl {

namespace {

// Converts a single UTF-16 unit, so a character stored as a surrogate pair counts as two for "?"
// and for sets.
char16_t Upper(QChar c) { return c.toUpper().unicode(); }

[[noreturn]] void RaiseInvalidMask(const QString &mask, qsizetype index)
{
    throw EMaskException(u'\'' + mask + QStringLiteral("' is an invalid mask at (") +
                         QString::number(index + 1) + u')');
}

} // namespace

TMask::TMask(const QString &mask)
{
    qsizetype i = 0;
    while (i < mask.size()) {
        const QChar c = mask[i++];
        TElement element;
        if (c == u'*') {
            // Consecutive stars match what one star matches.
            if (!FElements.empty() && FElements.back().Kind == TKind::AnySequence)
                continue;
            element.Kind = TKind::AnySequence;
        } else if (c == u'?') {
            element.Kind = TKind::AnyChar;
        } else if (c == u'[') {
            element.Kind = TKind::Set;
            if (i < mask.size() && mask[i] == u'!') {
                element.Negated = true;
                ++i;
            }
            // The first "]" closes the set, even directly after "[", so it cannot be listed as a
            // member.
            while (i < mask.size() && mask[i] != u']') {
                const char16_t low = Upper(mask[i++]);
                char16_t high = low;
                if (i < mask.size() && mask[i] == u'-') {
                    ++i;
                    if (i >= mask.size() || mask[i] == u']')
                        RaiseInvalidMask(mask, i);
                    high = Upper(mask[i++]);
                }
                // A reversed range holds nothing; a set left with nothing is invalid.
                if (low <= high)
                    element.Ranges.emplace_back(low, high);
            }
            // "[z-a]" is rejected because no range is left, while "[z-ab]" passes and matches only
            // "b".
            if (i >= mask.size() || element.Ranges.empty())
                RaiseInvalidMask(mask, i);
            ++i;
        } else {
            // The dot is an ordinary literal too, so "*.*" does not match a name without a dot.
            element.Char = Upper(c);
        }
        FElements.push_back(std::move(element));
    }
}

bool TMask::ElementMatches(const TElement &element, char16_t upper)
{
    switch (element.Kind) {
    case TKind::Literal: return element.Char == upper;
    case TKind::AnyChar: return true;
    case TKind::Set: {
        const bool inSet =
            std::any_of(element.Ranges.begin(), element.Ranges.end(),
                        [&](const auto &r) { return upper >= r.first && upper <= r.second; });
        return inSet != element.Negated;
    }
    // Matches() consumes stars before calling here; one that got through would be undefined
    // behaviour.
    case TKind::AnySequence: break;
    }
    Q_UNREACHABLE();
}

bool TMask::Matches(const QString &fileName) const
{
    const size_t count = FElements.size();
    constexpr size_t kNoStar = size_t(-1);
    size_t p = 0;
    size_t star = kNoStar;
    qsizetype t = 0;
    qsizetype starText = 0;
    while (t < fileName.size()) {
        Q_ASSERT(p <= count && (star == kNoStar || star < p));
        if (p < count && FElements[p].Kind == TKind::AnySequence) {
            star = p++;
            starText = t;
        } else if (p < count && ElementMatches(FElements[p], Upper(fileName[t]))) {
            ++p;
            ++t;
        } else if (star != kNoStar) {
            // Let the last star swallow one more character and retry what follows it.
            p = star + 1;
            // For "*ab" on "aab", the second "a" fails against "b", so the star takes the first
            // "a" and matching resumes at index 1.
            t = ++starText;
        } else {
            return false;
        }
    }
    // A star left at the end matches the empty rest, so "a*" accepts "a"; other elements left over
    // mean the name was too short.
    while (p < count && FElements[p].Kind == TKind::AnySequence)
        ++p;
    return p == count;
}

bool MatchesMask(const QString &fileName, const QString &mask)
{
    return TMask(mask).Matches(fileName);
}

} // namespace Rtl
