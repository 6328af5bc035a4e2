// The sale receipt dialog.

#include "Velmora_2/Sections/uFiscCheck.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/ucFISCAL.h"
#include "Velmora_2/Shell/uMessages.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using Widgets::TColor;

namespace {

// Runs the dialog that settles how a receipt is paid or refunded and then prints it. The header
// record in kvtCUR_CHECK is the shared state: the controls are bound to it through a navigator,
// and the change handlers recompute its sums and rebuild the positions from a copy of the order's
// lines. The header and the positions must be filled before AfterFill, which takes that copy;
// until then a rebuild yields an empty list. The payment handlers share one reentry flag, so a
// change made by one does not set off another. Printing posts the bindings, checks the sums and
// only then calls the printer.
const QString kFiraSans = QStringLiteral("Fira Sans");

// A plain child widget does not paint its own background, so the palette colour shows only
// together with autoFillBackground.
void FillWith(QWidget *AWidget, const QColor &AColor)
{
    QPalette palette = AWidget->palette();
    palette.setColor(QPalette::Window, AColor);
    AWidget->setPalette(palette);
    AWidget->setAutoFillBackground(true);
}

// One grid column. A null Format leaves the column's format unset.
struct TPositionColumn {
    const char16_t *Caption;
    const char *Field;
    int Width;
    TkvtTextAlignment Align;
    const char *Format;
    // Share of the grid width in percent; the shares in the table below add up to 100. FormCreate
    // applies them by index, so they follow the order in which the columns are added.
    int FlexPercent;
};

const TPositionColumn kPositionColumns[] = {
    {u"Наименование", "NAME", 200, TkvtTextAlignment::dtaLeft, nullptr, 30},
    {u"Признак предмета расчета", "PRIZN_PREDM_RASCH", 200, TkvtTextAlignment::dtaLeft, nullptr, 25},
    {u"Цена (Р)", "RET_ITEM_PRICE", 120, TkvtTextAlignment::dtaRight, "#,##0.00", 10},
    {u"Количество", "QUANTITY", 100, TkvtTextAlignment::dtaRight, nullptr, 10},
    {u"Итог (Р)", "RET_TOTAL_COST", 120, TkvtTextAlignment::dtaRight, "#,##0.00", 10},
    {u"НДС", "VAT_STR", 100, TkvtTextAlignment::dtaRight, nullptr, 15},
};

// Reads a null field as 0, so callers that must tell "unknown" from "zero" test IsNull on the
// field themselves. The record pointer must not be null.
double FieldFloat(const TkvtDataRecord *ARecord, const QString &AField)
{
    const TFieldValue value = ARecord->GetField(AField);
    return value.IsNull() ? 0.0 : value.AsFloat();
}

// Holds the flag set while a handler runs; not entered when the handler runs already.
class TReentryGuard {
public:
    // FEntered takes the flag's old value before the body sets it. A nested guard therefore sees
    // true, reports not entered, and its handler has to return at once.
    explicit TReentryGuard(bool &AFlag) : FFlag(AFlag), FEntered(!AFlag) { FFlag = true; }
    ~TReentryGuard()
    {
        // Only the guard that found the flag clear resets it; otherwise a nested handler would
        // open the way for others while the outer one still runs.
        if (FEntered)
            FFlag = false;
    }
    // A copy would reset the flag a second time, possibly while another handler holds it.
    TReentryGuard(const TReentryGuard &) = delete;
    TReentryGuard &operator=(const TReentryGuard &) = delete;
    bool Entered() const { return FEntered; }

private:
    // A reference to the owner's flag, which must outlive the guard.
    bool &FFlag;
    bool FEntered;
};

const QString kLineTotal = QStringLiteral("RET_TOTAL_COST");
const QString kQuantity = QStringLiteral("QUANTITY");
const QString kCheckSum = QStringLiteral("CHECK_SUM");

// Everything that differs for refunds hangs on this one test of the header's PRIZN_RASCH_ID, so
// that field must be written before any of the sums are recomputed.
bool IsRefund(const TkvtDataRecord &AHeader) { return IsRefundReceiptKind(AHeader.GetInt(QStringLiteral("PRIZN_RASCH_ID"))); }

// A sale of which the customer pays a part now: the amount due is typed.
bool IsPartPayment(const TkvtDataRecord &AHeader)
{
    // The refund test comes first: a refund is never a part payment, whatever settlement method
    // the header holds, so its sum cannot be typed.
    return !IsRefund(AHeader) && IsPartPaymentSettlement(AHeader.GetInt(QStringLiteral("PRIZN_SPOS_RASCH_ID")));
}

// The payment type the amounts make: 2 both, 1 card alone, 0 cash alone or neither.
int PaymentTypeOf(double ACash, double ACard, double AThreshold)
{
    // The comparison is strict, so an amount up to and including the threshold counts as not paid.
    // Cash 300 with card 200 gives 2, card 500 alone gives 1, and two zero amounts give 0.
    if (ACash > AThreshold && ACard > AThreshold)
        return 2;
    return ACard > AThreshold ? 1 : 0;
}

} // namespace

