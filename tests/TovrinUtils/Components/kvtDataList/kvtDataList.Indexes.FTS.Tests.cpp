#include "TovrinUtils/Components/kvtDataList/kvtDataList.Indexes.FTS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// Taking the list by value lets the sort work on a private copy, so a search result can be passed
// straight in.
QList<qint32> Sorted(QList<qint32> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues;
}

QStringList SortedWords(QStringList AWords)
{
    AWords.sort();
    return AWords;
}

// Gives the expected value the same type as the search results, and its parentheses keep commas in
// a braced list from splitting the EXPECT_EQ macro arguments.
QList<qint32> L(std::initializer_list<qint32> AValues) { return QList<qint32>(AValues); }

TEST(FTSIndex, Create_StoresFieldNameAndExtraCharactersLowerCased)
{
    const TkvtFTSIndex index(u"Phone"_s, 2, 3, u"+X"_s);
    EXPECT_EQ(index.FieldName(), u"phone"_s);
    EXPECT_EQ(index.ExtraWordChars(), u"+x"_s);
    EXPECT_EQ(index.MinWordLength(), 2);
    EXPECT_EQ(index.NGramSize(), 3);
}

// Puts one character between two Cyrillic letters: a separator yields two one-letter words,
// anything else yields a single three-letter word. The minimum length of 1 keeps the one-letter
// words from being dropped.
TEST(FTSIndex, Tokenize_SeparatesAtEachEdgeOfTheSeparatorRanges)
{
    struct TCase {
        char16_t Code;
        bool Separates;
    };
    // The entries sit on both sides of each boundary: 47 separates and 48 does not, 57 does not
    // and 58 does. Code 95, the underscore, belongs to words although its neighbours 94 and 96
    // separate. The sampled codes from 128 up, including the no-break space 0xA0, join words.
    const TCase cases[] = {
        {0, true},     {9, true},     {32, true},    {47, true},     {48, false},    {57, false},
        {58, true},    {64, true},    {65, false},   {90, false},    {91, true},     {94, true},
        {95, false},   {96, true},    {97, false},   {122, false},   {123, true},    {127, true},
        {128, false},  {0xA0, false}, {0x2014, false}, {0x0430, false},
    };
    const TkvtFTSIndex plain(u"f"_s, 1, 3, QString());
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Code));
        const QString text = u"к"_s + QChar(c.Code) + u"т"_s;
        // Lower-casing matters for codes 65 and 90, where the middle character is a capital letter
        // and comes back in lower case.
        const QStringList expected = c.Separates ? QStringList({u"к"_s, u"т"_s}) : QStringList({text.toLower()});
        EXPECT_EQ(plain.Tokenize(text), expected);
        if (c.Separates && c.Code > 32) {
            const TkvtFTSIndex extra(u"f"_s, 1, 3, QString(QChar(c.Code)));
            EXPECT_EQ(extra.Tokenize(text), QStringList({text})) << "an extra character joins words";
        }
    }
}

