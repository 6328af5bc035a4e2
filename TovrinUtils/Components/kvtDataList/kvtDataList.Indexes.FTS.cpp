#include "TovrinUtils/Components/kvtDataList/kvtDataList.Indexes.FTS.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Indexes.h"

#include "Platform/Rtl/Rtl.Strings.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace {

// A set of RecNos gathered from posting lists, handed back sorted. RecNos that lie densely (the
// table numbers its records from 1) go into a bitmap; scattered ones are sorted.
class TRecNoCollector {
public:
    TRecNoCollector(qint32 AMin, qint32 AMax, qsizetype ARecordCount) : FMin(AMin)
    {
        constexpr qint64 kSlack = 65536;
        FDense = AMin <= AMax && qint64(AMax) - AMin <= 32 * qint64(ARecordCount) + kSlack;
        if (FDense)
            FBits.assign(size_t((qint64(AMax) - AMin) / 64 + 1), 0);
    }

    void Add(const TkvtIntList &AList)
    {
        if (!FDense) {
            FValues.insert(FValues.end(), AList.begin(), AList.end());
            return;
        }
        for (const qint32 recNo : AList) {
            const quint64 offset = quint64(qint64(recNo) - FMin);
            Q_ASSERT(offset / 64 < FBits.size());
            FBits[offset / 64] |= quint64(1) << (offset % 64);
        }
    }

    std::vector<qint32> TakeSorted()
    {
        if (!FDense) {
            std::sort(FValues.begin(), FValues.end());
            FValues.erase(std::unique(FValues.begin(), FValues.end()), FValues.end());
            return std::move(FValues);
        }
        std::vector<qint32> result;
        for (size_t word = 0; word < FBits.size(); ++word) {
            for (quint64 bits = FBits[word]; bits != 0; bits &= bits - 1)
                result.push_back(qint32(FMin + qint64(word) * 64 + std::countr_zero(bits)));
        }
        return result;
    }

private:
    qint32 FMin;
    bool FDense;
    std::vector<quint64> FBits;
    std::vector<qint32> FValues;
};

QList<qint32> ToList(const std::vector<qint32> &AValues) { return QList<qint32>(AValues.begin(), AValues.end()); }

// Calls AVisit once for every distinct n-gram of a word: the word itself when shorter than n.
template <typename FVisit>
void ForEachNGram(QStringView AWord, int ANGramSize, FVisit AVisit)
{
    if (AWord.isEmpty())
        return;
    if (AWord.size() < ANGramSize) {
        AVisit(AWord);
        return;
    }
    // Names and phone numbers have few n-grams; comparing pairs beats sorting them.
    constexpr qsizetype kPairwiseLimit = 32;
    const qsizetype count = AWord.size() - ANGramSize + 1;
    if (count <= kPairwiseLimit) {
        for (qsizetype i = 0; i < count; ++i) {
            const QStringView gram = AWord.mid(i, ANGramSize);
            bool seen = false;
            // The first character rules out most pairs without a call.
            for (qsizetype j = 0; j < i && !seen; ++j)
                seen = AWord[j] == gram.front() && AWord.mid(j, ANGramSize) == gram;
            if (!seen)
                AVisit(gram);
        }
        return;
    }
    std::vector<QStringView> grams;
    grams.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        grams.push_back(AWord.mid(i, ANGramSize));
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    for (const QStringView gram : grams)
        AVisit(gram);
}

