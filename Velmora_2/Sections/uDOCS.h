#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/uPopups.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QStackedWidget;
class TkvtEdit;
class TkvtFormOverlay;
class TkvtSmartPanel;
namespace Html {
class THtmlPanel;
}
namespace TreeGrid {
class TVirtualTreeGrid;
}

// The accounting documents section: bills, acts, waybills and tax invoices / transfer documents,
// one grid per kind showing the rows the data model marks in scope of the filter (period, status,
// our company; the search edit filters the grids), a card of the focused document with its
// positions, a header editor per kind with its status bar, and the commands that open the print
// form and add a position to a bill. All loading and saving goes through the data model.
class TFrDOCS : public QWidget, public Widgets::TComponent, public IFrDOCS, public IPopupHost {
    Q_OBJECT

public:
    static constexpr int kKindCount = 4;
    static constexpr int kTopHeight = 52;
    static constexpr int kCardWidth = 488;
    // The print form of the shown kind: the print forms window in that mode, shown and rebuilt.
    using TShowDocBlankProc = std::function<void(TBlankMode AMode)>;
    // The modal position editor for a new bill position.
    using TBkkDocEditFactory = std::function<std::unique_ptr<IfrmBkkDocEdit>()>;

    // Registers itself in gSections; frees nothing of the data model.
    explicit TFrDOCS(QWidget *AParent = nullptr);
    ~TFrDOCS() override;

    // The print forms window's part, set by whoever makes that window; empty: none exists.
    static void SetShowDocBlankProc(TShowDocBlankProc AProc);
    // The print forms mode of a kind (1 bills, 2 acts, 3 waybills, 4 invoices); bmNONE otherwise.
    static TBlankMode BlankModeOfKind(int AKind);
    // "Без НДС:" for VAT id below 1, else "в т.ч. НДС <label>:".
    static QString VatTitle(int AVatValueID);
    // Money as the card writes it: "%.2n" in the process format.
    static QString MoneyText(double AValue);
    // What a left click on a card text copies: the trimmed text; for a cost only what comes before
    // the rouble sign less the one character just before it.
    static QString ClipboardText(const QString &AInnerText, bool ACost);

    // ---- IFrDOCS ----
    TkvtVTAdapter *vtaBK_DOCS_1_SCH() const override { return FGrids[0]; }
    TkvtVTAdapter *vtaBK_DOCS_2_ACT() const override { return FGrids[1]; }
    TkvtVTAdapter *vtaBK_DOCS_3_NAK() const override { return FGrids[2]; }
    TkvtVTAdapter *vtaBK_DOCS_4_FAC() const override { return FGrids[3]; }
    void RefreshAllGrids() override;
    void UpdateHtComps() override;
    void ShowLoadOverlay(const QString &ACaption) override;
    void UpdateLoadOverlay(const QString &ACaption);
    void HideLoadOverlay() override;
    void UpdateDocCard(TkvtDataRecord *ADocument) override;
    Rtl::TDateTime StartDocsPeriod() const override { return FStartDocsPeriod; }
    Rtl::TDateTime EndDocsPeriod() const override { return FEndDocsPeriod; }
    int CurDocsStatusFilterID() const override { return FCurDocsStatusFilterID; }
    int CurOurFirmFilterId() const override { return FCurOurFirmFilterId; }
    QString CurOrderSearchText() const override { return FCurOrderSearchText; }
    void InitDocsGrid() override;
    void ShowKind(int AKind) override;

