#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;

// Per-field validation rules kept beside a table and checked only when a caller asks: one
// record, one field or the whole table. Independent of the table's field definitions.

// True when AValue is valid; it may set AMessage when it returns false.
using TFieldValidator = std::function<bool(const TFieldValue &AValue, const QString &AFieldName, QString &AMessage)>;

// A pattern of a rule that does not compile; raised by the check that uses it.
class ERegularExpressionError : public Rtl::Exception {
public:
    using Exception::Exception;
};

// The rule-validation pair; the table's field definitions have their own.
namespace kvtValidation {

struct TValidationError {
    QString FieldName;
    QString ErrorMessage;

    static TValidationError Create(const QString &AFieldName, const QString &AErrorMessage);
};

class TValidationResult {
public:
    bool IsValid() const { return FErrors.isEmpty(); }
    void AddError(const QString &AFieldName, const QString &AErrorMessage);
    void Clear() { FErrors.clear(); }
    const QList<TValidationError> &Errors() const { return FErrors; }
    // The messages of the errors of that field, the name compared without case.
    QStringList GetErrorsForField(const QString &AFieldName) const;
    // "field: message" per error.
    QStringList GetAllErrorMessages() const;
    // Those texts joined by CR LF, or "Validation passed".
    QString ToString() const;

private:
    QList<TValidationError> FErrors;
};

} // namespace kvtValidation

// Failed records by RecNo.
using TValidationResultMap = std::map<qint32, kvtValidation::TValidationResult>;

class TValidationRule {
public:
    // Rules that read other cells of the record than their own.
    using TRecordValidator =
        std::function<bool(const TkvtDataRecord *ARecord, const TFieldValue &AValue, QString &AMessage)>;

    // What a rule prepares once for a whole-table check and drops after it. Passes may nest.
    class TTablePass {
    public:
        virtual ~TTablePass() = default;
        virtual void Begin() = 0;
        virtual void End() = 0;
    };

    TValidationRule(const QString &AFieldName, TFieldValidator AValidator, const QString &AErrorMessage);
    TValidationRule(const QString &AFieldName, TRecordValidator AValidator, const QString &AErrorMessage);
    TValidationRule(const TValidationRule &) = delete;
    TValidationRule &operator=(const TValidationRule &) = delete;

    // Lower case.
    const QString &FieldName() const { return FFieldName; }
    const QString &ErrorMessage() const { return FErrorMessage; }
    TTablePass *TablePass() const { return FTablePass.get(); }
    void SetTablePass(std::shared_ptr<TTablePass> AValue) { FTablePass = std::move(AValue); }

    // A nil record reads as nulls. On failure AError holds the lower-case field name and the
    // rule's message, or the validator's own when the rule has none.
    bool Validate(const TkvtDataRecord *ARecord, kvtValidation::TValidationError &AError) const;

private:
    QString FFieldName;
    TFieldValidator FValidator;
    TRecordValidator FRecordValidator;
    QString FErrorMessage;
    std::shared_ptr<TTablePass> FTablePass;
};

class TkvtDataListValidation {
public:
    explicit TkvtDataListValidation(TkvtDataList *ADataList);
    TkvtDataListValidation(const TkvtDataListValidation &) = delete;
    TkvtDataListValidation &operator=(const TkvtDataListValidation &) = delete;
    ~TkvtDataListValidation();

    TkvtDataList *DataList() const { return FDataList; }
    // In the order added.
    const std::vector<std::unique_ptr<TValidationRule>> &Rules() const { return FRules; }

    void AddRule(const QString &AFieldName, TFieldValidator AValidator, const QString &AErrorMessage = QString());
    void AddCustomRule(const QString &AFieldName, TFieldValidator AValidator, const QString &AErrorMessage = QString());

