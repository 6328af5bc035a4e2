/*
 * Checks receipt printing, shift reports, driver creation and operator prompts by running the Fr
 * functions against a simulated register and reading back the journal it writes. The fixture puts
 * its own dialogs, prompts, driver factory and data module into the program's globals and takes
 * them out in TearDown. Print fills the header and position lists and calls FrPrintReceipt; if no
 * driver exists yet, the factory builds a simulator from the current RegisterFolder, Clock and
 * Settings. A test therefore sets its faults first, calls NewRegister if a driver was already
 * made, then prints and compares result, journal and messages.
 */
#include "Velmora_2/Sections/ucFISCAL.h"

#include "tests/Platform/Fiscal/Fiscal.TestSupport.h"
#include "tests/Velmora_2/Model/ModelTestSupport.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/uMessages.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Fiscal/Fiscal.Simulator.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using Fiscal::TFiscalSimulator;
using Fiscal::TSimulatorSettings;
using FiscalTest::Calls;
using FiscalTest::Documents;
using FiscalTest::Text;
using Rtl::TVariant;

namespace {

const QString kCaption = QStringLiteral("Ошибка ФР");

class TRecordingDialogs final : public IMessageDialogs {
public:
    // Caption and text are joined by a bar, so one string comparison checks both, as in "Ошибка
    // ФР|Не задан тип чека".
    void ShowInfoMessage(const QString &ACaption, const QString &AText) override { Infos << ACaption + u'|' + AText; }
    // A warning from the code under test fails the running test without stopping it, because
    // ADD_FAILURE is not fatal.
    void ShowWarningMessage(const QString &, const QString &) override { ADD_FAILURE() << "no warnings here"; }
    int ShowConfirmMessage(const QString &, const QString &) override { return 0; }
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 0; }
    QStringList Infos;
};

// Answers the register's questions from a script; past its end, retry and go on printing.
class TScriptedPrompts final : public IFrPrompts {
public:
    bool AskRetryClose(const QString &AText) override
    {
        RetryTexts << AText;
        // The isEmpty test must come first, since takeFirst needs a non-empty list. With {true,
        // false} the first prompt is retried, the second aborted, and a third would be retried
        // again.
        return RetryAnswers.isEmpty() || RetryAnswers.takeFirst();
    }
    bool AskContinuePrint(const QString &AText, bool AOfferCancel) override
    {
        PrintTexts << AText;
        // Grows in step with PrintTexts, so the same index in both lists belongs to the same
        // prompt.
        PrintOffersCancel << AOfferCancel;
        return PrintAnswers.isEmpty() || PrintAnswers.takeFirst();
    }
    // Answers are used up as prompts come; any left over would be given to the next receipt in the
    // same test.
    QList<bool> RetryAnswers, PrintAnswers;
    QStringList RetryTexts, PrintTexts;
    QList<bool> PrintOffersCancel;
};

struct TPosition {
    QString Name;
    double Price;
    int Quantity;
    double Vat;
    int SubjectSign;
};

// The order must match the value list in Print, which pairs names and values by position: ten
// names, ten values.
const QStringList kHeaderFields = {
    QStringLiteral("ID"),          QStringLiteral("PRIZN_RASCH_ID"), QStringLiteral("PRIZN_SPOS_RASCH_ID"),
    QStringLiteral("CONT_EMAIL"),  QStringLiteral("CONT_PHONE"),     QStringLiteral("CHECK_TYPE_ID"),
    QStringLiteral("CHECK_SUM"),   QStringLiteral("CACHE_SUM"),      QStringLiteral("ELECTR_SUM"),
    QStringLiteral("PAYMENT_TYPE_ID")};

// The defaults make a receipt that balances with kTwoPositions: cash 100 plus card 150 equals the
// sum 250. A test that changes one amount has to keep the others in line unless it wants the
// mismatch.
struct THeader {
    int Kind = 0;
    QString Email;
    double Sum = 250;
    double Cash = 100;
    double Card = 150;
    // Decides how to pay only when Cash and Card are both 0, where 0 means cash, 1 means card and
    // 2 pays nothing; with the default amounts it has no effect.
    int PaymentType = 2;
};

// 1.5 × 100 plus 50 × 2 gives 250, the default THeader sum; the register refuses a total that
// differs from its positions. The two rows differ in each field, so swapped or repeated positions
// show up in the journal.
const QList<TPosition> kTwoPositions = {
    {QStringLiteral("Визитки"), 1.5, 100, 1, 1},
    {QStringLiteral("Буклет А4"), 50, 2, 2, 4},
};

