#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <span>

// New tables from two or more tables: equi-joins on one or more field pairs with an optional
// filter over the combined row, the cross product, and union, intersection and difference by a
// key field. Stateless; the sources are only read, under their read locks; every result is a new
// table without owner that belongs to the caller. A call that fails frees the table it was building.

enum class TJoinType : quint8 { jtInner, jtLeft, jtRight, jtFull, jtCross };
enum class TUnionType : quint8 { utUnion, utUnionAll, utIntersect, utExcept };

struct TJoinCondition {
    QString LeftField;
    QString RightField;

    static TJoinCondition Create(const QString &ALeftField, const QString &ARightField)
    {
        return {ALeftField, ARightField};
    }
};

struct TJoinOptions {
    bool IncludeAllLeftFields = true;
    bool IncludeAllRightFields = true;
    QString LeftAlias;
    QString RightAlias;   // "R" when empty
    bool UseAliasInResult = false;
    bool CaseSensitive = false;

    static TJoinOptions Default() { return {}; }
};

class TkvtDataListJoiner {
public:
    TkvtDataListJoiner() = delete;

    static std::unique_ptr<TkvtDataList> Join(const TkvtDataList *ALeft, const TkvtDataList *ARight, const QString &ALeftField,
                                              const QString &ARightField, TJoinType AJoinType);
    static std::unique_ptr<TkvtDataList> Join(const TkvtDataList *ALeft, const TkvtDataList *ARight,
                                              std::span<const TJoinCondition> AConditions, TJoinType AJoinType,
                                              const TJoinOptions &AOptions);
    // Right key fields never become result columns; a right column whose name the result has
    // already gets the right alias and "_" in front. In the filter the right fields are named
    // that way too, and "L.FIELD" / "R.FIELD" are rewritten to match. jtCross joins as jtInner.
    // EkvtDataList "Join requires at least one condition".
    static std::unique_ptr<TkvtDataList> JoinWhere(const TkvtDataList *ALeft, const TkvtDataList *ARight,
                                                   std::span<const TJoinCondition> AJoinConditions,
                                                   const QString &AWhereExpression, TJoinType AJoinType,
                                                   const TJoinOptions &AOptions);
    // Right fields under ARightAlias ("R" when empty) and "_"; ALeftAlias is not used.
    static std::unique_ptr<TkvtDataList> CrossJoin(const TkvtDataList *ALeft, const TkvtDataList *ARight,
                                                   const QString &ALeftAlias, const QString &ARightAlias);

    // Keys compare by their lower-cased text; null and the empty text are one key.
    static std::unique_ptr<TkvtDataList> Union(const TkvtDataList *AFirst, const TkvtDataList *ASecond, const QString &AKeyField,
                                               TUnionType AUnionType);
    static std::unique_ptr<TkvtDataList> UnionAll(std::span<TkvtDataList *const> ADataLists);
    static std::unique_ptr<TkvtDataList> Intersect(const TkvtDataList *AFirst, const TkvtDataList *ASecond,
                                                   const QString &AKeyField);
    static std::unique_ptr<TkvtDataList> Except_(const TkvtDataList *AFirst, const TkvtDataList *ASecond,
                                                 const QString &AKeyField);

    // "L.NAME" gives L and NAME (trimmed) and true; without a "." the whole trimmed text is the field.
    static bool ParseAliasedField(const QString &AAliasedField, QString &AAlias, QString &AField);
    // Every word.word whose first word is the left alias becomes the second word alone; the right
    // alias's become alias_word; everything else stays.
    static QString PrepareWhereExpression(const QString &AExpression, const QString &ALeftAlias,
                                          const QString &ARightAlias);
    // SetField of every column of ASource's table but the excluded ones, as AAlias_name when an
    // alias is given.
    static void CopyFieldsWithAlias(const TkvtDataRecord *ASource, TkvtDataRecord *ATarget, const QString &AAlias,
                                    bool AUseAliasInResult, const QStringList &AExcludeFields);
    // LoadField of the columns, named by ACachedFieldNames when given; a name gets the alias only
    // when AExistingFields (sorted, lower case) holds it already, and every copied name is added.
    static void CopyFieldsWithAliasFast(const TkvtDataRecord *ASource, TkvtDataRecord *ATarget, const QString &AAlias,
                                        bool AUseAliasInResult, const QStringList &AExcludeFields,
                                        const QStringList *ACachedFieldNames, QStringList *AExistingFields);
};
