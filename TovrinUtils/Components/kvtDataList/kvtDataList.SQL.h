#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace Json {
class Value;
}

class TkvtDataList;
class TkvtDataRecord;

// SQL text from a table's tracked changes: one INSERT, UPDATE or DELETE per changed record in
// first-change order, the read-back of server-generated columns after inserts, and the separate
// parameterised updates of blob columns. Text only; nothing here talks to a server.
//
// Column and table names may come from server rows and files, so they are never allowed to change
// what a statement does: a name written bare (the Firebird dialect, or QuoteIdentifiers off) must
// be a plain identifier, [A-Za-z_][A-Za-z0-9_$]*, or EkvtDataList is raised; a quoted name has its
// closing quote character doubled. Floats that are NaN or infinite raise EkvtDataList instead of
// being written.

enum class TSQLDialect : quint8 { sdANSI, sdMySQL, sdPostgreSQL, sdSQLite, sdFirebird, sdMSSQL, sdOracle };

struct TFieldMapping {
    QString FieldName;
    QString ColumnName;
    // Kept false: exclusion and the auto-increment field are held apart.
    bool IsExcluded = false;
    bool IsAutoIncrement = false;
};

// One parameterised blob update: the first "?" is the value, the second the key.
struct TBlobUpdateTask {
    QString SQL;
    QString Base64Value;
    qint64 KeyValue = 0;
    QString FieldName;   // lower case
};

class TkvtDataListSQL {
public:
    explicit TkvtDataListSQL(TkvtDataList *ADataList);
    TkvtDataListSQL(const TkvtDataListSQL &) = delete;
    TkvtDataListSQL &operator=(const TkvtDataListSQL &) = delete;
    virtual ~TkvtDataListSQL();

    TkvtDataList *DataList() const { return FDataList; }
    const QString &TableName() const { return FTableName; }
    void SetTableName(const QString &AValue) { FTableName = AValue; }
    const QString &SchemaName() const { return FSchemaName; }
    void SetSchemaName(const QString &AValue) { FSchemaName = AValue; }
    const QString &KeyField() const { return FKeyField; }
    void SetKeyField(const QString &AValue) { FKeyField = AValue; }
    // When not empty it decides the WHERE clause instead of KeyField.
    const QStringList &KeyFields() const { return FKeyFields; }
    void SetKeyFields(const QStringList &AValue) { FKeyFields = AValue; }
    TSQLDialect SQLDialect() const { return FSQLDialect; }
    void SetSQLDialect(TSQLDialect AValue) { FSQLDialect = AValue; }
    bool QuoteIdentifiers() const { return FQuoteIdentifiers; }
    void SetQuoteIdentifiers(bool AValue) { FQuoteIdentifiers = AValue; }
    bool GenerateTransaction() const { return FGenerateTransaction; }
    void SetGenerateTransaction(bool AValue) { FGenerateTransaction = AValue; }

    void MapField(const QString &AFieldName, const QString &AColumnName);
    void ExcludeField(const QString &AFieldName);
    void IncludeField(const QString &AFieldName);
    void SetAutoIncrement(const QString &AFieldName);
    // Mappings, exclusions and the auto-increment field; returning and blob fields stay.
    void ClearMappings();

    // Statements without ";". Empty when no column qualifies (and UPDATE for no record).
    QString GenerateInsertSQL(const TkvtDataRecord *ARecord) const;
    // The fields the table lists as modified for the record, a field now null written as NULL;
    // with no such list every non-null column.
    QString GenerateUpdateSQL(const TkvtDataRecord *ARecord) const;
    // A live or deleted record; "Record with RecNo %d not found" otherwise.
    QString GenerateDeleteSQL(qint32 ARecNo) const;
    QStringList GenerateInsertsSQL() const;
    QStringList GenerateUpdatesSQL() const;
    QStringList GenerateDeletesSQL() const;
    // Every change in first-change order, each statement ending in ";", wrapped in transaction
    // lines when GenerateTransaction is on (nothing at all when there is no change). The keys of
    // inserted records that are below zero are appended to ANegativeIDs in INSERT order. ARecNos,
    // when given, receives one entry per line: the RecNo the statement is for, 0 for the
    // transaction lines.
    QStringList GenerateAllSQL(QList<qint64> *ANegativeIDs = nullptr, QList<qint32> *ARecNos = nullptr) const;

    void AddReturningField(const QString &AFieldName);
    void ClearReturningFields() { FReturningFields.clear(); }
    bool HasReturningFields() const { return FReadBackNewRows || !FReturningFields.isEmpty(); }
    // New rows are read back whole after their insert: what the server filled in (its column
    // defaults, what its triggers set) reaches the cells the client left empty.
    bool ReadBackNewRows() const { return FReadBackNewRows; }
    void SetReadBackNewRows(bool AValue) { FReadBackNewRows = AValue; }
    // "SELECT <key>, <fields> FROM <table> WHERE <key> IN (<ids>)", names unquoted and unmapped;
    // "SELECT * …" when new rows are read back whole.
    QString BuildReturningSelectSQL(const QList<qint64> &ARealIDs) const;
    // Each member naming a column of the table is converted and written silently; a member that
    // fails is skipped. When new rows are read back whole, a member that is no returning field
    // fills an empty cell only: a value the client holds is its own.
    void ApplyReturnedValues(TkvtDataRecord *ARecord, const Json::Value *AReturnedData) const;

    // Also excludes the field from INSERT and UPDATE.
    void AddBlobField(const QString &AFieldName);
    bool IsBlobField(const QString &AFieldName) const;
    QStringList GetBlobFieldNames() const { return FBlobFields; }
    // Inserted records first, then modified ones; records still without a positive key get none.
    std::vector<TBlobUpdateTask> CollectBlobUpdateTasks() const;

    bool HasChanges() const;
    std::vector<TkvtDataRecord *> GetInsertedRecords() const;
    std::vector<TkvtDataRecord *> GetModifiedRecords() const;
    QList<qint32> GetDeletedRecNos() const;
    void AcceptChanges();

    // The pieces statements are made of, for the current settings.
    QString QuoteIdentifier(const QString &AName) const;
    QString GetFullTableName() const;
    QString GetColumnName(const QString &AFieldName) const;
    QString ValueToSQL(const TFieldValue &AValue) const;

private:
    class TStatementWriter;

    bool IsExcluded(const QString &AFieldName) const;
    bool IsAutoIncrementField(const QString &AFieldName) const;

    TkvtDataList *FDataList;
    QString FTableName;
    QString FSchemaName;
    QString FKeyField;
    QStringList FKeyFields;
    TSQLDialect FSQLDialect = TSQLDialect::sdANSI;
    bool FQuoteIdentifiers = true;
    bool FGenerateTransaction = true;
    QHash<QString, TFieldMapping> FFieldMappings;   // by lower-cased field name
    QStringList FExcludedFields;                    // lower-cased
    QString FAutoIncrementField;                    // lower-cased
    QStringList FReturningFields;                   // trimmed, upper-cased
    bool FReadBackNewRows = false;
    QStringList FBlobFields;                        // lower-cased, in order of adding
};

// The table's object, made on the first request. A missing table is not rejected.
TkvtDataListSQL *GetDataListSQL(TkvtDataList *ADataList);