// Splits a line so that price times quantity equals the total to the kopeck in each returned line.
// One line is enough when the total divides evenly; otherwise one piece is set apart to carry the
// remainder.
std::vector<TRegisterLine> RegisterLines(double ATotal, int AQuantity)
{
    // The work is done in whole kopecks, because the remainder test below needs exact integers.
    const qint64 total = Rtl::Round(Rtl::RoundMoney(ATotal) * 100);
    // A quantity of 1 or less is never split. With zero or a negative quantity the quantity is
    // kept as given and the whole total stands as the price.
    if (AQuantity <= 1 || total % AQuantity == 0)
        return {{AQuantity, AQuantity > 0 ? double(total / qMax(AQuantity, 1)) / 100 : double(total) / 100, double(total) / 100}};
    // Rounded down, the pieces but one leave the last piece at least the price.
    const qint64 price = total / AQuantity;
    // 100.00 for 3 pieces is 10000 kopecks: the price is 3333, two pieces make 6666 and the last
    // one takes 3334. The result is 2 at 33.33 and 1 at 33.34, together 100.00 again.
    const qint64 last = total - price * (AQuantity - 1);
    return {{AQuantity - 1, double(price) / 100, double(price * (AQuantity - 1)) / 100},
            {1, double(last) / 100, double(last) / 100}};
}

// BuildForm must run before FormCreate, which wires and binds the controls, the list and the
// adapter that BuildForm makes. The dialog has no parent, so showEvent places it.
TfrmFiscCheck::TfrmFiscCheck() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmFiscCheck"));
    setWindowTitle(kCaption);
    setFont(Widgets::MakeFont(QStringLiteral("Segoe UI"), 15));
    resize(kClientWidth, kClientHeight);
    FillWith(this, Qt::white);
    BuildForm();
    FormCreate();
}

TfrmFiscCheck::~TfrmFiscCheck()
{
    // The list and the navigator both belong to this dialog, and the list was made first. The link
    // is cut here, while both still exist.
    dnavCUR_CHECK->SetDataList(nullptr);
    // The adapter goes before its grid, which it still holds.
    delete vtaFISC_CHECK_POS;
    vtaFISC_CHECK_POS = nullptr;
}

