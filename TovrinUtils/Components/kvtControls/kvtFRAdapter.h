#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Report/Report.DataSet.h"
#include "Platform/Report/Report.Report.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Feeds in-memory tables to a report as its data sets without copying rows: each binding pairs a
// table with a report data set and a proxy that walks the table's rows for the report, with an
// optional filter, sort, master-detail link and lookup fields. The adapter also binds data bands
// to data sets by name, fills pictures from Base64 fields and remembers each report's printer.

class TkvtFRAdapter;
class TkvtFRBinding;

struct TFRLookupFieldDef {
    QString VirtualFieldName;
    QString SourceFieldName;
    QPointer<TkvtDataList> LookupList;
    QString LookupKeyField;
    QString LookupResultField;
};

struct TFRBandLink {
    QString BandName;
    QString DatasetUserName;
};

struct TFRPictureLink {
    QString BindingName;
    QString FieldName;
    QString PictureViewName;
};

// Equality of filters, master-detail links and lookups: two nulls are equal, a null and a
// non-null differ, two numbers compare as doubles, any other pair by their text forms exactly.
bool FRValuesEqual(const Rtl::TVariant &A, const Rtl::TVariant &B);

// The rows one data set walks, in walking order.
class TkvtFRDataProxy {
public:
    explicit TkvtFRDataProxy(TkvtFRBinding *AOwner);
    ~TkvtFRDataProxy();

    void First();
    void Next();
    bool Eof() const;
    Rtl::TVariant GetValue(const QString &AFieldName) const;
    // The table row at the current position; beyond the end the last one; none without rows.
    TkvtDataRecord *CurrentRecord() const;
    const std::vector<int> &FilteredIndexes() const { return FFilteredIndexes; }
    int RecNo() const { return FRecNo; }

    void SetFilter(const QString &AFieldName, const Rtl::TVariant &AValue);
    void SetMaster(TkvtFRDataProxy *AMaster, const QString &AMasterKeyField, const QString &ADetailForeignField);
    void SetSort(const QString &AFieldName, bool ADescending);
    void AddLookup(const TFRLookupFieldDef &ADef);
    const std::vector<TFRLookupFieldDef> &Lookups() const { return FLookups; }
    // Forgets the key indexes, so the next walk reads the tables afresh.
    void InvalidateIndexes();

private:
    struct TKeyIndex;
    void RebuildIndexes();
    const TKeyIndex &ForeignIndex();
    const TKeyIndex &LookupIndex(const TFRLookupFieldDef &ADef) const;

    TkvtFRBinding *FOwner;
    std::vector<int> FFilteredIndexes;
    int FRecNo = 0;
    std::vector<TFRLookupFieldDef> FLookups;
    TkvtFRDataProxy *FMasterProxy = nullptr;
    QString FMasterKeyField;
    QString FDetailForeignField;
    bool FHasMaster = false;
    QString FFilterField;
    Rtl::TVariant FFilterValue;
    bool FHasFilter = false;
    QString FSortField;
    bool FSortDescending = false;
    // Built once per run: detail rows by foreign key, lookup rows by key.
    std::unique_ptr<TKeyIndex> FForeignIndex;
    mutable QHash<QString, std::shared_ptr<TKeyIndex>> FLookupIndexes;
};

class TkvtFRBinding {
public:
    explicit TkvtFRBinding(TkvtFRAdapter *AAdapter);
    ~TkvtFRBinding();

    QString BindingName() const { return FBindingName; }
    void SetBindingName(const QString &AValue);
    TkvtDataList *DataList() const { return FDataList; }
    void SetDataList(TkvtDataList *AValue);
    Report::TUserDataSet *Dataset() const { return FDataset; }
    void SetDataset(Report::TUserDataSet *AValue);
    // The binding name, else the data set's user name.
    QString DisplayName() const;
    // Copies the binding name, table and data set.
    void Assign(const TkvtFRBinding &ASource);
    bool Modified() const { return FModified; }

