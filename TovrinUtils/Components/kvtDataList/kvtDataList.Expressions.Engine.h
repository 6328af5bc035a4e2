#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;
class TExpressionContext;

// Evaluation of the expression language against records, tables and variables, and the engine
// each table has for it: the function table (the built-ins and the caller's own), engine-wide
// variables and calculated fields. Engines, contexts and compiled expressions are used on one
// thread at a time. Errors raise Rtl::Exception (syntax, unknown functions, argument counts,
// calculated-field cycles) or the platform's own exceptions ("Division by zero", mask errors,
// date encoding, "Invalid argument").

// The arguments, already evaluated, in order; the context may be absent.
using TCustomFunction = std::function<TFieldValue(std::span<const TFieldValue> AArgs, TExpressionContext *AContext)>;

struct TFunctionInfo {
    QString Name;   // as registered, not upper-cased
    qint32 MinArgs = 0;
    qint32 MaxArgs = -1;   // -1: no upper bound
    TCustomFunction Func;
};

// A calculated field whose value needs more calculated fields than this, one inside the other,
// raises "Calculated field %s nests more than %d calculated fields"; a field that needs itself,
// directly or through others, raises "Circular reference in calculated field %s".
inline constexpr int kMaxCalculatedFieldNesting = 32;

// The built-ins that make text longer than their arguments (REPEAT, SPACE, LPAD, RPAD, REPLACE,
// STR with a width) make at most this many characters; a longer result raises
// "Function %s result exceeds %d characters".
inline constexpr int kMaxFunctionTextLength = 1 << 20;

class TCompiledExpression;
class TExpressionProgram;

struct TCalculatedField {
    QString FieldName;   // as added
    QString Expression;
    // Shared only so that a field removed while it is being computed finishes that computation.
    std::shared_ptr<const TCompiledExpression> Compiled;
    QStringList DependsOn;   // always empty: dependencies are found while evaluating
};

class TkvtExpressionEngine;

// What one evaluation sees. Variable names fold ASCII letters only.
class TExpressionContext {
public:
    explicit TExpressionContext(TkvtExpressionEngine *AEngine);

    TkvtDataRecord *CurrentRecord() const { return FRecord; }
    void SetCurrentRecord(TkvtDataRecord *ARecord) { FRecord = ARecord; }
    // The table the aggregate functions scan.
    TkvtDataList *DataList() const { return FDataList; }
    void SetDataList(TkvtDataList *ADataList) { FDataList = ADataList; }
    // Upper-cased name to value.
    const QHash<QString, TFieldValue> &Variables() const { return FVariables; }
    TkvtExpressionEngine *Engine() const { return FEngine; }

    void SetVariable(const QString &AName, const TFieldValue &AValue);
    TFieldValue GetVariable(const QString &AName) const;   // null when absent
    bool HasVariable(const QString &AName) const;

private:
    friend class TExpressionProgram;
    friend class TkvtExpressionEngine;

    TkvtDataRecord *FRecord = nullptr;
    TkvtDataList *FDataList = nullptr;
    QHash<QString, TFieldValue> FVariables;
    TkvtExpressionEngine *FEngine;
};

// A parsed text kept for many evaluations. It sees its engine's functions, calculated fields and
// variables as they are when it is evaluated; the engine must outlive it.
class TCompiledExpression {
public:
    // The tree is taken as it is now: later changes to its nodes are not seen.
    TCompiledExpression(const QString &ASource, std::unique_ptr<TExpressionNode> ARoot, TkvtExpressionEngine *AEngine);
    TCompiledExpression(const TCompiledExpression &) = delete;
    TCompiledExpression &operator=(const TCompiledExpression &) = delete;
    ~TCompiledExpression();

    const QString &Source() const { return FSource; }
    const TExpressionNode *Root() const { return FRoot.get(); }
    TkvtExpressionEngine *Engine() const { return FEngine; }

