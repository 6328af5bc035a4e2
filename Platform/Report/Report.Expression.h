#pragma once

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Variant.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The expression language of report templates: data-set fields (DS."FIELD"), variables, numbers,
// 'texts', arithmetic, comparisons, and/or/not, IIF, the aggregates Count and Sum, the system
// values Page, TotalPages and Line, a few text and number routines and the functions a client
// registers by name. Expressions only compute: nothing reaches files, processes or the network.
namespace Report {

// An expression that does not parse or cannot be evaluated; Position counts from 0 in its text.
class EExpressionError : public Rtl::Exception {
public:
    EExpressionError(const QString &ADetail, int APosition);
    const QString &Detail() const { return FDetail; }
    int Position() const { return FPosition; }

private:
    QString FDetail;
    int FPosition;
};

using TReportFunction = std::function<Rtl::TVariant(const QList<Rtl::TVariant> &AArgs)>;

// The functions a client adds to its reports, by name ignoring case.
class TFunctionRegistry {
public:
    void Register(const QString &AName, TReportFunction AFunction);
    const TReportFunction *Find(const QString &AName) const;

private:
    QHash<QString, TReportFunction> FFunctions;
};

enum class TAggregateKind { akSum, akCount };

struct TExprNode;

// One Sum or Count of an expression; the layout keeps its running totals.
struct TAggregateCall {
    TAggregateKind Kind = TAggregateKind::akSum;
    const TExprNode *Argument = nullptr; // the summed expression; none for Count
    QString BandName;                    // the data band counted; empty: the one the layout picks
    int Id = 0;                          // unique within the expression
};

// What an expression reads while it is evaluated.
class TExpressionScope {
public:
    virtual ~TExpressionScope() = default;
    // Null for a field the data set does not have.
    virtual Rtl::TVariant FieldValue(const QString &ADataSet, const QString &AField) const = 0;
    virtual bool FindVariable(const QString &AName, Rtl::TVariant &AValue) const = 0;
    virtual Rtl::TVariant Page() const = 0;
    virtual Rtl::TVariant TotalPages() const = 0;
    virtual Rtl::TVariant Line() const = 0;
    virtual Rtl::TVariant Aggregate(const TAggregateCall &ACall) const = 0;
    virtual const TFunctionRegistry *Functions() const = 0;
};

// A parsed expression. Names are checked when it is evaluated, data sets when a template is
// loaded (DataSetNames).
class TExpression {
public:
    // EExpressionError with the position of the defect.
    static TExpression Parse(const QString &AText);

    TExpression();
    ~TExpression();
    TExpression(TExpression &&) noexcept;
    TExpression &operator=(TExpression &&) noexcept;

    const QString &Text() const { return FText; }
    bool IsEmpty() const { return !FRoot; }
    Rtl::TVariant Evaluate(const TExpressionScope &AScope) const;
    // Every data set named as DS."FIELD", with the position of the first use.
    QList<std::pair<QString, int>> DataSetNames() const;
    const std::vector<TAggregateCall> &Aggregates() const { return FAggregates; }
    // The summed expression of one of this expression's aggregates.
    Rtl::TVariant EvaluateArgument(const TAggregateCall &ACall, const TExpressionScope &AScope) const;

private:
    QString FText;
    std::unique_ptr<TExprNode> FRoot;
    std::vector<TAggregateCall> FAggregates;
};

// Text of a value for a text object: Null and Empty give "", numbers and dates follow the
// display format when one is given: "%..." through Format ("%2.2n"), otherwise FormatFloat for
// numbers and FormatDateTime for dates; without format the variant's own text.
QString DisplayText(const Rtl::TVariant &AValue, const QString &ADisplayFormat,
                    const Rtl::TFormatSettings &ASettings);

// A text with [expression] parts; quotes inside a part may hold "]".
class TTextTemplate {
public:
    // EExpressionError with the position in the whole text.
    static TTextTemplate Parse(const QString &AText);

    bool HasExpressions() const;
    // The whole text is one [expression]: its value can stand for the text.
    const TExpression *SingleExpression() const;
    QString Evaluate(const TExpressionScope &AScope, const QString &ADisplayFormat,
                     const Rtl::TFormatSettings &ASettings) const;
    QList<const TExpression *> Expressions() const;
    // Offset of an expression's text within the whole text.
    int OffsetOf(const TExpression *AExpression) const;

private:
    struct TPart {
        QString Literal;
        std::shared_ptr<TExpression> Expression;
        int Offset = 0;
    };
    std::vector<TPart> FParts;
};

// The value a report variable gets from the text a client sets: a text holding CR LF is that
// text; anything else is an expression, so "'abc'" is abc and "2+3" is 5. An empty text is Null.
Rtl::TVariant VariableValue(const QString &AText, const TExpressionScope &AScope);

} // namespace Report