// Creates and lays out the controls and the data objects only; columns, handlers, lookups and
// bindings follow in FormCreate.
void TfrmFiscCheck::BuildForm()
{
    const QColor captionColor = Widgets::ColorToQColor(TfrmMessages::kHeaderColor);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    pnlCaption = new QWidget(this);
    pnlCaption->setObjectName(QStringLiteral("pnlCaption"));
    pnlCaption->setFixedHeight(33);
    FillWith(pnlCaption, captionColor);
    labCaption = new TkvtLabel(pnlCaption, this);
    labCaption->setObjectName(QStringLiteral("labCaption"));
    labCaption->SetFont(Widgets::TFont(kFiraSans, 11, Widgets::clWhite));
    labCaption->SetCaption(kCaption);
    btnClose = new TkvtSpeedButton(pnlCaption, this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->SetCaption(QStringLiteral("×"));
    btnClose->setFixedSize(28, 28);
    auto *captionRow = new QHBoxLayout(pnlCaption);
    captionRow->setContentsMargins(10, 0, 4, 0);
    captionRow->addWidget(labCaption, 1);
    captionRow->addWidget(btnClose);
    outer->addWidget(pnlCaption);

    // The header in three columns of 30 %, 30 % and the rest.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("smpCHECK_HEADER"));
    header->setFixedHeight(231);
    auto *grid = new QGridLayout(header);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(0, 30);
    grid->setColumnStretch(1, 30);
    grid->setColumnStretch(2, 40);
    // The box sits in the header panel, while the dialog is passed as its second argument, as for
    // the other controls here.
    const auto lookup = [this, header](const char *AName, const QString &ALabel) {
        auto *box = new TkvtLookupComboBox(header, this);
        box->setObjectName(QLatin1String(AName));
        box->Label().SetCaption(ALabel);
        box->Label().SetPosition(TkvtLabelPosition::lpTop);
        box->setMinimumHeight(52);
        return box;
    };
    const auto edit = [this](QWidget *AParent, const char *AName, const QString &ALabel) {
        auto *box = new TkvtEdit(AParent, this);
        box->setObjectName(QLatin1String(AName));
        box->Label().SetCaption(ALabel);
        box->Label().SetPosition(TkvtLabelPosition::lpTop);
        box->setMinimumHeight(52);
        return box;
    };
    cbbPRIZN_RASCH = lookup("cbbPRIZN_RASCH", QStringLiteral("Признак расчета:"));
    cbbPAYMENT_TYPE = lookup("cbbPAYMENT_TYPE", QStringLiteral("Тип оплаты:"));
    edtCONT_PHONE = edit(header, "edtCONT_PHONE", QStringLiteral("Телефон покупателя: "));
    cbbPRIZN_SPOS_RASCH = lookup("cbbPRIZN_SPOS_RASCH", QStringLiteral("Признак способа расчета:"));
    cbbCHECK_TYPE = lookup("cbbCHECK_TYPE", QStringLiteral("Тип чека:"));
    edtCONT_EMAIL = edit(header, "edtCONT_EMAIL", QStringLiteral("E-Mail покупателя:"));
    grid->addWidget(cbbPRIZN_RASCH, 0, 0);
    grid->addWidget(cbbPAYMENT_TYPE, 1, 0);
    grid->addWidget(edtCONT_PHONE, 2, 0);
    grid->addWidget(cbbPRIZN_SPOS_RASCH, 0, 1);
    grid->addWidget(cbbCHECK_TYPE, 1, 1);
    grid->addWidget(edtCONT_EMAIL, 2, 1);

    auto *third = new QWidget(header);
    auto *thirdColumn = new QVBoxLayout(third);
    thirdColumn->setContentsMargins(0, 0, 0, 0);
    thirdColumn->setSpacing(10);
    labORDER_ID = new TkvtLabel(third, this);
    labORDER_ID->setObjectName(QStringLiteral("labORDER_ID"));
    labORDER_ID->SetFont(Widgets::TFont(kFiraSans, 28, Widgets::clBlack, {Widgets::TFontStyle::fsBold}));
    labORDER_ID->setFixedHeight(52);
    thirdColumn->addWidget(labORDER_ID);
    auto *sums = new QWidget(third);
    sums->setObjectName(QStringLiteral("pnlSUMS"));
    auto *sumsGrid = new QGridLayout(sums);
    sumsGrid->setContentsMargins(0, 0, 0, 0);
    sumsGrid->setHorizontalSpacing(30);
    sumsGrid->setVerticalSpacing(10);
    edtCHECK_SUM = edit(sums, "edtCHECK_SUM", QStringLiteral("К оплате:"));
    edtCACHE_SUM = edit(sums, "edtCACHE_SUM", QStringLiteral("Наличными:"));
    edtCHANGE_SUM = edit(sums, "edtCHANGE_SUM", QStringLiteral("Сдача:"));
    edtELECTR_SUM = edit(sums, "edtELECTR_SUM", QStringLiteral("Электронно:"));
    for (TkvtEdit *money : {edtCHECK_SUM, edtCACHE_SUM, edtCHANGE_SUM, edtELECTR_SUM}) {
        money->NumberSettings().SetInputMode(TkvtInputMode::imFloat);
        money->NumberSettings().SetDecimalPlaces(2);
    }
    // Starts locked; UpdateSumEditable opens it once a header that is paid in part is current. The
    // change stays locked throughout, because it is computed from the cash typed.
    edtCHECK_SUM->SetReadOnly(true);
    edtCHANGE_SUM->SetReadOnly(true);
    // The tags tell edtCACHE_SUMChange, which serves both edits, which amount was typed: 0 for
    // cash, 1 for card. Changing them here means changing the switch there.
    edtCACHE_SUM->SetTag(0);
    edtELECTR_SUM->SetTag(1);
    sumsGrid->addWidget(edtCHECK_SUM, 0, 0);
    sumsGrid->addWidget(edtCACHE_SUM, 1, 0);
    sumsGrid->addWidget(edtCHANGE_SUM, 0, 1);
    sumsGrid->addWidget(edtELECTR_SUM, 1, 1);
    thirdColumn->addWidget(sums, 1);
    // Spans the three rows of the other two columns, so the order caption and the sums share the
    // full header height.
    grid->addWidget(third, 0, 2, 3, 1);
    outer->addWidget(header);

    vtFISC_CHECK_POS = new TreeGrid::TVirtualTreeGrid(this);
    vtFISC_CHECK_POS->setObjectName(QStringLiteral("vtFISC_CHECK_POS"));
    // The only stretching item in the outer layout, so the grid takes the height left by the fixed
    // caption, header and bottom panels.
    outer->addWidget(vtFISC_CHECK_POS, 1);

    auto *bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("pnlBOTTOM"));
    bottom->setFixedHeight(78);
    btnPRINT_CHECK = new QPushButton(QStringLiteral("ПРОБИТЬ ЧЕК"), bottom);
    btnPRINT_CHECK->setObjectName(QStringLiteral("btnPRINT_CHECK"));
    btnPRINT_CHECK->setFixedWidth(300);
    btnPRINT_CHECK->setMinimumHeight(48);
    // In a QDialog, Enter presses an auto-default button. Without this, Enter in an amount edit
    // could start printing the receipt.
    btnPRINT_CHECK->setAutoDefault(false);
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(10, 10, 10, 10);
    bottomRow->addStretch(1);
    bottomRow->addWidget(btnPRINT_CHECK);
    outer->addWidget(bottom);

    kvtCUR_CHECK = new TkvtDataList(this);
    kvtCUR_CHECK->setObjectName(QStringLiteral("kvtCUR_CHECK"));
    kvtCUR_CHECK->SetKeyFieldName(QStringLiteral("ID"));
    kvtCUR_CHECK->SetAutoIncKeyField(true);
    dnavCUR_CHECK = new TkvtDataNavigator(this, this);
    dnavCUR_CHECK->setObjectName(QStringLiteral("dnavCUR_CHECK"));
    dnavCUR_CHECK->SetConfirmDelete(false);
    vtaFISC_CHECK_POS = new TkvtVTAdapter(this, this);
    vtaFISC_CHECK_POS->setObjectName(QStringLiteral("vtaFISC_CHECK_POS"));
    vtaFISC_CHECK_POS->SetTree(vtFISC_CHECK_POS);
}