class FiscalDriverTest : public ::testing::Test {
protected:
    // No driver is made here, only the factory for it, so a test can still change Settings,
    // FailCreations or the factory itself before its first Fr call.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        RegisterFolder = FDir.filePath(QStringLiteral("register"));
        FOldCache = qgetenv("XDG_CACHE_HOME");
        // Points the cache folder into the temporary directory, so the driver settings file and
        // the default simulator's journal do not touch the user's own cache.
        qputenv("XDG_CACHE_HOME", FDir.filePath(QStringLiteral("cache")).toUtf8());
        FOldFormat = Rtl::FormatSettings();
        // The expected messages depend on these settings: they spell amounts with a decimal comma,
        // as in "99,99".
        Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
        FOldDialogs = std::exchange(gShell.Dialogs, &Dialogs);
        SetFrPrompts(&Prompts);
        SetFiscalDriverFactory([this]() -> std::unique_ptr<Fiscal::IFiscalDriver> {
            // Counted before the possible throw, so Creations includes failed attempts: one
            // failure followed by one success gives 2.
            ++Creations;
            if (FailCreations > 0) {
                // Counts down, so FailCreations = 1 makes one attempt throw and lets the next
                // succeed.
                --FailCreations;
                throw Fiscal::EFiscalDriverUnavailable(QStringLiteral("no register"));
            }
            // RegisterFolder and Settings are read at this moment; a test that changes them once a
            // driver exists needs NewRegister for the change to count.
            auto simulator = std::make_unique<TFiscalSimulator>(RegisterFolder, Clock, Settings);
            // Sim only observes. Ownership leaves with the returned pointer, so Sim must not be
            // used once the driver has been released.
            Sim = simulator.get();
            return simulator;
        });
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        // Matches the ID of the one user loaded below, whose last name becomes the cashier's name.
        // That row has no INN of its own, so the INN set in gPrimary is sent until a test adds
        // one.
        DMM->USER_ID = 5;
        ModelTest::Load(DMM->kvtHB_USERS, R"([{"ID":5,"OPT_FR_CASHIER_LASTNAME":"Иванова"}])");
        DMM->CreateListIndexes(DMM->kvtHB_USERS);
        gPrimary.PERSSET_Cashier_INN = QStringLiteral("771234567890");
        Navigator.SetDataList(&Header);
    }
    // Undoes SetUp while the fixture's members still exist. The driver, factory, prompts and
    // dialogs all refer to members of this object, so none of them may stay installed after the
    // test.
    void TearDown() override
    {
        Navigator.SetDataList(nullptr);
        FrReleaseDriver();
        // The installed lambda holds this test's this pointer; an empty function drops it and
        // brings back the default factory.
        SetFiscalDriverFactory({});
        SetFrPrompts(nullptr);
        gShell.Dialogs = FOldDialogs;
        gPrimary = TgPrimary();
        // Cleared before the data module is destroyed, so the global does not point at a deleted
        // object in between.
        DMM = nullptr;
        FDMM.reset();
        Rtl::FormatSettings() = FOldFormat;
        qputenv("XDG_CACHE_HOME", FOldCache);
    }

    // A fresh register for the next receipt, keeping the journal.
    void NewRegister()
    {
        FrReleaseDriver();
        // The simulator Sim pointed at went with the driver. The factory sets Sim again at the
        // next call that needs a driver, so Sim stays null until then.
        Sim = nullptr;
    }

    // Prints one receipt from scratch: both lists are emptied and refilled, so rows of an earlier
    // call never mix in. The driver is kept from call to call, and with it the simulator's count
    // of closed receipts.
    int Print(const THeader &AHeader, const QList<TPosition> &APositions = kTwoPositions)
    {
        // Detached while the rows are replaced and attached again afterwards, so the navigator
        // never stands on a cleared row.
        Navigator.SetDataList(nullptr);
        Header.Clear();
        // The phone is always filled in, so the two-position test can prove that it does not reach
        // the journal.
        Header.Add(kHeaderFields, QList<TVariant>{1, AHeader.Kind, 4, AHeader.Email, QStringLiteral("+79001234567"), 1,
                                                  AHeader.Sum, AHeader.Cash, AHeader.Card, AHeader.PaymentType});
        Navigator.SetDataList(&Header);
        Positions.Clear();
        int id = 0;
        for (const TPosition &p : APositions)
            Positions.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("RET_ITEM_PRICE"),
                           QStringLiteral("QUANTITY"), QStringLiteral("VAT"), QStringLiteral("PRIZN_PREDM_RASCH_ID")},
                          QList<TVariant>{++id, p.Name, p.Price, p.Quantity, p.Vat, p.SubjectSign});
        return FrPrintReceipt(&Navigator, &Grid.Adapter);
    }

    // Reads the file anew at each call. It holds the lines of every driver that wrote to this
    // folder since the file was last deleted, so tests that compare whole sequences or counts
    // delete it first or use one driver.
    std::vector<Json::Value> Journal() const
    {
        return FiscalTest::ReadJournal(RegisterFolder + QStringLiteral("/journal.jsonl"));
    }
    // The counted calls of the journal after the driver was made (setSettings, open).
    QStringList ReceiptCalls() const
    {
        QStringList calls = Calls(Journal());
        // Strips the leading calls only. An "open" from a second driver writing to the same
        // journal would stay in the middle of the list.
        while (!calls.isEmpty() && (calls.first() == QLatin1String("open") || calls.first() == QLatin1String("setSettings")))
            calls.removeFirst();
        return calls;
    }
    // The setParam lines of one parameter (constant name or tag).
    std::vector<Json::Value> ParamLines(const QString &AParam) const
    {
        std::vector<Json::Value> lines;
        for (const Json::Value &line : Journal()) {
            if (Text(line, "call") != QLatin1String("setParam"))
                continue;
            const Json::Value &param = *line.Find("param");
            // The journal holds a parameter either as a constant's name or as a numeric tag; the
            // number is turned to text, so the tag 1021 is found by "1021".
            if ((param.IsString() ? param.AsString() : QString::number(param.AsInt64())) == AParam)
                lines.push_back(line);
        }
        return lines;
    }
    // The payments sent, as "LIBFPTR_PT_CASH 100".
    QStringList Payments() const
    {
        QStringList payments;
        const auto types = ParamLines(QStringLiteral("LIBFPTR_PARAM_PAYMENT_TYPE"));
        const auto sums = ParamLines(QStringLiteral("LIBFPTR_PARAM_PAYMENT_SUM"));
        // Pairs the n-th type with the n-th sum, which holds because a payment sets both, type
        // first. Reports set the payment type for their queries without any sum, so this pairing
        // fits journals of receipts only.
        for (size_t i = 0; i < types.size() && i < sums.size(); ++i)
            payments << Text(types[i], "name") + u' ' + QString::number(sums[i].Find("value")->AsDouble());
        return payments;
    }

    // Declared first and so destroyed last: the folder is removed after the other members are
    // gone.
    QTemporaryDir FDir;
    QByteArray FOldCache;
    Rtl::TFormatSettings FOldFormat;
    IMessageDialogs *FOldDialogs = nullptr;
    std::unique_ptr<TDMM> FDMM;

    TRecordingDialogs Dialogs;
    TScriptedPrompts Prompts;
    // Time moves only through Advance, so a shift's age is exact and no test waits.
    Threading::ManualClock Clock{0, QDateTime(QDate(2026, 12, 14), QTime(9, 0))};
    TSimulatorSettings Settings;
    QString RegisterFolder;
    TFiscalSimulator *Sim = nullptr;
    int Creations = 0;
    int FailCreations = 0;

    // Declared before Navigator, as Positions is before Grid: members are destroyed in reverse
    // order, so each list outlives the object that refers to it.
    TkvtDataList Header;
    TkvtDataNavigator Navigator;
    TkvtDataList Positions;
    ModelTest::TTestGrid Grid{&Positions};
};

