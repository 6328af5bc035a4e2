/*
 * Passes each step of a data walk on to the handler its owner has set, and falls back to a neutral
 * result where none is set.
 */
#include "Platform/Report/Report.DataSet.h"

namespace Report {

void TUserDataSet::First()
{
    if (OnFirst)
        OnFirst();
}

void TUserDataSet::Next()
{
    if (OnNext)
        OnNext();
}

// Without a handler there is nothing to walk.
bool TUserDataSet::Eof() const
{
    bool eof = true;
    if (OnCheckEOF)
        OnCheckEOF(eof);
    return eof;
}

Rtl::TVariant TUserDataSet::GetValue(const QString &AFieldName) const
{
    Rtl::TVariant value = Rtl::TVariant::Null();
    if (OnGetValue)
        OnGetValue(AFieldName, value);
    return value;
}

// Empty names drop out: "A;;B;" gives A and B.
QStringList TUserDataSet::Fields() const
{
    return FieldsText.split(u';', Qt::SkipEmptyParts);
}

} // namespace Report
