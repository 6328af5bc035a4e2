/*
 * Runs a fiscal cash register for shifts, X and Z reports and receipts, through one driver shared
 * by the process. Shift, report and receipt routines fetch that driver, wrap it in a TFrSession
 * that gathers errors, and log the cashier in before their own commands. Commands take their input
 * from parameters set just before them, so the order of setParam calls and commands matters. A
 * receipt passes through shift check, opening, positions, total, payments and closing. The driver,
 * its factory and the prompts sit in function-local statics, which the setters and FrReleaseDriver
 * change for later operations.
 */
#include "Velmora_2/Sections/ucFISCAL.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/uMessages.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Fiscal/Fiscal.Simulator.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Math.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>

using Fiscal::IFiscalDriver;
using Rtl::TVariant;

namespace {

// Caption shared by the plain error boxes and the two prompt boxes.
const QString kErrorCaption = QStringLiteral("Ошибка ФР");
const QString kSettingsFileName = QStringLiteral("FRDriverSettings.json");
const QString kSimulatorFolder = QStringLiteral("FiscalSimulator");
// Compared with the object name of the top-level widgets, so renaming that form leaves the
// driver's dialog without a parent window.
const QString kMainFormName = QStringLiteral("frmMAIN_FORM");
// Payments this far below the receipt's sum still pay it.
constexpr double kPaymentTolerance = 0.005;

// The fiscal tags the client sets by number.
constexpr qint32 kTagCashierName = 1021;
constexpr qint32 kTagCashierInn = 1203;
constexpr qint32 kTagBuyerEmail = 1008;
constexpr qint32 kTagSubjectSign = 1212;
constexpr qint32 kTagMethodSign = 1214;

// Receipt kinds 0 to 7 of the header, in this order.
const char *const kReceiptTypes[] = {
    "LIBFPTR_RT_SELL",
    "LIBFPTR_RT_SELL_RETURN",
    "LIBFPTR_RT_BUY",
    "LIBFPTR_RT_BUY_RETURN",
    "LIBFPTR_RT_SELL_CORRECTION",
    "LIBFPTR_RT_SELL_RETURN_CORRECTION",
    "LIBFPTR_RT_BUY_CORRECTION",
    "LIBFPTR_RT_BUY_RETURN_CORRECTION",
};

// Returns the owning pointer by reference, so FrGetDriver can fill it and FrReleaseDriver can
// empty it.
std::unique_ptr<IFiscalDriver> &Driver()
{
    static std::unique_ptr<IFiscalDriver> driver;
    return driver;
}

// The cache folder is looked up when the factory runs, not when the factory is set.
TFiscalDriverFactory DefaultFactory()
{
    return [] {
        return std::make_unique<Fiscal::TFiscalSimulator>(TovrinUtils::GetAppCacheFolder() + kSimulatorFolder);
    };
}

// Starts with the simulator factory; a replacement is used the next time a driver has to be made.
TFiscalDriverFactory &Factory()
{
    static TFiscalDriverFactory factory = DefaultFactory();
    return factory;
}

// The client's own boxes for the two register questions.
class TFrMessagePrompts final : public IFrPrompts {
public:
    // Any answer other than "Повторить", closing the box included, counts as a refusal and ends
    // the wait for the close.
    bool AskRetryClose(const QString &AText) override
    {
        TfrmMessages form;
        Prepare(form, AText);
        form.OkButton->setText(QStringLiteral("Повторить"));
        form.CancelButton->setText(QStringLiteral("Прервать"));
        form.CancelButton->show();
        return form.ShowModal() == TfrmMessages::mrOk;
    }
    // The button is hidden while AOfferCancel is false, and the answer is then true however the
    // box is left, so FrCloseReceipt tries the print again.
    bool AskContinuePrint(const QString &AText, bool AOfferCancel) override
    {
        TfrmMessages form;
        Prepare(form, AText);
        form.OkButton->setText(QStringLiteral("Ок"));
        form.CancelButton->setText(QStringLiteral("Отмена"));
        form.CancelButton->setVisible(AOfferCancel);
        // Without "Отмена" closing the box answers as Ок does.
        return form.ShowModal() == TfrmMessages::mrOk || !AOfferCancel;
    }

private:
    static constexpr Widgets::TColor kErrorRed = 0x003C14DC;

