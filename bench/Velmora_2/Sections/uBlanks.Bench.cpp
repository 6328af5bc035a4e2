/*
 * Times two print forms filled from lists in memory: an order blank prepared and painted in a
 * preview, and a waybill prepared and written as PDF. Both loops take the same path: create the
 * report by name, register the blank functions, bind the lists to dataset names through a
 * TkvtFRAdapter, then call PrepareReport to make the pages. Lists and resources are made once
 * before the loop, so an iteration pays for creating and preparing the report but not for its
 * data.
 */
#include "Velmora_2/Sections/uBlanks.h"

#include "Velmora_2/Model/umDMM.Resources.h"

#include "support/BenchReport.h"

#include "TovrinUtils/Components/kvtControls/kvtFRAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/Rtl/Rtl.DateTime.h"

#include <benchmark/benchmark.h>

#include <QBuffer>

// The print forms as the window builds them: the order blank of a large order up to its first
// page on screen, and a long waybill to PDF.
namespace {

using Rtl::TVariant;

constexpr int kItems = 50;
constexpr int kComponentsPerItem = 5;
constexpr int kWaybillLines = 200;

// One order with 50 items and 250 components, linked by PARENT_ID: component 2 of item 3 has ID
// 1032 and parent 103. The factor of ten in the component IDs leaves room for ten per item; with
// more, IDs would repeat. Prepress and Postpress stay empty.
struct TOrderLists {
    TkvtDataList Orders, Items, Components, Prepress, Postpress;
    TOrderLists()
    {
        Orders.Add({QStringLiteral("ID"), QStringLiteral("STATUS_ID"), QStringLiteral("CUSTOMER_NAME"), QStringLiteral("RETAIL_SUM")},
                   QList<TVariant>{qint64(1), qint64(6), QStringLiteral("ООО Заказчик"), 125000.0});
        for (int i = 1; i <= kItems; ++i) {
            Items.Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("INTERNAL_INDEX"), QStringLiteral("NAME"),
                       QStringLiteral("QUANTITY"), QStringLiteral("RET_ITEM_PRICE"), QStringLiteral("RET_TOTAL_COST_EXCL_DES")},
                      QList<TVariant>{qint64(100 + i), qint64(1), qint64(i), QStringLiteral("Изделие %1").arg(i), qint64(500),
                                      5.0, 2500.0});
            for (int c = 1; c <= kComponentsPerItem; ++c)
                Components.Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"),
                                QStringLiteral("COMP_TYPE_ID"), QStringLiteral("MATERIAL_NAME")},
                               QList<TVariant>{qint64(1000 + i * 10 + c), qint64(100 + i), QStringLiteral("Компонент %1").arg(c),
                                               qint64(1), QStringLiteral("Мелованная 130")});
        }
    }
};

