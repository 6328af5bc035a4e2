// The customers section's search over 20,000 customers and 60,000 contacts: one keystroke's
// search of both lists and the rebuilt view, on a shown frame with the lists' search indexes.

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uCUSTOMERS.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// With three contacts each, these give 60,000 contact rows, numbered 1 to 60,000 without gaps.
constexpr int kCustomers = 20'000;
constexpr int kContactsPerCustomer = 3;

// Holds the data modules and the shown frame for one benchmark call. The constructor fills and
// indexes the lists before the frame exists, so the frame opens on finished data, and the
// destructor takes things apart in reverse.
struct TCustomersBench {
    TCustomersBench()
    {
        // These globals point into this object, so only one such fixture can live at a time, and
        // the destructor has to clear them.
        DMM = &Module;
        DMA = &Access;
        gPrimary.P = kSectionCustomers;
        const QStringList customerFields = {QStringLiteral("ID"), QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("ORG_NAME"),
                                            QStringLiteral("ORG_PHONE"), QStringLiteral("ORG_EMAIL"), QStringLiteral("DELETED")};
        const QStringList contactFields = {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("FULLNAME"),
                                           QStringLiteral("JOB_TITLE"), QStringLiteral("STAT_PHONE"),
                                           QStringLiteral("MOB_PHONE"), QStringLiteral("EMAIL"), QStringLiteral("DELETED")};
        const char16_t *const words[] = {u"Альфа", u"Бета", u"Гамма", u"Дельта", u"Омега"};
        const char16_t *const surnames[] = {u"Иванов", u"Петров", u"Сидоров", u"Кузнецов", u"Смирнов", u"Попов", u"Волков"};
        for (int i = 1; i <= kCustomers; ++i) {
            // The word follows i modulo 5: customer 2 becomes "ООО Гамма-2", and 4,000 customers
            // carry that word. The deleted ones are the multiples of 50, which always get "Альфа",
            // so no "Гамма" customer is deleted.
            const QString name = QStringLiteral("ООО %1-%2").arg(QString::fromUtf16(words[i % 5])).arg(i);
            Module.kvtHB_CUSTOMERS->Add(customerFields, {i, name, name, QStringLiteral("+7 900 %1").arg(i),
                                                         QStringLiteral("client%1@example.ru").arg(i), i % 50 == 0});
            for (int c = 0; c < kContactsPerCustomer; ++c) {
                // Customer 1 gets contacts 1 to 3, customer 2 gets 4 to 6, so IDs stay unique over
                // the whole list.
                const int id = (i - 1) * kContactsPerCustomer + c + 1;
                // The surname follows id modulo 7, so "Сидоров" falls on ids 2, 9, 16 and so on.
                // These lie further apart than one customer's three contacts, so no customer has
                // two of them.
                Module.kvtHB_CONTACTS->Add(contactFields,
                                           {id, i, QStringLiteral("%1 %2").arg(QString::fromUtf16(surnames[id % 7])).arg(id),
                                            c == 0 ? QStringLiteral("Директор") : QStringLiteral("Менеджер"),
                                            QStringLiteral("+7 495 %1").arg(id), QStringLiteral("+7 901 %1").arg(id),
                                            QStringLiteral("contact%1@example.ru").arg(id), false});
            }
        }
        // The search indexes the data module builds after loading both lists.
        for (TkvtDataList *list : {Module.kvtHB_CUSTOMERS, Module.kvtHB_CONTACTS}) {
            list->ChangeTracker().AcceptChanges();
            list->CreateBTreeIndex(QStringLiteral("PARENT_ID"));
        }
        for (const char *field : {"ORG_SHORT_NAME", "ORG_NAME"})
            Module.kvtHB_CUSTOMERS->CreateFTSIndex(QLatin1String(field), 2, QStringLiteral("-"));
        // The character set covers the plus and the spaces in generated numbers such as "+7 900
        // 17".
        Module.kvtHB_CUSTOMERS->CreateFTSIndex(QStringLiteral("ORG_PHONE"), 1, QStringLiteral("+-() ."));
        Module.kvtHB_CUSTOMERS->CreateFTSIndex(QStringLiteral("ORG_EMAIL"), 1, QStringLiteral("@.-_+"));
        for (const char *field : {"FULLNAME", "JOB_TITLE"})
            Module.kvtHB_CONTACTS->CreateFTSIndex(QLatin1String(field), 2, QString());
        for (const char *field : {"STAT_PHONE", "MOB_PHONE"})
            Module.kvtHB_CONTACTS->CreateFTSIndex(QLatin1String(field), 1, QStringLiteral("+-() ."));
        Module.kvtHB_CONTACTS->CreateFTSIndex(QStringLiteral("EMAIL"), 1, QStringLiteral("@.-_+"));
        Frame = std::make_unique<TFrCUSTOMERS>();
        Frame->resize(1400, 800);
        Frame->show();
        Frame->InitCustomers();
    }
    ~TCustomersBench()
    {
        // The frame goes first, while DMM and DMA still point at live modules. Queued calls are
        // then run until none is reported, including those queued by other calls, and only then
        // are the globals cleared.
        Frame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        DMA = nullptr;
        DMM = nullptr;
    }

    TDMM Module;
    TDMA Access;
    // Declared after the modules, so that even implicit destruction would free the frame before
    // the data it shows.
    std::unique_ptr<TFrCUSTOMERS> Frame;
};

void BM_CustomersSearchKey(benchmark::State &AState)
{
    TCustomersBench bench;
    // Without rows the loop would time a search over nothing, so the run is reported as an error
    // instead. The fixture's destructor still runs on this return.
    if (bench.Frame->vtaContragents()->Tree()->RootNodeCount() == 0) {
        AState.SkipWithError("the customers grid shows no rows");
        return;
    }
    // A customer's name and a contact's surname in turn, so every pass changes the view.
    const QString texts[] = {QStringLiteral("Гамма"), QStringLiteral("Сидоров")};
    int pass = 0;
    for (auto _ : AState) {
        // The text is set and the search called directly, so no key event is part of the time.
        // Pass 0 searches "Гамма", pass 1 "Сидоров", pass 2 "Гамма" again.
        bench.Frame->FSearchText = texts[pass++ % 2];
        bench.Frame->SearchCustomers();
    }
    // The count belongs to the last search only: an odd number of passes ends on "Гамма", an even
    // number on "Сидоров".
    AState.counters["customers_shown"] = double(bench.Frame->vtaContragents()->Tree()->RootNodeCount());
}
BENCHMARK(BM_CustomersSearchKey)->Unit(benchmark::kMillisecond);

// The second argument repeats the benchmark's name as text, so renaming the function means
// changing it here too.
VELMORA_BENCH_COMPARE("customers_search_key", "BM_CustomersSearchKey", "", "");

} // namespace