    // Sets what both boxes share. The button texts and the visibility of the cancel button are
    // left to the callers.
    static void Prepare(TfrmMessages &AForm, const QString &AText)
    {
        AForm.CaptionLabel->setText(kErrorCaption);
        AForm.SetIcon(TfrmMessages::kGlyphWarning, kErrorRed);
        AForm.MessageLabel->setText(AText);
        AForm.sbuDETAILS->hide();
        AForm.EditPlaceholder->hide();
        AForm.OkButton->setFocus();
    }
};

IFrPrompts &DefaultPrompts()
{
    static TFrMessagePrompts messagePrompts;
    return messagePrompts;
}

// Holds a plain pointer that is not owned: an object given to SetFrPrompts must live until it is
// replaced.
IFrPrompts *&Prompts()
{
    static IFrPrompts *prompts = &DefaultPrompts();
    return prompts;
}

// Without the dialogs service nothing is shown, and the text is dropped.
void ShowFrError(const QString &AText)
{
    if (gShell.Dialogs)
        gShell.Dialogs->ShowInfoMessage(kErrorCaption, AText);
}

// The main form's window for the driver's dialog; 0 while it is not shown.
quint32 MainWindowHandle()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->objectName() == kMainFormName && window->isVisible())
            return quint32(window->winId());
    return 0;
}

// One document's driver calls. The driver tells only the last call's error, so the error is read
// after every call and the first one is kept until the error check shows it.
class TFrSession {
public:
    explicit TFrSession(IFiscalDriver &ADriver) : D(ADriver) {}

    IFiscalDriver &D;

    // A constant of the driver, read right before it is passed back.
    TVariant C(const char *AName) { return D.Property(QLatin1String(AName)); }

    // After each call (whose own result is not looked at): keeps its error when none is kept yet.
    void Note(int = 0)
    {
        // The wrapped driver call is an argument, so it has already run when the error is read
        // here. Getters are followed by a bare Note() for the same purpose.
        const int code = D.errorCode();
        if (code == 0)
            return;
        // Set even when an earlier error is already kept, and it stays set after CheckError has
        // shown that error.
        FFailed = true;
        // Later errors are often only consequences of the first, so they do not overwrite it. If
        // call A fails with code 5 and call B with code 7, the box shows the text of 5.
        if (FCode == 0) {
            FCode = code;
            FText = D.errorDescription();
        }
    }
    // Whether any call of the document failed.
    bool Failed() const { return FFailed; }

    // Shows the kept error under "Ошибка ФР" and returns its code, 0 when there is none.
    int CheckError()
    {
        // Emptying the code means a second check shows nothing, and that the next failing call can
        // be kept and shown in its own box.
        const int code = std::exchange(FCode, 0);
        if (code != 0)
            ShowFrError(std::exchange(FText, QString()));
        return code;
    }

private:
    // Sticky for the life of the session. This lets PrintReceipt stop after FrSetCashier has
    // already shown the error, and keeps the shift routines from announcing success.
    bool FFailed = false;
    int FCode = 0;
    QString FText;
};

// The INN the user keeps on the cash desk card; the settings file's key only while that is empty.
QString CashierInn()
{
    // The option is trimmed, so one holding only blanks also falls back to the settings key.
    const QString own = DMM ? DMM->GetCurUserOption(QStringLiteral("OPT_FR_CASHIER_INN")).AsString().trimmed() : QString();
    return own.isEmpty() ? gPrimary.PERSSET_Cashier_INN : own;
}

// Shows its own errors, so callers need only test Failed() afterwards. The name and INN must be
// set before operatorLogin, which takes them from the parameters.
void FrSetCashier(TFrSession &S)
{
    const QString name = DMM ? DMM->GetCurUserOption(QStringLiteral("OPT_FR_CASHIER_LASTNAME")).AsString() : QString();
    S.Note(S.D.setParam(kTagCashierName, QStringLiteral("Кассир ") + name));
    S.Note(S.D.setParam(kTagCashierInn, CashierInn()));
    S.Note(S.D.operatorLogin());
    S.CheckError();
}

