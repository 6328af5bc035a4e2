#pragma once

#include "Platform/DataSet/DataSet.h"

#include <vector>

namespace DataSet {

// Rows held in memory, one variant per field. CreateDataSet builds the storage from the field
// definitions; Open keeps the rows already held.
class TMemoryDataSet : public TDataSet, public ICreatableDataSet {
public:
    QString ClassName() const override { return QStringLiteral("TMemoryDataSet"); }

    void CreateDataSet() override;

    void First() override;
    void Next() override;
    bool Eof() const override;
    void Append() override;
    void Post() override;
    void Cancel() override;
    int RecordCount() const override { return int(FRows.size()); }

protected:
    void DoOpen() override;
    void DoClose() override {}
    Rtl::TVariant GetFieldData(int AIndex) const override;
    void SetFieldData(int AIndex, const Rtl::TVariant &AValue) override;

private:
    using TRow = std::vector<Rtl::TVariant>;

    std::vector<TRow> FRows;
    TRow FPending;
    qsizetype FCurrent = 0;
    bool FEof = true;
};

} // namespace DataSet