    // ---- IPopupHost ----
    THtElements GetActiveFilterElement() const override { return FActiveFilterElement; }
    void SetActiveFilterElement(THtElements AElement) override { FActiveFilterElement = AElement; }
    Rtl::TDateTime GetStartPeriod() const override { return FStartDocsPeriod; }
    Rtl::TDateTime GetEndPeriod() const override { return FEndDocsPeriod; }
    void SetStartPeriod(Rtl::TDateTime AValue) override { FStartDocsPeriod = AValue; }
    void SetEndPeriod(Rtl::TDateTime AValue) override { FEndDocsPeriod = AValue; }
    quint8 GetOrderListMode() const override { return 0; }
    qint64 GetCurOrderID() const override { return 0; }
    TkvtDataRecord *GetCurrentOrderRecord() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdComp() const override { return nullptr; }
    TkvtDataNavigator *GetNavProd() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return nullptr; }

    // The main form shows the section.
    void FrSHOW();
    void UpdateDocParams(TkvtDataRecord *ADocument);
    void ResetDocsFilters();
    void ApplySearchToAllGrids(const QString &AText);
    void ProcessPopupFilterCallback(TkvtDataRecord *ARecord);

    // Event handlers.
    void paDOCS_TOPElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                  Qt::KeyboardModifiers AShift);
    void paDOC_CARDElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                  Qt::KeyboardModifiers AShift);
    void pafsSEARCH_FILTERElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton AButton,
                                         Qt::KeyboardModifiers AShift);
    void pafsSEARCH_FILTERAfterControlCreated(const Html::THtmlElement &AElement, QWidget *AControl);
    void DocsSearchEditChange(QObject *ASender);
    // The shown kind's current document; nullptr for other kinds or without one.
    TkvtDataRecord *GetCurrentDocRecord() const;
    // A new position of the shown kind's current document through the position editor.
    void NewPosition();
    // "+ Документ": on the bills tab the menu of documents made from the focused bill; on the
    // other kinds, after a question naming it, a document of the shown kind from that bill.
    void NewDocument(const Html::THtmlElement &AButton);

    bool FIsVisited = false;
    THtElements FActiveFilterElement = THtElements::hteNone;
    TkvtEdit *FDocsSearchEdit = nullptr;
    Rtl::TDateTime FStartDocsPeriod;
    Rtl::TDateTime FEndDocsPeriod;
    int FCurDocsStatusFilterID = -1;
    int FCurOurFirmFilterId = -1;
    QString FCurOrderSearchText;
    // The position editor of a new bill position; gSections.CreateBkkDocEdit when empty.
    TBkkDocEditFactory FCreateBkkDocEdit;

    Html::THtmlPanel *paDOCS_TOP = nullptr;
    Html::THtmlPanel *paDOC_CARD = nullptr;
    QStackedWidget *pgDOCS = nullptr;
    QWidget *paDOCS_ALL = nullptr;
    Html::THtmlPanel *pafsSEARCH_FILTER = nullptr;
    QStackedWidget *cpaDOCS = nullptr;
    QStackedWidget *cpaDOCS_PARAMS = nullptr;
    std::array<TreeGrid::TVirtualTreeGrid *, kKindCount> FTrees{};
    std::array<TkvtVTAdapter *, kKindCount> FGrids{};
    std::array<Html::THtmlPanel *, kKindCount> FStatusBars{};
    std::array<TkvtSmartPanel *, kKindCount> FHeaderPanels{};

private:
    void BuildTopPanel();
    void BuildCardPanel();
    void BuildJournal();
    void BuildHeaderCards();
    void SetupGrid(int AKind);
    void SetTopButtonsMode(int AMode);
    void SyncDeleteButton();
    void ShowJournal();
    void SelectFirstRowOfShownKind();
    // What every showing after the first does: the stored kind, the scope marks, the grids.
    void ShowLaterPath();
    void OpenFilterPopup(const Html::THtmlElement &AElement, QWidget *ACard, TkvtDataList *ATable, int AWidth,
                         int AHeight);
    void SetFilterButton(const QString &AId, const QString &AText);
    void GridDrawText(TkvtVTAdapter *ASender, TkvtDataRecord *ARecord, QPainter &ACanvas, int AColumn,
                      const QString &AText, const QRect &ACellRect, bool &AHandled);

    QPointer<TkvtFormOverlay> FLoadOverlay;
};

// The frame the main window made, as the rest of the program reaches it.
inline TFrDOCS *FrDOCS = nullptr;