// Passed on a closed shift too, which the register opens with the receipt.
enum class TShiftCheck { Passed, PassedClosed, Refused, Failed };

// Asks the register for the shift state. For Refused the box has already been shown here; for
// Failed the error is still kept and the caller has to show it.
TShiftCheck FrCheckShift(TFrSession &S)
{
    S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_DATA_TYPE"), S.C("LIBFPTR_DT_SHIFT_STATE")));
    S.Note(S.D.queryData());
    const int state = S.D.getParamInt(S.C("LIBFPTR_PARAM_SHIFT_STATE"));
    // The state read above means something only if the read itself succeeded, so its error is
    // noted before the value is compared.
    S.Note();
    if (S.Failed())
        return TShiftCheck::Failed;
    if (state == S.C("LIBFPTR_SS_OPENED").ToInt64())
        return TShiftCheck::Passed;
    if (state == S.C("LIBFPTR_SS_CLOSED").ToInt64())
        return TShiftCheck::PassedClosed;
    if (state == S.C("LIBFPTR_SS_EXPIRED").ToInt64())
        ShowFrError(QStringLiteral("Смена не закрыта, но 24 часа истекли\r\nСнимите Z-отчет с гашением!"));
    else
        ShowFrError(QStringLiteral("Неизвестное состояние смены: %1").arg(state));
    return TShiftCheck::Refused;
}

// Closed and ClosedNotPrinted both mean the register holds the receipt. GaveUp leaves the outcome
// unknown and cancels nothing, while NotClosed follows a cancel.
enum class TCloseResult { Closed, ClosedNotPrinted, GaveUp, NotClosed };

// Closes the receipt and finds out what became of it. The answer of checkDocumentClosed decides,
// not the result of closeReceipt, so a noted closing error can go together with a receipt that did
// close.
TCloseResult FrCloseReceipt(TFrSession &S)
{
    S.Note(S.D.closeReceipt());
    // The check counts as failed too when its answer cannot be read. The prompts show the
    // register's errors themselves; they are not kept for the error check.
    int prompts = 0;
    bool closed = false;
    for (;;) {
        // Leaves the loop only when both the check and the reading of its flag succeeded;
        // otherwise closed could hold a meaningless value.
        if (S.D.checkDocumentClosed() == 0) {
            closed = S.D.getParamBool(S.C("LIBFPTR_PARAM_DOCUMENT_CLOSED"));
            if (S.D.errorCode() == 0)
                break;
        }
        ++prompts;
        const bool retry = Prompts()->AskRetryClose(S.D.errorDescription() + QStringLiteral("\r\nПовторить?"));
        // The count includes the prompt just answered: with a limit of 11, ten "Повторить" answers
        // lead to another check and the eleventh ends the wait as a refusal would.
        if (!retry || prompts >= kFrMaxClosePrompts)
            return TCloseResult::GaveUp;
    }
    // The register answered clearly that the document is open, so it can be cancelled; after
    // GaveUp that is not known.
    if (!closed) {
        S.Note(S.D.cancelReceipt());
        return TCloseResult::NotClosed;
    }
    const bool printed = S.D.getParamBool(S.C("LIBFPTR_PARAM_DOCUMENT_PRINTED"));
    S.Note();
    if (!printed) {
        int failures = 0;
        // Repeats until the print succeeds or the user cancels. With a threshold of 3, the first
        // two failures offer only "Ок" and the third adds "Отмена".
        while (S.D.continuePrint() != 0) {
            ++failures;
            const QString text = QStringLiteral("Не удалось напечатать документ (Ошибка \"") + S.D.errorDescription() +
                                 QStringLiteral("\"). Устраните неполадку и повторите.");
            if (!Prompts()->AskContinuePrint(text, failures >= kFrPrintFailuresBeforeCancel))
                return TCloseResult::ClosedNotPrinted;
        }
    }
    // Checks once more after any continued print. An error here is kept for the caller's box but
    // does not change the result.
    S.Note(S.D.checkDocumentClosed());
    return TCloseResult::Closed;
}