// Six parameters and then the registration that uses them. The price, tax and the tags 1212 and
// 1214 are expected again for each position, not carried over from the one before.
QStringList PositionCalls()
{
    return {QStringLiteral("setParam LIBFPTR_PARAM_COMMODITY_NAME"), QStringLiteral("setParam LIBFPTR_PARAM_PRICE"),
            QStringLiteral("setParam LIBFPTR_PARAM_QUANTITY"),       QStringLiteral("setParam LIBFPTR_PARAM_TAX_TYPE"),
            QStringLiteral("setParam 1212"),                         QStringLiteral("setParam 1214"),
            QStringLiteral("registration")};
}

// Cashier, shift query, receipt type, the e-mail only when there is one, seven calls a position,
// the total, cash then card, and the close.
TEST_F(FiscalDriverTest, PrintReceipt_TwoPositionSaleCallsTheDriverInOrder)
{
    for (const QString &email : {QStringLiteral("buyer@example.com"), QString()}) {
        SCOPED_TRACE(email.toStdString());
        NewRegister();
        // NewRegister keeps the journal, so without this the second pass would also see the calls
        // of the first and the exact comparison would fail.
        QFile::remove(RegisterFolder + QStringLiteral("/journal.jsonl"));
        THeader header;
        header.Email = email;
        ASSERT_EQ(Print(header), kFrReceiptClosed);

        // The full list has 35 calls without an e-mail: 7 up to the receipt type, openReceipt, 14
        // for two positions, 2 for the total, 6 for two payments and 5 for the close. An e-mail
        // adds one, before openReceipt.
        QStringList expected = {QStringLiteral("setParam 1021"), QStringLiteral("setParam 1203"),
                                QStringLiteral("operatorLogin"), QStringLiteral("setParam LIBFPTR_PARAM_DATA_TYPE"),
                                QStringLiteral("queryData"),     QStringLiteral("getParamInt"),
                                QStringLiteral("setParam LIBFPTR_PARAM_RECEIPT_TYPE")};
        if (!email.isEmpty())
            expected << QStringLiteral("setParam 1008");
        expected << QStringLiteral("openReceipt") << PositionCalls() << PositionCalls()
                 << QStringLiteral("setParam LIBFPTR_PARAM_SUM") << QStringLiteral("receiptTotal")
                 << QStringLiteral("setParam LIBFPTR_PARAM_PAYMENT_TYPE") << QStringLiteral("setParam LIBFPTR_PARAM_PAYMENT_SUM")
                 << QStringLiteral("payment") << QStringLiteral("setParam LIBFPTR_PARAM_PAYMENT_TYPE")
                 << QStringLiteral("setParam LIBFPTR_PARAM_PAYMENT_SUM") << QStringLiteral("payment")
                 << QStringLiteral("closeReceipt") << QStringLiteral("checkDocumentClosed") << QStringLiteral("getParamBool")
                 << QStringLiteral("getParamBool") << QStringLiteral("checkDocumentClosed");
        EXPECT_EQ(ReceiptCalls(), expected);
        EXPECT_EQ(Payments(), (QStringList{QStringLiteral("LIBFPTR_PT_CASH 100"), QStringLiteral("LIBFPTR_PT_ELECTRONICALLY 150")}));
        // The count belongs to the simulator object, so it is 1 again in the second pass, although
        // that pass uses the same folder.
        EXPECT_EQ(Sim->ClosedReceipts(), 1);
        EXPECT_TRUE(Dialogs.Infos.isEmpty()) << Dialogs.Infos.join(u'\n').toStdString();
    }

    // From here on the journal of the last pass is read, the one without an e-mail, since the file
    // was deleted before it.
    EXPECT_EQ(Text(ParamLines(QStringLiteral("1021")).front(), "value"), QStringLiteral("Кассир Иванова"));
    EXPECT_EQ(Text(ParamLines(QStringLiteral("1203")).front(), "value"), QStringLiteral("771234567890"));
    EXPECT_EQ(Text(ParamLines(QStringLiteral("LIBFPTR_PARAM_RECEIPT_TYPE")).front(), "name"), QStringLiteral("LIBFPTR_RT_SELL"));
    // Argument kinds as the driver expects them.
    const auto price = ParamLines(QStringLiteral("LIBFPTR_PARAM_PRICE"));
    EXPECT_EQ(Text(price.front(), "type"), QStringLiteral("Double"));
    EXPECT_DOUBLE_EQ(price.front().Find("value")->AsDouble(), 1.5);
    EXPECT_EQ(Text(ParamLines(QStringLiteral("LIBFPTR_PARAM_QUANTITY")).front(), "type"), QStringLiteral("Integer"));
    EXPECT_EQ(Text(ParamLines(QStringLiteral("LIBFPTR_PARAM_TAX_TYPE")).front(), "type"), QStringLiteral("Double"));
    // Index 1 is the line of the second position, whose SubjectSign is 4; the first position has
    // 1. Each registered position adds one line per tag.
    EXPECT_EQ(ParamLines(QStringLiteral("1212"))[1].Find("value")->AsInt64(), 4);
    EXPECT_EQ(ParamLines(QStringLiteral("1214"))[1].Find("value")->AsInt64(), 4);
    // The phone is never sent.
    QFile journal(RegisterFolder + QStringLiteral("/journal.jsonl"));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // Searches the raw bytes, so the number would be found under any parameter or key. The plus
    // sign is left out, so a number sent without it would match too.
    EXPECT_FALSE(journal.readAll().contains("79001234567"));
}

