/*
 * Forwards the operations of one table to the units that carry them out and hands back what they
 * return. Joins and set operations go to static joiner functions, while comparisons, patches and
 * merges go to a diff object kept in the facade. Expression and subscription calls reach the
 * table's engine and observable, which are looked up again on each call, so variables, calculated
 * fields and subscriptions live there and not here. CalcAll and FilterByExpr do work of their own:
 * they compile once, then evaluate record after record under the table's read lock.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Common.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Batch.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Binary.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Clone.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Export.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.History.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.JSON.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Joiner.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Parallel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Relations.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Validation.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.XML.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <array>
#include <utility>
#include <vector>

// Keeps the bare pointer and takes no ownership. The nil check sits in GetDataListCommon, so code
// that constructs a facade directly has to pass a real table.
TkvtDataListCommon::TkvtDataListCommon(TkvtDataList *ADataList) : FDataList(ADataList) {}

// Frees the diff object if one was made; the table itself is not touched.
TkvtDataListCommon::~TkvtDataListCommon() = default;

// ---- Services ----

TkvtDataListJSON *TkvtDataListCommon::JSON() const { return GetDataListJSON(FDataList); }
TkvtDataListBinary *TkvtDataListCommon::Binary() const { return GetDataListBinary(FDataList); }
TkvtDataListXML *TkvtDataListCommon::XML() const { return GetDataListXML(FDataList); }
TkvtDataListValidation *TkvtDataListCommon::Validation() const { return GetDataListValidation(FDataList); }
TkvtDataListAggregate *TkvtDataListCommon::Aggregate() const { return GetDataListAggregate(FDataList); }
TkvtDataListRelations *TkvtDataListCommon::Relations() const { return GetDataListRelations(FDataList); }
TkvtDataListBatch *TkvtDataListCommon::Batch() const { return GetDataListBatch(FDataList); }
TkvtDataListSQL *TkvtDataListCommon::SQL() const { return GetDataListSQL(FDataList); }
TkvtDataListClone *TkvtDataListCommon::Clone() const { return GetDataListClone(FDataList); }
TkvtDataListHistory *TkvtDataListCommon::History() const { return GetDataListHistory(FDataList); }
TkvtDataListParallel *TkvtDataListCommon::Parallel() const { return GetDataListParallel(FDataList); }
TkvtDataListExport *TkvtDataListCommon::Export() const { return GetDataListExport(FDataList); }

// FDiff is mutable so that this const method can fill it on demand. The pointer belongs to the
// facade and is valid only as long as the facade lives, so callers must not delete it.
TkvtDataListDiff *TkvtDataListCommon::Diff() const
{
    if (!FDiff)
        FDiff = std::make_unique<TkvtDataListDiff>();
    return FDiff.get();
}

TkvtExpressionEngine *TkvtDataListCommon::Expression() const { return GetExpressionEngine(FDataList); }
TkvtObservable *TkvtDataListCommon::Observable() const { return GetDataListObservable(FDataList); }

// ---- Joins and set operations ----

std::unique_ptr<TkvtDataList> TkvtDataListCommon::InnerJoin(const TkvtDataList *ARight, const QString &ALeftField,
                                                            const QString &ARightField) const
{
    // The four keyed joins make the same joiner call with this table on the left and differ only
    // in the join type. ALeftField therefore names a column of this table and ARightField one of
    // ARight.
    return TkvtDataListJoiner::Join(FDataList, ARight, ALeftField, ARightField, TJoinType::jtInner);
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::LeftJoin(const TkvtDataList *ARight, const QString &ALeftField,
                                                           const QString &ARightField) const
{
    return TkvtDataListJoiner::Join(FDataList, ARight, ALeftField, ARightField, TJoinType::jtLeft);
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::RightJoin(const TkvtDataList *ARight, const QString &ALeftField,
                                                            const QString &ARightField) const
{
    // The tables keep their places and the join type alone sets the direction; swapping the
    // arguments as well would turn it round again.
    return TkvtDataListJoiner::Join(FDataList, ARight, ALeftField, ARightField, TJoinType::jtRight);
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::FullJoin(const TkvtDataList *ARight, const QString &ALeftField,
                                                           const QString &ARightField) const
{
    return TkvtDataListJoiner::Join(FDataList, ARight, ALeftField, ARightField, TJoinType::jtFull);
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::CrossJoin(const TkvtDataList *ARight) const
{
    return TkvtDataListJoiner::CrossJoin(FDataList, ARight, QString(), QString());
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::Union(const TkvtDataList *ASecond, const QString &AKeyField) const
{
    return TkvtDataListJoiner::Union(FDataList, ASecond, AKeyField, TUnionType::utUnion);
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::UnionAll(TkvtDataList *ASecond) const
{
    // The joiner takes a sequence of non-const table pointers here, which is why ASecond is not
    // const as it is in the other set operations. The order in the array is the order of the
    // records in the result.
    const std::array<TkvtDataList *, 2> tables = {FDataList, ASecond};
    return TkvtDataListJoiner::UnionAll(tables);
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::Intersect(const TkvtDataList *ASecond, const QString &AKeyField) const
{
    return TkvtDataListJoiner::Intersect(FDataList, ASecond, AKeyField);
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::Except_(const TkvtDataList *ASecond, const QString &AKeyField) const
{
    return TkvtDataListJoiner::Except_(FDataList, ASecond, AKeyField);
}

// ---- Comparisons ----

TDiffResult TkvtDataListCommon::CompareTo(const TkvtDataList *AOther, const QString &AKeyField) const
{
    // This is the diff object's comparison, which yields a TDiffResult that can be turned into a
    // patch or applied. The method of the same name in TkvtDataListClone is a separate one and
    // returns a kvtClone::TMergeResult.
    return Diff()->Compare(FDataList, AOther, AKeyField);
}

TDiffResult TkvtDataListCommon::CompareByIndexTo(const TkvtDataList *AOther) const
{
    return Diff()->CompareByIndex(FDataList, AOther);
}

QString TkvtDataListCommon::CreatePatchTo(const TkvtDataList *AOther, const QString &AKeyField) const
{
    // The diff is passed on together with the two tables it was made from. No lock is held here
    // across both steps, so the caller must keep the tables unchanged until the patch is built.
    const TDiffResult diff = CompareTo(AOther, AKeyField);
    const std::unique_ptr<Json::Value> patch = Diff()->CreatePatch(FDataList, AOther, diff);
    // With AsciiOnly each byte of the text is one ASCII character, so reading it as Latin-1 cannot
    // alter it. Without that option a UTF-8 é, the bytes C3 A9, would be read as two characters.
    return QString::fromLatin1(Json::Write(*patch, Json::WriteOption::AsciiOnly));
}

void TkvtDataListCommon::ApplyChangesFrom(const TkvtDataList *ASource, const QString &AKeyField) const
{
    // The comparison and the application must use the same key field, or the differences would be
    // looked up under the wrong keys. The method is const because the facade stays as it is; the
    // table behind the pointer does change.
    const TDiffResult diff = CompareTo(ASource, AKeyField);
    Diff()->ApplyDiff(FDataList, ASource, diff, AKeyField);
}

kvtDiff::TMergeResult TkvtDataListCommon::MergeWith(const TkvtDataList *ABase, const TkvtDataList *ATheirs,
                                                    const QString &AKeyField, TkvtConflictStrategy AStrategy) const
{
    // The argument order is base, ours, theirs, so this table goes second here and not first as in
    // the comparisons. The result type is qualified because kvtClone has a record of the same
    // name.
    return Diff()->Merge(ABase, FDataList, ATheirs, AKeyField, AStrategy);
}

// ---- Expressions ----

TFieldValue TkvtDataListCommon::Calc(const QString &AExpression, TkvtDataRecord *ARecord) const
{
    // Hands the expression text to the engine on every call; to evaluate one expression for the
    // whole table, CalcAll compiles it just once.
    return Expression()->Evaluate(AExpression, ARecord);
}

QList<TFieldValue> TkvtDataListCommon::CalcAll(const QString &AExpression) const
{
    TkvtExpressionEngine *engine = Expression();
    // Compiling comes before the lock is taken, so a faulty expression throws without ever
    // blocking writers.
    const std::unique_ptr<TCompiledExpression> compiled = engine->Compile(AExpression);
    const std::unique_ptr<TExpressionContext> context = engine->CreateContext();
    // The lock spans GetAll and the whole loop because the vector holds bare record pointers; a
    // writer let in between could remove a record that is still to be evaluated.
    const Threading::TReadGuard read(FDataList->Lock());
    const std::vector<TkvtDataRecord *> records = FDataList->GetAll();
    QList<TFieldValue> values;
    values.reserve(qsizetype(records.size()));
    for (TkvtDataRecord *record : records) {
        // One context serves all records, so the current record has to be set before each
        // evaluation; otherwise the expression would read the previous record again.
        context->SetCurrentRecord(record);
        // Null results are appended too, so the value at position i belongs to the record at
        // position i of GetAll.
        values.append(compiled->Evaluate(context.get()));
    }
    return values;
}

std::unique_ptr<TkvtDataList> TkvtDataListCommon::FilterByExpr(const QString &ACondition) const
{
    // Freed again when the condition fails to compile or evaluate.
    auto result = std::make_unique<TkvtDataList>();
    TkvtExpressionEngine *engine = Expression();
    const std::unique_ptr<TCompiledExpression> compiled = engine->Compile(ACondition);
    const std::unique_ptr<TExpressionContext> context = engine->CreateContext();
    // Only the source is locked: the result table is still known to this call alone.
    const Threading::TReadGuard read(FDataList->Lock());
    for (TkvtDataRecord *record : FDataList->GetAll()) {
        context->SetCurrentRecord(record);
        const TFieldValue matched = compiled->Evaluate(context.get());
        // Null is tested apart, so the outcome does not depend on how AsBoolean reads a null. Of
        // three records that give true, null and false, only the first is copied.
        if (matched.IsNull() || !matched.AsBoolean())
            continue;
        // The result gets a record of its own for each match, in table order; source records are
        // never linked into it.
        TkvtDataList::CopyAllFields(record, result->Add());
    }
    return result;
}

void TkvtDataListCommon::AddCalculatedField(const QString &AFieldName, const QString &AExpression) const
{
    // No cell is written here. The definition goes to the engine, and GetCalculatedValue later
    // asks for it by the same name.
    Expression()->AddCalculatedField(AFieldName, AExpression);
}

void TkvtDataListCommon::RemoveCalculatedField(const QString &AFieldName) const
{
    Expression()->RemoveCalculatedField(AFieldName);
}

TFieldValue TkvtDataListCommon::GetCalculatedValue(const QString &AFieldName, TkvtDataRecord *ARecord) const
{
    return Expression()->GetCalculatedValue(AFieldName, ARecord);
}

void TkvtDataListCommon::SetVariable(const QString &AName, const TFieldValue &AValue) const
{
    Expression()->SetVariable(AName, AValue);
}

TFieldValue TkvtDataListCommon::GetVariable(const QString &AName) const { return Expression()->GetVariable(AName); }

void TkvtDataListCommon::RegisterFunction(const QString &AName, qint32 AMinArgs, qint32 AMaxArgs,
                                          TCustomFunction AFunc) const
{
    // AFunc arrives by value and is moved on, so it must not be used after this line. Whatever the
    // function refers to has to outlive its registration.
    Expression()->RegisterFunction(AName, AMinArgs, AMaxArgs, std::move(AFunc));
}

// ---- Subscriptions ----

TSubscriptionID TkvtDataListCommon::OnChange(TObservableHandler AHandler) const
{
    // The returned ID is the handle that Unsubscribe needs; the facade keeps no copy of it.
    return Observable()->SubscribeAll(std::move(AHandler));
}

TSubscriptionID TkvtDataListCommon::OnFieldChange(const QString &AFieldName, TObservableHandler AHandler) const
{
    return Observable()->WatchField(AFieldName, std::move(AHandler));
}

TSubscriptionID TkvtDataListCommon::OnRecordAdd(TObservableHandler AHandler) const
{
    // Subscribe takes a set of event types; the braces hold just one, which is what sets this
    // method apart from OnChange.
    return Observable()->Subscribe({TObservableEventType::oetRecordAdded}, std::move(AHandler));
}

TSubscriptionID TkvtDataListCommon::OnRecordDelete(TObservableHandler AHandler) const
{
    return Observable()->Subscribe({TObservableEventType::oetRecordDeleted}, std::move(AHandler));
}

TSubscriptionID TkvtDataListCommon::OnRecordModify(TObservableHandler AHandler) const
{
    return Observable()->Subscribe({TObservableEventType::oetRecordModified}, std::move(AHandler));
}

TSubscriptionID TkvtDataListCommon::WatchFields(const QStringList &AFieldNames, TObservableHandler AHandler) const
{
    return Observable()->WatchFields(AFieldNames, std::move(AHandler));
}

TSubscriptionID TkvtDataListCommon::WatchRecord(int ARecordIndex, TObservableHandler AHandler) const
{
    return Observable()->WatchRecord(ARecordIndex, std::move(AHandler));
}

void TkvtDataListCommon::Unsubscribe(TSubscriptionID ASubscriptionID) const
{
    Observable()->Unsubscribe(ASubscriptionID);
}

// The facade has no list of its own subscriptions, so this also ends those that other code made on
// the same observable.
void TkvtDataListCommon::UnsubscribeAll() const { Observable()->UnsubscribeAll(); }

TComputedValue *TkvtDataListCommon::Computed(const QString &AExpression) const
{
    return Observable()->Computed(AExpression);
}

TReaction *TkvtDataListCommon::Reaction(TObservableHandler AHandler) const
{
    return Observable()->Reaction(std::move(AHandler), {TObservableEventType::oetAny});
}

void TkvtDataListCommon::BatchNotify(const std::function<void()> &AProc) const { Observable()->Batch(AProc); }

// Nothing here ties the pause to a scope: the caller must reach ResumeNotifications on every path,
// including when an exception passes through.
void TkvtDataListCommon::PauseNotifications() const { Observable()->Pause(); }

void TkvtDataListCommon::ResumeNotifications() const { Observable()->Resume(); }

TkvtDataListCommon *GetDataListCommon(TkvtDataList *ADataList)
{
    // The check comes before the lookup so that the registry is never asked for a nil table. Later
    // calls for the same table return the same facade, and with it the diff object already made.
    if (!ADataList)
        throw Rtl::EArgumentNilException(QStringLiteral("ADataList cannot be nil"));
    return ServiceRegistry<TkvtDataListCommon>().Get(ADataList);
}