// Cancels the receipt a failed call left open and shows what failed.
int AbandonReceipt(TFrSession &S)
{
    // The original error is shown first, which empties the kept one, so an error of the cancel
    // itself gets a second box.
    S.CheckError();
    S.Note(S.D.cancelReceipt());
    S.CheckError();
    return kFrReceiptDriverError;
}

// Returns one of the kFrReceipt codes. Until openReceipt succeeds a failure just returns; after
// that each early exit cancels the receipt first, so that it does not stay open on the register.
int PrintReceipt(TFrSession &S, const TkvtDataRecord &AHeader, TkvtVTAdapter *APositions)
{
    FrSetCashier(S);
    // FrSetCashier has already shown the error, so there is no CheckError here.
    if (S.Failed())
        return kFrReceiptDriverError;
    const TShiftCheck shift = FrCheckShift(S);
    switch (shift) {
    case TShiftCheck::Passed:
    case TShiftCheck::PassedClosed:
        break;
    case TShiftCheck::Refused:
        return kFrReceiptNotStarted;
    case TShiftCheck::Failed:
        S.CheckError();
        return kFrReceiptDriverError;
    }

    const int kind = AHeader.GetInt(QStringLiteral("PRIZN_RASCH_ID"));
    const bool refund = IsRefundReceiptKind(kind);
    // The bounds keep the index inside the table: kind 1 selects LIBFPTR_RT_SELL_RETURN, while 8
    // or -1 sets no type at all.
    if (kind >= 0 && kind < int(std::size(kReceiptTypes)))
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_RECEIPT_TYPE"), S.C(kReceiptTypes[kind])));
    const QString email = AHeader.GetStr(QStringLiteral("CONT_EMAIL"));
    if (!email.isEmpty())
        S.Note(S.D.setParam(kTagBuyerEmail, email));
    // Nothing has been opened yet, so the error is shown without a cancel.
    if (S.Failed()) {
        S.CheckError();
        return kFrReceiptDriverError;
    }
    S.Note(S.D.openReceipt());
    if (S.Failed()) {
        S.CheckError();
        return kFrReceiptDriverError;
    }

    // Comes from the header, so all positions of the receipt carry the same value.
    const qint32 methodSign = AHeader.GetInt(QStringLiteral("PRIZN_SPOS_RASCH_ID"));
    TkvtDataList *positions = APositions ? APositions->DataList() : nullptr;
    // A null adapter or table gives an empty list, and no position is registered.
    for (TkvtDataRecord *position : positions ? positions->GetAll() : std::vector<TkvtDataRecord *>()) {
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_COMMODITY_NAME"), position->GetStr(QStringLiteral("NAME"))));
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_PRICE"), position->GetFloat(QStringLiteral("RET_ITEM_PRICE"))));
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_QUANTITY"), position->GetInt(QStringLiteral("QUANTITY"))));
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_TAX_TYPE"), position->GetFloat(QStringLiteral("VAT"))));
        S.Note(S.D.setParam(kTagSubjectSign, position->GetInt(QStringLiteral("PRIZN_PREDM_RASCH_ID"))));
        S.Note(S.D.setParam(kTagMethodSign, methodSign));
        S.Note(S.D.registration());
        // Tested once per position, after its registration, so the first bad position stops the
        // receipt before the next is sent.
        if (S.Failed())
            return AbandonReceipt(S);
    }

    // The total is the header's own figure; it is not added up from the positions here.
    const double sum = AHeader.GetFloat(QStringLiteral("CHECK_SUM"));
    S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_SUM"), sum));
    S.Note(S.D.receiptTotal());
    if (S.Failed())
        return AbandonReceipt(S);

    double cash = AHeader.GetFloat(QStringLiteral("CACHE_SUM"));
    double card = AHeader.GetFloat(QStringLiteral("ELECTR_SUM"));
    // Only when neither amount is given does the payment type put the whole sum on one side: for a
    // sum of 1500, type 1 makes card 1500. Another type leaves both at zero, so a positive sum
    // ends in the shortfall branch below.
    if (cash == 0 && card == 0) {
        const int paymentType = AHeader.GetInt(QStringLiteral("PAYMENT_TYPE_ID"));
        if (paymentType == 0)
            cash = sum;
        else if (paymentType == 1)
            card = sum;
    }
    // Compared on the decimal values, so a shortfall of exactly half a kopeck still pays.
    if (Rtl::RoundMoney(sum - (cash + card), 6) > kPaymentTolerance) {
        // For a sum of 100.00, payments of 99.99 fall 0.01 short and end here, while 99.995 is
        // short by just the tolerance and goes on. The cancel comes before the box, so the receipt
        // does not wait open for the user.
        S.Note(S.D.cancelReceipt());
        ShowFrError(Rtl::Format(QStringLiteral("Сумма оплаты (%.2f) меньше суммы чека (%.2f). Чек отменён."),
                                {cash + card, sum}));
        S.CheckError();
        return kFrReceiptNotStarted;
    }
    // A refund gives back its sum and no more: there is no change on it.
    if (refund && Rtl::RoundMoney(cash + card - sum, 6) > kPaymentTolerance) {
        // A refund of 100.00 with 100.02 paid ends here; a sale with the same figures goes on and
        // reports change of 0.02.
        S.Note(S.D.cancelReceipt());
        ShowFrError(Rtl::Format(QStringLiteral("Сумма возврата (%.2f) больше суммы чека (%.2f). Чек отменён."),
                                {cash + card, sum}));
        S.CheckError();
        return kFrReceiptNotStarted;
    }
    // Mixed payment makes two payment calls, for example 400 in cash and 600 by card; a zero
    // amount makes none.
    if (cash > 0) {
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_PAYMENT_TYPE"), S.C("LIBFPTR_PT_CASH")));
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_PAYMENT_SUM"), cash));
        S.Note(S.D.payment());
    }
    if (card > 0) {
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_PAYMENT_TYPE"), S.C("LIBFPTR_PT_ELECTRONICALLY")));
        S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_PAYMENT_SUM"), card));
        S.Note(S.D.payment());
    }
    if (S.Failed())
        return AbandonReceipt(S);

    const TCloseResult closing = FrCloseReceipt(S);
    // Shows errors noted while closing, whatever the result; the return value below depends on the
    // closing result alone.
    S.CheckError();
    switch (closing) {
    case TCloseResult::Closed: {
        QString text = Rtl::Format(refund ? QStringLiteral("Чек возврата пробит на сумму %.2f")
                                          : QStringLiteral("Чек пробит на сумму %.2f"),
                                   {sum});
        // Rounded to kopecks, so a floating-point remainder is not announced as change: 1000 in
        // cash for 850 gives 150.00, and a tolerated shortfall gives none.
        if (const double change = Rtl::RoundMoney(cash + card - sum, 2); change > 0)
            text += Rtl::Format(QStringLiteral(", сдача %.2f"), {change});
        if (shift == TShiftCheck::PassedClosed)
            text += QStringLiteral(". Смена была закрыта: касса открыла новую смену");
        ShowToast(text, TkvtToastType::ttSuccess);
        return kFrReceiptClosed;
    }
    // The receipt is closed in the register although the paper is missing, so the caller gets the
    // success code and may record the payment.
    case TCloseResult::ClosedNotPrinted:
        ShowFrError(QStringLiteral("Чек закрыт, но не напечатан."));
        return kFrReceiptClosed;
    case TCloseResult::NotClosed:
        ShowFrError(QStringLiteral("Документ не закрыт, чек отменён."));
        break;
    // No further box: the user has just answered the prompt about this error.
    case TCloseResult::GaveUp:
        break;
    }
    return kFrReceiptNotClosed;
}

