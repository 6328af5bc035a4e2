/*
 * Times the preparation of one mail whose attachment is an order blank. The settings, contact and
 * template rows go into the data module, and the order with its items and components into a test
 * order tab. The mail form is handed neither of them: they are reached through the globals DMM,
 * gPrimary, gOrders and frmBLANKS, which must be set before the loop. All of these point at local
 * objects, so they are reset before the function returns.
 */
#include "Velmora_2/Sections/uMail.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uBlanks.h"

#include "support/BenchReport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

// A mail about a large order: the order blank of 50 items rebuilt and exported to PDF into the
// attachment folder, the template filled in.
namespace {

using ModelTest::AddRow;

constexpr int kItems = 50;
constexpr int kComponentsPerItem = 5;
constexpr qint64 kOrder = 1;

void BM_MailPrepareBlank(benchmark::State &AState)
{
    TDMM module;
    DMM = &module;
    // Starts from default values, so nothing left in this global by earlier code affects the run.
    gPrimary = TgPrimary();
    gPrimary.P = 2;
    AddRow(module.kvtHB_COMMON_SETTINGS, {{"ID", 1}, {"MAIL_FROM", "Печатный двор"}, {"MAIL_TEMPLATE_ID_2", 1}});
    AddRow(module.kvtHB_CONTACTS, {{"ID", 5}, {"EMAIL", "client@print.test"}});
    AddRow(module.kvtHB_MAIL_HTML_TEMPL, {{"ID", 1}, {"HT_TEMPL_SUBJECT", "Бланк заказа %order_num%"},
                                          {"HT_TEMPL_BODY", "<p>Ваш заказ %order_num%, счет %bill_num%.</p><p>%user_sign%</p>"}});
    ModelTest::TTestOrderTab tab;
    tab.AttachGrid();
    tab.OrderID = kOrder;
    // CONTACT_ID 5 leads to the contact row added above, which holds the mail address. The
    // returned record is kept to select the order later.
    TkvtDataRecord *order = AddRow(tab.kvtWO_ORDERS(), {{"ID", kOrder}, {"STATUS_ID", 6}, {"CONTACT_ID", 5},
                                                        {"CUSTOMER_NAME", "ООО Заказчик"}, {"RETAIL_SUM", 125000.0}});
    for (int i = 1; i <= kItems; ++i) {
        AddRow(tab.kvtWO_PROD(), {{"ID", 100 + i}, {"PARENT_ID", kOrder}, {"INTERNAL_INDEX", i},
                                  {"NAME", TFieldValue(QStringLiteral("Изделие %1").arg(i))}, {"QUANTITY", 500},
                                  {"RET_ITEM_PRICE", 5.0}, {"RET_TOTAL_COST_EXCL_DES", 2500.0}});
        // Item 1 gets component IDs 1011 to 1015 and item 50 gets 1501 to 1505. The step of ten
        // keeps them unique only up to ten components per item.
        for (int c = 1; c <= kComponentsPerItem; ++c)
            AddRow(tab.kvtWO_PROD_COMP(), {{"ID", 1000 + i * 10 + c}, {"PARENT_ID", 100 + i},
                                           {"NAME", TFieldValue(QStringLiteral("Компонент %1").arg(c))}, {"COMP_TYPE_ID", 1},
                                           {"MATERIAL_NAME", "Мелованная 130"}});
    }
    // The order is selected after its rows are in place and the grid is attached.
    tab.vtaWO_ORDERS()->SelectRecord(order);
    ModelTest::TTestOrders orders;
    orders.Current = &tab;
    gOrders.FrORDERS = &orders;
    {
        // The inner scope destroys the mail form, then the temporary folder, then the blanks form,
        // all while the order services and the data module are still set.
        TfrmBLANKS blanks;
        frmBLANKS = &blanks;
        blanks.fMODE = TBlankMode::bmORDER_FORM;
        QTemporaryDir dir;
        TfrmMAIL form;
        form.SetMailAttachPath(dir.path());
        for (auto _ : AState) {
            // Exactly one file is expected on every pass, so attachments piling up from pass to
            // pass would also end the run. It leaves by break, not return, because the globals
            // still have to be reset below.
            if (!form.PrepareMailForm(QStringLiteral("MAIL_1")) || form.AttachedFiles().size() != 1) {
                AState.SkipWithError("the mail was not prepared");
                break;
            }
            benchmark::DoNotOptimize(form.fMAIL_BODY.size());
        }
        frmBLANKS = nullptr;
    }
    gOrders = TOrdersServices();
    gPrimary = TgPrimary();
    DMM = nullptr;
}
BENCHMARK(BM_MailPrepareBlank)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("mail_prepare_blank", "BM_MailPrepareBlank", "", "", bench::Unit::Milliseconds);

} // namespace
