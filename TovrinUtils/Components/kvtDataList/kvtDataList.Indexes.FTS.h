#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Full-text index of one table field: lower-cased words to RecNos, every word registered under its
// n-grams so that substring searches look only at the words sharing the substring's n-grams. The
// index knows records by RecNo only; the table hands it their texts.
//
// Space, ASCII punctuation and control characters (codes 0-47, 58-64, 91-94, 96, 123-127)
// separate words unless they are extra word characters; ASCII letters, digits, the underscore and
// every character above U+007F always belong to words.
class TkvtFTSIndex {
public:
    TkvtFTSIndex(const QString &AFieldName, int AMinWordLength, int ANGramSize, const QString &AExtraWordChars);
    ~TkvtFTSIndex();
    TkvtFTSIndex(const TkvtFTSIndex &) = delete;
    TkvtFTSIndex &operator=(const TkvtFTSIndex &) = delete;

    const QString &FieldName() const { return FFieldName; }   // lower-cased
    int MinWordLength() const { return FMinWordLength; }
    int NGramSize() const { return FNGramSize; }
    const QString &ExtraWordChars() const { return FExtraWordChars; }   // lower-cased

    // An empty text changes nothing. Otherwise the record's old words go first, then every word of
    // the text is added for it.
    void AddRecord(qint32 ARecNo, const QString &AText);
    // As AddRecord without the presence checks: for bulk building, each record added once.
    void AddRecordFast(qint32 ARecNo, const QString &AText);
    void AddTextDirect(qint32 ARecNo, const QString &AText);
    // Room for ACount records, so that a bulk build does not grow its table of records as it goes.
    void ReserveRecords(qsizetype ACount);
    // Uses the record's stored words; nothing for an unknown RecNo.
    void RemoveRecord(qint32 ARecNo);
    // Nothing when the texts are equal after lower-casing; an empty new text leaves the record
    // unindexed.
    void UpdateRecord(qint32 ARecNo, const QString &AOldText, const QString &ANewText);
    void Clear();

    // The word's RecNos in insertion order. The other searches return sets in no particular order.
    QList<qint32> SearchWord(const QString &AWord) const;
    // Records with a word containing the lower-cased substring.
    QList<qint32> SearchContains(const QString &ASubstring) const;
    // Records with a word beginning with the normalized prefix.
    QList<qint32> SearchStartsWith(const QString &APrefix) const;
    QList<qint32> SearchAnyWord(const QStringList &AWords) const;
    // Every RecNo found as many times as words are given (a word given twice counts twice).
    QList<qint32> SearchAllWords(const QStringList &AWords) const;
    // Records that have, for each token of the text, some word containing it.
    QList<qint32> SearchContainsTokens(const QString &AText) const;

    int GetWordCount() const;
    // A record whose text held no word long enough still counts.
    int GetIndexedRecordCount() const;

    // The distinct words of a text as this index cuts them, in the order they first occur.
    QStringList Tokenize(const QString &AText) const;
    // The distinct n-grams of a word; a word shorter than n is its own only n-gram.
    QStringList GetNGrams(const QString &AWord) const;
    // The words registered under an n-gram.
    QStringList GetNGramWords(const QString &ANGram) const;
    // Blanks and control characters trimmed at both ends, then lower-cased.
    static QString NormalizeWord(const QString &AText);

private:
    struct TTables;

    void Add(qint32 ARecNo, const QString &AText, bool ACheckPresence);

    QString FFieldName;
    int FMinWordLength;
    int FNGramSize;
    QString FExtraWordChars;
    std::unique_ptr<TTables> FTables;
};