void TfrmFiscCheck::FormCreate()
{
    // The window is frameless, so the caption panel and the close button drawn here stand in for
    // the system title bar.
    TFormHelper::Instance().BindCaptionControls(pnlCaption, btnClose, nullptr, nullptr);
    connect(btnPRINT_CHECK, &QPushButton::clicked, this, [this] { btnPRINT_CHECKClick(); });

    // The handlers go in before the bindings, which call them after posting the typed value.
    for (TkvtEdit *payment : {edtCACHE_SUM, edtELECTR_SUM})
        payment->OnChange = [this](QObject *ASender) { edtCACHE_SUMChange(ASender); };
    cbbPAYMENT_TYPE->OnCloseUp = [this](QObject *ASender) { cbbPAYMENT_TYPECloseUp(ASender); };
    cbbPRIZN_RASCH->OnCloseUp = [this](QObject *ASender) { cbbPRIZN_RASCHCloseUp(ASender); };
    cbbPRIZN_SPOS_RASCH->OnCloseUp = [this](QObject *ASender) { cbbPRIZN_SPOS_RASCHCloseUp(ASender); };
    edtCHECK_SUM->OnChange = [this](QObject *ASender) { edtCHECK_SUMChange(ASender); };

    // Keys, columns and fonts are set before the list is attached; the column percentages come
    // last because they refer to columns by index.
    TkvtVTAdapter *grid = vtaFISC_CHECK_POS;
    grid->SetKeyFieldName(QStringLiteral("ID"));
    grid->SetParentIDFieldName(QStringLiteral("ParentID"));
    grid->DeletedRecords().SetEnabled(true);
    grid->DeletedRecords().SetFieldName(QStringLiteral("DELETED"));
    grid->SetRowHeight(30);
    grid->SetHeaderColor(TColor(0xF0F0F0));
    grid->SetHeaderHeight(32);
    // Red $26, green $30, blue $42.
    grid->Header().SetFont(Widgets::TFont(kFiraSans, 12, TColor(0x423026)));
    grid->SetHeaderBorderColor(Widgets::clSilver);
    grid->SetHeaderBorderWidth(1);
    Widgets::TFont font = grid->Font();
    font.SetName(kFiraSans);
    font.SetSize(12);
    grid->SetFont(font);
    // Columns are added from the table in its order, and the loop over FlexColumns below relies on
    // the indexes matching.
    grid->ClearColumns();
    for (const TPositionColumn &def : kPositionColumns) {
        TDataListVTreeColumn &column = grid->AddColumn(QString::fromUtf16(def.Caption), QLatin1String(def.Field),
                                                       QLatin1String(def.Field), def.Width, def.Align);
        if (def.Format)
            column.SetFormat(QLatin1String(def.Format));
    }
    // Without the data model the grid has no list. AfterFill then copies no lines and
    // BuildPositions returns at once.
    grid->SetDataList(DMM ? DMM->kvtFISC_CHECK_POS : nullptr);
    grid->FlexColumns().SetEnabled(true);
    for (int index = 0; index < int(std::size(kPositionColumns)); ++index)
        grid->FlexColumns().SetColumnPercent(index, kPositionColumns[index].FlexPercent);

    // All four boxes show NAME, store ID and sort by ID, so one helper sets them up; a null list
    // stands for a missing data model.
    const auto setupLookup = [](TkvtLookupComboBox *ABox, TkvtDataList *AList) {
        ABox->SetupLookup(AList, QStringLiteral("NAME"), QStringLiteral("ID"), QStringLiteral("ID"),
                          TSortDirection::asdAscending);
    };
    setupLookup(cbbPRIZN_RASCH, DMM ? DMM->kvtPRIZN_RASCH : nullptr);
    setupLookup(cbbPAYMENT_TYPE, DMM ? DMM->kvtHB_PAYMENT_TYPES_2 : nullptr);
    setupLookup(cbbPRIZN_SPOS_RASCH, DMM ? DMM->kvtPRIZN_SPOS_RASCH : nullptr);
    setupLookup(cbbCHECK_TYPE, DMM ? DMM->kvtCHECK_TYPES : nullptr);

    dnavCUR_CHECK->SetDataList(kvtCUR_CHECK);
    const std::pair<QWidget *, const char *> bindings[] = {
        {cbbPRIZN_RASCH, "PRIZN_RASCH_ID"}, {cbbPAYMENT_TYPE, "PAYMENT_TYPE_ID"}, {edtCONT_PHONE, "CONT_PHONE"},
        {cbbPRIZN_SPOS_RASCH, "PRIZN_SPOS_RASCH_ID"}, {cbbCHECK_TYPE, "CHECK_TYPE_ID"}, {edtCONT_EMAIL, "CONT_EMAIL"},
        {edtCHECK_SUM, "CHECK_SUM"}, {edtCACHE_SUM, "CACHE_SUM"}, {edtCHANGE_SUM, "CHANGE_SUM"},
        {edtELECTR_SUM, "ELECTR_SUM"}};
    // Each control edits one field of the header through the navigator. The handlers read the
    // header, not only the controls, so a new amount field needs its binding here as well.
    for (const auto &[control, field] : bindings)
        dnavCUR_CHECK->AddBinding(control, QLatin1String(field));

    cbbPRIZN_RASCH->SetKeyValue(TFieldValue(1));
}

// True only when btnPRINT_CHECKClick ended with mrOk, that is, when the printer returned
// kFrReceiptClosed. Closing the dialog in another way or a different result gives false.
bool TfrmFiscCheck::ShowModal() { return exec() == mrOk; }

// Moved before the base class handles the event, so that the dialog is already in place when it
// appears.
void TfrmFiscCheck::showEvent(QShowEvent *AEvent)
{
    CentreOverMainForm(this);
    QDialog::showEvent(AEvent);
}

void TfrmFiscCheck::SetOrderCaption(const QString &ACaption) { labORDER_ID->SetCaption(ACaption); }