    TkvtFRDataProxy *Proxy() const { return FProxy.get(); }
    TkvtFRDataProxy *EnsureProxy();
    void FreeProxy();
    // A report data set the adapter made for this binding and owns.
    void SetOwnedDataset(std::unique_ptr<Report::TUserDataSet> ADataset);
    bool OwnsDataset() const { return FOwnedDataset != nullptr; }
    void FreeOwnedDataset();

private:
    TkvtFRAdapter *FAdapter;
    QString FBindingName;
    QPointer<TkvtDataList> FDataList;
    QPointer<Report::TUserDataSet> FDataset;
    std::unique_ptr<Report::TUserDataSet> FOwnedDataset;
    std::unique_ptr<TkvtFRDataProxy> FProxy;
    bool FModified = false;
};

class TkvtFRBindings {
public:
    TkvtFRBinding *Add(TkvtFRAdapter *AAdapter);
    // Ignoring case.
    TkvtFRBinding *FindByName(const QString &AName) const;
    TkvtFRBinding *FindByDataset(const Report::TReportDataSet *ADataset) const;
    int Count() const { return int(FItems.size()); }
    TkvtFRBinding *Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TkvtFRBinding>> FItems;
};

class TkvtFRAdapter {
public:
    TkvtFRAdapter();
    ~TkvtFRAdapter();
    TkvtFRAdapter(const TkvtFRAdapter &) = delete;
    TkvtFRAdapter &operator=(const TkvtFRAdapter &) = delete;

    Report::TReport *Report() const { return FReport; }
    void SetReport(Report::TReport *AValue);
    TkvtFRBindings &Bindings() { return FBindings; }
    // The settings file whose "Report_<name>" sections hold each report's last printer.
    QString SettingsFileName() const { return FSettingsFileName; }
    void SetSettingsFileName(const QString &AValue) { FSettingsFileName = AValue; }

    TkvtFRAdapter &From(TkvtDataList *ADataList, Report::TUserDataSet *ADataset, const QString &ABindingName = QString());
    TkvtFRAdapter &From(TkvtDataList *ADataList, const QString &ABindingName);
    TkvtFRAdapter &Filter(const QString &ABindingName, const QString &AFieldName, const Rtl::TVariant &AValue);
    TkvtFRAdapter &MasterDetail(const QString &ADetailBinding, const QString &AMasterBinding, const QString &AMasterKeyField,
                                const QString &ADetailForeignField);
    TkvtFRAdapter &Sort(const QString &ABindingName, const QString &AFieldName, bool ADescending = false);
    TkvtFRAdapter &Lookup(const QString &ABindingName, const QString &AVirtualFieldName, const QString &ASourceFieldName,
                          TkvtDataList *ALookupList, const QString &ALookupKeyField, const QString &ALookupResultField);
    TkvtFRAdapter &BandToDataset(const QString &ABandName, const QString &ABindingName);
    TkvtFRAdapter &Picture(const QString &ABindingName, const QString &AFieldName, const QString &APictureViewName);
    TkvtFRAdapter &InitMasterProxies();
    TkvtFRAdapter &Reset();

    // False with the report's error when the run fails.
    bool PrepareReport();
    bool ShowReport();
    // ETemplateError for a defective template file.
    bool LoadAndShow(const QString &AFileName);

    const std::vector<TFRBandLink> &BandLinks() const { return FBandLinks; }
    const std::vector<TFRPictureLink> &PictureLinks() const { return FPictureLinks; }
    bool ProxiesBuilt() const { return FProxiesBuilt; }

    // The field list of a binding's data set, names joined with ";".
    static QString FieldListOf(const TkvtFRBinding &ABinding);

private:
    // Steps of a run; a template file, when given, is loaded after the proxies restart.
    void PrepareRun(const QString &ATemplateFile);
    void BuildProxies();
    void RestoreBeforePrint();
    void HandleBeforePrint(Report::TReportObject *AObject);
    void LoadPicture(Report::TPictureObject &APicture);
    QString PrinterSection() const;
    void ReadLastPrinter();
    void SaveLastPrinter();

    QPointer<Report::TReport> FReport;
    TkvtFRBindings FBindings;
    std::vector<TFRBandLink> FBandLinks;
    std::vector<TFRPictureLink> FPictureLinks;
    bool FProxiesBuilt = false;
    bool FPictureHandlerConnected = false;
    std::function<void(Report::TReportObject *)> FOldReportBeforePrint;
    QString FSettingsFileName;
};
