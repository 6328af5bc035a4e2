/*
 * Keeps a table's validation rules and runs them over a field, a record or the whole table. The
 * Add methods wrap a check and its message into a rule, and Register files it under its
 * lower-cased field name. ValidateRecord and ValidateField collect the messages of failed rules,
 * and the whole-table methods call them under the table's read lock. Uniqueness rules share a
 * TValueCounter with that pass: TPassScope has it count the column once, while a check outside a
 * pass scans the table. Most ready-made rules let a null cell through, so a mandatory field needs
 * a required rule besides.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Validation.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.RWLock.h"

// Must stand before the pcre2.h include: it maps the generic pcre2_ names to the 16-bit functions,
// whose code units match the UTF-16 that QString holds.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QHash>

#include <cmath>
#include <new>
#include <utility>

namespace {

// Anchored at both ends, so blanks around the text make it fail. The domain needs a dot followed
// by at least two Latin letters; both letter cases are listed because this pattern is compiled
// case-sensitive.
const QString kEmailPattern = QStringLiteral(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)");
// Checks the characters and the length only: an optional plus, then 7 to 20 digits, blanks,
// brackets or hyphens. Seven brackets would match, which is why AddPhoneRule counts the digits as
// well.
const QString kPhonePattern = QStringLiteral(R"(^[\+]?[0-9\s\(\)\-]{7,20}$)");
// At least two characters must follow the slashes, the first of them not a blank or one of / $ . ?
// #. The scheme is written in lower case, so AddUrlRule compiles the pattern caseless.
const QString kUrlPattern = QStringLiteral(R"(^(https?|ftp):\/\/[^\s/$.?#].[^\s]*$)");
// Four decimal groups of 0 to 255, so IPv4 alone. 256 fits none of the alternatives and fails,
// while leading zeros as in 007 pass through the last one.
const QString kIPPattern = QStringLiteral(
    R"(^((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$)");
// The ranges а-я and А-Я do not contain ё and Ё, whose code points lie outside them, so both are
// listed separately.
const QString kLettersPattern = QStringLiteral("^[a-zA-Zа-яА-ЯёЁ]+$");
const QString kLettersDigitsPattern = QStringLiteral("^[a-zA-Zа-яА-ЯёЁ0-9]+$");
const QString kDigitsPattern = QStringLiteral("^[0-9]+$");

// Digits wanted after the pattern has matched. "12-34-5" has the seven characters the pattern asks
// for but five digits, so it is refused.
constexpr int kMinPhoneDigits = 7;

// Gives a ready-made rule its default text when the caller passes none. The stored message is then
// not empty, so Validate uses it and the validators of these rules can ignore their message
// argument.
QString MessageOr(const QString &AErrorMessage, const QString &ADefault)
{
    return AErrorMessage.isEmpty() ? ADefault : AErrorMessage;
}

// Tells whether nothing is left after trimming, so a text of spaces counts as not filled in.
bool IsBlank(const QString &AText) { return Rtl::Trim(AText).isEmpty(); }

// Decides by the stored type, not by the content: a text cell holding "5" is not numeric, so the
// value rules let it pass unchecked.
bool IsNumeric(const TFieldValue &AValue)
{
    return AValue.FieldType() == TThSafeFieldType::tftInteger || AValue.FieldType() == TThSafeFieldType::tftFloat;
}

// Floats count as dates too, since a TDateTime value is itself a double. Integers and texts do
// not, so the date rules pass them unchecked.
bool IsDate(const TFieldValue &AValue)
{
    return AValue.FieldType() == TThSafeFieldType::tftDateTime || AValue.FieldType() == TThSafeFieldType::tftFloat;
}

// Null and blank text count as missing. Zero and false are values and satisfy a required rule.
bool IsRequiredValue(const TFieldValue &AValue)
{
    return !AValue.IsNull() && !(AValue.FieldType() == TThSafeFieldType::tftString && IsBlank(AValue.StringValue()));
}

// A compiled pattern. Invalid UTF-16 in a text never matches; a pattern that does not compile
// raises when it is first used, so the check that uses it fails rather than the rule's creation.
class TRegex {
public:
    TRegex(const QString &APattern, bool ACaseless)
    {
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        // PCRE2_MATCH_INVALID_UTF lets pcre2_match take a text with lone surrogates without
        // raising an error, so one malformed cell does not end a whole check.
        const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (ACaseless ? PCRE2_CASELESS : 0);
        // The length is passed explicitly, so a zero character inside the pattern does not cut it
        // short. On failure FCode stays null, and that is the state IsMatch tests.
        FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(APattern.utf16()), PCRE2_SIZE(APattern.size()), options,
                              &errorCode, &errorOffset, nullptr);
        if (FCode)
            return;
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(errorCode, buffer, sizeof buffer / sizeof buffer[0]);
        // The message is built now, while the error code and offset are at hand, and kept for
        // IsMatch to raise. A rule with the pattern "[a-z" can therefore be added, and raises at
        // the first value it has to match.
        FError = Rtl::Format(QStringLiteral("Invalid regular expression \"%s\": %s at offset %d"),
                             {APattern, QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer)),
                              qint64(errorOffset)});
    }
    // FCode has a single owner; a copy would free the same compiled pattern twice. Sharing goes
    // through the shared pointer from MakeRegex.
    TRegex(const TRegex &) = delete;
    TRegex &operator=(const TRegex &) = delete;
    // pcre2_code_free accepts null, so a pattern that did not compile needs no test here.
    ~TRegex() { pcre2_code_free(FCode); }

    // Found anywhere in the text.
    bool IsMatch(const QString &AText) const
    {
        if (!FCode)
            throw ERegularExpressionError(FError);
        // Match data is made for each call and sized for the pattern. Calls thus share nothing but
        // the compiled code, which matching leaves unchanged, and the method can stay const.
        pcre2_match_data *data = pcre2_match_data_create_from_pattern(FCode, nullptr);
        if (!data)
            throw std::bad_alloc();
        const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(AText.utf16()), PCRE2_SIZE(AText.size()), 0, 0,
                                   data, nullptr);
        // Freed before the result is looked at, so that neither the returns nor the throw below
        // can leak it.
        pcre2_match_data_free(data);
        if (rc >= 0)
            return true;
        // No match is an ordinary answer. The other negative codes, such as an exceeded match
        // limit, mean the question could not be answered, so they raise instead of passing for an
        // invalid value.
        if (rc == PCRE2_ERROR_NOMATCH)
            return false;
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(rc, buffer, sizeof buffer / sizeof buffer[0]);
        throw ERegularExpressionError(QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer)));
    }

private:
    pcre2_code *FCode = nullptr;
    QString FError;
};

// The validators are lambdas that may be copied, while TRegex cannot be. Capturing a shared
// pointer lets the copies use one compiled pattern, freed with the last of them.
std::shared_ptr<const TRegex> MakeRegex(const QString &APattern, bool ACaseless = false)
{
    return std::make_shared<const TRegex>(APattern, ACaseless);
}

// How often each value occurs in a field of a table. Outside a whole-table check every question
// scans the table. Within one the values are counted once, provided the column's non-null values
// are all of one kind under which CompareTo is an equivalence with a simple key: texts (a..z
// folded), integers (exact), numbers (as doubles, integers only up to 2^53, no NaN), date-times
// (as doubles) or booleans. Columns of mixed kinds, and values of another kind than the column's,
// are still answered by a scan, so the answers are always those of the scan.
class TValueCounter final : public TValidationRule::TTablePass {
public:
    TValueCounter(TkvtDataList *ATable, const QString &ALowerFieldName) : FTable(ATable), FFieldName(ALowerFieldName) {}

    // Counts the column for the outermost pass. A pass opened inside another, as by a validator
    // that itself runs a whole-table check, raises the depth and goes on with the counts already
    // made.
    void Begin() override
    {
        // The depth is raised before the table is tested, so End stays balanced without a table.
        // The kind is then None, and Occurrences answers 0.
        if (FDepth++ > 0 || !FTable)
            return;
        // For a rule on the table being checked, the caller already holds this read lock, so the
        // lock must allow a nested read on the same thread.
        const Threading::TReadGuard read(FTable->Lock());
        std::vector<TFieldValue> values;
        for (const TkvtDataRecord *record : FTable->GetAll()) {
            TFieldValue value = record->GetField(FFieldName);
            // Null cells are left out of both the counts and the choice of kind. The uniqueness
            // rule passes nulls before it asks, so several empty cells are no duplicates.
            if (!value.IsNull())
                values.push_back(std::move(value));
        }
        // The kind depends on the whole column, so it has to be settled before the first key is
        // made: a single 2.5 among integers moves all keys from exact integers to doubles.
        FKind = ColumnKind(values);
        if (FKind == TKind::Text)
            FTextCounts.reserve(qsizetype(values.size()));
        else if (FKind == TKind::Integer)
            FIntegerCounts.reserve(qsizetype(values.size()));
        else if (FKind != TKind::Mixed && FKind != TKind::None)
            FDoubleCounts.reserve(qsizetype(values.size()));
        for (const TFieldValue &value : values) {
            switch (FKind) {
            case TKind::Text: ++FTextCounts[TextKey(value.StringValue())]; break;
            case TKind::Integer: ++FIntegerCounts[value.IntValue()]; break;
            case TKind::Number:
            case TKind::Date:
            case TKind::Boolean: ++FDoubleCounts[DoubleKey(value)]; break;
            case TKind::None:
            // Leaves the maps empty. Fits refuses every value under these kinds, so the empty maps
            // are not mistaken for a count of zero.
            case TKind::Mixed: return;
            }
        }
    }

    // Must be called once for each Begin. Only the outermost End drops the counts; they hold just
    // for that pass, since the table may change afterwards.
    void End() override
    {
        if (--FDepth > 0)
            return;
        FKind = TKind::None;
        FTextCounts.clear();
        FIntegerCounts.clear();
        FDoubleCounts.clear();
    }

    // Records of the table whose value compares equal to AValue.
    qint32 Occurrences(const TFieldValue &AValue) const
    {
        // Both conditions matter: outside a pass the maps are empty, and a value that does not fit
        // may still compare equal to cells stored under another kind of key.
        if (FDepth > 0 && Fits(AValue)) {
            // QHash::value gives 0 for a missing key and inserts nothing, which is the right count
            // for a value the column does not hold.
            switch (FKind) {
            case TKind::Text: return FTextCounts.value(TextKey(AValue.StringValue()));
            case TKind::Integer: return FIntegerCounts.value(AValue.IntValue());
            default: return FDoubleCounts.value(DoubleKey(AValue));
            }
        }
        if (!FTable)
            return 0;
        // The scan compares every record with CompareTo, so its cost grows with the table. For
        // 10,000 records checked one by one that is 100 million comparisons, against a single
        // counting run within a pass.
        const Threading::TReadGuard read(FTable->Lock());
        qint32 count = 0;
        for (const TkvtDataRecord *record : FTable->GetAll())
            if (record->GetField(FFieldName).CompareTo(AValue) == 0)
                ++count;
        return count;
    }

private:
    // None stands for a column without values, Mixed for one whose values no single key can
    // represent. Both send every question to the scan.
    enum class TKind { None, Text, Integer, Number, Date, Boolean, Mixed };

    // Integers up to this magnitude compare with doubles as they compare with each other.
    static constexpr qint64 kExactDoubleInteger = qint64(1) << 53;

    // Beyond 2^53 neighbouring integers fall together as doubles: 9007199254740993 becomes
    // 9007199254740992. A double key would then count two different integers as one value.
    static bool IsExactAsDouble(const TFieldValue &AValue)
    {
        return AValue.IntValue() >= -kExactDoubleInteger && AValue.IntValue() <= kExactDoubleInteger;
    }

    // Picks the one key type that groups values as CompareTo does. Integers 1 and 2 give Integer,
    // 1 with 2.5 gives Number, 1 with a text gives Mixed, and 2^53 + 1 next to 2.5 gives Mixed as
    // well.
    static TKind ColumnKind(const std::vector<TFieldValue> &AValues)
    {
        bool text = false, integer = false, wideInteger = false, floating = false, date = false, boolean = false;
        for (const TFieldValue &value : AValues) {
            switch (value.FieldType()) {
            case TThSafeFieldType::tftString: text = true; break;
            case TThSafeFieldType::tftInteger:
                integer = true;
                wideInteger = wideInteger || !IsExactAsDouble(value);
                break;
            case TThSafeFieldType::tftFloat:
                // With NaN equal to both 1 and 2, which differ from each other, equality no longer
                // splits the values into groups, so no key can stand for it.
                if (std::isnan(value.FloatValue()))
                    return TKind::Mixed;   // equal to every number
                floating = true;
                break;
            case TThSafeFieldType::tftDateTime:
                if (std::isnan(value.DateTimeValue().Value()))
                    return TKind::Mixed;
                date = true;
                break;
            case TThSafeFieldType::tftBoolean: boolean = true; break;
            case TThSafeFieldType::tftNull: break;
            }
        }
        // Integers and floats count as one kind because they can share a double key. Texts, dates
        // and booleans each need the column to themselves.
        const int kinds = int(text) + int(integer || floating) + int(date) + int(boolean);
        if (kinds == 0)
            return TKind::None;
        // Wide integers are a problem only next to floats. In a column of integers alone the keys
        // are exact qint64 values and their size does not matter.
        if (kinds > 1 || (floating && wideInteger))
            return TKind::Mixed;
        if (text)
            return TKind::Text;
        if (date)
            return TKind::Date;
        if (boolean)
            return TKind::Boolean;
        return floating ? TKind::Number : TKind::Integer;
    }

    // Whether the counts answer for AValue.
    bool Fits(const TFieldValue &AValue) const
    {
        // The float 1.0 asked of an integer column goes to the scan, where CompareTo decides
        // whether it equals the integer 1. The reverse case, an integer asked of a number column,
        // uses the counts if it is exact as a double.
        switch (AValue.FieldType()) {
        case TThSafeFieldType::tftString: return FKind == TKind::Text;
        case TThSafeFieldType::tftInteger:
            return FKind == TKind::Integer || (FKind == TKind::Number && IsExactAsDouble(AValue));
        case TThSafeFieldType::tftFloat: return FKind == TKind::Number && !std::isnan(AValue.FloatValue());
        case TThSafeFieldType::tftDateTime: return FKind == TKind::Date && !std::isnan(AValue.DateTimeValue().Value());
        case TThSafeFieldType::tftBoolean: return FKind == TKind::Boolean;
        case TThSafeFieldType::tftNull: break;
        }
        return false;
    }

    // The text itself, shared, unless it has a..z to fold.
    static QString TextKey(const QString &AText)
    {
        for (const QChar c : AText)
            if (c >= u'a' && c <= u'z')
                return Rtl::UpperCase(AText);
        return AText;
    }

    // Used for the Number, Date and Boolean kinds, which share FDoubleCounts. They cannot mix
    // there, because a pass has exactly one kind.
    static double DoubleKey(const TFieldValue &AValue)
    {
        double key = 0.0;
        switch (AValue.FieldType()) {
        case TThSafeFieldType::tftDateTime: key = AValue.DateTimeValue().Value(); break;
        case TThSafeFieldType::tftBoolean: key = AValue.BoolValue() ? 1.0 : 0.0; break;
        default: key = AValue.AsFloat(); break;
        }
        return key == 0.0 ? 0.0 : key;   // -0.0 and 0.0 are one key
    }

    // Not owned, and may be null. The table has to live as long as rules that count in it are
    // used.
    TkvtDataList *FTable;
    QString FFieldName;
    // Number of open passes; above zero means that FKind and the maps describe the column.
    int FDepth = 0;
    TKind FKind = TKind::None;
    QHash<QString, qint32> FTextCounts;
    QHash<qint64, qint32> FIntegerCounts;
    QHash<double, qint32> FDoubleCounts;
};

} // namespace

// ---- Results ----

namespace kvtValidation {

TValidationError TValidationError::Create(const QString &AFieldName, const QString &AErrorMessage)
{
    return {AFieldName, AErrorMessage};
}

// Errors are kept in the order of adding, and several for one field stand side by side, so nothing
// is merged or replaced.
void TValidationResult::AddError(const QString &AFieldName, const QString &AErrorMessage)
{
    FErrors.append(TValidationError::Create(AFieldName, AErrorMessage));
}

// Compares names without regard to case, because errors carry the rule's lower-cased name while
// the caller may pass the field's usual spelling.
QStringList TValidationResult::GetErrorsForField(const QString &AFieldName) const
{
    QStringList result;
    for (const TValidationError &error : FErrors)
        if (Rtl::AnsiSameText(error.FieldName, AFieldName))
            result.append(error.ErrorMessage);
    return result;
}

QStringList TValidationResult::GetAllErrorMessages() const
{
    QStringList result;
    result.reserve(FErrors.size());
    for (const TValidationError &error : FErrors)
        result.append(error.FieldName + QStringLiteral(": ") + error.ErrorMessage);
    return result;
}

// One "field: message" line per error, joined with CRLF and without a trailing line break.
QString TValidationResult::ToString() const
{
    return IsValid() ? QStringLiteral("Validation passed") : GetAllErrorMessages().join(QStringLiteral("\r\n"));
}

} // namespace kvtValidation

// ---- Rules ----

TValidationRule::TValidationRule(const QString &AFieldName, TFieldValidator AValidator, const QString &AErrorMessage)
    : FFieldName(Rtl::AnsiLowerCase(AFieldName)), FValidator(std::move(AValidator)), FErrorMessage(AErrorMessage)
{
}

// Each constructor fills one of the two validators and leaves the other empty; Validate relies on
// this to tell a record rule from a field rule.
TValidationRule::TValidationRule(const QString &AFieldName, TRecordValidator AValidator, const QString &AErrorMessage)
    : FFieldName(Rtl::AnsiLowerCase(AFieldName)), FRecordValidator(std::move(AValidator)), FErrorMessage(AErrorMessage)
{
}

// AError is written on failure only, so the caller must look at the return value first. A null
// record is checked as if the cell were null.
bool TValidationRule::Validate(const TkvtDataRecord *ARecord, kvtValidation::TValidationError &AError) const
{
    const TFieldValue value = ARecord ? ARecord->GetField(FFieldName) : TFieldValue();
    QString message;
    // A record validator takes precedence, and a rule with an empty field validator counts as
    // passed instead of calling an empty function.
    const bool valid = FRecordValidator ? FRecordValidator(ARecord, value, message)
                                        : !FValidator || FValidator(value, FFieldName, message);
    if (valid)
        return true;
    // The message fixed at creation wins over the one the validator wrote. An empty fixed message
    // is how a custom validator gets to report its own text.
    AError = kvtValidation::TValidationError::Create(FFieldName, FErrorMessage.isEmpty() ? message : FErrorMessage);
    return false;
}

// ---- The table's rules ----

// Lets every rule prepare for one whole-table check, and drop it again also on an exception.
class TkvtDataListValidation::TPassScope {
public:
    explicit TPassScope(const TkvtDataListValidation &AOwner) : FOwner(AOwner)
    {
        // Ordinary rules have no table pass and are skipped. Those begun are remembered, so the
        // destructor ends exactly these.
        for (const auto &rule : FOwner.FRules) {
            if (TValidationRule::TTablePass *pass = rule->TablePass()) {
                pass->Begin();
                FBegun.push_back(pass);
            }
        }
    }
    ~TPassScope()
    {
        for (TValidationRule::TTablePass *pass : FBegun)
            pass->End();
    }
    TPassScope(const TPassScope &) = delete;
    TPassScope &operator=(const TPassScope &) = delete;

private:
    const TkvtDataListValidation &FOwner;
    // Plain pointers to passes the rules hold, so no rule may be removed while the scope is alive.
    std::vector<TValidationRule::TTablePass *> FBegun;
};

// The table is not owned. The service registry frees this object when the table is destroyed, and
// the rules go with it.
TkvtDataListValidation::TkvtDataListValidation(TkvtDataList *ADataList) : FDataList(ADataList) {}

TkvtDataListValidation::~TkvtDataListValidation() = default;

// FRules owns the rules in the order of adding, which is also the order of checking; FFieldRules
// holds plain pointers for lookup by name. The pointers stay good when the vector grows, since
// only the owning pointers move.
void TkvtDataListValidation::Register(std::unique_ptr<TValidationRule> ARule)
{
    // Has to come before the move below, which leaves ARule empty.
    FFieldRules[ARule->FieldName()].append(ARule.get());
    FRules.push_back(std::move(ARule));
}

// Takes the message as it is. If it is empty, a failure reports whatever the validator writes into
// its message argument.
void TkvtDataListValidation::AddRule(const QString &AFieldName, TFieldValidator AValidator,
                                     const QString &AErrorMessage)
{
    Register(std::make_unique<TValidationRule>(AFieldName, std::move(AValidator), AErrorMessage));
}

void TkvtDataListValidation::AddCustomRule(const QString &AFieldName, TFieldValidator AValidator,
                                           const QString &AErrorMessage)
{
    AddRule(AFieldName, std::move(AValidator), AErrorMessage);
}

// For checks that need more than one cell. The rule is still filed and reported under AFieldName
// alone.
void TkvtDataListValidation::AddRecordRule(const QString &AFieldName, TValidationRule::TRecordValidator AValidator,
                                           const QString &AErrorMessage)
{
    Register(std::make_unique<TValidationRule>(AFieldName, std::move(AValidator), AErrorMessage));
}

// The counterpart to the rules that let null pass: combine it with one of them to demand a value
// that is both present and well formed.
void TkvtDataListValidation::AddRequiredRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName, [](const TFieldValue &AValue, const QString &, QString &) { return IsRequiredValue(AValue); },
        MessageOr(AErrorMessage, QStringLiteral("Field is required")));
}

// Length is taken from the value's text in UTF-16 code units, so a character outside the basic
// plane counts as two. Null passes, but an empty text fails any minimum above zero.
void TkvtDataListValidation::AddMinLengthRule(const QString &AFieldName, qint32 AMinLength,
                                              const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMinLength](const TFieldValue &AValue, const QString &, QString &) {
            return AValue.IsNull() || AValue.AsString().size() >= AMinLength;
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Minimum length is %d characters"), {AMinLength})));
}

void TkvtDataListValidation::AddMaxLengthRule(const QString &AFieldName, qint32 AMaxLength,
                                              const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMaxLength](const TFieldValue &AValue, const QString &, QString &) {
            return AValue.IsNull() || AValue.AsString().size() <= AMaxLength;
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Maximum length is %d characters"), {AMaxLength})));
}

// Both ends are allowed: with 2 and 5, texts of two and of five code units pass.
void TkvtDataListValidation::AddLengthRangeRule(const QString &AFieldName, qint32 AMinLength, qint32 AMaxLength,
                                                const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMinLength, AMaxLength](const TFieldValue &AValue, const QString &, QString &) {
            if (AValue.IsNull())
                return true;
            const qsizetype length = AValue.AsString().size();
            return length >= AMinLength && length <= AMaxLength;
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Length must be between %d and %d characters"),
                                             {AMinLength, AMaxLength})));
}

// The limit itself is allowed. Cells that are not numeric pass, so a column that may hold numbers
// as text needs a type rule too.
void TkvtDataListValidation::AddMinValueRule(const QString &AFieldName, double AMinValue,
                                             const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMinValue](const TFieldValue &AValue, const QString &, QString &) {
            return !IsNumeric(AValue) || AValue.AsFloat() >= AMinValue;
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Minimum value is %g"), {AMinValue})));
}

void TkvtDataListValidation::AddMaxValueRule(const QString &AFieldName, double AMaxValue,
                                             const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMaxValue](const TFieldValue &AValue, const QString &, QString &) {
            return !IsNumeric(AValue) || AValue.AsFloat() <= AMaxValue;
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Maximum value is %g"), {AMaxValue})));
}

// Inclusive at both ends; with limits 1 and 10 the value 10 passes and 10.5 fails.
void TkvtDataListValidation::AddRangeRule(const QString &AFieldName, double AMinValue, double AMaxValue,
                                          const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMinValue, AMaxValue](const TFieldValue &AValue, const QString &, QString &) {
            return !IsNumeric(AValue) || (AValue.AsFloat() >= AMinValue && AValue.AsFloat() <= AMaxValue);
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Value must be between %g and %g"), {AMinValue, AMaxValue})));
}

// Accepts integer cells and texts that parse as a 64-bit integer. A float cell fails even when it
// is whole, such as 5.0, because the stored type decides; booleans and dates fail too.
void TkvtDataListValidation::AddIntegerRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [](const TFieldValue &AValue, const QString &, QString &) {
            if (AValue.IsNull() || AValue.FieldType() == TThSafeFieldType::tftInteger)
                return true;
            // Receives the parsed number because the call needs a target; only the success of the
            // conversion counts, and the cell keeps its text.
            qint64 number = 0;
            return AValue.FieldType() == TThSafeFieldType::tftString && Rtl::TryStrToInt64(AValue.StringValue(), number);
        },
        MessageOr(AErrorMessage, QStringLiteral("Value must be an integer")));
}

// Zero fails here; AddNonNegativeRule is the variant that lets it pass.
void TkvtDataListValidation::AddPositiveRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [](const TFieldValue &AValue, const QString &, QString &) { return !IsNumeric(AValue) || AValue.AsFloat() > 0; },
        MessageOr(AErrorMessage, QStringLiteral("Value must be positive")));
}

void TkvtDataListValidation::AddNonNegativeRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [](const TFieldValue &AValue, const QString &, QString &) { return !IsNumeric(AValue) || AValue.AsFloat() >= 0; },
        MessageOr(AErrorMessage, QStringLiteral("Value must be zero or positive")));
}

// The pattern may match anywhere in the text, so it needs ^ and $ to cover the whole value:
// "[0-9]" accepts "a1b". An empty text is matched like any other, unlike in the email, URL and IP
// rules.
void TkvtDataListValidation::AddRegExRule(const QString &AFieldName, const QString &APattern,
                                          const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [regex = MakeRegex(APattern)](const TFieldValue &AValue, const QString &, QString &) {
            return AValue.IsNull() || regex->IsMatch(AValue.AsString());
        },
        MessageOr(AErrorMessage, QStringLiteral("Invalid format")));
}

// Blank text passes as not filled in. Other text is matched untrimmed, so a leading space makes it
// fail.
void TkvtDataListValidation::AddEmailRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [regex = MakeRegex(kEmailPattern)](const TFieldValue &AValue, const QString &, QString &) {
            const QString text = AValue.AsString();
            return AValue.IsNull() || IsBlank(text) || regex->IsMatch(text);
        },
        MessageOr(AErrorMessage, QStringLiteral("Invalid email address")));
}

void TkvtDataListValidation::AddPhoneRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [regex = MakeRegex(kPhonePattern)](const TFieldValue &AValue, const QString &, QString &) {
            if (AValue.IsNull())
                return true;
            // Trimmed first, unlike in the email rule, so surrounding blanks do no harm and do not
            // use up the 20 characters the pattern allows.
            const QString text = Rtl::Trim(AValue.AsString());
            if (text.isEmpty())
                return true;
            if (!regex->IsMatch(text))
                return false;
            int digits = 0;
            for (const QChar c : text)
                digits += c >= u'0' && c <= u'9' ? 1 : 0;
            return digits >= kMinPhoneDigits;
        },
        MessageOr(AErrorMessage, QStringLiteral("Invalid phone number")));
}

void TkvtDataListValidation::AddUrlRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [regex = MakeRegex(kUrlPattern, true)](const TFieldValue &AValue, const QString &, QString &) {
            const QString text = AValue.AsString();
            return AValue.IsNull() || IsBlank(text) || regex->IsMatch(text);
        },
        MessageOr(AErrorMessage, QStringLiteral("Invalid URL")));
}

void TkvtDataListValidation::AddIPAddressRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [regex = MakeRegex(kIPPattern)](const TFieldValue &AValue, const QString &, QString &) {
            const QString text = AValue.AsString();
            return AValue.IsNull() || IsBlank(text) || regex->IsMatch(text);
        },
        MessageOr(AErrorMessage, QStringLiteral("Invalid IP address")));
}

// Only an empty text is exempt. A text of spaces goes to the pattern and fails, where the email,
// URL and IP rules would let it pass.
void TkvtDataListValidation::AddAlphaRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [regex = MakeRegex(kLettersPattern)](const TFieldValue &AValue, const QString &, QString &) {
            const QString text = AValue.AsString();
            return text.isEmpty() || regex->IsMatch(text);
        },
        MessageOr(AErrorMessage, QStringLiteral("Only letters are allowed")));
}

void TkvtDataListValidation::AddAlphaNumericRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [regex = MakeRegex(kLettersDigitsPattern)](const TFieldValue &AValue, const QString &, QString &) {
            const QString text = AValue.AsString();
            return text.isEmpty() || regex->IsMatch(text);
        },
        MessageOr(AErrorMessage, QStringLiteral("Only letters and numbers are allowed")));
}

// Looks at characters, not at a number: leading zeros and any length pass, while a sign or a
// decimal point fails. AddIntegerRule is the one that checks for a number.
void TkvtDataListValidation::AddDigitsOnlyRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [regex = MakeRegex(kDigitsPattern)](const TFieldValue &AValue, const QString &, QString &) {
            const QString text = AValue.AsString();
            return text.isEmpty() || regex->IsMatch(text);
        },
        MessageOr(AErrorMessage, QStringLiteral("Only digits are allowed")));
}

// Values are compared as text, so cells of other types are judged by what AsString gives. The list
// is captured by value and later changes to the caller's list have no effect; with an empty list
// every non-null value fails.
void TkvtDataListValidation::AddInListRule(const QString &AFieldName, const QStringList &AAllowedValues,
                                           const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AAllowedValues](const TFieldValue &AValue, const QString &, QString &) {
            if (AValue.IsNull())
                return true;
            const QString text = AValue.AsString();
            for (const QString &allowed : AAllowedValues)
                if (Rtl::SameText(text, allowed))
                    return true;
            return false;
        },
        MessageOr(AErrorMessage, QStringLiteral("Value is not in the allowed list")));
}

// Mirror image of AddInListRule: the first match rejects, and an empty list rejects nothing.
void TkvtDataListValidation::AddNotInListRule(const QString &AFieldName, const QStringList &AForbiddenValues,
                                              const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AForbiddenValues](const TFieldValue &AValue, const QString &, QString &) {
            if (AValue.IsNull())
                return true;
            const QString text = AValue.AsString();
            for (const QString &forbidden : AForbiddenValues)
                if (Rtl::SameText(text, forbidden))
                    return false;
            return true;
        },
        MessageOr(AErrorMessage, QStringLiteral("Value is forbidden")));
}

// Up to one occurrence in ADataList is accepted, because the record being checked is normally in
// that table and finds itself. Without a table the count is 0 and every value passes.
void TkvtDataListValidation::AddUniqueInListRule(const QString &AFieldName, TkvtDataList *ADataList,
                                                 const QString &AErrorMessage)
{
    // Shared between the validator, which asks for counts, and the rule's table pass, which makes
    // and drops them. Both have to be the same object for a whole-table check to use the counts.
    auto counter = std::make_shared<TValueCounter>(ADataList, Rtl::AnsiLowerCase(AFieldName));
    AddRule(
        AFieldName,
        [counter](const TFieldValue &AValue, const QString &, QString &) {
            return AValue.IsNull() || counter->Occurrences(AValue) <= 1;
        },
        MessageOr(AErrorMessage, QStringLiteral("Value must be unique")));
    // AddRule has just put the new rule at the end of FRules, so back() is that rule. Nothing may
    // be registered between the two steps.
    FRules.back()->SetTablePass(std::move(counter));
}

void TkvtDataListValidation::AddUniqueRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddUniqueInListRule(AFieldName, FDataList, AErrorMessage);
}

// The bound is excluded and the time of day counts: with a minimum of midnight, the same day at
// 00:00 fails and at 00:01 passes, although the message shows the date alone.
void TkvtDataListValidation::AddDateAfterRule(const QString &AFieldName, Rtl::TDateTime AMinDate,
                                              const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMinDate](const TFieldValue &AValue, const QString &, QString &) {
            return !IsDate(AValue) || AValue.AsDateTime().Value() > AMinDate.Value();
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Date must be after %s"), {Rtl::DateToStr(AMinDate)})));
}

void TkvtDataListValidation::AddDateBeforeRule(const QString &AFieldName, Rtl::TDateTime AMaxDate,
                                               const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMaxDate](const TFieldValue &AValue, const QString &, QString &) {
            return !IsDate(AValue) || AValue.AsDateTime().Value() < AMaxDate.Value();
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Date must be before %s"), {Rtl::DateToStr(AMaxDate)})));
}

// Both bounds are included, but the upper one is a point in time, not a whole day. With a maximum
// of 10.0, midnight, the value 10.5, noon of that day, fails.
void TkvtDataListValidation::AddDateRangeRule(const QString &AFieldName, Rtl::TDateTime AMinDate,
                                              Rtl::TDateTime AMaxDate, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [AMinDate, AMaxDate](const TFieldValue &AValue, const QString &, QString &) {
            if (!IsDate(AValue))
                return true;
            const double value = AValue.AsDateTime().Value();
            return value >= AMinDate.Value() && value <= AMaxDate.Value();
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Date must be between %s and %s"),
                                             {Rtl::DateToStr(AMinDate), Rtl::DateToStr(AMaxDate)})));
}

// The clock is read at each check, not when the rule is added, so a record that was valid can
// become invalid merely by time passing.
void TkvtDataListValidation::AddFutureDateRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [](const TFieldValue &AValue, const QString &, QString &) {
            return !IsDate(AValue) || AValue.AsDateTime().Value() > ClockNow().Value();
        },
        MessageOr(AErrorMessage, QStringLiteral("Date must be in the future")));
}

void TkvtDataListValidation::AddPastDateRule(const QString &AFieldName, const QString &AErrorMessage)
{
    AddRule(
        AFieldName,
        [](const TFieldValue &AValue, const QString &, QString &) {
            return !IsDate(AValue) || AValue.AsDateTime().Value() < ClockNow().Value();
        },
        MessageOr(AErrorMessage, QStringLiteral("Date must be in the past")));
}

namespace {

// A rule over two cells of one record: AAccept gets the CompareTo of the first with the second.
TValidationRule::TRecordValidator CompareFields(const QString &AFieldName2, bool (*AAccept)(int))
{
    return [AFieldName2, AAccept](const TkvtDataRecord *ARecord, const TFieldValue &AValue, QString &) {
        const TFieldValue other = ARecord ? ARecord->GetField(AFieldName2) : TFieldValue();
        return AValue.IsNull() || other.IsNull() || AAccept(AValue.CompareTo(other));
    };
}

} // namespace

// The rule belongs to the first field. ValidateField and RemoveRulesForField called with the
// second field's name do not reach it.
void TkvtDataListValidation::AddFieldsEqualRule(const QString &AFieldName1, const QString &AFieldName2,
                                                const QString &AErrorMessage)
{
    AddRecordRule(AFieldName1, CompareFields(AFieldName2, [](int AOrder) { return AOrder == 0; }),
                  MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Field must equal %s"), {AFieldName2})));
}

void TkvtDataListValidation::AddFieldsNotEqualRule(const QString &AFieldName1, const QString &AFieldName2,
                                                   const QString &AErrorMessage)
{
    AddRecordRule(AFieldName1, CompareFields(AFieldName2, [](int AOrder) { return AOrder != 0; }),
                  MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Field must not equal %s"), {AFieldName2})));
}

// Strictly greater: two equal cells fail.
void TkvtDataListValidation::AddFieldGreaterThanRule(const QString &AFieldName1, const QString &AFieldName2,
                                                     const QString &AErrorMessage)
{
    AddRecordRule(AFieldName1, CompareFields(AFieldName2, [](int AOrder) { return AOrder > 0; }),
                  MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Field must be greater than %s"), {AFieldName2})));
}

void TkvtDataListValidation::AddFieldLessThanRule(const QString &AFieldName1, const QString &AFieldName2,
                                                  const QString &AErrorMessage)
{
    AddRecordRule(AFieldName1, CompareFields(AFieldName2, [](int AOrder) { return AOrder < 0; }),
                  MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Field must be less than %s"), {AFieldName2})));
}

// The value is demanded only while the condition cell compares equal to AConditionValue. With the
// condition "state = 1", an empty cell fails in a record with state 1 and passes in one with state
// 2.
void TkvtDataListValidation::AddRequiredIfRule(const QString &AFieldName, const QString &AConditionField,
                                               const TFieldValue &AConditionValue, const QString &AErrorMessage)
{
    AddRecordRule(
        AFieldName,
        [AConditionField, AConditionValue](const TkvtDataRecord *ARecord, const TFieldValue &AValue, QString &) {
            const TFieldValue condition = ARecord ? ARecord->GetField(AConditionField) : TFieldValue();
            // Null is not let through up front as in the field comparisons, since a missing value
            // is exactly what this rule looks for.
            return condition.CompareTo(AConditionValue) != 0 || IsRequiredValue(AValue);
        },
        MessageOr(AErrorMessage, Rtl::Format(QStringLiteral("Field is required when %s = %s"),
                                             {AConditionField, AConditionValue.AsString()})));
}

void TkvtDataListValidation::RemoveRulesForField(const QString &AFieldName)
{
    const QString name = Rtl::AnsiLowerCase(AFieldName);
    // The lookup entry goes first because its plain pointers would dangle once the rules are
    // freed. Removing the key also takes the field out of GetFieldsWithRules.
    FFieldRules.remove(name);
    std::erase_if(FRules, [&name](const auto &ARule) { return ARule->FieldName() == name; });
}

void TkvtDataListValidation::ClearAllRules()
{
    // Cleared before the owning list, for the same reason as in RemoveRulesForField.
    FFieldRules.clear();
    FRules.clear();
}

// Runs all rules in the order of adding and does not stop at a failure, so one field can
// contribute several errors. It takes no lock itself; the whole-table methods hold the read lock
// around it.
kvtValidation::TValidationResult TkvtDataListValidation::ValidateRecord(const TkvtDataRecord *ARecord) const
{
    kvtValidation::TValidationResult result;
    kvtValidation::TValidationError error;
    for (const auto &rule : FRules)
        if (!rule->Validate(ARecord, error))
            result.AddError(error.FieldName, error.ErrorMessage);
    return result;
}

// Runs just the rules filed under this name, in the order of adding. A field without rules gives a
// result with no errors.
kvtValidation::TValidationResult TkvtDataListValidation::ValidateField(const TkvtDataRecord *ARecord, const QString &AFieldName) const
{
    kvtValidation::TValidationResult result;
    const auto found = FFieldRules.constFind(Rtl::AnsiLowerCase(AFieldName));
    if (found == FFieldRules.cend())
        return result;
    kvtValidation::TValidationError error;
    for (const TValidationRule *rule : *found)
        if (!rule->Validate(ARecord, error))
            result.AddError(error.FieldName, error.ErrorMessage);
    return result;
}

// Returns entries for invalid records only, keyed by RecNo, so an empty map means that the whole
// table passed.
std::unique_ptr<TValidationResultMap> TkvtDataListValidation::ValidateAll() const
{
    auto result = std::make_unique<TValidationResultMap>();
    const Threading::TReadGuard read(FDataList->Lock());
    // Declared after the read guard and so destroyed before it: on the checked table, counting,
    // checking and dropping the counts all happen under one lock, and the counts agree with the
    // records visited.
    const TPassScope pass(*this);
    for (const TkvtDataRecord *record : FDataList->GetAll()) {
        kvtValidation::TValidationResult recordResult = ValidateRecord(record);
        if (!recordResult.IsValid())
            result->emplace(record->RecNo(), std::move(recordResult));
    }
    return result;
}

bool TkvtDataListValidation::IsRecordValid(const TkvtDataRecord *ARecord) const
{
    return ValidateRecord(ARecord).IsValid();
}

// Stops at the first invalid record, which makes it cheaper than asking for the count or the full
// map when the table has errors.
bool TkvtDataListValidation::IsAllValid() const { return GetFirstInvalidRecord() == nullptr; }

// The record returned still belongs to the table, and the lock is released on return, so the
// caller must see to it that the record is not removed while in use.
TkvtDataRecord *TkvtDataListValidation::GetFirstInvalidRecord() const
{
    const Threading::TReadGuard read(FDataList->Lock());
    const TPassScope pass(*this);
    for (TkvtDataRecord *record : FDataList->GetAll())
        if (!IsRecordValid(record))
            return record;
    return nullptr;
}

// Counts records, not errors: a record that breaks three rules adds one.
qint32 TkvtDataListValidation::GetInvalidRecordCount() const
{
    const Threading::TReadGuard read(FDataList->Lock());
    const TPassScope pass(*this);
    qint32 count = 0;
    for (const TkvtDataRecord *record : FDataList->GetAll())
        if (!IsRecordValid(record))
            ++count;
    return count;
}

// The names come back lower-cased, once each, however they were spelled when the rules were added.
QStringList TkvtDataListValidation::GetFieldsWithRules() const { return FFieldRules.keys(); }

qint32 TkvtDataListValidation::GetRuleCountForField(const QString &AFieldName) const
{
    const auto found = FFieldRules.constFind(Rtl::AnsiLowerCase(AFieldName));
    return found == FFieldRules.cend() ? 0 : qint32(found->size());
}

// Creates the object at the first request and returns the same one afterwards, so rules added in
// one place apply wherever the table is validated.
TkvtDataListValidation *GetDataListValidation(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListValidation>().Get(ADataList); }