// Call it after the header and the positions are filled. It copies the order's lines, sets sums
// and lines for the receipt kind in the header, and then brings grid, navigator and controls up to
// date. A later call starts again from the list as it stands then.
void TfrmFiscCheck::AfterFill(int APaymentTypeID)
{
    // This copy is the source for every rebuild. BuildPositions replaces the list with shares and
    // split lines, so recomputing from the list itself would lose the order's own totals.
    FOrderLines.clear();
    if (TkvtDataList *positions = vtaFISC_CHECK_POS->DataList()) {
        // The read lock ends with this block. It has to, because ApplyReceiptKind below leads to
        // BuildPositions, which takes the write lock on the same list.
        const Threading::TReadGuard read(positions->Lock());
        for (const TkvtDataRecord *row : positions->GetAll()) {
            TLineFields &line = FOrderLines.emplace_back();
            for (const QString &field : row->FieldNames())
                if (!positions->IsLookupField(field))
                    line.emplace_back(field, row->GetField(field));
        }
    }
    if (TkvtDataRecord *header = kvtCUR_CHECK->Count() > 0 ? kvtCUR_CHECK->GetAll().front() : nullptr) {
        // Holds the list's events while several header fields change together; the refresh calls
        // below then show the finished state.
        const TkvtEventsHold hold(kvtCUR_CHECK);
        ApplyReceiptKind(*header);
    }
    vtaFISC_CHECK_POS->ReloadFromList();
    dnavCUR_CHECK->RefreshBindings();
    dnavCUR_CHECK->First();
    UpdateSumEditable();
    const TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord();
    // The header's own payment type wins, since ApplyPayment may have changed it for a refund. The
    // argument is used only when there is no current header.
    cbbPAYMENT_TYPE->SetKeyValue(header ? header->GetField(QStringLiteral("PAYMENT_TYPE_ID")) : TFieldValue(APaymentTypeID));
}

// Rebuilds the list from the copied lines. Without a sum each line keeps its own rounded total;
// with one, the sum is spread over the lines in proportion to their totals. The grid is not
// refreshed here, so each caller reloads the adapter afterwards.
void TfrmFiscCheck::BuildPositions(std::optional<double> ASum)
{
    TkvtDataList *positions = vtaFISC_CHECK_POS->DataList();
    if (!positions)
        return;
    // Field names are matched without regard to case, and a missing field reads as null, which the
    // callers below turn into 0.
    const auto value = [](const TLineFields &ALine, const QString &AField) {
        for (const auto &[field, cell] : ALine)
            if (field.compare(AField, Qt::CaseInsensitive) == 0)
                return cell;
        return TFieldValue();
    };
    double whole = 0;
    for (const TLineFields &line : FOrderLines)
        whole += value(line, kLineTotal).IsNull() ? 0.0 : value(line, kLineTotal).AsFloat();
    // Held from Clear to the last row, so a reader that takes the lock does not meet a half-built
    // list.
    const Threading::TWriteGuard write(positions->Lock());
    positions->Clear();
    const double sum = ASum.value_or(whole);
    // What is still to be handed out, rounded after each step so that binary fractions do not
    // build up.
    double left = Rtl::RoundMoney(sum);
    for (size_t i = 0; i < FOrderLines.size(); ++i) {
        const TLineFields &line = FOrderLines[i];
        const TFieldValue orderTotal = value(line, kLineTotal);
        const double lineTotal = orderTotal.IsNull() ? 0.0 : orderTotal.AsFloat();
        // The last line takes whatever is left instead of its own rounded share, so the shares add
        // up to the sum. Three lines of 10.00 with a sum of 10.00 get 3.33, 3.33 and 3.34. If the
        // order's total is 0, the earlier lines get 0 and the last one the full sum.
        const double share = !ASum ? Rtl::RoundMoney(lineTotal)
                             : i + 1 == FOrderLines.size() ? left
                             : whole > 0 ? Rtl::RoundMoney(lineTotal * sum / whole)
                                         : 0.0;
        left = Rtl::RoundMoney(left - share);
        const TFieldValue quantity = value(line, kQuantity);
        // A share need not divide by the quantity, so one order line may become two rows: 100.00
        // for 3 pieces gives 2 at 33.33 and 1 at 33.34. A null quantity is passed as 0 and yields
        // one row.
        for (const TRegisterLine &part : RegisterLines(share, quantity.IsNull() ? 0 : int(quantity.AsInteger()))) {
            TkvtDataRecord *row = positions->Add();
            for (const auto &[field, cell] : line)
                row->SetField(field, cell);
            // Overwrites the copied ID with the row's number, because two rows made from one order
            // line would otherwise share a key. This and the fields below must come after the
            // copying loop, which would undo them.
            row->SetField(QStringLiteral("ID"), TFieldValue(positions->Count()));
            row->SetField(kQuantity, TFieldValue(part.Quantity));
            row->SetField(QStringLiteral("RET_ITEM_PRICE"), TFieldValue(part.Price));
            row->SetField(kLineTotal, TFieldValue(part.Total));
        }
    }
}

// Divides the sum between cash and card and clears the change. A refund with known register
// amounts takes those and ignores ASum; otherwise the header's payment type decides.
void TfrmFiscCheck::ApplyPayment(TkvtDataRecord &AHeader, double ASum)
{
    double cash = 0, card = 0;
    if (IsRefund(AHeader) && !AHeader.GetField(QStringLiteral("PAID_CASH")).IsNull()) {
        // Given back as the register took it.
        cash = FieldFloat(&AHeader, QStringLiteral("PAID_CASH"));
        // The payment type follows from the amounts: 300 taken in cash and 200 by card make it 2,
        // whatever was chosen before.
        card = FieldFloat(&AHeader, QStringLiteral("PAID_CARD"));
        AHeader.SetField(QStringLiteral("PAYMENT_TYPE_ID"), TFieldValue(PaymentTypeOf(cash, card, kPaymentThreshold)));
    } else {
        const int paymentType = AHeader.GetInt(QStringLiteral("PAYMENT_TYPE_ID"));
        // Type 0 puts the whole sum in cash and type 1 on the card. With any other type both stay
        // 0 until the amounts are typed.
        cash = paymentType == 0 ? ASum : 0.0;
        card = paymentType == 1 ? ASum : 0.0;
    }
    AHeader.SetField(QStringLiteral("CHANGE_SUM"), TFieldValue(0.0));
    AHeader.SetField(QStringLiteral("CACHE_SUM"), TFieldValue(cash));
    AHeader.SetField(QStringLiteral("ELECTR_SUM"), TFieldValue(card));
}