// What the register counted in the shift: sales and refunds with their payments, and the
// drawer's cash.
struct TFrShiftTotals {
    struct TKind {
        int Count = 0;
        double Cash = 0;
        double Card = 0;
    };
    TKind Sales;
    TKind Refunds;
    // Queried from the register separately, not worked out from the sales and refunds.
    double Drawer = 0;
};

// The shift's totals from the register; nothing when it cannot tell them. Their errors are not
// kept: the report goes on without the figures.
std::optional<TFrShiftTotals> FrQueryShiftTotals(TFrSession &S)
{
    // After a failed cashier login the queries are skipped and the report text says that the
    // totals are unknown.
    if (S.Failed())
        return std::nullopt;
    // A second session on the same driver keeps failed queries out of S, where they would hold
    // back the report's success toast.
    TFrSession Q(S.D);
    try {
        TFrShiftTotals totals;
        // Fills one kind of receipt with three queries: the count, the cash sum and the card sum.
        // Each sets its data type anew and reads its answer before the next query starts.
        const auto kind = [&Q](const char *AReceiptType, TFrShiftTotals::TKind &AKind) {
            Q.Note(Q.D.setParam(Q.C("LIBFPTR_PARAM_DATA_TYPE"), Q.C("LIBFPTR_DT_RECEIPT_COUNT")));
            Q.Note(Q.D.setParam(Q.C("LIBFPTR_PARAM_RECEIPT_TYPE"), Q.C(AReceiptType)));
            Q.Note(Q.D.queryData());
            AKind.Count = Q.D.getParamInt(Q.C("LIBFPTR_PARAM_DOCUMENTS_COUNT"));
            Q.Note();
            for (const auto &[payment, sum] : {std::pair{"LIBFPTR_PT_CASH", &AKind.Cash},
                                               std::pair{"LIBFPTR_PT_ELECTRONICALLY", &AKind.Card}}) {
                Q.Note(Q.D.setParam(Q.C("LIBFPTR_PARAM_DATA_TYPE"), Q.C("LIBFPTR_DT_PAYMENT_SUM")));
                Q.Note(Q.D.setParam(Q.C("LIBFPTR_PARAM_RECEIPT_TYPE"), Q.C(AReceiptType)));
                Q.Note(Q.D.setParam(Q.C("LIBFPTR_PARAM_PAYMENT_TYPE"), Q.C(payment)));
                Q.Note(Q.D.queryData());
                *sum = Q.D.getParamDouble(Q.C("LIBFPTR_PARAM_SUM"));
                Q.Note();
            }
        };
        kind("LIBFPTR_RT_SELL", totals.Sales);
        kind("LIBFPTR_RT_SELL_RETURN", totals.Refunds);
        Q.Note(Q.D.setParam(Q.C("LIBFPTR_PARAM_DATA_TYPE"), Q.C("LIBFPTR_DT_CASH_SUM")));
        Q.Note(Q.D.queryData());
        totals.Drawer = Q.D.getParamDouble(Q.C("LIBFPTR_PARAM_SUM"));
        Q.Note();
        // All or nothing: a single failed query drops every figure, so partly filled totals are
        // not shown as real ones.
        if (!Q.Failed())
            return totals;
    } catch (const Fiscal::EFiscalMemberMissing &) {
        // A driver without these queries prints the report all the same.
    }
    return std::nullopt;
}

