/*
 * Keeps rows in memory with a cursor made of FCurrent and FEof. Append starts a row of Nulls in
 * FPending, SetFieldData fills it, and Post moves it to the end of FRows or Cancel drops it; rows
 * already posted are not edited here.
 */
#include "Platform/DataSet/DataSet.Memory.h"

namespace DataSet {

void TMemoryDataSet::CreateDataSet()
{
    Close();
    FRows.clear();
    Open();
}

void TMemoryDataSet::DoOpen()
{
    // Rows kept from an earlier opening may have another width; added columns read as Null.
    for (TRow &row : FRows)
        row.resize(size_t(FieldCount()), Rtl::TVariant::Null());
    FCurrent = 0;
    FEof = FRows.empty();
}

// Drops an unposted row, whereas Next and Append post it.
void TMemoryDataSet::First()
{
    CheckActive();
    if (State() == TDataSetState::dsInsert)
        Cancel();
    FCurrent = 0;
    FEof = FRows.empty();
}

void TMemoryDataSet::Next()
{
    CheckActive();
    if (State() == TDataSetState::dsInsert)
        Post();
    // At the last row FCurrent stays put and only FEof changes, so the fields still read that row.
    if (FCurrent + 1 < qsizetype(FRows.size()))
        ++FCurrent;
    else
        FEof = true;
}

bool TMemoryDataSet::Eof() const { return !Active() || FEof; }

void TMemoryDataSet::Append()
{
    CheckActive();
    if (State() == TDataSetState::dsInsert)
        Post();
    FPending.assign(size_t(FieldCount()), Rtl::TVariant::Null());
    SetState(TDataSetState::dsInsert);
}

void TMemoryDataSet::Post()
{
    if (State() != TDataSetState::dsInsert)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    // Checked before anything moves: a throw leaves the pending row and the insert state as they
    // were.
    for (int i = 0; i < FieldCount(); ++i)
        if (Fields(i).Required() && (FPending[size_t(i)].IsNull() || FPending[size_t(i)].IsEmpty()))
            throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(Fields(i).FieldName()));
    FRows.push_back(std::move(FPending));
    FPending.clear();
    FCurrent = qsizetype(FRows.size()) - 1;
    FEof = false;
    SetState(TDataSetState::dsBrowse);
}

void TMemoryDataSet::Cancel()
{
    if (State() != TDataSetState::dsInsert)
        return;
    // FCurrent and FEof are untouched, so the cursor is back where it was before Append.
    FPending.clear();
    SetState(TDataSetState::dsBrowse);
}

Rtl::TVariant TMemoryDataSet::GetFieldData(int AIndex) const
{
    if (State() == TDataSetState::dsInsert)
        return FPending[size_t(AIndex)];
    if (FRows.empty())
        return Rtl::TVariant::Null();
    return FRows[size_t(FCurrent)][size_t(AIndex)];
}

void TMemoryDataSet::SetFieldData(int AIndex, const Rtl::TVariant &AValue)
{
    if (State() != TDataSetState::dsInsert)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    FPending[size_t(AIndex)] = AValue;
}

} // namespace DataSet