// Resets the receipt to the full sum for its kind: what was paid for a refund, what is due for
// anything else. It writes several header fields, and the callers hold the list's events around
// it.
void TfrmFiscCheck::ApplyReceiptKind(TkvtDataRecord &AHeader)
{
    const TFieldValue due = AHeader.GetField(QStringLiteral("DUE_SUM"));
    // With no DUE_SUM the header's sums stay as they were filled, and the lines go back to the
    // order's own totals.
    if (due.IsNull()) {
        BuildPositions(std::nullopt);
        return;
    }
    const double sum = IsRefund(AHeader) ? FieldFloat(&AHeader, QStringLiteral("PAID_SUM")) : due.AsFloat();
    AHeader.SetField(kCheckSum, TFieldValue(sum));
    ApplyPayment(AHeader, sum);
    BuildPositions(sum);
}

// Must follow every change of the receipt kind or settlement method, since both decide whether the
// amount due may be typed.
void TfrmFiscCheck::UpdateSumEditable()
{
    const TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord();
    edtCHECK_SUM->SetReadOnly(!header || !IsPartPayment(*header));
}

void TfrmFiscCheck::cbbPRIZN_SPOS_RASCHCloseUp(QObject *)
{
    const TReentryGuard guard(FInPaymentChange);
    if (!guard.Entered())
        return;
    TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord();
    const TFieldValue key = cbbPRIZN_SPOS_RASCH->KeyValue();
    if (!header || key.IsNull())
        return;
    {
        const TkvtEventsHold hold(kvtCUR_CHECK);
        // Written before the test below, which reads the settlement method from the header and not
        // from the box.
        header->SetField(QStringLiteral("PRIZN_SPOS_RASCH_ID"), TFieldValue(key.AsInteger()));
        // A part typed for an advance stays while the method pays a part; otherwise all that is owed.
        if (!IsPartPayment(*header))
            ApplyReceiptKind(*header);
    }
    // The grid and the controls are refreshed after the events hold has ended. The guard is still
    // active, so payment handlers set off by the refresh return at once.
    vtaFISC_CHECK_POS->ReloadFromList();
    dnavCUR_CHECK->UpdateAllBindings();
    UpdateSumEditable();
}

// Takes effect only for a part payment. The typed sum becomes the receipt's sum, the payment is
// divided anew by the current type, and the lines are scaled to it, so 100.00 typed for an order
// of 300.00 leaves each line about a third of its total.
void TfrmFiscCheck::edtCHECK_SUMChange(QObject *)
{
    const TReentryGuard guard(FInPaymentChange);
    if (!guard.Entered())
        return;
    TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord();
    if (!header || !IsPartPayment(*header))
        return;
    const double sum = Rtl::RoundMoney(edtCHECK_SUM->AsFloat());
    header->SetField(kCheckSum, TFieldValue(sum));
    ApplyPayment(*header, sum);
    BuildPositions(sum);
    vtaFISC_CHECK_POS->ReloadFromList();
}

void TfrmFiscCheck::cbbPRIZN_RASCHCloseUp(QObject *)
{
    const TReentryGuard guard(FInPaymentChange);
    if (!guard.Entered())
        return;

    TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord();
    const TFieldValue key = cbbPRIZN_RASCH->KeyValue();
    if (!header || key.IsNull())
        return;
    {
        const TkvtEventsHold hold(kvtCUR_CHECK);
        header->SetField(QStringLiteral("PRIZN_RASCH_ID"), TFieldValue(key.AsInteger()));
        // Changes the sums in both directions: switching to a refund takes the paid amounts, and
        // switching back restores the amount due, which discards a part typed earlier.
        ApplyReceiptKind(*header);
    }
    vtaFISC_CHECK_POS->ReloadFromList();
    dnavCUR_CHECK->UpdateAllBindings();
    // A refund may have changed the type to match the paid amounts, so the box is set from the
    // header.
    cbbPAYMENT_TYPE->SetKeyValue(header->GetField(QStringLiteral("PAYMENT_TYPE_ID")));
    UpdateSumEditable();
}

