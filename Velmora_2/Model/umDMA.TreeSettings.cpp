// Each user's grid layouts on the firm database: the grid adapter writes the statements and reads
// the rows, the data module runs them and applies what comes back.

#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QPointer>

namespace {

// The current user, or null for the layouts shared by all users.
Rtl::TVariant SettingsUser()
{
    return DMM && DMM->USER_ID > 0 ? Rtl::TVariant(DMM->USER_ID) : Rtl::TVariant::Null();
}

// The order journal of the tab on screen, else of the first open tab.
TkvtVTAdapter *OrdersReferenceGrid()
{
    IFrORDERS *orders = gOrders.FrORDERS;
    if (!orders)
        return nullptr;
    if (IFrORDER *current = orders->GetCurrentFrame())
        return current->vtaWO_ORDERS();
    const QList<IFrORDER *> tabs = orders->frlWO_ORDERS();
    return tabs.isEmpty() || !tabs.first() ? nullptr : tabs.first()->vtaWO_ORDERS();
}

TkvtVTAdapter *ReferenceGrid(int APart)
{
    switch (APart) {
    case 2: return OrdersReferenceGrid();
    case 3: return gSections.FrTASKS ? gSections.FrTASKS->vtaTASKS() : nullptr;
    case 4: return gSections.FrCUSTOMERS ? gSections.FrCUSTOMERS->vtaContragents() : nullptr;
    case 6: return gSections.FrSTORAGE ? gSections.FrSTORAGE->vtaHB_STORAGE() : nullptr;
    default: return nullptr;
    }
}

} // namespace

void TDMA::SaveSettingsFor(TkvtVTAdapter *AAdapter)
{
    if (!AAdapter || !FRestClientPtr)
        return;
    // Values travel as parameters: the key and the column lines are names the application chose,
    // the sort field came from the server.
    const TTreeSettingsStatement statement = AAdapter->GenerateSaveSettingsStatement(SettingsUser());
    FRestClientPtr->ExecuteSQLAsync(statement.SQL, statement.Params, {});
}

void TDMA::LoadSettings(int APart, std::function<void()> AOnDone)
{
    // After the current message also when nothing is loaded, as callers expect; the reply may
    // come after the module is gone.
    const QPointer<TDMA> self(this);
    const auto done = [self, AOnDone] {
        if (AOnDone && self)
            Threading::ForceQueue(self, AOnDone);
    };
    const int part = APart < 0 ? gPrimary.P : APart;
    TkvtVTAdapter *reference = ReferenceGrid(part);
    const QString sql = reference ? reference->GenerateLoadSettingsSQL(SettingsUser()) : QString();
    if (sql.isEmpty() || !FRestClientPtr) {
        done();
        return;
    }
    QPointer<TkvtVTAdapter> grid(reference);
    FRestClientPtr->ExecuteSQLAsync(sql, [grid, part, done](const Json::Value *AReply, const QString &AError) {
        if (DMAReply::Succeeded(AReply, AError) && grid) {
            TkvtDataList rows;
            rows.LoadFromJSONArray(DMAReply::DataArray(AReply));
            const TTreeSettings settings = grid->ParseSettingsFromData(&rows);
            if (!settings.IsEmpty()) {
                if (part == 2 && gOrders.FrORDERS) {
                    for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS())
                        if (TkvtVTAdapter *journal = tab ? tab->vtaWO_ORDERS() : nullptr)
                            journal->ApplyTreeSettings(settings);
                } else {
                    grid->ApplyTreeSettings(settings);
                }
            }
        }
        done();
    });
}