// Each receipt kind selects its receipt type; a kind outside 0-7 sets none, and the register
// then opens no receipt.
TEST_F(FiscalDriverTest, PrintReceipt_KindSelectsTheReceiptType)
{
    // The index is the kind, so the order of the entries is what is being tested.
    const char *const types[] = {"LIBFPTR_RT_SELL",
                                 "LIBFPTR_RT_SELL_RETURN",
                                 "LIBFPTR_RT_BUY",
                                 "LIBFPTR_RT_BUY_RETURN",
                                 "LIBFPTR_RT_SELL_CORRECTION",
                                 "LIBFPTR_RT_SELL_RETURN_CORRECTION",
                                 "LIBFPTR_RT_BUY_CORRECTION",
                                 "LIBFPTR_RT_BUY_RETURN_CORRECTION"};
    for (int kind = 0; kind < 8; ++kind) {
        THeader header;
        header.Kind = kind;
        EXPECT_EQ(Print(header), kFrReceiptClosed);
        // All receipts of this test share one driver and one journal, so the latest type is the
        // last line.
        EXPECT_EQ(Text(ParamLines(QStringLiteral("LIBFPTR_PARAM_RECEIPT_TYPE")).back(), "name"), QLatin1String(types[kind]));
    }
    // Taken after the eight valid kinds; an unchanged count below proves that no receipt type was
    // set, not even a default one.
    const size_t typesSet = ParamLines(QStringLiteral("LIBFPTR_PARAM_RECEIPT_TYPE")).size();
    for (int kind : {8, -1}) {
        SCOPED_TRACE(kind);
        Dialogs.Infos.clear();
        THeader header;
        header.Kind = kind;
        EXPECT_EQ(Print(header), kFrReceiptDriverError);
        EXPECT_EQ(ParamLines(QStringLiteral("LIBFPTR_PARAM_RECEIPT_TYPE")).size(), typesSet);
        EXPECT_EQ(Dialogs.Infos, QStringList{kCaption + QStringLiteral("|Не задан тип чека")});
        // The refused openReceipt is the last call: no position follows it, and no cancelReceipt,
        // as there is no receipt to cancel.
        EXPECT_EQ(ReceiptCalls().back(), QStringLiteral("openReceipt"));
    }
    // Still the eight from the first loop; the two refused kinds added none.
    EXPECT_EQ(Sim->ClosedReceipts(), 8);
    EXPECT_FALSE(Sim->ReceiptOpen());
}

