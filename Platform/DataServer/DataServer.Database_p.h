#pragma once

// What server-side work that runs in a client's transaction (TDatabase::Run) gets to work with.

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Firebird_p.h"

namespace DataServer::Detail {

// Also the batch transaction that before-commit work of ExecuteBatch gets.
class TTransactionScope final : public TBatchTransaction {
public:
    TTransactionScope(Fb::IAttachment *attachment, Fb::ITransaction *transaction)
        : FAttachment(attachment), FTransaction(transaction)
    {
    }

    Fb::IAttachment *Attachment() const { return FAttachment; }
    Fb::ITransaction *Transaction() const { return FTransaction; }

    TQueryResult Execute(const QString &sql, const Json::Value *params) override;

private:
    Fb::IAttachment *FAttachment;
    Fb::ITransaction *FTransaction;
};

// An engine's error text as a client may see it: a text that names a file, a folder or the
// security database is replaced by a neutral one (the server's log keeps the original).
QString ClientErrorText(const QString &engineText);

} // namespace DataServer::Detail
