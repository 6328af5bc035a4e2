/*
 * Evaluates expressions over the records of a data list. Text is parsed into a tree,
 * TCompiledExpression turns the tree into a TExpressionProgram, and each evaluation runs those
 * steps with a value stack of its own. The engine holds what runs share: functions, calculated
 * fields, engine-wide variables and the list of calculations in progress. A context supplies the
 * current record and its variables. A field without a stored value can lead back through the
 * engine into another program, which is why Calculate guards against cycles and deep nesting.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Masks.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <QVarLengthArray>

#include <limits>
#include <mutex>

namespace {

// Most calls have few arguments and most expressions need few values at once; these stay on the
// machine stack.
constexpr int kInlineArguments = 8;
constexpr int kInlineValues = 16;

// A value passed between nodes. Numbers, booleans, dates and nulls are held in place, so the
// arithmetic and comparisons of the hot path neither build nor drop a cell; the rules are those
// of TFieldValue, to which the rarer kinds and paths defer.
class TValue {
public:
    TValue() = default;
    static TValue Float(double AValue) { return TValue(TThSafeFieldType::tftFloat, AValue); }
    static TValue Integer(qint64 AValue)
    {
        TValue value;
        value.FType = TThSafeFieldType::tftInteger;
        value.FInt = AValue;
        return value;
    }
    static TValue Boolean(bool AValue)
    {
        // Shares FInt with integers as 0 or 1, so only the type tag tells TRUE from the integer 1.
        TValue value = Integer(AValue ? 1 : 0);
        value.FType = TThSafeFieldType::tftBoolean;
        return value;
    }
    static TValue Text(QString AValue)
    {
        TValue value;
        value.FType = TThSafeFieldType::tftString;
        value.FText = std::move(AValue);
        return value;
    }
    static TValue Of(const TFieldValue &ACell)
    {
        switch (ACell.FieldType()) {
        case TThSafeFieldType::tftNull: return TValue();
        case TThSafeFieldType::tftFloat: return Float(ACell.FloatValue());
        case TThSafeFieldType::tftInteger: return Integer(ACell.IntValue());
        case TThSafeFieldType::tftBoolean: return Boolean(ACell.BoolValue());
        // A date is kept as its plain double in FFloat and becomes an Rtl::TDateTime again only in
        // ToCell.
        case TThSafeFieldType::tftDateTime: return TValue(TThSafeFieldType::tftDateTime, ACell.DateTimeValue().Value());
        case TThSafeFieldType::tftString: return Text(ACell.StringValue());
        }
        Q_UNREACHABLE();
    }

    TFieldValue ToCell() const
    {
        switch (FType) {
        case TThSafeFieldType::tftNull: break;
        case TThSafeFieldType::tftFloat: return FFloat;
        case TThSafeFieldType::tftInteger: return FInt;
        case TThSafeFieldType::tftBoolean: return FInt != 0;
        case TThSafeFieldType::tftDateTime: return Rtl::TDateTime(FFloat);
        case TThSafeFieldType::tftString: return FText;
        }
        // Reached by null alone; a default cell stands for it.
        return TFieldValue();
    }

    TThSafeFieldType Type() const { return FType; }
    bool IsNull() const { return FType == TThSafeFieldType::tftNull; }
    bool IsText() const { return FType == TThSafeFieldType::tftString; }
    bool IsNumber() const { return FType == TThSafeFieldType::tftFloat || FType == TThSafeFieldType::tftInteger; }

    // Number for arithmetic: 7 gives 7.0, TRUE gives 1.0, and text is converted by TFieldValue.
    // Dates and nulls take the default and give 0.0; ApplyBinary has turned null operands away
    // before it asks.
    double AsFloat() const
    {
        switch (FType) {
        case TThSafeFieldType::tftFloat: return FFloat;
        case TThSafeFieldType::tftInteger: return double(FInt);
        case TThSafeFieldType::tftBoolean: return FInt != 0 ? 1.0 : 0.0;
        case TThSafeFieldType::tftString: return ToCell().AsFloat();
        default: return 0.0;
        }
    }

    bool AsBoolean() const
    {
        switch (FType) {
        case TThSafeFieldType::tftFloat: return FFloat != 0.0;
        case TThSafeFieldType::tftInteger:
        case TThSafeFieldType::tftBoolean: return FInt != 0;
        case TThSafeFieldType::tftString: return ToCell().AsBoolean();
        default: return false;
        }
    }

    QString AsString() const { return IsText() ? FText : ToCell().AsString(); }

    int CompareTo(const TValue &AOther) const
    {
        // Two integers are compared as integers because a double holds them exactly only up to
        // 2^53: 9007199254740993 and 9007199254740992 would become the same double and compare
        // equal.
        if (FType == TThSafeFieldType::tftInteger && AOther.FType == TThSafeFieldType::tftInteger)
            return FInt < AOther.FInt ? -1 : (FInt > AOther.FInt ? 1 : 0);
        if (IsNumber() && AOther.IsNumber()) {
            // A NaN compares equal to everything, as CompareTo has it.
            const double a = AsFloat();
            const double b = AOther.AsFloat();
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        // Any pair that is not two numbers builds cells and follows TFieldValue's own ordering, so
        // mixed kinds and nulls need no rules here.
        return ToCell().CompareTo(AOther.ToCell());
    }

private:
    TValue(TThSafeFieldType AType, double AValue) : FType(AType), FFloat(AValue) {}

    // The tag decides which union member may be read: FInt for integers and booleans, FFloat for
    // floats and dates. A new kind has to be added to Of, ToCell and the conversions together.
    TThSafeFieldType FType = TThSafeFieldType::tftNull;
    union {
        qint64 FInt = 0;   // tftInteger, tftBoolean as 0 or 1
        double FFloat;     // tftFloat, tftDateTime
    };
    QString FText;         // tftString
};

// Both operands of MOD and DIV as 64-bit integers; false when one has none (NaN, an infinity,
// beyond the range), which gives null.
bool IntegerOperands(const TValue &ALeft, const TValue &ARight, qint64 &A, qint64 &B)
{
    // Operands pass through double and lose their fraction before they are used, so 7 DIV 2.9
    // works on 7 and 2 and gives 3.
    if (!Rtl::TryTrunc(ALeft.AsFloat(), A) || !Rtl::TryTrunc(ARight.AsFloat(), B))
        return false;
    // Tested after truncation, so a divisor of 0.5 also counts as zero and throws. Plain division
    // differs: a zero divisor there gives null.
    if (B == 0)
        throw Rtl::EMathError(QStringLiteral("Division by zero"));
    return true;
}

// Rewrites the SQL wildcards into those of a file mask and lets MatchesMask decide: the pattern
// A_% becomes A?*. The rewriting is done on a copy, since the pattern belongs to the caller.
bool Like(const QString &AText, const QString &APattern)
{
    QString mask = APattern;
    for (QChar &c : mask) {
        if (c == u'%')
            c = u'*';
        else if (c == u'_')
            c = u'?';
    }
    return Rtl::MatchesMask(AText, mask);
}

// Two numbers meet most operators on the hot path; false leaves the pair to ApplyBinary.
inline bool ApplyToNumbers(TExpressionOperator AOperator, const TValue &ALeft, const TValue &ARight, TValue &AResult)
{
    using enum TExpressionOperator;
    if (!ALeft.IsNumber() || !ARight.IsNumber())
        return false;
    // Both operands are read before AResult is written, because Run passes the left operand and
    // the result as the same object.
    const double a = ALeft.AsFloat();
    const double b = ARight.AsFloat();
    switch (AOperator) {
    // Arithmetic on two numbers gives a float even when both are integers: 2 + 3 is 5.0. Only MOD
    // and DIV produce integers.
    case eoPlus: AResult = TValue::Float(a + b); return true;
    case eoMinus: AResult = TValue::Float(a - b); return true;
    case eoMultiply: AResult = TValue::Float(a * b); return true;
    case eoLess: AResult = TValue::Boolean(a < b); return true;
    case eoGreater: AResult = TValue::Boolean(a > b); return true;
    // Division, MOD, DIV and the remaining operators need the checks or the comparison in
    // ApplyBinary.
    default: return false;
    }
}

TValue ApplyBinary(TExpressionOperator AOperator, const TValue &ALeft, const TValue &ARight)
{
    using enum TExpressionOperator;
    // Null spreads through every operator except IS and IS NOT, AND and OR included, so FALSE AND
    // NULL is null. With a null on the right, 5 IS NULL gives false and 5 IS NOT NULL gives true.
    // When neither side is null, those two operators fall to the default below and give null.
    if (ALeft.IsNull() || ARight.IsNull()) {
        if (AOperator == eoIs)
            return TValue::Boolean(ALeft.IsNull());
        if (AOperator == eoIsNot)
            return TValue::Boolean(!ALeft.IsNull());
        return TValue();
    }
    switch (AOperator) {
    case eoPlus:
        // One text operand is enough to make plus a concatenation: 'a' + 1 gives 'a1'. Only pairs
        // without text are added as numbers.
        if (ALeft.IsText() || ARight.IsText())
            return TValue::Text(ALeft.AsString() + ARight.AsString());
        return TValue::Float(ALeft.AsFloat() + ARight.AsFloat());
    case eoMinus: return TValue::Float(ALeft.AsFloat() - ARight.AsFloat());
    case eoMultiply: return TValue::Float(ALeft.AsFloat() * ARight.AsFloat());
    case eoDivide: {
        // The divisor is tested as a double, so 0, FALSE and text that converts to zero all lead
        // to null here.
        const double divisor = ARight.AsFloat();
        if (divisor == 0.0)
            return TValue();
        return TValue::Float(ALeft.AsFloat() / divisor);
    }
    case eoMod: {
        qint64 a = 0, b = 0;
        // The remainder takes the sign of the left operand, as in C++: -7 MOD 3 is -1.
        if (!IntegerOperands(ALeft, ARight, a, b))
            return TValue();
        // The minimum divided by -1 has no remainder to speak of, and C++ leaves it undefined.
        return TValue::Integer(b == -1 ? 0 : a % b);
    }
    case eoDiv: {
        qint64 a = 0, b = 0;
        if (!IntegerOperands(ALeft, ARight, a, b))
            return TValue();
        // The quotient would be 2^63, one more than qint64 can hold, so this single pair gives
        // null. Other quotients fit and are cut toward zero: -7 DIV 2 is -3.
        if (b == -1 && a == std::numeric_limits<qint64>::min())
            return TValue();
        return TValue::Integer(a / b);
    }
    case eoEqual: return TValue::Boolean(ALeft.CompareTo(ARight) == 0);
    case eoNotEqual: return TValue::Boolean(ALeft.CompareTo(ARight) != 0);
    case eoLess: return TValue::Boolean(ALeft.CompareTo(ARight) < 0);
    case eoGreater: return TValue::Boolean(ALeft.CompareTo(ARight) > 0);
    case eoLessOrEqual: return TValue::Boolean(ALeft.CompareTo(ARight) <= 0);
    case eoGreaterOrEqual: return TValue::Boolean(ALeft.CompareTo(ARight) >= 0);
    case eoLike: return TValue::Boolean(Like(ALeft.AsString(), ARight.AsString()));
    // Both operands have already been computed by the time this runs, so the C++ short circuit
    // saves a conversion but never skips a function call in the expression.
    case eoAnd: return TValue::Boolean(ALeft.AsBoolean() && ARight.AsBoolean());
    case eoOr: return TValue::Boolean(ALeft.AsBoolean() || ARight.AsBoolean());
    default: return TValue();
    }
}

// The key form for variables and functions, whose names ignore case whatever FCaseSensitive says;
// that switch governs calculated fields only. It has to agree with FUpperName in the nodes, which
// the lookups during a run use.
QString UpperName(const QString &AName) { return Rtl::UpperCase(AName); }

} // namespace

// A tree flattened into postfix steps that run over a stack of values. Running makes no nested
// call per node, so a chain as long as the text (a OR b OR c ...) costs no machine stack; building
// walks such chains with a loop for the same reason. Everything else nests no deeper than the
// parser allows.
class TExpressionProgram {
public:
    // Steps for fields, variables and calls keep plain pointers into the tree, so the tree must
    // outlive the program and stay where it is. Literals are copied into FConstants.
    explicit TExpressionProgram(const TExpressionNode &ARoot) { Emit(ARoot); }

    // Executes the steps from first to last, with each node's code leaving exactly one value on
    // the stack. For 2 + 3 * 4 the stack grows to 2, 3, 4, shrinks to 2, 12.0 and ends as 14.0.
    // The program itself is not changed and the stack is local, so a function or calculated field
    // may start another run, even of the same program, in the middle of this one.
    TFieldValue Run(TkvtExpressionEngine &AEngine, TExpressionContext *AContext) const
    {
        QVarLengthArray<TValue, kInlineValues> stack;
        const auto pop = [&stack] {
            Q_ASSERT(!stack.isEmpty());
            TValue value = std::move(stack.last());
            stack.removeLast();
            return value;
        };
        const size_t end = FCode.size();
        for (size_t pc = 0; pc < end;) {
            // The counter moves on before the step runs, so a jump simply overwrites it.
            const TInstruction &step = FCode[pc++];
            switch (step.Step) {
            case TStep::sLiteral: stack.append(FConstants[size_t(step.Argument)]); break;
            case TStep::sNull: stack.append(TValue()); break;
            case TStep::sField: stack.append(Field(*step.Node, AEngine, AContext)); break;
            case TStep::sVariable: stack.append(Variable(*step.Node, AEngine, AContext)); break;
            case TStep::sUnary: stack.last() = Unary(step.Operator, stack.last()); break;
            case TStep::sBinary: {
                // The right operand was emitted last and lies on top. The left one stays in its
                // slot, which then receives the result without another push.
                const TValue right = pop();
                TValue &left = stack.last();
                if (!ApplyToNumbers(step.Operator, left, right, left))
                    left = ApplyBinary(step.Operator, left, right);
                break;
            }
            case TStep::sCall: {
                Q_ASSERT(stack.size() >= step.Argument);
                // The arguments are a view into the stack, so they may be dropped only after the
                // call has returned. A call with 3 arguments on a stack of 5 values leaves 2 and
                // then pushes its result, which makes 3.
                TValue result = Call(*step.Node, AEngine, AContext,
                                     std::span<const TValue>(stack.end() - step.Argument, size_t(step.Argument)));
                stack.resize(stack.size() - step.Argument);
                stack.append(std::move(result));
                break;
            }
            case TStep::sJumpUnlessTrue: {
                const TValue condition = pop();
                // A null condition counts as not true and takes the ELSE branch; it does not make
                // the whole IF null.
                if (condition.IsNull() || !condition.AsBoolean())
                    pc = size_t(step.Argument);
                break;
            }
            case TStep::sJump:
                // Jumps lead forward only, so a run always ends. A target equal to the number of
                // steps is valid and means the expression is finished.
                Q_ASSERT(size_t(step.Argument) > pc && size_t(step.Argument) <= end);
                pc = size_t(step.Argument);
                break;
            case TStep::sCaseTest: {
                // Under the compared value lies the selector, which a match drops.
                const TValue compared = pop();
                // CompareTo is called directly, without ApplyBinary's rule for nulls, so
                // TFieldValue's comparison decides whether a null selector matches. After a
                // mismatch the selector stays for the next test or for the final sPop.
                if (stack.last().CompareTo(compared) == 0)
                    stack.removeLast();
                else
                    pc = size_t(step.Argument);
                break;
            }
            case TStep::sPop: stack.removeLast(); break;
            }
        }
        Q_ASSERT(stack.size() == 1);
        return stack.last().ToCell();
    }

private:
    enum class TStep : quint8 {
        sLiteral,          // push constant Argument
        sNull,             // push null
        sField,            // push the field Node
        sVariable,         // push the variable Node
        sUnary,            // apply Operator to the top
        sBinary,           // apply Operator to the two top values
        sCall,             // call the function Node with the Argument top values
        sJumpUnlessTrue,   // pop; continue at Argument unless true
        sJump,             // continue at Argument
        sCaseTest,         // pop; on a match with the selector below drop it, else continue at Argument
        sPop               // drop the top
    };
    // Argument is a constant index, an argument count or a jump target, depending on Step. Node is
    // set only for fields, variables and calls.
    struct TInstruction {
        TStep Step;
        TExpressionOperator Operator = TExpressionOperator::eoNone;
        qint32 Argument = 0;
        const TExpressionNode *Node = nullptr;
    };

    // Returns the index of the new step so that a forward jump can be completed later by Land. An
    // index stays valid while FCode grows, where a pointer or reference might not.
    size_t Add(TStep AStep, qint32 AArgument = 0, const TExpressionNode *ANode = nullptr,
               TExpressionOperator AOperator = TExpressionOperator::eoNone)
    {
        FCode.push_back(TInstruction{AStep, AOperator, AArgument, ANode});
        return FCode.size() - 1;
    }
    // Points a jump emitted earlier at the next step.
    void Land(size_t AJump) { FCode[AJump].Argument = qint32(FCode.size()); }

    // Emit and the loop in EmitChain share this test. A misshapen binary node at the bottom of a
    // chain therefore ends the loop and goes to Emit, which turns it into a null.
    static bool IsBinary(const TExpressionNode &ANode)
    {
        return ANode.FNodeType == TNodeType::ntBinaryOp && ANode.FChildren.size() == 2;
    }

    // A node of the wrong shape (a hand-built tree) gives null.
    void Emit(const TExpressionNode &ANode)
    {
        const auto &children = ANode.FChildren;
        switch (ANode.FNodeType) {
        case TNodeType::ntLiteral:
            // Converted once while building, so a run only copies the finished value.
            FConstants.push_back(TValue::Of(ANode.FValue));
            Add(TStep::sLiteral, qint32(FConstants.size() - 1));
            return;
        case TNodeType::ntField: Add(TStep::sField, 0, &ANode); return;
        case TNodeType::ntVariable: Add(TStep::sVariable, 0, &ANode); return;
        case TNodeType::ntUnaryOp:
            if (children.size() != 1)
                break;
            Emit(*children[0]);
            Add(TStep::sUnary, 0, nullptr, ANode.FOperatorKind);
            return;
        case TNodeType::ntBinaryOp:
            if (!IsBinary(ANode))
                break;
            EmitChain(ANode);
            return;
        case TNodeType::ntFunction:
            // Arguments are emitted left to right and so lie on the stack in the order the
            // function expects.
            for (const auto &child : children)
                Emit(*child);
            Add(TStep::sCall, qint32(children.size()), &ANode);
            return;
        case TNodeType::ntCondition:
            // IF and CASE share one node type and are told apart by name; anything other than IF
            // is laid out as a CASE.
            if (ANode.FUpperName == u"IF") {
                if (children.size() != 3)
                    break;
                EmitIf(ANode);
                return;
            }
            if (children.empty())
                break;
            EmitCase(ANode);
            return;
        }
        // The breaks above arrive here. Pushing a null keeps the promise of one value per node, so
        // the code around a malformed child still finds the stack as it expects.
        Add(TStep::sNull);
    }

    // Left operands first, always both, down the left spine with a loop.
    void EmitChain(const TExpressionNode &ANode)
    {
        std::vector<const TExpressionNode *> spine;
        const TExpressionNode *node = &ANode;
        // For a - b - c the tree is (a - b) - c. The loop collects the outer minus, then the inner
        // one, and stops at a. Walking the list backwards emits a, b, minus, c, minus, which keeps
        // the grouping to the left.
        while (IsBinary(*node)) {
            spine.push_back(node);
            node = node->FChildren[0].get();
        }
        Emit(*node);
        for (auto link = spine.rbegin(); link != spine.rend(); ++link) {
            // Only right operands recurse, so a long chain to the left adds no depth while
            // building.
            Emit(*(*link)->FChildren[1]);
            Add(TStep::sBinary, 0, nullptr, (*link)->FOperatorKind);
        }
    }

    // Only the chosen branch runs.
    void EmitIf(const TExpressionNode &ANode)
    {
        Emit(*ANode.FChildren[0]);
        // The target is unknown until the first branch has been emitted. For IF(1, 2, 3) the steps
        // are 0: literal 1, 1: jump unless true to 4, 2: literal 2, 3: jump to 5, 4: literal 3.
        const size_t toElse = Add(TStep::sJumpUnlessTrue);
        Emit(*ANode.FChildren[1]);
        const size_t toEnd = Add(TStep::sJump);
        // Must follow the jump that closes the first branch; landing earlier would send a false
        // condition to that jump and past the ELSE branch.
        Land(toElse);
        Emit(*ANode.FChildren[2]);
        Land(toEnd);
    }

    // The selector once, then each compared value until one matches; the ELSE value or null.
    void EmitCase(const TExpressionNode &ANode)
    {
        const auto &parts = ANode.FChildren;
        Emit(*parts[0]);
        std::vector<size_t> toEnd;
        size_t i = 1;
        // The parts are a selector, pairs of compared value and result, and perhaps an ELSE. With
        // 4 parts the loop handles 1 and 2 and leaves i at 3, the ELSE. With 3 parts i also ends
        // at 3, which is past the end, so a null is emitted.
        for (; i + 1 < parts.size(); i += 2) {
            Emit(*parts[i]);
            const size_t toNext = Add(TStep::sCaseTest);
            Emit(*parts[i + 1]);
            toEnd.push_back(Add(TStep::sJump));
            Land(toNext);
        }
        // Reached only when nothing matched, with the selector still on the stack. A match has
        // dropped it already, so both ways arrive at the end with one value.
        Add(TStep::sPop);
        if (i < parts.size())
            Emit(*parts[i]);
        else
            Add(TStep::sNull);
        for (const size_t jump : toEnd)
            Land(jump);
    }

    // The field's column in the record's table, resolved again only when that table's schema
    // changed. Generation and column share one word, so threads evaluating at once never see one
    // without the other.
    static int Column(const TExpressionNode &ANode, const TkvtDataList &ATable)
    {
        // The low 24 bits hold the column plus one and the high 40 bits the generation. Generation
        // 5 with column 2 is stored as 5 * 2^24 + 3 = 83886083; reading masks out 3 and returns 2.
        // A field that is not found, -1, is stored as 0, so a miss is remembered too.
        constexpr int kColumnBits = 24;
        constexpr quint64 kColumnMask = (quint64(1) << kColumnBits) - 1;
        const quint64 generation = ATable.SchemaGeneration();
        // Relaxed order is enough, because the word is complete in itself and no other memory is
        // read on the strength of it.
        const quint64 cached = ANode.FColumnCache.load(std::memory_order_relaxed);
        if (cached >> kColumnBits == generation)
            return int(cached & kColumnMask) - 1;
        const int column = ATable.GetFieldIndex(ANode.FLowerName);
        // A generation or column too large for its share of the word is not cached, as it would
        // spill into the other part; such a field is looked up on each use.
        if (generation < (quint64(1) << (64 - kColumnBits)) && quint64(column + 1) <= kColumnMask)
            ANode.FColumnCache.store(generation << kColumnBits | quint64(column + 1), std::memory_order_relaxed);
        return column;
    }

    // A stored non-null value wins; a missing or null one gives way to a calculated field.
    static TValue Field(const TExpressionNode &ANode, TkvtExpressionEngine &AEngine, TExpressionContext *AContext)
    {
        // Without a context, a record or an owning table there is nothing to resolve the name
        // against, so the field is null and calculated fields are not tried.
        if (!AContext || !AContext->FRecord)
            return TValue();
        TkvtDataRecord *record = AContext->FRecord;
        const TkvtDataList *owner = record->Owner();
        if (!owner)
            return TValue();
        TValue value = TValue::Of(record->GetFieldByIndex(Column(ANode, *owner)));
        if (!value.IsNull() || AEngine.FCalculatedFields.empty())
            return value;
        // The key has to be formed just as NormalizeFieldName forms it, or fields stored by
        // AddCalculatedField would not be found.
        const auto found = AEngine.FCalculatedFields.find(AEngine.FCaseSensitive ? ANode.FName : ANode.FUpperName);
        if (found == AEngine.FCalculatedFields.end())
            return value;
        // The calculated field runs in a fresh context, so it sees the engine-wide variables but
        // not those set only in the calling context.
        return TValue::Of(AEngine.Calculate(found->second, record));
    }

    // The context's own variable, else the engine-wide one.
    static TValue Variable(const TExpressionNode &ANode, const TkvtExpressionEngine &AEngine,
                           const TExpressionContext *AContext)
    {
        if (AContext) {
            const auto found = AContext->FVariables.constFind(ANode.FUpperName);
            if (found != AContext->FVariables.cend())
                return TValue::Of(*found);
        }
        const QHash<QString, TFieldValue> &engineWide = AEngine.FContext->FVariables;
        const auto found = engineWide.constFind(ANode.FUpperName);
        return found != engineWide.cend() ? TValue::Of(*found) : TValue();
    }

    static TValue Unary(TExpressionOperator AOperator, const TValue &AOperand)
    {
        switch (AOperator) {
        // Unary plus hands the operand back unchanged, text included, while minus always gives a
        // float: -5 becomes -5.0.
        case TExpressionOperator::eoPlus: return AOperand;
        case TExpressionOperator::eoMinus: return AOperand.IsNull() ? TValue() : TValue::Float(-AOperand.AsFloat());
        case TExpressionOperator::eoNot: return AOperand.IsNull() ? TValue() : TValue::Boolean(!AOperand.AsBoolean());
        default: return TValue();
        }
    }

    // Looked up after the arguments ran, so a function registered meanwhile is found.
    static TValue Call(const TExpressionNode &ANode, TkvtExpressionEngine &AEngine, TExpressionContext *AContext,
                       std::span<const TValue> AArgs)
    {
        // Names and argument counts are checked here at run time, so an expression with an unknown
        // function compiles and fails only when the call is reached. A call in a branch that is
        // not taken raises nothing.
        const auto found = AEngine.FFunctions.constFind(ANode.FUpperName);
        if (found == AEngine.FFunctions.cend())
            throw Rtl::Exception(QStringLiteral("Unknown function: %1").arg(ANode.FName));
        const qsizetype count = qsizetype(AArgs.size());
        if (count < found->MinArgs)
            throw Rtl::Exception(
                QStringLiteral("Function %1 requires at least %2 arguments").arg(ANode.FName).arg(found->MinArgs));
        // A negative MaxArgs means there is no upper limit.
        if (found->MaxArgs >= 0 && count > found->MaxArgs)
            throw Rtl::Exception(
                QStringLiteral("Function %1 accepts at most %2 arguments").arg(ANode.FName).arg(found->MaxArgs));
        QVarLengthArray<TFieldValue, kInlineArguments> args;
        for (const TValue &arg : AArgs)
            args.append(arg.ToCell());
        // A copy: the function may register functions and so replace itself while it runs.
        const TCustomFunction function = found->Func;
        return TValue::Of(function(std::span<const TFieldValue>(args.data(), size_t(count)), AContext));
    }

    std::vector<TInstruction> FCode;
    std::vector<TValue> FConstants;
};

// ---- Context ----

TExpressionContext::TExpressionContext(TkvtExpressionEngine *AEngine) : FEngine(AEngine) {}

void TExpressionContext::SetVariable(const QString &AName, const TFieldValue &AValue)
{
    // Setting a name again, in whatever case, replaces the earlier value.
    FVariables.insert(UpperName(AName), AValue);
}

TFieldValue TExpressionContext::GetVariable(const QString &AName) const
{
    // An unset variable gives a null cell, the same as one set to null; HasVariable tells the two
    // apart.
    return FVariables.value(UpperName(AName));
}

bool TExpressionContext::HasVariable(const QString &AName) const { return FVariables.contains(UpperName(AName)); }

// ---- Compiled expression ----

TCompiledExpression::TCompiledExpression(const QString &ASource, std::unique_ptr<TExpressionNode> ARoot,
                                         TkvtExpressionEngine *AEngine)
    : FSource(ASource), FRoot(std::move(ARoot)), FEngine(AEngine)
{
    // The engine is kept as a plain pointer and used by each Evaluate, so it must outlive the
    // compiled expressions it made.
    Q_ASSERT(FEngine);
    if (FRoot)
        FProgram = std::make_unique<const TExpressionProgram>(*FRoot);
}

// Defined here because deleting the program through its unique_ptr needs the complete
// TExpressionProgram type.
TCompiledExpression::~TCompiledExpression() = default;

TFieldValue TCompiledExpression::Evaluate(TExpressionContext *AContext) const
{
    // Without a tree there is no program, and the result is null.
    return FProgram ? FProgram->Run(*FEngine, AContext) : TFieldValue();
}

TFieldValue TCompiledExpression::Evaluate(TkvtDataRecord *ARecord) const
{
    // Each call builds a context of its own. A caller with many records can reuse one by calling
    // the overload that takes a context.
    const std::unique_ptr<TExpressionContext> context = FEngine->CreateContext();
    context->SetCurrentRecord(ARecord);
    return Evaluate(context.get());
}

TFieldValue TCompiledExpression::Evaluate(TkvtDataRecord *ARecord, TkvtDataList *ADataList) const
{
    const std::unique_ptr<TExpressionContext> context = FEngine->CreateContext();
    context->SetCurrentRecord(ARecord);
    context->SetDataList(ADataList);
    return Evaluate(context.get());
}

// ---- Engine ----

// Marks a calculated field as being computed for a record while the guard lives.
class TkvtExpressionEngine::TCalculationGuard {
public:
    TCalculationGuard(TkvtExpressionEngine &AEngine, const TCalculatedField &AField, const TkvtDataRecord *ARecord)
        : FEngine(AEngine)
    {
        // The entry pairs the compiled expression with the record, so the same field may be in
        // progress for two different records. A field named Total whose text reads Total gets the
        // stored value if there is one; if that is null the lookup comes back here for the same
        // record and throws.
        const std::pair<const TCompiledExpression *, const TkvtDataRecord *> entry{AField.Compiled.get(), ARecord};
        for (const auto &active : FEngine.FCalculating)
            if (active == entry)
                throw Rtl::Exception(QStringLiteral("Circular reference in calculated field %1").arg(AField.FieldName));
        // Bounds the machine stack, since every nested calculated field is a Run inside a Run. It
        // stops long chains and those that move from record to record, which the pair test does
        // not notice.
        if (int(FEngine.FCalculating.size()) >= kMaxCalculatedFieldNesting)
            throw Rtl::Exception(QStringLiteral("Calculated field %1 nests more than %2 calculated fields")
                                     .arg(AField.FieldName)
                                     .arg(kMaxCalculatedFieldNesting));
        // Added only after both checks pass. If the constructor throws, the destructor does not
        // run and nothing is popped by mistake.
        FEngine.FCalculating.push_back(entry);
    }
    // Removing the last entry is correct because guards live on the call stack and end in reverse
    // order.
    ~TCalculationGuard() { FEngine.FCalculating.pop_back(); }
    TCalculationGuard(const TCalculationGuard &) = delete;
    TCalculationGuard &operator=(const TCalculationGuard &) = delete;

private:
    TkvtExpressionEngine &FEngine;
};

TkvtExpressionEngine::TkvtExpressionEngine(TkvtDataList *ADataList)
    : FDataList(ADataList), FContext(std::make_unique<TExpressionContext>(this))
{
    RegisterBuiltInFunctions();
}

TkvtExpressionEngine::~TkvtExpressionEngine() = default;

std::unique_ptr<TCompiledExpression> TkvtExpressionEngine::Compile(const QString &AExpression)
{
    // Nothing is cached: the Evaluate overloads that take text parse it on each call, so an
    // expression used repeatedly is better compiled once and kept. Syntax errors leave here as
    // exceptions.
    TExpressionParser parser(AExpression);
    return std::make_unique<TCompiledExpression>(AExpression, parser.Parse(), this);
}

TFieldValue TkvtExpressionEngine::Evaluate(const QString &AExpression, TkvtDataRecord *ARecord)
{
    return Compile(AExpression)->Evaluate(ARecord);
}

TFieldValue TkvtExpressionEngine::Evaluate(const QString &AExpression, TExpressionContext *AContext)
{
    return Compile(AExpression)->Evaluate(AContext);
}

TFieldValue TkvtExpressionEngine::Evaluate(const QString &AExpression)
{
    const std::unique_ptr<TCompiledExpression> compiled = Compile(AExpression);
    const std::unique_ptr<TExpressionContext> context = CreateContext();
    return compiled->Evaluate(context.get());
}

bool TkvtExpressionEngine::ValidateSyntax(const QString &AExpression, QString &AError) const
{
    try {
        // Parses and drops the tree. Success says nothing about functions, argument counts or
        // fields, which are resolved only during a run.
        TExpressionParser(AExpression).Parse();
        AError.clear();
        return true;
    } catch (const Rtl::Exception &e) {
        AError = e.Message();
        return false;
    }
}

QString TkvtExpressionEngine::NormalizeFieldName(const QString &AFieldName) const
{
    return FCaseSensitive ? AFieldName : Rtl::UpperCase(AFieldName);
}

void TkvtExpressionEngine::AddCalculatedField(const QString &AFieldName, const QString &AExpression)
{
    const QString key = NormalizeFieldName(AFieldName);
    FCalculatedFields.erase(key);
    // The field keeps the name as the caller spelled it, for use in messages, while the map key is
    // the normalized form.
    TCalculatedField field{AFieldName, AExpression, Compile(AExpression), {}};
    FCalculatedFields.insert_or_assign(key, std::move(field));
}

void TkvtExpressionEngine::RemoveCalculatedField(const QString &AFieldName)
{
    FCalculatedFields.erase(NormalizeFieldName(AFieldName));
}

bool TkvtExpressionEngine::IsCalculatedField(const QString &AFieldName) const
{
    return FCalculatedFields.contains(NormalizeFieldName(AFieldName));
}

TFieldValue TkvtExpressionEngine::Calculate(const TCalculatedField &AField, TkvtDataRecord *ARecord)
{
    // Holds the compiled expression for the whole run, since a custom function may remove or
    // replace the field meanwhile. It is declared before the guard and so is released after it,
    // which keeps the address unique while it stands in FCalculating.
    const std::shared_ptr<const TCompiledExpression> compiled = AField.Compiled;
    const TCalculationGuard guard(*this, AField, ARecord);
    const std::unique_ptr<TExpressionContext> context = CreateContext();
    context->SetCurrentRecord(ARecord);
    return compiled->Evaluate(context.get());
}

// Always computes, even when the record has a stored value under that name; a field reference
// inside an expression prefers the stored one. An unknown name gives null.
TFieldValue TkvtExpressionEngine::GetCalculatedValue(const QString &AFieldName, TkvtDataRecord *ARecord)
{
    const auto found = FCalculatedFields.find(NormalizeFieldName(AFieldName));
    return found == FCalculatedFields.end() ? TFieldValue() : Calculate(found->second, ARecord);
}

void TkvtExpressionEngine::RecalculateRecord(TkvtDataRecord *ARecord)
{
    // A snapshot: a custom function may add or remove calculated fields meanwhile.
    std::vector<TCalculatedField> fields;
    fields.reserve(FCalculatedFields.size());
    // The copies share the compiled expressions with the map, so the guard recognizes a field as
    // the same one whether it is reached from here or through a reference.
    for (const auto &[key, field] : FCalculatedFields)
        fields.push_back(TCalculatedField{field.FieldName, field.Expression, field.Compiled, {}});
    for (const TCalculatedField &field : fields)
        Calculate(field, ARecord);
}

void TkvtExpressionEngine::RecalculateAll()
{
    if (!FDataList || FCalculatedFields.empty())
        return;
    // Held until the last record is done, custom functions included, so writers that take this
    // lock wait for the whole pass.
    const Threading::TReadGuard read(FDataList->Lock());
    for (TkvtDataRecord *record : FDataList->GetAll())
        RecalculateRecord(record);
}

void TkvtExpressionEngine::RegisterFunction(const QString &AName, qint32 AMinArgs, qint32 AMaxArgs,
                                            TCustomFunction AFunc)
{
    // A function registered under an existing name replaces it, in whatever case the name is
    // written.
    FFunctions.insert(UpperName(AName), TFunctionInfo{AName, AMinArgs, AMaxArgs, std::move(AFunc)});
}

bool TkvtExpressionEngine::HasFunction(const QString &AName) const { return FFunctions.contains(UpperName(AName)); }

void TkvtExpressionEngine::SetVariable(const QString &AName, const TFieldValue &AValue)
{
    FContext->SetVariable(AName, AValue);
}

TFieldValue TkvtExpressionEngine::GetVariable(const QString &AName) const { return FContext->GetVariable(AName); }

std::unique_ptr<TExpressionContext> TkvtExpressionEngine::CreateContext()
{
    auto context = std::make_unique<TExpressionContext>(this);
    context->FDataList = FDataList;
    // The context starts with the engine's variables as they are now. Since its own copy is
    // searched first, a later SetVariable on the engine does not change the value an existing
    // context sees for a name it already holds.
    context->FVariables = FContext->FVariables;
    return context;
}

// ---- Per-table registry ----

TkvtExpressionEngine *GetExpressionEngine(TkvtDataList *ADataList)
{
    // Each list has its own engine, kept by the registry; a null list leads to the one shared
    // engine below, which has no list.
    if (ADataList)
        return ServiceRegistry<TkvtExpressionEngine>().Get(ADataList);
    static std::mutex sharedMutex;
    static std::unique_ptr<TkvtExpressionEngine> shared;
    // Callers that arrive together for the first time wait here, so a single shared engine is
    // built and later calls return the same one.
    const std::lock_guard lock(sharedMutex);
    if (!shared)
        shared = std::make_unique<TkvtExpressionEngine>(nullptr);
    return shared.get();
}

void FreeExpressionEngine(TkvtDataList *ADataList)
{
    // A null list is ignored: the shared engine is not in the registry and lasts until the program
    // ends.
    if (ADataList)
        ServiceRegistry<TkvtExpressionEngine>().Free(ADataList);
}