TEST(FTSIndex, Tokenize_CutsTrimsLowerCasesAndKeepsEachWordOnce)
{
    struct TCase {
        const char *Name;
        int MinWordLength;
        QString Extra;
        QString Text;
        QStringList Words;
    };
    // In "extra blanks trimmed" both the blank and the hyphen are word characters, so the whole
    // text is one word. Trimming then takes the blanks off its ends but leaves the hyphen, which
    // gives "12 34-".
    const TCase cases[] = {
        {"punctuation", 1, QString(), u"Hello, World!"_s, {u"hello"_s, u"world"_s}},
        {"short words dropped", 3, QString(), u"a bc def"_s, {u"def"_s}},
        {"underscore and Cyrillic", 1, QString(), u"foo_bar кот"_s, {u"foo_bar"_s, u"кот"_s}},
        {"no-break space joins", 1, QString(), u"a\u00A0b"_s, {u"a\u00A0b"_s}},
        {"repeats in any case", 1, QString(), u"Кот кот КОТ"_s, {u"кот"_s}},
        {"phone with extras", 1, u"+-() ."_s, u"(000) 123-45"_s, {u"(000) 123-45"_s}},
        {"extra blanks trimmed", 1, u" -"_s, u"  12 34-  "_s, {u"12 34-"_s}},
        {"only separators", 1, QString(), u" ,.; "_s, {}},
        {"empty", 1, QString(), QString(), {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TkvtFTSIndex index(u"f"_s, c.MinWordLength, 3, c.Extra);
        EXPECT_EQ(SortedWords(index.Tokenize(c.Text)), SortedWords(c.Words));
    }
    EXPECT_EQ(TkvtFTSIndex::NormalizeWord(u" \tÉcole\n"_s), u"école"_s);
}

TEST(FTSIndex, GetNGrams_GivesEachDistinctNGramOrTheShortWordItself)
{
    const TkvtFTSIndex index(u"f"_s, 1, 3, QString());
    // The six letters give four windows of three: ана, нан, ана, нас. The repeated ана is returned
    // once, leaving three n-grams.
    EXPECT_EQ(SortedWords(index.GetNGrams(u"ананас"_s)), SortedWords({u"ана"_s, u"нан"_s, u"нас"_s}));
    EXPECT_EQ(index.GetNGrams(u"ab"_s), QStringList({u"ab"_s}));
    EXPECT_TRUE(index.GetNGrams(QString()).isEmpty());
    // Eighty letters give 78 windows but two distinct n-grams, so repeats must be dropped in long
    // words as well.
    const QString longWord = QString(u"ab"_s).repeated(40);
    EXPECT_EQ(SortedWords(index.GetNGrams(longWord)), SortedWords({u"aba"_s, u"bab"_s}));
}

// Different tokens may be satisfied by different words of the record: "wor hel" matches through
// "world" and "hello". A single token must lie inside one word, which is why "loworld" finds
// nothing.
TEST(FTSIndex, SearchContainsTokens_NeedsAWordContainingEveryToken)
{
    struct TCase {
        const char *Name;
        int MinWordLength;
        QString Extra;
        QString Text;
        QString Query;
        bool Found;
    };
    // With a minimum length of 3, "x def" is reduced to the token "def" and still matches, while
    // "bc" leaves no tokens at all. A query without tokens finds nothing rather than everything.
    const TCase cases[] = {
        {"fragments of both words", 1, QString(), u"Hello, World!"_s, u"wor hel"_s, true},
        {"one token missing", 1, QString(), u"Hello, World!"_s, u"world peace"_s, false},
        {"a query in any case", 1, QString(), u"Иванов Пётр"_s, u"ИВА пёт"_s, true},
        {"two-letter token", 1, QString(), u"Сидорова"_s, u"до"_s, true},
        {"one-letter token", 1, QString(), u"Сидорова"_s, u"в"_s, true},
        {"token longer than n", 1, QString(), u"Сидорова"_s, u"идоро"_s, true},
        {"token across words", 1, QString(), u"Hello, World!"_s, u"loworld"_s, false},
        {"every token too short", 3, QString(), u"a bc def"_s, u"bc"_s, false},
        {"short tokens ignored", 3, QString(), u"a bc def"_s, u"x def"_s, true},
        {"phone fragment with extras", 1, u"+-() ."_s, u"(000) 123-45"_s, u"123-4"_s, true},
        {"blank query", 1, QString(), u"Hello"_s, u"  "_s, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtFTSIndex index(u"f"_s, c.MinWordLength, 3, c.Extra);
        index.AddRecord(1, c.Text);
        // This record matches none of the queries, so a search that returned too much would show
        // up as an extra 2 in the result.
        index.AddRecord(2, u"посторонний текст"_s);
        EXPECT_EQ(index.SearchContainsTokens(c.Query), c.Found ? L({1}) : L({}));
    }
}

TEST(FTSIndex, SearchContains_FindsTheWordsContainingTheSubstring)
{
    TkvtFTSIndex index(u"f"_s, 1, 3, QString());
    index.AddRecord(1, u"cab"_s);
    // Both words of this record contain "ab", yet the record may appear in the result once. The
    // word "ab" is also shorter than n, so it is reachable only if short words are indexed as they
    // are.
    index.AddRecord(2, u"abc ab"_s);
    index.AddRecord(3, u"xyz"_s);
    struct TCase {
        const char *Name;
        QString Substring;
        QList<qint32> Expected;
    };
    // The substring is lower-cased but not trimmed: " ab" keeps its blank, and no word here can
    // hold one because the blank is a separator.
    const TCase cases[] = {
        {"shorter than n", u"ab"_s, L({1, 2})},
        {"a word shorter than n", u"b"_s, L({1, 2})},
        {"as long as n", u"abc"_s, L({2})},
        {"upper case", u"CA"_s, L({1})},
        {"not trimmed", u" ab"_s, L({})},
        {"holding a separator", u"c a"_s, L({})},
        {"empty", QString(), L({})},
        {"absent", u"zz"_s, L({})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Sorted(index.SearchContains(c.Substring)), c.Expected);
    }
}

TEST(FTSIndex, SearchStartsWith_FindsWordsBeginningWithThePrefix)
{
    TkvtFTSIndex index(u"f"_s, 1, 3, QString());
    index.AddRecord(1, u"Петров"_s);
    index.AddRecord(2, u"Петрова Пе"_s);
    index.AddRecord(3, u"Степан"_s);
    struct TCase {
        const char *Name;
        QString Prefix;
        QList<qint32> Expected;
    };
    // Unlike SearchContains, the prefix is trimmed first. "тепа" shares its n-grams with "степан"
    // but does not begin it, so an n-gram hit alone is not enough and the start of the word has to
    // be checked.
    const TCase cases[] = {
        {"longer than n", u"петрова"_s, L({2})},
        {"as long as n", u"ПЕТ"_s, L({1, 2})},
        {"shorter than n", u"пе"_s, L({1, 2})},
        {"trimmed", u"  пет "_s, L({1, 2})},
        {"inside a word only", u"тепа"_s, L({})},
        {"blank", u"   "_s, L({})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Sorted(index.SearchStartsWith(c.Prefix)), c.Expected);
    }
}

TEST(FTSIndex, WordSearches_ListOrderAnyAndAll)
{
    TkvtFTSIndex index(u"f"_s, 1, 3, QString());
    // Records go in as 3, 1, 2 so that insertion order differs from numeric order and the unsorted
    // check below can tell them apart.
    index.AddRecord(3, u"red apple"_s);
    index.AddRecord(1, u"green apple"_s);
    index.AddRecord(2, u"red cherry"_s);
    EXPECT_EQ(index.SearchWord(u" APPLE "_s), L({3, 1})) << "insertion order";
    // SearchWord matches whole words, so a fragment of "apple" finds nothing.
    EXPECT_TRUE(index.SearchWord(u"app"_s).isEmpty());

    struct TCase {
        const char *Name;
        QStringList Words;
        QList<qint32> Any;
        QList<qint32> All;
    };
    // "red" and "Red" become the same word. SearchAllWords must still return records 2 and 3, so
    // if matches are counted against the length of the list, the repeated word has to count both
    // times.
    const TCase cases[] = {
        {"two words", {u"red"_s, u"apple"_s}, L({1, 2, 3}), L({3})},
        {"a word twice counts twice", {u"red"_s, u"Red"_s}, L({2, 3}), L({2, 3})},
        {"an absent word", {u"red"_s, u"plum"_s}, L({2, 3}), L({})},
        {"no words", {}, L({}), L({})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Sorted(index.SearchAnyWord(c.Words)), c.Any);
        EXPECT_EQ(Sorted(index.SearchAllWords(c.Words)), c.All);
    }
}

TEST(FTSIndex, AddRecord_ReplacesTheRecordsWordsExceptForAnEmptyText)
{
    TkvtFTSIndex index(u"f"_s, 3, 3, QString());
    index.AddRecord(1, u"alpha beta"_s);
    index.AddRecord(1, u"gamma"_s);
    EXPECT_TRUE(index.SearchWord(u"alpha"_s).isEmpty());
    EXPECT_EQ(index.SearchWord(u"gamma"_s), L({1}));
    EXPECT_EQ(index.GetWordCount(), 1);

    // An empty text is ignored by AddRecord. To unindex a record, call RemoveRecord, or
    // UpdateRecord with an empty new text.
    index.AddRecord(1, QString());
    EXPECT_EQ(index.SearchWord(u"gamma"_s), L({1})) << "an empty text keeps the old words";

    // Both words fall below the minimum length of 3, but the text itself is not empty, so the
    // record is counted without adding any word.
    index.AddRecord(2, u"a b"_s);
    EXPECT_EQ(index.GetIndexedRecordCount(), 2) << "a record without long words still has an entry";
    EXPECT_EQ(index.GetWordCount(), 1);

    index.AddRecordFast(3, u"gamma"_s);
    index.AddTextDirect(4, u"gamma delta"_s);
    EXPECT_EQ(index.SearchWord(u"gamma"_s), L({1, 3, 4}));
    EXPECT_EQ(index.GetWordCount(), 2);

    // The bulk forms, given a record again, also replace its words.
    index.AddTextDirect(4, u"epsilon"_s);
    // Negative record numbers are valid. Record 4 has just lost "gamma" and "delta" to "epsilon",
    // and -7 swaps "delta" for "gamma zeta", so "delta" ends with no records and "gamma" lists 1,
    // 3, -7. The five indexed records are 1, 2, 3, 4 and -7.
    index.AddRecordFast(-7, u"delta"_s);
    index.AddRecordFast(-7, u"gamma zeta"_s);
    EXPECT_EQ(index.SearchWord(u"gamma"_s), L({1, 3, -7}));
    EXPECT_TRUE(index.SearchWord(u"delta"_s).isEmpty());
    EXPECT_EQ(index.SearchWord(u"epsilon"_s), L({4}));
    EXPECT_EQ(index.GetIndexedRecordCount(), 5);
}

TEST(FTSIndex, UpdateRecord_ActsOnlyWhenTheLowerCasedTextChanged)
{
    TkvtFTSIndex index(u"f"_s, 1, 3, QString());
    index.AddRecord(1, u"Apple"_s);
    index.AddRecord(2, u"apple"_s);

    // The order of the result serves as the probe: removing and adding record 1 again would move
    // it behind record 2 and give 2, 1.
    index.UpdateRecord(1, u"Apple"_s, u"APPLE"_s);
    EXPECT_EQ(index.SearchWord(u"apple"_s), L({1, 2})) << "nothing was removed and added again";

    // Two real changes take record 1 out of the "apple" list and put it back at the end, so the
    // order is now 2, 1.
    index.UpdateRecord(1, u"APPLE"_s, u"Apples"_s);
    index.UpdateRecord(1, u"Apples"_s, u"apple"_s);
    EXPECT_EQ(index.SearchWord(u"apple"_s), L({2, 1}));

    index.UpdateRecord(1, u"apple"_s, QString());
    EXPECT_EQ(index.SearchWord(u"apple"_s), L({2}));
    EXPECT_EQ(index.GetIndexedRecordCount(), 1) << "an empty new text leaves the record unindexed";
}

TEST(FTSIndex, RemoveRecord_DropsWordsAndNGramsNoRecordUsesAnyMore)
{
    TkvtFTSIndex index(u"f"_s, 1, 3, QString());
    index.AddRecord(1, u"кошка"_s);
    index.AddRecord(2, u"кошка окошко"_s);
    // "окошко" splits into око, кош, ошк and шко, so it shares кош with "кошка" while око belongs
    // to it alone. The checks below use the first as a shared n-gram and the second as one that
    // must vanish with its word.
    EXPECT_EQ(SortedWords(index.GetNGramWords(u"кош"_s)), SortedWords({u"кошка"_s, u"окошко"_s}));

    index.RemoveRecord(1);
    EXPECT_EQ(index.GetWordCount(), 2) << "another record still has the word";
    index.RemoveRecord(2);
    EXPECT_EQ(index.GetWordCount(), 0);
    EXPECT_TRUE(index.GetNGramWords(u"кош"_s).isEmpty());
    EXPECT_EQ(index.GetIndexedRecordCount(), 0);
    // Removing a number that was not indexed is allowed and changes nothing.
    index.RemoveRecord(7);
    EXPECT_TRUE(index.SearchContains(u"ошк"_s).isEmpty());

    // Words are added again after the index has been emptied, so leftovers from the earlier
    // removals would surface here. Removing record 3 must take "окошко" out of the shared n-gram
    // кош without disturbing "кошка".
    index.AddRecord(3, u"окошко"_s);
    index.AddRecord(4, u"кошка"_s);
    index.RemoveRecord(3);
    EXPECT_EQ(index.GetNGramWords(u"кош"_s), QStringList({u"кошка"_s}));
    EXPECT_TRUE(index.GetNGramWords(u"око"_s).isEmpty());
    EXPECT_EQ(index.SearchContains(u"ош"_s), L({4}));

    index.Clear();
    EXPECT_EQ(index.GetWordCount(), 0);
    EXPECT_EQ(index.GetIndexedRecordCount(), 0);
    EXPECT_TRUE(index.SearchContains(u"ош"_s).isEmpty());
}

// A plain model of the index: each record's words, searched by brute force.
class TModel {
public:
    // The model borrows Tokenize from the index under test, so both cut text alike. The comparison
    // therefore checks storage and searching, not the cutting of words. The index must outlive the
    // model, which keeps a reference to it.
    explicit TModel(const TkvtFTSIndex &AIndex) : FIndex(AIndex) {}

    void Set(qint32 ARecNo, const QString &AText)
    {
        // Mirrors AddRecord, where an empty text leaves the old words in place.
        if (AText.isEmpty())
            return;
        FWords[ARecNo] = FIndex.Tokenize(AText);
    }
    void Remove(qint32 ARecNo) { FWords.erase(ARecNo); }

    // A record is listed once however many of its words match. The predicate receives words
    // already lower-cased by Tokenize.
    QList<qint32> Matching(const std::function<bool(const QString &)> &AWordMatches) const
    {
        QList<qint32> result;
        for (const auto &[recNo, words] : FWords)
            if (std::any_of(words.begin(), words.end(), AWordMatches))
                result.append(recNo);
        return result;
    }

    QList<qint32> ContainsTokens(const QString &AText) const
    {
        const QStringList tokens = FIndex.Tokenize(AText);
        QList<qint32> result;
        // Without this exit, all_of over an empty token list would be true and every record would
        // match, whereas the index returns nothing.
        if (tokens.isEmpty())
            return result;
        for (const auto &[recNo, words] : FWords) {
            const bool all = std::all_of(tokens.begin(), tokens.end(), [&](const QString &AToken) {
                return std::any_of(words.begin(), words.end(),
                                   [&](const QString &AWord) { return AWord.contains(AToken); });
            });
            if (all)
                result.append(recNo);
        }
        return result;
    }

private:
    const TkvtFTSIndex &FIndex;
    // The ordered map yields ascending record numbers, so only the index's results need sorting
    // before a comparison.
    std::map<qint32, QStringList> FWords;
};

TEST(FTSIndex, Searches_AgreeWithABruteForceModelThroughAddsRemovesAndUpdates)
{
    // A handful of two- and three-letter syllables makes words collide and share n-grams often,
    // which puts removal of shared entries under load. Words run from two to nine letters, so some
    // are shorter than n.
    const QStringList syllables = {u"ив"_s, u"ан"_s, u"ов"_s, u"пе"_s, u"тр"_s, u"ова"_s, u"ич"_s, u"на"_s, u"ль"_s};
    // The fixed seed repeats the same sequence on a rerun, so a failure can be reproduced. Adding
    // or reordering a random() call changes all the steps after it.
    std::mt19937 random(11);
    auto word = [&] {
        QString text;
        for (int n = 1 + int(random() % 3); n > 0; --n)
            text += syllables[int(random() % syllables.size())];
        return text;
    };
    auto text = [&] {
        QString result;
        // Zero to three words, so about one text in four is empty and takes the special paths for
        // empty text.
        for (int n = int(random() % 4); n > 0; --n)
            result += word() + (random() % 2 ? u" "_s : u", "_s);
        return result;
    };

    // Dense RecNos as the table gives them, scattered ones, and a mix of negative, dense, far
    // and just-beyond-the-dense-range ones, where records come in out of order.
    for (const qint32 spread : {1, 1000003, 0}) {
        SCOPED_TRACE(spread);
        TkvtFTSIndex index(u"f"_s, 2, 3, QString());
        TModel model(index);
        // Holds the text last indexed for each record, because UpdateRecord must be given the old
        // text to decide whether anything changed.
        std::map<qint32, QString> texts;
        const auto pick = [&]() -> qint32 {
            // Spread 1 gives numbers 1 to 300. Spread 1000003 reaches at most 1 + 299 * 1000003 =
            // 299000898, which still fits in qint32.
            if (spread > 0)
                return 1 + qint32(random() % 300) * spread;
            switch (random() % 4) {
            case 0:
                return -qint32(random() % 20);
            case 1:
                return 1000000 + qint32(random() % 20);
            default:
                return qint32(random() % 6000);
            }
        };
        for (int step = 0; step < 3000; ++step) {
            const qint32 recNo = pick();
            switch (random() % 4) {
            case 0:
                index.RemoveRecord(recNo);
                model.Remove(recNo);
                texts.erase(recNo);
                break;
            case 1: {
                const QString newText = text();
                // For an unknown record, texts[recNo] creates an empty entry, which stands for
                // "not indexed".
                index.UpdateRecord(recNo, texts[recNo], newText);
                // Repeats the index's own rule: equal lower-cased texts change nothing. Otherwise
                // Remove comes first, because Set ignores an empty text and would leave the old
                // words behind.
                if (texts[recNo].toLower() != newText.toLower()) {
                    model.Remove(recNo);
                    model.Set(recNo, newText);
                    texts[recNo] = newText;
                }
                break;
            }
            default: {
                const QString newText = text();
                if (random() % 2)
                    index.AddRecord(recNo, newText);
                else
                    index.AddRecordFast(recNo, newText);
                model.Set(recNo, newText);
                // An empty text was ignored by the index, so the previous text must stay here too;
                // otherwise the next UpdateRecord would receive an old text that does not match
                // what is indexed.
                if (!newText.isEmpty())
                    texts[recNo] = newText;
            }
            }
        }
        // Empty entries are skipped because the update step creates them for records the index
        // does not hold.
        EXPECT_EQ(index.GetIndexedRecordCount(),
                  std::count_if(texts.begin(), texts.end(), [](const auto &AEntry) { return !AEntry.second.isEmpty(); }));
        for (int round = 0; round < 200; ++round) {
            // One to four letters cover queries shorter than, equal to and longer than the n-gram
            // size of 3. They are in lower case and without blanks, so the model can compare them
            // directly.
            const QString query = word().left(1 + int(random() % 4));
            ASSERT_EQ(Sorted(index.SearchContains(query)),
                      model.Matching([&](const QString &AWord) { return AWord.contains(query); }))
                << query.toStdString();
            ASSERT_EQ(Sorted(index.SearchStartsWith(query)),
                      model.Matching([&](const QString &AWord) { return AWord.startsWith(query); }))
                << query.toStdString();
            // When the query is a single letter it falls below the minimum length of 2 and is
            // dropped, leaving the second token, of two to four letters, to decide the match.
            const QString tokens = query + u" "_s + word().left(2 + int(random() % 3));
            ASSERT_EQ(Sorted(index.SearchContainsTokens(tokens)), model.ContainsTokens(tokens)) << tokens.toStdString();
        }
    }
}

} // namespace
