#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;
class TFilterBinding;
class TFilterExpression;

// Filter strings such as "status = 'open' and (amount >= 100 or name like 'ab%')": parsed once
// into a tree of filter nodes, then evaluated on any number of records. Parse errors raise
// Rtl::Exception with the position (1-based) where the text went wrong; number literals that do
// not convert raise the conversion's Rtl::EConvertError. Evaluation raises nothing of its own.

// Parentheses may nest this deep; one more raises "Expression nested too deeply at position %d"
// at that "(". Chains of "and"/"or" are not nesting and have no limit.
inline constexpr int kMaxFilterNesting = 64;

class TFilterNode {
public:
    TFilterNode() = default;
    TFilterNode(const TFilterNode &) = delete;
    TFilterNode &operator=(const TFilterNode &) = delete;
    virtual ~TFilterNode();

    bool Evaluate(const TkvtDataRecord &ARecord) const { return Evaluate(ARecord, nullptr); }
    // With a binding the conditions read the record's cells through the columns it resolved
    // (the record must belong to the binding's table); without one they read by field name.
    virtual bool Evaluate(const TkvtDataRecord &ARecord, const TFilterBinding *ABinding) const = 0;
};

// One condition. The pattern of a text operator is taken as text and lower-cased when the node is
// made, under the format settings of that moment.
class TConditionNode final : public TFilterNode {
public:
    explicit TConditionNode(const TFilterCondition &ACondition);

    const TFilterCondition &Condition() const { return FCondition; }
    // The condition on one cell value, as the table's condition filter needs it too.
    bool Matches(const TFieldValue &AValue) const;
    using TFilterNode::Evaluate;
    bool Evaluate(const TkvtDataRecord &ARecord, const TFilterBinding *ABinding) const override;

private:
    friend class TFilterParser;

    bool MatchesText(const TFieldValue &AValue) const;

    TFilterCondition FCondition;
    QString FLowerPattern;   // text operators; for foLike with "%" and "_" already "*" and "?"
    int FSlot = -1;          // the field's place in its expression's bindings
};

class TLogicalNode final : public TFilterNode {
public:
    TLogicalNode(TLogicalOperator AOperator, std::unique_ptr<TFilterNode> ALeft, std::unique_ptr<TFilterNode> ARight);
    ~TLogicalNode() override;

    TLogicalOperator Operator() const { return FOperator; }
    const TFilterNode &Left() const { return *FLeft; }
    const TFilterNode &Right() const { return *FRight; }
    using TFilterNode::Evaluate;
    bool Evaluate(const TkvtDataRecord &ARecord, const TFilterBinding *ABinding) const override;

private:
    TLogicalOperator FOperator;
    std::unique_ptr<TFilterNode> FLeft;
    std::unique_ptr<TFilterNode> FRight;
    // Chains grow to the left as long as the text is: these links let evaluation and destruction
    // walk the left spine with a loop instead of one nested call per connective.
    TLogicalNode *FLeftLogical = nullptr;
    const TLogicalNode *FParent = nullptr;   // set while this node is a left child
};

// The columns that an expression's fields have in one table, resolved once for a pass over the
// table's records. After the table's schema changed the fields are read by name, as is a field
// that is no column of the table.
class TFilterBinding {
public:
    const TkvtDataList *Table() const { return FTable; }

private:
    friend class TFilterExpression;
    friend class TConditionNode;

    TFieldValue Read(const TkvtDataRecord &ARecord, int ASlot, const QString &AFieldName) const;

    const TFilterExpression *FExpression = nullptr;
    const TkvtDataList *FTable = nullptr;
    std::vector<int> FColumns;   // by slot; -1 when the name is no column
    quint64 FGeneration = 0;     // the table's schema the columns were resolved under
};

class TFilterExpression {
public:
    // A blank text (after trimming) gives an expression that matches nothing.
    explicit TFilterExpression(const QString &AExpression);
    static std::unique_ptr<TFilterExpression> Parse(const QString &AExpression);
    TFilterExpression(const TFilterExpression &) = delete;
    TFilterExpression &operator=(const TFilterExpression &) = delete;
    ~TFilterExpression();

    const QString &Expression() const { return FExpression; }
    // Absent for a blank text.
    const TFilterNode *Root() const { return FRoot.get(); }

    bool Evaluate(const TkvtDataRecord &ARecord) const;
    // Resolves the fields once for many records of ATable; the caller holds its read lock.
    TFilterBinding Bind(const TkvtDataList &ATable) const;
    bool Evaluate(const TkvtDataRecord &ARecord, const TFilterBinding &ABinding) const;

private:
    QString FExpression;
    std::unique_ptr<TFilterNode> FRoot;
    QStringList FFieldNames;   // lower-cased, one per slot
};

// The whole text against the whole pattern: "*" any run (also none), "?" one character, any other
// character itself after both are lower-cased one by one. No escapes. Time is bounded by the
// product of the two lengths.
bool MatchLikePattern(const QString &AText, const QString &APattern);

// AValue as a string literal of the filter language: in single quotes, with "\" and "'" escaped,
// so that any text, user input included, parses back as exactly itself. Whoever builds a filter
// string from a value goes through this.
QString QuoteFilterValue(const QString &AValue);
// The first string literal of a filter text with its escapes undone (QuoteFilterValue's value
// back); empty when the text holds no closed literal.
QString FirstQuotedFilterValue(const QString &AFilterText);