// Completes the other amount from the one typed, so that cash and card cover the sum, and derives
// the payment type. The sender's tag tells which edit was used.
void TfrmFiscCheck::edtCACHE_SUMChange(QObject *ASender)
{
    const TReentryGuard guard(FInPaymentChange);
    if (!guard.Entered())
        return;

    TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord();
    const auto *sender = dynamic_cast<const Widgets::TComponent *>(ASender);
    if (!header || !sender)
        return;
    const double sum = FieldFloat(header, QStringLiteral("CHECK_SUM"));
    // Both amounts are read before the first field is written, so an update of the edits caused by
    // those writes cannot alter them.
    const double cash = edtCACHE_SUM->AsFloat();
    const double card = edtELECTR_SUM->AsFloat();
    switch (sender->Tag()) {
    case 0:
        // For a sum of 500, cash of 700 gives 200 change, no card amount and type 0; cash of 300
        // puts 200 on the card and makes type 2.
        if (cash >= sum) {
            // A refund gives no change: cash above its sum is refused when it is printed.
            header->SetField(QStringLiteral("CHANGE_SUM"), TFieldValue(IsRefund(*header) ? 0.0 : cash - sum));
            header->SetField(QStringLiteral("ELECTR_SUM"), TFieldValue(0.0));
            header->SetField(QStringLiteral("PAYMENT_TYPE_ID"), TFieldValue(0));
        } else {
            header->SetField(QStringLiteral("CHANGE_SUM"), TFieldValue(0.0));
            header->SetField(QStringLiteral("ELECTR_SUM"), TFieldValue(sum - cash));
            header->SetField(QStringLiteral("PAYMENT_TYPE_ID"), TFieldValue(2));
        }
        header->SetField(QStringLiteral("CACHE_SUM"), TFieldValue(cash));
        break;
    case 1:
        header->SetField(QStringLiteral("CHANGE_SUM"), TFieldValue(0.0));
        // The mirror case without change: for a sum of 500, a card amount of 200 leaves 300 in
        // cash and makes type 2, while 500 or more clears the cash and makes type 1.
        if (card >= sum) {
            header->SetField(QStringLiteral("CACHE_SUM"), TFieldValue(0.0));
            header->SetField(QStringLiteral("PAYMENT_TYPE_ID"), TFieldValue(1));
        } else {
            header->SetField(QStringLiteral("CACHE_SUM"), TFieldValue(sum - card));
            header->SetField(QStringLiteral("PAYMENT_TYPE_ID"), TFieldValue(2));
        }
        // A card amount above the sum stays as typed; the validation refuses it.
        header->SetField(QStringLiteral("ELECTR_SUM"), TFieldValue(card));
        break;
    // A sender with another tag changes nothing, and the payment type box is left alone too.
    default: return;
    }
    cbbPAYMENT_TYPE->SetKeyValue(header->GetField(QStringLiteral("PAYMENT_TYPE_ID")));
}

// Moves the whole sum to the chosen kind of payment. A null or other key leaves the amounts alone,
// and the controls are refreshed in either case.
void TfrmFiscCheck::cbbPAYMENT_TYPECloseUp(QObject *)
{
    const TReentryGuard guard(FInPaymentChange);
    if (!guard.Entered())
        return;

    TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord();
    if (!header)
        return;
    const TFieldValue key = cbbPAYMENT_TYPE->KeyValue();
    if (!key.IsNull()) {
        const double sum = FieldFloat(header, QStringLiteral("CHECK_SUM"));
        const TkvtEventsHold hold(kvtCUR_CHECK);
        switch (key.AsInteger()) {
        case 0:
            header->SetField(QStringLiteral("CACHE_SUM"), TFieldValue(sum));
            header->SetField(QStringLiteral("ELECTR_SUM"), TFieldValue(0.0));
            break;
        case 1:
            header->SetField(QStringLiteral("ELECTR_SUM"), TFieldValue(sum));
            header->SetField(QStringLiteral("CACHE_SUM"), TFieldValue(0.0));
            break;
        case 2:
            // A mixed payment starts from two zeros. Typing either amount then fills in the other
            // through edtCACHE_SUMChange.
            header->SetField(QStringLiteral("CACHE_SUM"), TFieldValue(0.0));
            header->SetField(QStringLiteral("ELECTR_SUM"), TFieldValue(0.0));
            break;
        default: break;
        }
    }
    dnavCUR_CHECK->UpdateAllBindings();
}

