#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

// The text form of the expression language for computed values over records: the lexer that cuts
// a text into tokens, the recursive-descent parser that builds a tree of nodes, and the nodes.
// Syntax errors raise Rtl::Exception with the 1-based position where the text went wrong.
// Evaluation lives in kvtDataList.Expressions.Engine.h.

// Parentheses, prefix operators, function arguments and the parts of IF and CASE may nest this
// deep; one level more raises "Expression nested too deeply at position %d" at the token that
// opens it. Chains of binary operators (a + b + c ...) are not nesting and have no limit.
inline constexpr int kMaxExpressionNesting = 128;

// The ordinals appear in the "Expected token type %d" message.
enum class TTokenType : quint8 {
    ttNone = 0,
    ttNumber = 1,
    ttString = 2,
    ttIdentifier = 3,
    ttOperator = 4,
    ttLeftParen = 5,
    ttRightParen = 6,
    ttLeftBracket = 7,
    ttRightBracket = 8,
    ttComma = 9,
    ttVariable = 10,
    ttEnd = 11
};

struct TToken {
    TTokenType TokenType = TTokenType::ttNone;
    // Number text, string contents without quotes, identifier, operator, the bracket or comma
    // character, a variable's name without "@"; empty at the end.
    QString Value;
    double NumValue = 0.0;   // ttNumber only
    qint32 Position = 0;     // 1-based; text length + 1 for ttEnd

    static TToken Create(TTokenType AType, const QString &AValue, qint32 APos);
};

enum class TNodeType : quint8 { ntLiteral, ntField, ntVariable, ntUnaryOp, ntBinaryOp, ntFunction, ntCondition };

// The operators evaluation tells apart, decided once when the operator text is set.
enum class TExpressionOperator : quint8 {
    eoNone,   // a text the evaluator gives no meaning: IN, BETWEEN, a lone "!"
    eoNot,
    eoPlus,
    eoMinus,
    eoMultiply,
    eoDivide,
    eoMod,
    eoDiv,
    eoEqual,
    eoNotEqual,
    eoLess,
    eoGreater,
    eoLessOrEqual,
    eoGreaterOrEqual,
    eoLike,
    eoIs,
    eoIsNot,
    eoAnd,
    eoOr
};

// One node of a parsed expression. A node owns its children; destroying a node destroys its
// subtree. Shapes by kind: ntLiteral, ntField, ntVariable have no children; ntUnaryOp has one
// operand; ntBinaryOp a left and a right operand; ntFunction its arguments; ntCondition "IF" the
// condition and both values, "CASE" the selector, a compared value and a result per branch, and
// the ELSE value last when there is one.
class TExpressionNode {
public:
    explicit TExpressionNode(TNodeType ANodeType);
    TExpressionNode(const TExpressionNode &) = delete;
    TExpressionNode &operator=(const TExpressionNode &) = delete;
    ~TExpressionNode();

    TNodeType NodeType() const { return FNodeType; }
    // ntLiteral: a float for every numeric literal, a string, a boolean or null.
    const TFieldValue &Value() const { return FValue; }
    void SetValue(const TFieldValue &AValue) { FValue = AValue; }
    // ntField: the field; ntVariable: the variable without "@"; ntFunction: the function as
    // written; ntCondition: "IF" or "CASE".
    const QString &Name() const { return FName; }
    void SetName(const QString &AName);
    // ntUnaryOp: "NOT", "+" or "-"; ntBinaryOp: "OR", "AND", a comparison in upper case ("IS NOT"
    // included), "+", "-", "*", "/", "MOD" or "DIV".
    const QString &Operator() const { return FOperator; }
    void SetOperator(const QString &AOperator);
    TExpressionOperator OperatorKind() const { return FOperatorKind; }
    const std::vector<std::unique_ptr<TExpressionNode>> &Children() const { return FChildren; }

    // Appends a null literal and returns it.
    TExpressionNode *AddChild();
    TExpressionNode *AddChild(std::unique_ptr<TExpressionNode> AChild);

private:
    friend class TExpressionProgram;

    TNodeType FNodeType;
    TExpressionOperator FOperatorKind = TExpressionOperator::eoNone;
    TFieldValue FValue;
    QString FName;
    QString FOperator;
    // FName folded once for the lookups evaluation makes: lower case as the table keys its columns
    // (ntField), ASCII upper case for variables, functions and calculated fields.
    QString FLowerName;
    QString FUpperName;
    std::vector<std::unique_ptr<TExpressionNode>> FChildren;
    // ntField: the column last resolved, with the schema generation it was resolved under (see
    // TExpressionProgram), so a read looks the name up only after a schema change.
    mutable std::atomic<quint64> FColumnCache{0};
};

// Never fails: a character that starts no token becomes a ttNone token of its own.
class TExpressionLexer {
public:
    explicit TExpressionLexer(const QString &AExpression);

    qint32 Position() const { return FPosition; }
    // Skips blanks, tabs and line breaks; at the end returns ttEnd every time.
    TToken NextToken();
    TToken PeekToken();
    // The remaining tokens, the final ttEnd included.
    std::vector<TToken> Tokenize();

private:
    QString FExpression;
    qint32 FPosition = 1;
    qint32 FLength;
};

class TExpressionParser {
public:
    // Reads the first token.
    explicit TExpressionParser(const QString &AExpression);
    TExpressionParser(const TExpressionParser &) = delete;
    TExpressionParser &operator=(const TExpressionParser &) = delete;
    ~TExpressionParser();

    // One whole expression; the caller owns the tree.
    std::unique_ptr<TExpressionNode> Parse();

private:
    class TNestingGuard;

    void Advance();
    void Expect(TTokenType ATokenType);
    bool Match(TTokenType ATokenType);
    [[noreturn]] void RaiseUnexpected() const;

    std::unique_ptr<TExpressionNode> ParseExpression();
    std::unique_ptr<TExpressionNode> ParseOr();
    std::unique_ptr<TExpressionNode> ParseAnd();
    std::unique_ptr<TExpressionNode> ParseNot();
    std::unique_ptr<TExpressionNode> ParseComparison();
    std::unique_ptr<TExpressionNode> ParseAdditive();
    std::unique_ptr<TExpressionNode> ParseMultiplicative();
    std::unique_ptr<TExpressionNode> ParseUnary();
    std::unique_ptr<TExpressionNode> ParsePrimary();
    std::unique_ptr<TExpressionNode> ParseFunctionCall(const QString &AName);
    std::unique_ptr<TExpressionNode> ParseIf();
    std::unique_ptr<TExpressionNode> ParseCase();

    std::unique_ptr<TExpressionLexer> FLexer;
    TToken FCurrentToken;
    int FNesting = 0;
};