// The word numbers of each indexed record by RecNo. The table numbers its records from 1 up, so
// RecNos up to a little past the highest seen sit in a vector; others (negative, far apart) in a hash.
class TRecordWords {
public:
    qsizetype Count() const { return FCount; }
    bool IsEmpty() const { return FCount == 0; }
    void Reserve(qsizetype ACount)
    {
        if (ACount > qsizetype(FDense.size()))
            Grow(size_t(ACount) + 1);
    }
    void Clear()
    {
        FDense.clear();
        FPresent.clear();
        FSparse.clear();
        FCount = 0;
    }
    // The record's list, made empty when the record was not indexed yet.
    TkvtIntList &Take(qint32 ARecNo)
    {
        if (ARecNo >= 0 && size_t(ARecNo) >= FDense.size() && size_t(ARecNo) <= 2 * FDense.size() + kSlack)
            Grow(std::max(size_t(ARecNo) + 1, 2 * FDense.size()));
        if (IsDense(ARecNo)) {
            if (!FPresent[size_t(ARecNo)]) {
                FPresent[size_t(ARecNo)] = 1;
                ++FCount;
            }
            return FDense[size_t(ARecNo)];
        }
        const auto it = FSparse.find(ARecNo);
        if (it != FSparse.end())
            return *it;
        ++FCount;
        return FSparse[ARecNo];
    }
    // Removes the record and hands its list over; false for a record not indexed.
    bool Remove(qint32 ARecNo, TkvtIntList &AWords)
    {
        if (IsDense(ARecNo)) {
            if (!FPresent[size_t(ARecNo)])
                return false;
            FPresent[size_t(ARecNo)] = 0;
            AWords = std::move(FDense[size_t(ARecNo)]);
            --FCount;
            return true;
        }
        const auto it = FSparse.find(ARecNo);
        if (it == FSparse.end())
            return false;
        AWords = std::move(*it);
        FSparse.erase(it);
        --FCount;
        return true;
    }

private:
    static constexpr size_t kSlack = 1024;