QString FrShiftTotalsText(const std::optional<TFrShiftTotals> &ATotals)
{
    if (!ATotals)
        return QStringLiteral("Итоги смены касса не сообщила");
    // The amount after the count is the sum of the two payments: cash 1000 and card 500 show as
    // 1500.
    const auto line = [](const QString &AWhat, const TFrShiftTotals::TKind &AKind) {
        return Rtl::Format(QStringLiteral("%s: %d на %.2n ₽ (наличными %.2n, картой %.2n)"),
                           {AWhat, AKind.Count, AKind.Cash + AKind.Card, AKind.Cash, AKind.Card});
    };
    return line(QStringLiteral("Продажи"), ATotals->Sales) + QStringLiteral("\r\n") +
           line(QStringLiteral("Возвраты"), ATotals->Refunds) + QStringLiteral("\r\n") +
           Rtl::Format(QStringLiteral("Наличные в кассе: %.2n ₽"), {ATotals->Drawer});
}

} // namespace

Fiscal::IFiscalDriver *FiscalDriver() { return Driver().get(); }

Fiscal::IFiscalDriver &FrGetDriver()
{
    // A driver that exists is returned as it is, so a changed settings file takes effect only
    // after FrReleaseDriver.
    if (Driver())
        return *Driver();
    std::unique_ptr<IFiscalDriver> driver = Factory()();
    if (!driver)
        throw Fiscal::EFiscalDriverUnavailable(QStringLiteral("The fiscal register driver cannot be created"));
    QFile settings(FrDriverSettingsFileName());
    // Without a readable file setSettings is not called, and the driver opens with the settings it
    // has of its own.
    if (settings.exists() && settings.open(QIODevice::ReadOnly))
        driver->setSettings(QString::fromUtf8(settings.readAll()));
    driver->open();
    // Stored only after open() has returned. If a step above throws, the local pointer destroys
    // the driver and the next call starts afresh.
    Driver() = std::move(driver);
    return *Driver();
}

