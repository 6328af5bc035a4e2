#pragma once

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QString>
#include <QWidget>

#include <functional>

class QStackedWidget;
class TkvtDataRecord;
class TkvtEdit;
class TkvtVTAdapter;
namespace Html {
class THtmlPanel;
}
namespace TreeGrid {
class TVirtualTreeGrid;
}

// The audit section: the journal of orders of a period, filtered on the server by status,
// manager, payment type and size, warehouse and tag, loaded with one call of PRC_GET_AU_ORDERS
// into kvtAU_ORDERS and shown with totals. The period and filters live in gPrimary for the whole
// run; only the newest of overlapping loads reaches the table.
class TFrAUDIT : public QWidget, public Widgets::TComponent, public IPopupHost {
public:
    static constexpr int kTopHeight = 50;
    static constexpr int kLeftWidth = 300;
    static constexpr int kSearchHeight = 98;
    // Rows asked for in one load.
    static constexpr int kMaxJournalRows = 10000;
    // The journal's statement; the values go as parameters.
    inline static const QString kJournalSQL =
        QStringLiteral("SELECT * FROM PRC_GET_AU_ORDERS(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

    // Sends a statement with its parameters; the reply comes back on the main thread.
    using TQueryProc = std::function<void(const QString &ASQL, const TSQLParams &AParams, TOnSQLResult AOnResult)>;
    // The print-forms window for "Бланк Журнала\Отчета": true for the journal's form; the form
    // names the frame's period and filters.
    using TShowJournalFormProc = std::function<void(const TFrAUDIT &AFrame, bool AJournal)>;

    explicit TFrAUDIT(QWidget *AParent = nullptr);
    ~TFrAUDIT() override;

    // Set by whoever makes the print-forms window; empty: the button does nothing.
    static void SetShowJournalFormProc(TShowJournalFormProc AProc);
    // The parameters of the journal's statement for the current period, filters and search text.
    static TSQLParams JournalParams();

    void FrInit();
    void FrSHOW() {}
    void FrCLOSE() {}
    // Filter defaults and their captions; does not reload.
    void ResetAuditFilters();
    void SetupJournalGrid();
    void LoadAuditOrders();
    void ProcessPopupFilterCallback(TkvtDataRecord *ARecord);
    void edtSEARCH_EDITChange(TkvtEdit *ASender);
    // What a filter button of the search panel reads (htecbPERIOD …), trimmed; empty without it.
    QString FilterCaption(const QString &AButton) const;

    // Event handlers.
    void paTOPElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton, Qt::KeyboardModifiers AShift);
    void paSearchPanelElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                     Qt::KeyboardModifiers AShift, bool ADoubleClick = false);

    // ---- IPopupHost ----
    THtElements GetActiveFilterElement() const override { return FActiveFilterElement; }
    void SetActiveFilterElement(THtElements AElement) override { FActiveFilterElement = AElement; }
    Rtl::TDateTime GetStartPeriod() const override { return gPrimary.FiltAudStartPeriod; }
    Rtl::TDateTime GetEndPeriod() const override { return gPrimary.FiltAudEndPeriod; }
    void SetStartPeriod(Rtl::TDateTime AValue) override { gPrimary.FiltAudStartPeriod = AValue; }
    void SetEndPeriod(Rtl::TDateTime AValue) override { gPrimary.FiltAudEndPeriod = AValue; }
    quint8 GetOrderListMode() const override { return 1; }
    qint64 GetCurOrderID() const override { return 0; }
    TkvtDataRecord *GetCurrentOrderRecord() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdComp() const override { return nullptr; }
    TkvtDataNavigator *GetNavProd() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return nullptr; }

    THtElements FActiveFilterElement = THtElements::hteNone;
    // Sends the journal's statement; the firm connection of the data module when empty.
    TQueryProc FRunQuery;
    // The number of the newest load; replies of older ones are dropped.
    quint64 FLoadSerial = 0;

    Html::THtmlPanel *paTOP = nullptr;
    QStackedWidget *CardsLEFT = nullptr;
    QWidget *crdLFT_JOURNALS = nullptr;
    QWidget *crdLFT_REPORTS = nullptr;
    Html::THtmlPanel *paJOURNALS = nullptr;
    Html::THtmlPanel *paREPORTS = nullptr;
    QWidget *paCENTER = nullptr;
    Html::THtmlPanel *pafsSEARCH_FILTER = nullptr;
    TreeGrid::TVirtualTreeGrid *vtCTR_JOURNALS = nullptr;
    TkvtVTAdapter *vtaREPORTS = nullptr;

private:
    void SetFilterButton(const QString &AId, const QString &AHTML);
    void OpenFilterPopup(const Html::THtmlElement &AElement, QWidget *ACard, TkvtDataList *ATable, int AWidth,
                         int AHeight);
    void ApplyLoadReply(quint64 ASerial, const Json::Value *AReply, const QString &AError);
};