// Checks the header's amounts and shows a toast for the first rule broken. It also writes the
// payment type the amounts really make, so it changes the header as well as testing it.
// Comparisons allow a difference of up to kPaymentThreshold.
bool TfrmFiscCheck::ValidatePaymentSums()
{
    TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord();
    if (!header) {
        ShowToast(QStringLiteral("Нет данных чека"), TkvtToastType::ttError);
        return false;
    }
    const double cash = FieldFloat(header, QStringLiteral("CACHE_SUM"));
    const double card = FieldFloat(header, QStringLiteral("ELECTR_SUM"));
    const double sum = FieldFloat(header, QStringLiteral("CHECK_SUM"));
    const bool refund = IsRefund(*header);
    if (IsPartPayment(*header)) {
        const double due = FieldFloat(header, QStringLiteral("DUE_SUM"));
        if (sum <= kPaymentThreshold) {
            ShowToast(QStringLiteral("Укажите в поле «К оплате», сколько покупатель платит сейчас"), TkvtToastType::ttError);
            return false;
        }
        // FieldFloat reads a missing DUE_SUM as 0, which would refuse every part, so the upper
        // limit applies only when the field is filled.
        if (!header->GetField(QStringLiteral("DUE_SUM")).IsNull() && sum > due + kPaymentThreshold) {
            ShowToast(Rtl::Format(QStringLiteral("Сумма %.2f больше того, что осталось оплатить по заказу: %.2f"), {sum, due}),
                      TkvtToastType::ttError);
            return false;
        }
    }
    // A refund gives back what went through the register, by kind, and no more.
    if (refund && !header->GetField(QStringLiteral("PAID_SUM")).IsNull()) {
        // PAID_SUM is known here, so a zero means that nothing was paid, not that the amount is
        // missing.
        const double paid = FieldFloat(header, QStringLiteral("PAID_SUM"));
        if (paid <= kPaymentThreshold) {
            ShowToast(QStringLiteral("Возврат невозможен: по заказу ничего не оплачено через кассу"), TkvtToastType::ttError);
            return false;
        }
        if (sum > paid + kPaymentThreshold) {
            ShowToast(Rtl::Format(QStringLiteral("Возврат невозможен: сумма возврата %.2f больше оплаченной через кассу %.2f"),
                                  {sum, paid}),
                      TkvtToastType::ttError);
            return false;
        }
    }
    // Corrects the type left by typing: cash of 0 for a sum of 500 sets type 2 with 500 on the
    // card, and here it becomes 1.
    const int paymentType = PaymentTypeOf(cash, card, kPaymentThreshold);
    header->SetField(QStringLiteral("PAYMENT_TYPE_ID"), TFieldValue(paymentType));
    if (refund) {
        // The two amounts must match the sum in both directions, as a refund has no change to
        // absorb a surplus.
        if (std::fabs(cash + card - sum) > kPaymentThreshold) {
            ShowToast(Rtl::Format(QStringLiteral("Возврат наличными %.2f и на карту %.2f не равен сумме чека %.2f: "
                                                 "при возврате сдачи нет"),
                                  {cash, card, sum}),
                      TkvtToastType::ttError);
            return false;
        }
        // A matching total is not enough. If 300 was taken in cash and 200 by card, returning 400
        // and 100 adds up to 500 but exceeds the cash taken. An unknown PAID_CASH sets no limit.
        if (const TFieldValue paidCash = header->GetField(QStringLiteral("PAID_CASH"));
            !paidCash.IsNull() && cash > paidCash.AsFloat() + kPaymentThreshold) {
            ShowToast(Rtl::Format(QStringLiteral("Возврат наличными %.2f больше принятого через кассу наличными: %.2f"),
                                  {cash, paidCash.AsFloat()}),
                      TkvtToastType::ttError);
            return false;
        }
        // The same limit for the card part, also skipped when the paid amount is unknown.
        if (const TFieldValue paidCard = header->GetField(QStringLiteral("PAID_CARD"));
            !paidCard.IsNull() && card > paidCard.AsFloat() + kPaymentThreshold) {
            ShowToast(Rtl::Format(QStringLiteral("Возврат на карту %.2f больше принятого через кассу картой: %.2f"),
                                  {card, paidCard.AsFloat()}),
                      TkvtToastType::ttError);
            return false;
        }
        return true;
    }
    switch (paymentType) {
    case 0:
        // Overpayment in cash is change.
        if (sum > cash + kPaymentThreshold) {
            ShowToast(Rtl::Format(QStringLiteral("Внесено наличными %.2f, требуется %.2f"), {cash, sum}),
                      TkvtToastType::ttError);
            return false;
        }
        break;
    case 1:
        // A card gives no change, so too much is refused just like too little.
        if (std::fabs(card - sum) > kPaymentThreshold) {
            ShowToast(Rtl::Format(QStringLiteral("Сумма по карте %.2f не равна сумме чека %.2f"), {card, sum}),
                      TkvtToastType::ttError);
            return false;
        }
        break;
    default: {
        const double total = cash + card;
        // Mixed payments must match exactly as well: for a sum of 500, cash 300 with card 200
        // passes, while cash 400 with card 200 is refused.
        if (std::fabs(total - sum) > kPaymentThreshold) {
            ShowToast(Rtl::Format(QStringLiteral("Нал (%.2f) + Карта (%.2f) = %.2f, а сумма чека %.2f"),
                                  {cash, card, total, sum}),
                      TkvtToastType::ttError);
            return false;
        }
        break;
    }
    }
    return true;
}

// Asks, posts, validates, rebuilds if needed and prints, in that order. A refused question or a
// failed check leaves the dialog open for another try.
void TfrmFiscCheck::btnPRINT_CHECKClick()
{
    const TFieldValue kind = cbbPRIZN_RASCH->KeyValue();
    if (!kind.IsNull() && kind.AsInteger() > 0) {
        const QString text = Rtl::Format(QStringLiteral("Вы хотите распечатать \"%s\" ? "), {cbbPRIZN_RASCH->Text()});
        // Without a dialog service the question cannot be answered, so nothing is printed.
        if (!gShell.Dialogs || gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"), text) != 1)
            return;
    }
    // Validation and printing work from the header record, so values still waiting in the controls
    // must reach it first.
    dnavCUR_CHECK->PostBindings();
    if (!ValidatePaymentSums())
        return;
    // The lines follow the part typed last, however it was posted.
    if (const TkvtDataRecord *header = dnavCUR_CHECK->CurrentRecord(); header && IsPartPayment(*header)) {
        BuildPositions(FieldFloat(header, kCheckSum));
        vtaFISC_CHECK_POS->ReloadFromList();
    }
    // FPrintReceipt, when set, replaces the standard printing function; both get the same
    // navigator and adapter.
    const int result = FPrintReceipt ? FPrintReceipt(dnavCUR_CHECK, vtaFISC_CHECK_POS)
                                     : FrPrintReceipt(dnavCUR_CHECK, vtaFISC_CHECK_POS);
    // The dialog closes whatever the printer returns, and only kFrReceiptClosed counts as success
    // for ShowModal.
    done(result == kFrReceiptClosed ? mrOk : mrCancel);
}
