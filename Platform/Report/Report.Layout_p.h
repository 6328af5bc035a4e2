/*
 * Holds the state of one layout pass and serves, as a TExpressionScope, the expressions evaluated
 * while the pass runs. Page, Line and TotalPages are answered straight from that state: the pages
 * in FOut, the back of FLines and the number given to the constructor. Their answers therefore
 * depend on the moment of the call. The total is handed in from outside because a pass cannot know
 * its own page count before it ends.
 */
#pragma once

#include "Platform/Report/Report.Report.h"

#include <QHash>

#include <unordered_map>

// One pass of laying a report out into pages.
namespace Report {

// A data set that never reaches its end stops the run here.
inline constexpr qint64 kMaxBandRows = 10'000'000;

class TLayout final : public TExpressionScope {
public:
    // ATotalPages is what TotalPages reads: 0 in the first pass.
    TLayout(TReport &AReport, int ATotalPages);
    TPreparedReport Run();
    // Whether any text of the template asks for TotalPages, so a second pass is needed.
    static bool NeedsTotalPages(const TReport &AReport);

    Rtl::TVariant FieldValue(const QString &ADataSet, const QString &AField) const override;
    bool FindVariable(const QString &AName, Rtl::TVariant &AValue) const override;
    // The size of the list doubles as the number of the newest page: 1 once the first page is in
    // FOut, 0 before that.
    Rtl::TVariant Page() const override { return Rtl::TVariant(qint64(FOut.Pages.size())); }
    Rtl::TVariant TotalPages() const override { return Rtl::TVariant(qint64(FTotalPages)); }
    // The entry added last answers; the test for an empty list matters, as back() on an empty
    // vector is undefined.
    Rtl::TVariant Line() const override { return Rtl::TVariant(FLines.empty() ? qint64(0) : FLines.back()); }
    Rtl::TVariant Aggregate(const TAggregateCall &ACall) const override;
    const TFunctionRegistry *Functions() const override { return &FReport.FFunctions; }

private:
    enum class TReset { rsPage, rsGroup, rsReport };
    struct TAccumulator {
        const TExpression *Expression = nullptr;
        const TAggregateCall *Call = nullptr;
        const TReportBand *Band = nullptr;      // the data band whose rows count
        const TReportBand *GroupBand = nullptr; // rsGroup: restarts with each run of it
        TReset Reset = TReset::rsReport;
        double Sum = 0;
        // A double holds whole numbers exactly only up to 2 to the power of 53, so a total of
        // integers has a field of its own beside Sum.
        qint64 IntSum = 0;
        bool AllInt = true;
        qint64 Count = 0;
    };
    struct TVariable {
        bool IsText = false;
        Rtl::TVariant Text;
        std::shared_ptr<TExpression> Expression;
    };

    void ResolveDataSets();
    void RegisterAggregates(const TReportPage &APage);
    void RegisterBand(const TReportBand *ABand, TReset AReset, const TReportBand *AGroup, const TReportBand *ADefault);
    void RegisterExpression(const TExpression &AExpression, TReset AReset, const TReportBand *AGroup,
                            const TReportBand *ADefault);
    TReportDataSet *DataSetOf(const TReportBand &ABand) const;

    void NewPage();
    void EndPage();
    void RunDataBand(const TReportBand &ABand);
    bool PlaceBand(const TReportBand &ABand, bool ABody);
    bool IsVisible(const TReportObject &AObject);
    double BuildBand(const TReportBand &ABand, std::vector<TPageItem> &AItems);
    void BuildObject(const TReportObject &AObject, std::vector<TPageItem> &AItems);
    void Accumulate(const TReportBand &ABand);
    [[noreturn]] void Fail(const TReportObject &AObject, const EExpressionError &AError) const;

    // Held by reference, so the report and its template must outlive this object.
    TReport &FReport;
    const TReportTemplate &FTemplate;
    int FTotalPages;
    const TReportPage *FPage = nullptr;
    TPreparedReport FOut;
    double FCursorY = 0;
    double FBottom = 0;
    bool FBody = false;
    int FBandIndex = 0;
    std::vector<qint64> FLines;
    std::vector<const TReportBand *> FActiveHeaders;
    QHash<QString, TReportDataSet *> FDataSets;
    // An unordered_map keeps its elements in place when it grows, so pointers to them, of the kind
    // FBandAccumulators holds, stay good while entries are added.
    std::unordered_map<const TAggregateCall *, TAccumulator> FAccumulators;
    QHash<const TReportBand *, std::vector<TAccumulator *>> FBandAccumulators;
    // Mutable lets the scope's const methods, such as FindVariable, change this cache and the list
    // below it.
    mutable QHash<QString, TVariable> FVariableCache;
    mutable QStringList FEvaluatingVariables;
};

} // namespace Report