    // Null for an absent tree. Loops over many records reuse one context and move its record.
    TFieldValue Evaluate(TExpressionContext *AContext) const;
    // Through a new context of the engine (its variables copied), the record set.
    TFieldValue Evaluate(TkvtDataRecord *ARecord) const;
    TFieldValue Evaluate(TkvtDataRecord *ARecord, TkvtDataList *ADataList) const;

private:
    QString FSource;
    std::unique_ptr<TExpressionNode> FRoot;
    // The tree in the form evaluation runs.
    std::unique_ptr<const TExpressionProgram> FProgram;
    TkvtExpressionEngine *FEngine;
};

class TkvtExpressionEngine {
public:
    // With the built-in functions. The engine refers to the table without owning it.
    explicit TkvtExpressionEngine(TkvtDataList *ADataList = nullptr);
    TkvtExpressionEngine(const TkvtExpressionEngine &) = delete;
    TkvtExpressionEngine &operator=(const TkvtExpressionEngine &) = delete;
    ~TkvtExpressionEngine();

    TkvtDataList *DataList() const { return FDataList; }
    void SetDataList(TkvtDataList *ADataList) { FDataList = ADataList; }
    // Holds the engine-wide variables; its record and table stay absent.
    TExpressionContext *Context() const { return FContext.get(); }
    // Decides only how calculated-field names compare: as written, or with ASCII letters folded.
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool AValue) { FCaseSensitive = AValue; }

    // Parses anew on every call; syntax errors propagate.
    std::unique_ptr<TCompiledExpression> Compile(const QString &AExpression);
    TFieldValue Evaluate(const QString &AExpression, TkvtDataRecord *ARecord);
    TFieldValue Evaluate(const QString &AExpression, TExpressionContext *AContext);
    TFieldValue Evaluate(const QString &AExpression);
    // Parses only: function names and argument counts are not checked.
    bool ValidateSyntax(const QString &AExpression, QString &AError) const;

    // Replaces a field of that name; when the text does not parse, the old field is gone anyway.
    void AddCalculatedField(const QString &AFieldName, const QString &AExpression);
    void RemoveCalculatedField(const QString &AFieldName);
    bool IsCalculatedField(const QString &AFieldName) const;
    // Null when there is no such field.
    TFieldValue GetCalculatedValue(const QString &AFieldName, TkvtDataRecord *ARecord);
    // Calculated values are computed when read and stored nowhere: these evaluate every
    // calculated field for the record (every record of the engine's table), so a field that
    // cannot be computed raises here, and keep nothing.
    void RecalculateRecord(TkvtDataRecord *ARecord);
    void RecalculateAll();

    // Replaces a function of that name, a built-in included.
    void RegisterFunction(const QString &AName, qint32 AMinArgs, qint32 AMaxArgs, TCustomFunction AFunc);
    bool HasFunction(const QString &AName) const;

    void SetVariable(const QString &AName, const TFieldValue &AValue);
    TFieldValue GetVariable(const QString &AName) const;
    // Engine = this, DataList = the engine's table, no record, the engine-wide variables copied.
    std::unique_ptr<TExpressionContext> CreateContext();

private:
    friend class TExpressionProgram;
    class TCalculationGuard;

    void RegisterBuiltInFunctions();
    QString NormalizeFieldName(const QString &AFieldName) const;
    TFieldValue Calculate(const TCalculatedField &AField, TkvtDataRecord *ARecord);

    TkvtDataList *FDataList;
    QHash<QString, TFunctionInfo> FFunctions;
    std::unordered_map<QString, TCalculatedField> FCalculatedFields;
    std::unique_ptr<TExpressionContext> FContext;
    bool FCaseSensitive = false;
    // The calculated fields being computed, innermost last, with the record each is computed for.
    std::vector<std::pair<const TCompiledExpression *, const TkvtDataRecord *>> FCalculating;
};

// The table's engine, made with the table on the first call and freed when the table is
// destroyed or FreeExpressionEngine is called; without a table, one shared engine.
TkvtExpressionEngine *GetExpressionEngine(TkvtDataList *ADataList);
void FreeExpressionEngine(TkvtDataList *ADataList);
