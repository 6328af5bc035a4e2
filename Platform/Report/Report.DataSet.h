#pragma once

#include "Platform/Rtl/Rtl.Variant.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The data a report walks: first, next, end of data and the value of a field of the current row.
// A data set copies no rows; it reads them from whoever feeds it.
namespace Report {

// A QObject, so whoever holds one learns of its destruction.
class TReportDataSet : public QObject {
public:
    ~TReportDataSet() override = default;

    // The name templates use (DS."FIELD"), and the component name.
    QString UserName;
    QString Name;

    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    // Null for a field the data set does not know.
    virtual Rtl::TVariant GetValue(const QString &AFieldName) const = 0;
    // The field names, for exports and designers.
    virtual QStringList Fields() const = 0;
};

// A data set whose walk is done by its owner through four events.
class TUserDataSet : public TReportDataSet {
public:
    std::function<void()> OnFirst;
    std::function<void()> OnNext;
    std::function<void(bool &AEof)> OnCheckEOF;
    std::function<void(const QString &AFieldName, Rtl::TVariant &AValue)> OnGetValue;

    // The field list, names joined with ";".
    QString FieldsText;

    void First() override;
    void Next() override;
    bool Eof() const override;
    Rtl::TVariant GetValue(const QString &AFieldName) const override;
    QStringList Fields() const override;
};

} // namespace Report