void BM_OrderBlank50(benchmark::State &AState)
{
    TOrderLists lists;
    TDMMResources resources;
    // The preview is made and shown once and serves all iterations, so creating the window is not
    // timed.
    Report::TPreviewWidget preview;
    preview.resize(1100, 800);
    preview.show();
    for (auto _ : AState) {
        // The report is declared before the adapter that is given its raw pointer, so it is
        // destroyed after it.
        std::unique_ptr<Report::TReport> report = resources.CreateReport(QStringLiteral("frepORDER_PRINT_FORM"));
        RegisterBlankFunctions(report->Functions());
        report->SetVariable(QStringLiteral("BLANC_MODE"), QStringLiteral("4"));
        TkvtFRAdapter adapter;
        adapter.SetReport(report.get());
        const QString z = QStringLiteral("ЗАКАЗЫ"), p = QStringLiteral("ПОДЗАКАЗЫ"), k = QStringLiteral("КОМПОНЕНТЫ");
        // The filter keeps order 1, items follow it and components follow their items, each detail
        // row finding its master by PARENT_ID. Three bands read the same component list. The empty
        // work lists are bound too, so that their dataset names are known to the report.
        adapter.From(&lists.Orders, z)
            .From(&lists.Items, p)
            .From(&lists.Components, k)
            .From(&lists.Prepress, QStringLiteral("ДОПРАБОТЫ_ПРЕПРЕСС"))
            .From(&lists.Postpress, QStringLiteral("ДОПРАБОТЫ_ПОСТПРЕСС"))
            .Filter(z, QStringLiteral("ID"), qint64(1))
            .BandToDataset(QStringLiteral("Production"), p)
            .BandToDataset(QStringLiteral("Components"), k)
            .BandToDataset(QStringLiteral("DESIGN"), k)
            .BandToDataset(QStringLiteral("COMPONENTS_SUBCO"), k)
            .MasterDetail(p, z, QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .MasterDetail(k, p, QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .Sort(p, QStringLiteral("INTERNAL_INDEX"));
        if (!adapter.PrepareReport()) {
            AState.SkipWithError(report->LastError().toStdString().c_str());
            return;
        }
        // The preview is given a pointer to pages that belong to the report, not a copy of them.
        preview.SetPages(&report->PreparedPages());
        // repaint paints at once, whereas update would only queue the painting and leave it out of
        // the time.
        preview.repaint();
        benchmark::DoNotOptimize(preview.RenderedCount());
        // The report dies at the end of this iteration while the preview lives on, so its pointer
        // to the pages has to be cleared first.
        preview.SetPages(nullptr);
    }
}
BENCHMARK(BM_OrderBlank50)->Unit(benchmark::kMillisecond);

void BM_Torg12_200(benchmark::State &AState)
{
    TkvtDataList heads, lines;
    heads.Add({QStringLiteral("ID"), QStringLiteral("NUM"), QStringLiteral("CREATED"), QStringLiteral("VAT_VALUE_ID"),
               QStringLiteral("VAT_NAME")},
              QList<TVariant>{qint64(1), qint64(12), Rtl::EncodeDate(2026, 3, 5), qint64(7), QStringLiteral("20%")});
    // All lines belong to head 1 and their figures agree: 3 pieces at 40.0 make 120.0, of which
    // 20.0 is the VAT at 20 percent.
    for (int i = 1; i <= kWaybillLines; ++i)
        lines.Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"), QStringLiteral("QUANTITY"),
                   QStringLiteral("UNITS"), QStringLiteral("ITEM_PRICE"), QStringLiteral("TOTAL_COST"), QStringLiteral("VAT_COST")},
                  QList<TVariant>{qint64(i), qint64(1), QStringLiteral("Товар %1").arg(i), qint64(3), QStringLiteral("шт."),
                                  40.0, 120.0, 20.0});
    TDMMResources resources;
    for (auto _ : AState) {
        std::unique_ptr<Report::TReport> report = resources.CreateReport(QStringLiteral("frepBK_DOC_3_NAK"));
        RegisterBlankFunctions(report->Functions());
        TkvtFRAdapter adapter;
        adapter.SetReport(report.get());
        const QString h = QStringLiteral("НАКЛАДНАЯ"), d = QStringLiteral("НАКЛАДНАЯ_ДЕТАЛИ");
        // The same binding with two levels: the filtered head and its lines, sorted by ID.
        adapter.From(&heads, h)
            .From(&lines, d)
            .Filter(h, QStringLiteral("ID"), qint64(1))
            .BandToDataset(QStringLiteral("NAK_Items"), d)
            .MasterDetail(d, h, QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .Sort(d, QStringLiteral("ID"));
        if (!adapter.PrepareReport()) {
            AState.SkipWithError(report->LastError().toStdString().c_str());
            return;
        }
        // The PDF goes to a new memory buffer each time, so disk speed does not enter the figure.
        QBuffer pdf;
        pdf.open(QIODevice::WriteOnly);
        // The report's own export settings are the starting point; PDF/A is switched on only in
        // this local copy.
        Report::TPdfOptions options = report->PdfExport;
        options.PdfA = true;
        Report::ExportToPdf(report->PreparedPages(), &pdf, options);
        benchmark::DoNotOptimize(pdf.size());
    }
}
BENCHMARK(BM_Torg12_200)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("blank_order_50", "BM_OrderBlank50", "", "", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("torg12_200", "BM_Torg12_200", "", "", bench::Unit::Milliseconds);

} // namespace
