#pragma once

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Sections/ucEDOExporter.h"
#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtControls/kvtFRAdapter.h"

#include "Platform/Report/Report.Report.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class TDMMResources;
class TkvtDataList;
class TkvtDataRecord;
class TkvtSpeedButton;
class TkvtVTAdapter;
namespace Html {
class THtmlPanel;
}
namespace Report {
class TFunctionRegistry;
class TPreviewWidget;
}

// The lists a source of order data gives the print forms, by what they hold.
enum class TBlanksListRole { blrOrders, blrItems, blrComponents, blrPrepress, blrPostpress, blrTechCardMaterials };

// What the order tab and the tasks frame give the print forms: their order grid (vtaWO_ORDERS,
// or vtaTASKS whose current row is a task), their lists and their current order.
class IBlanksSource {
public:
    virtual ~IBlanksSource() = default;
    virtual TkvtVTAdapter *BlanksOrderAdapter() const = 0;
    // nullptr when the source has no list in that role.
    virtual TkvtDataList *BlanksList(TBlanksListRole ARole) const = 0;
    virtual qint64 BlanksCurOrderID() const = 0;
};

// A one-line text as a report variable reads it: in single quotes, inner quotes doubled.
QString QuotedReportText(const QString &AText);
// Any text as a report variable takes it unchanged: lines joined by CR LF go as they are, a text
// without CR LF quoted. Bare LF and CR become CR LF.
QString LiteralReportText(const QString &AText);
// The payment QR code's text of a bill (windows-1251 payment order): every value without "|",
// CR and LF, the sum rounded to kopecks; the purpose names the VAT when the bill has one.
QString PaymentQrText(const TkvtDataRecord &ABill);
// AMOUNT_IN_WORDS of a bill or act, unquoted, with no blank before the VAT's comma; the VAT sum is
// rounded to kopecks before it is split.
QString AmountInWordsText(double ARetailSum, int AVatValueID, const QString &AVatName, double AVatSum);
// "Name, ИНН/КПП: inn/kpp", "Name, ИНН/КПП: inn" without a KPP (the name alone when it is empty).
QString SellerBuyerLine(const QString &AName, const QString &AINN, const QString &AKPP);
// Name, then ", ИНН ", ", КПП ", ", " address, each part only when not blank.
QString PartyText(const QString &AName, const QString &AINN, const QString &AKPP, const QString &AAddress);
// The bill-contract's requisites of one party (APrefix "RECIPIENT_" or "CONTRACTOR_"), a line each.
QString RequisitesLines(const TkvtDataRecord &ADoc, const QString &APrefix, const QString &APhoneField,
                        const QString &AEmailField);
// The export folder of a document: the folder, a delimiter, the number padded to six with "0";
// the folder itself for a form of no number.
QString ExportFolder(const QString &ASourceFolder, const QString &ANumber);
// MARKER_TITLE as passed to the report: quoted on one line, or two lines unquoted.
QString MarkerTitleValue(qint64 AOrderID, int APosition, int AItemCount);
// The functions the print-form templates call: SUM_IN_WORDS(amount), COUNT_WORDS(n) and
// COUNT_WORDS_PREP(n) for 1 to 20 (nominative, prepositional), LONG_DATE(date) as
// "dd MMMM yyyy года" with the month in the genitive, COUNT_NOUN(n, one, few, many) the noun's
// form after n ("услуга", "услуги", "услуг").
void RegisterBlankFunctions(Report::TFunctionRegistry &AFunctions);
// An order tab as the print forms' source: its order grid, its lists (the technical-card
// materials by their list's name on the tab) and its open order.
std::unique_ptr<IBlanksSource> OrderTabBlanksSource(IFrORDER &AFrame);

// The print forms window: one print form of the current order, item, task or accounting
// document in a preview, its variants, printing, exports, the transfer XML, and the user's
// parcel labels. One window, made hidden at start-up; callers set its mode and RebuildReport.
class TfrmBLANKS final : public QWidget, public Widgets::TComponent, public IfrmBLANKS, public IPopupHost {
public:
    static constexpr int kCaptionHeight = 36;
    static constexpr int kExportWidth = 60;
    static constexpr int kLabelsBarHeight = 50;
    static constexpr int kModeButtonWidth = 146;
    static constexpr int kCaptionButtonWidth = 40;
    static constexpr int kCaptionButtonHeight = kCaptionHeight - 6;
    static constexpr int kExportMargin = 4;
    static constexpr int kExportButtonHeight = 44;

    TfrmBLANKS();
    ~TfrmBLANKS() override;

    TBlankMode fMODE = TBlankMode::bmORDER_FORM;
    // The template on screen; nullptr before the first form.
    Report::TReport *cReport() const { return FReport; }

    void RebuildReport() override;
    // Called up again: shown when hidden, else brought to the front over the windows clicked since.
    void Present();
    void FormShow();
    void FormClose();
    // ASender: one of the five variant buttons, or of the six export buttons.
    void sbuBL_MODE_1Click(QObject *ASender);
    void sbuEXPORTClick(QObject *ASender);
    void kvtSpeedButton1Click();
    void paORDERS_TOPElementClickEx(const QString &AElementId);
    // The caption and window title of the form on screen.
    QString TitleText() const;
    // What the mail form attaches: the current order of the form's source (nullptr, -1 without
    // one) and the accounting document of the mode: in the documents section the current row of
    // that kind's grid; a bill elsewhere is the current order's bill.
    TkvtDataRecord *SourceOrderRecord() const;
    qint64 SourceOrderID() const;
    TkvtDataRecord *ShownDocument() const;
    // The form on screen as PDF/A, as the PDF button writes it; raises when it cannot be written.
    void ExportPdf(const QString &AFile) const;