// Amounts 0/0 take the payment type; short by at most half a kopeck still pays; cash before card.
TEST_F(FiscalDriverTest, PrintReceipt_PaymentTable)
{
    struct Case {
        const char *Name;
        double Cash, Card;
        int PaymentType;
        int Result;
        QStringList Payments;
        QString Message;
    };
    // The limit is tested from both sides against a sum of 100. 99.996 is 0.004 short and pays, 60
    // + 39.995 is 0.005 short and still pays, 99.994 is 0.006 short and is refused. Values such as
    // 39.995 have no exact binary form, which makes the middle case sensitive to how the
    // comparison is written.
    const Case cases[] = {
        {"0/0 cash type", 0, 0, 0, kFrReceiptClosed, {QStringLiteral("LIBFPTR_PT_CASH 100")}, {}},
        {"0/0 card type", 0, 0, 1, kFrReceiptClosed, {QStringLiteral("LIBFPTR_PT_ELECTRONICALLY 100")}, {}},
        {"0/0 mixed type", 0, 0, 2, kFrReceiptNotStarted, {},
         QStringLiteral("Сумма оплаты (0,00) меньше суммы чека (100,00). Чек отменён.")},
        {"0.004 short", 99.996, 0, 0, kFrReceiptClosed, {QStringLiteral("LIBFPTR_PT_CASH 99.996")}, {}},
        {"0.005 short", 60, 39.995, 2, kFrReceiptClosed,
         {QStringLiteral("LIBFPTR_PT_CASH 60"), QStringLiteral("LIBFPTR_PT_ELECTRONICALLY 39.995")}, {}},
        {"0.006 short", 99.994, 0, 0, kFrReceiptNotStarted, {},
         QStringLiteral("Сумма оплаты (99,99) меньше суммы чека (100,00). Чек отменён.")},
        {"cash and card", 40, 60, 2, kFrReceiptClosed,
         {QStringLiteral("LIBFPTR_PT_CASH 40"), QStringLiteral("LIBFPTR_PT_ELECTRONICALLY 60")}, {}},
        {"cash with change", 150, 0, 0, kFrReceiptClosed, {QStringLiteral("LIBFPTR_PT_CASH 150")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        NewRegister();
        QFile::remove(RegisterFolder + QStringLiteral("/journal.jsonl"));
        Dialogs.Infos.clear();
        THeader header;
        header.Sum = 100;
        header.Cash = c.Cash;
        header.Card = c.Card;
        header.PaymentType = c.PaymentType;
        // One position of 100 × 1 matches the header sum, so the outcome depends on the payment
        // alone and not on the register's check of the total.
        EXPECT_EQ(Print(header, {{QStringLiteral("Плакат"), 100, 1, 1, 1}}), c.Result);
        EXPECT_EQ(Payments(), c.Payments);
        // Too small a payment also returns kFrReceiptNotStarted, yet the journal then ends with a
        // cancelled receipt. With an expired shift the same result comes without openReceipt ever
        // being called.
        EXPECT_EQ(Documents(Journal()).last(), c.Result == kFrReceiptClosed ? QStringLiteral("receipt")
                                                                           : QStringLiteral("receipt cancelled"));
        EXPECT_EQ(Dialogs.Infos, c.Message.isEmpty() ? QStringList() : QStringList{kCaption + u'|' + c.Message});
    }
}

// A closed shift lets the receipt open it; an expired one (by the clock or by the register's
// settings) stops after the cashier login, before openReceipt.
TEST_F(FiscalDriverTest, PrintReceipt_ShiftTable)
{
    const QString expiredText = kCaption + QStringLiteral("|Смена не закрыта, но 24 часа истекли\r\nСнимите Z-отчет с гашением!");
    struct Case {
        const char *Name;
        bool OpenFirst;
        qint64 HoursLater;
        bool ExpiredSetting;
        int Result;
    };
    // 23 hours and 24 hours sit on the two sides of the limit: exactly 24 hours already counts as
    // expired. The last case has no age at all and expires through the setting alone.
    const Case cases[] = {
        {"closed", false, 0, false, kFrReceiptClosed},
        {"opened", true, 23, false, kFrReceiptClosed},
        {"expired by the clock", true, 24, false, kFrReceiptNotStarted},
        {"expired by the settings", false, 0, true, kFrReceiptNotStarted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Settings = {};
        Settings.Faults.ShiftExpired = c.ExpiredSetting;
        // Each case gets its own folder, so neither the journal nor a shift opened in one case
        // reaches the next, and no file has to be deleted.
        RegisterFolder = FDir.filePath(QString::fromLatin1(c.Name));
        NewRegister();
        // Makes the driver and opens the shift before the clock moves. Print then uses the same
        // driver, so the shift's age is exactly HoursLater.
        if (c.OpenFirst)
            FrOpenShift();
        // Hours to milliseconds: 24 gives 86,400,000. The clock is not set back between cases,
        // which does no harm because a shift's age counts from its own opening.
        Clock.Advance(c.HoursLater * 3600 * 1000);
        Dialogs.Infos.clear();
        EXPECT_EQ(Print(THeader()), c.Result);
        const QStringList calls = ReceiptCalls();
        if (c.Result == kFrReceiptClosed) {
            EXPECT_TRUE(Dialogs.Infos.isEmpty());
            EXPECT_EQ(Documents(Journal()).last(), QStringLiteral("receipt"));
        } else {
            EXPECT_EQ(Dialogs.Infos, QStringList{expiredText});
            EXPECT_TRUE(calls.contains(QStringLiteral("operatorLogin")));
            EXPECT_FALSE(calls.contains(QStringLiteral("openReceipt")));
        }
    }
}

// Up to 11 prompts while the close is not confirmed, "Прервать" ends them sooner; either way the
// receipt is neither cancelled nor paid for.
TEST_F(FiscalDriverTest, CloseReceipt_UnconfirmedCloseStopsAfterElevenPrompts)
{
    struct Case {
        const char *Name;
        QList<bool> Answers;
        int Prompts;
    };
    const Case cases[] = {
        {"always retry", {}, kFrMaxClosePrompts},
        {"abort at the second", {true, false}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Settings = {};
        // 1000 is far more than the prompts allowed, so the check fails for the whole test.
        Settings.Faults.FailMethods = {{QStringLiteral("checkDocumentClosed"), 1000}};
        NewRegister();
        QFile::remove(RegisterFolder + QStringLiteral("/journal.jsonl"));
        Prompts.RetryTexts.clear();
        // An empty list makes TScriptedPrompts answer "retry" without end, so only the limit in
        // the code under test can stop the loop.
        Prompts.RetryAnswers = c.Answers;
        EXPECT_EQ(Print(THeader()), kFrReceiptNotClosed);
        EXPECT_EQ(Prompts.RetryTexts.size(), c.Prompts);
        EXPECT_EQ(Prompts.RetryTexts.front(), QStringLiteral("Нет связи с ККТ (сбой по настройкам симулятора)\r\nПовторить?"));
        EXPECT_FALSE(ReceiptCalls().contains(QStringLiteral("cancelReceipt")));
        // One check for each prompt: a failed check leads to a question, and the answer to the
        // last one is not followed by another check.
        EXPECT_EQ(ReceiptCalls().count(QStringLiteral("checkDocumentClosed")), c.Prompts);
    }
}

// A document the register did not close is cancelled; one it did not print is continued, with
// "Отмена" offered from the third failure, which leaves it closed but not printed.
TEST_F(FiscalDriverTest, CloseReceipt_NotClosedIsCancelledNotPrintedIsContinued)
{
    // Here the check answers and says the document is not closed. That is a known state, so the
    // receipt is cancelled, unlike the unanswered check in the test before.
    Settings.Faults.DocumentNotClosed = true;
    EXPECT_EQ(Print(THeader()), kFrReceiptNotClosed);
    EXPECT_EQ(ReceiptCalls().last(), QStringLiteral("cancelReceipt"));
    EXPECT_EQ(Documents(Journal()).last(), QStringLiteral("receipt cancelled"));
    EXPECT_EQ(Dialogs.Infos, QStringList{kCaption + QStringLiteral("|Документ не закрыт, чек отменён.")});

    const QString failure =
        QStringLiteral("Не удалось напечатать документ (Ошибка \"Нет бумаги\"). Устраните неполадку и повторите.");
    Settings = {};
    Settings.Faults.DocumentNotPrinted = true;
    // The first two attempts fail and the third succeeds, so two prompts appear, neither offering
    // to cancel, and the journal ends with "printed".
    Settings.Faults.FailMethods = {{QStringLiteral("continuePrint"), 2}};
    NewRegister();
    Dialogs.Infos.clear();
    EXPECT_EQ(Print(THeader()), kFrReceiptClosed);
    EXPECT_EQ(Prompts.PrintTexts, (QStringList{failure, failure}));
    EXPECT_EQ(Prompts.PrintOffersCancel, (QList<bool>{false, false}));
    EXPECT_EQ(Documents(Journal()).last(), QStringLiteral("printed"));
    EXPECT_TRUE(Dialogs.Infos.isEmpty());

    // DocumentNotPrinted is still set from the step above; only the number of failures changes, so
    // that printing never succeeds.
    Settings.Faults.FailMethods = {{QStringLiteral("continuePrint"), 1000}};
    NewRegister();
    Prompts.PrintTexts.clear();
    Prompts.PrintOffersCancel.clear();
    // The fourth answer gives up. Cancel is offered from the third failure, so the offers are
    // false, false, true, true.
    Prompts.PrintAnswers = {true, true, true, false};
    // The result is still "closed": giving up on paper does not undo the sale, and the operator
    // gets a message instead.
    EXPECT_EQ(Print(THeader()), kFrReceiptClosed);
    EXPECT_EQ(Prompts.PrintOffersCancel, (QList<bool>{false, false, true, true}));
    EXPECT_EQ(Sim->ClosedReceipts(), 1);
    EXPECT_EQ(Documents(Journal()).last(), QStringLiteral("receipt"));
    EXPECT_EQ(Dialogs.Infos, QStringList{kCaption + QStringLiteral("|Чек закрыт, но не напечатан.")});
}

// A fault at each driver call in turn, once and for good: the result is 0 exactly when the
// register closed the receipt, no receipt is left open, and every other outcome was shown.
TEST_F(FiscalDriverTest, PrintReceipt_FaultAtEachCallGivesZeroOnlyForAClosedReceipt)
{
    int faultsHit = 0;
    qsizetype callsWithoutFault = 0;
    // Runs without an upper limit and moves the fault one call further each time. It ends at the
    // first n beyond the receipt's last call, where no journal line carries a "fault" mark.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        Settings = {};
        Settings.Faults.ErrorOnCall = n;
        NewRegister();
        QFile::remove(RegisterFolder + QStringLiteral("/journal.jsonl"));
        Dialogs.Infos.clear();
        Prompts.RetryTexts.clear();
        const int result = Print(THeader());
        const auto journal = Journal();
        const bool hit = std::any_of(journal.begin(), journal.end(), [](const Json::Value &ALine) { return ALine.Contains("fault"); });
        // Tested in both directions: a closed receipt must not be reported as failed, and a failed
        // one must not be reported as closed.
        EXPECT_EQ(result == kFrReceiptClosed, Sim->ClosedReceipts() == 1) << result;
        EXPECT_FALSE(Sim->ReceiptOpen());
        if (result != kFrReceiptClosed) {
            EXPECT_FALSE(Dialogs.Infos.isEmpty());
        }
        if (!hit) {
            callsWithoutFault = Calls(journal).size();
            break;
        }
        ++faultsHit;
    }
    // If a clean run makes N calls, n = 1 to N each hit one and n = N + 1 hits none, so equal
    // numbers prove that no call was left out.
    EXPECT_EQ(faultsHit, callsWithoutFault);

    // A close check that never answers leaves the client not knowing: no payment then, though the
    // register may have closed the receipt.
    const QStringList closeCheck = {QStringLiteral("checkDocumentClosed"), QStringLiteral("getParamBool")};
    // Here the method fails for good instead of once. The list may contain methods that a receipt
    // does not call; for those the receipt simply closes, which the same condition accepts.
    for (const QString &method : Fiscal::SimulatorCountedMethods()) {
        SCOPED_TRACE(method.toStdString());
        Settings = {};
        Settings.Faults.FailMethods = {{method, 1000}};
        NewRegister();
        const int result = Print(THeader());
        if (closeCheck.contains(method)) {
            EXPECT_EQ(result, kFrReceiptNotClosed);
        } else {
            EXPECT_EQ(result == kFrReceiptClosed, Sim->ClosedReceipts() == 1) << result;
        }
    }
}

// An empty positions table with nothing to pay: opened, totalled and closed without registration.
TEST_F(FiscalDriverTest, PrintReceipt_NoPositions)
{
    THeader header;
    header.Sum = 0;
    header.Cash = 0;
    header.Card = 0;
    header.PaymentType = 0;
    EXPECT_EQ(Print(header, {}), kFrReceiptClosed);
    const QStringList calls = ReceiptCalls();
    EXPECT_FALSE(calls.contains(QStringLiteral("registration")));
    // With a sum of 0 nothing is owed, so the payment type is not turned into a payment; with a
    // sum of 100 the same type would pay 100 in cash.
    EXPECT_FALSE(calls.contains(QStringLiteral("payment")));
    EXPECT_TRUE(calls.contains(QStringLiteral("receiptTotal")));
    EXPECT_EQ(Sim->ClosedReceipts(), 1);

    // A sum the positions do not make is refused by the register and the receipt cancelled.
    header.Sum = 100;
    EXPECT_EQ(Print(header, {}), kFrReceiptDriverError);
    EXPECT_EQ(Documents(Journal()).last(), QStringLiteral("receipt cancelled"));
    // The decimal point shows that this text comes from the register; the client's own messages
    // write "100,00". It is the only message, so the empty receipt before it reported nothing.
    EXPECT_EQ(Dialogs.Infos, QStringList{kCaption + QStringLiteral("|Итог чека (100.00) не совпадает с суммой позиций (0.00)")});
}

// Covers both a navigator without a data list and null arguments. Either way the function returns
// before asking for a driver, so the register is not touched and the factory never runs.
TEST_F(FiscalDriverTest, PrintReceipt_WithoutHeaderRecordMakesNoDriver)
{
    Navigator.SetDataList(nullptr);
    EXPECT_EQ(FrPrintReceipt(&Navigator, &Grid.Adapter), kFrReceiptNotStarted);
    EXPECT_EQ(FrPrintReceipt(nullptr, nullptr), kFrReceiptNotStarted);
    EXPECT_EQ(Creations, 0);
    EXPECT_EQ(FiscalDriver(), nullptr);
}

// The settings file goes to the driver once, when it is made; a file written later waits for the
// next run. Without the file the driver is only opened.
TEST_F(FiscalDriverTest, GetDriver_SettingsFilePassedOnce)
{
    // No settings file exists yet, so "open" comes first, with no setSettings before it.
    FrXReport();
    EXPECT_EQ(Calls(Journal()).first(), QStringLiteral("open"));
    NewRegister();

    TSimulatorSettings fromFile;
    fromFile.Model = QStringLiteral("Касса из файла");
    QFile file(FrDriverSettingsFileName());
    EXPECT_TRUE(file.fileName().startsWith(FDir.filePath(QStringLiteral("cache/"))));
    EXPECT_TRUE(file.fileName().endsWith(QStringLiteral("/FRDriverSettings.json")));
    // QFile creates no folders, so this succeeds only if the cache folder already exists by now.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written with a line feed at the end, which loading has to accept.
    file.write(Fiscal::SimulatorSettingsToJson(fromFile).toUtf8() + "\n");
    file.close();
    // The first call after NewRegister makes the second driver, and the file is read at that
    // point.
    FrXReport();
    fromFile.Model = QStringLiteral("Изменено позже");
    // WriteOnly empties the file first, so the new model replaces the old one; the driver already
    // running must not notice.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Fiscal::SimulatorSettingsToJson(fromFile).toUtf8());
    file.close();
    FrXReport();
    FrOpenShift();

    EXPECT_EQ(Creations, 2);
    EXPECT_EQ(Sim->Settings().Model, QStringLiteral("Касса из файла"));
    TSimulatorSettings exported;
    QString error;
    ASSERT_TRUE(Fiscal::SimulatorSettingsFromJson(FrDriverSettings(), exported, error));
    EXPECT_EQ(exported.Model, QStringLiteral("Касса из файла"));
    const QStringList calls = Calls(Journal());
    // The journal covers both drivers: two opens, but a single setSettings, because the first was
    // made before the file existed.
    EXPECT_EQ(calls.count(QStringLiteral("setSettings")), 1);
    EXPECT_EQ(calls.count(QStringLiteral("open")), 2);
    EXPECT_EQ(Documents(Journal()),
              (QStringList{QStringLiteral("X report"), QStringLiteral("X report"), QStringLiteral("X report"),
                           QStringLiteral("shift opened")}));
}

// Without a factory of the test's own the driver is the simulator in the client's cache folder.
TEST_F(FiscalDriverTest, GetDriver_DefaultIsTheSimulatorInTheCacheFolder)
{
    SetFiscalDriverFactory({});
    FrXReport();
    ASSERT_NE(dynamic_cast<TFiscalSimulator *>(FiscalDriver()), nullptr);
    EXPECT_EQ(static_cast<TFiscalSimulator *>(FiscalDriver())->JournalFileName(),
              FDir.filePath(QStringLiteral("cache/Velmora_2/FiscalSimulator/journal.jsonl")));
    // Read from the simulator's own path, because Journal() looks in RegisterFolder, which the
    // default factory does not use.
    EXPECT_EQ(Documents(FiscalTest::ReadJournal(static_cast<TFiscalSimulator *>(FiscalDriver())->JournalFileName())),
              QStringList{QStringLiteral("X report")});
}

// A driver that cannot be made raises to the caller and is tried again next time.
TEST_F(FiscalDriverTest, GetDriver_CreationRetriedAfterAFailure)
{
    FailCreations = 1;
    EXPECT_THROW(FrOpenShift(), Fiscal::EFiscalDriverUnavailable);
    // The failed attempt leaves no half-made driver behind; this is what lets the next call run
    // the factory again.
    EXPECT_EQ(FiscalDriver(), nullptr);
    FrOpenShift();
    EXPECT_EQ(Creations, 2);
    EXPECT_EQ(FiscalDriver(), Sim);
    FrXReport();
    // The report reuses the driver, so the count stays at one failure plus one success.
    EXPECT_EQ(Creations, 2);
}

// The service section's documents: login, the shift's totals for the reports, the document, its
// check; each told on screen, the reports with their totals; errors shown, also one that a later
// successful call would have hidden.
TEST_F(FiscalDriverTest, ShiftReports_CallSequencesAndErrors)
{
    const QStringList login = {QStringLiteral("setParam 1021"), QStringLiteral("setParam 1203"),
                               QStringLiteral("operatorLogin")};
    const QStringList payment = {QStringLiteral("setParam LIBFPTR_PARAM_DATA_TYPE"), QStringLiteral("setParam LIBFPTR_PARAM_RECEIPT_TYPE"),
                                 QStringLiteral("setParam LIBFPTR_PARAM_PAYMENT_TYPE"), QStringLiteral("queryData"),
                                 QStringLiteral("getParamDouble")};
    // One receipt kind takes 14 calls: 4 for its count and 5 for each of two payment types.
    const QStringList kind = QStringList{QStringLiteral("setParam LIBFPTR_PARAM_DATA_TYPE"),
                                         QStringLiteral("setParam LIBFPTR_PARAM_RECEIPT_TYPE"), QStringLiteral("queryData"),
                                         QStringLiteral("getParamInt")} +
                             payment + payment;
    // 31 calls: two kinds of 14 and 3 for the cash in the drawer. In both reports they come before
    // the report call, so the Z report reads its totals while the shift is still open.
    const QStringList totals = kind + kind +
                               QStringList{QStringLiteral("setParam LIBFPTR_PARAM_DATA_TYPE"), QStringLiteral("queryData"),
                                           QStringLiteral("getParamDouble")};
    // The toast engine is shared by the whole process, so toasts left by earlier tests would
    // otherwise appear in the list compared below.
    ToastEngine().CloseAll();
    FrOpenShift();
    FrXReport();
    FrZReport();
    // 78 calls in all: 5 to open the shift, 36 for the X report and 37 for the Z report, which
    // also checks that its document was closed.
    const QStringList expected = login + QStringList{QStringLiteral("openShift"), QStringLiteral("checkDocumentClosed")} +
                                 login + totals +
                                 QStringList{QStringLiteral("setParam LIBFPTR_PARAM_REPORT_TYPE"), QStringLiteral("report")} +
                                 login + totals +
                                 QStringList{QStringLiteral("setParam LIBFPTR_PARAM_REPORT_TYPE"), QStringLiteral("report"),
                                             QStringLiteral("checkDocumentClosed")};
    EXPECT_EQ(ReceiptCalls(), expected);
    const auto types = ParamLines(QStringLiteral("LIBFPTR_PARAM_REPORT_TYPE"));
    EXPECT_EQ(Text(types[0], "name"), QStringLiteral("LIBFPTR_RT_X"));
    EXPECT_EQ(Text(types[1], "name"), QStringLiteral("LIBFPTR_RT_CLOSE_SHIFT"));
    EXPECT_EQ(Documents(Journal()),
              (QStringList{QStringLiteral("shift opened"), QStringLiteral("X report"), QStringLiteral("Z report")}));
    EXPECT_TRUE(Dialogs.Infos.isEmpty());
    const QString none = QStringLiteral("Продажи: 0 на 0,00 ₽ (наличными 0,00, картой 0,00)\r\n"
                                        "Возвраты: 0 на 0,00 ₽ (наличными 0,00, картой 0,00)\r\nНаличные в кассе: 0,00 ₽");
    QStringList told;
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        told << toast->Title() + u'|' + toast->Message();
    EXPECT_EQ(told, (QStringList{QStringLiteral("Готово|Смена открыта"), QStringLiteral("X-отчет снят|") + none,
                                 QStringLiteral("Z-отчет снят, смена закрыта|") + none}));

    FrOpenShift();
    // The call above opens a shift again, since the Z report closed the last one. This one is
    // refused, and its error is the only message shown.
    FrOpenShift();
    EXPECT_EQ(Dialogs.Infos, QStringList{kCaption + QStringLiteral("|Смена уже открыта")});
}

TEST_F(FiscalDriverTest, CashierInn_TheUsersOwnBeforeTheSettingsKey)
{
    FrXReport();
    // Changed while the driver stays the same, so the second report shows that the INN is looked
    // up at each login. The spaces around the value must be gone when it is sent.
    DMM->kvtHB_USERS->FindByField(QStringLiteral("ID"), 5)->SetField(QStringLiteral("OPT_FR_CASHIER_INN"),
                                                                     TFieldValue(QStringLiteral(" 500100732259 ")));
    FrXReport();
    const auto inns = ParamLines(QStringLiteral("1203"));
    ASSERT_EQ(inns.size(), 2u);
    EXPECT_EQ(Text(inns[0], "value"), QStringLiteral("771234567890")) << "none of the user's own";
    EXPECT_EQ(Text(inns[1], "value"), QStringLiteral("500100732259"));
}

TEST_F(FiscalDriverTest, ShowProperties_ReturnsTheDriversErrorCode)
{
    // Makes the driver now, because Sim is null until then and the dialog has to be set on an
    // existing simulator.
    FrGetDriver();
    bool shown = false;
    // Assigns and returns true in one step, so the dialog counts as accepted and shown proves that
    // it was called.
    Sim->SetPropertiesDialog([&shown](QWidget *, TSimulatorSettings &) { return shown = true; });
    EXPECT_EQ(FrShowProperties(), 0);
    EXPECT_TRUE(shown);
    const auto journal = Journal();
    const auto call = std::find_if(journal.begin(), journal.end(), [](const Json::Value &ALine) {
        return Text(ALine, "call") == QLatin1String("ShowProperties");
    });
    ASSERT_NE(call, journal.end());
    EXPECT_EQ(Text(*call, "parent"), QStringLiteral("LIBFPTR_GUI_PARENT_NATIVE"));

    Settings.Faults.FailMethods = {{QStringLiteral("ShowProperties"), 1}};
    // The new simulator has the fault and no dialog set; the error code must come back as the
    // result and the text must still be shown.
    NewRegister();
    EXPECT_EQ(FrShowProperties(), int(Fiscal::TSimulatorError::seNoConnection));
    EXPECT_EQ(Dialogs.Infos, QStringList{kCaption + QStringLiteral("|Нет связи с ККТ (сбой по настройкам симулятора)")});
}

// Without prompts of the test's own, the client's message box asks: "Повторить" / "Прервать"
// while the close is unconfirmed, "Ок" for a failed print, "Отмена" from the third failure.
TEST_F(FiscalDriverTest, DefaultPrompts_AskInTheClientsMessageBox)
{
    SetFrPrompts(nullptr);
    Settings.Faults.FailMethods = {{QStringLiteral("checkDocumentClosed"), 1}, {QStringLiteral("continuePrint"), 1000}};
    Settings.Faults.DocumentNotPrinted = true;
    // One box for the single failed close check, then three for the failed prints, the third of
    // which is the first to offer "Отмена".
    constexpr int kBoxes = 4;
    QStringList shown;
    int turns = 0;
    // Waits for each box in turn on the event loop, records it and answers it.
    std::function<void()> answer = [&] {
        auto *form = dynamic_cast<TfrmMessages *>(QApplication::activeModalWidget());
        if (!form || !form->isVisible()) {
            // The limit is shared by all four boxes. Without it a box that never appears would
            // keep the timer running for good.
            if (++turns < 10000)
                QTimer::singleShot(0, answer);
            else
                ADD_FAILURE() << "no message box";
            return;
        }
        // A hidden cancel button is recorded as an empty text, so a box without one ends in a bar.
        shown << form->CaptionLabel->text() + u'|' + form->MessageLabel->text() + u'|' + form->OkButton->text() + u'|' +
                     (form->CancelButton->isVisible() ? form->CancelButton->text() : QString());
        // The next wait is queued before the click closes this box. The first three boxes are
        // answered with the OK button, the fourth with "Отмена", which ends the printing attempts.
        if (shown.size() < kBoxes)
            QTimer::singleShot(0, answer);
        (shown.size() == kBoxes ? form->CancelButton : form->OkButton)->click();
    };
    // Has to be queued before Print, which does not return until the boxes it opens have been
    // answered.
    QTimer::singleShot(0, answer);
    EXPECT_EQ(Print(THeader()), kFrReceiptClosed);
    const QString print = kCaption +
                          QStringLiteral("|Не удалось напечатать документ (Ошибка \"Нет бумаги\"). Устраните неполадку и повторите.|Ок|");
    // The print text already ends in "Ок|", so adding "Отмена" gives the fourth box, and the two
    // before it stay without a cancel button.
    EXPECT_EQ(shown, (QStringList{kCaption + QStringLiteral("|Нет связи с ККТ (сбой по настройкам симулятора)\r\nПовторить?|"
                                                            "Повторить|Прервать"),
                                  print, print, print + QStringLiteral("Отмена")}));
    EXPECT_EQ(Dialogs.Infos, QStringList{kCaption + QStringLiteral("|Чек закрыт, но не напечатан.")});
}

} // namespace