    // Builders; an empty AErrorMessage gives the default message. Every rule but the required
    // ones passes a null value.
    void AddRequiredRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddMinLengthRule(const QString &AFieldName, qint32 AMinLength, const QString &AErrorMessage = QString());
    void AddMaxLengthRule(const QString &AFieldName, qint32 AMaxLength, const QString &AErrorMessage = QString());
    void AddLengthRangeRule(const QString &AFieldName, qint32 AMinLength, qint32 AMaxLength,
                            const QString &AErrorMessage = QString());
    void AddMinValueRule(const QString &AFieldName, double AMinValue, const QString &AErrorMessage = QString());
    void AddMaxValueRule(const QString &AFieldName, double AMaxValue, const QString &AErrorMessage = QString());
    void AddRangeRule(const QString &AFieldName, double AMinValue, double AMaxValue,
                      const QString &AErrorMessage = QString());
    void AddIntegerRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddPositiveRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddNonNegativeRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddRegExRule(const QString &AFieldName, const QString &APattern, const QString &AErrorMessage = QString());
    void AddEmailRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddPhoneRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddUrlRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddIPAddressRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddAlphaRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddAlphaNumericRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddDigitsOnlyRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddInListRule(const QString &AFieldName, const QStringList &AAllowedValues,
                       const QString &AErrorMessage = QString());
    void AddNotInListRule(const QString &AFieldName, const QStringList &AForbiddenValues,
                          const QString &AErrorMessage = QString());
    // Another record of ADataList holding an equal value (CompareTo 0) fails the value. A
    // whole-table check counts the values once, so it stays linear.
    void AddUniqueInListRule(const QString &AFieldName, TkvtDataList *ADataList,
                             const QString &AErrorMessage = QString());
    void AddUniqueRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddDateAfterRule(const QString &AFieldName, Rtl::TDateTime AMinDate, const QString &AErrorMessage = QString());
    void AddDateBeforeRule(const QString &AFieldName, Rtl::TDateTime AMaxDate,
                           const QString &AErrorMessage = QString());
    void AddDateRangeRule(const QString &AFieldName, Rtl::TDateTime AMinDate, Rtl::TDateTime AMaxDate,
                          const QString &AErrorMessage = QString());
    // Against the default clock's local time when checked.
    void AddFutureDateRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    void AddPastDateRule(const QString &AFieldName, const QString &AErrorMessage = QString());
    // Registered under AFieldName1 and compared with the record's AFieldName2 by CompareTo; a
    // null on either side passes.
    void AddFieldsEqualRule(const QString &AFieldName1, const QString &AFieldName2,
                            const QString &AErrorMessage = QString());
    void AddFieldsNotEqualRule(const QString &AFieldName1, const QString &AFieldName2,
                               const QString &AErrorMessage = QString());
    void AddFieldGreaterThanRule(const QString &AFieldName1, const QString &AFieldName2,
                                 const QString &AErrorMessage = QString());
    void AddFieldLessThanRule(const QString &AFieldName1, const QString &AFieldName2,
                              const QString &AErrorMessage = QString());
    // The field is required (as AddRequiredRule) while the record's AConditionField compares
    // equal to AConditionValue.
    void AddRequiredIfRule(const QString &AFieldName, const QString &AConditionField,
                           const TFieldValue &AConditionValue, const QString &AErrorMessage = QString());

    void RemoveRulesForField(const QString &AFieldName);
    void ClearAllRules();

    kvtValidation::TValidationResult ValidateRecord(const TkvtDataRecord *ARecord) const;
    kvtValidation::TValidationResult ValidateField(const TkvtDataRecord *ARecord, const QString &AFieldName) const;
    // Under the table's read lock; only the records that failed. The caller owns the map.
    std::unique_ptr<TValidationResultMap> ValidateAll() const;
    bool IsRecordValid(const TkvtDataRecord *ARecord) const;
    // These three under the table's read lock, over the live records in list order.
    bool IsAllValid() const;
    TkvtDataRecord *GetFirstInvalidRecord() const;
    qint32 GetInvalidRecordCount() const;

    // Lower case, in no particular order.
    QStringList GetFieldsWithRules() const;
    qint32 GetRuleCountForField(const QString &AFieldName) const;
    qint32 GetTotalRuleCount() const { return qint32(FRules.size()); }

private:
    class TPassScope;

    void Register(std::unique_ptr<TValidationRule> ARule);
    void AddRecordRule(const QString &AFieldName, TValidationRule::TRecordValidator AValidator,
                       const QString &AErrorMessage);

    TkvtDataList *FDataList;
    std::vector<std::unique_ptr<TValidationRule>> FRules;
    QHash<QString, QList<TValidationRule *>> FFieldRules;
};

// The table's object, made on first use. A nil table is not rejected.
TkvtDataListValidation *GetDataListValidation(TkvtDataList *ADataList);