    // ---- IPopupHost ----
    THtElements GetActiveFilterElement() const override { return FActiveFilterElement; }
    void SetActiveFilterElement(THtElements AElement) override { FActiveFilterElement = AElement; }
    Rtl::TDateTime GetStartPeriod() const override;
    Rtl::TDateTime GetEndPeriod() const override;
    void SetStartPeriod(Rtl::TDateTime) override {}
    void SetEndPeriod(Rtl::TDateTime) override {}
    quint8 GetOrderListMode() const override { return 0; }
    qint64 GetCurOrderID() const override { return -1; }
    TkvtDataRecord *GetCurrentOrderRecord() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdComp() const override { return nullptr; }
    TkvtDataNavigator *GetNavProd() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPrepr() const override { return nullptr; }
    TkvtDataNavigator *GetNavProdCompPostp() const override { return nullptr; }

    // Where the order data comes from; by default the open order tab in the orders section and
    // the tasks frame in the tasks section, when they give it.
    void SetSourceResolver(std::function<IBlanksSource *()> AResolver) { FSourceResolver = std::move(AResolver); }
    // The source the forms are built from now; nullptr without one.
    IBlanksSource *BlanksSource() const { return FSourceResolver ? FSourceResolver() : nullptr; }
    // Asks for the file an export writes (folder and name proposed, the filter of its kind);
    // empty for cancel. Defaults to a save dialog that overwrites without asking.
    std::function<QString(const QString &AFolder, const QString &AFileName, const QString &AFilter)> OnAskExportFile;
    // The caption of an audit filter button by its name (htecbPERIOD …); the audit section sets it.
    std::function<QString(const QString &AButtonName)> AuditFilterCaption;
    // Whether the labels' polling reload is registered with the data model.
    bool LabelsReloadRegistered() const;

    Html::THtmlPanel *pnlCaption = nullptr;
    Html::THtmlPanel *paORDERS_TOP = nullptr;
    std::array<TkvtSpeedButton *, 5> sbuBL_MODE{};
    // By tag: 1 print, 2 mail, 3 PDF, 4 XLS, 5 ODT, 6 XML (index 0 unused).
    std::array<TkvtSpeedButton *, 7> sbuEXPORT{};
    TkvtSpeedButton *kvtSpeedButton1 = nullptr;
    TkvtSpeedButton *sbuCLOSE = nullptr;
    QWidget *paEXPORT = nullptr;
    Report::TPreviewWidget *frxPREVIEW = nullptr;
    TkvtFRAdapter fraREPORT;

protected:
    void showEvent(QShowEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    Report::TReport *Template(const QString &AComponent);
    void SetupModeButtons(bool AVisible);
    void ShowLabels();
    // AWholePages: each page fits the view (a label of the label printer), else pages fit its
    // width; a zoom the user chose stays.
    void ShowPrepared(bool AWholePages = false);
    void SetLabelsBarHeight(int AHeight);
    void SetTitle(const QString &ACaptionBar, const QString &AWindow);
    int PressedVariant() const;
    void SetVariableIfDeclared(const QString &AName, const QString &AValue);
    void SetObjectText(const QString &AObject, const QString &AText);
    void SetObjectLiteral(const QString &AObject, const QString &AText);
    void SetObjectVisible(const QString &AObject, bool AVisible);
    TkvtDataRecord *CurrentDocsRecord(TBlankMode AMode) const;
    TkvtDataRecord *OrderBill(TkvtDataRecord *AOrder) const;
    TkvtDataRecord *VariantDocument() const;
    QString ExportTitle(QString &ANumber) const;
    // The transfer document's XML of the current document of the fourth kind.
    TEDODocContext TransferDocumentContext(const TkvtDataRecord &ADoc) const;
    void ExportTransferDocument(const TEDODocContext &AContext, const QString &AFileName, const TEDOFileStamp &AStamp);
    void AppendCurrentOrderLabel();
    void ClearLabels();
    void PassWheel(QWheelEvent *AEvent);

    TDMMResources &Resources();

    std::function<IBlanksSource *()> FSourceResolver;
    // The open order tab as a source, made for the tab the resolver last found.
    std::unique_ptr<IBlanksSource> FOrderTabSource;
    Report::TReport *FReport = nullptr;
    std::unique_ptr<Report::TReport> FOwnedReport;
    std::unique_ptr<TDMMResources> FOwnResources;
    THtElements FActiveFilterElement = THtElements::hteNone;
    TkvtDataRecord *FSourceRecord = nullptr;
    QPointer<TkvtDataList> FBillList;
    qint64 FBillID = 0;
    int FDocTypeID = 0;
    // A label was just added: the next showing of the labels turns to it, the last one.
    bool FShowNewLabel = false;
    int FLabelsBarHeight = 0;
    QString FCaptionTitle;
    bool FPassingWheel = false;
};

// The process's print forms window, made hidden at start-up.
inline TfrmBLANKS *frmBLANKS = nullptr;