// Destroys the driver, so references obtained from FrGetDriver, including those held by a session,
// must not be used afterwards.
void FrReleaseDriver() { Driver().reset(); }

// A driver already made stays in use; call FrReleaseDriver for the new factory to take effect.
TFiscalDriverFactory SetFiscalDriverFactory(TFiscalDriverFactory AFactory)
{
    return std::exchange(Factory(), AFactory ? std::move(AFactory) : DefaultFactory());
}

QString FrDriverSettingsFileName() { return TovrinUtils::GetAppCacheFolder() + kSettingsFileName; }

QString FrDriverSettings() { return FrGetDriver().getSettings(); }

// The returned pointer can be passed back later to restore the previous prompts, the client's own
// included.
IFrPrompts *SetFrPrompts(IFrPrompts *APrompts)
{
    return std::exchange(Prompts(), APrompts ? APrompts : &DefaultPrompts());
}

int FrShowProperties()
{
    TFrSession S(FrGetDriver());
    S.Note(S.D.ShowProperties(S.C("LIBFPTR_GUI_PARENT_NATIVE"), MainWindowHandle()));
    return S.CheckError();
}

void FrOpenShift()
{
    TFrSession S(FrGetDriver());
    FrSetCashier(S);
    S.Note(S.D.openShift());
    S.Note(S.D.checkDocumentClosed());
    // The toast is decided by the whole session, so a failed login suppresses it even when the
    // shift itself opened.
    if (!S.Failed())
        ShowToast(QStringLiteral("Смена открыта"), TkvtToastType::ttSuccess);
    S.CheckError();
}

void FrXReport()
{
    TFrSession S(FrGetDriver());
    FrSetCashier(S);
    const std::optional<TFrShiftTotals> totals = FrQueryShiftTotals(S);
    // Set after the totals queries, directly before report(), which reads it to choose the kind of
    // report.
    S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_REPORT_TYPE"), S.C("LIBFPTR_RT_X")));
    S.Note(S.D.report());
    if (!S.Failed())
        ShowToastTitled(QStringLiteral("X-отчет снят"), FrShiftTotalsText(totals), TkvtToastType::ttSuccess);
    S.CheckError();
}

void FrZReport()
{
    TFrSession S(FrGetDriver());
    FrSetCashier(S);
    // Asked before the report, which closes the shift and clears them.
    const std::optional<TFrShiftTotals> totals = FrQueryShiftTotals(S);
    S.Note(S.D.setParam(S.C("LIBFPTR_PARAM_REPORT_TYPE"), S.C("LIBFPTR_RT_CLOSE_SHIFT")));
    S.Note(S.D.report());
    // Confirms that the closing document went through; an error here also withholds the toast that
    // says the shift is closed.
    S.Note(S.D.checkDocumentClosed());
    if (!S.Failed())
        ShowToastTitled(QStringLiteral("Z-отчет снят, смена закрыта"), FrShiftTotalsText(totals), TkvtToastType::ttSuccess);
    S.CheckError();
}

int FrPrintReceipt(TkvtDataNavigator *ACheckNavigator, TkvtVTAdapter *APositions)
{
    // Checked before the driver is fetched, so a missing navigator or record neither creates a
    // driver nor touches the register.
    TkvtDataRecord *header = ACheckNavigator ? ACheckNavigator->CurrentRecord() : nullptr;
    if (!header)
        return kFrReceiptNotStarted;
    TFrSession S(FrGetDriver());
    return PrintReceipt(S, *header, APositions);
}