    bool IsDense(qint32 ARecNo) const { return ARecNo >= 0 && size_t(ARecNo) < FDense.size(); }
    void Grow(size_t ASize)
    {
        const size_t old = FDense.size();
        FDense.resize(ASize);
        FPresent.resize(ASize, 0);
        // Records kept in the hash that the vector now covers move into it.
        for (auto it = FSparse.begin(); it != FSparse.end();) {
            if (it.key() >= 0 && size_t(it.key()) >= old && size_t(it.key()) < ASize) {
                FDense[size_t(it.key())] = std::move(*it);
                FPresent[size_t(it.key())] = 1;
                it = FSparse.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<TkvtIntList> FDense;
    std::vector<quint8> FPresent;
    QHash<qint32, TkvtIntList> FSparse;
    qsizetype FCount = 0;
};

} // namespace

struct TkvtFTSIndex::TTables {
    // Separator table for the codes below 128; every code above is a word character.
    std::array<bool, 128> WordChars{};
    TkvtTextMap Words;                        // FWordIndex: word -> RecNos
    TkvtTextMap NGrams;                       // FNGramIndex: n-gram -> word numbers
    TRecordWords RecordWords;                 // FRecordWords: RecNo -> word numbers
    // Every RecNo ever added lies between these, which sizes the search bitmaps.
    qint32 MinRecNo = 1;
    qint32 MaxRecNo = 0;

    bool IsWordChar(QChar AChar) const { return AChar.unicode() >= 128 || WordChars[AChar.unicode()]; }

    // The distinct words of an already lower-cased text, as views into it, in first-occurrence order.
    std::vector<QStringView> Cut(QStringView ALowered, int AMinWordLength) const
    {
        std::vector<QStringView> words;
        const qsizetype length = ALowered.size();
        qsizetype i = 0;
        while (i < length) {
            while (i < length && !IsWordChar(ALowered[i]))
                ++i;
            const qsizetype start = i;
            while (i < length && IsWordChar(ALowered[i]))
                ++i;
            // Extra word characters may include blanks; a word never begins or ends with one.
            QStringView word = ALowered.mid(start, i - start);
            while (!word.isEmpty() && word.front().unicode() <= 0x20)
                word = word.mid(1);
            while (!word.isEmpty() && word.back().unicode() <= 0x20)
                word.chop(1);
            if (word.isEmpty() || word.size() < AMinWordLength)
                continue;
            if (std::find(words.begin(), words.end(), word) == words.end())
                words.push_back(word);
        }
        return words;
    }

    void RegisterNGrams(qint32 AWord, int ANGramSize)
    {
        // The slots of all the word's n-grams are fetched first, so that their cache misses overlap.
        QVarLengthArray<std::pair<QStringView, quint32>, 32> grams;
        ForEachNGram(Words.Key(AWord), ANGramSize, [&](QStringView AGram) {
            const quint32 hash = TkvtTextMap::KeyHash(AGram);
            NGrams.Prefetch(hash);
            grams.append({AGram, hash});
        });
        for (const auto &[gram, hash] : grams) {
            bool added = false;
            NGrams.Values(NGrams.FindOrAdd(gram, hash, added)).Append(AWord);
        }
    }

    void UnregisterNGrams(qint32 AWord, int ANGramSize)
    {
        ForEachNGram(Words.Key(AWord), ANGramSize, [&](QStringView AGram) {
            const qint32 gram = NGrams.Find(AGram);
            Q_ASSERT(gram >= 0);
            const bool removed = NGrams.Values(gram).RemoveFirst(AWord);
            Q_ASSERT(removed);
            Q_UNUSED(removed);
            if (NGrams.Values(gram).IsEmpty())
                NGrams.Remove(gram);
        });
    }

    TRecNoCollector NewCollector() const { return TRecNoCollector(MinRecNo, MaxRecNo, RecordWords.Count()); }

    // The sorted RecNos of the words containing an already lower-cased substring.
    std::vector<qint32> Containing(QStringView ASubstring, int ANGramSize) const
    {
        if (ASubstring.isEmpty())
            return {};
        TRecNoCollector collector = NewCollector();
        if (ASubstring.size() < ANGramSize) {
            // A word contains the substring exactly when one of its n-grams does (a short word is
            // its own n-gram), so scanning the n-grams finds the words without reading them all.
            std::vector<bool> taken(size_t(Words.IdBound()));
            for (qint32 gram = 0; gram < NGrams.IdBound(); ++gram) {
                if (!NGrams.IsLive(gram) || !NGrams.Key(gram).contains(ASubstring))
                    continue;
                for (const qint32 word : NGrams.Values(gram)) {
                    if (!taken[size_t(word)]) {
                        taken[size_t(word)] = true;
                        collector.Add(Words.Values(word));
                    }
                }
            }
            return collector.TakeSorted();
        }
        // Every word containing the substring is registered under each of its n-grams, so the
        // n-gram with the fewest words gives all candidates.
        const TkvtIntList *candidates = nullptr;
        bool absent = false;
        ForEachNGram(ASubstring, ANGramSize, [&](QStringView AGram) {
            const qint32 gram = absent ? -1 : NGrams.Find(AGram);
            if (gram < 0) {
                absent = true;
                return;
            }
            const TkvtIntList &words = NGrams.Values(gram);
            if (!candidates || words.Count() < candidates->Count())
                candidates = &words;
        });
        if (absent)
            return {};
        Q_ASSERT(candidates);
        for (const qint32 word : *candidates) {
            if (Words.Key(word).contains(ASubstring))
                collector.Add(Words.Values(word));
        }
        return collector.TakeSorted();
    }
};

TkvtFTSIndex::TkvtFTSIndex(const QString &AFieldName, int AMinWordLength, int ANGramSize,
                           const QString &AExtraWordChars)
    : FFieldName(Rtl::AnsiLowerCase(AFieldName)),
      FMinWordLength(AMinWordLength),
      FNGramSize(ANGramSize),
      FExtraWordChars(Rtl::AnsiLowerCase(AExtraWordChars)),
      FTables(std::make_unique<TTables>())
{
    Q_ASSERT(ANGramSize >= 1);
    for (char16_t code = 0; code < 128; ++code) {
        const bool separator = code <= 47 || (code >= 58 && code <= 64) || (code >= 91 && code <= 94) ||
                               code == 96 || code >= 123;
        FTables->WordChars[code] = !separator || FExtraWordChars.contains(QChar(code));
    }
}

TkvtFTSIndex::~TkvtFTSIndex() = default;

QString TkvtFTSIndex::NormalizeWord(const QString &AText) { return Rtl::AnsiLowerCase(Rtl::Trim(AText)); }

QStringList TkvtFTSIndex::Tokenize(const QString &AText) const
{
    const QString lowered = Rtl::AnsiLowerCase(AText);
    QStringList words;
    for (const QStringView word : FTables->Cut(lowered, FMinWordLength))
        words.append(word.toString());
    return words;
}

QStringList TkvtFTSIndex::GetNGrams(const QString &AWord) const
{
    QStringList grams;
    ForEachNGram(AWord, FNGramSize, [&](QStringView AGram) { grams.append(AGram.toString()); });
    return grams;
}

QStringList TkvtFTSIndex::GetNGramWords(const QString &ANGram) const
{
    QStringList words;
    const qint32 gram = FTables->NGrams.Find(ANGram);
    if (gram >= 0) {
        for (const qint32 word : FTables->NGrams.Values(gram))
            words.append(FTables->Words.Key(word).toString());
    }
    return words;
}

void TkvtFTSIndex::Add(qint32 ARecNo, const QString &AText, bool ACheckPresence)
{
    if (AText.isEmpty())
        return;
    RemoveRecord(ARecNo);
    TTables &tables = *FTables;
    // Lower-casing the whole text first cuts the same words: no character changes between
    // separator and word character when lower-cased.
    const QString lowered = Rtl::AnsiLowerCase(AText);
    const std::vector<QStringView> words = tables.Cut(lowered, FMinWordLength);
    if (tables.RecordWords.IsEmpty()) {
        tables.MinRecNo = ARecNo;
        tables.MaxRecNo = ARecNo;
    } else {
        tables.MinRecNo = std::min(tables.MinRecNo, ARecNo);
        tables.MaxRecNo = std::max(tables.MaxRecNo, ARecNo);
    }
    TkvtIntList &recordWords = tables.RecordWords.Take(ARecNo);
    for (const QStringView word : words) {
        bool added = false;
        const qint32 id = tables.Words.FindOrAdd(word, added);
        if (added)
            tables.RegisterNGrams(id, FNGramSize);
        TkvtIntList &recNos = tables.Words.Values(id);
        if (!ACheckPresence || !recNos.Contains(ARecNo))
            recNos.Append(ARecNo);
        if (!ACheckPresence || !recordWords.Contains(id))
            recordWords.Append(id);
    }
}

void TkvtFTSIndex::AddRecord(qint32 ARecNo, const QString &AText) { Add(ARecNo, AText, true); }

void TkvtFTSIndex::AddRecordFast(qint32 ARecNo, const QString &AText) { Add(ARecNo, AText, false); }

void TkvtFTSIndex::AddTextDirect(qint32 ARecNo, const QString &AText) { Add(ARecNo, AText, false); }

void TkvtFTSIndex::ReserveRecords(qsizetype ACount) { FTables->RecordWords.Reserve(ACount); }

void TkvtFTSIndex::RemoveRecord(qint32 ARecNo)
{
    TTables &tables = *FTables;
    TkvtIntList words;
    if (!tables.RecordWords.Remove(ARecNo, words))
        return;
    for (const qint32 word : words) {
        TkvtIntList &recNos = tables.Words.Values(word);
        const bool removed = recNos.RemoveFirst(ARecNo);
        Q_ASSERT(removed);
        Q_UNUSED(removed);
        if (recNos.IsEmpty()) {
            tables.UnregisterNGrams(word, FNGramSize);
            tables.Words.Remove(word);
        }
    }
}

void TkvtFTSIndex::UpdateRecord(qint32 ARecNo, const QString &AOldText, const QString &ANewText)
{
    if (Rtl::AnsiLowerCase(AOldText) == Rtl::AnsiLowerCase(ANewText))
        return;
    RemoveRecord(ARecNo);
    AddRecord(ARecNo, ANewText);
}

void TkvtFTSIndex::Clear()
{
    TTables &tables = *FTables;
    tables.Words.Clear();
    tables.NGrams.Clear();
    tables.RecordWords.Clear();
    tables.MinRecNo = 1;
    tables.MaxRecNo = 0;
}

QList<qint32> TkvtFTSIndex::SearchWord(const QString &AWord) const
{
    const qint32 word = FTables->Words.Find(NormalizeWord(AWord));
    return word < 0 ? QList<qint32>() : FTables->Words.Values(word).ToList();
}

QList<qint32> TkvtFTSIndex::SearchContains(const QString &ASubstring) const
{
    return ToList(FTables->Containing(Rtl::AnsiLowerCase(ASubstring), FNGramSize));
}

QList<qint32> TkvtFTSIndex::SearchStartsWith(const QString &APrefix) const
{
    const QString prefix = NormalizeWord(APrefix);
    if (prefix.isEmpty())
        return {};
    const TTables &tables = *FTables;
    TRecNoCollector collector = tables.NewCollector();
    auto take = [&](qint32 AWord) {
        if (tables.Words.Key(AWord).startsWith(prefix))
            collector.Add(tables.Words.Values(AWord));
    };
    if (prefix.size() >= FNGramSize) {
        // A word beginning with the prefix has the prefix's first n characters as an n-gram.
        const qint32 gram = tables.NGrams.Find(QStringView(prefix).left(FNGramSize));
        if (gram >= 0) {
            for (const qint32 word : tables.NGrams.Values(gram))
                take(word);
        }
    } else {
        // A word beginning with a shorter prefix has an n-gram beginning with it: its first, or
        // the word itself when it is shorter than n.
        std::vector<bool> seen(size_t(tables.Words.IdBound()));
        for (qint32 gram = 0; gram < tables.NGrams.IdBound(); ++gram) {
            if (!tables.NGrams.IsLive(gram) || !tables.NGrams.Key(gram).startsWith(prefix))
                continue;
            for (const qint32 word : tables.NGrams.Values(gram)) {
                if (!seen[size_t(word)]) {
                    seen[size_t(word)] = true;
                    take(word);
                }
            }
        }
    }
    return ToList(collector.TakeSorted());
}

QList<qint32> TkvtFTSIndex::SearchAnyWord(const QStringList &AWords) const
{
    const TTables &tables = *FTables;
    TRecNoCollector collector = tables.NewCollector();
    for (const QString &word : AWords) {
        const qint32 id = tables.Words.Find(NormalizeWord(word));
        if (id >= 0)
            collector.Add(tables.Words.Values(id));
    }
    return ToList(collector.TakeSorted());
}

QList<qint32> TkvtFTSIndex::SearchAllWords(const QStringList &AWords) const
{
    if (AWords.isEmpty())
        return {};
    const TTables &tables = *FTables;
    std::vector<qint32> occurrences;
    for (const QString &word : AWords) {
        const qint32 id = tables.Words.Find(NormalizeWord(word));
        if (id < 0)
            return {};
        const TkvtIntList &recNos = tables.Words.Values(id);
        occurrences.insert(occurrences.end(), recNos.begin(), recNos.end());
    }
    std::sort(occurrences.begin(), occurrences.end());
    QList<qint32> result;
    for (auto run = occurrences.begin(); run != occurrences.end();) {
        const auto next = std::upper_bound(run, occurrences.end(), *run);
        if (next - run == AWords.size())
            result.append(*run);
        run = next;
    }
    return result;
}

QList<qint32> TkvtFTSIndex::SearchContainsTokens(const QString &AText) const
{
    const TTables &tables = *FTables;
    const QString lowered = Rtl::AnsiLowerCase(AText);
    const std::vector<QStringView> tokens = tables.Cut(lowered, FMinWordLength);
    if (tokens.empty())
        return {};
    std::vector<std::vector<qint32>> sets;
    sets.reserve(tokens.size());
    for (const QStringView token : tokens) {
        sets.push_back(tables.Containing(token, FNGramSize));
        if (sets.back().empty())
            return {};
    }
    // Intersect the sorted sets, the smallest first, so each step only shrinks the result.
    std::sort(sets.begin(), sets.end(), [](const auto &A, const auto &B) { return A.size() < B.size(); });
    std::vector<qint32> result = std::move(sets.front());
    std::vector<qint32> narrowed;
    for (size_t i = 1; i < sets.size() && !result.empty(); ++i) {
        narrowed.clear();
        std::set_intersection(result.begin(), result.end(), sets[i].begin(), sets[i].end(),
                              std::back_inserter(narrowed));
        result.swap(narrowed);
    }
    return ToList(result);
}

int TkvtFTSIndex::GetWordCount() const { return int(FTables->Words.Count()); }

int TkvtFTSIndex::GetIndexedRecordCount() const { return int(FTables->RecordWords.Count()); }
